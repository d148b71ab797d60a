// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "FakeServer.h"
#include "SeamGuard.h"
#include "client/OAuthCheck.h"
#include "modules/Module_Comfun.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"

#include <QTcpServer>
#include <QTest>

using kivo::clsKivo;
using kivotest::Pairs;

namespace {

// Tests how clsKivo obtains its tokens: the OAuth 1.0 request token and access token, the exchange
// for an OAuth 2 token and its timed renewal. One group of tests checks the signed request as it
// arrives at a local fake server. The others feed in prepared answers and check which fields
// change. An answer that is not accepted must leave the stored tokens as they were, so the tests
// start from known old values. The clock is fixed, which makes the stored time and the limit for
// renewal exact to the second.
const QDateTime kFixedNow(QDate(2012, 5, 3), QTime(14, 22, 1));
const QByteArray kExchangePath = "/api/auth/get_oauth2_token";
// Default answer of the server. The lifetime is a JSON number here, while the client keeps it as
// the text "7200".
const QByteArray kSuccess
    = R"({"errcode":0,"data":{"accesstoken":"a2","expiretime":7200,"refreshtoken":"r2"}})";

// Runs the operation named in a data row. Any name other than the first three, such as "renewal",
// leads to Get_oAuth2ByRefreshToken.
QString run(clsKivo &k, const QString &op)
{
    if (op == "request")
        return k.Get_oauth_token();
    if (op == "access")
        return k.Get_access_token();
    if (op == "exchange")
        return k.Get_oAuth2();
    return k.Get_oAuth2ByRefreshToken();
}

// Copies the four OAuth 2 fields of a client so that a test can show that they changed together or
// not at all. A field added to the group has to be added here too, or changes to it go unnoticed.
struct OAuth2Fields
{
    QString token, lifetime, refresh, time;
    explicit OAuth2Fields(const clsKivo &k)
        : token(k.c_accesstoken2_0)
        , lifetime(k.c_expiretime2_0)
        , refresh(k.c_refreshtoken2_0)
        , time(k.c_getTokenTime)
    {
    }
    // The defaulted comparison covers all four strings.
    bool operator==(const OAuth2Fields &) const = default;
};

} // namespace

// The server listens for the whole run, while init renews the guard, settings, answer, clock and
// nonce for each data row. A test that needs another answer calls answerWith or setHandler after
// that.
class TstOAuth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signedRequests_data();
    void signedRequests();
    void requestTokenAnswers_data();
    void requestTokenAnswers();
    void accessTokenAnswers_data();
    void accessTokenAnswers();
    void exchangeAnswers_data();
    void exchangeAnswers();
    void renewalBoundary_data();
    void renewalBoundary();
    void renewalUntilSuccess();
    void transportFailure_data();
    void transportFailure();

private:
    clsKivo client() const;
    void answerWith(const QByteArray &body);

    kivotest::FakeServer server;
    std::optional<kivotest::SeamGuard> seams;
};

void TstOAuth::initTestCase()
{
    QVERIFY(server.listen());
}

void TstOAuth::init()
{
    // The guard is built before the settings, clock and nonce source below are replaced, and
    // cleanup destroys it once the row is over.
    seams.emplace();
    kivo::KivoConfig config;
    // The exchange and the renewal take their host from this setting, whereas the request token
    // and access token addresses are fields of the client.
    config.oauth2Host = server.baseUrl();
    kivo::setKivoConfig(config);
    // Forgets the requests of the previous row, as the tests count from zero.
    server.clear();
    answerWith(kSuccess);
    kivo::Clock::setFixed(kFixedNow);
    kivo::setNonceSource([](int) { return QString("d123456789"); });
}

void TstOAuth::cleanup()
{
    seams.reset();
}

void TstOAuth::answerWith(const QByteArray &body)
{
    // The handler keeps its own copy of the body, because it is called after this function has
    // returned.
    server.setHandler(
        [body](const kivotest::RecordedRequest &) { return kivotest::FakeResponse::text(body); });
}

