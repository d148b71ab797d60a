// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "FakeServer.h"
#include "SeamGuard.h"
#include "client/OAuthCheck.h"
#include "modules/Module_Comfun.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using kivo::clsKivo;
using kivo::Dictionary;
using kivotest::Pairs;

namespace {

// Calls the six request methods of clsKivo against a local fake server and compares what arrived
// with text worked out here. Before every data row, init gives the server a default answer, points
// the OAuth 2 exchange at it and fixes the clock and the nonce, so expected timestamps and
// signatures can be computed exactly. client() then supplies a client whose token is current.
// Tests clear its token time to make a renewal due and tell from the number of recorded requests
// whether one took place. Error rows also check that the dictionary and the token fields kept
// their values.
const QDateTime kFixedNow(QDate(2012, 5, 3), QTime(14, 22, 1));
// Path that a token renewal requests. The handler in init answers it with new tokens, so a renewal
// can be told apart from the call it precedes.
const QByteArray kExchangePath = "/api/auth/get_oauth2_token";

// Turns the method name in a data row into the member call, so one test body serves several
// methods. A name not listed here aborts the whole run, so a misspelt row cannot pass as an empty
// answer.
QString call(clsKivo &k, const QString &name, const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    if (name == "httpGet")
        return k.httpGet(sUrl, param, useBaseUrl);
    if (name == "httpPost")
        return k.httpPost(sUrl, param, useBaseUrl);
    if (name == "Postpic")
        return k.Postpic(sUrl, param, useBaseUrl);
    if (name == "httpGet1")
        return k.httpGet1(sUrl, param, useBaseUrl);
    if (name == "httpPost1")
        return k.httpPost1(sUrl, param, useBaseUrl);
    if (name == "Postpic1")
        return k.Postpic1(sUrl, param, useBaseUrl);
    qFatal("unknown call");
}

// The keys are added out of alphabetical order, so a sorted result differs visibly from the order
// of adding. Three values are empty on purpose: the expected text keeps them, as in
// "clientip=&content=hello".
Dictionary textPost()
{
    return Dictionary { { "format", "json" }, { "content", "hello" }, { "clientip", "" }, { "jing", "" },
        { "wei", "" }, { "syncflag", "1" } };
}

// Field names of a multipart body, in the order of their parts.
QStringList partNames(const QByteArray &body)
{
    QStringList names;
    // The capture stops at the quote that closes the name, so a file part with a filename after it
    // is listed as well. Being static, the pattern is compiled once.
    static const QRegularExpression name("Content-Disposition: form-data; name=\"([^\"]*)\"");
    // Latin-1 turns each byte into one character, so the binary picture data in a body cannot
    // upset the conversion or the matching.
    auto it = name.globalMatch(QString::fromLatin1(body));
    while (it.hasNext())
        names.append(it.next().captured(1));
    return names;
}

// Undoes percent encoding so that a comparison does not depend on which characters were escaped on
// the way: "%7B1%7D" and "{1}" compare equal. It leaves "+" as it is.
QByteArray decoded(const QByteArray &target)
{
    return QByteArray::fromPercentEncoding(target);
}

} // namespace

// Qt Test runs the private slots: initTestCase once, then each test once per row of its _data
// function, with init and cleanup around every row. The server and the picture file last for the
// whole run, while the guard, the handler and the recorded requests are renewed for each row.
class TstCalls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addresses_data();
    void addresses();
    void postWithoutDictionary();
    void dictionaryAfterCall_data();
    void dictionaryAfterCall();
    void renewalBeforeCall_data();
    void renewalBeforeCall();
    void signedRequests_data();
    void signedRequests();
    void hashReachesTheServer_data();
    void hashReachesTheServer();
    void unsignedCalls_data();
    void unsignedCalls();
    void refusedBeforeAnything_data();
    void refusedBeforeAnything();
    void emptyBaseUrlNamed_data();
    void emptyBaseUrlNamed();
    void transportFailure_data();
    void transportFailure();
    void uploadFailureRaises_data();
    void uploadFailureRaises();

