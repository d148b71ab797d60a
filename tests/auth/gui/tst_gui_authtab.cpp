// SPDX-License-Identifier: MIT
// The authorization tab driven through its real widgets against a fake platform.
#include "auth/gui/AuthTab.h"
#include "client/clsKivo.h"
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/RefusingPort.h"
#include "common/SeamGuard.h"
#include "common/TestWidgets.h"
#include "common/WindowRig.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"
#include "platform/system/Dictionary.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

using namespace kivo;
using namespace kivotest;

namespace {

// Clicks the authorization tab's buttons in a real window and checks what reaches a local HTTP
// server, the text box, the client's token fields and the token line. init() builds a fresh window
// for each test and points the addresses used by the steps at that server, whose handler picks its
// answer by path from three member strings that a test may replace before clicking. The checks
// follow a click directly, so a step has to be finished when click() returns. Tests that depend on
// time fix Clock, invoke the line's timer by hand instead of waiting, and reset Clock at the end.
const QByteArray kRequestTokenAnswer
    = "oauth_token=ReqTok1&oauth_token_secret=ReqSec1&oauth_callback_confirmed=true";
const QByteArray kAccessTokenAnswer = "oauth_token=AccTok1&oauth_token_secret=AccSec1&name=someone";
// The lifetime is a JSON number here, while the client keeps it as text: fourSteps() expects
// "7200" in c_expiretime2_0.
const QByteArray kExchangeAnswer
    = R"({"errcode":0,"msg":"ok","data":{"accesstoken":"Oauth2Tok","expiretime":7200,"refreshtoken":"Refresh2"}})";

// The query of a request with its percent escapes undone.
QString decodedQuery(const RecordedRequest &r)
{
    // Undoing the escapes of the whole query at once makes an escaped & look like a separator, so
    // the tests search this text for substrings and do not split it into pairs.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(r.query()));
}

} // namespace

class TestAuthTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fourSteps();
    void stepWithoutTokenKeepsFields_data();
    void stepWithoutTokenKeepsFields();
    void authorizeBeforeRequestToken();
    void verifierSentAsTyped();
    void saveKeyAndSecret_data();
    void saveKeyAndSecret();
    void secretStaysMasked();
    void refusedConnection_data();
    void refusedConnection();
    void tokenLine();
    void tokenLineWhenItChanges_data();
    void tokenLineWhenItChanges();

private:
    template <typename T> T *find(const char *name) { return kivotest::control<T>(m_window, name); }
    void click(const char *name) { find<QAbstractButton>(name)->click(); }
    QString text1() { return find<QPlainTextEdit>("Text1")->toPlainText(); }
    void setText1(const QString &text) { find<QPlainTextEdit>("Text1")->setPlainText(text); }
    // Joins the messages shown so far, one to a line. It serves as the failure text of the checks
    // that expect none, so a failing run prints what the user would have read.
    QString noMessages() { return m_rig.ui->messages.join('\n'); }

    kivotest::WindowRig m_rig;
    // The handler reads these three when a request arrives, not when init() installs it, so an
    // assignment between two clicks changes the next answer.
    QByteArray m_requestTokenAnswer;
    QByteArray m_accessTokenAnswer;
    QByteArray m_exchangeAnswer;
    // Owned here: created by init(), deleted by cleanup(), and null in between.
    Form_Weibo *m_window = nullptr;
};

