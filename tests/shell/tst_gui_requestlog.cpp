// SPDX-License-Identifier: MIT
// The panel "请求记录" driven through the window, against the test's own server.
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestWidgets.h"

#include "client/OAuthCheck.h"
#include "client/clsKivo.h"
#include "modules/Module_Comfun.h"
#include "modules/Module_ini.h"
#include "platform/Clock.h"
#include "platform/SettingsLocation.h"
#include "platform/gui/RawTextBox.h"
#include "requestlog/CurlCommand.h"
#include "requestlog/RequestLog.h"
#include "requestlog/gui/RequestLogDock.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <memory>
#include <optional>

using namespace kivotest;

namespace {

const QDateTime kFixedNow(QDate(2026, 12, 22), QTime(9, 30, 1));

const QString kAppSecret = "consumer-secret-0123456789abcdef";
const QString kRequestSecret = "request-token-secret-0123456789";
const QString kAccessSecret = "access-token-secret-0123456789";
const QString kAccessToken = "access-token-0123456789abcdefgh";
const QString kToken2 = "oauth2-token-0123456789abcdefgh";

} // namespace

class TestRequestLogPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_server.listen()); }
    void init();
    void cleanup();

    void opensHiddenAndTogglesWithF12AndTheButton();
    void listNewestFirstWithPagesAndStatusBar();
    void noSecretInAnyTextTokensMaskedByDefault();
    void showTokensLastsUntilThePanelCloses();
    void copyAsCurlGoesToTheClipboardOnly();
    void maskedCopyHidesTokensSecretsAndSignature();
    void clearEmptiesTheList();
    void harExportReadByAnIndependentReader();
    void secretSavedSinceStaysHidden();
    void resignAndResend();
    void resendAsItIs();
    void filterByTextAndFailures();
    void pagesFilledWhenThePanelOpens();
    void refusedSignatureSideBySide();
    void compareTheWorkingCallWithTheRefusedOne();
    void jsonAnswerIndentedOnRequest();
    void calculatorShowsAndComparesItsBaseString();

private:
    kivo::RequestLogDock *dock() const { return m_window->requestLogDock(); }
    QTreeWidget *list() const { return control<QTreeWidget>(dock(), "requestList"); }
    void click(const char *name) { control<QAbstractButton>(m_window.get(), name)->click(); }
    void runAuthorizationSteps();
    void openPanel();
    // Every text the panel and the status bar show, whatever the control.
    QStringList shownTexts() const;
    QString page(const char *name) const;

    FakeServer m_server;
    std::unique_ptr<RecordingUi> m_ui;
    std::optional<SeamGuard> m_seams;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<kivo::Form_Weibo> m_window;
    QByteArray m_refusal; // when set, the request-token endpoint answers with it
};

void TestRequestLogPanel::init()
{
    m_seams.emplace();
    m_ui = std::make_unique<RecordingUi>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server.clear();
    m_refusal.clear();
    m_server.setHandler([this](const RecordedRequest &r) {
        if (r.path().endsWith("request_token")) {
            if (!m_refusal.isEmpty())
                return FakeResponse::text(m_refusal, 401);
            return FakeResponse::text("oauth_token=rt0123456789&oauth_token_secret=" + kRequestSecret.toUtf8()
                + "&oauth_callback_confirmed=true");
        }
        if (r.path().endsWith("access_token"))
            return FakeResponse::text("oauth_token=" + kAccessToken.toUtf8()
                + "&oauth_token_secret=" + kAccessSecret.toUtf8() + "&name=dev");
        if (r.path().endsWith("get_oauth2_token"))
            return FakeResponse::text("{\"errcode\":0,\"data\":{\"accesstoken\":\"" + kToken2.toUtf8()
                + "\",\"expiretime\":7200,\"refreshtoken\":\"refresh-0123456789abcdef\"}}");
        return FakeResponse::text("{\"errcode\":0,\"msg\":\"ok\",\"data\":{\"id\":\"12\",\"list\":[1,2]}}");
    });
    kivo::Clock::setFixed(kFixedNow);
    kivo::Form_Weibo::setAppDirForTests(m_dir->path());
    m_window = std::make_unique<kivo::Form_Weibo>();
    kivo::KivoConfig config;
    config.oauth2Host = m_server.baseUrl();
    kivo::setKivoConfig(config);
    kivo::clsKivo &k = m_window->client();
    k.c_baseUrl = m_server.baseUrl() + "/api/{0}";
    k.c_request_tokenUrl = m_server.baseUrl() + "/cgi-bin/request_token";
    k.c_tokenUrl = m_server.baseUrl() + "/cgi-bin/access_token";
    k.c_redirect_uri = "null";
    k.c_App_Key = "appkey";
    k.c_App_Secret = kAppSecret;
    m_ui->messages.clear();
}

void TestRequestLogPanel::cleanup()
{
    m_window.reset();
    m_dir.reset();
    m_ui.reset();
    m_seams.reset();
}

