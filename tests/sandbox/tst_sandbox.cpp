// SPDX-License-Identifier: MIT
// The real kivo-sandbox process, driven by the program's own client and by
// raw requests: what it accepts, what it refuses and why, what it keeps.
#include "SandboxClient.h"
#include "SandboxProcess.h"
#include "common/TestFiles.h"

#include "client/clsKivo.h"
#include "modules/Module_Comfun.h"
#include "platform/Clock.h"
#include "platform/Dictionary.h"
#include "platform/KivoConfig.h"
#include "tools/ApiDocumentation.h"
#include "tools/ApiList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace kivotest;

namespace {

// Port 0 lets the system choose a free one. The socket closes when probe goes out of scope, which
// leaves the number for the sandbox. settingsFile needs it ahead of the start, to write it into
// the setting.ini that the sandbox then reads.
QString freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QString::number(probe.serverPort());
}

using kivotest::gbk;

// The way back from gbk(): setting.ini is kept in GBK, and its section name is Chinese, so its
// bytes have to be decoded before they are compared as text.
QString fromGbk(const QByteArray &bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

// What stands at the path --settings names.
enum class Untrusted {
    // As root the test makes such a file and gives it away; as anyone else it points the link at a
    // file of root's that is there already.
    LinkToOthersFile,
    OthersFile,
    DanglingLink,
    GroupWritableFile,
    // The file is the test's own here; what must be refused is the folder, because whoever can
    // write there can put another file in its place.
    FolderOthersCanWrite,
    Fifo,
    Folder,
};

// Each value picks one branch of the switch in refusals(), which brings about that refusal;
// refusals_data pairs it with the errcode and the words expected.
enum class Refusal {
    WrongSecret,
    ReusedNonce,
    OldTimestamp,
    FutureTimestamp,
    UnknownConsumer,
    NotAuthorized,
    WrongVerifier,
    VerifierWithSpace,
    UnknownRequestToken,
    RequestTokenTwice,
    UnknownAccessToken,
    WrongAccessSecret,
    UnknownOAuth2Token,
    ApiCallOfOtherApp,
};

} // namespace

// The test data tables carry these enums in a QVariant, which needs them declared as metatypes.
// The macro specializes a Qt template, so it has to stand at global scope, after the unnamed
// namespace is closed.
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(Untrusted)

class TestSandbox : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once, cleanup after each test function and each of its data rows. Tests
    // that need other options, a restart or a kill start a sandbox of their own; the rest share
    // m_sandbox and may find posts there that earlier tests made, so they must not count on an
    // empty timeline.
    void initTestCase();
    void cleanup();
    void flowFromRequestTokenToTimeline();
    void signatureWithPlusAndSlashIsAccepted();
    void refusals_data();
    void refusals();
    void signedApiCalls_data();
    void signedApiCalls();
    void badRequests_data();
    void badRequests();
    void oversizedUploadThroughTheClient();
    void pipelinedRequestsAreAnsweredInOrder();
    void pipeliningClientDoesNotHoldUpOthers();
    void halfClosedClient_data();
    void halfClosedClient();
    void killedDuringLoadLosesNothingAcknowledged();
    void logIsPrivateAndHoldsNoSecret();
    void settingsFillChangesOnlyItsLines_data();
    void settingsFillChangesOnlyItsLines();
    void stateSurvivesRestartAndOAuth2TokensExpire();
    void settingsFile_data();
    void settingsFile();
    void settingsOfOthersAreRefused_data();
    void settingsOfOthersAreRefused();
    void apiListFileNamesTheSandboxCalls();

private:
    // Declared before m_sandbox and so destroyed after it: the shared sandbox keeps its data in
    // here.
    QTemporaryDir m_dir;
    SandboxProcess m_sandbox; // shared: bodies limited to 1 MB
    kivo::clsKivo m_client; // authorized against it
};

// If a check fails here, Qt Test runs none of the test functions, so they may take a running
// sandbox and an authorized m_client for granted.
void TestSandbox::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(SandboxProcess::binary()), qPrintable(SandboxProcess::binary()));
    // Port 0 leaves the choice of port to the start, so tests ask port() and root(). The limit of
    // 1000000 bytes is what the row with a body of 2000000 and the upload of some 1200000 are
    // measured against.
    QVERIFY2(m_sandbox.start({ QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                 m_dir.filePath(QStringLiteral("shared")), QStringLiteral("--app-key"), kKey,
                 QStringLiteral("--app-secret"), kSecret, QStringLiteral("--max-body"),
                 QStringLiteral("1000000") }),
        m_sandbox.output().constData());
    configure(m_client, m_sandbox.root());
    QVERIFY(authorize(m_client, m_sandbox.port()));
}

// Runs after a failed test too, when the test itself has returned early. A clock left fixed would
// give later requests a wrong timestamp, and a nonce source left in place would hand out a nonce
// that has been used.
void TestSandbox::cleanup()
{
    kivo::Clock::reset();
    kivo::setNonceSource(nullptr);
    configure(m_client, m_sandbox.root());
}

// Takes a client of its own through request token, grant, access token and OAuth 2 token, then
// posts, reads the post back in four ways and deletes it. Each call depends on fields that the one
// before it left in the client.
void TestSandbox::flowFromRequestTokenToTimeline()
{
    kivo::clsKivo client;
    configure(client, m_sandbox.root());

    const QString first = client.Get_oauth_token();
    QVERIFY2(first.startsWith(QStringLiteral("oauth_token="))
            && first.endsWith(QStringLiteral("&oauth_callback_confirmed=true")),
        qPrintable(first));
    // The client must have stored exactly what it was sent: the answer is built again from its two
    // fields and compared whole.
    QCOMPARE(first,
        QStringLiteral("oauth_token=%1&oauth_token_secret=%2&oauth_callback_confirmed=true")
            .arg(client.c_oauth_token, client.c_oauth_token_secret));

    client.c_oauth_verifier = grant(m_sandbox.port(), client.c_oauth_token);
    QCOMPARE(client.c_oauth_verifier.size(), 6);
    // Kept for the comparisons below, which hold the access token against the request token it was
    // exchanged for.
    const QString requestToken = client.c_oauth_token;
    const QString access = client.Get_access_token();
    QCOMPARE(access,
        QStringLiteral("oauth_token=%1&oauth_token_secret=%2&name=kivo_dev")
            .arg(client.c_access_token, client.c_access_token_secret));
    // Tokens and secrets are 32 hex digits; a token starts with its second of
    // issue, so one issued later never sorts before it.
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    for (const QString &t :
        { requestToken, client.c_oauth_token_secret, client.c_access_token, client.c_access_token_secret })
        QVERIFY2(hex32.match(t).hasMatch(), qPrintable(t));
    // The first eight digits are the second of issue. With a fixed width and lower case
    // throughout, comparing them as text gives the same order as comparing them as numbers; they
    // are equal when both tokens are issued within one second.
    QVERIFY(client.c_access_token.left(8) >= requestToken.left(8));
    QVERIFY(client.c_access_token != requestToken);
    // A secret must not start with the time as its token does. It is enough that one of the two
    // secrets differs, so a single match by chance does not fail the test.
    QVERIFY(client.c_access_token_secret.left(8) != client.c_access_token.left(8)
        || client.c_oauth_token_secret.left(8) != requestToken.left(8));

    const QJsonObject exchange = json(client.Get_oAuth2());
    QCOMPARE(exchange.value(QStringLiteral("errcode")).toInt(-1), 0);
    // The shared sandbox is started without --oauth2-lifetime, so this is its default.
    QCOMPARE(client.c_expiretime2_0, QStringLiteral("7200"));
    QCOMPARE(client.c_accesstoken2_0,
        exchange.value(QStringLiteral("data")).toObject().value(QStringLiteral("accesstoken")).toString());
    QVERIFY(!client.c_refreshtoken2_0.isEmpty());

    // The program sends the text unencoded: a "+" and a "%" that starts no
    // escape are the characters themselves.
    const QString text = QStringLiteral("你好 +1 100%");
    kivo::Dictionary post { { QStringLiteral("format"), QStringLiteral("json") },
        { QStringLiteral("content"), text }, { QStringLiteral("clientip"), QString() },
        { QStringLiteral("jing"), QString() }, { QStringLiteral("wei"), QString() },
        { QStringLiteral("syncflag"), QStringLiteral("1") } };
    const QJsonObject added = json(client.httpPost(QStringLiteral("t/add"), &post, true));
    QCOMPARE(added.value(QStringLiteral("errcode")).toInt(-1), 0);
    const QString id = added.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    QVERIFY(!id.isEmpty());

    // With reqnum 1 the answer must hold the newest post alone, and that is the one just added,
    // whatever other tests have left on the shared sandbox.
    kivo::Dictionary timeline { { QStringLiteral("format"), QStringLiteral("json") },
        { QStringLiteral("reqnum"), QStringLiteral("1") } };
    const QJsonObject listed
        = json(client.httpGet(QStringLiteral("statuses/home_timeline"), &timeline, true));
    const QJsonArray info
        = listed.value(QStringLiteral("data")).toObject().value(QStringLiteral("info")).toArray();
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.at(0).toObject().value(QStringLiteral("id")).toString(), id);
    QCOMPARE(info.at(0).toObject().value(QStringLiteral("text")).toString(), text);

    kivo::Dictionary show { { QStringLiteral("id"), id } };
    QCOMPARE(json(client.httpGet(QStringLiteral("t/show"), &show, true))
                 .value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("text"))
                 .toString(),
        text);
    kivo::Dictionary me { { QStringLiteral("format"), QStringLiteral("json") } };
    const QString meAnswer = client.httpGet(QStringLiteral("user/info"), &me, true);
    QCOMPARE(json(meAnswer).value(QStringLiteral("data")).toObject().value(QStringLiteral("name")).toString(),
        QStringLiteral("kivo_dev"));
    // Every byte as the answers have always been written: errcode and msg
    // first, the members of data sorted, four blanks a level.
    const int tweets
        = json(meAnswer).value(QStringLiteral("data")).toObject().value(QStringLiteral("tweetnum")).toInt();
    // The number of posts depends on the tests that ran before, so it is read from the answer and
    // put back in; everything else is compared byte by byte, which an order or indentation changed
    // by the JSON writer would fail.
    QCOMPARE(meAnswer,
        QStringLiteral(
            "{\n    \"errcode\": 0,\n    \"msg\": \"ok\",\n    \"data\": {\n        \"introduction\": "
            "\"kivo-sandbox 的用户\",\n        \"isvip\": 0,\n        \"location\": \"本机\",\n        "
            "\"name\": \"kivo_dev\",\n        \"nick\": \"沙盒开发者\",\n        \"tweetnum\": %1\n    "
            "}\n}\n")
            .arg(tweets));
    QVERIFY(rawGet(m_sandbox.port(), "/").body.contains(text.toHtmlEscaped().toUtf8()));

    kivo::Dictionary del { { QStringLiteral("id"), id } };
    QCOMPARE(
        json(client.httpPost(QStringLiteral("t/del"), &del, true)).value(QStringLiteral("errcode")).toInt(-1),
        0);
    kivo::Dictionary again { { QStringLiteral("id"), id } };
    // A post that is gone answers with errcode 16. killedDuringLoadLosesNothingAcknowledged uses
    // the same code to tell a deleted post from a kept one.
    QCOMPARE(
        json(client.httpGet(QStringLiteral("t/show"), &again, true)).value(QStringLiteral("errcode")).toInt(),
        16);
}

