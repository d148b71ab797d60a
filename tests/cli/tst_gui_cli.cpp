// SPDX-License-Identifier: MIT
// kivo-cli beside the window, both against the real sandbox: the four
// authorization steps leave setting.ini as the four buttons do, a call and a
// post write to standard output what the window's answer box is given, and
// sign gives what the calculator gives.
#include "CliProcess.h"

#include "common/KivoProcess.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"
#include "common/TestWidgets.h"
#include "sandbox/SandboxProcess.h"

#include "platform/gui/RawTextBox.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace kivotest;

namespace {

// The file with each token key's value replaced by the key's name: two runs
// that got other tokens from the platform compare equal when they wrote the
// same keys, in the same order, in the same bytes around them.
QByteArray withTokensNamed(const QByteArray &gbkFile)
{
    // The file is decoded from GBK, edited as text and encoded again, so that the comparison is
    // still made on whole files. A key missing from one file stays missing here, and the two files
    // then differ.
    QString text = textFromGbk(gbkFile);
    for (const QString &key : kTokenKeys) {
        // A key counts only at the start of the text or right after a line feed, so a longer key
        // ending in the same letters is left alone. The value stops before a carriage return,
        // which keeps the line ending: "\noauth_token=abc\r\n" becomes
        // "\noauth_token=<oauth_token>\r\n", the line feed put back by \1.
        const QRegularExpression line("(^|\n)" + QRegularExpression::escape(key) + "=[^\r\n]*");
        text.replace(line, "\\1" + key + "=<" + key + ">");
    }
    return gbk(text);
}

// A post's answer without what differs between two posts: its id and time.
QByteArray withoutPostIdentity(QByteArray answer)
{
    // The patterns expect one space after the colon, the id as quoted digits and the time as bare
    // digits. An answer laid out otherwise keeps its own values and fails the comparison.
    static const QRegularExpression id("\"id\": \"[0-9]+\"");
    static const QRegularExpression time("\"time\": [0-9]+");
    QString text = QString::fromUtf8(answer);
    text.replace(id, "\"id\": \"<id>\"").replace(time, "\"time\": <time>");
    return text.toUtf8();
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they build on each other: the
// authorization fills both settings files with tokens, and the calls and posts after it work with
// them. One window serves the tests until the authorization test closes it and opens another for
// the rest.
class TestGuiCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void authorizationLeavesTheSameFile();
    void callWritesWhatTheBoxIsGiven();
    void postWritesWhatTheBoxIsGiven();
    void signGivesWhatTheCalculatorGives_data();
    void signGivesWhatTheCalculatorGives();

private:
    // The lookup goes to the window of the moment, so a pointer got from it must not be kept once
    // m_window is replaced.
    template <typename T> T *control(const char *name) { return kivotest::control<T>(m_window.get(), name); }
    void click(const char *name) { control<QAbstractButton>(name)->click(); }
    QString raw(const char *name) { return control<RawTextBoxType>(name)->rawText(); }
    using RawTextBoxType = kivo::RawTextBox;
    // The arguments are taken by value so that the settings path can be appended to them; each run
    // made through here reads and writes the command line's own file.
    CliResult cli(QStringList arguments) const
    {
        arguments << "--settings" << m_cliIni;
        return runCli(arguments);
    }

    // Members are destroyed in reverse order, so the folder outlives the sandbox that keeps its
    // data in it, and both outlive the window.
    QTemporaryDir m_dir;
    SandboxProcess m_sandbox;
    std::unique_ptr<RecordingUi> m_ui;
    std::optional<kivotest::SeamGuard> m_seams;
    std::unique_ptr<kivo::Form_Weibo> m_window;
    QString m_cliIni;
    QString m_windowIni;
    QString m_postId;
};

void TestGuiCli::initTestCase()
{
    // Set up before the recording ui and the window, and released after both.
    m_seams.emplace();
    QVERIFY(m_dir.isValid());
    // Each side gets its own folder, so that neither writes over the other's setting.ini.
    QVERIFY(QDir(m_dir.path()).mkpath("cli"));
    QVERIFY(QDir(m_dir.path()).mkpath("window"));
    m_cliIni = m_dir.filePath("cli/setting.ini");
    m_windowIni = m_dir.filePath("window/setting.ini");
    // The sandbox has to be started before the copy below, since it writes the settings file that
    // is copied.
    QVERIFY2(
        m_sandbox.start({ "--port", "0", "--data", m_dir.filePath("sandbox-data"), "--settings", m_cliIni }),
        m_sandbox.output().constData());
    // Both start from the file the sandbox wrote.
    QVERIFY(QFile::copy(m_cliIni, m_windowIni));
    QVERIFY(QFile::copy(
        qEnvironmentVariable("KIVO_SOURCE_DIR") + "/data/kivoapi.txt", m_dir.filePath("window/kivoapi.txt")));
    m_ui = std::make_unique<RecordingUi>();
    // The folder is set before the window is constructed, with setting.ini and kivoapi.txt already
    // in it.
    kivo::Form_Weibo::setAppDirForTests(m_dir.filePath("window"));
    m_window = std::make_unique<kivo::Form_Weibo>();
}

void TestGuiCli::cleanupTestCase()
{
    // The window goes first, while the recording ui and the seams it was built under are still
    // there.
    m_window.reset();
    m_ui.reset();
    m_seams.reset();
}

void TestGuiCli::authorizationLeavesTheSameFile()
{
    control<QTabWidget>("SSTab1")->setCurrentIndex(1);
    click("Cmd_GetRequest_token");
    click("Cmd_GetOauth_token");
    // The two clicks together open exactly one address. The recording ui keeps it, and the
    // verifier is read from that page in place of a user's browser.
    QCOMPARE(m_ui->openedUrls.size(), 1);
    QTest::keyClicks(control<QLineEdit>("Text_vcode"), codeFromAuthorizationPage(m_ui->openedUrls.first()));
    click("Cmd_GetToken");
    click("Cmd_GetOauth2");
    QCOMPARE(m_ui->messages, QStringList());

    QCOMPARE(cli({ "auth", "request-token" }).exitCode, 0);
    const CliResult authorize = cli({ "auth", "authorize" });
    QCOMPARE(authorize.exitCode, 0);
    // The command line prints the address instead of opening it; trimming takes off the line end.
    const QString code = codeFromAuthorizationPage(QString::fromUtf8(authorize.out).trimmed());
    QCOMPARE(cli({ "auth", "access-token", "--verifier", code }).exitCode, 0);
    const CliResult oauth2 = cli({ "auth", "oauth2" });
    QCOMPARE(oauth2.exitCode, 0);
    // The step's answer as the window's answer box was given it, but for the tokens.
    const kivo::clsKivo &client = m_window->client();
    QString box = raw("Text1");
    box.replace(client.c_accesstoken2_0, "<token>").replace(client.c_refreshtoken2_0, "<refresh>");
    QString out = QString::fromUtf8(oauth2.out);
    const QString cliFileText = textFromGbk(fileBytes(m_cliIni));
    // Gives the value up to the line end, so "\naccesstoken2_0=abc\r\n" yields "abc". A key that
    // is not in the file yields an empty string.
    const auto cliValue = [&](const QString &key) {
        return QRegularExpression("\n" + key + "=([^\r\n]*)").match(cliFileText).captured(1);
    };
    out.replace(cliValue("accesstoken2_0"), "<token>").replace(cliValue("refreshtoken2_0"), "<refresh>");
    // Both tokens must have been found in the output, or two answers without them could compare
    // equal.
    QVERIFY(out.contains("<token>") && out.contains("<refresh>"));
    QCOMPARE(out, box);

    // The window writes its tokens when it closes; the command line after each step.
    m_window->close();
    QVERIFY(m_window->isClosed());
    const QByteArray windowFile = fileBytes(m_windowIni);
    const QByteArray cliFile = fileBytes(m_cliIni);
    QVERIFY(windowFile != cliFile); // the platform gave each its own tokens
    QCOMPARE(withTokensNamed(cliFile), withTokensNamed(windowFile));

    // A window opened again works on with what it wrote.
    m_window = std::make_unique<kivo::Form_Weibo>();
    // This client is a new object, so its token shows that the closed window's file was read back.
    QVERIFY(!m_window->client().c_accesstoken2_0.isEmpty());
}

void TestGuiCli::callWritesWhatTheBoxIsGiven()
{
    QVERIFY(m_window);
    // Both sides read this one post, so their answers can be compared byte for byte, with no id or
    // time masked.
    const CliResult post = cli({ "post", "两边都读的微博" });
    QCOMPARE(post.exitCode, 0);
    // toString gives an empty string when the id is absent or not a JSON string, which the next
    // check catches.
    m_postId = QJsonDocument::fromJson(post.out)["data"]["id"].toString();
    QVERIFY(!m_postId.isEmpty());

    control<QTabWidget>("SSTab1")->setCurrentIndex(2);
    click("Cmd_LoadAPI");
    auto *list = control<kivo::ApiListView>("List_API");
    // Stays -1 when no row matches. The bars around the name make it match as a whole field, so a
    // longer name starting with t/show is not taken.
    int row = -1;
    for (int i = 0; i < list->count(); ++i)
        if (list->rowText(i).contains("|t/show|"))
            row = i;
    QVERIFY(row >= 0);
    list->setCurrentRow(row);
    QList<QLineEdit *> boxes
        = control<QGroupBox>("Frame_param")->findChildren<QLineEdit *>(QStringLiteral("Text_ParamValue"));
    // The boxes share one object name, so they are told apart by their index property. Sorted by
    // it, the first takes the format and the second the id, the order the command line is given
    // them in.
    std::sort(boxes.begin(), boxes.end(), [](QLineEdit *a, QLineEdit *b) {
        return a->property("index").toInt() < b->property("index").toInt();
    });
    QCOMPARE(boxes.size(), 2);
    boxes[0]->setText("json");
    boxes[1]->setText(m_postId);
    click("Cmd_Test");
    QCOMPARE(m_ui->messages, QStringList());

    // The list is the very file in the window's folder, so both sides look the call up in the same
    // entries.
    const CliResult call = cli({ "call", "t/show", "format=json", "id=" + m_postId, "--list",
        m_dir.filePath("window/kivoapi.txt") });
    QCOMPARE(call.exitCode, 0);
    QVERIFY(!call.out.isEmpty());
    QCOMPARE(call.out, raw("Text_Test").toUtf8());
}

void TestGuiCli::postWritesWhatTheBoxIsGiven()
{
    QVERIFY(m_window);
    putFile(m_dir.filePath("cat.png"), tinyPng());
    control<QTabWidget>("SSTab1")->setCurrentIndex(0);
    for (const bool picture : { false, true }) {
        auto *text = control<QPlainTextEdit>("Text_C");
        // The second round finds the first round's text still in the box.
        text->clear();
        text->insertPlainText("两边都发的微博");
        control<QCheckBox>("Check_pic")->setChecked(picture);
        if (picture) {
            // The answer is queued before the click, because the file is asked for while the click
            // is being handled.
            m_ui->fileAnswers.enqueue(m_dir.filePath("cat.png"));
            click("Cmd_Sel");
        }
        click("Cmd_Publish");
        QCOMPARE(m_ui->messages, QStringList());
        const QByteArray box = raw("Text_R").toUtf8();
        QStringList arguments { "post", "两边都发的微博" };
        if (picture)
            arguments << "--pic" << m_dir.filePath("cat.png");
        const CliResult post = cli(arguments);
        QCOMPARE(post.exitCode, 0);
        QVERIFY(post.out != box); // another post: another id
        QCOMPARE(withoutPostIdentity(post.out), withoutPostIdentity(box));
    }
}

void TestGuiCli::signGivesWhatTheCalculatorGives_data()
{
    // The names must match those fetched in the test, and each row gives its values in this order.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("keySecret");
    QTest::addColumn<QString>("tokenSecret");
    QTest::newRow("signed call") << "http://platform.example/api/t/show"
                                 << "format=json&id=1&oauth_consumer_key=k&oauth_nonce=n&oauth_timestamp=1"
                                 << "secret"
                                 << "token-secret";
    // Nothing but the address to sign: no parameters and both secrets empty.
    QTest::newRow("empty halves") << "http://platform.example/a"
                                  << ""
                                  << ""
                                  << "";
    // Characters beyond ASCII stand in the address, a parameter and a secret, beside a space and a
    // ready-made %41, so both sides must encode them alike.
    QTest::newRow("text beyond ASCII") << "http://platform.example/微博"
                                       << "content=你好 &x=%41"
                                       << "密"
                                       << "t";
}

void TestGuiCli::signGivesWhatTheCalculatorGives()
{
    QFETCH(QString, url);
    QFETCH(QString, params);
    QFETCH(QString, keySecret);
    QFETCH(QString, tokenSecret);
    QVERIFY(m_window);
    control<QTabWidget>("SSTab1")->setCurrentIndex(3);
    control<QLineEdit>("Text_Url")->setText(url);
    control<QPlainTextEdit>("Text_Param")->setPlainText(params);
    control<QLineEdit>("Text_Appkey")->setText(keySecret);
    control<QLineEdit>("Text_secret")->setText(tokenSecret);
    click("Cmd_GetSinnature");

    // Run without a settings file: both secrets come from the arguments.
    const CliResult sign = runCli({ "sign", "--method", "GET", "--url", url, "--params", params,
        "--key-secret", keySecret, "--token-secret", tokenSecret });
    QCOMPARE(sign.exitCode, 0);
    // Skipping empty parts drops the one after the last line feed. Each line compared below
    // carries a label, so it is not dropped even when its value is empty.
    const QStringList lines = QString::fromUtf8(sign.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], "签名基串: " + control<QPlainTextEdit>("baseStringBox")->toPlainText());
    QCOMPARE(lines[2], "signature: " + control<QLineEdit>("Text_signature")->text());
}

// The window needs a full widget application, which this macro creates when Qt Widgets is linked.
QTEST_MAIN(TestGuiCli)
#include "tst_gui_cli.moc"
