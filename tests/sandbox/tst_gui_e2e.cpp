// SPDX-License-Identifier: MIT
// The whole program against the real sandbox process, through the window's
// own controls: authorization, posts, the API explorer, and renewal.
#include "AuthorizationPage.h"
#include "SandboxProcess.h"

#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"
#include "common/TestWidgets.h"

#include "client/clsKivo.h"
#include "platform/Clock.h"
#include "platform/gui/DocumentView.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <optional>

using namespace kivotest;

namespace {

// Text that is no JSON object gives an empty object, so a broken answer never stops the test here.
// The callers read errcode with a default of -1, and such an answer then fails the comparison with
// 0.
QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// The test functions are one session in one window and run in the order of their declaration.
// authorizationSteps gets the tokens, textAndPicturePosts publishes with them, the explorer test
// reads the newest of those posts back and leaves its call chosen, renewalAfterTheLifetime repeats
// that call later by the clock, and the last test closes the window. Moving or dropping one
// changes what the later ones find.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void authorizationSteps();
    void textAndPicturePosts();
    void explorerLoadChooseDocumentAndTest();
    void renewalAfterTheLifetime();
    void closingWritesTheNewTokens();

private:
    // The qualified name is needed: inside the class, plain control would find this member and not
    // the helper in kivotest.
    template <typename T> T *control(const char *name) { return kivotest::control<T>(m_window.get(), name); }
    // The tests read the outcome on the very next line, so a button's handler has to be through
    // with its request before click() returns.
    void click(const char *name) { control<QAbstractButton>(name)->click(); }
    QString box(const char *name) { return control<QPlainTextEdit>(name)->toPlainText(); }
    void showTab(int index) { control<QTabWidget>("SSTab1")->setCurrentIndex(index); }
    // Counts the token exchanges in the sandbox's own log, which is why it is started with
    // --verbose. Callers take the number before and after a step and compare, since
    // authorizationSteps has already made an exchange.
    int exchangesSeen() { return int(m_sandbox.output().count("GET /api/auth/get_oauth2_token?")); }

    QTemporaryDir m_dir;
    SandboxProcess m_sandbox;
    std::unique_ptr<RecordingUi> m_ui;
    std::optional<kivotest::SeamGuard> m_seams;
    std::unique_ptr<kivo::Form_Weibo> m_window;
    QString m_picture;
};

void TestEndToEnd::initTestCase()
{
    // Set up before anything else and taken down last in cleanupTestCase, so that it spans the
    // window's whole life.
    m_seams.emplace();
    QVERIFY(m_dir.isValid());
    // As a first run: no setting.ini yet; the sandbox writes it for itself.
    QVERIFY2(m_sandbox.start({ QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                 m_dir.filePath(QStringLiteral("sandbox-data")), QStringLiteral("--settings"),
                 m_dir.filePath(QStringLiteral("setting.ini")), QStringLiteral("--oauth2-lifetime"),
                 QStringLiteral("60"), QStringLiteral("--verbose") }),
        m_sandbox.output().constData());
    // The list goes into the same folder as setting.ini, the one the window is given as its
    // application folder; the explorer test loads it from there.
    QVERIFY(QFile::copy(qEnvironmentVariable("KIVO_SOURCE_DIR") + QStringLiteral("/data/kivoapi.txt"),
        m_dir.filePath(QStringLiteral("kivoapi.txt"))));
    m_picture = m_dir.filePath(QStringLiteral("cat.png"));
    kivotest::putFile(m_picture, tinyPng());
    // A check that fails inside a helper returns from that helper only, so the outcome is asked
    // for here before the window is built.
    if (QTest::currentTestFailed())
        return;

    m_ui = std::make_unique<RecordingUi>();
    // The folder has to be set before the window is constructed. The comparison below shows why:
    // straight after construction the client already holds the base URL that the sandbox wrote
    // into setting.ini.
    kivo::Form_Weibo::setAppDirForTests(m_dir.path());
    m_window = std::make_unique<kivo::Form_Weibo>();
    QCOMPARE(m_window->client().c_baseUrl, m_sandbox.root() + QStringLiteral("/api/{0}"));
}

void TestEndToEnd::cleanupTestCase()
{
    // The reverse of the order of creation. Left to the members' own destruction, m_seams would go
    // before m_ui, because it is declared after it.
    m_window.reset();
    m_ui.reset();
    m_seams.reset();
}

