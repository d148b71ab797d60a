// SPDX-License-Identifier: MIT
#include "cli/CliProgram.h"

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliUi.h"
#include "cli/RunReport.h"

#include "auth/TokenState.h"
#include "client/ClientSecrets.h"
#include "client/OAuthSteps.h"
#include "client/PostText.h"
#include "client/SettingsBinding.h"
#include "client/clsKivo.h"
#include "modules/Module_Comfun.h"
#include "modules/Module_Json.h"
#include "modules/Module_utf8.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "platform/settings/SettingsLocation.h"
#include "platform/system/Clock.h"
#include "platform/system/KivoError.h"
#include "requestlog/CurlCommand.h"
#include "requestlog/HarExport.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"
#include "requestlog/SignatureDiagnosis.h"
#include "shell/SettingsOpening.h"
#include "tools/ApiForm.h"
#include "tools/ApiList.h"
#include "tools/ApiTestCall.h"
#include "tools/SignatureCalculator.h"

#include <QCoreApplication>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <optional>

#include <exception>
#include <memory>
#include <new>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Runs one kivo-cli command from the argument list to the exit status. runCommandLine() parses,
// answers help and version itself, and otherwise hands the options to Program, whose run() opens
// the settings if needed, installs the observers and calls the command's method. Requests go
// through the one m_client, are recorded in m_log and leave their last body in m_answer; the
// command methods note the last record id beforehand to judge their own request. Errors arrive as
// exceptions and become a status in run(), after which the HAR file and changed tokens are
// written.
struct UsageError
{
    QString text;
};

// Thrown once the message has been printed; run() takes over the status and prints nothing more.
struct ExitWith
{
    int status;
};

// The nine token fields, to tell whether a command changed any.
QStringList tokenValues(const clsKivo &client)
{
    QStringList values;
    for (const SettingBinding &binding : tokenBindings())
        values.append(client.*binding.field);
    return values;
}

class Program
{
public:
    // m_ui is built from m_o, not from the moved-from parameter, so m_o has to stay declared
    // before m_ui.
    explicit Program(CliOptions options)
        : m_o(std::move(options))
        , m_ui(m_o.open)
    {
    }

    int run();

private:
    void openClientSettings();
    void saveChangedTokens();
    void installRecording();
    QString bodyFileDir() const;
    TestSigning testSigning() const
    {
        return m_o.signedCall ? TestSigning::Signed : TestSigning::TokenAuthorized;
    }

    int post();
    int call();
    int auth();
    int sign();
    int convert();
    int runList();

    // The status a single command's answer gives: 1 when its last request
    // failed or was refused.
    int answerStatus(quint64 after) const;
    const RequestRecord *lastRecordAfter(quint64 after) const;
    quint64 lastRecordId() const;
    void writeAnswer();
    RequestMask maskFor(const RequestRecord &record);
    void printRecord(quint64 id);
    void printCurlCommand(quint64 id);
    int curlStatus(int status) const;
    int writeHar(int status);

    CliOptions m_o;
    CliUi m_ui;
    clsKivo m_client;
    RequestLog m_log;
    // Built on m_log and therefore declared after it, so that it is destroyed first.
    std::unique_ptr<RequestRecorder> m_recorder;
    AnswerCapture m_answer;
    std::unique_ptr<ProgressLine> m_progress;
    std::unique_ptr<RefusingProxy> m_refusingProxy;
    // The token fields as they were right after opening, for saveChangedTokens() to compare with.
    QStringList m_tokensAtStart;
    bool m_settingsOpen = false;
    bool m_saveFailed = false;
    int m_curlPrinted = 0;
    bool m_curlFailed = false;
    mutable std::optional<QString> m_bodyFileDir;
};

