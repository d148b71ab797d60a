// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "FakeServer.h"
#include "SeamGuard.h"
#include "client/OAuthCheck.h"
#include "modules/Module_Comfun.h"
#include "platform/http/XmlHttp.h"
#include "platform/system/Clock.h"
#include "requestlog/RecordResend.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"
#include "tools/ApiTestCall.h"
#include "upload/clsFileUpload.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using kivo::clsKivo;
using kivo::Dictionary;
using kivo::RequestLog;
using kivo::RequestRecord;
using kivotest::RecordedRequest;

namespace {

// The clock stands at this instant for each test, so a record's start time can be compared
// exactly, and whether a token has run out depends on arithmetic rather than on how long the test
// takes.
const QDateTime kFixedNow(QDate(2026, 12, 22), QTime(9, 30, 1));
// Shared by the server's default handler and the status check in recordMatchesTheWire, which
// expects 200 for this path.
const QByteArray kExchangePath = "/api/auth/get_oauth2_token";

// The request a record describes, written out as it goes on the wire.
QByteArray wireBytes(const RequestRecord &r)
{
    // Built by hand, with one space between the parts and CRLF line ends, because the result is
    // compared byte for byte with what the server read from the socket.
    QByteArray out = r.method + ' ' + r.target() + " HTTP/1.1\r\n";
    // Headers are written in the record's own order and spelling. Sorting or normalising them here
    // would hide a record that differs from the wire.
    for (const auto &[name, value] : r.requestHeaders)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    return out + r.body;
}

// Keeps everything up to and including the blank line; the 4 is the length of the "\r\n\r\n"
// found. Without a blank line indexOf gives -1, so the result is just the first 3 bytes.
QByteArray head(const QByteArray &raw)
{
    return raw.left(raw.indexOf("\r\n\r\n") + 4);
}

} // namespace

// Every kind of request the program makes, recorded as the test's own server
// received it.
class TstRequestRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordMatchesTheWire_data();
    void recordMatchesTheWire();
    void pictureWithUrlItem();
    void largeUploadStreamedFromItsFile();
    void pictureIsSteppedOverNotSearched();
    void signingDetailsOfEachSignedRequest_data();
    void signingDetailsOfEachSignedRequest();
    void signedRequestsInsideOneAnotherKeepTheirOwn();
    void fetchOfASignedPictureIsNotSigned();
    void transportFailure();
    void nothingRecordedOnceUninstalled();
    void resendSignsWhatTheOriginalSigned_data();
    void resendSignsWhatTheOriginalSigned();

private:
    // With tokenCurrent false the OAuth 2 token is one second past its lifetime, which makes a
    // token-authorized call renew it first.
    clsKivo client(bool tokenCurrent = true) const;
    // A failed check in here returns from this helper only, not from the test that called it. A
    // caller that loops or goes on to dependent checks has to ask QTest::currentTestFailed().
    void compareWithServer(const RequestRecord &record, const RecordedRequest &received);

    // One server listens for the whole run; init() empties its request list and sets its handler
    // again before each test.
    kivotest::FakeServer server;
    QTemporaryDir dir;
    QString picturePath;
    // The explicit length of 16 is needed because the data holds zero bytes: taken as a C string
    // it would end after the first 8.
    const QByteArray pictureBytes = QByteArray("\x89PNG\r\n\x1a\n\0\0binary", 16);
    // Optional, so that init() can build it and cleanup() can destroy it around each test, while
    // the test object itself lives for the whole run.
    std::optional<kivotest::SeamGuard> seams;
    std::optional<RequestLog> log;
    // Built on the log above and declared after it, so it is also destroyed first if cleanup() has
    // not already reset it.
    std::optional<kivo::RequestRecorder> recorder;
};

void TstRequestRecord::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs
    // without a listening server or a directory.
    QVERIFY(server.listen());
    QVERIFY(dir.isValid());
    picturePath = dir.filePath("a.png");
    QFile f(picturePath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file is flushed and closed when f goes out of scope at the end of this function, before
    // a test reads it.
    f.write(pictureBytes);
}