private:
    clsKivo client() const;
    // The text is taken by value because replace edits in place. "%S/B/{0}" becomes the server's
    // base URL followed by "/B/{0}"; the braces are left for the client to deal with.
    QString withServer(QString text) const { return text.replace("%S", server.baseUrl()); }

    kivotest::FakeServer server;
    // Optional so that a guard can be built in init and destroyed in cleanup, giving each row its
    // own.
    std::optional<kivotest::SeamGuard> seams;
    QTemporaryDir dir;
    QString picturePath;
    // The length is given because the data holds two zero bytes; without it the array would end at
    // the first of them. The count is 8 bytes up to the second line feed, 2 zeros and 6 letters,
    // 16 in all.
    const QByteArray pictureBytes = QByteArray("\x89PNG\r\n\x1a\n\0\0binary", 16);
};

void TstCalls::initTestCase()
{
    // Must succeed before anything asks for baseUrl(), which every address in these tests is built
    // from.
    QVERIFY(server.listen());
    QVERIFY(dir.isValid());
    picturePath = dir.filePath("a.png");
    QFile f(picturePath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(pictureBytes);
    // Closing flushes the buffered bytes, so later uploads read the complete picture.
    f.close();
}

void TstCalls::init()
{
    // Comes first, so the guard already exists when the settings, clock and nonce source are
    // replaced below.
    seams.emplace();
    kivo::KivoConfig config;
    // Sends a renewal to the fake server, where it is counted like any other request.
    config.oauth2Host = server.baseUrl();
    kivo::setKivoConfig(config);
    // Drops the requests of the previous row; the tests compare sizes and positions that count
    // from zero.
    server.clear();
    // Renewals get a token named "fresh2", unlike the "tok2" of client(), and everything else gets
    // "answer". A call that returned the renewal's reply by mistake would therefore fail its
    // comparison.
    server.setHandler([](const kivotest::RecordedRequest &r) {
        if (r.path() == kExchangePath)
            return kivotest::FakeResponse::text(
                R"({"errcode":0,"data":{"accesstoken":"fresh2","expiretime":7200,"refreshtoken":"r2"}})");
        return kivotest::FakeResponse::text("answer");
    });
    kivo::Clock::setFixed(kFixedNow);
    // The requested length is ignored. Tests that need a particular nonce install their own source
    // after this one.
    kivo::setNonceSource([](int) { return QString("d123456789"); });
}

void TstCalls::cleanup()
{
    // Qt Test calls cleanup after a failed row too, so a failure does not carry its guard into the
    // next row.
    seams.reset();
}

// A client whose OAuth 2 token is current, so no renewal precedes a call.
clsKivo TstCalls::client() const
{
    clsKivo k;
    // The calls put their sUrl in place of "{0}", so "t/add" is requested under "/api/t/add".
    k.c_baseUrl = server.baseUrl() + "/api/{0}";
    k.c_App_Key = "appkey";
    k.c_App_Secret = "appsecret";
    k.c_access_token = "at1";
    k.c_access_token_secret = "ats1";
    k.c_accesstoken2_0 = "tok2";
    k.c_expiretime2_0 = "7200";
    // The token was obtained at the fixed moment and lasts 7200 seconds, so its age is 0 and no
    // renewal is due. Clearing this field is how tests make one due.
    k.c_getTokenTime = kivo::formatTokenTime(kFixedNow);
    return k;
}

void TstCalls::addresses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("sUrl");
    QTest::addColumn<bool>("useBaseUrl");
    QTest::addColumn<QByteArray>("target");
    // The query the OAuth 2 calls add to sUrl. It is written unescaped because addresses() decodes
    // the target before comparing.
    const QByteArray q = "?oauth_consumer_key=appkey&oauth_token=tok2&oauth_version=2.0";
    QTest::newRow("post, token address") << "httpPost"
                                         << "%S/B/{0}"
                                         << "t/add" << true << "/B/t/add" + q;
    // With no entries to add, httpGet still appends the "&" that would separate them, so the
    // target ends in "&". The httpPost row above has no such ending because its entries go in the
    // body.
    QTest::newRow("get, empty dictionary") << "httpGet"
                                           << "%S/B/{0}"
                                           << "t/add" << true << "/B/t/add" + q + "&";
    // Each "{0}" receives the path together with the whole query, so the query text also turns up
    // in the middle of the address.
    QTest::newRow("post, {0} twice") << "httpPost"
                                     << "%S/{0}/x/{0}"
                                     << "t/add" << true << "/t/add" + q + "/x/t/add" + q;
    QTest::newRow("get, {0} twice") << "httpGet"
                                    << "%S/{0}/x/{0}"
                                    << "t/add" << true << "/t/add" + q + "/x/t/add" + q + "&";
    // Without a "{0}" there is no place for sUrl or the token query, and baseUrl is requested as
    // it stands.
    QTest::newRow("post, no {0}") << "httpPost"
                                  << "%S/fixed"
                                  << "t/add" << true << QByteArray("/fixed");
    // With the flag off baseUrl plays no part and sUrl is the full address. httpGet sends "{1}"
    // and "{2}" untouched, whereas httpPost in the next row fills them with the app key and the
    // token.
    QTest::newRow("get, flag off keeps placeholders")
        << "httpGet"
        << "%S/B/{0}"
        << "%S/doc?k={1}&t={2}" << false << QByteArray("/doc?k={1}&t={2}");
    QTest::newRow("post, flag off fills placeholders")
        << "httpPost"
        << "%S/B/{0}"
        << "%S/doc?k={1}&t={2}" << false << QByteArray("/doc?k=appkey&t=tok2");
}