void TestRequestLogPanel::runAuthorizationSteps()
{
    control<QTabWidget>(m_window.get(), "SSTab1")->setCurrentIndex(1);
    click("Cmd_GetRequest_token");
    setBoxText(control(m_window.get(), "Text_vcode"), "123456");
    click("Cmd_GetToken");
    click("Cmd_GetOauth2");
    QCOMPARE(m_ui->messages, QStringList());
    QCOMPARE(m_window->client().c_access_token_secret, kAccessSecret);
}

// Pages are filled only while they can be seen.
void TestRequestLogPanel::openPanel()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    dock()->show();
    QVERIFY(dock()->isVisible());
}

QStringList TestRequestLogPanel::shownTexts() const
{
    QStringList texts;
    for (QWidget *w : dock()->findChildren<QWidget *>()) {
        if (auto *raw = qobject_cast<kivo::RawTextBox *>(w))
            texts << raw->rawText() << raw->toPlainText();
        else if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        else if (auto *tree = qobject_cast<QTreeWidget *>(w))
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                for (int c = 0; c < tree->columnCount(); ++c)
                    texts << tree->topLevelItem(i)->text(c);
        else
            texts << boxText(w);
    }
    texts << m_window->statusBar()->currentMessage();
    for (QLabel *label : m_window->statusBar()->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

QString TestRequestLogPanel::page(const char *name) const
{
    QWidget *w = control(dock(), name);
    if (auto *raw = qobject_cast<kivo::RawTextBox *>(w))
        return raw->rawText();
    return boxText(w);
}

void TestRequestLogPanel::opensHiddenAndTogglesWithF12AndTheButton()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(!dock()->isVisible());
    QVERIFY(!dock()->findChild<QTreeWidget *>("requestList")); // built when first shown
    QCOMPARE(m_window->dockWidgetArea(dock()), Qt::BottomDockWidgetArea);
    QCOMPARE(dock()->windowTitle(), QString("请求记录"));

    QTest::keyClick(m_window.get(), Qt::Key_F12);
    QVERIFY(dock()->isVisible());
    QTest::keyClick(m_window.get(), Qt::Key_F12);
    QVERIFY(!dock()->isVisible());

    auto *button = control<QToolButton>(m_window->statusBar(), "requestLogButton");
    QCOMPARE(button->text(), QString("请求记录"));
    button->click();
    QVERIFY(dock()->isVisible());
    button->click();
    QVERIFY(!dock()->isVisible());
}

void TestRequestLogPanel::listNewestFirstWithPagesAndStatusBar()
{
    openPanel();
    runAuthorizationSteps();
    QCOMPARE(m_server.requests().size(), 3);
    QCOMPARE(list()->topLevelItemCount(), 3);
    const QStringList paths { "/api/auth/get_oauth2_token", "/cgi-bin/access_token",
        "/cgi-bin/request_token" };
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem *row = list()->topLevelItem(i);
        QCOMPARE(row->text(0), QString("09:30:01"));
        QCOMPARE(row->text(1), QString("GET"));
        QCOMPARE(row->text(2), paths.at(i));
        QCOMPARE(row->text(3), QString("200"));
        QVERIFY2(row->text(4).endsWith(" ms"), qPrintable(row->text(4)));
    }
    const QString summary = control<QLabel>(m_window->statusBar(), "answerSummary")->text();
    QVERIFY2(QRegularExpression("^HTTP 200 · \\d+ ms · \\d+(\\.\\d)? (B|KB)$").match(summary).hasMatch(),
        qPrintable(summary));

    list()->setCurrentItem(list()->topLevelItem(2));
    const QString request = page("requestPage");
    QVERIFY(request.startsWith(
        "时间：2026-12-22 09:30:01\nGET " + m_server.baseUrl() + "/cgi-bin/request_token?"));
    QVERIFY(request.contains("User-Agent: kivo/"));
    QVERIFY(request.contains("请求体：无"));
    QVERIFY(page("answerPage").startsWith("HTTP 200 · "));
    QVERIFY(page("answerPage").contains("oauth_callback_confirmed=true"));
    QVERIFY(page("signedText").startsWith("签名基串：\nGET&"));
    QVERIFY(page("signedText").contains("签名密钥：●●●● (32) & (空)"));
    QCOMPARE(control<QLabel>(dock(), "signatureHint")->text(), QString()); // accepted: nothing to say
}

void TestRequestLogPanel::noSecretInAnyTextTokensMaskedByDefault()
{
    openPanel();
    runAuthorizationSteps();
    auto *showTokens = control<QCheckBox>(dock(), "showTokens");
    for (const bool shown : { false, true }) {
        showTokens->setChecked(shown);
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            list()->setCurrentItem(list()->topLevelItem(i));
            for (const char *pageName : { "requestPage", "answerPage", "signedText" }) {
                const QString text = page(pageName);
                for (const QString &secret : { kAppSecret, kRequestSecret, kAccessSecret })
                    QVERIFY2(!text.contains(secret), qPrintable(QString("%1 in %2").arg(secret, pageName)));
                for (const QString &token : { kAccessToken, kToken2 })
                    if (!shown)
                        QVERIFY2(!text.contains(token), qPrintable(QString("%1 in %2").arg(token, pageName)));
            }
            const QString all = shownTexts().join('\n');
            for (const QString &secret : { kAppSecret, kRequestSecret, kAccessSecret })
                QVERIFY(!all.contains(secret));
        }
    }
    // With tokens shown, the access-token answer shows its token.
    list()->setCurrentItem(list()->topLevelItem(1));
    QVERIFY(page("answerPage").contains("oauth_token=" + kAccessToken));
    QVERIFY(page("answerPage")
                .contains("oauth_token_secret=●●●● (" + QString::number(kAccessSecret.size()) + ")"));
    showTokens->setChecked(false);
    QVERIFY(page("answerPage").contains("oauth_token=●●●● (" + QString::number(kAccessToken.size()) + ")"));
}