// The request token pair (rt, rts) and the access token pair (at1, ats1) differ, so a test can
// tell which pair was used or overwritten. The OAuth 2 fields are not set, so a renewal is due
// unless a test fills them in.
clsKivo TstOAuth::client() const
{
    clsKivo k;
    k.c_request_tokenUrl = server.baseUrl() + "/cgi-bin/request_token";
    k.c_tokenUrl = server.baseUrl() + "/cgi-bin/access_token";
    k.c_App_Key = "appkey";
    k.c_App_Secret = "appsecret";
    // This is the word "null" as text, and it is sent as such: "oauth_callback=null".
    k.c_redirect_uri = "null";
    k.c_oauth_token = "rt";
    k.c_oauth_token_secret = "rts";
    k.c_oauth_verifier = "123456";
    k.c_access_token = "at1";
    k.c_access_token_secret = "ats1";
    return k;
}

void TstOAuth::signedRequests_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("callback");
    QTest::addColumn<QByteArray>("path");
    // The placeholders are filled in by the test, since the nonce is searched for and the
    // signature depends on it.
    QTest::addColumn<QByteArray>("query"); // {N} nonce, {T} timestamp, {S} signature
    QTest::addColumn<QByteArray>("key");
    // Keys that are left out of the signed text. The signature itself is among them in every row.
    QTest::addColumn<QList<QByteArray>>("notSigned");
    const QList<QByteArray> signatureOnly { "oauth_signature" };
    // There is no token yet, so the HMAC key ends with the "&" and has no second secret.
    QTest::newRow("request token") << "request"
                                   << "null" << QByteArray("/cgi-bin/request_token")
                                   << QByteArray(
                                          "oauth_callback=null&oauth_consumer_key=appkey&oauth_nonce={N}"
                                          "&oauth_signature={S}&oauth_signature_method=HMAC-SHA1"
                                          "&oauth_timestamp={T}&oauth_version=1.0")
                                   << QByteArray("appsecret&") << signatureOnly;
    // The ":" and "/" of the callback are expected unescaped in the query; only the text to be
    // signed encodes them.
    QTest::newRow("request token, callback address")
        << "request"
        << "http://127.0.0.1/cb" << QByteArray("/cgi-bin/request_token")
        << QByteArray(
               "oauth_callback=http://127.0.0.1/cb&oauth_consumer_key=appkey&oauth_nonce={N}"
               "&oauth_signature={S}&oauth_signature_method=HMAC-SHA1&oauth_timestamp={T}&oauth_version=1.0")
        << QByteArray("appsecret&") << signatureOnly;
    // The token secret travels in the query but is not part of the signed text. It does enter the
    // HMAC key, as "appsecret&rts".
    QTest::newRow("access token") << "access"
                                  << "null" << QByteArray("/cgi-bin/access_token")
                                  << QByteArray(
                                         "oauth_consumer_key=appkey&oauth_nonce={N}&oauth_signature={S}"
                                         "&oauth_signature_method=HMAC-SHA1&oauth_timestamp={T}"
                                         "&oauth_token=rt&oauth_token_secret=rts&oauth_verifier=123456"
                                         "&oauth_version=1.0")
                                  << QByteArray("appsecret&rts")
                                  << QList<QByteArray> { "oauth_signature", "oauth_token_secret" };
    // Signed with the access token pair and not with the request token pair. The callback is named
    // "callbackurl" here, which sorts before the oauth fields.
    QTest::newRow("exchange") << "exchange"
                              << "null" << kExchangePath
                              << QByteArray("callbackurl=null&oauth_consumer_key=appkey&oauth_nonce={N}"
                                            "&oauth_signature={S}&oauth_signature_method=HMAC-SHA1"
                                            "&oauth_timestamp={T}&oauth_token=at1&oauth_version=1.0")
                              << QByteArray("appsecret&ats1") << signatureOnly;
}