// The command runs inside the try block, and the steps after it run whether it succeeded or threw.
// A request that failed is therefore still exported, and a token renewed before the failure is
// still saved.
int Program::run()
{
    setUiServices(&m_ui);
    const bool needsClient = m_o.command != u"encode"_s && m_o.command != u"decode"_s;
    // The calculator needs the settings only for a secret it was not given.
    const bool needsSettings = needsClient
        && (m_o.command != u"sign"_s || !m_o.option(u"key-secret"_s) || !m_o.option(u"token-secret"_s));
    int status = kExitOk;
    try {
        if (needsSettings)
            openClientSettings();
        if (m_o.timeout)
            XmlHttp::setTimeoutSeconds(*m_o.timeout);
        installRecording();
        if (m_o.command == u"post"_s)
            status = post();
        else if (m_o.command == u"call"_s)
            status = call();
        else if (m_o.command == u"auth"_s)
            status = auth();
        else if (m_o.command == u"sign"_s)
            status = sign();
        else if (m_o.command == u"run"_s)
            status = runList();
        else
            status = convert();
    } catch (const ExitWith &exit) {
        status = exit.status;
    } catch (const UsageError &usage) {
        printError(u"kivo-cli: %1\nTry 'kivo-cli %2 --help'."_s.arg(usage.text, m_o.command));
        status = kExitUsage;
    } catch (const KivoError &e) {
        // In the window's words, as its one message says it; with --curl the
        // refused connection is the point.
        if (!m_o.curl)
            printError(e.description().isEmpty() ? u"操作失败。"_s : e.description());
        status = kExitCallFailed;
    } catch (const std::bad_alloc &) {
        // bad_alloc is itself a std::exception, so its handler has to stand ahead of the general
        // one to be reached.
        printError(u"内存不足，操作没有完成。"_s);
        status = kExitCallFailed;
    } catch (const std::exception &e) {
        printError(QString::fromUtf8(e.what()));
        status = kExitCallFailed;
    }
    // This has to precede writeHar(): curlStatus() turns kExitCallFailed into kExitOk, and
    // writeHar() may then turn that into kExitUnreadable. The other way round, the failed export
    // would leave kExitCallFailed in place and be reported as success.
    if (m_o.curl)
        status = curlStatus(status);
    status = writeHar(status);
    // Without opened settings there is no snapshot to compare with and nothing to write back to.
    if (m_settingsOpen)
        saveChangedTokens();
    // A failed save outranks success and a failed call, while a usage, settings or unreadable-file
    // status stays, as it names the earlier cause.
    if (m_saveFailed && (status == kExitOk || status == kExitCallFailed))
        status = kExitSettings;
    // XmlHttp was given the addresses of m_answer and m_progress, so it has to let go of them
    // before the objects are destroyed. The same goes for m_ui and setUiServices().
    XmlHttp::setObserver(nullptr);
    m_recorder.reset();
    m_progress.reset();
    setUiServices(nullptr);
    return status;
}

void Program::openClientSettings()
{
    // Without --settings the place is chosen from the program's folder, and openSettings() answers
    // with a refusal text that is empty on success.
    if (m_o.settings.isEmpty()) {
        const QString refusal = openSettings(m_client, SettingsLocation::choose(AppDir()));
        if (!refusal.isEmpty()) {
            printError(refusal);
            throw ExitWith { kExitSettings };
        }
    } else {
        const QFileInfo file(m_o.settings);
        QFile probe(m_o.settings);
        // Both tests are needed: a folder fails the first, a file without read permission the
        // second. A mistyped path thus ends here with kExitSettings.
        if (!file.isFile() || !probe.open(QIODevice::ReadOnly)) {
            printError(u"无法读取设置文件 %1"_s.arg(m_o.settings));
            throw ExitWith { kExitSettings };
        }
        probe.close();
        // The folder it lies in is judged as a portable copy's own folder.
        const SettingsLocation where = SettingsLocation::choose(file.absolutePath());
        // Only the portable mode's refusal concerns the named file's own folder. In another mode
        // the result describes some other place, so its refusal is passed over and the named file
        // is opened all the same.
        if (where.mode() == SettingsLocation::Mode::Portable && !where.refusal().isEmpty()) {
            printError(where.refusal());
            throw ExitWith { kExitSettings };
        }
        openSettingsFile(m_client, file.absoluteFilePath());
    }
    // Set last, so that a refusal above leaves it false and run() does not try to save.
    m_settingsOpen = true;
    m_tokensAtStart = tokenValues(m_client);
}