void TestEndToEnd::authorizationSteps()
{
    showTab(1);
    kivo::clsKivo &client = m_window->client();
    QCOMPARE(control<QLineEdit>("Txt_AppKey")->text(), QStringLiteral("801000001"));

    click("Cmd_GetRequest_token");
    QCOMPARE(box("Text1"),
        QStringLiteral("oauth_token=%1&oauth_token_secret=%2&oauth_callback_confirmed=true")
            .arg(client.c_oauth_token, client.c_oauth_token_secret));

    click("Cmd_GetOauth_token");
    // The whole list is compared, so the click must have opened exactly one address, the one that
    // carries the current request token.
    QCOMPARE(m_ui->openedUrls,
        QStringList {
            m_sandbox.root() + QStringLiteral("/cgi-bin/authorize?oauth_token=") + client.c_oauth_token });
    const QString code = codeFromAuthorizationPage(m_ui->openedUrls.first());
    QCOMPARE(code.size(), 6);
    // Typed key by key, so the code passes through the line edit's input handling as it would from
    // a person.
    QTest::keyClicks(control<QLineEdit>("Text_vcode"), code);

    click("Cmd_GetToken");
    QVERIFY2(box("Text1").endsWith(QStringLiteral("&name=kivo_dev")), qPrintable(box("Text1")));
    QVERIFY(!client.c_access_token.isEmpty());

    click("Cmd_GetOauth2");
    QCOMPARE(json(box("Text1")).value(QStringLiteral("errcode")).toInt(-1), 0);
    // The lifetime is the 60 given to the sandbox on its command line; renewalAfterTheLifetime
    // counts on it.
    QCOMPARE(client.c_expiretime2_0, QStringLiteral("60"));
    QVERIFY(!client.c_accesstoken2_0.isEmpty());
    QCOMPARE(m_ui->messages, QStringList());
}

void TestEndToEnd::textAndPicturePosts()
{
    showTab(0);
    auto *text = control<QPlainTextEdit>("Text_C");
    // Typed in one go: key events exist only for Latin-1 characters.
    text->insertPlainText(QStringLiteral("端到端的文字微博"));
    control<QCheckBox>("Check_pic")->setChecked(false);
    click("Cmd_Publish");
    QCOMPARE(json(box("Text_R")).value(QStringLiteral("errcode")).toInt(-1), 0);

    // The answer is queued before the click because the file is asked for while the click is being
    // handled.
    m_ui->fileAnswers.enqueue(m_picture);
    click("Cmd_Sel");
    QCOMPARE(control<QLineEdit>("Text_PicType")->text(), QStringLiteral("png"));
    control<QCheckBox>("Check_pic")->setChecked(true);
    // insertPlainText adds to what the box holds, so the first post's text has to go before the
    // second one is entered.
    text->clear();
    text->insertPlainText(QStringLiteral("带图片的微博"));
    click("Cmd_Publish");
    const QJsonObject answer = json(box("Text_R"));
    QCOMPARE(answer.value(QStringLiteral("errcode")).toInt(-1), 0);
    const QString id = answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();

    // Read past the window with a plain request, so that the posts are seen as the sandbox keeps
    // them and not as the program reports them.
    const QString home = QString::fromUtf8(rawGet(m_sandbox.port(), "/").body);
    QVERIFY(home.contains(QStringLiteral("端到端的文字微博")));
    QVERIFY(home.contains(QStringLiteral("带图片的微博")));
    QVERIFY(home.contains(QStringLiteral("<img src=\"/pic/%1\"").arg(id)));
    QCOMPARE(rawGet(m_sandbox.port(), "/pic/" + id.toUtf8()).body, tinyPng());
    QCOMPARE(m_ui->messages, QStringList());
}