void TstRequestRecord::init()
{
    // Comes before the configuration, clock and nonce source are changed below, and is reset last
    // in cleanup(), so its lifetime covers those changes.
    seams.emplace();
    kivo::KivoConfig config;
    // The token exchange and the documentation both go to the test's server, so their requests are
    // seen there too.
    config.oauth2Host = server.baseUrl();
    config.docRoot = server.baseUrl();
    kivo::setKivoConfig(config);
    // Tests compare absolute request counts and use indexes from 0, so nothing may be left over
    // from the test before.
    server.clear();
    // Default answers: the three token steps get bodies their callers can parse, with status 200,
    // and anything else gets 201. A test that needs other answers replaces the handler, and the
    // next init() puts this one back.
    server.setHandler([](const RecordedRequest &r) {
        if (r.path() == kExchangePath)
            return kivotest::FakeResponse::text(
                R"({"errcode":0,"data":{"accesstoken":"fresh2","expiretime":7200,"refreshtoken":"r2"}})");
        if (r.path().endsWith("request_token"))
            return kivotest::FakeResponse::text(
                "oauth_token=rt&oauth_token_secret=rts&oauth_callback_confirmed=true");
        if (r.path().endsWith("access_token"))
            return kivotest::FakeResponse::text("oauth_token=at&oauth_token_secret=ats&name=x");
        // 201 rather than the usual 200, so that a record holding the real status can be told from
        // one holding an assumed value. The path in the body makes answers to different addresses
        // differ.
        kivotest::FakeResponse answer = kivotest::FakeResponse::text("answer to " + r.path(), 201);
        // Reports the body length the server counted, which gives largeUploadStreamedFromItsFile a
        // response header with a value it can predict.
        answer.headers.append(qMakePair(QByteArray("X-Seen"), QByteArray::number(r.body.size())));
        return answer;
    });
    kivo::Clock::setFixed(kFixedNow);
    // The same nonce each time. Tests that must tell one signing from another install a counting
    // source instead.
    kivo::setNonceSource([](int) { return QString("d123456789"); });
    // A new log for each test, so record counts start at zero. It must exist before the recorder,
    // which is constructed with it.
    log.emplace();
    recorder.emplace(*log);
}

void TstRequestRecord::cleanup()
{
    // Reverse of the order in init(): the recorder goes before the log it was given, and the seams
    // go last.
    recorder.reset();
    log.reset();
    seams.reset();
}

clsKivo TstRequestRecord::client(bool tokenCurrent) const
{
    clsKivo k;
    k.c_baseUrl = server.baseUrl() + "/api/{0}";
    k.c_request_tokenUrl = server.baseUrl() + "/cgi-bin/request_token";
    k.c_tokenUrl = server.baseUrl() + "/cgi-bin/access_token";
    k.c_redirect_uri = "null";
    k.c_App_Key = "appkey";
    // 20 characters long, which signingDetailsOfEachSignedRequest expects as the consumer secret's
    // length. The two token secrets below have 10 and 11 characters, so a length also shows which
    // of them signed.
    k.c_App_Secret = "appsecret-of-sixteen";
    k.c_oauth_token = "rt";
    k.c_oauth_token_secret = "rts-secret";
    k.c_oauth_verifier = "123456";
    k.c_access_token = "at1";
    k.c_access_token_secret = "ats1-secret";
    k.c_accesstoken2_0 = "tok2";
    k.c_expiretime2_0 = "7200";
    // The lifetime is 7200 seconds. A token taken 7201 seconds before 09:30:01, at 07:30:00, is
    // therefore one second too old, while one taken at kFixedNow has its full time left.
    k.c_getTokenTime = kivo::formatTokenTime(tokenCurrent ? kFixedNow : kFixedNow.addSecs(-7201));
    return k;
}

void TstRequestRecord::compareWithServer(const RequestRecord &record, const RecordedRequest &received)
{
    QVERIFY(record.finished);
    QVERIFY2(!record.failed(), qPrintable(record.failure));
    QCOMPARE(record.startedAt, kFixedNow);
    // An empty body leaves nothing to miss, so it is compared in full even when the record says it
    // was not kept. A body that was left out of the record allows only the request line and
    // headers to be compared.
    if (record.bodyKept || record.bodySize == 0)
        QCOMPARE(wireBytes(record), received.raw);
    else
        QCOMPARE(head(wireBytes(record)), head(received.raw));
    // Checked apart from the bytes, so that the length is verified for a body that was not kept as
    // well.
    QCOMPARE(record.bodySize, received.body.size());
    // The server sees only the target, such as "/doc/x"; the record must hold the full address
    // with scheme, host and port.
    QCOMPARE(record.address, server.baseUrl().toUtf8() + received.target);
}