// Qt Test calls this before each test function and again before each data row, so no row sees
// fields or requests left by another.
void TestAuthTab::init()
{
    const QString failed = m_rig.setUp();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Set before the window is constructed, so that its constructor already finds the temporary
    // folder in place.
    Form_Weibo::setAppDirForTests(m_rig.dir->path());
    m_requestTokenAnswer = kRequestTokenAnswer;
    m_accessTokenAnswer = kAccessTokenAnswer;
    m_exchangeAnswer = kExchangeAnswer;
    m_rig.server->setHandler([this](const RecordedRequest &r) {
        if (r.path() == "/cgi-bin/request_token")
            return FakeResponse::text(m_requestTokenAnswer);
        if (r.path() == "/cgi-bin/access_token")
            return FakeResponse::text(m_accessTokenAnswer);
        if (r.path() == "/api/auth/get_oauth2_token")
            return FakeResponse::text(m_exchangeAnswer);
        // A request to an address the tests do not foresee gets a 404 without tokens, which leaves
        // the token fields unfilled.
        return FakeResponse::text("not found", 404);
    });

    m_window = new Form_Weibo;
    // Read, changed in one field and written back, so the other settings keep their values. The
    // exchange step takes its host from here, not from the client's address fields below.
    KivoConfig config = kivoConfig();
    config.oauth2Host = m_rig.server->baseUrl();
    setKivoConfig(config);

    clsKivo &client = m_window->client();
    const QString base = m_rig.server->baseUrl();
    client.c_baseUrl = base + "/api/{0}";
    client.c_request_tokenUrl = base + "/cgi-bin/request_token";
    client.c_authorizeUrl = base + "/cgi-bin/authorize";
    client.c_tokenUrl = base + "/cgi-bin/access_token";
    client.c_redirect_uri = "null";
    client.c_App_Key = "KEY";
    client.c_App_Secret = "SECRET";
    // A token time of now with a lifetime of 7200 seconds keeps the OAuth 2 token from being due,
    // so a renewal does not add a request to those the tests count.
    client.c_getTokenTime = formatTokenTime(Clock::now());
    client.c_expiretime2_0 = "7200";
}

void TestAuthTab::cleanup()
{
    // The window goes before the rig, the reverse of init(), so it does not outlive the server and
    // the recorder it works with.
    delete m_window;
    // Should the next init() stop before it makes a window, cleanup() then deletes null, which
    // does nothing, and not the old window a second time.
    m_window = nullptr;
    m_rig.tearDown();
}

void TestAuthTab::fourSteps()
{
    clsKivo &client = m_window->client();

    click("Cmd_GetRequest_token");
    QVERIFY2(m_rig.ui->messages.isEmpty(), qPrintable(noMessages()));
    QCOMPARE(m_rig.server->requests().size(), 1);
    QCOMPARE(m_rig.server->lastRequest().path(), QByteArray("/cgi-bin/request_token"));
    // The closing & pins the end of the value: a key such as KEY2 would not match.
    QVERIFY(decodedQuery(m_rig.server->lastRequest()).contains("oauth_consumer_key=KEY&"));
    QCOMPARE(text1(), QString::fromUtf8(kRequestTokenAnswer));
    QCOMPARE(client.c_oauth_token, QString("ReqTok1"));
    QCOMPARE(client.c_oauth_token_secret, QString("ReqSec1"));

    click("Cmd_GetOauth_token");
    QCOMPARE(m_rig.ui->openedUrls,
        QStringList(m_rig.server->baseUrl() + "/cgi-bin/authorize?oauth_token=ReqTok1"));
    QCOMPARE(m_rig.server->requests().size(), 1); // the browser goes there, not the client
    QCOMPARE(text1(), QString::fromUtf8(kRequestTokenAnswer));

    find<QLineEdit>("Text_vcode")->setText("556677");
    click("Cmd_GetToken");
    QVERIFY2(m_rig.ui->messages.isEmpty(), qPrintable(noMessages()));
    QCOMPARE(m_rig.server->requests().size(), 2);
    QCOMPARE(m_rig.server->lastRequest().path(), QByteArray("/cgi-bin/access_token"));
    const QString accessQuery = decodedQuery(m_rig.server->lastRequest());
    // ReqTok1 and ReqSec1 come from the first step's answer, which shows that the client parsed
    // the pair, kept it and passed it on together with the typed code.
    QVERIFY2(accessQuery.contains("oauth_token=ReqTok1&oauth_token_secret=ReqSec1&oauth_verifier=556677&"),
        qPrintable(accessQuery));
    QCOMPARE(client.c_oauth_verifier, QString("556677"));
    QCOMPARE(text1(), QString::fromUtf8(kAccessTokenAnswer));
    QCOMPARE(client.c_access_token, QString("AccTok1"));
    QCOMPARE(client.c_access_token_secret, QString("AccSec1"));
    QCOMPARE(client.c_oauth_token, QString("ReqTok1")); // the request pair stays

    const QDateTime now(QDate(2024, 3, 5), QTime(14, 30, 0));
    Clock::setFixed(now);
    click("Cmd_GetOauth2");
    // Reset ahead of the checks, because a failing QCOMPARE returns from the function and would
    // skip a reset placed after it.
    Clock::reset();
    QVERIFY2(m_rig.ui->messages.isEmpty(), qPrintable(noMessages()));
    QCOMPARE(m_rig.server->requests().size(), 3);
    QCOMPARE(m_rig.server->lastRequest().path(), QByteArray("/api/auth/get_oauth2_token"));
    // The exchange has to carry the access token, although the client still holds ReqTok1 as well.
    // The leading & rules out a longer parameter name that merely ends in oauth_token.
    QVERIFY(decodedQuery(m_rig.server->lastRequest()).contains("&oauth_token=AccTok1&"));
    QCOMPARE(text1(), QString::fromUtf8(kExchangeAnswer));
    QCOMPARE(client.c_accesstoken2_0, QString("Oauth2Tok"));
    QCOMPARE(client.c_expiretime2_0, QString("7200"));
    QCOMPARE(client.c_refreshtoken2_0, QString("Refresh2"));
    QCOMPARE(parseTokenTime(client.c_getTokenTime), now);
}