void TstOAuth::signedRequests()
{
    QFETCH(QString, op);
    QFETCH(QString, callback);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, key);
    QFETCH(QList<QByteArray>, notSigned);
    const QByteArray url = server.baseUrl().toUtf8() + path;
    const QByteArray timestamp = QByteArray::number(kFixedNow.toSecsSinceEpoch());
    // Works on a copy of the template, since replace edits in place and the lambda runs once for
    // every nonce tried.
    const auto filled = [&](const QString &nonce, const QByteArray &signature) {
        return QByteArray(query)
            .replace("{N}", nonce.toUtf8())
            .replace("{T}", timestamp)
            .replace("{S}", signature);
    };
    // The signature placeholder may be filled with nothing here, because every row excludes
    // "oauth_signature" from the signed pairs.
    const auto expectedSignature = [&](const QString &nonce) {
        return kivotest::signatureFor("GET", url, kivotest::splitPairs(filled(nonce, {})), notSigned, key);
    };
    // Looks for a nonce whose signature has both "+" and "/", the two characters whose unescaped
    // arrival is checked below.
    const QString nonce = kivotest::nonceWithPlusAndSlash(expectedSignature);
    QVERIFY(!nonce.isEmpty());
    // Has to be installed before run, so that the client uses the nonce the expected signature was
    // computed for.
    kivo::setNonceSource([nonce](int) { return nonce; });

    clsKivo k = client();
    k.c_redirect_uri = callback;
    run(k, op);
    QCOMPARE(server.requests().size(), 1);
    const kivotest::RecordedRequest r = server.lastRequest();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.path(), path);
    QCOMPARE(r.body, QByteArray());
    // Compares the raw query byte for byte, so the order of the fields counts, as does any
    // escaping.
    QCOMPARE(r.query(), filled(nonce, expectedSignature(nonce)));

    // From what arrived: the signature verifies, its "+" and "/" unencoded.
    const Pairs received = kivotest::splitPairs(r.query());
    const QByteArray signature = kivotest::valueOf(received, "oauth_signature");
    QVERIFY(signature.contains('+') && signature.contains('/'));
    // Recomputed from the received pairs, this holds only if the client signed exactly what it
    // sent.
    QCOMPARE(kivotest::signatureFor("GET", url, received, notSigned, key), signature);
}

void TstOAuth::requestTokenAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("secret");
    QTest::newRow("token and secret")
        << QByteArray("oauth_token=T1&oauth_token_secret=S1&oauth_callback_confirmed=true") << "T1"
        << "S1";
    // Without "oauth_callback_confirmed=true" the pair is not taken over, even though both values
    // are present.
    QTest::newRow("not confirmed") << QByteArray("oauth_token=T1&oauth_token_secret=S1") << "rt"
                                   << "rts";
    // Names and the word "true" match in any case, but the values keep theirs: "AbC" is stored as
    // it came.
    QTest::newRow("capital names") << QByteArray(
        "OAUTH_TOKEN=AbC&OAUTH_TOKEN_SECRET=DeF&OAUTH_CALLBACK_CONFIRMED=TRUE")
                                   << "AbC"
                                   << "DeF";
    // A "$$" in one value rejects the whole answer, so the secret is not stored either.
    QTest::newRow("$$ in a value") << QByteArray(
        "oauth_token=T$$1&oauth_token_secret=S1&oauth_callback_confirmed=true")
                                   << "rt"
                                   << "rts";
    QTest::newRow("empty token") << QByteArray(
        "oauth_token=&oauth_token_secret=S1&oauth_callback_confirmed=true")
                                 << "rt"
                                 << "rts";
    // Token and secret are treated differently: an empty token rejects the answer, while an empty
    // secret is stored.
    QTest::newRow("empty secret") << QByteArray(
        "oauth_token=T1&oauth_token_secret=&oauth_callback_confirmed=true")
                                  << "T1"
                                  << "";
    // A line end after "true" must not spoil the confirmation.
    QTest::newRow("ends in LF") << QByteArray(
        "oauth_token=T1&oauth_token_secret=S1&oauth_callback_confirmed=true\n")
                                << "T1"
                                << "S1";
    QTest::newRow("ends in CRLF") << QByteArray(
        "oauth_token=T1&oauth_token_secret=S1&oauth_callback_confirmed=true\r\n")
                                  << "T1"
                                  << "S1";
    QTest::newRow("error text") << QByteArray("errcode=3&msg=bad signature") << "rt"
                                << "rts";
    QTest::newRow("empty body") << QByteArray() << "rt"
                                << "rts";
}

void TstOAuth::requestTokenAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QFETCH(QString, secret);
    answerWith(body);
    clsKivo k = client();
    // The caller gets the complete answer, line ends included, whether or not anything was stored.
    QCOMPARE(k.Get_oauth_token(), QString::fromUtf8(body));
    QCOMPARE(k.c_oauth_token, token);
    QCOMPARE(k.c_oauth_token_secret, secret);
}