void TstCalls::addresses()
{
    QFETCH(QString, name);
    QFETCH(QString, baseUrl);
    QFETCH(QString, sUrl);
    QFETCH(bool, useBaseUrl);
    QFETCH(QByteArray, target);
    clsKivo k = client();
    k.c_baseUrl = withServer(baseUrl);
    Dictionary empty;
    // httpGet refuses a missing dictionary when baseUrl is used, so those rows pass an empty one.
    // With the flag off a null pointer is accepted.
    QCOMPARE(call(k, name, withServer(sUrl), useBaseUrl ? &empty : nullptr, useBaseUrl), QString("answer"));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.lastRequest().method, name == "httpGet" ? QByteArray("GET") : QByteArray("POST"));
    QCOMPARE(decoded(server.lastRequest().target), target);
}

// Unlike httpGet, httpPost accepts a null dictionary together with baseUrl: it sends an empty body
// and still declares the form content type.
void TstCalls::postWithoutDictionary()
{
    clsKivo k = client();
    k.httpPost("t/add", nullptr, true);
    const kivotest::RecordedRequest r = server.lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(r.body, QByteArray());
}

void TstCalls::dictionaryAfterCall_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("order");
    // Key order expected after httpGet and httpPost. Postpic instead keeps the order of
    // textPost(), which starts with "format".
    const QStringList sorted { "clientip", "content", "format", "jing", "syncflag", "wei" };
    QTest::newRow("httpGet sorts") << "httpGet" << sorted;
    QTest::newRow("httpPost sorts") << "httpPost" << sorted;
    QTest::newRow("Postpic keeps the order of adding") << "Postpic" << textPost().keys();
}

void TstCalls::dictionaryAfterCall()
{
    QFETCH(QString, name);
    QFETCH(QStringList, order);
    clsKivo k = client();
    Dictionary d = textPost();
    call(k, name, "t/add", &d, true);
    // The calls work on the caller's own dictionary, so sorting remains visible after they return.
    QCOMPARE(d.keys(), order);

    const kivotest::RecordedRequest r = server.lastRequest();
    const QByteArray text = "clientip=&content=hello&format=json&jing=&syncflag=1&wei=";
    if (name == "httpGet") {
        // Matching the end of the target proves both that the entries follow the token query and
        // that nothing comes after them.
        QVERIFY2(r.target.endsWith("&oauth_version=2.0&" + text), r.target);
    } else if (name == "httpPost") {
        QCOMPARE(r.body, text);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    } else {
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
        // The parts of the upload must follow the dictionary's order, here the order of adding.
        QCOMPARE(partNames(r.body), order);
    }
}

void TstCalls::renewalBeforeCall_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("useBaseUrl");
    // Three methods with two kinds of address give six rows.
    for (const char *name : { "httpGet", "httpPost", "Postpic" }) {
        QTest::addRow("%s, base url", name) << name << true;
        QTest::addRow("%s, own address", name) << name << false;
    }
}