void TestRequestLogPanel::showTokensLastsUntilThePanelCloses()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_F12);
    auto *showTokens = control<QCheckBox>(dock(), "showTokens");
    showTokens->setChecked(true);
    runAuthorizationSteps();
    QVERIFY(showTokens->isChecked()); // new records do not reset it
    list()->setCurrentItem(list()->topLevelItem(0)); // the exchange, whose answer holds the OAuth 2 token
    QVERIFY(page("answerPage").contains(kToken2));
    QTest::keyClick(m_window.get(), Qt::Key_F12);
    QVERIFY(!dock()->isVisible());
    QVERIFY(!showTokens->isChecked());
    QTest::keyClick(m_window.get(), Qt::Key_F12);
    QVERIFY(!showTokens->isChecked());
    QVERIFY(!page("answerPage").contains(kToken2));
}

void TestRequestLogPanel::copyAsCurlGoesToTheClipboardOnly()
{
    openPanel();
    kivo::clsKivo &k = m_window->client();
    k.c_accesstoken2_0 = kToken2;
    k.c_expiretime2_0 = "7200";
    k.c_getTokenTime = kivo::formatTokenTime(kFixedNow);
    const QString picture = m_dir->filePath("p.png");
    {
        QFile f(picture);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x89PNG\r\n\x1a\n\0\0", 10));
    }
    control<QTabWidget>(m_window.get(), "SSTab1")->setCurrentIndex(0);
    setBoxText(control(m_window.get(), "Text_C"), "hello");
    control<QAbstractButton>(m_window.get(), "Check_pic")->setChecked(true);
    setBoxText(control(m_window.get(), "Text_PicLocation"), picture);
    setBoxText(control(m_window.get(), "Text_PicType"), "png");
    click("Cmd_Publish");
    QCOMPARE(m_ui->messages, QStringList());
    QCOMPARE(list()->topLevelItemCount(), 1);

    QApplication::clipboard()->clear();
    click("copyAsCurl");
    const QString command = QApplication::clipboard()->text();
    const kivo::CurlCommand expected
        = kivo::curlCommand(m_window->requestLog().records().back(), QFileInfo(picture).absolutePath());
    QVERIFY(command.startsWith("curl "));
    QVERIFY(command.contains(kToken2)); // a command to run holds the token
    QVERIFY(command.contains("--data-binary '@" + m_dir->path()));
    QCOMPARE(command.section("--data-binary", 0, 0), expected.command.section("--data-binary", 0, 0));
    const QString note = control<QLabel>(dock(), "requestNote")->text();
    QVERIFY2(note.contains("已复制") && note.contains(m_dir->path()), qPrintable(note));
    QVERIFY2(note.contains("令牌和签名"), qPrintable(note)); // it says what it holds
    for (const QString &text : shownTexts())
        QVERIFY(!text.contains(kToken2) && !text.contains("curl --"));

    // The masked copy names the body file it does not write.
    click("copyMaskedCurl");
    const QString masked = QApplication::clipboard()->text();
    QVERIFY(masked.startsWith("curl "));
    QVERIFY(!masked.contains(kToken2));
    QVERIFY(masked.contains("--data-binary '@request-"));
    QVERIFY(!masked.contains(m_dir->path()));
}

// For a ticket: the same command, with nothing in it that lets anyone in.
void TestRequestLogPanel::maskedCopyHidesTokensSecretsAndSignature()
{
    openPanel();
    runAuthorizationSteps();
    const kivo::RequestLog &log = m_window->requestLog();
    for (int row = 0; row < list()->topLevelItemCount(); ++row) {
        list()->setCurrentItem(list()->topLevelItem(row));
        const kivo::RequestRecord &record = *log.find(dock()->currentId());
        QVERIFY(record.signing);
        QApplication::clipboard()->clear();
        click("copyMaskedCurl");
        const QString masked = QApplication::clipboard()->text();
        const QString plain = kivo::curlCommand(record, m_dir->path()).command;
        QVERIFY(masked.startsWith("curl --path-as-is --globoff "));
        for (const QString &hidden : { kAppSecret, kRequestSecret, kAccessSecret, kAccessToken, kToken2,
                 QString("rt0123456789"), record.signing->signature,
                 QString::fromLatin1(QUrl::toPercentEncoding(record.signing->signature)) })
            QVERIFY2(!masked.contains(hidden), qPrintable(hidden + "\n" + masked));
        // The signature as the replaying command writes it.
        const QString sent = QRegularExpression("oauth_signature=([^&' ]+)").match(plain).captured(1);
        QCOMPARE(QUrl::fromPercentEncoding(sent.toLatin1()), record.signing->signature);
        QVERIFY2(!masked.contains(sent), qPrintable(masked));
        // Everything else as in the command that replays.
        QCOMPARE(masked.count("--header"), plain.count("--header"));
        QCOMPARE(masked.section('?', 0, 0), plain.section('?', 0, 0));
        QVERIFY(masked.contains("oauth_signature=●●●● ("));
        const QString note = control<QLabel>(dock(), "requestNote")->text();
        QVERIFY2(note.contains("不能用来重放"), qPrintable(note));
    }
    // Tokens shown on the pages do not show in the masked copy.
    control<QCheckBox>(dock(), "showTokens")->setChecked(true);
    click("copyMaskedCurl");
    QVERIFY(!QApplication::clipboard()->text().contains("rt0123456789"));
}