void TstRequestRecord::recordMatchesTheWire_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("tokenCurrent");
    // How many requests both the server and the log must show for the one call made.
    QTest::addColumn<int>("requests");

    // A renewal goes first when the OAuth 2 token has run out.
    QTest::newRow("text post") << "text post" << true << 1;
    // Two requests: the token exchange first, then the post the caller asked for.
    QTest::newRow("text post after a renewal") << "text post" << false << 2;
    QTest::newRow("picture post") << "picture post" << true << 1;
    QTest::newRow("request token") << "request token" << true << 1;
    QTest::newRow("access token") << "access token" << true << 1;
    QTest::newRow("OAuth 2 exchange") << "oauth2" << true << 1;
    QTest::newRow("documentation fetch") << "documentation" << true << 1;
    QTest::newRow("explorer GET") << "explorer GET" << true << 1;
    QTest::newRow("explorer POST") << "explorer POST" << true << 1;
    QTest::newRow("explorer multipart POST") << "explorer Postpic" << true << 1;
    QTest::newRow("POST without a dictionary") << "POST without a dictionary" << true << 1;
    // As a resent record may go: Qt's client names a form for the query.
    QTest::newRow("POST of a query alone") << "POST of a query alone" << true << 1;
    QTest::newRow("signed GET") << "httpGet1" << true << 1;
    QTest::newRow("signed POST") << "httpPost1" << true << 1;
    QTest::newRow("signed picture post") << "Postpic1" << true << 1;
}