// Only what the command changed is written: a window open at the same time
// keeps the tokens it wrote meanwhile.
void Program::saveChangedTokens()
{
    if (tokenValues(m_client) == m_tokensAtStart)
        return;
    const UnsavedSettings unsaved = saveTokens(m_client);
    if (unsaved.isEmpty())
        return;
    printError(unsavedSettingsMessage(unsaved));
    // Kept as a flag instead of thrown, because run() calls this after its try block, where an
    // ExitWith would no longer be caught.
    m_saveFailed = true;
}

void Program::installRecording()
{
    if (m_o.curl) {
        // The proxy has to stand before the command sends its first request; if it could not be
        // set up, the command is not run at all, since the request would really go out.
        m_refusingProxy = std::make_unique<RefusingProxy>();
        if (!m_refusingProxy->ok()) {
            printError(u"kivo-cli: --curl needs a local port, and none could be had"_s);
            throw ExitWith { kExitCallFailed };
        }
    }
    m_recorder = std::make_unique<RequestRecorder>(m_log);
    XmlHttp::addObserver(&m_answer);
    // Only on a terminal, since the line rewrites itself with carriage returns that would pile up
    // in a redirected file.
    if (m_o.command == u"post"_s && ::isatty(STDERR_FILENO)) {
        m_progress = std::make_unique<ProgressLine>();
        XmlHttp::addObserver(m_progress.get());
    }
    // Slots run in the order they were connected, so with both --verbose and --curl the record is
    // printed ahead of its command.
    if (m_o.verbose)
        QObject::connect(
            &m_log, &RequestLog::recordFinished, &m_log, [this](quint64 id) { printRecord(id); });
    if (m_o.curl)
        QObject::connect(
            &m_log, &RequestLog::recordFinished, &m_log, [this](quint64 id) { printCurlCommand(id); });
}

// Made once per run: a run with --curl asks for it for every line.
QString Program::bodyFileDir() const
{
    // The optional tells "not asked yet" from an empty result, so even an empty folder name is
    // asked for only once.
    if (!m_bodyFileDir)
        m_bodyFileDir = SettingsLocation::choose(AppDir()).createCacheDir();
    return *m_bodyFileDir;
}

quint64 Program::lastRecordId() const
{
    // 0 stands for "no record yet" and makes lastRecordAfter() accept any record with a higher id.
    return m_log.records().empty() ? 0 : m_log.records().back().id;
}

const RequestRecord *Program::lastRecordAfter(quint64 after) const
{
    const RequestRecord *last = m_log.records().empty() ? nullptr : &m_log.records().back();
    // Ids are compared instead of counts, because the log drops old records in a long run. If the
    // id before was 7 and a command causes a token renewal (8) and its call (9), record 9 is
    // returned, so the call decides the status and not the renewal. The pointer leads into the
    // log, so use it before the next request.
    return last && last->id > after ? last : nullptr;
}

int Program::answerStatus(quint64 after) const
{
    const RequestRecord *record = lastRecordAfter(after);
    // No new record counts as success here; runList() does its own check for that case.
    return record && failedOrRefused(*record) ? kExitCallFailed : kExitOk;
}

void Program::writeAnswer()
{
    // With --curl, standard output carries the commands alone. A request that ended in a failure
    // has no body to print, while an answer with an error status is still written as it came.
    if (m_o.curl || !m_answer.answered())
        return;
    if (!writeOutput(m_answer.body())) {
        printError(u"kivo-cli: cannot write to standard output"_s);
        throw ExitWith { kExitCallFailed };
    }
}

// Every value held in this run stays hidden, the client's current ones and
// those of the records before (a token renewed on the way), as in the window.
RequestMask Program::maskFor(const RequestRecord &record)
{
    // The current values are added before heldValues() is read, so a token received a moment ago
    // is already hidden in this record.
    m_log.holdValues(clientKnownValues(m_client));
    return maskForRecord(record, m_log.heldValues(), m_o.showTokens);
}