// The filter looks at what a row shows: method, path, status and the address
// as masked; 只看失败 keeps failures and every refusal: refusing statuses,
// errcode, an oauth_problem or an expected base string.
void TestRequestLogPanel::filterByTextAndFailures()
{
    openPanel();
    runAuthorizationSteps();
    kivo::RequestLog &log = m_window->requestLog();
    const auto add
        = [&](const QByteArray &method, const QByteArray &address, int status, const QByteArray &body) {
              const quint64 id = log.begin(method, address, {}, nullptr);
              if (status == 0)
                  log.failed(id, "无法连接");
              else
                  log.answered(id, status, {}, body);
              return id;
          };
    const quint64 gone = add("GET", "http://127.0.0.1:9/gone", 0, {});
    const quint64 forbidden
        = add("POST", "http://api.example.com/api/t/add?oauth_token=" + kToken2.toUtf8(), 403, "no");
    const quint64 errcode
        = add("GET", "http://api.example.com/api/t/show", 200, R"({"errcode":36,"msg":"x"})");
    const quint64 fine = add("GET", "http://api.example.com/api/t/list", 200, R"({"errcode":0})");
    QCOMPARE(list()->topLevelItemCount(), 7);

    const auto shownIds = [&] {
        QList<quint64> ids;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            if (!list()->topLevelItem(i)->isHidden())
                ids << list()->topLevelItem(i)->data(0, Qt::UserRole).toULongLong();
        return ids;
    };
    auto *filter = control<QLineEdit>(dock(), "requestFilter");
    auto *failures = control<QCheckBox>(dock(), "onlyFailures");
    QTest::keyClicks(filter, "api/t/");
    QCOMPARE(shownIds(), (QList<quint64> { fine, errcode, forbidden }));
    QVERIFY(!list()->currentItem()->isHidden()); // the pages show a row that is there
    filter->clear();
    QTest::keyClicks(filter, "post");
    QCOMPARE(shownIds(), QList<quint64> { forbidden }); // the method, in any case
    filter->setText("403");
    {
        // The status; the steps' records may show it too, in their server's port.
        const QList<quint64> shown = shownIds();
        QVERIFY(shown.contains(forbidden));
        QVERIFY(!shown.contains(fine) && !shown.contains(errcode) && !shown.contains(gone));
    }
    filter->setText("API.EXAMPLE.COM");
    QCOMPARE(shownIds().size(), 3); // the host, from the address
    filter->setText(kToken2.left(12));
    QCOMPARE(shownIds(), QList<quint64>()); // a hidden token is not found through the filter
    filter->setText("access_token");
    QCOMPARE(shownIds().size(), 1);

    filter->clear();
    failures->setChecked(true);
    QCOMPARE(shownIds(), (QList<quint64> { errcode, forbidden, gone }));
    filter->setText("show");
    QCOMPARE(shownIds(), QList<quint64> { errcode });
    // A new record goes through the same filter.
    add("GET", "http://api.example.com/api/t/show_more", 500, "");
    QCOMPARE(shownIds().size(), 2);
    add("GET", "http://api.example.com/api/t/show_ok", 200, "{}");
    QCOMPARE(shownIds().size(), 2);
    failures->setChecked(false);
    filter->clear();
    QCOMPARE(shownIds().size(), 9);

    // A refusal at 200 under another key, known by its base string or its
    // oauth_problem, is a failure too.
    const quint64 deep = add("GET", "http://api.example.com/api/t/deep", 200,
        R"({"ret":4,"data":{"detail":[{"base_string":"GET&http%3A%2F%2Fapi.example.com%2Fapi%2Ft%2Fdeep&a%3D1"}]}})");
    const quint64 problem
        = add("GET", "http://api.example.com/api/t/problem", 200, "oauth_problem=token_expired");
    failures->setChecked(true);
    filter->setText("api/t/");
    const QList<quint64> failed = shownIds();
    QVERIFY(failed.contains(deep) && failed.contains(problem));
    QVERIFY(!failed.contains(fine));
}

namespace {

// Python's json and the fields HAR 1.2 requires (tests/scripts/har_check.py).
QString harProblems(const QString &path, int entries, const QStringList &absent)
{
    QProcess python;
    python.start("python3",
        QStringList { qEnvironmentVariable("KIVO_SOURCE_DIR") + "/tests/scripts/har_check.py", path,
            QString::number(entries) }
            + absent);
    if (!python.waitForFinished(30000))
        return "python3 did not finish";
    const QString out = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
    return python.exitCode() == 0 ? QString() : out + " (exit " + QString::number(python.exitCode()) + ")";
}

QJsonObject harEntry(const QString &path, int index)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject log = QJsonDocument::fromJson(file.readAll()).object().value("log").toObject();
    return log.value("entries").toArray().at(index).toObject();
}