void TestAuthTab::stepWithoutTokenKeepsFields_data()
{
    // The authorize step has no row, since it opens an address and reads no answer.
    QTest::addColumn<QByteArray>("button");
    QTest::newRow("request token") << QByteArray("Cmd_GetRequest_token");
    QTest::newRow("access token") << QByteArray("Cmd_GetToken");
    QTest::newRow("exchange") << QByteArray("Cmd_GetOauth2");
}

// The service's error text is shown; the client keeps what it had.
void TestAuthTab::stepWithoutTokenKeepsFields()
{
    QFETCH(QByteArray, button);
    m_requestTokenAnswer = m_accessTokenAnswer = "errcode=3&msg=check sign error";
    // The refusal carries an accesstoken all the same. That c_accesstoken2_0 stays "old2" and does
    // not become "X" shows that the errcode decides, not the presence of the field.
    m_exchangeAnswer = R"({"errcode":1,"msg":"bad","data":{"accesstoken":"X"}})";
    clsKivo &client = m_window->client();
    client.c_oauth_token = "oldTok";
    client.c_oauth_token_secret = "oldSec";
    client.c_access_token = "oldAcc";
    client.c_access_token_secret = "oldAccSec";
    client.c_accesstoken2_0 = "old2";
    click(button.constData());
    QVERIFY2(m_rig.ui->messages.isEmpty(), qPrintable(noMessages()));
    QCOMPARE(m_rig.server->requests().size(), 1);
    // The request and access token answers were set to the same text above, so one expected value
    // serves both rows.
    QCOMPARE(text1(), QString::fromUtf8(button == "Cmd_GetOauth2" ? m_exchangeAnswer : m_requestTokenAnswer));
    QCOMPARE(client.c_oauth_token, QString("oldTok"));
    QCOMPARE(client.c_oauth_token_secret, QString("oldSec"));
    QCOMPARE(client.c_access_token, QString("oldAcc"));
    QCOMPARE(client.c_access_token_secret, QString("oldAccSec"));
    QCOMPARE(client.c_accesstoken2_0, QString("old2"));
}

void TestAuthTab::authorizeBeforeRequestToken()
{
    // This address is not the test server's. The recording UI notes it in openedUrls, and with no
    // token held the query ends right after the equals sign.
    m_window->client().c_authorizeUrl = "https://auth.example/cgi-bin/authorize";
    setText1("left alone");
    click("Cmd_GetOauth_token");
    click("Cmd_GetOauth_token");
    // Every click opens another window, with whatever token the client holds.
    QCOMPARE(m_rig.ui->openedUrls,
        QStringList({ "https://auth.example/cgi-bin/authorize?oauth_token=",
            "https://auth.example/cgi-bin/authorize?oauth_token=" }));
    QCOMPARE(text1(), QString("left alone"));
    QCOMPARE(m_rig.server->requests().size(), 0);
}

