// SPDX-License-Identifier: MIT
// Calls one after the other from a fresh process of ours, against one curl
// process fetching the same number of addresses prepared beforehand (so that
// it keeps its connection), in the same run:
// - signed GETs (user/info, a fresh nonce each) to kivo-sandbox through
//   clsKivo's httpGet1;
// - GETs over TLS to nginx through XmlHttp, which trusts nginx's certificate
//   through SSL_CERT_FILE, curl through --cacert.
// Our process records every request as the program does. Our figure is the
// calls' time inside the process, curl's the sum of its transfers' times
// (both without the process's start, the first connection included); the
// processes' whole times are printed beside them.
//
//   bench_calls [calls (200)] [rounds (9)]
//   bench_calls --signed ROOT KEY SECRET TOKEN TOKEN_SECRET CALLS   (a process of ours)
//   bench_calls --gets URL CALLS                                    (a process of ours)
//
// Goal: at most 1.1 x curl (medians of the rounds). Exit status 1 when a goal
// is missed, 2 when the bench cannot run.

#include "BenchSupport.h"

#include "client/clsKivo.h"
#include "platform/http/XmlHttp.h"
#include "platform/system/Dictionary.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Upper bound, itself allowed, on our median divided by curl's: with curl at 20 ms, ours may take
// up to 22 ms.
constexpr double kGoal = 1.1;
// The key and secret are given to the sandbox on its command line, to our --signed process as
// arguments and to Signer, and the three have to agree or the signatures will not match.
const QByteArray kKey = "801234567";
const QByteArray kSecret = "0123456789abcdef0123456789abcdef";

// Ends the process at once, so helpers such as curl() and exchange() need no error result. Status
// 2 keeps a failed setup apart from a missed goal, which is 1.
[[noreturn]] void cannotRun(const QString &why)
{
    std::fprintf(stderr, "bench_calls: %s\n", qUtf8Printable(why));
    std::exit(2);
}

// Takes its own copy because remove() edits in place. With the spaces gone, "errcode": 0, and
// "errcode":0, look alike. The comma belongs to the match, so another field has to follow errcode.
bool succeeded(QString answer)
{
    return answer.remove(u' ').contains(u"\"errcode\":0,"_s);
}

// What a process of ours reports on its last line.
void printCalls(double seconds, double first, int ok)
{
    // ours() picks these three fields out with a regular expression, so names, order and spacing
    // have to change in both places.
    std::printf("CALLS seconds=%.6f first=%.6f ok=%d\n", seconds, first, ok);
    std::fflush(stdout);
}

// Runs in the child process. argv[2] to argv[7] are root, key, secret, token, token secret and
// number of calls, and main() has checked that argc is 8 before coming here.
int signedCalls(char **argv)
{
    // Qt is shown the program name only, not the bench's own arguments. It keeps a reference to
    // argc, so the variable has to live as long as app.
    int argc = 1;
    QCoreApplication app(argc, argv);
    kivo::RequestLog log;
    kivo::RequestRecorder recorder(log);
    kivo::clsKivo client;
    client.c_baseUrl = QString::fromLocal8Bit(argv[2]) + u"/api/{0}"_s;
    client.c_App_Key = QString::fromLocal8Bit(argv[3]);
    client.c_App_Secret = QString::fromLocal8Bit(argv[4]);
    client.c_access_token = QString::fromLocal8Bit(argv[5]);
    client.c_access_token_secret = QString::fromLocal8Bit(argv[6]);
    const int calls = std::atoi(argv[7]);
    int ok = 0;
    double first = 0;
    // Started once the client is set up, so only the calls are timed. The time of call 0 is also
    // part of the total.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        kivo::Dictionary param;
        param.add(u"format"_s, u"json"_s);
        const QString answer = client.httpGet1(u"user/info"_s, &param, true);
        if (i == 0)
            first = benchsupport::seconds(timer);
        // Until something fails, ok equals i, so only the first refusal is printed. If calls 0 to
        // 2 succeed and call 3 fails, ok is 3 and the text appears; at call 4 ok is at most 3, and
        // later failures stay silent.
        if (succeeded(answer))
            ++ok;
        else if (ok == i)
            std::fprintf(stderr, "refused: %s\n", qUtf8Printable(answer.left(300)));
    }
    // The status is 0 even when calls were refused; the parent finds that out by comparing ok with
    // the number it asked for.
    printCalls(benchsupport::seconds(timer), first, ok);
    return 0;
}