void TstOAuth::accessTokenAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("secret");
    // The secret ends at the next "&": "S2&name=N" gives "S2". Unlike the request token, this
    // answer needs no confirmation field.
    QTest::newRow("one further pair") << QByteArray("oauth_token=T2&oauth_token_secret=S2&name=N") << "T2"
                                      << "S2";
    QTest::newRow("two further pairs")
        << QByteArray("oauth_token=T2&oauth_token_secret=S2&name=N&nick=K") << "T2"
        << "S2";
    QTest::newRow("ends after the secret") << QByteArray("oauth_token=T2&oauth_token_secret=S2") << "T2"
                                           << "S2";
    QTest::newRow("ends in LF") << QByteArray("oauth_token=T2&oauth_token_secret=S2\n") << "T2"
                                << "S2";
    // The line end closes the secret and must not become part of it, since the secret goes into
    // the HMAC key of later requests.
    QTest::newRow("ends in CRLF") << QByteArray("oauth_token=T2&oauth_token_secret=S2\r\n") << "T2"
                                  << "S2";
    // A carriage return by itself ends the secret too, and the text "rest" after it is dropped.
    QTest::newRow("CR alone") << QByteArray("oauth_token=T2&oauth_token_secret=S2\rrest") << "T2"
                              << "S2";
    QTest::newRow("further pair, then CRLF")
        << QByteArray("oauth_token=T2&oauth_token_secret=S2&name=N\r\n") << "T2"
        << "S2";
    QTest::newRow("capital names") << QByteArray("OAUTH_TOKEN=Tk&OAUTH_TOKEN_SECRET=Sx&NAME=n") << "Tk"
                                   << "Sx";
    // As with the request token, "$$" makes the answer unusable and both old values stay.
    QTest::newRow("$$ in the secret") << QByteArray("oauth_token=T2&oauth_token_secret=S$$2&name=N") << "at1"
                                      << "ats1";
    QTest::newRow("empty token") << QByteArray("oauth_token=&oauth_token_secret=S2&name=N") << "at1"
                                 << "ats1";
    // An empty secret is accepted here as well and replaces "ats1".
    QTest::newRow("empty secret") << QByteArray("oauth_token=T2&oauth_token_secret=&name=N") << "T2"
                                  << "";
    QTest::newRow("error text") << QByteArray("errcode=3&msg=bad verifier") << "at1"
                                << "ats1";
    QTest::newRow("empty body") << QByteArray() << "at1"
                                << "ats1";
}

void TstOAuth::accessTokenAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QFETCH(QString, secret);
    answerWith(body);
    clsKivo k = client();
    QCOMPARE(k.Get_access_token(), QString::fromUtf8(body));
    QCOMPARE(k.c_access_token, token);
    QCOMPARE(k.c_access_token_secret, secret);
    // The request token pair must survive, because the new values belong in the access token
    // fields only.
    QCOMPARE(k.c_oauth_token, QString("rt"));
    QCOMPARE(k.c_oauth_token_secret, QString("rts"));
}