QJsonValue member(const QJsonObject &object, const QStringList &path)
{
    QJsonValue at = object;
    for (const QString &name : path)
        at = at.toObject().value(name);
    return at;
}

} // namespace

// The whole log and one record as HAR, read back by a reader of its own; the
// multipart body as its parts; secrets never, tokens as the panel shows them.
void TestRequestLogPanel::harExportReadByAnIndependentReader()
{
    openPanel();
    runAuthorizationSteps();
    kivo::clsKivo &k = m_window->client();
    k.c_expiretime2_0 = "7200";
    k.c_getTokenTime = kivo::formatTokenTime(kFixedNow);
    const QString picture = m_dir->filePath("p.png");
    {
        QFile f(picture);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x89PNG\r\n\x1a\n\0\0", 10));
    }
    kivo::Dictionary post { { "pic", "pic|png|" + picture }, { "content", "配图" } };
    k.Postpic("t/add_pic", &post, true);
    kivo::RequestLog &log = m_window->requestLog();
    log.failed(log.begin("GET", "http://user:pa55word@127.0.0.1:9/gone", {}, nullptr), "无法连接");
    QCOMPARE(int(log.records().size()), 5);

    const QStringList secrets { kAppSecret, kRequestSecret, kAccessSecret, "pa55word" };
    const QStringList tokens { kAccessToken, kToken2, "rt0123456789" };
    control<QAction>(dock(), "exportHarAll")->trigger();
    const QString all = dock()->lastHarPath();
    QVERIFY(!all.isEmpty());
    QCOMPARE(QFileInfo(all).absolutePath(),
        QFileInfo(kivo::SettingsLocation::choose(kivo::AppDir()).createCacheDir()).absoluteFilePath());
    QCOMPARE(QFile(all).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QCOMPARE(harProblems(all, 5, secrets + tokens), QString());
    QVERIFY(control<QLabel>(dock(), "requestNote")->text().contains("已导出 5 条记录"));

    const QJsonObject multipart = harEntry(all, 3);
    QCOMPARE(member(multipart, { "request", "method" }).toString(), QString("POST"));
    const QJsonArray params = member(multipart, { "request", "postData", "params" }).toArray();
    QCOMPARE(params.size(), 2);
    const QJsonObject pic = params.at(0).toObject();
    QCOMPARE(pic["name"].toString(), QString("pic"));
    QCOMPARE(pic["fileName"].toString(), picture);
    QCOMPARE(pic["contentType"].toString(), QString("image/x-png"));
    QVERIFY(!pic.contains("value")); // described, not read again
    QVERIFY(pic["comment"].toString().startsWith("10 "));
    const QJsonObject signedEntry = harEntry(all, 0);
    QVERIFY(signedEntry["comment"].toString().startsWith("签名基串：GET&"));
    QCOMPARE(member(signedEntry, { "request", "url" }).toString().section('?', 0, 0),
        m_server.baseUrl() + "/cgi-bin/request_token");
    QCOMPARE(member(harEntry(all, 4), { "response", "status" }).toInt(), 0);
    QCOMPARE(member(harEntry(all, 4), { "response", "_error" }).toString(), QString("无法连接"));

    // One record, with tokens shown: the tokens are there, the secrets are not.
    list()->setCurrentItem(list()->topLevelItem(2)); // the access token step
    control<QCheckBox>(dock(), "showTokens")->setChecked(true);
    list()->setCurrentItem(list()->topLevelItem(3));
    // In the same second as the first export: a file of its own, the first kept.
    control<QAction>(dock(), "exportHarRecord")->trigger();
    const QString one = dock()->lastHarPath();
    QVERIFY(one != all);
    QCOMPARE(harProblems(all, 5, secrets + tokens), QString());
    QCOMPARE(harProblems(one, 1, secrets), QString());
    QVERIFY(harProblems(one, 1, { kAccessToken }).contains(kAccessToken));
}

// The App_Secret typed and saved after a record was made: the record's
// answer echoed the old one (escaped character by character and as base64),
// and neither its pages nor a later HAR show it.
void TestRequestLogPanel::secretSavedSinceStaysHidden()
{
    openPanel();
    QString escaped;
    for (const QChar c : kAppSecret)
        escaped += c == u'-' ? QString("\\u002D") : QString(c);
    const QByteArray basic = ("user:" + kAppSecret.toUtf8()).toBase64();
    QByteArray references;
    for (const QChar c : kAppSecret.left(12))
        references += "&#" + QByteArray::number(c.unicode()) + ';';
    m_refusal = "{\"errcode\":4,\"msg\":\"key=" + escaped.toUtf8() + "&\",\"auth\":\"Basic " + basic
        + "\",\"html\":\"" + references + kAppSecret.mid(12).toUtf8() + "\"}";
    control<QTabWidget>(m_window.get(), "SSTab1")->setCurrentIndex(1);
    click("Cmd_GetRequest_token");
    QCOMPARE(list()->topLevelItemCount(), 1);

    setBoxText(control(m_window.get(), "Txt_AppSecret"), "a-new-secret-9876543210");
    click("Cmd_SaveAppkey");
    QCOMPARE(m_window->client().c_App_Secret, QString("a-new-secret-9876543210"));
    list()->setCurrentItem(list()->topLevelItem(0));
    const QStringList never { kAppSecret, escaped, QString::fromLatin1(basic),
        QString::fromLatin1(references) };
    for (const QString &text : shownTexts()) {
        for (const QString &word : never)
            QVERIFY2(!text.contains(word), qPrintable(text));
    }
    QVERIFY(page("answerPage").contains("●●●●"));
    control<QAction>(dock(), "exportHarAll")->trigger();
    QCOMPARE(harProblems(dock()->lastHarPath(), 1, never), QString());
}

// A signed call, its parameter edited and one added, signed again and sent:
// the server finds the signature right, the nonce and timestamp new, the
// edits there; the new record names the one it came from.
void TestRequestLogPanel::resignAndResend()
{
    openPanel();
    runAuthorizationSteps();
    int nonce = 0;
    kivo::setNonceSource([&](int) { return QString("nonce%1").arg(++nonce, 5, 10, QChar('0')); });
    kivo::clsKivo &k = m_window->client();
    kivo::Dictionary post { { "content", "first try" }, { "format", "json" } };
    k.httpPost1("t/add", &post, true);
    const quint64 original = dock()->currentId();
    const RecordedRequest sent = m_server.lastRequest();
    QCOMPARE(sent.path(), QByteArray("/api/t/add"));

    click("resendRecord");
    QCOMPARE(
        control<QTabWidget>(dock(), "requestPages")->currentWidget()->objectName(), QString("resendPage"));
    auto *send = control<QAbstractButton>(dock(), "sendResend");
    QCOMPARE(send->text(), QString("重新签名并发送"));
    QCOMPARE(control<QLineEdit>(dock(), "resendAddress")->text(), m_server.baseUrl() + "/api/t/add");
    auto *table = control<QTableWidget>(dock(), "resendParameters");
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row)
        names << table->item(row, 0)->text();
    QCOMPARE(names, (QStringList { "content", "format" })); // what signing adds is added again
    table->item(0, 1)->setText("edited 值");
    click("addParameter");
    table->item(table->rowCount() - 1, 0)->setText("extra");
    table->item(table->rowCount() - 1, 1)->setText("1");
    table->setCurrentCell(1, 0);
    click("removeParameter"); // format goes
    kivo::Clock::setFixed(kFixedNow.addSecs(30));
    send->click();
    QCOMPARE(m_ui->messages, QStringList());

    const RecordedRequest again = m_server.lastRequest();
    QCOMPARE(again.path(), QByteArray("/api/t/add"));
    const Pairs pairs = splitPairs(again.body);
    QCOMPARE(QUrl::fromPercentEncoding(valueOf(pairs, "content")), QString("edited 值"));
    QCOMPARE(valueOf(pairs, "extra"), QByteArray("1"));
    QVERIFY(valueOf(pairs, "format").isNull());
    QCOMPARE(valueOf(pairs, "oauth_token"), kAccessToken.toUtf8());
    QVERIFY(valueOf(pairs, "oauth_nonce") != valueOf(splitPairs(sent.body), "oauth_nonce"));
    QCOMPARE(valueOf(pairs, "oauth_timestamp"), QByteArray::number(kFixedNow.addSecs(30).toSecsSinceEpoch()));
    QVERIFY(valueOf(pairs, "oauth_timestamp") != valueOf(splitPairs(sent.body), "oauth_timestamp"));
    // Checked as the platform would: the signature of what arrived.
    const QByteArray signature = QByteArray::fromPercentEncoding(valueOf(pairs, "oauth_signature"));
    QCOMPARE(signature,
        signatureFor("POST", m_server.baseUrl().toUtf8() + "/api/t/add", pairs, { "oauth_signature" },
            (kAppSecret + "&" + kAccessSecret).toUtf8()));

    const kivo::RequestRecord &record = m_window->requestLog().records().back();
    QCOMPARE(record.resentFrom, original);
    QVERIFY(record.signing);
    list()->setCurrentItem(list()->topLevelItem(0));
    QVERIFY(page("requestPage").contains("重新发送第 " + QString::number(original) + " 条记录"));
}