// A "+" in a query is often read as a blank, which would spoil the signature. The test forces the
// case: it computes signatures as the client does until one holds both characters, then has the
// client make that very request.
void TestSandbox::signatureWithPlusAndSlashIsAccepted()
{
    // Pick the nonce whose signature holds both characters the program sends raw.
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    // The timestamp is part of what is signed. Were the clock to run on between the search and the
    // call, the client's signature would be another one.
    kivo::Clock::setFixed(moment);
    const QString url = m_sandbox.root() + QStringLiteral("/cgi-bin/request_token");
    QString nonce;
    // About one signature in nine holds both characters, so the loop ends long before its bound;
    // the bound keeps an error in the computation from running for ever, and the check after the
    // loop reports it.
    for (int i = 0; i < 10000 && nonce.isEmpty(); ++i) {
        const QString candidate = QStringLiteral("n%1").arg(i);
        const QString params = QStringLiteral(
            "oauth_callback=null&oauth_consumer_key=%1&oauth_nonce=%2&oauth_signature_method="
            "HMAC-SHA1&oauth_timestamp=%3&oauth_version=1.0")
                                   .arg(kKey, candidate)
                                   .arg(moment.toSecsSinceEpoch());
        // The signed text is the method, the address and the parameters joined by "&", the last
        // two percent-encoded. The parameters stand in the order of their names, so a new one has
        // to go in its place.
        const QString base = QStringLiteral("GET&") + QString::fromLatin1(QUrl::toPercentEncoding(url)) + u'&'
            + QString::fromLatin1(QUrl::toPercentEncoding(params));
        // The key is the application secret, "&" and the token secret. There is no token yet, so
        // nothing follows the "&".
        const QString signature = kivo::HmacSha1Base64(kSecret + u'&', base);
        if (signature.contains(u'+') && signature.contains(u'/'))
            nonce = candidate;
    }
    QVERIFY(!nonce.isEmpty());
    // The source ignores the length it is asked for and returns the nonce found above; with the
    // fixed clock that makes the client repeat the computed signature.
    kivo::setNonceSource([nonce](int) { return nonce; });

    kivo::clsKivo client;
    configure(client, m_sandbox.root());
    const QString answer = client.Get_oauth_token();
    QVERIFY2(answer.endsWith(QStringLiteral("oauth_callback_confirmed=true")), qPrintable(answer));
}

void TestSandbox::refusals_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("errcode");
    // Part of the message is compared as well because the errcode alone does not tell the rows
    // apart: 7 is expected in four of them and 4 in three.
    QTest::addColumn<QString>("says");

    QTest::newRow("wrong consumer secret") << Refusal::WrongSecret << 4 << "oauth_signature does not match";
    QTest::newRow("nonce used twice") << Refusal::ReusedNonce << 6 << "already used";
    // The sandbox reads its clock when the request arrives: a second may have
    // passed since the client stamped it 660 seconds off.
    QTest::newRow("timestamp 11 minutes old")
        << Refusal::OldTimestamp << 5 << "seconds behind the sandbox's clock";
    QTest::newRow("timestamp 11 minutes ahead")
        << Refusal::FutureTimestamp << 5 << "seconds ahead of the sandbox's clock";
    QTest::newRow("unknown application key") << Refusal::UnknownConsumer << 2 << "no application registered";
    QTest::newRow("access token before authorization")
        << Refusal::NotAuthorized << 8 << "not been authorized";
    QTest::newRow("wrong verification code") << Refusal::WrongVerifier << 9 << "not the verification code";
    // The program signs the blank as it is; the standard encodes it first.
    QTest::newRow("verification code with a trailing space")
        << Refusal::VerifierWithSpace << 4 << "does not match";
    QTest::newRow("unknown request token") << Refusal::UnknownRequestToken << 7 << "unknown";
    QTest::newRow("request token exchanged twice") << Refusal::RequestTokenTwice << 7 << "already exchanged";
    QTest::newRow("unknown access token") << Refusal::UnknownAccessToken << 7 << "access token";
    QTest::newRow("access token with a wrong secret") << Refusal::WrongAccessSecret << 4 << "token secret";
    QTest::newRow("unknown OAuth 2 token") << Refusal::UnknownOAuth2Token << 7 << "OAuth 2 access token";
    QTest::newRow("API call under another key")
        << Refusal::ApiCallOfOtherApp << 2 << "no application registered";
}