void Program::printRecord(quint64 id)
{
    const RequestRecord *record = m_log.find(id);
    // The record may be gone from the log, in which case there is nothing to show.
    if (!record)
        return;
    const RequestMask mask = maskFor(*record);
    QString text = u"── "_s + recordRow(*record, mask).join(u" · "_s) + u'\n';
    text += requestPageText(*record, mask);
    if (!text.endsWith(u'\n'))
        text += u'\n';
    const QString answer = answerPageText(*record, mask, false);
    if (!answer.isEmpty())
        text += u'\n' + answer;
    // The signature details are added only for a call that failed or was refused, and empty parts
    // are left out. The line break is inserted only where the text does not already end with one.
    if (failedOrRefused(*record)) {
        const SignaturePage page = signaturePage(*record, mask);
        for (const QString &part : { page.signedText, page.hint, page.expected, page.sent })
            if (!part.isEmpty())
                text += (text.endsWith(u'\n') ? QString() : u"\n"_s) + part;
    }
    printError(text);
}

// As each request ends: the log keeps only the last of a long run.
void Program::printCurlCommand(quint64 id)
{
    const RequestRecord *record = m_log.find(id);
    if (!record)
        return;
    const CurlCommand curl = curlCommand(*record, bodyFileDir());
    // An empty command means that the request could not be expressed as curl; problem says why.
    // The flag then makes curlStatus() report failure even if other commands were printed.
    if (curl.command.isEmpty()) {
        printError(curl.problem);
        m_curlFailed = true;
        return;
    }
    writeOutput(curl.command.toUtf8() + '\n');
    if (!curl.bodyFile.isEmpty())
        printError(u"请求体写在 %1"_s.arg(curl.bodyFile));
    ++m_curlPrinted;
}

int Program::curlStatus(int status) const
{
    // A request that could not be turned into a command outweighs everything else. Otherwise "call
    // --curl" ends with kExitCallFailed from the refused connection, finds m_curlPrinted at 1 and
    // returns kExitOk. With nothing printed, or with another status such as kExitUsage, the status
    // stays as it is.
    if (m_curlFailed)
        return kExitCallFailed;
    // The request that was not sent is no failure here.
    return m_curlPrinted > 0 && status == kExitCallFailed ? kExitOk : status;
}

int Program::writeHar(int status)
{
    if (m_o.har.isEmpty())
        return status;
    QList<const RequestRecord *> records;
    // Covers what the log still holds, which in a long run may be only its last part. The pointers
    // stay good because no request is sent between here and the writing.
    for (const RequestRecord &record : m_log.records())
        records.append(&record);
    const QByteArray document = harDocument(records, clientKnownValues(m_client), m_o.showTokens,
        u"kivo-cli "_s + QCoreApplication::applicationVersion());
    QString problem;
    if (!writeHarFile(m_o.har, document, &problem)) {
        printError(problem);
        // An earlier failure keeps its status; only a run that was otherwise fine is reported as
        // kExitUnreadable.
        return status == kExitOk ? kExitUnreadable : status;
    }
    return status;
}

int Program::post()
{
    const QString text = m_o.arguments.first();
    const std::optional<QString> picture = m_o.option(u"pic"_s);
    // The picture is checked before anything is sent, so a wrong path costs no request. The file
    // opened here is closed again at the end of the block, and publishPost() gets only the path.
    if (picture) {
        QFile file(*picture);
        if (!QFileInfo(*picture).isFile() || !file.open(QIODevice::ReadOnly)) {
            printError(u"文件"_s + *picture + u"无法被打开，请检查是否存在!"_s);
            return kExitUnreadable;
        }
    }
    // Has to be read before the request; afterwards its own record would already be the last one
    // and answerStatus() would find nothing newer.
    const quint64 before = lastRecordId();
    publishPost(m_client, text, picture.has_value(), picture ? pictureType(*picture) : QString(),
        picture.value_or(QString()));
    writeAnswer();
    return answerStatus(before);
}