// Token-authorized and plain records go again as they were, the first with
// the current OAuth 2 token.
void TestRequestLogPanel::resendAsItIs()
{
    openPanel();
    runAuthorizationSteps();
    kivo::clsKivo &k = m_window->client();
    k.c_expiretime2_0 = "7200";
    k.c_getTokenTime = kivo::formatTokenTime(kFixedNow);
    kivo::Dictionary post { { "content", "hello" }, { "format", "json" } };
    k.httpPost("t/add", &post, true);
    const RecordedRequest first = m_server.lastRequest();
    k.c_accesstoken2_0 = "newer-token-0123456789";
    click("resendRecord");
    QCOMPARE(control<QAbstractButton>(dock(), "sendResend")->text(), QString("发送"));
    click("sendResend");
    QCOMPARE(m_ui->messages, QStringList());
    const RecordedRequest again = m_server.lastRequest();
    QCOMPARE(again.body, first.body);
    QCOMPARE(again.target, QByteArray(first.target).replace(kToken2.toUtf8(), "newer-token-0123456789"));

    k.httpGet(m_server.baseUrl() + "/doc/t/add", nullptr, false);
    click("resendRecord");
    click("sendResend");
    QCOMPARE(m_server.lastRequest().raw, m_server.requests().at(m_server.requests().size() - 2).raw);
    QCOMPARE(
        m_window->requestLog().records().back().resentFrom, m_window->requestLog().records().back().id - 1);
}