// Each branch spoils one thing in an otherwise sound sequence and leaves the reply in answer; the
// checks after the switch are common to the rows. The clock and the nonce source changed here are
// put back by cleanup().
void TestSandbox::refusals()
{
    QFETCH(Refusal, refusal);
    QFETCH(int, errcode);
    QFETCH(QString, says);

    kivo::clsKivo client;
    configure(client, m_sandbox.root());
    // Rounded to whole seconds, as the timestamp in the request is, so the base string computed at
    // the end has the same number.
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    QString answer;
    // Gets a request token, grants it and returns the code, but leaves setting c_oauth_verifier to
    // the caller, which may want to spoil the code first.
    auto grantCode = [&] {
        client.Get_oauth_token();
        return grant(m_sandbox.port(), client.c_oauth_token);
    };
    // Makes the client take its made-up or borrowed token for one obtained this moment. Otherwise
    // its own renewal test could find the token due and ask for a new one, and the call would not
    // go out with the token under test.
    auto validOAuth2Fields = [&] {
        client.c_expiretime2_0 = QStringLiteral("7200");
        client.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());
    };
    kivo::Dictionary me { { QStringLiteral("format"), QStringLiteral("json") } };

    switch (refusal) {
    case Refusal::WrongSecret:
        // The clock and nonce are fixed in this branch so that the check after the switch can work
        // out the base string to the last character.
        kivo::Clock::setFixed(moment);
        kivo::setNonceSource([](int) { return QStringLiteral("wrongsecret1"); });
        client.c_App_Secret = QStringLiteral("not-the-secret");
        answer = client.Get_oauth_token();
        break;
    case Refusal::ReusedNonce:
        kivo::setNonceSource([](int) { return QStringLiteral("usedtwice01"); });
        // The first use has to succeed; otherwise the second refusal would say nothing about the
        // nonce being used again.
        QVERIFY(client.Get_oauth_token().endsWith(QStringLiteral("=true")));
        answer = client.Get_oauth_token();
        break;
    case Refusal::OldTimestamp:
        // 660 seconds are the 11 minutes of the row's name. Only the client's clock moves; the
        // sandbox is another process and keeps the real time.
        kivo::Clock::setFixed(moment.addSecs(-660));
        answer = client.Get_oauth_token();
        break;
    case Refusal::FutureTimestamp:
        kivo::Clock::setFixed(moment.addSecs(660));
        answer = client.Get_oauth_token();
        break;
    case Refusal::UnknownConsumer:
        client.c_App_Key = QStringLiteral("999");
        answer = client.Get_oauth_token();
        break;
    case Refusal::NotAuthorized:
        client.Get_oauth_token();
        // The request token is real but nobody has granted it. The expected errcode is 8 and not
        // 9, so the missing grant is reported ahead of the code that was never issued.
        client.c_oauth_verifier = QStringLiteral("123456");
        answer = client.Get_access_token();
        break;
    case Refusal::WrongVerifier: {
        const QString code = grantCode();
        QCOMPARE(code.size(), 6);
        // Changes the first character to one it surely is not: 482913 becomes 182913, and 152913
        // becomes 252913. The code keeps its length, so only its value is wrong.
        client.c_oauth_verifier = (code.at(0) == u'1' ? u'2' : u'1') + code.mid(1);
        answer = client.Get_access_token();
        break;
    }
    case Refusal::VerifierWithSpace:
        client.c_oauth_verifier = grantCode() + u' ';
        answer = client.Get_access_token();
        break;
    case Refusal::UnknownRequestToken:
        client.c_oauth_token = QStringLiteral("feedface");
        client.c_oauth_token_secret = QStringLiteral("beef");
        answer = client.Get_access_token();
        break;
    case Refusal::RequestTokenTwice:
        client.c_oauth_verifier = grantCode();
        // The first exchange must work. The client still holds the same request token and code
        // afterwards, and the second call sends them again.
        QVERIFY(client.Get_access_token().contains(QStringLiteral("&name=")));
        answer = client.Get_access_token();
        break;
    case Refusal::UnknownAccessToken:
        client.c_access_token = QStringLiteral("nope");
        answer = client.Get_oAuth2();
        break;
    case Refusal::WrongAccessSecret:
        // The token is a real one, borrowed from m_client, so it is found; what fails is the
        // signature made with the wrong secret. The row before it covers a token that is not
        // found.
        client.c_access_token = m_client.c_access_token;
        client.c_access_token_secret = QStringLiteral("bad");
        answer = client.Get_oAuth2();
        break;
    case Refusal::UnknownOAuth2Token:
        client.c_accesstoken2_0 = QStringLiteral("nope");
        validOAuth2Fields();
        answer = client.httpGet(QStringLiteral("user/info"), &me, true);
        break;
    case Refusal::ApiCallOfOtherApp:
        // The token is valid, but for the application that m_client uses. The key is refused with
        // errcode 2, as in the row with an unknown key, and the token does not save the call.
        client.c_accesstoken2_0 = m_client.c_accesstoken2_0;
        client.c_App_Key = QStringLiteral("801999999");
        validOAuth2Fields();
        answer = client.httpGet(QStringLiteral("user/info"), &me, true);
        break;
    }

    const QJsonObject refused = json(answer);
    QCOMPARE(refused.value(QStringLiteral("errcode")).toInt(), errcode);
    QVERIFY2(refused.value(QStringLiteral("msg")).toString().contains(says), qPrintable(answer));

    // For a wrong signature the answer also carries the text the sandbox signed, so a developer
    // can compare it with their own. It must equal the text worked out here from the fixed clock
    // and nonce, percent-encoding included.
    if (refusal == Refusal::WrongSecret) {
        const QString url = m_sandbox.root() + QStringLiteral("/cgi-bin/request_token");
        const QString params
            = QStringLiteral("oauth_callback=null&oauth_consumer_key=%1&oauth_nonce=wrongsecret1"
                             "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=%2&oauth_version=1.0")
                  .arg(kKey)
                  .arg(moment.toSecsSinceEpoch());
        QCOMPARE(refused.value(QStringLiteral("base_string")).toString(),
            QStringLiteral("GET&") + QString::fromLatin1(QUrl::toPercentEncoding(url)) + u'&'
                + QString::fromLatin1(QUrl::toPercentEncoding(params)));
    }
}

void TestSandbox::signedApiCalls_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("signed GET") << "httpGet1";
    QTest::newRow("signed form POST") << "httpPost1";
    QTest::newRow("signed multipart POST") << "Postpic1";
}

// The calls whose names end in 1 are signed with the access token and its secret, while the plain
// ones send the OAuth 2 token. m_client has both from initTestCase, and the three rows cover the
// three ways parameters travel: query, form and multipart.
void TestSandbox::signedApiCalls()
{
    QFETCH(QString, call);
    const QString picture = m_dir.filePath(QStringLiteral("signed.png"));
    putFile(picture, tinyPng());

    QString answer;
    if (call == QStringLiteral("httpGet1")) {
        kivo::Dictionary me { { QStringLiteral("format"), QStringLiteral("json") } };
        answer = m_client.httpGet1(QStringLiteral("user/info"), &me, true);
    } else if (call == QStringLiteral("httpPost1")) {
        kivo::Dictionary post { { QStringLiteral("format"), QStringLiteral("json") },
            { QStringLiteral("content"), QStringLiteral("signed-post") } };
        answer = m_client.httpPost1(QStringLiteral("t/add"), &post, true);
    } else {
        kivo::Dictionary post { { QStringLiteral("content"), QStringLiteral("signed-picture") },
            { QStringLiteral("pic"), QStringLiteral("pic|png|") + picture } };
        answer = m_client.Postpic1(QStringLiteral("t/add_pic"), &post, true);
    }
    QCOMPARE(json(answer).value(QStringLiteral("errcode")).toInt(-1), 0);
}