// The list's form filled from name=value arguments: each name takes the
// first box of that name not taken yet; a name the form lacks is added
// after its boxes.
QList<std::pair<QString, QString>> formPairs(
    const QString &paramTemplate, const QList<QPair<QString, QString>> &values)
{
    // Boxes start empty and keep the template's order. With the boxes a, a, b and the values a=1
    // a=2 c=3 the result is a=1, a=2, b empty, c=3.
    const ApiForm form(paramTemplate);
    QList<std::pair<QString, QString>> pairs;
    for (const QString &name : form.names())
        pairs.append({ name, QString() });
    QList<bool> taken(pairs.size(), false);
    for (const auto &[name, value] : values) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < pairs.size() && at < 0; ++i)
            if (!taken.value(i, true) && pairs[i].first == name)
                at = i;
        if (at < 0) {
            pairs.append({ name, value });
            // Marked as taken at once, so a second value of the same unknown name is added as a
            // further pair and does not overwrite this one. It also keeps taken as long as pairs.
            taken.append(true);
        } else {
            pairs[at].second = value;
            taken[at] = true;
        }
    }
    return pairs;
}

QStringList readList(const QString &path)
{
    ApiListFile list = loadApiList(path, kivoConfig().codePage);
    // No lines means that the list is unusable and message says why; a message that comes with
    // lines is a mere notice, and the command goes on.
    if (list.lines.isEmpty()) {
        printError(list.message);
        throw ExitWith { kExitUnreadable };
    }
    if (!list.message.isEmpty())
        printError(list.message);
    return list.lines;
}

QString listPath(const std::optional<QString> &given)
{
    return given ? *given : SettingsLocation::choose(AppDir()).apiListPath();
}

int Program::call()
{
    const bool signedCall = m_o.signedCall;
    if (const std::optional<QString> url = m_o.option(u"url"_s)) {
        // Dereferenced without a test because parseCommandLine() refuses --url without --method.
        // Upper-casing lets "get" pass, while the error below quotes the method as it was typed.
        const QString method = m_o.option(u"method"_s)->toUpper();
        if (method != u"GET"_s && method != u"POST"_s)
            throw UsageError { u"--method takes GET or POST, not '%1'"_s.arg(*m_o.option(u"method"_s)) };
        // The panel's resending: the same token-authorized or signed sending
        // for any address.
        ResendRequest request;
        request.kind = signedCall ? ResendKind::Signed : ResendKind::TokenAuthorized;
        request.withTokenSecret = signedCall;
        request.method = method;
        request.endpoint = *url;
        for (const auto &[name, value] : m_o.values)
            request.parameters.append({ name, value });
        const quint64 before = lastRecordId();
        m_client.resend(request);
        writeAnswer();
        return answerStatus(before);
    }

    const QStringList lines = readList(listPath(m_o.option(u"list"_s)));
    const QString wanted = m_o.arguments.first();
    std::optional<ApiLine> chosen;
    bool number = false;
    const int index = wanted.toInt(&number);
    // A whole number is read as a position only: "3" picks lines.at(2), while "0" or a number past
    // the end picks nothing. The title search is then skipped, so a title made of digits alone is
    // reachable by its position or path, not by its title. The count includes lines that cannot be
    // parsed, as in the messages of runList().
    if (number && index >= 1 && index <= lines.size())
        chosen = parseApiLine(lines.at(index - 1));
    for (qsizetype i = 0; !number && !chosen && i < lines.size(); ++i) {
        // Lines that cannot be parsed are passed over, and the first match in list order wins.
        // Title and path have to match in full here, unlike --only.
        const std::optional<ApiLine> line = parseApiLine(lines.at(i));
        if (line && (line->title == wanted || line->apiPath == wanted))
            chosen = line;
    }
    if (!chosen)
        throw UsageError { u"no line of the list is '%1' (a title, an API path or a number)"_s.arg(wanted) };
    const TestMethod method = testMethod(chosen->submitMethod);
    // A line whose method cannot be sent is answered before any request, so there is no record and
    // no body.
    if (method == TestMethod::None) {
        printError(
            u"kivo-cli: the line's submit method '%1' is none of get, post, postmul: nothing sent"_s.arg(
                chosen->submitMethod));
        return kExitCallFailed;
    }
    TestCallParameters parameters = testCallParameters(formPairs(chosen->paramTemplate, m_o.values), method);
    // A message here means that the parameters could not be built, and the call is given up
    // unsent.
    if (!parameters.message.isEmpty()) {
        printError(parameters.message);
        return kExitCallFailed;
    }
    const quint64 before = lastRecordId();
    sendTestCall(m_client, chosen->apiPath, method, parameters.param, testSigning());
    writeAnswer();
    return answerStatus(before);
}