void TstCalls::renewalBeforeCall()
{
    QFETCH(QString, name);
    QFETCH(bool, useBaseUrl);
    clsKivo k = client();
    // An empty time makes the renewal due. It must take place for calls through baseUrl and be
    // left out for a full address.
    k.c_getTokenTime.clear();
    Dictionary d { { "content", "hello" } };
    call(k, name, useBaseUrl ? QString("t/add") : server.baseUrl() + "/own", &d, useBaseUrl);
    if (useBaseUrl) {
        QCOMPARE(server.requests().size(), 2);
        // The order matters: the exchange has to finish first, because the call itself must
        // already carry the new token.
        QCOMPARE(server.requests().at(0).path(), kExchangePath);
        // The "&" on both sides makes sure the whole value is "fresh2" and not merely a part of a
        // longer one.
        QVERIFY2(
            server.requests().at(1).target.contains("&oauth_token=fresh2&"), server.requests().at(1).target);
        QCOMPARE(k.c_accesstoken2_0, QString("fresh2"));
    } else {
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.lastRequest().path(), QByteArray("/own"));
        QCOMPARE(k.c_accesstoken2_0, QString("tok2"));
    }
}

void TstCalls::signedRequests_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sUrl");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("httpGet1, empty") << "httpGet1"
                                     << "t/show" << QStringList {} << QStringList {};
    QTest::newRow("httpGet1, entries")
        << "httpGet1"
        << "t/add" << QStringList { "format", "content" } << QStringList { "json", "hello" };
    QTest::newRow("httpPost1, entries")
        << "httpPost1"
        << "t/add" << QStringList { "format", "content" } << QStringList { "json", "hello" };
    QTest::newRow("httpPost1, empty") << "httpPost1"
                                      << "t/add" << QStringList {} << QStringList {};
    // "pic" is added first although it is expected last after the call, so the row shows that it
    // is moved. "{FILE}" is replaced by the path of the picture when the test runs.
    QTest::newRow("Postpic1, picture") << "Postpic1"
                                       << "t/add_pic" << QStringList { "pic", "content", "format" }
                                       << QStringList { "pic|png|{FILE}", "hello", "json" };
    // Without a picture entry the call still adds an empty "pic" to the dictionary and sends a
    // part for it.
    QTest::newRow("Postpic1, no picture")
        << "Postpic1"
        << "t/add_pic" << QStringList { "content" } << QStringList { "hello" };
}