void TestAuthTab::verifierSentAsTyped()
{
    // Typed as key events with a space at either end, so trimming anywhere between the field and
    // the request would show up.
    QTest::keyClicks(find<QLineEdit>("Text_vcode"), " 1234 ");
    click("Cmd_GetToken");
    QCOMPARE(m_window->client().c_oauth_verifier, QString(" 1234 "));
    m_accessTokenAnswer = "second answer";
    click("Cmd_GetToken"); // the same code again; the newer answer replaces the older
    QCOMPARE(m_rig.server->requests().size(), 2);
    // Both requests must carry the code with its spaces. fromPercentEncoding() leaves a plus sign
    // as it is, so a space sent as + would fail here; it has to travel as %20.
    for (const RecordedRequest &r : m_rig.server->requests())
        QVERIFY(decodedQuery(r).contains("&oauth_verifier= 1234 &"));
    QCOMPARE(text1(), QString("second answer"));
}

void TestAuthTab::saveKeyAndSecret_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("secret");
    // The secret holds & and =, which have a meaning inside a query, and must reach the client
    // exactly as typed.
    QTest::newRow("new values") << "801234567"
                                << "s3cr3t&=";
    QTest::newRow("empty") << ""
                           << "";
}

void TestAuthTab::saveKeyAndSecret()
{
    QFETCH(QString, key);
    QFETCH(QString, secret);
    find<QLineEdit>("Txt_AppKey")->setText(key);
    find<QLineEdit>("Txt_AppSecret")->setText(secret);
    click("Cmd_SaveAppkey");
    QCOMPARE(m_rig.ui->messages, QStringList("保存成功！"));
    QCOMPARE(m_window->client().c_App_Key, key);
    QCOMPARE(m_window->client().c_App_Secret, secret);
    QCOMPARE(m_rig.server->requests().size(), 0);

    // The next step signs with the new key at once.
    click("Cmd_GetRequest_token");
    // In the empty row this looks for "&oauth_consumer_key=&": the parameter is still sent, just
    // without a value.
    QVERIFY(decodedQuery(m_rig.server->lastRequest()).contains("&oauth_consumer_key=" + key + "&"));
}

void TestAuthTab::secretStaysMasked()
{
    QLineEdit *secret = find<QLineEdit>("Txt_AppSecret");
    for (const QString &value : { QString("loaded-secret"), QString("另一个") }) {
        secret->setText(value);
        QCOMPARE(secret->text(), value);
        // The mask keeps the length but none of the characters. The second value lies outside
        // ASCII, so the masking is not tried on Latin letters alone.
        QCOMPARE(secret->displayText().size(), value.size());
        for (const QChar c : secret->displayText())
            QVERIFY(!value.contains(c));
    }
    secret->clear();
    // Typing is tried apart from setText(), because an echo mode such as PasswordEchoOnEdit shows
    // characters while they are being entered.
    QTest::keyClicks(secret, "typed");
    QCOMPARE(secret->text(), QString("typed"));
    QVERIFY(!secret->displayText().contains('t'));
}

void TestAuthTab::refusedConnection_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::newRow("request token") << QByteArray("Cmd_GetRequest_token");
    QTest::newRow("access token") << QByteArray("Cmd_GetToken");
    QTest::newRow("exchange") << QByteArray("Cmd_GetOauth2");
}