int Program::auth()
{
    const QString &step = m_o.step;
    // status and authorize return before the record id is taken, since their result is text for
    // standard output and not an answer to judge.
    if (step == u"status"_s) {
        writeOutput(tokenStateLine(m_client.tokenState(), Clock::now()).toUtf8() + '\n');
        return kExitOk;
    }
    if (step == u"authorize"_s) {
        const QString address = authorizeAddress(m_client);
        writeOutput(address.toUtf8() + '\n');
        // The address is printed in any case; m_ui was built with --open, which decides about the
        // browser.
        ui().openInBrowser(address);
        return kExitOk;
    }
    const quint64 before = lastRecordId();
    if (step == u"request-token"_s) {
        m_client.Get_oauth_token();
    } else if (step == u"access-token"_s) {
        // The verifier has to be in the client before the call that uses it. The parser has made
        // sure it was given.
        m_client.c_oauth_verifier = *m_o.option(u"verifier"_s);
        m_client.Get_access_token();
    } else {
        // Only oauth2 is left, as the parser admits just the five names of authSteps(). A sixth
        // step would land here unless it gets its own branch.
        m_client.Get_oAuth2();
    }
    writeAnswer();
    return answerStatus(before);
}

int Program::sign()
{
    // value_or() falls back only when the option is absent, so an empty --key-secret counts as
    // given. If both secrets were given, run() has opened no settings and neither fallback is
    // used.
    const QString keySecret = m_o.option(u"key-secret"_s).value_or(m_client.c_App_Secret);
    const QString tokenSecret = m_o.option(u"token-secret"_s).value_or(m_client.c_access_token_secret);
    const SignatureCalculation calculation = calculateSignature(m_client, m_o.option(u"method"_s)->toUpper(),
        *m_o.option(u"url"_s), m_o.option(u"params"_s).value_or(QString()), keySecret, tokenSecret);
    SigningDetails shape;
    // The masked form is made from the two lengths alone, so neither secret reaches the text
    // unless --show-secrets is set.
    shape.consumerSecretLength = keySecret.size();
    shape.tokenSecretLength = tokenSecret.size();
    QString text = u"签名基串: "_s + calculation.baseString + u'\n';
    text += u"key: "_s + (m_o.showSecrets ? calculation.key : shape.keyShape()) + u'\n';
    // Nonce and timestamp are only echoed. calculateSignature() does not receive them, so the
    // printed signature depends on --params alone.
    if (const std::optional<QString> nonce = m_o.option(u"nonce"_s))
        text += u"随机数: "_s + *nonce + u'\n';
    if (const std::optional<QString> timestamp = m_o.option(u"timestamp"_s))
        text += u"邮戳: "_s + *timestamp + u'\n';
    text += u"signature: "_s + calculation.signature + u'\n';
    return writeOutput(text.toUtf8()) ? kExitOk : kExitCallFailed;
}

int Program::convert()
{
    const QString &text = m_o.arguments.first();
    // run() sends every remaining command here, so whatever is not "encode" is decoded.
    const QString result = m_o.command == u"encode"_s ? Utf8UrlEncode(text) : Utf8UrlDecode(text);
    return writeOutput(result.toUtf8() + '\n') ? kExitOk : kExitCallFailed;
}

// "title-or-path|name=value&name=value" a line; empty lines and lines that
// start with "#" say nothing.
QHash<QString, QList<QPair<QString, QString>>> readValues(const QString &path)
{
    QHash<QString, QList<QPair<QString, QString>>> values;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        printError(u"文件"_s + path + u"无法被打开，请检查是否存在!"_s);
        throw ExitWith { kExitUnreadable };
    }
    for (const QString &line : apiListLines(QString::fromUtf8(file.readAll()))) {
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype bar = line.indexOf(u'|');
        const QString key = bar < 0 ? line : line.left(bar);
        // operator[] creates the entry even for a line without "|". A title standing alone thus
        // counts as present with no values, and runList() then does not look under the API path. A
        // repeated key adds to the earlier pairs.
        QList<QPair<QString, QString>> &pairs = values[key];
        if (bar < 0)
            continue;
        // "T|a=1&b=x=y&c" gives a=1, b=x=y and c with an empty value; a doubled "&" adds nothing.
        // A value cannot contain "&" itself, as there is no escape for it here.
        for (const QString &item : line.mid(bar + 1).split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = item.indexOf(u'=');
            pairs.append(eq < 0 ? QPair<QString, QString> { item, QString() }
                                : QPair<QString, QString> { item.left(eq), item.mid(eq + 1) });
        }
    }
    return values;
}