void TstCalls::signedRequests()
{
    QFETCH(QString, name);
    QFETCH(QString, sUrl);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    // True for both Postpic1 rows, including the one that has no picture; whether there is one is
    // decided by keys.contains("pic").
    const bool picture = name == "Postpic1";
    const QByteArray method = name == "httpGet1" ? "GET" : "POST";
    const QByteArray fullUrl = (server.baseUrl() + "/api/" + sUrl).toUtf8();
    // HMAC key of OAuth 1.0: the consumer secret and the token secret joined by "&", with the
    // values set in client().
    const QByteArray key = "appsecret&ats1";
    // Computed, not written out, because kFixedNow is local time and its epoch seconds depend on
    // the time zone.
    const QByteArray timestamp = QByteArray::number(kFixedNow.toSecsSinceEpoch());

    Dictionary d;
    Pairs callerPairs;
    for (int i = 0; i < keys.size(); ++i) {
        const QString value = QString(values.at(i)).replace("{FILE}", picturePath);
        d.add(keys.at(i), value);
        // The picture entry is neither signed nor sent in the query, so it stays out of the
        // expected pairs.
        if (!(picture && keys.at(i) == "pic"))
            callerPairs.append({ keys.at(i).toUtf8(), value.toUtf8() });
    }
    // Builds the pairs to be signed for a given nonce. Their order here does not matter, since
    // signatureFor sorts its own copy.
    const auto signedPairs = [&](const QString &nonce) {
        Pairs p = callerPairs;
        p += Pairs { { "oauth_consumer_key", "appkey" }, { "oauth_nonce", nonce.toUtf8() },
            { "oauth_signature_method", "HMAC-SHA1" }, { "oauth_timestamp", timestamp },
            { "oauth_token", "at1" }, { "oauth_version", "1.0" } };
        return p;
    };
    // Tries nonces until the expected signature contains both "+" and "/". Nothing is excluded
    // because these pairs do not hold a signature yet.
    const QString nonce = kivotest::nonceWithPlusAndSlash(
        [&](const QString &n) { return kivotest::signatureFor(method, fullUrl, signedPairs(n), {}, key); });
    QVERIFY(!nonce.isEmpty());
    // Replaces the source set by init before the call is made, so the client signs with the nonce
    // just found.
    kivo::setNonceSource([nonce](int) { return nonce; });

    clsKivo k = client();
    QCOMPARE(call(k, name, sUrl, &d, true), QString("answer"));
    QCOMPARE(server.requests().size(), 1);
    const kivotest::RecordedRequest r = server.lastRequest();
    QCOMPARE(r.method, method);
    QCOMPARE(r.path(), "/api/" + sUrl.toUtf8());

    // The exact text the request must carry, signature included.
    Pairs expected = signedPairs(nonce);
    // The signature is computed before append changes the list, so it covers the pairs without
    // itself.
    expected.append({ "oauth_signature", kivotest::signatureFor(method, fullUrl, expected, {}, key) });
    // Sorts the signature into its place: "oauth_signature" comes before "oauth_signature_method"
    // because a prefix sorts first. The keys are all different, so an unstable sort gives one
    // possible result.
    std::sort(
        expected.begin(), expected.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const QByteArray expectedText = kivotest::joinPairs(expected);
    // httpPost1 carries the signed text in its body. The other two carry it in the query, even
    // Postpic1, which has a multipart body as well.
    const QByteArray carried = name == "httpPost1" ? r.body : r.query();
    // Compared without decoding, so a "+" sent as "%2B" would fail here.
    QCOMPARE(carried, expectedText);
    if (name == "httpPost1") {
        QCOMPARE(r.target, "/api/" + sUrl.toUtf8());
        QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    // The signature verifies from what arrived, and "+" and "/" came raw.
    const Pairs received = kivotest::splitPairs(carried);
    const QByteArray signature = kivotest::valueOf(received, "oauth_signature");
    QVERIFY(signature.contains('+') && signature.contains('/'));
    // Leaves the received signature out, as it cannot be part of the text it signs.
    QCOMPARE(kivotest::signatureFor(method, fullUrl, received, { "oauth_signature" }, key), signature);

    QStringList order;
    for (const auto &p : expected)
        order.append(QString::fromUtf8(p.first));
    if (picture)
        order.append("pic");
    // The call leaves the OAuth fields and the signature in the caller's dictionary, sorted by
    // key, with "pic" behind them all.
    QCOMPARE(d.keys(), order);
    QCOMPARE(d.value("oauth_signature").toUtf8(), signature);

    if (picture) {
        // The body repeats the signed fields as parts, in the same order as the dictionary, next
        // to their copy in the query.
        QCOMPARE(partNames(r.body), order);
        QCOMPARE(d.value("pic"), keys.contains("pic") ? "pic|png|" + picturePath : QString());
        if (keys.contains("pic")) {
            QVERIFY(r.body.contains("filename=\"" + picturePath.toUtf8() + "\""));
            QVERIFY(r.body.contains(pictureBytes));
        }
    }
}

void TstCalls::hashReachesTheServer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // Three ways of calling with four values give twelve rows. "httpGet, own address" is not a
    // name that call() knows; the test handles it separately.
    for (const char *name : { "httpGet", "httpGet1", "httpGet, own address" })
        for (const char *value : { "#话题#", "a#b", "#", "##" })
            QTest::addRow("%s, %s", name, value) << name << QString::fromUtf8(value);
}

// Topics are written "#话题#": every byte after a "#" must still arrive, and the
// parameters after it too, and a signature must match what arrived.
void TstCalls::hashReachesTheServer()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    clsKivo k = client();
    Dictionary d { { "content", value }, { "format", "json" } };
    // Here the "#" is part of the address text itself and not of a dictionary value, so the
    // escaping has to work on the complete address.
    if (name == "httpGet, own address")
        k.httpGet(server.baseUrl() + "/own?content=" + value + "&format=json", nullptr, false);
    else
        call(k, name, "t/add", &d, true);
    QCOMPARE(server.requests().size(), 1);
    const kivotest::RecordedRequest r = server.lastRequest();
    QVERIFY2(!r.target.contains('#'), r.target); // escaped for the transport, as "%23"
    // Decoding before splitting is possible because none of the values contains "&", "=" or a
    // percent sign. Decoding also leaves a "+" in the signature alone.
    const Pairs received = kivotest::splitPairs(decoded(r.query()));
    QCOMPARE(kivotest::valueOf(received, "content"), value.toUtf8());
    QCOMPARE(kivotest::valueOf(received, "format"), QByteArray("json"));
    if (name == "httpGet1") {
        const QByteArray fullUrl = (server.baseUrl() + "/api/t/add").toUtf8();
        // The signature covers the plain value, so it is checked against the decoded pairs and not
        // against "%23".
        QCOMPARE(kivotest::signatureFor("GET", fullUrl, received, { "oauth_signature" }, "appsecret&ats1"),
            kivotest::valueOf(received, "oauth_signature"));
    }
}