void TestSandbox::badRequests_data()
{
    QTest::addColumn<QByteArray>("request"); // {auth} and {port} are filled in
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("errcode");
    QTest::addColumn<QString>("says");

    // "Connection: close" asks the sandbox to end the connection after its answer, and the braces
    // are placeholders that badRequests() fills in for each row.
    const QByteArray head
        = "POST /api/t/add_pic?{auth} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n";
    // The length is counted from the body, so these rows are sound as HTTP and only the multipart
    // content is wrong.
    auto multipart = [&](const QByteArray &type, const QByteArray &body) {
        return head + "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body;
    };
    auto form = [](const QByteArray &path, const QByteArray &body) {
        return "POST /api/" + path
            + "?{auth} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // Ends with its own line break, so a row can add the next part or the closing boundary
    // directly after it.
    const QByteArray contentPart = "--XYZ\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\nhi\r\n";

    QTest::newRow("multipart without boundary")
        << multipart("multipart/form-data", contentPart + "--XYZ--\r\n") << 400 << 11 << "names no boundary";
    // The header announces ABC while the body is divided by XYZ.
    QTest::newRow("multipart of another boundary") << multipart("multipart/form-data; boundary=ABC",
        contentPart + "--XYZ--\r\n") << 400 << 11 << "does not contain the boundary";
    QTest::newRow("multipart without closing boundary") << multipart("multipart/form-data; boundary=XYZ",
        "--XYZ\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\nhi")
                                                        << 400 << 11 << "closing boundary is missing";
    QTest::newRow("multipart part without a name") << multipart(
        "multipart/form-data; boundary=XYZ", "--XYZ\r\nContent-Type: text/plain\r\n\r\nhi\r\n--XYZ--\r\n")
                                                   << 400 << 11 << "no Content-Disposition";
    // The file name and content type both claim a PNG, but the bytes are "hello": the sandbox has
    // to judge a picture by its content.
    QTest::newRow("picture that is no image") << multipart("multipart/form-data; boundary=XYZ",
        contentPart
            + "--XYZ\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"a.png\"\r\n"
              "Content-Type: image/x-png\r\n\r\nhello\r\n--XYZ--\r\n")
                                              << 400 << 15 << "no GIF, JPEG, PNG";
    // Without a file name the part is plain text, and a picture has to come as a file part. It is
    // refused for that before anyone looks at its bytes.
    QTest::newRow("picture sent as a text part") << multipart("multipart/form-data; boundary=XYZ",
        contentPart + "--XYZ\r\nContent-Disposition: form-data; name=\"pic\"\r\n\r\nhello\r\n--XYZ--\r\n")
                                                 << 400 << 15 << "file part";
    QTest::newRow("picture post without picture") << multipart("multipart/form-data; boundary=XYZ",
        contentPart + "--XYZ--\r\n") << 400 << 1 << "\"pic\" is missing";
    QTest::newRow("text post without content")
        << form("t/add", "format=json&content=") << 400 << 1 << "content";
    // The 141 characters take 423 bytes in UTF-8, yet the message must say 141: the length is
    // counted in characters, not bytes.
    QTest::newRow("content of 141 characters")
        << form("t/add", "content=" + QString(141, u'字').toUtf8()) << 400 << 15 << "141 characters";
    // The same two characters in GBK are bytes that do not form valid UTF-8. They must be refused
    // and not stored as garbage.
    QTest::newRow("content that is not UTF-8")
        << form("t/add", "content=" + gbk(QStringLiteral("你好"))) << 400 << 15 << "not UTF-8";
    QTest::newRow("timeline with reqnum 0")
        << QByteArray("GET /api/statuses/home_timeline?{auth}&reqnum=0 HTTP/1.1\r\nConnection: close\r\n\r\n")
        << 400 << 15 << "reqnum must be";
    QTest::newRow("unknown API call")
        << QByteArray("GET /api/t/nothing?{auth} HTTP/1.1\r\nConnection: close\r\n\r\n") << 404 << 13
        << "no API call";
    QTest::newRow("text post sent with GET")
        << QByteArray("GET /api/t/add?{auth}&content=x HTTP/1.1\r\nConnection: close\r\n\r\n") << 405 << 14
        << "POST";
    QTest::newRow("API call without authorization")
        << QByteArray("GET /api/user/info?format=json HTTP/1.1\r\nConnection: close\r\n\r\n") << 401 << 1
        << "no authorization";
    // The header promises 2000000 bytes but only five follow. The refusal has to come from the
    // header alone; a sandbox that waited for the body would leave this request hanging.
    QTest::newRow("body over the limit") << QByteArray(
        head + "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: 2000000\r\n\r\n--XYZ")
                                         << 413 << 12 << "the limit is 1000000";
    QTest::newRow("chunked body") << QByteArray(
        head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                                  << 501 << 11 << "chunked";
    QTest::newRow("request line of garbage") << QByteArray("HELLO\r\n\r\n") << 400 << 11 << "request line";
    QTest::newRow("unknown HTTP version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505 << 11 << "HTTP/1.1";
    // 70000 bytes in one header are over 64 KiB, which is 65536.
    QTest::newRow("headers over 64 KiB")
        << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(70000, 'a') + "\r\n\r\n") << 431 << 11
        << "64 KiB";
    // Two lengths that disagree leave open where the body ends and the next request starts, so the
    // request is refused and neither is chosen.
    QTest::newRow("two different Content-Length headers")
        << QByteArray("POST /api/t/add HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << 400
        << 11 << "Content-Length";
    QTest::newRow("Content-Length that is no number")
        << QByteArray("POST /api/t/add HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << 400 << 11
        << "Content-Length";
    QTest::newRow("unknown page") << QByteArray("GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n") << 404
                                  << 13 << "nothing is served";
}

// Sends each row as raw bytes, since the program's client could not be made to produce most of
// them. The status and the errcode are checked separately because one HTTP status stands for
// several errors.
void TestSandbox::badRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(int, errcode);
    QFETCH(QString, says);

    // A valid authorization goes into the rows that have the placeholder, so they get past that
    // test and fail for the reason the row names.
    const QByteArray auth = "oauth_consumer_key=" + kKey.toUtf8()
        + "&oauth_token=" + m_client.c_accesstoken2_0.toUtf8() + "&oauth_version=2.0";
    request.replace("{auth}", auth).replace("{port}", QByteArray::number(m_sandbox.port()));
    const RawAnswer answer = rawExchange(m_sandbox.port(), request);
    QVERIFY(answer.answered);
    QCOMPARE(answer.status, status);
    const QJsonObject refused = json(answer.body);
    // Without a default an absent errcode reads as 0, and no row expects 0, so an answer that is
    // not in the usual form fails here.
    QCOMPARE(refused.value(QStringLiteral("errcode")).toInt(), errcode);
    QVERIFY2(refused.value(QStringLiteral("msg")).toString().contains(says), answer.body.constData());

    QCOMPARE(rawGet(m_sandbox.port(), "/").status, 200); // still serving
}

void TestSandbox::oversizedUploadThroughTheClient()
{
    const QString picture = m_dir.filePath(QStringLiteral("big.png"));
    // The file starts as a real PNG and is then padded past the limit of 1000000 bytes, so its
    // size is what must be refused. The client also has to read the answer properly although the
    // sandbox may give it before the upload is through; a lost connection would not give errcode
    // 12.
    putFile(picture, tinyPng() + QByteArray(1200000, 'x'));
    kivo::Dictionary post { { QStringLiteral("pic"), QStringLiteral("pic|png|") + picture },
        { QStringLiteral("content"), QStringLiteral("too big") } };
    const QJsonObject refused = json(m_client.Postpic(QStringLiteral("t/add_pic"), &post, true));
    QCOMPARE(refused.value(QStringLiteral("errcode")).toInt(), 12);
}

void TestSandbox::pipelinedRequestsAreAnsweredInOrder()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_sandbox.port());
    QVERIFY(socket.waitForConnected(10000));
    // Both requests go out in one write, before any answer. Only the second asks to close, so the
    // end of the connection marks the end of the second answer.
    socket.write("GET /doc/t/add HTTP/1.1\r\n\r\nGET /doc/user/info HTTP/1.1\r\nConnection: close\r\n\r\n");
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        all += socket.readAll();
    // Data that came together with the close is still in the socket's buffer when the loop ends,
    // so it is read once more.
    all += socket.readAll();
    QCOMPARE(all.count("HTTP/1.1 200 OK"), 2);
    QVERIFY(all.indexOf("<code>t/add</code>") < all.indexOf("<code>user/info</code>"));
}

// A sandbox of its own, because it is stopped and started again on the same data folder. The test
// tells two clocks apart: the sandbox's is moved by --now-offset and the client's by
// Clock::setFixed, first one and then both.
void TestSandbox::stateSurvivesRestartAndOAuth2TokensExpire()
{
    const QString data = m_dir.filePath(QStringLiteral("restart"));
    // No port is given, so the second start may get another one; that is why the client is
    // configured again after it.
    const QStringList common { QStringLiteral("--data"), data, QStringLiteral("--app-key"), kKey,
        QStringLiteral("--app-secret"), kSecret, QStringLiteral("--oauth2-lifetime"), QStringLiteral("60") };
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start(common), sandbox.output().constData());
    kivo::clsKivo client;
    configure(client, sandbox.root());
    QVERIFY(authorize(client, sandbox.port()));
    QCOMPARE(client.c_expiretime2_0, QStringLiteral("60"));

    kivo::Dictionary text { { QStringLiteral("content"), QStringLiteral("written before the restart") } };
    QCOMPARE(json(client.httpPost(QStringLiteral("t/add"), &text, true))
                 .value(QStringLiteral("errcode"))
                 .toInt(-1),
        0);
    const QString picture = m_dir.filePath(QStringLiteral("restart.png"));
    putFile(picture, tinyPng());
    kivo::Dictionary pic { { QStringLiteral("pic"), QStringLiteral("pic|png|") + picture },
        { QStringLiteral("content"), QStringLiteral("a picture before the restart") } };
    const QJsonObject added = json(client.Postpic(QStringLiteral("t/add_pic"), &pic, true));
    QCOMPARE(added.value(QStringLiteral("errcode")).toInt(-1), 0);
    const QString picId
        = added.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    // The call with this nonce is accepted now and must be refused after the restart. It also
    // fetches a fresh OAuth 2 token, so tokenBefore is read after it.
    QCOMPARE(errcodeWithNonce(QStringLiteral("keptnonce1"), [&] { return client.Get_oAuth2(); }), 0);
    const QString tokenBefore = client.c_accesstoken2_0;

    // Two minutes later by the sandbox's clock: the 60-second token is over.
    sandbox.stop();
    QVERIFY2(sandbox.start(common + QStringList { QStringLiteral("--now-offset"), QStringLiteral("120") }),
        sandbox.output().constData());
    configure(client, sandbox.root());
    client.c_baseUrl = sandbox.root() + QStringLiteral("/api/{0}");

    const RawAnswer home = rawGet(sandbox.port(), "/");
    QVERIFY(home.body.contains("written before the restart"));
    QVERIFY(home.body.contains("<img src=\"/pic/" + picId.toUtf8() + "\""));
    const RawAnswer image = rawGet(sandbox.port(), "/pic/" + picId.toUtf8());
    QCOMPARE(image.body, tinyPng());
    QVERIFY(image.head.contains("Content-Type: image/png"));

    kivo::Dictionary me { { QStringLiteral("format"), QStringLiteral("json") } };
    // The client's clock has not moved yet, so it takes its token for valid and sends it. The
    // sandbox, 120 seconds ahead, must find the 60 seconds over and answer 10.
    const QJsonObject expired = json(client.httpGet(QStringLiteral("user/info"), &me, true));
    QCOMPARE(expired.value(QStringLiteral("errcode")).toInt(), 10);
    QVERIFY(expired.value(QStringLiteral("msg")).toString().contains(QStringLiteral("expired")));

    // The client's clock two minutes on too: its own renewal test now asks
    // for a new token, and the nonces of before the restart are still known.
    kivo::Clock::setFixed(QDateTime::currentDateTime().addSecs(120));
    // 6 is the errcode of a nonce used twice, so the sandbox must have kept the nonce across the
    // restart. The refusal comes before the renewal below, which uses a nonce of its own.
    QCOMPARE(errcodeWithNonce(QStringLiteral("keptnonce1"), [&] { return client.Get_oAuth2(); }), 6);
    kivo::Dictionary again { { QStringLiteral("format"), QStringLiteral("json") } };
    const QJsonObject renewed = json(client.httpGet(QStringLiteral("user/info"), &again, true));
    QCOMPARE(renewed.value(QStringLiteral("errcode")).toInt(-1), 0);
    QVERIFY(client.c_accesstoken2_0 != tokenBefore);
    // The two posts are the text and the picture from before the restart.
    QCOMPARE(renewed.value(QStringLiteral("data")).toObject().value(QStringLiteral("tweetnum")).toInt(), 2);
}