void TstRequestRecord::recordMatchesTheWire()
{
    QFETCH(QString, kind);
    QFETCH(bool, tokenCurrent);
    QFETCH(int, requests);

    clsKivo k = client(tokenCurrent);
    // The content mixes Chinese text with a space, "&", "=" and "#", which would break up the form
    // if left unencoded, and some values are empty.
    Dictionary post { { "format", "json" }, { "content", "你好 a&b=c #话题#" }, { "clientip", "" },
        { "jing", "" }, { "wei", "" }, { "syncflag", "1" } };
    // A picture item is written as source, type and path, separated by "|".
    Dictionary picture { { "pic", "pic|png|" + picturePath }, { "format", "json" }, { "content", "配图" } };
    // The explorer's test call as its button sends it: the form's pairs, the
    // list file's submit method.
    const auto explorer
        = [&](const QString &path, const QString &method, const QList<std::pair<QString, QString>> &pairs) {
              // The submit method is given in the spellings "GET", "post" and "PostMul", and
              // testMethod turns each into the value the next two calls take.
              const kivo::TestMethod m = kivo::testMethod(method);
              kivo::TestCallParameters p = kivo::testCallParameters(pairs, m);
              // QVERIFY returns from this lambda only. After a failure the call is not sent and
              // the test runs on to its request count.
              QVERIFY(p.message.isEmpty());
              kivo::sendTestCall(k, path, m, p.param);
          };
    // The entries capture the client and dictionaries by reference, and building the map sends
    // nothing; only the entry picked by kind is run.
    const std::map<QString, std::function<void()>> calls {
        { "text post", [&] { k.httpPost("t/add", &post, true); } },
        { "picture post", [&] { k.Postpic("t/add_pic", &picture, true); } },
        { "request token", [&] { k.Get_oauth_token(); } },
        { "access token", [&] { k.Get_access_token(); } },
        { "oauth2", [&] { k.Get_oAuth2(); } },
        { "documentation", [&] { k.httpGet(server.baseUrl() + "/doc/t/add", nullptr, false); } },
        { "explorer GET",
            [&] {
                explorer("statuses/home_timeline", "GET", { { "format", "json" }, { "reqnum", "2" } });
            } },
        { "explorer POST",
            [&] {
                explorer("t/add", "post", { { "content", "a b&c" }, { "format", "json" } });
            } },
        { "explorer Postpic",
            [&] {
                explorer("t/add_pic", "PostMul", { { "content", "x" }, { "pic", picturePath } });
            } },
        { "POST without a dictionary", [&] { k.httpPost("t/del", nullptr, true); } },
        { "POST of a query alone",
            [&] {
                // Uses the HTTP class directly, since the client's own calls are not needed to
                // send an address with a query and no body.
                kivo::XmlHttp http;
                http.open("POST", server.baseUrl() + "/api/t/del?id=1");
                http.sendBytes(QByteArray());
            } },
        { "httpGet1", [&] { k.httpGet1("t/show", &post, true); } },
        { "httpPost1", [&] { k.httpPost1("t/add", &post, true); } },
        { "Postpic1", [&] { k.Postpic1("t/add_pic", &picture, true); } },
    };
    // at() throws for a kind with no entry, so a row with a misspelt kind cannot pass by doing
    // nothing.
    calls.at(kind)();

    // Both counts come before the loop, because its indexes are valid only if the server and the
    // log hold this many entries. QCOMPARE ends the test here if they do not.
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(int(log->records().size()), requests);
    for (int i = 0; i < requests; ++i) {
        // Record i is paired with request i, so the loop also checks that the log keeps the order
        // in which requests arrived.
        const RequestRecord &record = log->records().at(size_t(i));
        compareWithServer(record, server.requests().at(i));
        // Stops at the first mismatch; otherwise the loop would go on after a failure inside the
        // helper.
        if (QTest::currentTestFailed())
            return;
        // For the renewal row, request 0 is the exchange and must be 200, while request 1 is the
        // post and must be 201. The "request token" and "access token" kinds are matched by the
        // word "token".
        QCOMPARE(record.status,
            server.requests().at(i).path() == kExchangePath || kind.contains("token") ? 200 : 201);
        QCOMPARE(record.responseHeader("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(record.responseSize, record.responseBody.size());
    }
    // The call under test is the last record, since a renewal comes before it.
    const RequestRecord &last = log->records().back();
    if (last.bodyKind == kivo::BodyKind::Multipart) {
        // Looked up by name because the position varies: the picture dictionary starts with "pic",
        // the explorer's form starts with "content".
        const auto pic = std::find_if(
            last.parts.begin(), last.parts.end(), [](const auto &p) { return p.name == "pic"; });
        QVERIFY(pic != last.parts.end());
        QCOMPARE(pic->fileName, picturePath);
        // The explorer names no picture type.
        QCOMPARE(
            pic->contentType, kind.startsWith("explorer") ? QString("image/unknow") : QString("image/x-png"));
        // The size of the picture alone, 16 bytes, without the part's headers or the delimiter
        // lines.
        QCOMPARE(pic->size, pictureBytes.size());
    }
    if (requests == 2)
        QVERIFY(log->records().front().signing); // the renewal is a signed exchange
}

void TstRequestRecord::pictureWithUrlItem()
{
    // Contains a zero byte after "GIF89a", so the length of 14 has to be given; a cut at that byte
    // would leave 6.
    const QByteArray remote = QByteArray("GIF89a\0\x01remote", 14);
    server.setHandler([&](const RecordedRequest &r) {
        return r.path() == "/remote.gif" ? kivotest::FakeResponse::text(remote)
                                         : kivotest::FakeResponse::text("posted");
    });
    clsKivo k = client();
    // A "url" item names a picture by address, so the client has to fetch it before it can post
    // it.
    Dictionary picture { { "pic", "url|gif|" + server.baseUrl() + "/remote.gif" }, { "content", "x" } };
    QCOMPARE(k.Postpic("t/add_pic", &picture, true), QString("posted"));

    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(int(log->records().size()), 2);
    // The fetch is request 0 and the post request 1; each is checked against its own record.
    compareWithServer(log->records().at(0), server.requests().at(0));
    compareWithServer(log->records().at(1), server.requests().at(1));
    QCOMPARE(log->records().at(0).responseBody, remote);
    const auto &parts = log->records().at(1).parts;
    // The parts follow the order of the dictionary: "pic" at 0, "content" at 1.
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(0).name, QString("pic"));
    // A fetched picture goes under its full address as the file name, and its size is that of the
    // fetched bytes.
    QCOMPARE(parts.at(0).fileName, server.baseUrl() + "/remote.gif");
    QCOMPARE(parts.at(0).size, remote.size());
    QCOMPARE(parts.at(1).name, QString("content"));
}

void TstRequestRecord::largeUploadStreamedFromItsFile()
{
    const QString bigPath = dir.filePath("big.jpg");
    // 9 << 20 is 9437184 bytes, enough that the record does not keep the body.
    QByteArray big(9 << 20, '\0');
    // Puts a mark at the start of each 4096-byte block, 2304 in all. The mark is the block number
    // cut to one byte, so it repeats every 256 blocks.
    for (qsizetype i = 0; i < big.size(); i += 4096)
        big[i] = char(i / 4096);
    {
        // The block around f closes the file before the upload reads it; data still in f's buffer
        // would otherwise be missing from the picture.
        QFile f(bigPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(big);
    }
    clsKivo k = client();
    Dictionary picture { { "content", "big" }, { "pic", "pic|jpg|" + bigPath } };
    k.Postpic("t/add_pic", &picture, true);

    QCOMPARE(server.requests().size(), 1);
    const RequestRecord &record = log->records().back();
    QCOMPARE(record.requestHeader("Connection"), QByteArray()); // the engine keeps its connections
    // Makes compareWithServer take its second path, where the head and the body's length are
    // compared but not its bytes.
    QVERIFY(!record.bodyKept);
    compareWithServer(record, server.lastRequest());
    QCOMPARE(record.parts.size(), 2);
    // The dictionary names "content" first here, so the picture is part 1. Its length must be
    // recorded although its bytes are not.
    QCOMPARE(record.parts.at(1).size, big.size());
    QCOMPARE(record.parts.at(1).contentType, QString("image/pjpeg"));
    QCOMPARE(record.status, 201);
    // The answer repeats the body length counted by the server, so the header must arrive in the
    // record unchanged.
    QCOMPARE(record.responseHeader("X-Seen"), QByteArray::number(server.lastRequest().body.size()));
}

// The uploader tells the record how long each part is: a picture holding a
// copy of the delimiter line is one part, as built, and was never searched.
void TstRequestRecord::pictureIsSteppedOverNotSearched()
{
    // The picture holds a true copy of the delimiter only if the upload makes this same boundary.
    // Both are made while the clock stands still.
    const QByteArray boundary = kivo::clsFileUpload::makeBoundary().toLatin1();
    // Looks like the end of one part and the start of another named "x". Splitting the body at
    // delimiters would give three parts and a picture of only 6 bytes.
    const QByteArray tricky
        = "GIF89a\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nend";
    const QString path = dir.filePath("tricky.gif");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tricky);
    }
    clsKivo k = client();
    Dictionary picture { { "pic", "pic|gif|" + path }, { "content", "x" } };
    k.Postpic("t/add_pic", &picture, true);
    const RequestRecord &record = log->records().back();
    compareWithServer(record, server.lastRequest());
    // Two parts, with the picture at its full length and "content" next, show that the copy inside
    // the picture was not taken for a delimiter.
    QCOMPARE(record.parts.size(), 2);
    QCOMPARE(record.parts.at(0).size, tricky.size());
    QCOMPARE(record.parts.at(1).name, QString("content"));
}