void TstCalls::unsignedCalls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withDictionary");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("httpGet1") << "httpGet1" << true << QByteArray();
    // The body is sorted although "b" is added before "a".
    QTest::newRow("httpPost1") << "httpPost1" << true << QByteArray("a=1&b=2");
    QTest::newRow("httpPost1, no dictionary") << "httpPost1" << false << QByteArray();
    QTest::newRow("Postpic1") << "Postpic1" << true << QByteArray();
}

void TstCalls::unsignedCalls()
{
    QFETCH(QString, name);
    QFETCH(bool, withDictionary);
    QFETCH(QByteArray, body);
    clsKivo k = client();
    k.c_getTokenTime.clear(); // no renewal either
    Dictionary d { { "b", "2" }, { "a", "1" } };
    // With the flag off the signing methods add no OAuth fields and leave "{1}" and "{2}" in the
    // address. For httpGet1 the dictionary is not sent at all: neither the target nor the body
    // shows it.
    call(k, name, server.baseUrl() + "/raw?k={1}&t={2}", withDictionary ? &d : nullptr, false);
    QCOMPARE(server.requests().size(), 1);
    const kivotest::RecordedRequest r = server.lastRequest();
    QCOMPARE(decoded(r.target), QByteArray("/raw?k={1}&t={2}"));
    if (name == "Postpic1") {
        // The parentheses keep the macro from treating the comma inside the braces as the end of
        // an argument.
        QCOMPARE(partNames(r.body), (QStringList { "b", "a" }));
        QCOMPARE(d.keys(), (QStringList { "b", "a" }));
    } else {
        QCOMPARE(r.body, body);
    }
    // Still two entries, so no OAuth field was added to the caller's dictionary.
    QCOMPARE(d.count(), 2);
}

void TstCalls::refusedBeforeAnything_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("presentKey"); // empty: no dictionary at all
    // Text the error must contain: the method's name when the dictionary is missing, or the quoted
    // key when the caller has already set a field that the signing fills in.
    QTest::addColumn<QString>("message");
    QTest::newRow("httpGet, no dictionary") << "httpGet"
                                            << ""
                                            << "httpGet";
    QTest::newRow("httpGet1, no dictionary") << "httpGet1"
                                             << ""
                                             << "httpGet1";
    QTest::newRow("httpPost1, no dictionary") << "httpPost1"
                                              << ""
                                              << "httpPost1";
    QTest::newRow("Postpic1, no dictionary") << "Postpic1"
                                             << ""
                                             << "Postpic1";
    QTest::newRow("httpGet1, oauth_nonce") << "httpGet1"
                                           << "oauth_nonce"
                                           << "“oauth_nonce”";
    QTest::newRow("httpPost1, oauth_signature") << "httpPost1"
                                                << "oauth_signature"
                                                << "“oauth_signature”";
    QTest::newRow("Postpic1, oauth_consumer_key") << "Postpic1"
                                                  << "oauth_consumer_key"
                                                  << "“oauth_consumer_key”";
    QTest::newRow("httpGet1, oauth_version") << "httpGet1"
                                             << "oauth_version"
                                             << "“oauth_version”";
}