int Program::runList()
{
    const QString path
        = listPath(m_o.arguments.isEmpty() ? std::nullopt : std::optional(m_o.arguments.first()));
    // List and values file are both read before the first call, so an unreadable one ends the run
    // with nothing sent.
    const QStringList lines = readList(path);
    const auto values = m_o.option(u"values"_s) ? readValues(*m_o.option(u"values"_s))
                                                : QHash<QString, QList<QPair<QString, QString>>>();
    const QString only = m_o.option(u"only"_s).value_or(QString());
    RunSummary summary;
    summary.list = path;
    QElapsedTimer clock;
    clock.start();
    for (qsizetype n = 0; n < lines.size(); ++n) {
        if (lines.at(n).trimmed().isEmpty())
            continue;
        const std::optional<ApiLine> line = parseApiLine(lines.at(n));
        RunCase c;
        if (!line) {
            // A line that cannot be parsed has no title or path to compare, so --only drops it;
            // without --only it is reported as skipped.
            if (!only.isEmpty())
                continue;
            c.title = shownLine(lines.at(n));
            c.outcome = RunCase::Outcome::Skipped;
            c.message = u"line %1: fewer than five fields separated by '|'"_s.arg(n + 1);
            summary.cases.append(c);
            continue;
        }
        // A case-sensitive search for a part of the title or the path; lines left out this way do
        // not appear in the report at all.
        if (!only.isEmpty() && !line->title.contains(only) && !line->apiPath.contains(only))
            continue;
        c.title = line->title;
        c.apiPath = line->apiPath;
        c.method = line->submitMethod;
        const TestMethod method = testMethod(line->submitMethod);
        if (method == TestMethod::None) {
            c.outcome = RunCase::Outcome::Skipped;
            c.message = u"submit method '%1' is none of get, post, postmul"_s.arg(line->submitMethod);
        } else {
            // An entry under the title wins as a whole over one under the path; the two are not
            // merged. With neither, value() gives an empty list and all boxes stay empty.
            const auto given
                = values.contains(line->title) ? values.value(line->title) : values.value(line->apiPath);
            TestCallParameters parameters = testCallParameters(formPairs(line->paramTemplate, given), method);
            const quint64 before = lastRecordId();
            // A KivoError fails this one line and the run goes on to the next; other exceptions
            // leave the loop and end the run without reports.
            try {
                // Thrown so that parameters that cannot be built take the same way as a failed
                // call.
                if (!parameters.message.isEmpty())
                    throw KivoError(parameters.message);
                sendTestCall(m_client, line->apiPath, method, parameters.param, testSigning());
            } catch (const KivoError &e) {
                c.outcome = RunCase::Outcome::Failed;
                c.message = e.description();
            }
            // A call that threw may have left only the renewal's record behind.
            const bool threw = c.outcome == RunCase::Outcome::Failed;
            if (const RequestRecord *record = threw ? nullptr : lastRecordAfter(before)) {
                c.status = record->status;
                c.durationMs = record->durationMs;
                const std::optional<JsonScalar> errcode
                    = JsonValue(QString::fromUtf8(record->responseBody), u"errcode"_s);
                // A string errcode is ignored. A number without an exact integer form is cut to
                // its whole part.
                if (errcode && errcode->kind == JsonScalar::Kind::Number)
                    c.errcode = errcode->integer.value_or(qint64(errcode->number));
                if (failedOrRefused(*record)) {
                    // Failed means that the request itself broke down and left a failure text;
                    // Refused means that an answer came but reports an error.
                    c.outcome = record->failed() ? RunCase::Outcome::Failed : RunCase::Outcome::Refused;
                    c.message = record->failed() ? record->failure : answerSummary(*record);
                    c.hint = signaturePage(*record, maskFor(*record)).hint;
                }
            } else if (!threw) {
                // Neither an exception nor a new record: without this branch the line would keep
                // its initial outcome.
                c.outcome = RunCase::Outcome::Failed;
                c.message = u"no request was sent"_s;
            }
        }
        // One arg() call with all three texts replaces them in a single pass, so a "%2" inside a
        // title is left alone.
        QString row = u"%1 %2 (%3): "_s.arg(outcomeName(c.outcome), c.title, c.apiPath);
        if (c.status > 0)
            row += u"HTTP %1 · errcode %2 · %3 ms"_s.arg(c.status)
                       .arg(c.errcode ? QString::number(*c.errcode) : u"-"_s)
                       .arg(c.durationMs);
        // For a refused call the row leaves out the summary of the answer, as status and errcode
        // already stand there; the message itself stays in the case for the reports.
        if (!c.message.isEmpty() && c.outcome != RunCase::Outcome::Refused)
            row += (c.status > 0 ? u" · "_s : QString()) + c.message;
        if (!c.hint.isEmpty())
            row += u"\n  "_s + c.hint;
        printError(row);
        summary.cases.append(c);
    }
    summary.durationMs = clock.elapsed();

    // Skipped lines do not count against the run: three passed and one skipped end in kExitOk, one
    // refused is enough for kExitCallFailed.
    int status = summary.count(RunCase::Outcome::Failed) + summary.count(RunCase::Outcome::Refused) > 0
        ? kExitCallFailed
        : kExitOk;
    const auto report = [&status](const std::optional<QString> &file, const QByteArray &document) {
        if (!file)
            return;
        QSaveFile out(*file);
        // QSaveFile replaces the target only at commit(), so a write that fails halfway leaves an
        // earlier report untouched. The error then overrides the status of the calls, and the
        // second report is still attempted.
        if (!out.open(QIODevice::WriteOnly) || out.write(document) != document.size() || !out.commit()) {
            printError(u"无法写入 %1"_s.arg(*file));
            status = kExitUnreadable;
        }
    };
    report(m_o.option(u"reporter-junit"_s), junitReport(summary));
    report(m_o.option(u"reporter-json"_s), jsonReport(summary));
    printError(u"%1 calls: %2 passed, %3 refused, %4 failed, %5 skipped"_s.arg(summary.cases.size())
                   .arg(summary.count(RunCase::Outcome::Passed))
                   .arg(summary.count(RunCase::Outcome::Refused))
                   .arg(summary.count(RunCase::Outcome::Failed))
                   .arg(summary.count(RunCase::Outcome::Skipped)));
    return status;
}

} // namespace