void TestAuthTab::refusedConnection()
{
    QFETCH(QByteArray, button);
    // Kept in scope until the test ends, so the port goes on refusing while the click is handled.
    const kivotest::RefusingPort refusing;
    const quint16 closedPort = refusing.port();
    QVERIFY(closedPort != 0);
    const QString dead = QString("http://127.0.0.1:%1").arg(closedPort);
    clsKivo &client = m_window->client();
    // The first two steps read their address from the client and the exchange reads its host from
    // the configuration, so all three are redirected, whichever button the row clicks.
    client.c_request_tokenUrl = dead + "/cgi-bin/request_token";
    client.c_tokenUrl = dead + "/cgi-bin/access_token";
    KivoConfig config = kivoConfig();
    config.oauth2Host = dead;
    setKivoConfig(config);
    client.c_oauth_token = "oldTok";
    setText1("earlier answer");

    click(button.constData());
    QCOMPARE(m_rig.ui->messages.size(), 1);
    QVERIFY2(m_rig.ui->messages[0].contains(QString::number(closedPort)),
        qPrintable(m_rig.ui->messages[0])); // names the address
    QCOMPARE(text1(), QString("earlier answer"));
    QCOMPARE(client.c_oauth_token, QString("oldTok"));
}

// The tokens' line after each step, each minute and each call, the clock
// crossing the OAuth 2 token's expiry; never a token's value.
void TestAuthTab::tokenLine()
{
    clsKivo &client = m_window->client();
    // init() stored a token time and a lifetime; without them the test starts from a client with
    // nothing to count down.
    client.c_getTokenTime.clear();
    client.c_expiretime2_0.clear();
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 30, 0));
    Clock::setFixed(start);
    auto *line = find<QLabel>("tokenStateLine");
    QTimer *minute = m_window->authTab()->tokenLineTimer();
    QVERIFY(minute->isActive());
    QCOMPARE(minute->interval(), 60 * 1000);
    const auto tick = [&](int secondsLater) {
        Clock::setFixed(start.addSecs(secondsLater));
        // Invoked by name because QTimer's timeout is a private signal, which code outside the
        // class cannot emit directly.
        QMetaObject::invokeMethod(minute, "timeout");
    };
    tick(0);
    const QString none = "令牌：request token 无，access token 无，OAuth2 令牌 无";
    QCOMPARE(line->text(), none);

    click("Cmd_GetRequest_token");
    QCOMPARE(line->text(), "令牌：request token 有，access token 无，OAuth2 令牌 无");
    click("Cmd_GetOauth_token");
    QCOMPARE(line->text(), "令牌：request token 有，access token 无，OAuth2 令牌 无");
    find<QLineEdit>("Text_vcode")->setText("556677");
    click("Cmd_GetToken");
    const QString bothOAuth1 = "令牌：request token 有，access token 有，OAuth2 令牌 有";
    QCOMPARE(line->text(), "令牌：request token 有，access token 有，OAuth2 令牌 无");
    click("Cmd_GetOauth2");
    QCOMPARE(line->text(), bothOAuth1 + "；OAuth2 令牌还有 2 小时 0 分钟过期");

    tick(60);
    // 7200 - 60 leaves 7140 seconds, which is 1 hour 59 minutes.
    QCOMPARE(line->text(), bothOAuth1 + "；OAuth2 令牌还有 1 小时 59 分钟过期");
    // At 7200 seconds nothing is left, yet the token does not count as expired; the text changes
    // one second later, when the remainder is -1.
    tick(7200);
    QCOMPARE(line->text(), bothOAuth1 + "；OAuth2 令牌还有 不到 1 分钟过期");
    tick(7201);
    QCOMPARE(line->text(), bothOAuth1 + "；已过期，下次调用时自动续期");

    // A call renews the token as it says; the line follows without the timer.
    const int before = m_rig.server->requests().size();
    Clock::setFixed(start.addSecs(7200 + 600));
    m_window->runHandler([&] {
        Dictionary param;
        client.httpGet("statuses/home_timeline", &param, true);
    });
    // Two requests: the renewal, which has to go through the exchange path to get a token, and the
    // call itself, whose path the handler does not serve. The renewal restarts the lifetime at
    // 7800 seconds, hence the full 2 hours below.
    QCOMPARE(m_rig.server->requests().size(), before + 2);
    QCOMPARE(line->text(), bothOAuth1 + "；OAuth2 令牌还有 2 小时 0 分钟过期");
    for (const char *value : { "ReqTok1", "ReqSec1", "AccTok1", "AccSec1", "Oauth2Tok", "Refresh2" })
        QVERIFY(!line->text().contains(value));
    Clock::reset();
}