void TstRequestRecord::signingDetailsOfEachSignedRequest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("method");
    // Tells which token secret took part: none for the request token, 10 characters for
    // "rts-secret", 11 for "ats1-secret".
    QTest::addColumn<int>("tokenSecretLength");
    QTest::newRow("request token") << "request token" << QByteArray("GET") << 0;
    QTest::newRow("access token") << "access token" << QByteArray("GET") << 10;
    QTest::newRow("OAuth 2 exchange") << "oauth2" << QByteArray("GET") << 11;
    QTest::newRow("signed GET") << "httpGet1" << QByteArray("GET") << 11;
    QTest::newRow("signed POST") << "httpPost1" << QByteArray("POST") << 11;
    QTest::newRow("signed picture post") << "Postpic1" << QByteArray("POST") << 11;
}

void TstRequestRecord::signingDetailsOfEachSignedRequest()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, method);
    QFETCH(int, tokenSecretLength);
    clsKivo k = client();
    Dictionary param { { "content", "a b" } };
    Dictionary picture { { "content", "a b" }, { "pic", "pic|png|" + picturePath } };
    if (kind == "request token")
        k.Get_oauth_token();
    else if (kind == "access token")
        k.Get_access_token();
    else if (kind == "oauth2")
        k.Get_oAuth2();
    else if (kind == "httpGet1")
        k.httpGet1("t/show", &param, true);
    else if (kind == "httpPost1")
        k.httpPost1("t/add", &param, true);
    else
        k.Postpic1("t/add_pic", &picture, true);

    // The client's token is current, so no renewal adds a record, and back() is the signed request
    // itself.
    QCOMPARE(int(log->records().size()), 1);
    const RequestRecord &record = log->records().back();
    QVERIFY(record.signing);
    const auto &s = *record.signing;
    QVERIFY(s.baseString.startsWith(method + '&'));
    QCOMPARE(s.consumerSecretLength, qsizetype(20));
    QCOMPARE(s.tokenSecretLength, qsizetype(tokenSecretLength));
    // The signature on the wire is the one made from the recorded base string.
    const RecordedRequest &received = server.lastRequest();
    // The signature travels in the query for the GET calls and for the picture post, whose body is
    // multipart. httpPost1 sends it as part of the form, so its pairs are read from the body
    // instead.
    kivotest::Pairs pairs = kivotest::splitPairs(received.query());
    if (method == "POST" && kind == "httpPost1")
        pairs = kivotest::splitPairs(received.body);
    QCOMPARE(kivotest::valueOf(pairs, "oauth_signature"), s.signature.toUtf8());
    // The request token step has no token yet, the access token step signs with the request
    // token's secret, and the other kinds sign with the access token's secret.
    const QByteArray tokenSecret = kind == "request token" ? QByteArray()
        : kind == "access token"                           ? QByteArray("rts-secret")
                                                           : QByteArray("ats1-secret");
    // The key is the two secrets joined by "&", and the "&" stays when the token secret is empty.
    // Recomputing here proves the recorded base string is the text that was signed.
    QCOMPARE(kivotest::hmacSha1Base64("appsecret-of-sixteen&" + tokenSecret, s.baseString.toUtf8()),
        s.signature.toUtf8());
    // Parameters are encoded once more inside a base string, so "=" appears there as "%3D". A
    // signature cannot be among the values it signs.
    QVERIFY(!s.baseString.contains("oauth_signature%3D"));
}