void TestRequestLogPanel::clearEmptiesTheList()
{
    openPanel();
    runAuthorizationSteps();
    QCOMPARE(list()->topLevelItemCount(), 3);
    click("clearRequests");
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(m_window->requestLog().records().empty());
    QCOMPARE(page("requestPage"), QString());
    QCOMPARE(page("answerPage"), QString());
    QVERIFY(!control<QAbstractButton>(dock(), "copyAsCurl")->isEnabled());
    // The next request shows up alone.
    click("Cmd_GetRequest_token");
    QCOMPARE(list()->topLevelItemCount(), 1);
}

void TestRequestLogPanel::pagesFilledWhenThePanelOpens()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    runAuthorizationSteps();
    QTest::keyClick(m_window.get(), Qt::Key_F12);
    QCOMPARE(list()->topLevelItemCount(), 3);
    QVERIFY(page("requestPage").contains("/api/auth/get_oauth2_token?")); // the newest is chosen
    QTest::keyClick(m_window.get(), Qt::Key_F12);
    click("Cmd_GetRequest_token");
    QCOMPARE(list()->topLevelItemCount(), 4); // the list keeps up while hidden
    QTest::keyClick(m_window.get(), Qt::Key_F12);
    QVERIFY(page("requestPage").contains("/cgi-bin/request_token?")); // the choice followed the newest
    list()->setCurrentItem(list()->topLevelItem(2)); // an older one chosen stays chosen
    click("Cmd_GetRequest_token");
    QCOMPARE(list()->currentItem(), list()->topLevelItem(3));
}

// Two rows chosen with Ctrl and "比较": the base strings' first difference
// that is not the nonce or the timestamp, and every parameter and header side
// by side, the differing ones marked.
void TestRequestLogPanel::compareTheWorkingCallWithTheRefusedOne()
{
    openPanel();
    control<QTabWidget>(m_window.get(), "SSTab1")->setCurrentIndex(1);
    int nonce = 0;
    kivo::setNonceSource([&](int) { return QString("n%1").arg(++nonce, 9, 10, QChar('0')); });
    click("Cmd_GetRequest_token");
    m_window->client().c_redirect_uri = "http://cb/x";
    m_refusal = "errcode=4&msg=bad signature";
    click("Cmd_GetRequest_token");
    QCOMPARE(list()->topLevelItemCount(), 2);
    auto *compare = control<QAbstractButton>(dock(), "compareRecords");
    QVERIFY(!compare->isEnabled());

    // The refused one (newest, on top) first, then the working one with Ctrl.
    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        const QRect rect = list()->visualItemRect(list()->topLevelItem(row));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, modifiers, rect.center());
    };
    clickRow(0, Qt::NoModifier);
    clickRow(1, Qt::ControlModifier);
    QCOMPARE(list()->selectedItems().size(), 2);
    QVERIFY(compare->isEnabled());
    compare->click();

    QCOMPARE(
        control<QTabWidget>(dock(), "requestPages")->currentWidget()->objectName(), QString("comparePage"));
    QCOMPARE(control<QLabel>(dock(), "compareHint")->text(),
        QString("签名基串的第一处不同：参数 oauth_callback 的值不同：第一条记录为 null，第二条记录为 "
                "http://cb/x（oauth_nonce 和 oauth_timestamp 每次请求都不同，比较时略去）"));
    auto *table = control<QTreeWidget>(dock(), "compareTable");
    QHash<QString, QTreeWidgetItem *> lines;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        QTreeWidgetItem *line = table->topLevelItem(i);
        lines.insert(line->text(0) + '/' + line->text(1).section(u'　', 0, 0), line);
    }
    const auto differs = [&](const QString &key) {
        QTreeWidgetItem *line = lines.value(key);
        return line && line->data(0, Qt::UserRole).toBool() && line->text(1).endsWith("◀ 不同");
    };
    QVERIFY(lines.contains("参数/oauth_callback"));
    QVERIFY(differs("参数/oauth_callback"));
    QCOMPARE(lines.value("参数/oauth_callback")->text(2), QString("null"));
    QVERIFY(differs("参数/oauth_nonce"));
    QVERIFY(differs("请求/状态"));
    QCOMPARE(lines.value("请求/状态")->text(3), QString("401"));
    QVERIFY(!differs("参数/oauth_consumer_key"));
    QVERIFY(!differs("请求/方法"));
    QVERIFY(!differs("请求头/User-Agent"));
    QVERIFY(differs("签名基串/签名基串"));
    QVERIFY(lines.contains("参数/oauth_signature"));
    for (const QString &text : shownTexts())
        QVERIFY(!text.contains(kAppSecret));

    // 清空 takes the comparison with the records.
    click("clearRequests");
    QCOMPARE(table->topLevelItemCount(), 0);
    QCOMPARE(control<QLabel>(dock(), "compareHint")->text(), QString());
}