void TestAuthTab::tokenLineWhenItChanges_data()
{
    QTest::addColumn<QString>("lifetime");
    QTest::addColumn<int>("atMs"); // after the token was obtained
    QTest::addColumn<int>("waitMs"); // until the line reads otherwise
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    const QString held = "令牌：request token 无，access token 无，OAuth2 令牌 有；";
    // These numbers fit elapsed time counted in whole seconds: at 250 ms none has passed and 7200
    // remain, at 1000 ms one has and 7199 remain, so the wait is 750 ms.
    QTest::newRow("the last hour starts")
        << "7200" << 250 << 750 << held + "OAuth2 令牌还有 2 小时 0 分钟过期"
        << held + "OAuth2 令牌还有 1 小时 59 分钟过期";
    // At 40300 ms 40 seconds have passed and 60 remain, still a full minute; at 41000 ms 59
    // remain.
    QTest::newRow("the last minute starts") << "100" << 40300 << 700 << held + "OAuth2 令牌还有 1 分钟过期"
                                            << held + "OAuth2 令牌还有 不到 1 分钟过期";
    // 70500 + 30500 is 101000 ms, one second beyond the lifetime of 100, because a remainder of
    // exactly zero is not yet expired.
    QTest::newRow("expiry") << "100" << 70500 << 30500 << held + "OAuth2 令牌还有 不到 1 分钟过期"
                            << held + "已过期，下次调用时自动续期";
    // 90.5 - 30 leaves 60.5 seconds and 90.5 - 31 leaves 59.5, so the text still changes on a
    // whole elapsed second, not half a second earlier.
    QTest::newRow("a lifetime of part seconds")
        << "90.5" << 30000 << 1000 << held + "OAuth2 令牌还有 1 分钟过期"
        << held + "OAuth2 令牌还有 不到 1 分钟过期";
}

// The line is drawn again at the moment its text changes, the expiry included,
// not a minute later; never before it.
void TestAuthTab::tokenLineWhenItChanges()
{
    QFETCH(QString, lifetime);
    QFETCH(int, atMs);
    QFETCH(int, waitMs);
    QFETCH(QString, before);
    QFETCH(QString, after);
    clsKivo &client = m_window->client();
    // The shared start of the expected lines says that neither OAuth 1 token is held.
    client.c_oauth_token.clear();
    client.c_access_token.clear();
    client.c_accesstoken2_0 = "Oauth2Tok";
    const QDateTime obtained(QDate(2024, 3, 5), QTime(14, 30, 0));
    client.c_getTokenTime = formatTokenTime(obtained);
    client.c_expiretime2_0 = lifetime;
    auto *line = find<QLabel>("tokenStateLine");
    QTimer *timer = m_window->authTab()->tokenLineTimer();

    Clock::setFixed(obtained.addMSecs(atMs));
    m_window->authTab()->updateTokenLine();
    QCOMPARE(line->text(), before);
    QVERIFY(timer->isActive());
    // updateTokenLine() sets the timer for the next change as well as the text, so the interval is
    // checked after each redraw.
    QCOMPARE(timer->interval(), waitMs);
    // Qt's coarse timers may be off by about 5 percent of the interval, which over 30500 ms is
    // more than a second.
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);

    // A millisecond early the line stays, and waits the last millisecond.
    Clock::setFixed(obtained.addMSecs(atMs + waitMs - 1));
    QMetaObject::invokeMethod(timer, "timeout");
    QCOMPARE(line->text(), before);
    QCOMPARE(timer->interval(), 1);
    Clock::setFixed(obtained.addMSecs(atMs + waitMs));
    QMetaObject::invokeMethod(timer, "timeout");
    QCOMPARE(line->text(), after);
    Clock::reset();
}

QTEST_MAIN(TestAuthTab)
#include "tst_gui_authtab.moc"