namespace {

// Runs a call of its own the first time a request starts, as a handler that
// processes events while one request runs may.
class NestingObserver final : public kivo::RequestObserver
{
public:
    // The call to nest; empty once it has been used.
    std::function<void()> inner;
    void requestStarted(const QString &, const QString &) override
    {
        // The exchange empties inner before the call runs. The nested request starts through the
        // same observer, and with inner still set it would start another one without end.
        if (inner)
            std::exchange(inner, nullptr)();
    }
    void requestFinished() override { }
};

} // namespace

// Each signed request carries what was signed for it: a second one to the same
// address, signed and sent while the first is on its way, does not take or
// overwrite the first one's base string.
void TstRequestRecord::signedRequestsInsideOneAnotherKeepTheirOwn()
{
    int nonces = 0;
    // Pads the counter to five digits, giving nonce00001, then nonce00002, so the two signings
    // cannot share a base string by having the same nonce.
    kivo::setNonceSource([&](int) { return QString("nonce%1").arg(++nonces, 5, 10, QChar('0')); });
    clsKivo k = client();
    Dictionary outer { { "content", "outer" } };
    Dictionary inner { { "content", "inner" } };
    NestingObserver nesting;
    // Same address and method as the outer call, so only the content, nonce and signature tell the
    // two requests apart.
    nesting.inner = [&] { k.httpPost1("t/add", &inner, true); };
    kivo::XmlHttp::addObserver(&nesting);
    k.httpPost1("t/add", &outer, true);
    // The observer is a local object and must be unregistered before it goes out of scope.
    kivo::XmlHttp::removeObserver(&nesting);

    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(int(log->records().size()), 2);
    // Each record is judged by its own body, so the loop does not assume which of the two requests
    // was logged first.
    for (const RequestRecord &record : log->records()) {
        QVERIFY(record.signing);
        const QByteArray body = record.body;
        const QByteArray content = body.contains("content=outer") ? "outer" : "inner";
        QVERIFY(body.contains("content=" + content));
        // Its own base string: its content, its nonce, and the signature it went with.
        QVERIFY2(record.signing->baseString.contains("content%3D" + content),
            qPrintable(record.signing->baseString));
        const QByteArray nonce = kivotest::valueOf(kivotest::splitPairs(body), "oauth_nonce");
        QVERIFY(record.signing->baseString.contains("oauth_nonce%3D" + nonce));
        QCOMPARE(
            QByteArray::fromPercentEncoding(kivotest::valueOf(kivotest::splitPairs(body), "oauth_signature")),
            record.signing->signature.toUtf8());
        QCOMPARE(
            kivotest::hmacSha1Base64("appsecret-of-sixteen&ats1-secret", record.signing->baseString.toUtf8()),
            record.signing->signature.toUtf8());
    }
    QVERIFY(log->records().front().signing->baseString != log->records().back().signing->baseString);
}