void TestRequestLogPanel::refusedSignatureSideBySide()
{
    openPanel();
    // A platform that expects the callback's value encoded on its own.
    kivo::setNonceSource([](int) { return QString("d123456789"); });
    m_window->client().c_redirect_uri = "http://cb/x";
    const QString timestamp = QString::number(kFixedNow.toSecsSinceEpoch());
    const QByteArray expected = "GET&"
        + QUrl::toPercentEncoding(m_server.baseUrl() + "/cgi-bin/request_token")
        + "&oauth_callback%3Dhttp%253A%252F%252Fcb%252Fx%26oauth_consumer_key%3Dappkey%26oauth_nonce%"
          "3Dd123456789"
          "%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D"
        + timestamp.toUtf8() + "%26oauth_version%3D1.0";
    m_refusal = "{\n    \"errcode\": 4,\n    \"msg\": \"bad signature\",\n    \"base_string\": \"" + expected
        + "\"\n}\n";
    control<QTabWidget>(m_window.get(), "SSTab1")->setCurrentIndex(1);
    click("Cmd_GetRequest_token");
    QCOMPARE(list()->topLevelItem(0)->text(3), QString("401"));
    QCOMPARE(control<QLabel>(dock(), "signatureHint")->text(),
        QString("参数 oauth_callback 的值编码不同：平台写作 http%3A%2F%2Fcb%2Fx，本程序写作 http://cb/x"));
    QVERIFY(page("expectedBase").contains("oauth_callback = http%3A%2F%2Fcb%2Fx　◀ 不同"));
    QVERIFY(page("sentBase").contains("oauth_callback = http://cb/x　◀ 不同"));
    QVERIFY(page("sentBase").contains("端口：" + QString::number(m_server.port())));
    const QString summary = control<QLabel>(m_window->statusBar(), "answerSummary")->text();
    QVERIFY2(summary.startsWith("HTTP 401 · "), qPrintable(summary));
}

void TestRequestLogPanel::jsonAnswerIndentedOnRequest()
{
    openPanel();
    kivo::clsKivo &k = m_window->client();
    k.c_accesstoken2_0 = kToken2;
    k.c_expiretime2_0 = "7200";
    k.c_getTokenTime = kivo::formatTokenTime(kFixedNow);
    control<QTabWidget>(m_window.get(), "SSTab1")->setCurrentIndex(0);
    setBoxText(control(m_window.get(), "Text_C"), "hello");
    click("Cmd_Publish");
    const QString raw = "{\"errcode\":0,\"msg\":\"ok\",\"data\":{\"id\":\"12\",\"list\":[1,2]}}";
    QVERIFY(page("answerPage").endsWith("应答体：\n" + raw));
    control<QCheckBox>(dock(), "indentJson")->setChecked(true);
    QVERIFY(page("answerPage")
                .endsWith("应答体：\n{\n    \"errcode\": 0,\n    \"msg\": \"ok\",\n    \"data\": {\n"
                          "        \"id\": \"12\",\n        \"list\": [\n            1,\n            2\n"
                          "        ]\n    }\n}"));
}

void TestRequestLogPanel::calculatorShowsAndComparesItsBaseString()
{
    control<QTabWidget>(m_window.get(), "SSTab1")->setCurrentIndex(3);
    setBoxText(control(m_window.get(), "Text_Url"), "http://h/x");
    setBoxText(control(m_window.get(), "Text_Param"), "a=1&b=x y");
    setBoxText(control(m_window.get(), "Text_Appkey"), "s");
    click("Cmd_GetSinnature");
    QCOMPARE(
        boxText(control(m_window.get(), "baseStringBox")), QString("GET&http%3A%2F%2Fh%2Fx&a%3D1%26b%3Dx y"));
    QVERIFY(control<QPlainTextEdit>(m_window.get(), "baseStringBox")->isReadOnly());
    QVERIFY(!control<QLineEdit>(m_window.get(), "Text_signature")->text().isEmpty());

    setBoxText(control(m_window.get(), "expectedBaseBox"), "GET&http%3A%2F%2Fh%2Fx&a%3D1%26b%3Dx%2520y\n");
    click("compareBaseStrings");
    QCOMPARE(control<QLabel>(m_window.get(), "baseComparison")->text(),
        QString("参数 b 的值编码不同：平台写作 x%20y，本程序写作 x y"));
    setBoxText(control(m_window.get(), "expectedBaseBox"), "GET&http%3A%2F%2Fh%2Fx&a%3D1%26b%3Dx y");
    click("compareBaseStrings");
    QVERIFY(control<QLabel>(m_window.get(), "baseComparison")->text().contains("签名密钥不同"));
    QVERIFY(m_window->requestLog().records().empty()); // the calculator sends nothing
}

QTEST_MAIN(TestRequestLogPanel)
#include "tst_gui_requestlog.moc"