void TstOAuth::exchangeAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    // When false, the three columns that follow are not looked at; the test compares with the
    // state before the call instead.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("lifetime");
    QTest::addColumn<QString>("refresh");
    QTest::newRow("success") << kSuccess << true << "a2"
                             << "7200"
                             << "r2";
    // Both the error code and the lifetime may come as text: "0" counts as success, and "600" is
    // stored unchanged.
    QTest::newRow("errcode as text") << QByteArray(
        R"({"errcode":"0","data":{"accesstoken":"a2","expiretime":"600","refreshtoken":"r2"}})")
                                     << true << "a2"
                                     << "600"
                                     << "r2";
    // A success without a refresh token clears the old one, so "oldr" becomes empty and does not
    // linger beside the new token.
    QTest::newRow("member missing") << QByteArray(
        R"({"errcode":0,"data":{"accesstoken":"a2","expiretime":7200}})")
                                    << true << "a2"
                                    << "7200"
                                    << "";
    // The error code decides: the tokens in the data are ignored although they are complete.
    QTest::newRow("errcode 1") << QByteArray(
        R"({"errcode":1,"data":{"accesstoken":"a2","expiretime":7200,"refreshtoken":"r2"}})")
                               << false << ""
                               << ""
                               << "";
    QTest::newRow("no errcode") << QByteArray(R"({"data":{"accesstoken":"a2"}})") << false << ""
                                << ""
                                << "";
    QTest::newRow("not json") << QByteArray("not json") << false << ""
                              << ""
                              << "";
    // Storing the empty members would wipe a token that still works.
    QTest::newRow("errcode 0 without data") << QByteArray(R"({"errcode":0,"msg":"ok"})") << false << ""
                                            << ""
                                            << "";
    // Success needs a token that is present and not empty. Here the lifetime and refresh token are
    // discarded with it, so the old set remains whole.
    QTest::newRow("errcode 0, data without accesstoken")
        << QByteArray(R"({"errcode":0,"data":{"expiretime":7200,"refreshtoken":"r2"}})") << false << ""
        << ""
        << "";
    QTest::newRow("errcode 0, empty accesstoken")
        << QByteArray(R"({"errcode":0,"data":{"accesstoken":"","expiretime":7200}})") << false << ""
        << ""
        << "";
    // A line end after the JSON does not prevent it from being read, and it is still part of the
    // returned text.
    QTest::newRow("ends in CRLF") << kSuccess + "\r\n"
                                  << true << "a2"
                                  << "7200"
                                  << "r2";
    QTest::newRow("ends in LF") << kSuccess + "\n"
                                << true << "a2"
                                << "7200"
                                << "r2";
}

void TstOAuth::exchangeAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, stored);
    QFETCH(QString, token);
    QFETCH(QString, lifetime);
    QFETCH(QString, refresh);
    answerWith(body);
    clsKivo k = client();
    // Old values that differ from those in the answers, so both a missed update and an unwanted
    // one show up.
    k.c_accesstoken2_0 = "old2";
    k.c_expiretime2_0 = "100";
    k.c_refreshtoken2_0 = "oldr";
    k.c_getTokenTime = "2012-05-01 00:00:00";
    const OAuth2Fields before(k);
    QCOMPARE(k.Get_oAuth2(), QString::fromUtf8(body));
    if (!stored) {
        // All four fields must be unchanged, including the time; a new time would make an old
        // token look fresh.
        QVERIFY(OAuth2Fields(k) == before);
        return;
    }
    QCOMPARE(k.c_accesstoken2_0, token);
    QCOMPARE(k.c_expiretime2_0, lifetime);
    QCOMPARE(k.c_refreshtoken2_0, refresh);
    // The stored time is the fixed moment of the clock, from which later renewals count the
    // token's age.
    QCOMPARE(k.c_getTokenTime, QString("2012-05-03 14:22:01"));
}

void TstOAuth::renewalBoundary_data()
{
    QTest::addColumn<QString>("tokenTime"); // "@n": the fixed moment shifted by n seconds
    QTest::addColumn<QString>("lifetime");
    QTest::addColumn<bool>("renewed");
    // At an age of exactly 7200 seconds the token still counts as current. Only a greater age,
    // 7201 in the next row, leads to a renewal.
    QTest::newRow("T+7200") << "@-7200"
                            << "7200" << false;
    QTest::newRow("T+7201") << "@-7201"
                            << "7200" << true;
    QTest::newRow("just obtained") << "@0"
                                   << "7200" << false;
    // Age 0 is not greater than lifetime 0, so even this token is kept within the same second.
    QTest::newRow("zero lifetime, same second") << "@0"
                                                << "0" << false;
    // This time lies exactly 7200 seconds before 14:22:01, so the slash form without leading zeros
    // must be read to the same second. The next row is one second older and expires.
    QTest::newRow("regional form, current") << "2012/5/3 12:22:01"
                                            << "7200" << false;
    QTest::newRow("regional form, expired") << "2012/5/3 12:22:00"
                                            << "7200" << true;
    // When the age cannot be worked out, because the time or the lifetime is empty or unreadable,
    // the token is renewed and not trusted.
    QTest::newRow("empty time") << ""
                                << "7200" << true;
    QTest::newRow("unreadable time") << "soon"
                                     << "7200" << true;
    QTest::newRow("empty lifetime") << "@0"
                                    << "" << true;
    QTest::newRow("lifetime not a number") << "@0"
                                           << "two hours" << true;
}