// The child for the TLS half. It sets no certificate itself: the parent puts SSL_CERT_FILE into
// its environment, so run by hand it needs that variable too.
int tlsGets(char **argv)
{
    int argc = 1;
    QCoreApplication app(argc, argv);
    kivo::RequestLog log;
    kivo::RequestRecorder recorder(log);
    const QString url = QString::fromLocal8Bit(argv[2]);
    const int calls = std::atoi(argv[3]);
    int ok = 0;
    double first = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        kivo::XmlHttp http;
        try {
            http.open(u"GET"_s, url);
            http.send();
            // The body has to be exactly what main() configures nginx to return for /get. A wrong
            // status or body is not printed here, it just leaves ok too low.
            if (http.status() == 200 && http.responseText() == u"ok\n"_s)
                ++ok;
        } catch (const kivo::HttpError &e) {
            if (ok == i)
                std::fprintf(stderr, "failed: %s\n", qUtf8Printable(e.description()));
        }
        // Stands after the try block so that the first call's time is recorded even if that call
        // threw.
        if (i == 0)
            first = benchsupport::seconds(timer);
    }
    printCalls(benchsupport::seconds(timer), first, ok);
    return 0;
}

// The whole of a process's output, its wall time, and whether it ended well.
struct Ran
{
    QByteArray out;
    double seconds = 0;
    bool ok = false;
};

Ran run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {})
{
    QProcess process;
    // An empty environment means the child inherits ours, not that it starts with none.
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    // The child's error messages go straight to our stderr, which leaves its stdout clean for
    // parsing.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // Two minutes for the whole child. One that overruns is killed, and the second wait collects
    // its exit status, which is then no normal exit, so ok becomes false.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    Ran r;
    r.seconds = benchsupport::seconds(timer);
    r.out = process.readAllStandardOutput();
    r.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return r;
}

// Both sides fill the same structure, so report() can treat them alike. Only seconds decides the
// goal; first is already contained in it, and processSeconds is just printed.
struct Figures
{
    double seconds = 0; // the calls alone
    double first = 0;
    double processSeconds = 0;
};

// A process of ours; its report, or why not.
Figures ours(
    const QString &self, const QStringList &arguments, int calls, const QProcessEnvironment &env = {})
{
    const Ran r = run(self, arguments, env);
    // Searches the whole output, so other lines before the report do no harm.
    static const QRegularExpression report(u"CALLS seconds=([0-9.]+) first=([0-9.]+) ok=(\\d+)"_s);
    const QRegularExpressionMatch m = report.match(QString::fromUtf8(r.out));
    if (!r.ok || !m.hasMatch())
        cannotRun(u"our process failed: "_s + QString::fromUtf8(r.out));
    // One failed call discards the run, since a refused call may take a different time from a
    // served one and would distort the comparison.
    if (m.captured(3).toInt() != calls)
        cannotRun(u"only %1 of %2 of our calls succeeded"_s.arg(m.captured(3)).arg(calls));
    return { m.captured(1).toDouble(), m.captured(2).toDouble(), r.seconds };
}