void TestEndToEnd::explorerLoadChooseDocumentAndTest()
{
    showTab(2);
    click("Cmd_LoadAPI");
    auto *list = control<kivo::ApiListView>("List_API");
    QCOMPARE(list->count(), 6);
    int row = -1;
    for (int i = 0; i < list->count(); ++i) {
        // The bars on both sides make the name match as a whole field, not as part of a longer
        // one. If no row matches, row stays -1 and the check after the loop stops the test.
        if (list->rowText(i).contains(QStringLiteral("|statuses/home_timeline|")))
            row = i;
    }
    QVERIFY(row >= 0);
    list->setCurrentRow(row);

    QCOMPARE(control<QGroupBox>("Frame_param")->title(), QStringLiteral("提交方式:get"));
    const QString doc = m_window->web3()->bodyHtml();
    QVERIFY2(doc.startsWith(QStringLiteral("<style>td,p{font-size:12px;}</style><p>请求参数</p>")),
        qPrintable(doc));
    QVERIFY(doc.endsWith(QStringLiteral("</table>")));
    QVERIFY(doc.contains(QStringLiteral("<td>reqnum</td>")));

    // The boxes share one object name, and so do the labels; only the index property tells them
    // apart. Both lists are sorted by it so that box 3 is the one beside label 3, reqnum, and the
    // call asks for a single post.
    QList<QLineEdit *> boxes
        = control<QGroupBox>("Frame_param")->findChildren<QLineEdit *>(QStringLiteral("Text_ParamValue"));
    std::sort(boxes.begin(), boxes.end(), [](QLineEdit *a, QLineEdit *b) {
        return a->property("index").toInt() < b->property("index").toInt();
    });
    QList<QLabel *> labels
        = control<QGroupBox>("Frame_param")->findChildren<QLabel *>(QStringLiteral("label_ParamName"));
    std::sort(labels.begin(), labels.end(),
        [](QLabel *a, QLabel *b) { return a->property("index").toInt() < b->property("index").toInt(); });
    QCOMPARE(labels.size(), 5);
    QCOMPARE(labels.at(3)->text(), QStringLiteral("reqnum"));
    boxes.at(0)->setText(QStringLiteral("json"));
    boxes.at(3)->setText(QStringLiteral("1"));

    click("Cmd_Test");
    const QJsonObject answer = json(box("Text_Test"));
    QCOMPARE(answer.value(QStringLiteral("errcode")).toInt(-1), 0);
    const QJsonArray info
        = answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("info")).toArray();
    // One post was asked for, so the newest comes back: the picture post that textAndPicturePosts
    // made last.
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("带图片的微博"));
    QCOMPARE(m_ui->messages, QStringList());
}

void TestEndToEnd::renewalAfterTheLifetime()
{
    kivo::clsKivo &client = m_window->client();
    // The token and its time are copied, since client is a reference and the renewal changes the
    // fields behind it.
    const QString token = client.c_accesstoken2_0;
    const QString obtained = client.c_getTokenTime;
    const int exchanges = exchangesSeen();

    // Ninety seconds on by the program's clock: its 60-second token is due.
    kivo::Clock::setFixed(QDateTime::currentDateTime().addSecs(90));
    // The row and parameters are still those of the explorer test. The sandbox is a process of its
    // own and its clock has not moved, so the exchange counted here comes from the program's own
    // reckoning: 90 seconds are past the 60 of the token.
    click("Cmd_Test");
    QCOMPARE(json(box("Text_Test")).value(QStringLiteral("errcode")).toInt(-1), 0);
    QCOMPARE(exchangesSeen(), exchanges + 1);
    QVERIFY(client.c_accesstoken2_0 != token);
    QVERIFY(client.c_getTokenTime != obtained);

    // Renewed: the next call makes no exchange of its own.
    click("Cmd_Test");
    QCOMPARE(json(box("Text_Test")).value(QStringLiteral("errcode")).toInt(-1), 0);
    QCOMPARE(exchangesSeen(), exchanges + 1);
    QCOMPARE(m_ui->messages, QStringList());
}

void TestEndToEnd::closingWritesTheNewTokens()
{
    // Read before the window closes, to compare with what closing writes. The window object must
    // survive close(), as isClosed() is asked of it next and cleanupTestCase deletes it.
    const QString token = m_window->client().c_accesstoken2_0;
    m_window->close();
    QVERIFY(m_window->isClosed());
    const QString settings
        = kivotest::textFromGbk(kivotest::fileBytes(m_dir.filePath(QStringLiteral("setting.ini"))));
    QVERIFY(settings.contains(QStringLiteral("accesstoken2_0=") + token));
    QVERIFY(settings.contains(QStringLiteral("baseUrl=") + m_sandbox.root() + QStringLiteral("/api/{0}")));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_gui_e2e.moc"