void TestSandbox::settingsFile_data()
{
    QTest::addColumn<QString>("before"); // setting.ini before the start, UTF-8 here; "-" for no file
    QTest::addColumn<int>("exitCode"); // -1: it keeps running
    QTest::addColumn<QStringList>("after");

    QTest::newRow("no setting.ini yet")
        << QStringLiteral("-") << -1
        << QStringList { QStringLiteral("[微博]"), QStringLiteral("baseUrl=http://127.0.0.1:{port}/api/{0}"),
               QStringLiteral("request_tokenUrl=http://127.0.0.1:{port}/cgi-bin/request_token"),
               QStringLiteral("authorizeUrl=http://127.0.0.1:{port}/cgi-bin/authorize"),
               QStringLiteral("tokenUrl=http://127.0.0.1:{port}/cgi-bin/access_token"),
               QStringLiteral("App_Key=801234567"), QStringLiteral("App_Secret=") + kSecret,
               QStringLiteral("redirect_uri=null"), QStringLiteral("docRoot=http://127.0.0.1:{port}"),
               QStringLiteral("oauth2Host=http://127.0.0.1:{port}") };
    // Empty keys are filled in where they stand, other keys such as oauth_token stay untouched,
    // and the two keys that the section lacks are added at its end. The expected lines are in that
    // order.
    QTest::newRow("empty keys of a first start")
        << QStringLiteral(
               "[微博]\r\nbaseUrl=\r\nrequest_tokenUrl=\r\nauthorizeUrl=\r\ntokenUrl=\r\nApp_Key=\r\n"
               "App_Secret=\r\nredirect_uri=\r\noauth_token=kept\r\n")
        << -1
        << QStringList { QStringLiteral("[微博]"), QStringLiteral("baseUrl=http://127.0.0.1:{port}/api/{0}"),
               QStringLiteral("request_tokenUrl=http://127.0.0.1:{port}/cgi-bin/request_token"),
               QStringLiteral("authorizeUrl=http://127.0.0.1:{port}/cgi-bin/authorize"),
               QStringLiteral("tokenUrl=http://127.0.0.1:{port}/cgi-bin/access_token"),
               QStringLiteral("App_Key=801234567"), QStringLiteral("App_Secret=") + kSecret,
               QStringLiteral("redirect_uri=null"), QStringLiteral("oauth_token=kept"),
               QStringLiteral("docRoot=http://127.0.0.1:{port}"),
               QStringLiteral("oauth2Host=http://127.0.0.1:{port}") };
    // A complete file that names the sandbox's own address. Nothing may change in it, so the
    // expected lines are made from the same text.
    const QString sandboxFile
        = QStringLiteral("[other]\r\nx=1\r\n[微博]\r\nbaseUrl=http://127.0.0.1:{port}/api/{0}\r\n"
                         "request_tokenUrl=http://127.0.0.1:{port}/cgi-bin/request_token\r\n"
                         "authorizeUrl=http://127.0.0.1:{port}/cgi-bin/authorize\r\n"
                         "tokenUrl=http://127.0.0.1:{port}/cgi-bin/access_token\r\n"
                         "App_Key=801234567\r\nApp_Secret=")
        + kSecret
        + QStringLiteral("\r\nredirect_uri=null\r\ndocRoot=http://127.0.0.1:{port}\r\n"
                         "oauth2Host=http://127.0.0.1:{port}\r\naccess_token=abc\r\n");
    QTest::newRow("names this sandbox")
        << sandboxFile << -1 << sandboxFile.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QString other
        = QStringLiteral("[微博]\r\nbaseUrl=https://api.example.com/api/{0}\r\nApp_Key=real\r\n");
    // Another platform's address must not be overwritten: the sandbox gives up with exit code 3
    // and leaves the file as it was.
    QTest::newRow("names another platform")
        << other << 3 << other.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

void TestSandbox::settingsFile()
{
    QFETCH(QString, before);
    QFETCH(int, exitCode);
    QFETCH(QStringList, after);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setting.ini"));
    // Chosen ahead of the start because a file that names the sandbox has to hold a real port. The
    // sandbox must then listen on that one.
    const QString port = freePort();
    if (before != QStringLiteral("-"))
        putFile(path, gbk(QString(before).replace(QStringLiteral("{port}"), port)));
    const QByteArray original = fileBytes(path);

    SandboxProcess sandbox;
    // The key and secret come from the file when it has them, from the options otherwise.
    QStringList arguments { QStringLiteral("--settings"), path, QStringLiteral("--data"),
        dir.filePath(QStringLiteral("data")) };
    if (!before.contains(QStringLiteral("App_Key=8")))
        arguments << QStringLiteral("--app-key") << kKey << QStringLiteral("--app-secret") << kSecret;
    const bool running = sandbox.start(arguments);
    // From here a refused start: the file must be the same to the byte, including its real key.
    if (exitCode >= 0) {
        QVERIFY(!running);
        QCOMPARE(sandbox.exitCode(), exitCode);
        QVERIFY(sandbox.output().contains("names another platform"));
        QCOMPARE(fileBytes(path), original);
        return;
    }
    QVERIFY2(running, sandbox.output().constData());
    if (before.contains(QStringLiteral("127.0.0.1")))
        QCOMPARE(QString::number(sandbox.port()), port);

    const QByteArray bytes = fileBytes(path);
    QVERIFY(bytes.contains(gbk(QStringLiteral("[微博]"))));
    QStringList expected;
    // The port is filled in only now, since for files without an address the sandbox chose it. The
    // {0} in the base URL is the program's own placeholder and has to stay.
    for (const QString &line : after)
        expected.append(QString(line).replace(QStringLiteral("{port}"), QString::number(sandbox.port())));
    QCOMPARE(fromGbk(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), expected);
    // Qt reports the rights of the current user beside those of the owner, so the user's bits are
    // masked out. What remains must be reading and writing for the owner alone, as the file holds
    // the secret.
    QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The sandbox is set up as the file says: the program's flow works against it.
    kivo::clsKivo client;
    configure(client, sandbox.root());
    QVERIFY(client.Get_oauth_token().endsWith(QStringLiteral("oauth_callback_confirmed=true")));
}

void TestSandbox::settingsOfOthersAreRefused_data()
{
    QTest::addColumn<Untrusted>("what");
    QTest::addColumn<QString>("why");

    QTest::newRow("a link to another user's file")
        << Untrusted::LinkToOthersFile << QStringLiteral("which belongs to another user");
    QTest::newRow("another user's file")
        << Untrusted::OthersFile << QStringLiteral("it belongs to another user");
    QTest::newRow("a link to nothing") << Untrusted::DanglingLink << QStringLiteral("which does not exist");
    QTest::newRow("a file the group can write")
        << Untrusted::GroupWritableFile << QStringLiteral("it can be written by group or others");
    QTest::newRow("a folder others can write")
        << Untrusted::FolderOthersCanWrite << QStringLiteral("can be written by group or others");
    QTest::newRow("a FIFO") << Untrusted::Fifo << QStringLiteral("it is no regular file");
    QTest::newRow("a folder") << Untrusted::Folder << QStringLiteral("it is no regular file");
}

// The program's own rules for its setting.ini: a file another user chose
// would set the sandbox up, and the secret written into it would be theirs;
// a FIFO would hold the start for ever.
void TestSandbox::settingsOfOthersAreRefused()
{
    QFETCH(Untrusted, what);
    QFETCH(QString, why);
    // Simply a user other than root: files are given to it only when the test itself runs as root.
    constexpr uid_t kOther = 65534;
    const bool root = ::geteuid() == 0;

    QTemporaryDir dir;
    QString folder = dir.path();
    const QString path = dir.filePath(QStringLiteral("setting.ini"));
    const QString target = dir.filePath(QStringLiteral("elsewhere.ini"));
    const QByteArray text = "[微博]\r\n";
    QString watched; // a file that must stay as it is
    switch (what) {
    case Untrusted::LinkToOthersFile:
        // Only root can give a file away; for anyone else a file of root's will do.
        watched = root ? target : QStringLiteral("/etc/passwd");
        if (root) {
            putFile(target, text);
            QCOMPARE(::chown(QFile::encodeName(target).constData(), kOther, kOther), 0);
        }
        QVERIFY(QFile::link(watched, path));
        break;
    case Untrusted::OthersFile:
        if (!root)
            QSKIP("only root can make a file of another user");
        putFile(path, text);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), kOther, kOther), 0);
        watched = path;
        break;
    case Untrusted::DanglingLink:
        // The target is never made, so the link leads nowhere. The sandbox must not create the
        // file at the far end either.
        QVERIFY(QFile::link(target, path));
        break;
    case Untrusted::GroupWritableFile:
        putFile(path, text);
        // 0620 gives the owner reading and writing and the group writing alone, so the group's
        // right to write is the one thing wrong with it.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0620) == 0);
        watched = path;
        break;
    case Untrusted::FolderOthersCanWrite:
        putFile(path, text);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        watched = path;
        break;
    case Untrusted::Fifo:
        // With 0600 the FIFO has the rights a good file would have, so it can be refused only for
        // its type.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Untrusted::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    }
    // The link to nothing, the FIFO and the folder leave watched empty and are not read. Reading
    // the FIFO here would block the test, as nobody writes to it.
    const QByteArray before = watched.isEmpty() ? QByteArray() : fileBytes(watched);

    SandboxProcess sandbox;
    QVERIFY(!sandbox.start(
        { QStringLiteral("--settings"), path, QStringLiteral("--data"), dir.filePath(QStringLiteral("data")),
            QStringLiteral("--app-key"), kKey, QStringLiteral("--app-secret"), kSecret }));
    // Exit code 1 stands for a file that must not be used; a file that names another platform
    // gives 3, as settingsFile checks.
    QCOMPARE(sandbox.exitCode(), 1);
    const QString said = QString::fromUtf8(sandbox.output());
    QVERIFY2(said.startsWith(QStringLiteral("kivo-sandbox: ") + path + QStringLiteral(" is not used: ")),
        qPrintable(said));
    QVERIFY2(said.contains(why), qPrintable(said));
    // One line break means one line: the reason is all that the sandbox prints before it ends.
    QCOMPARE(said.count(u'\n'), 1);
    if (!watched.isEmpty()) {
        // Same bytes and no secret: the refusal has to come before anything is written, through
        // the link as well.
        QCOMPARE(fileBytes(watched), before);
        QVERIFY(!fileBytes(watched).contains(kSecret.toUtf8()));
    }
    // Nothing was started: not even the data folder was made.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("data"))));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