// The url item of a signed picture post is fetched before the post goes out;
// the fetch carries no signing, the post does.
void TstRequestRecord::fetchOfASignedPictureIsNotSigned()
{
    server.setHandler([](const RecordedRequest &r) {
        return kivotest::FakeResponse::text(r.path() == "/remote.gif" ? "GIF89a" : "posted");
    });
    clsKivo k = client();
    Dictionary picture { { "pic", "url|gif|" + server.baseUrl() + "/remote.gif" }, { "content", "x" } };
    // The caller gets the answer to the post, not the picture that was fetched on the way.
    QCOMPARE(k.Postpic1("t/add_pic", &picture, true), QString("posted"));
    QCOMPARE(int(log->records().size()), 2);
    QVERIFY(!log->records().front().signing);
    QVERIFY(log->records().back().signing);
    QVERIFY(log->records().back().signing->baseString.startsWith("POST&"));
}

void TstRequestRecord::transportFailure()
{
    QString url;
    {
        // Listens just long enough to get an address, and goes away at the end of the block, so
        // the request below finds no one there.
        kivotest::FakeServer closed;
        QVERIFY(closed.listen());
        // The query carries a recognisable value, so the checks below can tell whether it reached
        // the failure text.
        url = closed.baseUrl() + "/gone?oauth_token=secret";
    }
    clsKivo k = client();
    QVERIFY_THROWS_EXCEPTION(kivo::HttpError, k.httpGet(url, nullptr, false));
    // The call throws, yet its request must still be in the log, completed as failed and with
    // status 0 because no answer came.
    QCOMPARE(int(log->records().size()), 1);
    const RequestRecord &record = log->records().back();
    QVERIFY(record.failed());
    QCOMPARE(record.status, 0);
    // section('?', 0, 0) is the address up to the query: the failure text must name where the
    // request went but leave out the query's values.
    QVERIFY(record.failure.contains(url.section('?', 0, 0)));
    QVERIFY(!record.failure.contains("secret"));
    QCOMPARE(record.method, QByteArray("GET"));
}

void TstRequestRecord::nothingRecordedOnceUninstalled()
{
    // Only the recorder goes; the log stays, so that it can be shown to remain empty. The later
    // reset in cleanup() finds the optional empty and does nothing.
    recorder.reset();
    clsKivo k = client();
    k.httpGet(server.baseUrl() + "/doc/x", nullptr, false);
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(log->records().empty());
}

// A record sent again, with one value edited and one added, each written the
// way the record's call kind writes values: the test's server recomputes the
// signature of what arrived and reads the values back as they were typed.
void TstRequestRecord::resendSignsWhatTheOriginalSigned_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("key"); // empty: not signed
    QTest::addColumn<QString>("edited"); // the parameter typed over; empty: none
    // Ends in "&", so it is already the complete key for step 1, where there is no token secret to
    // add.
    const QByteArray app = "appsecret-of-sixteen&";
    QTest::newRow("step 1") << "request token" << QByteArray("GET") << app << "oauth_callback";
    QTest::newRow("step 3") << "access token" << QByteArray("GET") << app + "rts-secret"
                            << "oauth_verifier";
    QTest::newRow("signed GET") << "httpGet1" << QByteArray("GET") << app + "ats1-secret"
                                << "content";
    QTest::newRow("signed POST") << "httpPost1" << QByteArray("POST") << app + "ats1-secret"
                                 << "content";
    QTest::newRow("token-authorized POST") << "httpPost" << QByteArray("POST") << QByteArray() << "content";
    QTest::newRow("token-authorized GET") << "httpGet" << QByteArray("GET") << QByteArray() << "content";
}