// One curl process fetching every address of the file, one after the other
// on one connection; each answer is checked by `good`.
Figures curl(const QString &configFile, const QStringList &extra, int calls,
    const std::function<bool(const QByteArray &)> &good)
{
    // curl writes the -w text after each transfer's body. The newline in front puts the marker at
    // the start of a line even if the body does not end with one, and time_total is in seconds.
    const QStringList arguments = QStringList {
        u"-s"_s, u"-S"_s, u"--config"_s, configFile, u"-w"_s, u"\nKIVOBENCH %{http_code} %{time_total}\n"_s
    } + extra;
    const Ran r = run(u"curl"_s, arguments);
    if (!r.ok)
        cannotRun(u"curl failed: "_s + QString::fromUtf8(r.out.left(500)));
    Figures f;
    f.processSeconds = r.seconds;
    int seen = 0, ok = 0;
    qsizetype from = 0;
    // Cuts the output into body and marker line. For "ok\n" followed by "\nKIVOBENCH 200
    // 0.000412\n", at is 3 and the body is the first 3 bytes. The marker has 11 characters, so the
    // fields start at 14; the line ends at 26, and the next body starts at 27. The search for the
    // line's end begins at at + 1 because the marker itself opens with a newline.
    for (qsizetype at; (at = r.out.indexOf("\nKIVOBENCH ", from)) >= 0;) {
        const QByteArray body = r.out.mid(from, at - from);
        const qsizetype eol = r.out.indexOf('\n', at + 1);
        const QList<QByteArray> fields = r.out.mid(at + 11, eol - at - 11).split(' ');
        const double t = fields.value(1).toDouble();
        if (seen == 0)
            f.first = t;
        f.seconds += t;
        ++seen;
        // curl exits with 0 on an HTTP error status too, so each answer is checked here. seen has
        // already been raised, hence seen - 1 in the test that prints only the first bad answer.
        if (fields.value(0) == "200" && good(body))
            ++ok;
        else if (ok == seen - 1)
            std::fprintf(stderr, "curl's answer refused: %s\n", body.left(300).constData());
        from = eol + 1;
    }
    // seen catches transfers that are missing, ok those that were answered badly.
    if (seen != calls || ok != calls)
        cannotRun(u"curl: %1 answers, %2 good, of %3"_s.arg(seen).arg(ok).arg(calls));
    return f;
}

// The sandbox's requests as the bench makes them by hand.
class Signer
{
public:
    explicit Signer(quint16 port)
        : m_port(port)
    {
    }

    // The signed target (path and query) of a GET.
    QByteArray target(const QByteArray &path, std::map<QByteArray, QByteArray> params,
        const QByteArray &token = {}, const QByteArray &tokenSecret = {})
    {
        // params is a copy, so the caller's map stays as it was. std::map keeps the names in byte
        // order, the order OAuth 1.0 requires for the signed parameters.
        params["oauth_consumer_key"] = kKey;
        // The x separates process id and counter: 12 with 31 and 123 with 1 would otherwise both
        // give 1231. The counter never repeats within one Signer.
        params["oauth_nonce"] = "bench" + QByteArray::number(QCoreApplication::applicationPid()) + "x"
            + QByteArray::number(++m_nonce);
        params["oauth_signature_method"] = "HMAC-SHA1";
        params["oauth_timestamp"] = QByteArray::number(QDateTime::currentSecsSinceEpoch());
        params["oauth_version"] = "1.0";
        if (!token.isEmpty())
            params["oauth_token"] = token;
        QByteArray query;
        // Names and values go in unencoded, so callers must pass only such as need no
        // percent-encoding. The same text is signed and sent.
        for (const auto &[name, value] : params)
            query += (query.isEmpty() ? "" : "&") + name + '=' + value;
        const QByteArray url = root() + path;
        const QByteArray base = "GET&" + QUrl::toPercentEncoding(QString::fromLatin1(url)) + '&'
            + QUrl::toPercentEncoding(QString::fromLatin1(query));
        // The key is both secrets joined by '&', which stays even when there is no token secret
        // yet, as for the request token.
        const QByteArray signature
            = QMessageAuthenticationCode::hash(base, kSecret + '&' + tokenSecret, QCryptographicHash::Sha1)
                  .toBase64();
        // The signature is added last because it cannot cover itself. Base64 may contain '+', '/'
        // and '=', so it is percent-encoded.
        return path + '?' + query
            + "&oauth_signature=" + QUrl::toPercentEncoding(QString::fromLatin1(signature));
    }

    QByteArray root() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }

private:
    quint16 m_port;
    quint64 m_nonce = 0;
};

// One request on a connection of its own; the answer's body.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, (sockaddr *)&addr, sizeof addr) != 0)
        cannotRun(u"cannot connect to the sandbox"_s);
    if (!benchsupport::sendAll(fd, request.constData(), size_t(request.size())))
        cannotRun(u"cannot send to the sandbox"_s);
    QByteArray all;
    char buf[65536];
    // Reads until the server closes the connection, so requests have to ask for Connection: close;
    // otherwise this would wait as long as the server keeps it open.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        all.append(buf, n);
    ::close(fd);
    // The status line is dropped with the headers, so callers can judge an answer only by its
    // body.
    return all.mid(all.indexOf("\r\n\r\n") + 4);
}