void TstOAuth::renewalBoundary()
{
    QFETCH(QString, tokenTime);
    QFETCH(QString, lifetime);
    QFETCH(bool, renewed);
    clsKivo k = client();
    k.c_accesstoken2_0 = "old2";
    k.c_expiretime2_0 = lifetime;
    // Turns "@-7201" into the fixed moment minus 7201 seconds in the client's own format; other
    // values are used as written.
    k.c_getTokenTime = tokenTime.startsWith('@')
        ? kivo::formatTokenTime(kFixedNow.addSecs(tokenTime.mid(1).toInt()))
        : tokenTime;
    const QString answer = k.Get_oAuth2ByRefreshToken();
    QCOMPARE(server.requests().size(), renewed ? 1 : 0);
    // An empty answer tells the caller that no renewal was needed.
    QCOMPARE(answer, renewed ? QString::fromUtf8(kSuccess) : QString());
    QCOMPARE(k.c_accesstoken2_0, renewed ? QString("a2") : QString("old2"));
    if (renewed)
        QCOMPARE(server.lastRequest().path(), kExchangePath);
}

// A failed renewal changes nothing, so the next call tries again, and the attempts stop once one
// has succeeded.
void TstOAuth::renewalUntilSuccess()
{
    const QByteArray failure = R"({"errcode":1,"msg":"try later"})";
    int served = 0;
    server.setHandler([&](const kivotest::RecordedRequest &) {
        // The counter goes up before the comparison, so requests 1 and 2 get the failure and
        // request 3 the success.
        return kivotest::FakeResponse::text(++served < 3 ? failure : kSuccess);
    });
    clsKivo k = client();
    k.c_accesstoken2_0 = "old2";
    k.c_expiretime2_0 = "7200";
    k.c_refreshtoken2_0 = "oldr";
    const OAuth2Fields before(k);
    for (int i = 1; i <= 2; ++i) {
        QCOMPARE(k.Get_oAuth2ByRefreshToken(), QString::fromUtf8(failure));
        QCOMPARE(server.requests().size(), i);
        QVERIFY(OAuth2Fields(k) == before);
    }
    QCOMPARE(k.Get_oAuth2ByRefreshToken(), QString::fromUtf8(kSuccess));
    QCOMPARE(k.c_accesstoken2_0, QString("a2"));
    // The third answer stored the current time and a lifetime of 7200, so the fourth call sends
    // nothing and the count stays at 3.
    QCOMPARE(k.Get_oAuth2ByRefreshToken(), QString());
    QCOMPARE(server.requests().size(), 3);
}

void TstOAuth::transportFailure_data()
{
    QTest::addColumn<QString>("op");
    QTest::newRow("request token") << "request";
    QTest::newRow("access token") << "access";
    QTest::newRow("exchange") << "exchange";
    QTest::newRow("renewal") << "renewal";
}

void TstOAuth::transportFailure()
{
    QFETCH(QString, op);
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    // Read before the close, since serverPort() returns 0 afterwards. The port is then free and
    // connections to it fail.
    const QString address = QString("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    kivo::KivoConfig config;
    // Redirects the exchange and the renewal; the other two operations need the client fields set
    // below.
    config.oauth2Host = address;
    kivo::setKivoConfig(config);
    clsKivo k = client();
    k.c_request_tokenUrl = address + "/request_token";
    k.c_tokenUrl = address + "/access_token";
    // Gives the snapshot a token that could be lost. The token time stays empty, so the renewal
    // does try to connect.
    k.c_accesstoken2_0 = "old2";
    const OAuth2Fields before(k);
    // The error must reach the caller as an exception and not as an empty answer, which for a
    // renewal would mean that none was due.
    QVERIFY_THROWS_EXCEPTION(kivo::HttpError, run(k, op));
    QVERIFY(OAuth2Fields(k) == before);
    QCOMPARE(k.c_oauth_token, QString("rt"));
    QCOMPARE(k.c_access_token, QString("at1"));
    config.oauth2Host = server.baseUrl();
    kivo::setKivoConfig(config);
}

// Uses a QCoreApplication, enough for the network events these tests rely on.
QTEST_GUILESS_MAIN(TstOAuth)
#include "tst_oauth.moc"