void TstCalls::refusedBeforeAnything()
{
    QFETCH(QString, name);
    QFETCH(QString, presentKey);
    QFETCH(QString, message);
    clsKivo k = client();
    k.c_getTokenTime.clear(); // a renewal would show up as a request
    Dictionary d { { "pic", "pic|png|" + picturePath }, { "content", "hello" } };
    if (!presentKey.isEmpty())
        d.add(presentKey, "mine");
    const QStringList before = d.keys();
    try {
        // A key present in the dictionary must lead to a refusal and not to an overwrite, so its
        // value "mine" is checked afterwards.
        call(k, name, "t/add", presentKey.isEmpty() ? nullptr : &d, true);
        QFAIL("the call went through");
    } catch (const kivo::DictionaryError &e) {
        QVERIFY2(e.description().contains(message), qPrintable(e.description()));
    }
    // No request at all means that the refusal comes before the renewal, which the cleared token
    // time would otherwise have started.
    QCOMPARE(server.requests().size(), 0);
    QCOMPARE(d.keys(), before);
    QCOMPARE(d.value(presentKey.isEmpty() ? QString("content") : presentKey),
        presentKey.isEmpty() ? QString("hello") : QString("mine"));
    QCOMPARE(k.c_getTokenTime, QString());
}

void TstCalls::emptyBaseUrlNamed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("baseUrl");
    // Six methods with an empty and a blank baseUrl give twelve rows; spaces alone count as empty.
    for (const char *name : { "httpGet", "httpPost", "Postpic", "httpGet1", "httpPost1", "Postpic1" }) {
        QTest::addRow("%s, empty", name) << name << "";
        QTest::addRow("%s, blanks", name) << name << "  ";
    }
}

// Nothing built in takes the place of an empty baseUrl: the call names it,
// sends nothing (no renewal either) and leaves the dictionary alone.
void TstCalls::emptyBaseUrlNamed()
{
    QFETCH(QString, name);
    clsKivo k = client();
    QFETCH(QString, baseUrl);
    k.c_baseUrl = baseUrl;
    k.c_getTokenTime.clear();
    Dictionary d { { "pic", "pic|png|" + picturePath }, { "content", "hello" } };
    try {
        call(k, name, "t/add", &d, true);
        QFAIL("the call went through");
    } catch (const kivo::KivoError &e) {
        QCOMPARE(e.description(), QString("setting.ini 中 baseUrl 为空，请先填写平台地址。"));
    }
    QCOMPARE(server.requests().size(), 0);
    QCOMPARE(d.keys(), QStringList({ "pic", "content" }));
    QCOMPARE(k.c_getTokenTime, QString());
    // A fresh client() supplies the unchanged token for comparison.
    QCOMPARE(k.c_accesstoken2_0, client().c_accesstoken2_0);
}

void TstCalls::transportFailure_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : { "httpGet", "httpPost", "Postpic", "httpGet1", "httpPost1", "Postpic1" })
        QTest::newRow(name) << name;
}

void TstCalls::transportFailure()
{
    QFETCH(QString, name);
    QTcpServer closed;
    // Port 0 lets the system choose a free port.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    // The port has to be read while the server is listening, because serverPort() returns 0 once
    // it is closed. After the close below, nothing listens at this address and the connection
    // fails.
    const QString address = QString("http://127.0.0.1:%1/x").arg(closed.serverPort());
    closed.close();
    clsKivo k = client();
    Dictionary d { { "content", "hello" } };
    try {
        // With the flag off no renewal comes first, so the error stems from the call itself.
        call(k, name, address, &d, false);
        QFAIL("no error");
    } catch (const kivo::HttpError &e) {
        QVERIFY(!e.description().isEmpty());
        // The message must begin with its text and not with a line break.
        QVERIFY(!e.description().startsWith("\r\n"));
    }
}

void TstCalls::uploadFailureRaises_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Postpic") << "Postpic";
    QTest::newRow("Postpic1") << "Postpic1";
}

void TstCalls::uploadFailureRaises()
{
    QFETCH(QString, name);
    const QString missing = dir.filePath("missing.jpg");
    clsKivo k = client();
    Dictionary d { { "content", "hello" }, { "pic", "pic|jpg|" + missing } };
    try {
        call(k, name, "t/add_pic", &d, true);
        QFAIL("no error");
    } catch (const kivo::HttpError &e) {
        // The message has to name the file that could not be read, so the user can find it.
        QVERIFY2(e.description().contains(missing), qPrintable(e.description()));
        QVERIFY(!e.description().startsWith("\r\n"));
    }
    // The file is read before anything is sent, so a missing picture leaves no partial upload on
    // the server.
    QCOMPARE(server.requests().size(), 0);
}

// Runs the tests with a QCoreApplication, which the sockets need for their events, and without any
// GUI. The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstCalls)
#include "tst_calls.moc"