QByteArray get(quint16 port, const QByteArray &target)
{
    return exchange(port,
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nConnection: close\r\n\r\n");
}

// The '=' is part of the comparison, so asking for oauth_token does not find oauth_token_secret.
// The value is returned as it stands, without percent-decoding, and is empty if the name is
// absent.
QByteArray formValue(const QByteArray &form, const QByteArray &name)
{
    for (const QByteArray &pair : form.split('&'))
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    return {};
}

// Request token, consent, access token: what a user's authorization leaves.
std::pair<QByteArray, QByteArray> authorize(quint16 port, Signer &signer)
{
    const QByteArray requestToken
        = get(port, signer.target("/cgi-bin/request_token", { { "oauth_callback", "null" } }));
    const QByteArray token = formValue(requestToken, "oauth_token");
    // The consent is a plain form post without a signature; it does what the user would do on the
    // page.
    const QByteArray body = "oauth_token=" + token + "&action=allow";
    const QByteArray page = exchange(port,
        "POST /cgi-bin/authorize HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    static const QRegularExpression code(u"<span id=\"verifier\">([0-9]+)</span>"_s);
    const QByteArray verifier = code.match(QString::fromUtf8(page)).captured(1).toLatin1();
    // Signed with the request token and its secret, which the access token pair then replaces.
    const QByteArray access = get(port,
        signer.target("/cgi-bin/access_token", { { "oauth_verifier", verifier } }, token,
            formValue(requestToken, "oauth_token_secret")));
    const std::pair<QByteArray, QByteArray> tokens { formValue(access, "oauth_token"),
        formValue(access, "oauth_token_secret") };
    // The one check of the three steps: a value not found earlier is carried on as an empty
    // string.
    if (tokens.first.isEmpty() || tokens.second.isEmpty())
        cannotRun(u"no access token: "_s + QString::fromUtf8(access));
    return tokens;
}

bool report(const char *kind, int calls, int rounds, const std::vector<Figures> &mine,
    const std::vector<Figures> &theirs)
{
    std::vector<double> a, b, pa, pb;
    for (const Figures &f : mine) {
        a.push_back(f.seconds);
        pa.push_back(f.processSeconds);
    }
    for (const Figures &f : theirs) {
        b.push_back(f.seconds);
        pb.push_back(f.processSeconds);
    }
    // The ratio is taken between the two medians, not as a median of ratios per round. The
    // first-call times come from round one alone, so both lists must hold at least one entry.
    const double ours = benchsupport::median(a), reference = benchsupport::median(b);
    const double ratio = ours / reference;
    const bool met = ratio <= kGoal;
    std::printf(
        "%s, %d calls one after the other, median of %d: ours %.1f ms (%.0f us a call, first %.2f ms; "
        "process %.1f ms), curl %.1f ms (%.0f us a call, first %.2f ms; process %.1f ms): %.2f x (goal "
        "<= %.1f): %s\n",
        kind, calls, rounds, ours * 1e3, ours * 1e6 / calls, mine.front().first * 1e3,
        benchsupport::median(pa) * 1e3, reference * 1e3, reference * 1e6 / calls, theirs.front().first * 1e3,
        benchsupport::median(pb) * 1e3, ratio, kGoal, met ? "met" : "MISSED");
    std::printf("RESULT calls kind=%s calls=%d rounds=%d ms=%.2f curl_ms=%.2f ratio=%.3f first_ms=%.2f "
                "curl_first_ms=%.2f process_ms=%.1f curl_process_ms=%.1f\n",
        kind, calls, rounds, ours * 1e3, reference * 1e3, ratio, mine.front().first * 1e3,
        theirs.front().first * 1e3, benchsupport::median(pa) * 1e3, benchsupport::median(pb) * 1e3);
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    // The child modes are tested first: they must not start servers of their own, and the plain
    // parsing below would read "--signed" as a number of calls.
    if (argc == 8 && std::strcmp(argv[1], "--signed") == 0)
        return signedCalls(argv);
    if (argc == 4 && std::strcmp(argv[1], "--gets") == 0)
        return tlsGets(argv);
    // Text that is no number gives 0 and is raised to 1, which keeps the divisions by calls and
    // the front() calls in report() valid.
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

    // Forked before any thread exists.
    benchsupport::TlsServer nginx;
    if (!nginx.start("    location = /get {\n      return 200 \"ok\\n\";\n    }\n"))
        cannotRun(u"nginx did not start: "_s + QString::fromStdString(nginx.error()));

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first and the data directory outlives the sandbox
    // using it.
    QProcess sandbox;
    sandbox.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port; the real one is read from the banner below.
    sandbox.start(
        QFileInfo(QCoreApplication::applicationDirPath() + u"/../bin/kivo-sandbox"_s).absoluteFilePath(),
        { u"--port"_s, u"0"_s, u"--data"_s, dir.path(), u"--app-key"_s, QString::fromLatin1(kKey),
            u"--app-secret"_s, QString::fromLatin1(kSecret) });
    QByteArray banner;
    static const QRegularExpression listening(u"listening on http://127\\.0\\.0\\.1:(\\d+)"_s);
    QRegularExpressionMatch match;
    // Output can arrive in pieces, so the whole text so far is searched again after each read. The
    // 20 s limit applies to each wait, not to the start as a whole.
    while (!(match = listening.match(QString::fromUtf8(banner))).hasMatch()) {
        if (!sandbox.waitForReadyRead(20000))
            cannotRun(u"the sandbox did not start: "_s + QString::fromUtf8(banner));
        banner += sandbox.readAll();
    }
    const quint16 port = match.captured(1).toUShort();
    Signer signer(port);
    const auto [token, tokenSecret] = authorize(port, signer);

    // run() replaces the child's environment with what it is given, so this starts from the full
    // system environment and adds one variable.
    QProcessEnvironment tlsEnv = QProcessEnvironment::systemEnvironment();
    tlsEnv.insert(u"SSL_CERT_FILE"_s, QString::fromStdString(nginx.caFile()));
    const QString getUrl = QString::fromStdString(nginx.url("/get"));
    const QString getConfig = dir.filePath(u"gets.curl"_s);
    {
        QFile file(getConfig);
        if (!file.open(QIODevice::WriteOnly))
            cannotRun(u"cannot write "_s + getConfig);
        // These addresses never change, so one file serves all rounds. The block closes it, and so
        // flushes it, before curl reads it.
        for (int i = 0; i < calls; ++i)
            file.write("url = \"" + getUrl.toLatin1() + "\"\n");
    }
    std::vector<Figures> signedOurs, signedCurl, getsOurs, getsCurl;
    // Each round measures both sides of both kinds, so a slow spell of the machine is less likely
    // to fall on one side only.
    for (int r = 0; r < rounds; ++r) {
        // The order of these arguments is the order in which signedCalls() reads argv[2] to
        // argv[7].
        signedOurs.push_back(ours(self,
            { u"--signed"_s, QString::fromLatin1(signer.root()), QString::fromLatin1(kKey),
                QString::fromLatin1(kSecret), QString::fromLatin1(token), QString::fromLatin1(tokenSecret),
                QString::number(calls) },
            calls));
        // Signed just before curl starts: fresh nonces, timestamps of now.
        const QString signedConfig = dir.filePath(u"signed.curl"_s);
        {
            // Opening for writing empties the file, so no address from the round before is sent
            // again.
            QFile file(signedConfig);
            if (!file.open(QIODevice::WriteOnly))
                cannotRun(u"cannot write "_s + signedConfig);
            for (int i = 0; i < calls; ++i)
                file.write("url = \"" + signer.root()
                    + signer.target("/api/user/info", { { "format", "json" } }, token, tokenSecret) + "\"\n");
        }
        signedCurl.push_back(curl(signedConfig, {}, calls,
            [](const QByteArray &body) { return succeeded(QString::fromUtf8(body)); }));
        getsOurs.push_back(ours(self, { u"--gets"_s, getUrl, QString::number(calls) }, calls, tlsEnv));
        getsCurl.push_back(curl(getConfig, { u"--cacert"_s, QString::fromStdString(nginx.caFile()) }, calls,
            [](const QByteArray &body) { return body == "ok\n"; }));
    }
    sandbox.terminate();
    sandbox.waitForFinished(10000);
    nginx.stop();
    // Both reports are made before the results are combined; calling them inside the && would skip
    // the second whenever the first missed its goal.
    const bool signedMet = report("signed_sandbox", calls, rounds, signedOurs, signedCurl);
    const bool getsMet = report("tls_nginx", calls, rounds, getsOurs, getsCurl);
    return signedMet && getsMet ? 0 : 1;
}