// Three sources have to agree: the list in the source tree, its copy beside the programs and the
// list the sandbox prints. A call added to the sandbox alone, or to the file alone, fails here,
// and so does a change of their order.
void TestSandbox::apiListFileNamesTheSandboxCalls()
{
    const QByteArray file
        = fileBytes(qEnvironmentVariable("KIVO_SOURCE_DIR") + QStringLiteral("/data/kivoapi.txt"));
    QVERIFY(!file.isEmpty());
    QCOMPARE(fileBytes(qEnvironmentVariable("KIVO_BIN_DIR") + QStringLiteral("/kivoapi.txt")), file);
    const QStringList lines = kivo::apiListFromBytes(file, QStringLiteral("GBK")).lines;

    SandboxProcess lister;
    QCOMPARE(lister.run({ QStringLiteral("--print-api-list") }), 0);
    QCOMPARE(lines, QString::fromUtf8(lister.output()).split(u'\n', Qt::SkipEmptyParts));

    // Each call's page holds the parameter table the explorer cuts out.
    for (const QString &line : lines) {
        const QStringList fields = line.split(u'|');
        // Checked before fields 2 and 4 are used. Field 4 is the path of the call's documentation
        // page, which is fetched from the shared sandbox.
        QCOMPARE(fields.size(), 5);
        const QString html = QString::fromUtf8(rawGet(m_sandbox.port(), fields.at(4).toUtf8()).body);
        const QString table = kivo::documentationFragment(html);
        QVERIFY2(!table.isEmpty(), qPrintable(line));
        // The names are joined by "=&", so "a=&b" gives a and b, and each must stand in a table
        // cell of its own.
        for (const QString &name : fields.at(2).split(QStringLiteral("=&")))
            QVERIFY2(
                table.contains(QStringLiteral("<td>") + name + QStringLiteral("</td>")), qPrintable(name));
    }
}

namespace {

// Complete answers at the front of what a client has read, taken off it.
QList<RawAnswer> takeAnswers(QByteArray &buffer)
{
    QList<RawAnswer> answers;
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        // Without the blank line that ends the headers there is no complete answer yet. The bytes
        // stay in the buffer, and the caller tries again when more have come.
        if (end < 0)
            return answers;
        RawAnswer answer;
        answer.head = buffer.left(end);
        // The line break in front ties the match to the start of a header line, and header names
        // are matched in either case.
        static const QRegularExpression length(
            QStringLiteral("\r\nContent-Length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = length.match(QString::fromLatin1(answer.head));
        const qsizetype size = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        // The headers may be complete before the body is. With 50 bytes of headers and a length of
        // 20, 74 bytes are needed: 50, then 4 for the blank line, then 20. Until then nothing is
        // taken off.
        if (buffer.size() < end + 4 + size)
            return answers;
        answer.body = buffer.mid(end + 4, size);
        // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
        answer.status = answer.head.mid(9, 3).toInt();
        answer.answered = true;
        buffer.remove(0, end + 4 + size);
        answers.append(answer);
    }
}

// Everything the server sends until it closes the connection.
QByteArray readToClose(QTcpSocket &socket)
{
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        all += socket.readAll();
    return all + socket.readAll();
}

// The client's token changes whenever it renews it, so the query has to be made afresh for each
// round of requests and not kept.
QByteArray oauth2Query(const kivo::clsKivo &client)
{
    return "oauth_consumer_key=" + kKey.toUtf8() + "&oauth_token=" + client.c_accesstoken2_0.toUtf8()
        + "&oauth_version=2.0";
}

} // namespace

void TestSandbox::pipeliningClientDoesNotHoldUpOthers()
{
    // 40,000 requests in one go, their answers not read for now. Every
    // thousandth names itself in its 404, so the order can be checked.
    constexpr int kCount = 40000;
    QByteArray pipeline;
    // The numbered requests are 0, 1000 and so on up to 39000, 40 in all. They ask for pages that
    // do not exist, and the 404 repeats the path; the others fetch a real page and make the bulk.
    for (int i = 0; i < kCount; ++i)
        pipeline += i % 1000 == 0 ? "GET /nothing/" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n"
                                  : QByteArray("GET /doc/t/add HTTP/1.1\r\n\r\n");
    QTcpSocket flood;
    flood.connectToHost(QStringLiteral("127.0.0.1"), m_sandbox.port());
    QVERIFY(flood.waitForConnected(10000));
    flood.write(pipeline);
    // Hand over what the connection takes; it stops taking once the answers pile up.
    while (flood.bytesToWrite() > 0 && flood.waitForBytesWritten(200)) { }

    // The flood's answers (some 90 MB of documentation pages) cannot all have
    // gone out while it reads nothing: whatever another client gets now, it
    // gets in the middle of the flood.
    QList<qint64> times;
    // The flood is not read during these five requests, so they test that the sandbox goes on
    // serving others while one connection is blocked.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        const RawAnswer page = rawGet(m_sandbox.port(), "/doc/user/info");
        times.append(clock.elapsed());
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<code>user/info</code>"));
    }
    std::sort(times.begin(), times.end());
    // The fastest of the five shows what the sandbox can do, so its bound is tight. A busy machine
    // may delay a single request, so the slowest gets 2000 ms.
    QVERIFY2(
        times.first() < 100, qPrintable(QStringLiteral("fastest answer after %1 ms").arg(times.first())));
    QVERIFY2(times.last() < 2000, qPrintable(QStringLiteral("slowest answer after %1 ms").arg(times.last())));

    QByteArray buffer;
    int answered = 0;
    // Waiting for data also sends what is left of the requests, so the rest of the pipeline goes
    // out while the answers are read.
    while (answered < kCount && flood.waitForReadyRead(10000)) {
        buffer += flood.readAll();
        for (const RawAnswer &answer : takeAnswers(buffer)) {
            // Answers come in the order of the requests, so the count so far is the number of the
            // request answered. The quotation mark after the number keeps 1000 from matching
            // 10000.
            if (answered % 1000 == 0) {
                QCOMPARE(answer.status, 404);
                QVERIFY2(answer.body.contains("/nothing/" + QByteArray::number(answered) + '"'),
                    answer.body.constData());
            } else {
                QCOMPARE(answer.status, 200);
            }
            ++answered;
        }
    }
    // No answer may be lost or left out because the client was slow to read.
    QCOMPARE(answered, kCount);
}

void TestSandbox::halfClosedClient_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArrayList>("answers"); // a text each answer holds, in order

    QTest::newRow("one request") << QByteArray("GET /doc/t/add HTTP/1.1\r\n\r\n")
                                 << QByteArrayList { "<code>t/add</code>" };
    QTest::newRow("two pipelined") << QByteArray(
        "GET /doc/t/add HTTP/1.1\r\n\r\nGET /doc/user/info HTTP/1.1\r\n\r\n")
                                   << QByteArrayList { "<code>t/add</code>", "<code>user/info</code>" };
    // "content=x" is the nine bytes announced. The request has no authorization and is refused,
    // but a refusal is an answer too and shows that the body was read to its end.
    QTest::newRow("a body") << QByteArray(
        "POST /api/t/add HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 9\r\n\r\ncontent=x")
                            << QByteArrayList { "no authorization" };
    // The complete request is answered; the second breaks off inside its headers and must get
    // nothing, not even an error.
    QTest::newRow("then one cut short")
        << QByteArray("GET /doc/t/add HTTP/1.1\r\n\r\nGET /doc/user/info HTTP/1.1\r\nHost")
        << QByteArrayList { "<code>t/add</code>" };
    QTest::newRow("only one cut short") << QByteArray("GET /doc/t/add HTTP/1.1\r\n") << QByteArrayList {};
}

void TestSandbox::halfClosedClient()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArrayList, answers);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_sandbox.port());
    QVERIFY(socket.waitForConnected(10000));
    socket.write(request);
    // The write side is about to be closed below Qt, so whatever Qt still holds in its own buffer
    // has to leave first or it would never be sent.
    while (socket.bytesToWrite() > 0)
        QVERIFY(socket.waitForBytesWritten(10000));
    // QTcpSocket has no call to close one direction only, so the descriptor is used directly. The
    // sandbox sees the end of the requests while the test can still read.
    QCOMPARE(::shutdown(int(socket.socketDescriptor()), SHUT_WR), 0);

    // Every complete request is answered, then the sandbox closes.
    QByteArray all = readToClose(socket);
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    const QList<RawAnswer> got = takeAnswers(all);
    QCOMPARE(got.size(), answers.size());
    for (qsizetype i = 0; i < answers.size(); ++i)
        QVERIFY2(got.at(i).body.contains(answers.at(i)), got.at(i).body.constData());
    // takeAnswers removes complete answers, so anything left would be a broken answer or one to
    // the request that was cut short.
    QVERIFY(all.isEmpty());
}