void TstRequestRecord::resendSignsWhatTheOriginalSigned()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, key);
    QFETCH(QString, edited);
    int nonces = 0;
    kivo::setNonceSource([&](int) { return QString("nonce%1").arg(++nonces, 5, 10, QChar('0')); });
    clsKivo k = client();
    Dictionary param { { "content", "first" }, { "format", "json" } };
    if (kind == "request token")
        k.Get_oauth_token();
    else if (kind == "access token")
        k.Get_access_token();
    else if (kind == "httpGet1")
        k.httpGet1("t/show", &param, true);
    else if (kind == "httpPost1")
        k.httpPost1("t/add", &param, true);
    else if (kind == "httpPost")
        k.httpPost("t/add", &param, true);
    else
        k.httpGet("t/show", &param, true);
    // A copy, since lastRequest() will give the resent request once that has arrived.
    const RecordedRequest original = server.lastRequest();

    kivo::ResendRequest request = kivo::resendRequestFor(log->records().back());
    QVERIFY(request.problem.isEmpty());
    // The kind is worked out from the record alone: one with signing details is to be signed
    // again, one without goes out on its token.
    QCOMPARE(
        int(request.kind), int(key.isEmpty() ? kivo::ResendKind::TokenAuthorized : kivo::ResendKind::Signed));
    // The access step's token secret goes beside the signature, never into it or the editor.
    for (const auto &[name, value] : std::as_const(request.parameters))
        QVERIFY2(name != "oauth_token_secret", qPrintable(name));
    // Each of these characters would change the pairs or their values if it were sent without
    // encoding, and the last one takes several bytes in UTF-8.
    const QString typed = QString::fromUtf8("a+b c&d=e%f#g/值");
    bool found = false;
    // Bound by reference, so the new value is written into the request itself.
    for (auto &[name, value] : request.parameters) {
        if (name == edited) {
            value = typed;
            found = true;
        }
    }
    // Without this a parameter missing from the record would leave nothing edited, and the failure
    // would show up only later as a wrong value.
    QVERIFY(found);
    request.parameters.append({ QString("extra"), QString("1+1 =2") });
    // Moves the clock on, so a timestamp taken for the resend differs from the original's.
    kivo::Clock::setFixed(kFixedNow.addSecs(5));
    k.resend(request);

    const RecordedRequest again = server.lastRequest();
    QVERIFY(again.raw != original.raw);
    QCOMPARE(again.path(), original.path());
    // A POST carries its parameters in the form and a GET in the query, for the original and the
    // resend alike.
    const bool form = method == "POST";
    const kivotest::Pairs pairs = kivotest::splitPairs(form ? again.body : again.query());
    const auto decoded
        = [](const QByteArray &value) { return QUrl::fromPercentEncoding(value); }; // "+" is a plus
    QCOMPARE(decoded(kivotest::valueOf(pairs, edited.toUtf8())), typed);
    QCOMPARE(decoded(kivotest::valueOf(pairs, "extra")), QString("1+1 =2"));
    // A token-authorized request has no signature to recompute. Its token stays in the query, even
    // for a POST whose other values are in the body.
    if (key.isEmpty()) {
        QCOMPARE(kivotest::valueOf(kivotest::splitPairs(again.query()), "oauth_token"), QByteArray("tok2"));
        return;
    }
    // The original call took nonce00001, so the resend must have drawn exactly one new nonce and
    // not reused the recorded one.
    QCOMPARE(kivotest::valueOf(pairs, "oauth_nonce"), QByteArray("nonce00002"));
    // Left out when the signature is recomputed: the signature itself, and the token secret that
    // the access token step sends beside it.
    const QList<QByteArray> unsignedOnes { "oauth_signature", "oauth_token_secret" };
    QCOMPARE(kivotest::valueOf(pairs, "oauth_signature"),
        kivotest::signatureFor(method, server.baseUrl().toUtf8() + again.path(), pairs, unsignedOnes, key));
    const RequestRecord &resent = log->records().back();
    QVERIFY(resent.signing);
    QVERIFY(!resent.signing->baseString.contains("oauth_token_secret"));
    // The access token step sends the secret as a pair of its own, and the resend must put it back
    // although the editable parameters did not list it. For the other kinds isNull() shows that
    // the pair is absent, not merely empty.
    if (kind == "access token")
        QCOMPARE(kivotest::valueOf(pairs, "oauth_token_secret"), QByteArray("rts-secret"));
    else
        QVERIFY(kivotest::valueOf(pairs, "oauth_token_secret").isNull());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TstRequestRecord)
#include "tst_requestrecord.moc"