// Takes the parser's error first, then help, then version, so "--help --version" prints the help.
// None of these ways opens the client's settings or sends a request.
int runCommandLine(const QStringList &arguments)
{
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty()) {
        printError(u"kivo-cli: %1\nTry 'kivo-cli --help'."_s.arg(parsed.error));
        return kExitUsage;
    }
    if (parsed.options.help) {
        QString text = helpText(parsed.options.command);
        // Only the general help names these places, and it shows a refusal as text instead of
        // failing on it.
        if (parsed.options.command.isEmpty()) {
            // Where the window's settings are, which every command uses without --settings.
            const SettingsLocation where = SettingsLocation::choose(AppDir());
            text += u"\nSettings file: %1\n"_s.arg(where.iniPath());
            if (!where.refusal().isEmpty())
                text += u"  "_s + where.refusal() + u'\n';
            text += u"API list:      %1\n"_s.arg(where.apiListPath());
        }
        return writeOutput(text.toUtf8()) ? kExitOk : kExitCallFailed;
    }
    if (parsed.options.version)
        return writeOutput((u"kivo-cli "_s + QCoreApplication::applicationVersion() + u'\n').toUtf8())
            ? kExitOk
            : kExitCallFailed;
    Program program(parsed.options);
    return program.run();
}

} // namespace kivo