// Each of three rounds loads the sandbox over three connections, kills it in the middle, starts it
// again on the same data and compares that with what it had acknowledged. The rule tested: an
// answer with errcode 0 is a promise that outlasts the process. What was sent but not answered may
// have happened or not, but never by half.
void TestSandbox::killedDuringLoadLosesNothingAcknowledged()
{
    const QString data = m_dir.filePath(QStringLiteral("killed"));
    const QStringList arguments { QStringLiteral("--data"), data, QStringLiteral("--app-key"), kKey,
        QStringLiteral("--app-secret"), kSecret };
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start(arguments), sandbox.output().constData());
    kivo::clsKivo client;
    configure(client, sandbox.root());
    QVERIFY(authorize(client, sandbox.port()));
    // A signed call, unlike the one with the OAuth 2 token, carries a nonce. That makes it fit to
    // test whether used nonces outlast the kill.
    const auto signedUserInfo = [&] {
        kivo::Dictionary param { { QStringLiteral("format"), QStringLiteral("json") } };
        return client.httpGet1(QStringLiteral("user/info"), &param, true);
    };
    const auto pictureRequest = [&](const QByteArray &auth, const QByteArray &caption) {
        const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\n" + caption
            + "\r\n--B\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"a.png\"\r\n"
              "Content-Type: image/png\r\n\r\n"
            + tinyPng() + "\r\n--B--\r\n";
        return "POST /api/t/add_pic?" + auth
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(sandbox.port())
            + "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // Looks into the sandbox's data folder itself, because a picture left without its post could
    // not be seen from its answers.
    const auto pictureFile = [&](const QString &id) { return data + QStringLiteral("/pics/") + id + ".png"; };

    enum class Kind { Text, Picture, Deletion };
    // What the sandbox has confirmed: the post's id and the text it must still have after the
    // restart.
    struct Acknowledged
    {
        QString id;
        QByteArray text;
        bool picture = false;
    };
    // Kept across the rounds, so a post from the first round is checked again after the second and
    // third kill.
    QList<Acknowledged> acknowledged;
    QStringList deletable, deleted; // picture posts made to be deleted; those whose deletion was answered
    // Killed after this many more answers each round, with posts and deletions still on their way.
    for (const int more : { 3, 17, 40 }) {
        // Made in each round, since the client may have renewed its token in the checks of the
        // round before; the port may have changed with the restart as well.
        const QByteArray auth = oauth2Query(client);
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(sandbox.port()) + "\r\n";

        // Picture posts to delete in this round, in place before it begins.
        QStringList toDelete;
        {
            constexpr int kToDelete = 30;
            QByteArray made;
            for (int i = 0; i < kToDelete; ++i)
                made += pictureRequest(auth, "to be deleted " + QByteArray::number(i));
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), sandbox.port());
            QVERIFY(socket.waitForConnected(10000));
            socket.write(made);
            QByteArray in;
            while (toDelete.size() < kToDelete && socket.waitForReadyRead(10000)) {
                in += socket.readAll();
                for (const RawAnswer &answer : takeAnswers(in)) {
                    const QJsonObject o = json(answer.body);
                    // These posts are the ground for the round's deletions, so each has to succeed
                    // and its id is kept.
                    QCOMPARE(o.value(QStringLiteral("errcode")).toInt(-1), 0);
                    toDelete.append(
                        o.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString());
                }
            }
            QCOMPARE(toDelete.size(), kToDelete);
        }
        deletable += toDelete;

        QByteArray texts, pictures, deletions;
        // 60 texts, 60 pictures and 30 deletions make 150 requests a round. The largest round
        // stops after 40 answers, so there is work still under way when the kill comes.
        for (int i = 0; i < 60; ++i) {
            const QByteArray text = "round " + QByteArray::number(more) + " text " + QByteArray::number(i);
            const QByteArray form = "content=" + text;
            texts += "POST /api/t/add?" + auth + " HTTP/1.1\r\n" + host
                + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                + QByteArray::number(form.size()) + "\r\n\r\n" + form;
            pictures += pictureRequest(
                auth, "round " + QByteArray::number(more) + " picture " + QByteArray::number(i));
        }
        for (const QString &id : toDelete) {
            const QByteArray form = "id=" + id.toUtf8();
            deletions += "POST /api/t/del?" + auth + " HTTP/1.1\r\n" + host
                + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                + QByteArray::number(form.size()) + "\r\n\r\n" + form;
        }

        // Three connections, so that texts, pictures and deletions are mixed in the sandbox and
        // the kill can fall between any of them.
        QTcpSocket textSocket, pictureSocket, deletionSocket;
        QByteArray textIn, pictureIn, deletionIn;
        int textsAnswered = 0, picturesAnswered = 0, deletionsAnswered = 0, round = 0;
        QEventLoop loop;
        // Takes the complete answers off one connection and notes what they confirm. Pipelined
        // answers come in order, so the count so far is the index of the request: with 5 answered,
        // the next in round 17 belongs to "round 17 text 5". The word in what has to be the one
        // used in building the requests.
        auto collect = [&](QTcpSocket &socket, QByteArray &in, int &answered, const char *what, Kind kind) {
            in += socket.readAll();
            for (const RawAnswer &answer : takeAnswers(in)) {
                const QJsonObject o = json(answer.body);
                const QString id
                    = o.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
                if (o.value(QStringLiteral("errcode")).toInt(-1) == 0) {
                    if (kind == Kind::Deletion)
                        deleted.append(id);
                    else
                        acknowledged.append({ id,
                            "round " + QByteArray::number(more) + ' ' + what + ' '
                                + QByteArray::number(answered),
                            kind == Kind::Picture });
                }
                // Refusals are counted too, or the numbers in the texts would no longer fit the
                // requests.
                ++answered;
                if (++round == more)
                    loop.quit();
            }
        };
        QObject::connect(&textSocket, &QTcpSocket::readyRead,
            [&] { collect(textSocket, textIn, textsAnswered, "text", Kind::Text); });
        QObject::connect(&pictureSocket, &QTcpSocket::readyRead,
            [&] { collect(pictureSocket, pictureIn, picturesAnswered, "picture", Kind::Picture); });
        QObject::connect(&deletionSocket, &QTcpSocket::readyRead,
            [&] { collect(deletionSocket, deletionIn, deletionsAnswered, "deletion", Kind::Deletion); });
        for (QTcpSocket *socket : { &textSocket, &pictureSocket, &deletionSocket }) {
            socket->connectToHost(QStringLiteral("127.0.0.1"), sandbox.port());
            QVERIFY(socket->waitForConnected(10000));
        }
        // A signed call acknowledged before the kill: its nonce stays used after it.
        const QString nonce = QStringLiteral("killed%1").arg(more);
        // The name holds the round's number, so each round uses a nonce not seen before. The call
        // is done before the load starts, so it is surely acknowledged by the time of the kill.
        QCOMPARE(errcodeWithNonce(nonce, signedUserInfo), 0);
        textSocket.write(texts);
        pictureSocket.write(pictures);
        deletionSocket.write(deletions);
        // Ends the wait if the answers stop coming; the check after the loop then fails, where the
        // test would otherwise hang.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        // May be more than asked for, since a single read can bring several answers.
        QVERIFY(round >= more);
        // Killed and not stopped, so the sandbox has no chance to write anything out at its end.
        // What it has acknowledged must be on disk by now.
        sandbox.kill();
        // Answers sent before the kill and not read yet were acknowledged too.
        for (auto [socket, in, answered, what, kind] :
            { std::tuple { &textSocket, &textIn, &textsAnswered, "text", Kind::Text },
                std::tuple { &pictureSocket, &pictureIn, &picturesAnswered, "picture", Kind::Picture },
                std::tuple {
                    &deletionSocket, &deletionIn, &deletionsAnswered, "deletion", Kind::Deletion } }) {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(10000))
                collect(*socket, *in, *answered, what, kind);
            // Picks up what arrived together with the close. Calling collect again is harmless
            // when there is nothing new, because answers already taken are off the buffer.
            collect(*socket, *in, *answered, what, kind);
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
        }

        // Everything acknowledged so far, this round and before, is there.
        QVERIFY2(sandbox.start(arguments), sandbox.output().constData());
        // Needed after each start, as the port may be another one.
        configure(client, sandbox.root());
        const auto show = [&](const QString &id) {
            kivo::Dictionary param { { QStringLiteral("id"), id } };
            return json(client.httpGet(QStringLiteral("t/show"), &param, true));
        };
        for (const Acknowledged &post : acknowledged) {
            const QJsonObject shown = show(post.id);
            QCOMPARE(shown.value(QStringLiteral("errcode")).toInt(-1), 0);
            QCOMPARE(shown.value(QStringLiteral("data"))
                         .toObject()
                         .value(QStringLiteral("text"))
                         .toString()
                         .toUtf8(),
                post.text);
            // The picture is compared byte by byte: a file that was half written at the kill would
            // not do.
            if (post.picture)
                QCOMPARE(rawGet(sandbox.port(), "/pic/" + post.id.toUtf8()).body, tinyPng());
        }
        // A post to delete is there with its picture, or gone with it; an
        // acknowledged deletion took both.
        for (const QString &id : std::as_const(deletable)) {
            const int errcode = show(id).value(QStringLiteral("errcode")).toInt(-1);
            // 0 means the post is there and 16 that it is gone. Any other code would be a post
            // that is neither.
            QVERIFY2(errcode == 0 || errcode == 16, qPrintable(id));
            if (errcode == 0) {
                // A deletion that was answered must not come undone. One that was not answered may
                // leave the post, but then with its whole picture.
                QVERIFY2(!deleted.contains(id), qPrintable(id));
                QCOMPARE(rawGet(sandbox.port(), "/pic/" + id.toUtf8()).body, tinyPng());
            } else {
                QVERIFY2(!QFile::exists(pictureFile(id)), qPrintable(id));
            }
        }
        // No picture is left that no post names.
        for (const QString &file : QDir(data + QStringLiteral("/pics")).entryList(QDir::Files)) {
            // The file is named after its post: "12.png" gives 12. A picture stored just before
            // the kill, whose post was never recorded, must be gone after the restart.
            const QString id = file.section(u'.', 0, 0);
            QVERIFY2(show(id).value(QStringLiteral("errcode")).toInt(-1) == 0, qPrintable(file));
        }
        // The same nonce again after the restart: 6 means that it is still known as used.
        QCOMPARE(errcodeWithNonce(nonce, signedUserInfo), 6);
    }
    // The rounds wait for answers of any kind, but only successes are in these lists. The sum of
    // 60 therefore fails if the sandbox refused requests under load.
    QVERIFY(acknowledged.size() + deleted.size() >= 3 + 17 + 40);
    // Without a confirmed deletion the checks on deleted posts would have tested nothing.
    QVERIFY(!deleted.isEmpty());
}

void TestSandbox::logIsPrivateAndHoldsNoSecret()
{
    // The sandbox as scripts/run starts it, with a world-readable log of an
    // earlier run in the way.
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("setting.ini"));
    const QString log = dir.filePath(QStringLiteral("sandbox.log"));
    putFile(log, "an older log\n");
    // The older log can be read by group and others. The new run must narrow that, and not just
    // write into the file with the rights it finds.
    QVERIFY(QFile::setPermissions(
        log, QFile::permissions(log) | QFileDevice::ReadOther | QFileDevice::ReadGroup));
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script is pointed at the build under test: its build folder is the one above the folder
    // of the programs.
    environment.insert(
        QStringLiteral("KIVO_BUILD_DIR"), qEnvironmentVariable("KIVO_BIN_DIR") + QStringLiteral("/.."));
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    // What follows the -c text becomes $0, $1 and so on: the source folder is $0, then come the
    // settings, the data folder and the log. The read at the end keeps the shell, and with it the
    // sandbox, running until its input is closed.
    script.start(QStringLiteral("bash"),
        { QStringLiteral("-c"),
            QStringLiteral("source \"$0/scripts/lib.sh\" && start_sandbox \"$1\" \"$2\" \"$3\" && read -r"),
            qEnvironmentVariable("KIVO_SOURCE_DIR"), settings, dir.filePath(QStringLiteral("data")), log });
    QByteArray said;
    while (!said.contains("requests are logged in") && script.waitForReadyRead(20000))
        said += script.readAll();
    QVERIFY2(said.contains("requests are logged in"), said.constData());
    QVERIFY2(said.contains("key and secret in " + settings.toUtf8()), said.constData());

    const QString port
        = QUrl(fromGbk(fileBytes(settings)).section(QStringLiteral("baseUrl="), 1).section(u'\r', 0, 0))
              .toString()
              .section(u':', 2)
              .section(u'/', 0, 0);
    QVERIFY(!port.isEmpty());
    const QString root = QStringLiteral("http://127.0.0.1:") + port;
    kivo::clsKivo client;
    configure(client, root);
    // No key or secret is passed to the script, so both are read from the setting.ini that the run
    // has filled in.
    const QString fileSecret
        = fromGbk(fileBytes(settings)).section(QStringLiteral("App_Secret="), 1).section(u'\r', 0, 0);
    QVERIFY(!fileSecret.isEmpty());
    client.c_App_Secret = fileSecret;
    client.c_App_Key
        = fromGbk(fileBytes(settings)).section(QStringLiteral("App_Key="), 1).section(u'\r', 0, 0);
    // The whole flow runs so that each kind of secret has passed through the sandbox: the request
    // token, the access token, the OAuth 2 tokens and, with the signed call at the end, a
    // signature.
    client.Get_oauth_token();
    const QString requestSecret = client.c_oauth_token_secret;
    client.c_oauth_verifier = grant(quint16(port.toUShort()), client.c_oauth_token);
    QVERIFY(client.Get_access_token().contains(QStringLiteral("&name=")));
    QCOMPARE(json(client.Get_oAuth2()).value(QStringLiteral("errcode")).toInt(-1), 0);
    kivo::Dictionary me { { QStringLiteral("format"), QStringLiteral("json") } };
    QCOMPARE(json(client.httpGet(QStringLiteral("user/info"), &me, true))
                 .value(QStringLiteral("errcode"))
                 .toInt(-1),
        0);
    kivo::Dictionary signedMe { { QStringLiteral("format"), QStringLiteral("json") } };
    QCOMPARE(json(client.httpGet1(QStringLiteral("user/info"), &signedMe, true))
                 .value(QStringLiteral("errcode"))
                 .toInt(-1),
        0);

    script.closeWriteChannel(); // the script ends, and its trap stops the sandbox
    QVERIFY(script.waitForFinished(20000));

    QCOMPARE(QFile::permissions(log) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray text = fileBytes(log);
    // First proof that the log did record the calls; an empty log would hold no secret either.
    QVERIFY2(text.contains("GET /api/user/info?"), text.constData());
    QVERIFY(!text.contains("an older log"));
    for (const QString &secret : { fileSecret, requestSecret, client.c_oauth_token, client.c_access_token,
             client.c_access_token_secret, client.c_accesstoken2_0, client.c_refreshtoken2_0 }) {
        // Any text contains the empty string, so an empty value would fail the next check for the
        // wrong reason. It also shows that the flow did fill each field.
        QVERIFY(!secret.isEmpty());
        QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(secret));
    }
    // Every value of every query is masked, the signatures among them.
    static const QRegularExpression value(QStringLiteral("=(?!\\*\\*\\*)"));
    for (const QByteArray &line : text.split('\n')) {
        // The second word of such a line is the address. In "a=***&b=***" the expression finds
        // nothing; in "a=***&b=1" it matches the second equals sign.
        if (line.startsWith("GET ") || line.startsWith("POST "))
            QVERIFY2(!value.match(QString::fromUtf8(line).section(u' ', 1, 1)).hasMatch(), line.constData());
    }
}

// The rows fix the whole file, not just the keys: bytes that are no valid GBK, comments, blank
// lines and the kind of line end must come through. A value goes in right after its equals sign,
// so "App_Key = " becomes "App_Key =801234567", with the blank before the sign kept.
void TestSandbox::settingsFillChangesOnlyItsLines_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // {port} filled in

    const QByteArray section = gbk(QStringLiteral("[微博]"));
    // Takes the line end as an argument because added lines must follow the file's own: CR LF in
    // two rows, a bare LF in the other.
    auto lines = [](const QList<QByteArray> &keys, const QByteArray &eol) {
        QByteArray out;
        for (const QByteArray &key : keys)
            out += key + eol;
        return out;
    };
    const QByteArray base = "baseUrl=http://127.0.0.1:{port}/api/{0}";
    // The keys that the first two rows lack, in the order in which the sandbox adds them at the
    // end of the section, ahead of the blank line before the next one. baseUrl and App_Key are not
    // among them, since those rows have them already.
    const QList<QByteArray> added { "request_tokenUrl=http://127.0.0.1:{port}/cgi-bin/request_token",
        "authorizeUrl=http://127.0.0.1:{port}/cgi-bin/authorize",
        "tokenUrl=http://127.0.0.1:{port}/cgi-bin/access_token", "App_Secret=" + kSecret.toUtf8(),
        "redirect_uri=null", "docRoot=http://127.0.0.1:{port}", "oauth2Host=http://127.0.0.1:{port}" };

    // Bytes that are no GBK, and a comment in GBK, in the sections around.
    QTest::newRow("invalid GBK in the other sections")
        << QByteArray("[other]\r\nname=\xff\x80\x81\r\n; " + gbk(QStringLiteral("注释")) + "\r\n" + section
               + "\r\nbaseUrl=\r\nApp_Key=\r\noauth_token=kept\r\n\r\n[third]\r\nz=\x81\r\n")
        << QByteArray("[other]\r\nname=\xff\x80\x81\r\n; " + gbk(QStringLiteral("注释")) + "\r\n" + section
               + "\r\n" + base + "\r\nApp_Key=801234567\r\noauth_token=kept\r\n" + lines(added, "\r\n")
               + "\r\n[third]\r\nz=\x81\r\n");
    // LF line ends, a spaced key, and no line end after the last line.
    QTest::newRow("LF, spaced key, no last line end")
        << QByteArray(section + "\nApp_Key = \nbaseUrl=")
        << QByteArray(section + "\nApp_Key =801234567\n" + base + "\n" + lines(added, "\n"));
    // The last line has no line end, so it gets one before the new section. With the section
    // missing, the keys come in their full order: baseUrl, three addresses, App_Key, then the
    // other four.
    QTest::newRow("section still missing")
        << QByteArray("[other]\r\nx=\xff\x80\x81")
        << QByteArray("[other]\r\nx=\xff\x80\x81\r\n" + section + "\r\n"
               + lines(QList<QByteArray> { base } + QList<QByteArray> { added.mid(0, 3) }
                       + QList<QByteArray> { "App_Key=801234567" } + added.mid(3),
                   "\r\n"));
}

void TestSandbox::settingsFillChangesOnlyItsLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setting.ini"));
    putFile(path, before);
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start({ QStringLiteral("--settings"), path, QStringLiteral("--data"),
                 dir.filePath(QStringLiteral("data")), QStringLiteral("--app-key"), kKey,
                 QStringLiteral("--app-secret"), kSecret }),
        sandbox.output().constData());
    // Compared as bytes and not as decoded text, because decoding would turn the invalid bytes
    // into replacement characters and hide a change to them.
    QCOMPARE(fileBytes(path), after.replace("{port}", QByteArray::number(sandbox.port())));
}

// No widgets are needed here, but the sockets, processes and timers do need the application object
// that this main creates.
QTEST_GUILESS_MAIN(TestSandbox)
#include "tst_sandbox.moc"
