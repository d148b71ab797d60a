// SPDX-License-Identifier: MIT
#include "common/FakeServer.h"
#include "common/HttpDoubles.h"
#include "common/SeamGuard.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using kivo::HttpError;
using kivo::XmlHttp;
using kivotest::failureOf;
using kivotest::FakeResponse;
using kivotest::FakeServer;
using kivotest::largeBody;
using kivotest::post;
using kivotest::RecordedRequest;
using kivotest::RecordingObserver;
using kivotest::SinkServer;
using kivotest::trickle;

namespace {

// Self-signed for 127.0.0.1 (a CA of its own), trusted by nobody unless a
// test names it as the private authority.
const char kTestCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUM0ve76wC7xNl+3LX7mCuKJtSvGcwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyMjAwMTgzNFoYDzIxMjYxMTI4
MDAxODM0WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASqoOpp6xx2U72MO25d5MOLW9fZfEPWHtA+CH6jI9OBb2HCiGszhu8x
03mlJwOz7iEfQUL4nmoJ0isKL94v9T3Io2QwYjAdBgNVHQ4EFgQU79ArAlPO/ilw
ehCPbUpv+GOeZCYwHwYDVR0jBBgwFoAU79ArAlPO/ilwehCPbUpv+GOeZCYwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IQD0Hb8K/alpxW7JnSNVys6Yajksp8uEAQGh6f1q01eNyAIgdnQ9vB1VPoCoh3zJ
8lpEaxEfFvU51Zv3X8X2aChGbcs=
-----END CERTIFICATE-----
)";
const char kTestKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgWJzF7CXt9isfmtJY
2LGn4S51zl6nOfWIuvzJ2fRCx9+hRANCAASqoOpp6xx2U72MO25d5MOLW9fZfEPW
HtA+CH6jI9OBb2HCiGszhu8x03mlJwOz7iEfQUL4nmoJ0isKL94v9T3I
-----END PRIVATE KEY-----
)";

QString get(const QString &url, XmlHttp &http)
{
    http.open("Get", url);
    http.send();
    return http.responseText();
}

QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// The fields of a head as a server read them, in order.
kivo::HeaderList fieldsOf(const QByteArray &head)
{
    kivo::HeaderList fields;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        fields.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }
    return fields;
}

// A loopback listener whose queue is full, so a new connection is neither
// accepted nor refused: it waits for the time limit.
class FullListener
{
public:
    FullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 0) != 0)
            return;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The queue of a backlog of 0 holds one; a few more fill what the
        // kernel allows beyond it.
        for (int i = 0; i < 4; ++i) {
            QTcpSocket *filler = new QTcpSocket;
            filler->connectToHost(QHostAddress::LocalHost, m_port);
            m_fillers.append(filler);
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ~FullListener()
    {
        qDeleteAll(m_fillers);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QList<QTcpSocket *> m_fillers;
};

} // namespace

class TestXmlHttp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getReturnsBody();
    void methodGoesOutUpperCased_data();
    void methodGoesOutUpperCased();
    void postTextSendsUtf8();
    void postBytesSendsThemUnchanged();
    void postWithoutBody();
    void errorStatusBodyIsTheAnswer_data();
    void errorStatusBodyIsTheAnswer();
    void answerKeptAsSent_data();
    void answerKeptAsSent();
    void largeAnswer();
    void takenTextIsTheText_data();
    void takenTextIsTheText();

    void refusedConnectionRaises_data();
    void refusedConnectionRaises();
    void timeLimitRaises_data();
    void timeLimitRaises();
    void slowButSteadyAnswerIsNotCut();
    void truncatedAnswerRaises_data();
    void truncatedAnswerRaises();
    void chunkCutShortNeverSucceeds();
    void redirectFollowed();
    void redirectLoopRaises();
    void redirectKeepsOrChangesTheMethod_data();
    void redirectKeepsOrChangesTheMethod();
    void credentialsStayWithTheirHost_data();
    void credentialsStayWithTheirHost();
    void refusedHopKeepsItsAnswer();
    void unusableAddressRaises_data();
    void unusableAddressRaises();
    void addressProblemText_data();
    void addressProblemText();
    void sendWithoutOpenRaises();
    void headerWithLineBreakRaises();
    void tlsPeerIsVerified_data();
    void tlsPeerIsVerified();

    void wireTarget_data();
    void wireTarget();
    void wireAddressOfWholeAddress_data();
    void wireAddressOfWholeAddress();

    void proxyEnvironment_data();
    void proxyEnvironment();
    void httpsGoesThroughProxyTunnel();
    void unusableProxySettingRaises_data();
    void unusableProxySettingRaises();

    void observerCallsBalanced_data();
    void observerCallsBalanced();
    void abortRunningRaises_data();
    void abortRunningRaises();
    void eventLoopRunsWhileConnecting();
    void connectionsAreReused();

    void bodyArrivesExactly_data();
    void bodyArrivesExactly();
    void sameTargetWhateverTheBody_data();
    void sameTargetWhateverTheBody();
    void headersAsSet();
    void recordIsTheWire_data();
    void recordIsTheWire();
    void cookiesGoWithLaterHopsOnly();
    void failureMessages_data();
    void failureMessages();
    void tunnelRefused_data();
    void tunnelRefused();
    void socksProxy();
    void challengeIsTheAnswer_data();
    void challengeIsTheAnswer();
    void answerRead_data();
    void answerRead();
    void interimAnswersAndTrailersInTheHead();
    void foldedLinesJoinTheirField_data();
    void foldedLinesJoinTheirField();
    void brokenFramingFails_data();
    void brokenFramingFails();
    void serverClosingDuringUploadRaises_data();
    void serverClosingDuringUploadRaises();
    void proxiedAddressGoesThroughProxy();
    void failureNamesNoSecret_data();
    void failureNamesNoSecret();
    void answerOverTheCapRaises_data();
    void answerOverTheCapRaises();
    void observerSeesRequestAndAnswer_data();
    void observerSeesRequestAndAnswer();
    void observerSeesFailure();

private:
    void abortDuringStreamedBody(bool whileSending);

    std::unique_ptr<FakeServer> m_server;
    std::optional<kivotest::SeamGuard> m_seams;
};

void TestXmlHttp::init()
{
    kivotest::clearProxyVariables();
    m_seams.emplace();
    m_server = std::make_unique<FakeServer>();
    QVERIFY(m_server->listen());
}

void TestXmlHttp::cleanup()
{
    m_server.reset();
    kivotest::clearProxyVariables();
    m_seams.reset();
}

void TestXmlHttp::getReturnsBody()
{
    m_server->setHandler([](const RecordedRequest &) { return FakeResponse::text("答案 ok"); });
    XmlHttp http;
    QCOMPARE(get(m_server->baseUrl() + "/api/t?x=1", http), QString("答案 ok"));
    QCOMPARE(http.responseBody(), QByteArray("答案 ok"));
    QCOMPARE(http.status(), 200);
    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest req = m_server->lastRequest();
    QCOMPARE(req.method, QByteArray("GET"));
    QCOMPARE(req.target, QByteArray("/api/t?x=1"));
    QVERIFY(req.body.isEmpty());
    QVERIFY(req.header("Content-Length").isEmpty() || req.header("Content-Length") == "0");
    QVERIFY(!XmlHttp::busy());
}

void TestXmlHttp::methodGoesOutUpperCased_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("Get") << "Get" << QByteArray("GET");
    QTest::newRow("get") << "get" << QByteArray("GET");
    QTest::newRow("Post") << "Post" << QByteArray("POST");
    QTest::newRow("POST") << "POST" << QByteArray("POST");
    QTest::newRow("other verb") << "Patch" << QByteArray("PATCH");
}

void TestXmlHttp::methodGoesOutUpperCased()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, wire);
    XmlHttp http;
    http.open(method, m_server->baseUrl() + "/m");
    http.setRequestHeader("Content-Type", "text/plain");
    http.send(QString("b"));
    QCOMPARE(http.responseText(), QString("ok"));
    QCOMPARE(m_server->lastRequest().method, wire);
    QCOMPARE(m_server->lastRequest().body, QByteArray("b"));
}

void TestXmlHttp::postTextSendsUtf8()
{
    m_server->setHandler([](const RecordedRequest &r) { return FakeResponse::text("got " + r.body); });
    XmlHttp http;
    http.open("Post", m_server->baseUrl() + "/t/add");
    http.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    http.send(QString("content=微博 é&format=json"));
    const QByteArray utf8 = QString("content=微博 é&format=json").toUtf8();
    QCOMPARE(http.responseText(), QString("got content=微博 é&format=json"));
    const RecordedRequest req = m_server->lastRequest();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.body, utf8);
    QCOMPARE(req.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(req.header("Content-Length"), QByteArray::number(utf8.size()));
}

void TestXmlHttp::postBytesSendsThemUnchanged()
{
    QByteArray body;
    for (int i = 0; i < 3 * 256; ++i)
        body += char(i % 256);
    body += QByteArray(300000, '\0');
    body += "\r\n--end";
    m_server->setHandler(
        [](const RecordedRequest &r) { return FakeResponse::text(QByteArray::number(r.body.size())); });
    XmlHttp http;
    http.open("POST", m_server->baseUrl() + "/upload");
    http.setRequestHeader("Content-Type", "multipart/form-data; boundary=---------------------------140cefb");
    const QByteArray expected = body;
    http.sendBytes(std::move(body));
    QCOMPARE(http.responseText(), QString::number(expected.size()));
    QCOMPARE(m_server->lastRequest().body, expected);
    QCOMPARE(m_server->lastRequest().header("Content-Type"),
        QByteArray("multipart/form-data; boundary=---------------------------140cefb"));
}

void TestXmlHttp::postWithoutBody()
{
    XmlHttp http;
    http.open("Post", m_server->baseUrl() + "/p");
    http.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    http.send();
    QCOMPARE(http.responseText(), QString("ok"));
    const RecordedRequest req = m_server->lastRequest();
    QCOMPARE(req.method, QByteArray("POST"));
    QVERIFY(req.body.isEmpty());
    QCOMPARE(req.header("Content-Length"), QByteArray("0"));
    QCOMPARE(req.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

void TestXmlHttp::errorStatusBodyIsTheAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("400") << 400 << QByteArray("{\"ret\":1,\"msg\":\"bad request\"}");
    QTest::newRow("401") << 401 << QByteArray("{\"errcode\":36}");
    QTest::newRow("403") << 403 << QByteArray("forbidden");
    QTest::newRow("404") << 404 << QByteArray("<html>not found</html>");
    QTest::newRow("500") << 500 << QByteArray("服务器错误");
    QTest::newRow("503 empty body") << 503 << QByteArray();
    QTest::newRow("404 large body") << 404 << QByteArray(4 << 20, 'n');
    QTest::newRow("301 without Location") << 301 << QByteArray("moved, but where?");
    QTest::newRow("302 without Location") << 302 << QByteArray("found");
    QTest::newRow("303 without Location") << 303 << QByteArray("see other");
    QTest::newRow("407 from the server") << 407 << QByteArray("{\"msg\":\"proxy auth\"}");
    QTest::newRow("418") << 418 << QByteArray("I'm a teapot");
}

void TestXmlHttp::errorStatusBodyIsTheAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server->setHandler([&](const RecordedRequest &) { return FakeResponse::text(body, status); });
    XmlHttp http;
    QCOMPARE(get(m_server->baseUrl() + "/x", http), QString::fromUtf8(body));
    QCOMPARE(http.responseBody(), body);
    QCOMPARE(http.status(), status);
}

void TestXmlHttp::answerKeptAsSent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentEncoding");
    QTest::addColumn<QString>("text");
    QTest::newRow("not UTF-8") << QByteArray("a\xff\xfe"
                                             "b\xe4\xb8")
                               << QByteArray() << QString("a\uFFFD\uFFFDb\uFFFD\uFFFD");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\":1}") << QByteArray()
                                     << QString("{\"a\":1}");
    QTest::newRow("NUL bytes") << QByteArray("a\0b", 3) << QByteArray() << QString::fromUtf8("a\0b", 3);
    // Eight megabytes of zeros in a few kilobytes: kept compressed, never inflated.
    const QByteArray deflated = qCompress(QByteArray(8 << 20, '\0'), 9).mid(4);
    QTest::newRow("compressed") << deflated << QByteArray("deflate") << QString::fromUtf8(deflated);
}

void TestXmlHttp::answerKeptAsSent()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentEncoding);
    QFETCH(QString, text);
    m_server->setHandler([&](const RecordedRequest &) {
        FakeResponse r = FakeResponse::text(body);
        if (!contentEncoding.isEmpty())
            r.headers.append(qMakePair(QByteArray("Content-Encoding"), contentEncoding));
        return r;
    });
    XmlHttp http;
    QCOMPARE(get(m_server->baseUrl() + "/x", http), text);
    QCOMPARE(http.responseBody(), body);
    QCOMPARE(m_server->lastRequest().header("Accept-Encoding"), QByteArray()); // answers stay raw
}

void TestXmlHttp::largeAnswer()
{
    QByteArray big(50 << 20, 'x');
    big[0] = 'A';
    big[big.size() - 1] = 'Z';
    m_server->setHandler([&](const RecordedRequest &) { return FakeResponse::text(big); });
    XmlHttp http;
    http.open("Get", m_server->baseUrl() + "/big");
    http.send();
    QCOMPARE(http.responseBody().size(), big.size());
    QVERIFY(http.responseBody() == big);
}

void TestXmlHttp::takenTextIsTheText_data()
{
    QTest::addColumn<QByteArray>("body");
    const QByteArray mixed = QString("{\"text\":\"微博 #话题# ok\"}\r\n").toUtf8();
    QByteArray broken;
    while (broken.size() < (20 << 20))
        broken += mixed
            + "a\xff\xfe"
              "b\xe4\xb8"
              "\xe4\xb8\xad\xe6"; // bad and cut sequences, kept as Qt decodes them
    QTest::newRow("ASCII") << QByteArray(20 << 20, 'a');
    QTest::newRow("Chinese and ASCII") << mixed.repeated((20 << 20) / mixed.size());
    QTest::newRow("invalid sequences") << broken;
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + mixed.repeated((10 << 20) / mixed.size());
    QTest::newRow("no ASCII to cut after") << QString("微").toUtf8().repeated(4 << 20);
    QTest::newRow("small") << mixed;
}

// The text callers take the answer as text, releasing the bytes on the way;
// the text is exactly the one decoded whole.
void TestXmlHttp::takenTextIsTheText()
{
    QFETCH(QByteArray, body);
    m_server->setHandler([&](const RecordedRequest &) { return FakeResponse::text(body); });
    XmlHttp http;
    http.open("Get", m_server->baseUrl() + "/text");
    http.send();
    const QString whole = http.responseText();
    QCOMPARE(http.takeResponseText(), whole);
}

void TestXmlHttp::refusedConnectionRaises_data()
{
    QTest::addColumn<qsizetype>("bodySize"); // -1: a GET
    QTest::newRow("GET") << qsizetype(-1);
    QTest::newRow("small POST") << qsizetype(10);
    QTest::newRow("large POST") << qsizetype(largeBody().size());
}

void TestXmlHttp::refusedConnectionRaises()
{
    QFETCH(qsizetype, bodySize);
    QString url;
    {
        FakeServer closed;
        QVERIFY(closed.listen());
        url = closed.baseUrl() + "/x";
    }
    const auto failureAt = [&](const QString &address) {
        return failureOf([&](XmlHttp &http) {
            if (bodySize < 0)
                get(address, http);
            else
                post(http, address, largeBody().left(bodySize));
        });
    };
    const QString failure = failureAt(url);
    QVERIFY2(failure.contains(url), qPrintable(failure));
    QVERIFY2(failure.contains(u"连接被拒绝"_s), qPrintable(failure));

    // The message names the address, never the secrets its query carries.
    const QString withSecrets = failureAt(url + "?oauth_token=TOKEN1&oauth_token_secret=SECRET1");
    QVERIFY2(withSecrets.contains(url), qPrintable(withSecrets));
    QVERIFY2(!withSecrets.contains("TOKEN1") && !withSecrets.contains("SECRET1"), qPrintable(withSecrets));
}

void TestXmlHttp::timeLimitRaises_data()
{
    QTest::addColumn<bool>("large");
    QTest::newRow("small body") << false;
    QTest::newRow("large body") << true;
}

void TestXmlHttp::timeLimitRaises()
{
    QFETCH(bool, large);
    SinkServer sink; // reads everything and never answers
    QVERIFY(sink.listen());
    XmlHttp::setTimeoutSeconds(1);
    const QByteArray body = large ? largeBody() : QByteArray("small body");
    const QString failure = failureOf([&](XmlHttp &http) { post(http, sink.baseUrl() + "/stall", body); });
    QVERIFY2(failure.contains("在 1 秒的时间限制内没有应答"), qPrintable(failure));
    QCOMPARE(sink.bodySizes, QList<qint64>({ body.size() }));
}

// The time limit counts seconds without progress: an answer whose bytes come
// more often than that is read to its end, however long it takes in all.
void TestXmlHttp::slowButSteadyAnswerIsNotCut()
{
    XmlHttp::setTimeoutSeconds(1);
    m_server->setRawHandler([](QTcpSocket *socket, const RecordedRequest &) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
        // A byte every 0.6 s from 0.3 s on: 2.7 s in all, never 1 s quiet.
        for (int i = 0; i < 5; ++i)
            QTimer::singleShot(
                300 + 600 * i, socket, [socket, i] { socket->write(QByteArray(1, char('a' + i))); });
    });
    XmlHttp http;
    QString text;
    const QString failure = failureOf([&](XmlHttp &h) { text = get(m_server->baseUrl() + "/steady", h); });
    QCOMPARE(failure, QString());
    QCOMPARE(text, QString("abcde"));
}

void TestXmlHttp::truncatedAnswerRaises_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("description");
    QTest::newRow("closed in the headers")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Ty") << "应答头结束前关闭";
    QTest::newRow("closed in the body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789") << "应答不完整";
    QTest::newRow("closed in an error body")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n0123456789") << "应答不完整";
    QTest::newRow("closed in a chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort") << "应答不完整";
    QTest::newRow("closed in a chunk size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10") << "应答";
    QTest::newRow("closed before the last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") << "应答不完整";
    QTest::newRow("nothing at all") << QByteArray() << "关闭了连接，没有应答";
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << "不是有效的 HTTP 应答";
}

void TestXmlHttp::truncatedAnswerRaises()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, description);
    XmlHttp::setTimeoutSeconds(30); // not reached: each of these ends at once
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([&](QTcpSocket *socket) {
        socket->write(sent);
        socket->disconnectFromHost();
    });
    const QString url = sink.baseUrl() + "/cut";
    for (const bool large : { false, true }) {
        const QString failure
            = failureOf([&](XmlHttp &h) { post(h, url, large ? largeBody() : QByteArray("small")); });
        QVERIFY2(failure.contains(description), qPrintable(failure));
        QVERIFY2(failure.contains(url), qPrintable(failure));
    }
    QCOMPARE(sink.heads.size(), 2); // each sent once
}

// An answer cut inside a chunk is never a success, however often it is tried
// and however the bytes arrive.
void TestXmlHttp::chunkCutShortNeverSucceeds()
{
    SinkServer sink;
    QVERIFY(sink.listen());
    const QByteArray cut = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456";
    int round = 0;
    sink.setAnswer([&](QTcpSocket *socket) {
        if (++round % 2)
            trickle(socket, cut, 0, true);
        else {
            socket->write(cut);
            socket->disconnectFromHost();
        }
    });
    for (int i = 0; i < 40; ++i) {
        const QString failure = failureOf([&](XmlHttp &http) { get(sink.baseUrl() + "/c", http); });
        QVERIFY2(failure.contains("应答不完整"), qPrintable(QString::number(i) + ": " + failure));
    }
}

void TestXmlHttp::redirectFollowed()
{
    m_server->setHandler([&](const RecordedRequest &r) {
        if (r.path() == "/b")
            return FakeResponse::text("at b");
        FakeResponse moved = FakeResponse::text("moved", 302);
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/b")));
        return moved;
    });
    XmlHttp http;
    QCOMPARE(get(m_server->baseUrl() + "/a", http), QString("at b"));
    QCOMPARE(http.status(), 200);
    // Qt may send a GET a second time when it drops the connection of a redirect.
    QCOMPARE(m_server->lastRequest().target, QByteArray("/b"));
}

void TestXmlHttp::redirectKeepsOrChangesTheMethod_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("method"); // of the second request; empty: none is made
    QTest::addColumn<QString>("answer");
    QTest::newRow("301 fetches") << 301 << QByteArray("/b") << QByteArray("GET") << "at b";
    QTest::newRow("302 fetches") << 302 << QByteArray("/b") << QByteArray("GET") << "at b";
    QTest::newRow("303 fetches") << 303 << QByteArray("/b") << QByteArray("GET") << "at b";
    QTest::newRow("307 repeats") << 307 << QByteArray("/b") << QByteArray("POST") << "at b";
    QTest::newRow("308 repeats") << 308 << QByteArray("/b") << QByteArray("POST") << "at b";
    QTest::newRow("relative to the path") << 302 << QByteArray("b?x=%23") << QByteArray("GET") << "at b";
    QTest::newRow("unusable scheme is the answer")
        << 302 << QByteArray("ftp://127.0.0.1/b") << QByteArray() << "moved";
    QTest::newRow("304 is not followed") << 304 << QByteArray("/b") << QByteArray() << "";
}

void TestXmlHttp::redirectKeepsOrChangesTheMethod()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, method);
    QFETCH(QString, answer);
    m_server->setHandler([&](const RecordedRequest &r) {
        if (r.path() == "/a/b" || r.path() == "/b")
            return FakeResponse::text("at b");
        FakeResponse moved = FakeResponse::text("moved", status);
        moved.headers.append(qMakePair(QByteArray("Location"), location));
        return moved;
    });
    XmlHttp http;
    http.open("POST", m_server->baseUrl() + "/a/start");
    http.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    http.send(QString("content=x"));
    QCOMPARE(http.responseText(), answer);
    QCOMPARE(m_server->requests().size(), method.isEmpty() ? 1 : 2);
    if (method.isEmpty())
        return;
    const RecordedRequest second = m_server->lastRequest();
    QCOMPARE(second.method, method);
    QCOMPARE(second.body, method == "POST" ? QByteArray("content=x") : QByteArray());
    if (location.startsWith("b?"))
        QCOMPARE(second.target, QByteArray("/a/b?x=%23"));
}

void TestXmlHttp::redirectLoopRaises()
{
    m_server->setHandler([&](const RecordedRequest &) {
        FakeResponse moved = FakeResponse::text("again", 302);
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/loop")));
        return moved;
    });
    const QString failure = failureOf([&](XmlHttp &http) { get(m_server->baseUrl() + "/loop", http); });
    QVERIFY2(failure.contains("重定向次数过多"), qPrintable(failure));
    QCOMPARE(m_server->requests().size(), 21);
}

void TestXmlHttp::credentialsStayWithTheirHost_data()
{
    QTest::addColumn<QString>("nextHost"); // where the redirect points
    QTest::addColumn<bool>("kept");
    QTest::newRow("same host") << "127.0.0.1" << true;
    QTest::newRow("other host") << "localhost" << false;
}

// A caller's Authorization and Cookie go to the host they were set for, not
// to another one a redirect names.
void TestXmlHttp::credentialsStayWithTheirHost()
{
    QFETCH(QString, nextHost);
    QFETCH(bool, kept);
    m_server->setHandler([&](const RecordedRequest &r) {
        if (r.path() == "/b")
            return FakeResponse::text("at b");
        FakeResponse moved = FakeResponse::text("moved", 302);
        moved.headers.append(qMakePair(QByteArray("Location"),
            QString("http://%1:%2/b").arg(nextHost).arg(m_server->port()).toLatin1()));
        return moved;
    });
    XmlHttp http;
    http.open("GET", m_server->baseUrl() + "/a");
    http.setRequestHeader("Authorization", "Bearer SECRET-BEARER");
    http.setRequestHeader("Cookie", "session=SECRET-COOKIE");
    http.send();
    QCOMPARE(http.responseText(), QString("at b"));
    QCOMPARE(m_server->requests().size(), 2);
    QCOMPARE(m_server->requests().at(0).header("Authorization"), QByteArray("Bearer SECRET-BEARER"));
    const RecordedRequest second = m_server->lastRequest();
    QCOMPARE(second.header("Authorization").isEmpty(), !kept);
    QCOMPARE(second.header("Cookie").isEmpty(), !kept);
}

// A redirect that is not followed still tells what came back: its status,
// its headers and the Location, beside why.
void TestXmlHttp::refusedHopKeepsItsAnswer()
{
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    m_server->setHandler([](const RecordedRequest &) {
        FakeResponse moved = FakeResponse::text("again", 302);
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/loop")));
        return moved;
    });
    const QString failure = failureOf([&](XmlHttp &http) { get(m_server->baseUrl() + "/loop", http); });
    QVERIFY2(failure.contains("重定向次数过多"), qPrintable(failure));
    QCOMPARE(observer.sent.size(), 21);
    QCOMPARE(observer.answers, QList<int> { 302 });
    QVERIFY(observer.answerHeaders.contains(qMakePair(QByteArray("Location"), QByteArray("/loop"))));
    QCOMPARE(observer.failures, QStringList { failure });
}

void TestXmlHttp::unusableAddressRaises_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << ""
                           << "地址是空的";
    QTest::newRow("blank") << "   "
                           << "地址是空的";
    QTest::newRow("no scheme") << "t/add?oauth_consumer_key=k"
                               << "：只能请求 http 和 https 地址";
    QTest::newRow("no host") << "http://"
                             << "：没有主机名";
    QTest::newRow("blank in host") << "http://exa mple/"
                                   << "：主机名含有无效字符";
    QTest::newRow("bad port") << "http://127.0.0.1:port/"
                              << "：端口无效或超出范围";
    QTest::newRow("port out of range") << "http://127.0.0.1:99999/"
                                       << "：端口无效或超出范围";
    QTest::newRow("unclosed IPv6 host") << "http://[::1/x"
                                        << "：主机名中的“[”没有对应的“]”";
    QTest::newRow("local file") << "file:///etc/passwd"
                                << "：只能请求 http 和 https 地址";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/x"
                                  << "：只能请求 http 和 https 地址";
}

void TestXmlHttp::unusableAddressRaises()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    XmlHttp http;
    const QString failure = failureOf([&](XmlHttp &h) { h.open("Get", url); });
    QVERIFY2(failure.contains(reason), qPrintable(failure));
    QVERIFY2(!failure.contains("PASSWORD77"), qPrintable(failure));
    QVERIFY_THROWS_EXCEPTION(HttpError, http.open("Get", url));
    QVERIFY_THROWS_EXCEPTION(HttpError, http.send());
    QVERIFY(http.responseText().isEmpty());
    QCOMPARE(observer.started.size(), 0);
    QCOMPARE(observer.finished, 0);
}

// QUrl's own texts for what the wire address leaves for it to refuse, each
// read in Chinese; QUrl's text would repeat the address, query and all.
void TestXmlHttp::addressProblemText_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("expected");
    QTest::newRow("host") << QByteArray("http://exa mple/?t=SECRET1") << "主机名含有无效字符";
    QTest::newRow("port") << QByteArray("http://h:99999/?t=SECRET1") << "端口无效或超出范围";
    QTest::newRow("unclosed IPv6") << QByteArray("http://[::1/?t=SECRET1") << "主机名中的“[”没有对应的“]”";
    QTest::newRow("IPv6") << QByteArray("http://[::g]/?t=SECRET1") << "IPv6 地址无效";
    QTest::newRow("path") << QByteArray("http://h/a b?t=SECRET1") << "路径中不允许出现字符“ ”";
    QTest::newRow("query") << QByteArray("http://h/p?t=SECRET1%zz") << "查询部分中不允许出现字符“%”";
    QTest::newRow("fragment") << QByteArray("http://h/p#SECRET1%zz") << "片段部分中不允许出现字符“%”";
    QTest::newRow("user name, its character left out")
        << QByteArray("http://SECRET1\x01@h/") << "用户名中有不允许的字符";
}

void TestXmlHttp::addressProblemText()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QString, expected);
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    QVERIFY(!url.isValid());
    QCOMPARE(kivo::addressProblemText(url.errorString()), expected);
}

void TestXmlHttp::sendWithoutOpenRaises()
{
    XmlHttp http;
    QVERIFY_THROWS_EXCEPTION(HttpError, http.send(QString("x")));
    QVERIFY(m_server->requests().isEmpty());
}

void TestXmlHttp::headerWithLineBreakRaises()
{
    XmlHttp http;
    http.open("Post", m_server->baseUrl() + "/h");
    QVERIFY_THROWS_EXCEPTION(HttpError, http.setRequestHeader("Content-Type", "text/plain\r\nX-Injected: 1"));
    http.send();
    QVERIFY(m_server->lastRequest().header("X-Injected").isEmpty());
}

void TestXmlHttp::tlsPeerIsVerified_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("failure"); // empty: it passes
    QTest::newRow("untrusted certificate") << false << "127.0.0.1"
                                           << "不是由受信任的机构签发的";
    QTest::newRow("trusted certificate") << true << "127.0.0.1"
                                         << "";
    QTest::newRow("trusted, for another name") << true << "localhost"
                                               << "与主机 localhost 不符";
}

// The peer is checked against the system's authorities, or a private one
// the settings name (caFile).
void TestXmlHttp::tlsPeerIsVerified()
{
    QFETCH(bool, trusted);
    QFETCH(QString, host);
    QFETCH(QString, failure);
    const QTemporaryDir dir;
    const QString certPath = dir.filePath("cert.pem"), keyPath = dir.filePath("key.pem");
    for (const auto &[path, text] :
        { std::pair { certPath, kTestCertificate }, std::pair { keyPath, kTestKey } }) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A TLS server nobody here wrote: openssl's own.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    server.setProgram("openssl");
    server.setArguments({ "s_server", "-quiet", "-accept", QString("127.0.0.1:%1").arg(port), "-cert",
        certPath, "-key", keyPath, "-www" });
    server.start();
    QVERIFY2(server.waitForStarted(), "openssl is missing");
    QElapsedTimer clock;
    clock.start();
    for (bool up = false; !up && clock.elapsed() < 5000;) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        up = socket.waitForConnected(200);
        if (!up)
            QTest::qWait(20);
    }
    if (trusted) {
        kivo::KivoConfig config;
        config.caFile = certPath;
        kivo::setKivoConfig(config);
    }
    QString text;
    const QString got
        = failureOf([&](XmlHttp &http) { text = get(QString("https://%1:%2/x").arg(host).arg(port), http); });
    server.kill();
    server.waitForFinished();
    if (failure.isEmpty()) {
        QCOMPARE(got, QString());
        QVERIFY2(text.contains("s_server"), qPrintable(text.left(200)));
    } else {
        QVERIFY2(got.contains(failure), qPrintable(got));
    }
}

void TestXmlHttp::wireTarget_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("signed query kept")
        << "/p?a=%2F&sig=ab+c/d=&t=中 文" << QByteArray("/p?a=%2F&sig=ab+c/d=&t=%E4%B8%AD%20%E6%96%87");
    QTest::newRow("reserved escapes kept")
        << "/p?x=%2B%3D%26%25%3F%23%2F%3A" << QByteArray("/p?x=%2B%3D%26%25%3F%23%2F%3A");
    QTest::newRow("escaped path separator kept") << "/a%2Fb/c" << QByteArray("/a%2Fb/c");
    QTest::newRow("delimiters kept") << "/p?q=a?b:c/d@e!$'()*,;&&==&"
                                     << QByteArray("/p?q=a?b:c/d@e!$'()*,;&&==&");
    QTest::newRow("brackets kept") << "/p[0]?x=[1]" << QByteArray("/p[0]?x=[1]");
    QTest::newRow("plus and blank") << "/p?a=b+c d" << QByteArray("/p?a=b+c%20d");
    QTest::newRow("unsafe characters")
        << "/p?x=\"<>\\^`{|}" << QByteArray("/p?x=%22%3C%3E%5C%5E%60%7B%7C%7D");
    QTest::newRow("controls") << "/p?x=a\tb\x7f\r\n" << QByteArray("/p?x=a%09b%7F%0D%0A");
    QTest::newRow("stray percent") << "/p?x=50%&y=%zz&z=%4" << QByteArray("/p?x=50%25&y=%25zz&z=%254");
    QTest::newRow("non-ASCII path") << "/微博/a b" << QByteArray("/%E5%BE%AE%E5%8D%9A/a%20b");
    QTest::newRow("beyond U+FFFF") << "/p?x=😀" << QByteArray("/p?x=%F0%9F%98%80");
    QTest::newRow("surrogate escapes kept")
        << "/p?x=%ED%A0%BD%ED%B8%80" << QByteArray("/p?x=%ED%A0%BD%ED%B8%80");
    QTest::newRow("fragment of the path not sent") << "/p#top?x=1" << QByteArray("/p");
    QTest::newRow("\"#\" in the query kept") << "/p?x=1#top&y=#2" << QByteArray("/p?x=1%23top&y=%232");
    QTest::newRow("topic in the query")
        << "/p?c=#话题#&f=json" << QByteArray("/p?c=%23%E8%AF%9D%E9%A2%98%23&f=json");
    QTest::newRow("dot segments kept") << "/p/./a/../b?x=/../" << QByteArray("/p/./a/../b?x=/../");
    QTest::newRow("escaped dot segments kept")
        << "/a/b/%2E%2e/c/./d/.." << QByteArray("/a/b/%2E%2e/c/./d/..");
    QTest::newRow("dots in names kept")
        << "/a./..c/x../.well-known/y" << QByteArray("/a./..c/x../.well-known/y");
    QTest::newRow("empty segments kept") << "/a//b/" << QByteArray("/a//b/");
    QTest::newRow("no path") << "" << QByteArray("/");
    QTest::newRow("only query") << "?a=1" << QByteArray("/?a=1");
    // Exactly as written: a server may compare escapes as they are.
    QTest::newRow("unreserved escapes kept")
        << "/p?a=%41&b=%7E&sig=ab+c/d=&t=中 文"
        << QByteArray("/p?a=%41&b=%7E&sig=ab+c/d=&t=%E4%B8%AD%20%E6%96%87");
    QTest::newRow("lower-case escapes kept") << "/p?x=%e4%b8%ad%2f" << QByteArray("/p?x=%e4%b8%ad%2f");
}

void TestXmlHttp::wireTarget()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, target);
    XmlHttp http;
    get(m_server->baseUrl() + suffix, http);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->lastRequest().target, target);
}

void TestXmlHttp::wireAddressOfWholeAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("kept") << "https://api.example.com/api/t/add?format=json&sig=a+b/c=%2F"
                          << QByteArray("https://api.example.com/api/t/add?format=json&sig=a+b/c=%2F");
    QTest::newRow("non-ASCII host") << "http://微博.example/a" << QByteArray("http://xn--9krt00a.example/a");
    QTest::newRow("port and user") << "http://us er@h:8080/a b" << QByteArray("http://us%20er@h:8080/a%20b");
    QTest::newRow("IPv6 host") << "http://[::1]:81/x" << QByteArray("http://[::1]:81/x");
    QTest::newRow("no scheme") << "t/add 中" << QByteArray("t/add%20%E4%B8%AD");
    QTest::newRow("percent at end") << "http://h/p%" << QByteArray("http://h/p%25");
}

void TestXmlHttp::wireAddressOfWholeAddress()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, wire);
    QCOMPARE(kivo::wireAddress(url), wire);
}

void TestXmlHttp::proxyEnvironment_data()
{
    // "{proxy}" is the proxy server's port, "{direct}" the address of the other server.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("proxied");
    QTest::addColumn<QString>("target");
    const QString proxy = "http://127.0.0.1:{proxy}";
    const QString invalid = "http://kivo-test.invalid/x?a=1&b=%2F";
    QTest::newRow("http_proxy") << QStringList { "http_proxy=" + proxy } << invalid << true << invalid;
    QTest::newRow("no scheme") << QStringList { "http_proxy=127.0.0.1:{proxy}" } << invalid << true
                               << invalid;
    // A server's CGI sets HTTP_PROXY from a request's Proxy header: never read.
    QTest::newRow("HTTP_PROXY ignored")
        << QStringList { "HTTP_PROXY=" + proxy } << "{direct}/y" << false << "/y";
    QTest::newRow("lower case first")
        << QStringList { "http_proxy=" + proxy, "HTTP_PROXY=http://127.0.0.1:1" } << invalid << true
        << invalid;
    QTest::newRow("ALL_PROXY") << QStringList { "ALL_PROXY=" + proxy } << invalid << true << invalid;
    QTest::newRow("no_proxy names host")
        << QStringList { "http_proxy=" + proxy, "no_proxy=localhost, 127.0.0.1" } << "{direct}/y" << false
        << "/y";
    QTest::newRow("NO_PROXY") << QStringList { "http_proxy=" + proxy, "NO_PROXY=127.0.0.1" } << "{direct}/y"
                              << false << "/y";
    QTest::newRow("no_proxy star") << QStringList { "http_proxy=" + proxy, "no_proxy=*" } << "{direct}/y"
                                   << false << "/y";
    QTest::newRow("no_proxy subnet") << QStringList { "http_proxy=" + proxy, "no_proxy=127.0.0.0/8" }
                                     << "{direct}/y" << false << "/y";
    QTest::newRow("no_proxy other hosts")
        << QStringList { "http_proxy=" + proxy, "no_proxy=example.org,.test,127.0.0.2" } << "{direct}/y"
        << true << "{direct}/y";
    QTest::newRow("no_proxy other port") << QStringList { "http_proxy=" + proxy, "no_proxy=127.0.0.1:1" }
                                         << "{direct}/y" << true << "{direct}/y";
    QTest::newRow("https_proxy not for http")
        << QStringList { "https_proxy=" + proxy } << "{direct}/y" << false << "/y";
    QTest::newRow("no variables") << QStringList() << "{direct}/y" << false << "/y";
}

void TestXmlHttp::proxyEnvironment()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, url);
    QFETCH(bool, proxied);
    QFETCH(QString, target);
    FakeServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([](const RecordedRequest &) { return FakeResponse::text("via proxy"); });
    m_server->setHandler([](const RecordedRequest &) { return FakeResponse::text("direct"); });
    const auto fill = [&](QString text) {
        return text.replace("{proxy}", QString::number(proxy.port()))
            .replace("{direct}", m_server->baseUrl());
    };
    for (const QString &entry : environment) {
        const qsizetype eq = entry.indexOf('=');
        qputenv(entry.left(eq).toLatin1().constData(), fill(entry.mid(eq + 1)).toLatin1());
    }
    XmlHttp http;
    QCOMPARE(get(fill(url), http), QString(proxied ? "via proxy" : "direct"));
    FakeServer &reached = proxied ? proxy : *m_server;
    QCOMPARE(reached.requests().size(), 1);
    QCOMPARE(reached.lastRequest().target, fill(target).toLatin1());
    QCOMPARE((proxied ? *m_server : proxy).requests().size(), 0);
}

void TestXmlHttp::httpsGoesThroughProxyTunnel()
{
    FakeServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([](const RecordedRequest &) { return FakeResponse::text("no tunnels here", 403); });
    qputenv("HTTPS_PROXY", proxy.baseUrl().toLatin1());
    const QString failure = failureOf([&](XmlHttp &http) { get("https://kivo-test.invalid/x", http); });
    QVERIFY2(failure.contains("拒绝建立到 kivo-test.invalid:443 的通道：HTTP 403"), qPrintable(failure));
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.lastRequest().method, QByteArray("CONNECT"));
    QCOMPARE(proxy.lastRequest().target, QByteArray("kivo-test.invalid:443"));
}

void TestXmlHttp::unusableProxySettingRaises_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("unknown scheme") << QByteArray("http_proxy")
                                    << QByteArray("ftp://kivouser:PASSWORD77@127.0.0.1:1");
    QTest::newRow("no host") << QByteArray("http_proxy") << QByteArray("http://kivouser:PASSWORD77@:8080");
    QTest::newRow("nothing listens") << QByteArray("all_proxy") << QByteArray("socks5h://127.0.0.1:1");
}

// A proxy that cannot be used fails the request; it never goes direct
// instead, and the proxy's password is never shown.
void TestXmlHttp::unusableProxySettingRaises()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    qputenv(variable.constData(), value);
    qputenv("no_proxy", "");
    const QString failure = failureOf([&](XmlHttp &http) { get("http://kivo-test.invalid/x", http); });
    QVERIFY(!failure.isEmpty());
    QVERIFY2(!failure.contains("PASSWORD77") && !failure.contains("kivouser"), qPrintable(failure));
    QVERIFY2(failure.contains("kivo-test.invalid/x"), qPrintable(failure));
    QVERIFY(m_server->requests().isEmpty());
}

void TestXmlHttp::observerCallsBalanced_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<QString>("outcome");
    for (const bool large : { false, true }) {
        const char *size = large ? "large body" : "small body";
        QTest::addRow("%s, answer", size) << large << "answer";
        QTest::addRow("%s, error status", size) << large << "status";
        QTest::addRow("%s, refused", size) << large << "refused";
    }
}

void TestXmlHttp::observerCallsBalanced()
{
    QFETCH(bool, large);
    QFETCH(QString, outcome);
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([&](QTcpSocket *socket) {
        socket->write(outcome == "status" ? "HTTP/1.1 500 Oops\r\nContent-Length: 1\r\n\r\nx"
                                          : "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
    });
    QString url = sink.baseUrl() + "/o";
    if (outcome == "refused") {
        FakeServer closed;
        QVERIFY(closed.listen());
        url = closed.baseUrl() + "/o";
    }
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    const QString failure
        = failureOf([&](XmlHttp &http) { post(http, url, large ? largeBody() : QByteArray("x"), "Post"); });
    QCOMPARE(failure.isEmpty(), outcome != "refused");
    QCOMPARE(observer.started, QStringList { "POST " + url });
    QCOMPARE(observer.sent.size(), 1);
    QCOMPARE(observer.answers.size(), 1);
    QCOMPARE(observer.finished, 1);
    QVERIFY(observer.busyWhenStarted);
    QVERIFY(!observer.busyWhenFinished);
    QVERIFY(!XmlHttp::busy());
}

void TestXmlHttp::abortRunningRaises_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("during the transfer") << "transfer";
    QTest::newRow("while the observer is told") << "started";
    QTest::newRow("while a streamed body goes out") << "sending";
    QTest::newRow("while the answer to a streamed body comes in") << "answer";
}

void TestXmlHttp::abortRunningRaises()
{
    QFETCH(QString, when);
    if (when == "sending" || when == "answer") {
        abortDuringStreamedBody(when == "sending");
        return;
    }
    const bool whileStarting = when == "started";
    RecordingObserver observer;
    if (whileStarting)
        observer.onStarted = [] {
            QCoreApplication::processEvents();
            XmlHttp::abortRunning();
        };
    XmlHttp::setObserver(&observer);
    m_server->setRawHandler([](QTcpSocket *socket, const RecordedRequest &) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        XmlHttp::abortRunning();
    });
    const QString failure = failureOf([&](XmlHttp &http) { get(m_server->baseUrl() + "/a", http); });
    QVERIFY2(failure.contains("请求已中止"), qPrintable(failure));
    QCOMPARE(m_server->requests().size(), whileStarting ? 0 : 1);
    QCOMPARE(observer.finished, 1);
    QVERIFY(!XmlHttp::busy());

    // The next request is not affected.
    XmlHttp::setObserver(nullptr);
    m_server->setHandler([](const RecordedRequest &) { return FakeResponse::text("fine"); });
    XmlHttp http;
    QCOMPARE(get(m_server->baseUrl() + "/b", http), QString("fine"));
}

void TestXmlHttp::abortDuringStreamedBody(bool whileSending)
{
    QTcpServer stalling; // stops the request at the first bytes it reads
    QVERIFY(stalling.listen(QHostAddress::LocalHost));
    bool stopped = false;
    connect(&stalling, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = stalling.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            socket->readAll();
            if (!std::exchange(stopped, true))
                XmlHttp::abortRunning();
        });
    });
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([](QTcpSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        socket->flush();
        XmlHttp::abortRunning();
    });
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    const QString url
        = whileSending ? QString("http://127.0.0.1:%1/a").arg(stalling.serverPort()) : sink.baseUrl() + "/a";
    const auto streamed = [&](XmlHttp &http, const QString &address) {
        kivo::RequestBody body;
        body.appendBytes(largeBody());
        http.open("POST", address);
        http.setRequestHeader("Content-Type", "application/octet-stream");
        http.sendBody(body);
    };
    const QString failure = failureOf([&](XmlHttp &http) { streamed(http, url); });
    QCOMPARE(failure, "请求已中止：" + url);
    QCOMPARE(observer.finished, 1);
    QVERIFY(!XmlHttp::busy());

    // The next request is not affected.
    XmlHttp::setObserver(nullptr);
    sink.setAnswer(
        [](QTcpSocket *socket) { socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine"); });
    XmlHttp http;
    streamed(http, sink.baseUrl() + "/b");
    QCOMPARE(http.responseText(), QString("fine"));
}

// A connection that is neither accepted nor refused does not hold the event
// loop: timers fire, and the request can be cancelled meanwhile.
void TestXmlHttp::eventLoopRunsWhileConnecting()
{
    const FullListener full;
    QVERIFY(full.port() != 0);
    XmlHttp::setTimeoutSeconds(0); // no limit: only the cancel ends it
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (++ticks == 20)
            XmlHttp::abortRunning();
    });
    ticker.start();
    const QString url = QString("http://127.0.0.1:%1/never").arg(full.port());
    const QString failure = failureOf([&](XmlHttp &http) { get(url, http); });
    QVERIFY2(failure.contains("请求已中止"), qPrintable(failure));
    QVERIFY(ticks >= 20);
}

// Later requests to the same server go on the connection the first opened.
void TestXmlHttp::connectionsAreReused()
{
    QTcpServer counting;
    QVERIFY(counting.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&counting, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = counting.nextPendingConnection()) {
            ++connections;
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray in = socket->readAll();
                for (qsizetype i = 0; i < in.count("\r\n\r\n"); ++i)
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
        }
    });
    const QString base = QString("http://127.0.0.1:%1").arg(counting.serverPort());
    for (int i = 0; i < 5; ++i) {
        XmlHttp http;
        QCOMPARE(get(base + "/r" + QString::number(i), http), QString("ok"));
    }
    QCOMPARE(connections, 1);
}

void TestXmlHttp::bodyArrivesExactly_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<qsizetype>("extra");
    QTest::newRow("POST at the threshold") << "POST" << qsizetype(0);
    QTest::newRow("Post, odd size") << "Post" << qsizetype(3 * 1024 * 1024 + 17);
    QTest::newRow("PUT") << "PUT" << qsizetype(1);
}

void TestXmlHttp::bodyArrivesExactly()
{
    QFETCH(QString, method);
    QFETCH(qsizetype, extra);
    m_server->setHandler([](const RecordedRequest &r) {
        return FakeResponse::text("got " + QByteArray::number(r.body.size()));
    });
    const QByteArray body = largeBody(extra);
    XmlHttp http;
    post(http, m_server->baseUrl() + "/t/upload_pic?format=json", body, method);
    QCOMPARE(http.responseText(), "got " + QString::number(body.size()));
    QCOMPARE(http.status(), 200);
    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest req = m_server->lastRequest();
    QCOMPARE(req.method, method.toUpper().toLatin1());
    QCOMPARE(req.target, QByteArray("/t/upload_pic?format=json"));
    QCOMPARE(req.version, QByteArray("HTTP/1.1"));
    QCOMPARE(req.header("Content-Length"), QByteArray::number(body.size()));
    QVERIFY(req.header("Expect").isEmpty()); // no 100-continue wait
    QVERIFY(req.body == body);
    QVERIFY(!XmlHttp::busy());
}

void TestXmlHttp::sameTargetWhateverTheBody_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("suffix");
    const QString local = "127.0.0.1";
    QTest::newRow("signed query") << local << "/p?a=%2F&sig=ab+c/d=&t=中 文";
    QTest::newRow("unreserved escapes") << local << "/p?a=%41%7e&x=%e4%b8%ad";
    QTest::newRow("dot segments") << local << "/p/./a/../b?x=/../";
    QTest::newRow("delimiters and brackets") << local << "/p[0]?q=a?b:c/d@e!$'()*,;&&==&";
    QTest::newRow("unsafe characters") << local << "/p?x=\"<>\\^`{|} 50%";
    QTest::newRow("fragment") << local << "/p?x=1#top";
    QTest::newRow("no path") << local << "";
    QTest::newRow("only query") << local << "?a=1";
    QTest::newRow("host name") << "localhost"
                               << "/p?x=1";
    QTest::newRow("IPv6 address") << "[::1]"
                                  << "/p?x=1";
}

// However large the body, the same address reaches the server as the same
// target, with the same head.
void TestXmlHttp::sameTargetWhateverTheBody()
{
    QFETCH(QString, host);
    QFETCH(QString, suffix);
    SinkServer sink;
    if (host.startsWith('[')) {
        if (!sink.listen(QHostAddress(QHostAddress::LocalHostIPv6)))
            QSKIP("no IPv6 loopback here");
    } else {
        QVERIFY(sink.listen());
    }
    sink.setAnswer(
        [](QTcpSocket *socket) { socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    const QString url = sink.baseUrl(host) + suffix;
    XmlHttp http;
    post(http, url, "small");
    post(http, url, largeBody());
    QCOMPARE(sink.heads.size(), 2);
    QList<QByteArray> small = sink.heads.at(0).split('\n'), large = sink.heads.at(1).split('\n');
    QVERIFY(large.at(0).endsWith(" HTTP/1.1\r"));
    small.removeIf([](const QByteArray &line) { return line.startsWith("Content-Length:"); });
    large.removeIf([](const QByteArray &line) { return line.startsWith("Content-Length:"); });
    QCOMPARE(large, small);
}

void TestXmlHttp::headersAsSet()
{
    XmlHttp http;
    http.open("POST", m_server->baseUrl() + "/h");
    http.setRequestHeader("X-Kind", "first");
    http.setRequestHeader("Content-Type", "multipart/form-data; boundary=b");
    http.setRequestHeader("x-kind", "second");
    http.setRequestHeader("Content-Length", "5");
    http.setRequestHeader("Connection", "keep-alive");
    http.setRequestHeader("Expect", "100-continue");
    http.setRequestHeader("X-Empty", "");
    const QByteArray body = largeBody();
    http.sendBytes(body);
    QCOMPARE(http.responseText(), QString("ok"));
    const RecordedRequest req = m_server->lastRequest();
    QCOMPARE(req.header("X-Kind"), QByteArray("second"));
    QCOMPARE(req.header("Content-Type"), QByteArray("multipart/form-data; boundary=b"));
    QCOMPARE(req.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(req.header("Connection"), QByteArray());
    QCOMPARE(req.header("Expect"), QByteArray());
    QCOMPARE(req.header("Accept-Encoding"), QByteArray());
    QVERIFY(req.raw.contains("\r\nX-Empty:"));
    QVERIFY(req.header("User-Agent").startsWith("kivo/"));
    QCOMPARE(req.header("Host"), QString("127.0.0.1:%1").arg(m_server->port()).toLatin1());
    int kinds = 0, lengths = 0;
    for (const auto &h : req.headers) {
        kinds += h.first.compare("X-Kind", Qt::CaseInsensitive) == 0;
        lengths += h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    QCOMPARE(kinds, 1);
    QCOMPARE(lengths, 1);
    QVERIFY(req.body == body);
}

void TestXmlHttp::recordIsTheWire_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("via"); // "" straight, "proxy" through a plain proxy
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QList<QByteArray>>("headers"); // "Name: value"
    QTest::addColumn<QString>("body"); // "none" (send()), "" (empty), "large" (streamed), or the text
    const QList<QByteArray> none;
    const QList<QByteArray> form { "Content-Type: application/x-www-form-urlencoded" };
    const QList<QByteArray> multipart { "Content-Type: multipart/form-data; boundary=b" };
    QTest::newRow("GET") << "GET"
                         << ""
                         << "/p?a=1&sig=ab+c/d=%2F#top" << none << "none";
    QTest::newRow("HEAD") << "HEAD"
                          << ""
                          << "/p?x=1" << none << "none";
    QTest::newRow("DELETE") << "DELETE"
                            << ""
                            << "/p?x=1" << none << "none";
    QTest::newRow("POST form") << "POST"
                               << ""
                               << "/p?x=1" << form << "a=1&b=%E4";
    QTest::newRow("POST without a type") << "POST"
                                         << ""
                                         << "/p" << none << "a=1";
    QTest::newRow("POST, no body") << "POST"
                                   << ""
                                   << "/p" << form << "none";
    QTest::newRow("PUT, body") << "PUT"
                               << ""
                               << "/p" << none << "put";
    QTest::newRow("multipart streamed") << "POST"
                                        << ""
                                        << "/t/upload" << multipart << "large";
    QTest::newRow("own headers") << "GET"
                                 << ""
                                 << "/p"
                                 << QList<QByteArray> { "User-Agent: own", "Accept: text/plain",
                                        "Host: api.example.com", "Cookie: a=b" }
                                 << "none";
    QTest::newRow("through a proxy") << "POST"
                                     << "proxy"
                                     << "/t/add?x=1" << form << "a=1";
    QTest::newRow("through a proxy, streamed") << "POST"
                                               << "proxy"
                                               << "/t/upload" << multipart << "large";
}

// The head a record keeps is the head the server read, byte for byte.
void TestXmlHttp::recordIsTheWire()
{
    QFETCH(QString, method);
    QFETCH(QString, via);
    QFETCH(QString, suffix);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QString, body);
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer(
        [](QTcpSocket *socket) { socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    QString base = sink.baseUrl();
    if (via == "proxy") {
        qputenv("http_proxy", sink.baseUrl().toLatin1());
        base = "http://api.example.com";
    }
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    const QByteArray large = largeBody();
    XmlHttp http;
    http.open(method, base + suffix);
    for (const QByteArray &header : std::as_const(headers)) {
        const qsizetype colon = header.indexOf(':');
        http.setRequestHeader(header.left(colon), header.mid(colon + 1).trimmed());
    }
    if (body == "none") {
        http.send();
    } else if (body == "large") {
        kivo::RequestBody stream;
        stream.appendBytes(large);
        http.sendBody(stream);
    } else {
        http.send(body);
    }
    QCOMPARE(http.responseText(), method == "HEAD" ? QString() : QString("ok"));
    QCOMPARE(sink.heads.size(), 1);
    QCOMPARE(observer.sentHeads.size(), 1);
    QCOMPARE(observer.sentHeads.at(0), sink.heads.at(0) + "\r\n\r\n");
    QCOMPARE(observer.sentHeaders, fieldsOf(sink.heads.at(0)));
    QCOMPARE(observer.sentVersions.at(0), QByteArray("HTTP/1.1"));
    QVERIFY(observer.answerHead.startsWith("HTTP/1.1 200 OK\r\n"));
}

// Cookies an answer sets go with the later hops of the same request, and
// are forgotten after it; an answer's repeated headers are shown as sent.
void TestXmlHttp::cookiesGoWithLaterHopsOnly()
{
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([&](QTcpSocket *socket) {
        if (sink.heads.last().startsWith("GET /first "))
            socket->write("HTTP/1.1 302 Found\r\nSet-Cookie: s=1; Path=/\r\nSet-Cookie: t=2\r\n"
                          "Location: /second\r\nContent-Length: 0\r\n\r\n");
        else
            socket->write("HTTP/1.1 200 OK\r\nX-Kind: a\r\nContent-Length: 2\r\nx-kind: b\r\n\r\nok");
    });
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    XmlHttp http;
    QCOMPARE(get(sink.baseUrl() + "/first", http), QString("ok"));
    QCOMPARE(get(sink.baseUrl() + "/third", http), QString("ok"));
    QCOMPARE(sink.heads.size(), 3);
    QVERIFY2(sink.heads.at(1).startsWith("GET /second "), sink.heads.at(1).constData());
    QList<QByteArray> cookies = headerOf(sink.heads.at(1), "Cookie").split(';');
    for (QByteArray &cookie : cookies)
        cookie = cookie.trimmed();
    std::sort(cookies.begin(), cookies.end());
    QCOMPARE(cookies, (QList<QByteArray> { "s=1", "t=2" }));
    QVERIFY2(!sink.heads.at(2).contains("Cookie"), sink.heads.at(2).constData());
    // Each hop's record holds the head that went out, the cookie included.
    QCOMPARE(observer.sentHeads.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(observer.sentHeads.at(i), sink.heads.at(i) + "\r\n\r\n");
    QVERIFY(observer.answerHeaders.contains(qMakePair(QByteArray("X-Kind"), QByteArray("a"))));
    QVERIFY(observer.answerHeaders.contains(qMakePair(QByteArray("x-kind"), QByteArray("b"))));
}

void TestXmlHttp::failureMessages_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected"); // "{proxy}": the proxy's host and port
    QTest::newRow("refused") << "refused"
                             << "连接被拒绝";
    QTest::newRow("unknown host") << "unknown host"
                                  << "找不到主机 kivo-test.invalid";
    QTest::newRow("time limit") << "stall"
                                << "在 1 秒的时间限制内没有应答";
    QTest::newRow("closed in the body") << "body"
                                        << "应答不完整";
    QTest::newRow("declared over the answer cap") << "declared"
                                                  << "大于 1 MB（maxAnswerMB）";
    QTest::newRow("over the answer cap") << "large"
                                         << "大于 1 MB（maxAnswerMB）";
    QTest::newRow("proxy refused") << "proxy refused"
                                   << "无法连接代理服务器 {proxy}：连接被拒绝";
    QTest::newRow("proxy unknown") << "proxy unknown"
                                   << "找不到代理服务器 kivo-proxy.invalid";
    QTest::newRow("proxy wants a password") << "proxy 407"
                                            << "代理服务器要求身份验证";
    QTest::newRow("through a proxy, closed in the body") << "proxy body"
                                                         << "应答不完整";
}

// One message per cause, naming the host, and the proxy when it failed.
void TestXmlHttp::failureMessages()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    XmlHttp::setTimeoutSeconds(1);
    kivo::KivoConfig config;
    config.maxAnswerMB = 1;
    kivo::setKivoConfig(config);
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([&](QTcpSocket *socket) {
        if (fault == "stall")
            return;
        if (fault.endsWith("body"))
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        else if (fault == "proxy 407")
            socket->write(
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                "Content-Length: 4\r\n\r\nauth");
        else if (fault == "declared")
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\nxx");
        else
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + QByteArray(2000000, 'x'));
        socket->disconnectFromHost();
    });
    QString url = sink.baseUrl() + "/f?oauth_token=TOKEN2SECRET";
    QString proxyName;
    if (fault == "refused") {
        FakeServer closed;
        QVERIFY(closed.listen());
        url = closed.baseUrl() + "/f";
    } else if (fault == "unknown host") {
        url = "http://kivo-test.invalid/f";
    } else if (fault.startsWith("proxy")) {
        QString proxy = sink.baseUrl();
        if (fault == "proxy refused") {
            FakeServer closed;
            QVERIFY(closed.listen());
            proxy = closed.baseUrl();
        } else if (fault == "proxy unknown") {
            proxy = "http://kivo-proxy.invalid:3128";
        }
        proxyName = QUrl(proxy).host() + ':' + QString::number(QUrl(proxy).port());
        qputenv("http_proxy", proxy.toLatin1());
        url = "http://api.example.com/f?oauth_token=TOKEN2SECRET";
    }
    const QString failure = failureOf([&](XmlHttp &http) { post(http, url, "small"); });
    QVERIFY2(failure.contains(QString(expected).replace("{proxy}", proxyName)), qPrintable(failure));
    QVERIFY2(failure.contains(url.section('?', 0, 0)), qPrintable(failure));
    QVERIFY2(!failure.contains("TOKEN2SECRET"), qPrintable(failure));
}

void TestXmlHttp::tunnelRefused_data()
{
    QTest::addColumn<QByteArray>("answer"); // the proxy's to the CONNECT
    QTest::addColumn<QString>("expected");
    QTest::newRow("refused") << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                             << "拒绝建立到 api.example.com:443 的通道：HTTP 403";
    QTest::newRow("wants a password")
        << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n"
                      "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n")
        << "要求身份验证";
    QTest::newRow("no such host") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                  << "拒绝建立到 api.example.com:443 的通道：HTTP 404";
}

// An https address through a proxy: the tunnel asked for, its refusal named
// as the proxy's (with the proxy's name, never the target's).
void TestXmlHttp::tunnelRefused()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);
    SinkServer proxy;
    QVERIFY(proxy.listen());
    proxy.setAnswer([&](QTcpSocket *socket) {
        socket->write(answer);
        socket->disconnectFromHost();
    });
    qputenv("https_proxy", proxy.baseUrl().toLatin1());
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    const QString failure = failureOf([&](XmlHttp &http) {
        http.open("POST", "https://api.example.com/t/add?oauth_token=TOKEN2SECRET");
        http.send(u"a=1"_s);
    });
    QVERIFY2(failure.contains(expected), qPrintable(failure));
    QVERIFY2(failure.contains("代理服务器 127.0.0.1"), qPrintable(failure));
    QCOMPARE(proxy.heads.size(), 1);
    QVERIFY2(proxy.heads.at(0).startsWith("CONNECT api.example.com:443 HTTP/1.1\r\n"),
        proxy.heads.at(0).constData());
    // The record holds the CONNECT and the proxy's answer.
    QVERIFY(observer.sentHeads.value(0).startsWith("CONNECT api.example.com:443 HTTP/1.1\r\n"));
    QVERIFY(observer.answerHead.startsWith(answer.left(answer.indexOf("\r\n"))));
}

// A SOCKS5 proxy (socks5h: it resolves the name) that takes any request and
// answers it itself, recording what it was sent: the greeting and the
// connection request as bytes, then the HTTP head.
void TestXmlHttp::socksProxy()
{
    QTcpServer socks;
    QVERIFY(socks.listen(QHostAddress::LocalHost));
    QList<QByteArray> sent; // per connection, everything before the HTTP head's end
    connect(&socks, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = socks.nextPendingConnection();
        const qsizetype index = sent.size();
        sent.append(QByteArray());
        auto stage = std::make_shared<int>(0);
        auto in = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket, index, stage, in] {
            const QByteArray data = socket->readAll();
            sent[index] += data;
            *in += data;
            if (*stage == 0 && in->size() >= 2 && in->size() >= 2 + uchar(in->at(1))) {
                in->remove(0, 2 + uchar(in->at(1)));
                socket->write(QByteArray("\x05\x00", 2)); // no authentication
                *stage = 1;
            }
            if (*stage == 1 && in->size() >= 5 && in->at(3) == 3 && in->size() >= 7 + uchar(in->at(4))) {
                in->remove(0, 7 + uchar(in->at(4)));
                socket->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
                *stage = 2;
            }
            if (*stage == 2 && in->contains("\r\n\r\n") && in->endsWith("a=1")) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
                *stage = 3;
            }
        });
    });
    qputenv("all_proxy", QString("socks5h://127.0.0.1:%1").arg(socks.serverPort()).toLatin1());
    XmlHttp http;
    http.open("POST", "http://api.example.com:8080/t/add?x=1");
    http.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    http.send(u"a=1"_s);
    QCOMPARE(http.responseText(), QString("ok"));
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent.at(0).contains("api.example.com"), sent.at(0).toHex().constData());
    QVERIFY2(sent.at(0).contains("POST /t/add?x=1 HTTP/1.1\r\nHost: api.example.com:8080\r\n"),
        sent.at(0).constData());
}

void TestXmlHttp::challengeIsTheAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("401, Basic") << QByteArray(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"k\"\r\n"
        "Content-Length: 14\r\n\r\n{\"errcode\":21}");
    QTest::newRow("401, OAuth") << QByteArray(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: OAuth realm=\"k\"\r\n"
        "Content-Length: 6\r\n\r\ndenied");
    QTest::newRow("407 from the server")
        << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n"
                      "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 2\r\n\r\nno");
}

// Without a user to answer it with, a challenge is the answer.
void TestXmlHttp::challengeIsTheAnswer()
{
    QFETCH(QByteArray, answer);
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([&](QTcpSocket *socket) {
        socket->write(answer);
        socket->disconnectFromHost();
    });
    XmlHttp http;
    QCOMPARE(failureOf([&](XmlHttp &h) { get(sink.baseUrl() + "/c", h); }), QString());
    get(sink.baseUrl() + "/c", http);
    QCOMPARE(http.status(), answer.mid(9, 3).toInt());
    QCOMPARE(http.responseBody(), answer.mid(answer.indexOf("\r\n\r\n") + 4));
}

void TestXmlHttp::answerRead_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    const QByteArray large(3 << 20, 'L');
    QTest::newRow("Content-Length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"ret\":0}")
                                    << false << 200 << QByteArray("{\"ret\":0}");
    QTest::newRow("large Content-Length")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(large.size()) + "\r\n\r\n" + large
        << false << 200 << large;
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "3\r\n答\r\nA;ext=1\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n")
                             << false << 200 << QByteArray("答0123456789");
    QTest::newRow("chunked wins over a length") << QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n") << false << 200 << QByteArray("abc");
    QTest::newRow("until close") << QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end")
                                 << true << 200 << QByteArray("to the end");
    QTest::newRow("HTTP/1.0 until close")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nold") << true << 200 << QByteArray("old");
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone")
        << false << 201 << QByteArray("done");
    QTest::newRow("error status body")
        << QByteArray("HTTP/1.1 413 Too Large\r\nContent-Length: 14\r\n\r\n{\"errcode\":41}") << false << 413
        << QByteArray("{\"errcode\":41}");
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 204
                                << QByteArray();
    // Nowhere to follow it to: the answer is what came.
    QTest::newRow("redirect without a Location")
        << QByteArray("HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nmoved") << false << 302
        << QByteArray("moved");
}

void TestXmlHttp::answerRead()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closeAfter);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    SinkServer sink;
    QVERIFY(sink.listen());
    const QByteArray sent = largeBody();
    for (const bool inPieces : { false, true }) {
        sink.setAnswer([&](QTcpSocket *socket) {
            if (inPieces && answer.size() < 4096) {
                trickle(socket, answer, 0, closeAfter);
                return;
            }
            socket->write(answer);
            if (closeAfter)
                socket->disconnectFromHost();
        });
        XmlHttp http;
        post(http, sink.baseUrl() + "/a", sent);
        QCOMPARE(http.status(), status);
        QVERIFY2(http.responseBody() == body, inPieces ? "in pieces" : "at once");
    }
    QCOMPARE(sink.bodySizes, QList<qint64>({ sent.size(), sent.size() }));
}

// Interim answers and trailers are not the answer's fields, but the head
// the record shows holds them as they came.
void TestXmlHttp::interimAnswersAndTrailersInTheHead()
{
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([](QTcpSocket *socket) {
        socket->write("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Head: h\r\n\r\n"
                      "3\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n");
    });
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    XmlHttp http;
    QCOMPARE(get(sink.baseUrl() + "/i", http), QString("abc"));
    QCOMPARE(http.status(), 200);
    QVERIFY2(observer.answerHead.startsWith(
                 "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\n"),
        observer.answerHead.constData());
    QVERIFY2(observer.answerHead.contains("X-Trailer: t\r\n"), observer.answerHead.constData());
    QVERIFY(observer.answerHeaders.contains(qMakePair(QByteArray("X-Head"), QByteArray("h"))));
    QVERIFY(!observer.answerHeaders.contains(qMakePair(QByteArray("Link"), QByteArray("</s.css>"))));
    QVERIFY(!observer.answerHeaders.contains(qMakePair(QByteArray("X-Trailer"), QByteArray("t"))));
}

void TestXmlHttp::foldedLinesJoinTheirField_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("a Location on a continuation line is no redirect")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Note: moved\r\n Location: http://127.0.0.1:1/\r\n"
                      "Content-Length: 5\r\n\r\nhello")
        << QByteArray("hello") << QByteArray("X-Note") << QByteArray("moved Location: http://127.0.0.1:1/");
    QTest::newRow("a length on a continuation line does not cut the body")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nX-Note: a\r\n\t Content-Length: 2\r\nContent-Length: 5\r\n\r\nhello")
        << QByteArray("hello") << QByteArray("X-Note") << QByteArray("a Content-Length: 2");
}

// A folded line (obs-fold) continues the field before it: joined with one
// blank, never read as a field of its own.
void TestXmlHttp::foldedLinesJoinTheirField()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, value);
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([&](QTcpSocket *socket) { socket->write(answer); });
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    XmlHttp http;
    get(sink.baseUrl() + "/f", http);
    QCOMPARE(http.status(), 200);
    QCOMPARE(http.responseBody(), body);
    QCOMPARE(sink.heads.size(), 1);
    QVERIFY(observer.answerHeaders.contains(qMakePair(field, value)));
    for (const auto &[name, v] : std::as_const(observer.answerHeaders))
        QVERIFY2(!name.startsWith(' ') && !name.startsWith('\t') && name != "Location", name.constData());
}

void TestXmlHttp::brokenFramingFails_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("failure");
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QString framing = u"的应答格式错误或不完整"_s;
    const QString length = u"的应答声明的长度无法使用"_s;
    QTest::newRow("chunk size not hex") << chunked + "zz\r\nabc\r\n0\r\n\r\n" << framing;
    QTest::newRow("chunk size negative") << chunked + "-3\r\nabc\r\n0\r\n\r\n" << framing;
    QTest::newRow("chunk size with 0x") << chunked + "0x3\r\nabc\r\n0\r\n\r\n" << framing;
    QTest::newRow("chunk size empty") << chunked + "\r\nabc\r\n0\r\n\r\n" << framing;
    QTest::newRow("chunk without its CRLF") << chunked + "3\r\nabcXY0\r\n\r\n" << framing;
    QTest::newRow("length negative") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc")
                                     << length;
    QTest::newRow("length not a number")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc") << length;
    QTest::newRow("length with a sign")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc") << length;
    QTest::newRow("two different lengths")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd") << length;
    QTest::newRow("not HTTP") << QByteArray("SMTP ready\r\n\r\n") << u"的应答不是有效的 HTTP 应答"_s;
}

// A broken answer fails, the same way whatever the request and its route.
void TestXmlHttp::brokenFramingFails()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, failure);
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([&](QTcpSocket *socket) {
        socket->write(answer);
        socket->disconnectFromHost();
    });
    for (const bool proxied : { false, true }) {
        for (const bool large : { false, true }) {
            const QString server = proxied ? u"http://api.example.com"_s : sink.baseUrl();
            if (proxied)
                qputenv("http_proxy", sink.baseUrl().toLatin1());
            const QString url = server + "/a?oauth_token=SECRET-TOKEN";
            RecordingObserver observer;
            XmlHttp::addObserver(&observer);
            const QString got = failureOf(
                [&](XmlHttp &http) { post(http, url, large ? largeBody() : QByteArray("small")); });
            XmlHttp::removeObserver(&observer);
            QVERIFY2(got.contains(failure), qPrintable(got));
            QVERIFY2(got.endsWith(u"（"_s + server + u"/a）"_s), qPrintable(got));
            QCOMPARE(observer.failures, QStringList { got });
        }
    }
    QCOMPARE(sink.heads.size(), 4);
}

void TestXmlHttp::serverClosingDuringUploadRaises_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed") << false;
    QTest::newRow("reset") << true;
}

// A server that hangs up after the first megabyte of the body.
void TestXmlHttp::serverClosingDuringUploadRaises()
{
    QFETCH(bool, reset);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    qint64 received = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            received += socket->readAll().size();
            if (received < (1 << 20) || socket->state() != QAbstractSocket::ConnectedState)
                return;
            if (reset)
                socket->abort();
            else
                socket->close();
        });
    });
    const QString url = QString("http://127.0.0.1:%1/up").arg(server.serverPort());
    const QString failure = failureOf([&](XmlHttp &http) { post(http, url, largeBody()); });
    QVERIFY2(failure.contains(url), qPrintable(failure));
    QVERIFY(received >= 1 << 20);
    QVERIFY(received < XmlHttp::kStreamedFrom);
    QVERIFY(!XmlHttp::busy());
}

void TestXmlHttp::proxiedAddressGoesThroughProxy()
{
    SinkServer proxy;
    QVERIFY(proxy.listen());
    proxy.setAnswer(
        [](QTcpSocket *socket) { socket->write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy"); });
    qputenv("http_proxy", proxy.baseUrl().toLatin1());
    const QString url = "http://kivo-test.invalid/up?a=1";
    const QByteArray body = largeBody();
    XmlHttp http;
    post(http, url, body);
    QCOMPARE(http.responseText(), QString("via proxy"));
    QCOMPARE(proxy.heads.size(), 1);
    QVERIFY2(proxy.heads.at(0).startsWith("POST " + url.toLatin1() + " HTTP/1.1\r\n"),
        proxy.heads.at(0).constData());
    QCOMPARE(proxy.bodySizes.at(0), body.size());
}

// Values a failure text must never show: query values, a password, a user.
const QStringList kSecrets = { "TOKEN2SECRET", "TOKENSECRET9", "SIGNATURE+/3=", "PASSWORD77", "kivouser" };
const QString kSecretQuery
    = "?oauth_token=TOKEN2SECRET&oauth_token_secret=TOKENSECRET9&oauth_signature=SIGNATURE+/3=";

void TestXmlHttp::failureNamesNoSecret_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("address"); // "{server}" is the test server's host and port
    const QString at = "http://kivouser:PASSWORD77@";
    QTest::newRow("refused") << "refused" << at + "{server}/p" + kSecretQuery;
    QTest::newRow("time limit") << "stall" << at + "{server}/p" + kSecretQuery;
    QTest::newRow("closed in the headers") << "headers" << at + "{server}/p" + kSecretQuery;
    QTest::newRow("closed in the body") << "body" << at + "{server}/p" + kSecretQuery;
    QTest::newRow("not HTTP") << "garbage" << at + "{server}/p" + kSecretQuery;
    QTest::newRow("redirect loop") << "loop" << at + "{server}/p" + kSecretQuery;
    QTest::newRow("over the answer cap") << "large" << at + "{server}/p" + kSecretQuery;
    QTest::newRow("TLS to a plain server") << "tls"
                                           << "https://kivouser:PASSWORD77@{server}/p" + kSecretQuery;
    QTest::newRow("proxy with a password refuses") << "proxy"
                                                   << "http://{server}/p" + kSecretQuery;
    QTest::newRow("unusable proxy setting") << "bad proxy"
                                            << "http://{server}/p" + kSecretQuery;
    QTest::newRow("blank in host") << "address" << at + "exa mple/p" + kSecretQuery;
    QTest::newRow("%ff in host") << "address" << at + "h%ff/p" + kSecretQuery;
    QTest::newRow("port abc") << "address" << at + "127.0.0.1:abc/p" + kSecretQuery;
    QTest::newRow("port 99999") << "address" << at + "127.0.0.1:99999/p" + kSecretQuery;
    QTest::newRow("[::1") << "address" << at + "[::1/p" + kSecretQuery;
    QTest::newRow("no scheme") << "address"
                               << "kivouser:PASSWORD77@t/add" + kSecretQuery;
    QTest::newRow("other scheme") << "address"
                                  << "ftp://kivouser:PASSWORD77@127.0.0.1/p" + kSecretQuery;
    QTest::newRow("no host") << "address"
                             << "http://kivouser:PASSWORD77@/p" + kSecretQuery;
}

void TestXmlHttp::failureNamesNoSecret()
{
    QFETCH(QString, fault);
    QFETCH(QString, address);
    QString server = "127.0.0.1:" + QString::number(m_server->port());
    std::unique_ptr<FakeServer> closed;
    if (fault == "refused") {
        closed = std::make_unique<FakeServer>();
        QVERIFY(closed->listen());
        server = "127.0.0.1:" + QString::number(closed->port());
        closed.reset();
    }
    address.replace("{server}", server);
    m_server->setRawHandler([&](QTcpSocket *socket, const RecordedRequest &request) {
        if (fault == "stall")
            return;
        if (fault == "headers")
            socket->write("HTTP/1.1 200 OK\r\nContent-Ty");
        else if (fault == "body")
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        else if (fault == "garbage")
            socket->write("SSH-2.0-OpenSSH\r\n\r\n");
        else if (fault == "loop")
            socket->write(
                "HTTP/1.1 302 Found\r\nLocation: " + request.target + "\r\nContent-Length: 0\r\n\r\n");
        else if (fault == "large")
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + QByteArray(2000000, 'x'));
        else if (fault == "proxy")
            socket->write(
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                "Content-Length: 0\r\n\r\n");
        socket->disconnectFromHost();
    });
    XmlHttp::setTimeoutSeconds(1);
    kivo::KivoConfig config;
    config.maxAnswerMB = 1;
    kivo::setKivoConfig(config);
    if (fault == "proxy" || fault == "bad proxy") {
        qputenv("http_proxy",
            (fault == "proxy" ? "http://kivouser:PASSWORD77@" + server : "ftp://kivouser:PASSWORD77@proxy:1")
                .toLatin1());
        address.replace(server, "kivo.example");
    }

    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    const QString failure = failureOf([&](XmlHttp &http) { get(address, http); });
    QVERIFY(!failure.isEmpty());
    for (const QString &secret : kSecrets) {
        QVERIFY2(!failure.contains(secret), qPrintable(failure));
        QVERIFY2(!observer.failures.join(' ').contains(secret), qPrintable(observer.failures.join(' ')));
    }
    if (fault != "address" && fault != "bad proxy")
        QVERIFY2(failure.contains("/p"), qPrintable(failure)); // it still says where
}

void TestXmlHttp::answerOverTheCapRaises_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qsizetype>("bodySize");
    const qsizetype large = qsizetype(9) << 20;
    QTest::newRow("endless") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << qsizetype(0);
    QTest::newRow("endless, large upload") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << large;
    QTest::newRow("endless chunks") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                    << qsizetype(0);
    QTest::newRow("endless chunks, large upload")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") << large;
    QTest::newRow("declared too long")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n") << qsizetype(0);
    QTest::newRow("declared too long, large upload")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n") << large;
}

void TestXmlHttp::answerOverTheCapRaises()
{
    QFETCH(QByteArray, head);
    QFETCH(qsizetype, bodySize);
    kivo::KivoConfig config;
    config.maxAnswerMB = 2;
    kivo::setKivoConfig(config);
    const bool chunked = head.contains("chunked");
    // Far past the cap: a client without one reads it all and fails below.
    constexpr qint64 kEndless = qint64(256) << 20;
    qint64 written = 0;
    m_server->setRawHandler([&](QTcpSocket *socket, const RecordedRequest &) {
        socket->write(head);
        // Feeds the answer for as long as the client keeps reading.
        const auto more = [socket, chunked, &written] {
            if (socket->bytesToWrite() > (256 << 10) || written > kEndless)
                return;
            const QByteArray piece(64 << 10, 'e');
            socket->write(chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
            written += piece.size();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    });
    XmlHttp http;
    http.open("POST", m_server->baseUrl() + "/endless?oauth_token=TOKEN2SECRET");
    http.setRequestHeader("Content-Type", "application/octet-stream");
    QString failure;
    try {
        http.sendBytes(QByteArray(bodySize, 'u'));
    } catch (const HttpError &e) {
        failure = e.description();
    }
    // What the server wrote by the time the client gave up.
    const qint64 writtenWhenDone = written;
    QVERIFY2(failure.contains("大于 2 MB"), qPrintable(failure));
    QVERIFY(!failure.contains("TOKEN2SECRET"));
    QVERIFY(http.responseBody().isEmpty());
    QVERIFY2(writtenWhenDone < kEndless, "the client read on past the cap");
    QVERIFY(!XmlHttp::busy());

    // Nothing else changed: the next answer within the cap arrives whole.
    m_server->setHandler(
        [](const RecordedRequest &) { return FakeResponse::text(QByteArray(2 << 20, 'k')); });
    XmlHttp next;
    QCOMPARE(get(m_server->baseUrl() + "/fits", next).size(), 2 << 20);
}

void TestXmlHttp::observerSeesRequestAndAnswer_data()
{
    QTest::addColumn<qsizetype>("bodySize");
    QTest::newRow("small body") << qsizetype(5);
    QTest::newRow("large body") << qsizetype(9) * 1024 * 1024;
}

void TestXmlHttp::observerSeesRequestAndAnswer()
{
    QFETCH(qsizetype, bodySize);
    m_server->setHandler([](const RecordedRequest &r) {
        FakeResponse answer = FakeResponse::text("size " + QByteArray::number(r.body.size()), 404);
        answer.headers.append(qMakePair(QByteArray("X-Answer"), QByteArray("yes")));
        return answer;
    });
    RecordingObserver observer;
    RecordingObserver second;
    XmlHttp::setObserver(&observer);
    XmlHttp::addObserver(&second);
    QByteArray body(bodySize, 'b');
    const char *const bodyData = body.constData();
    XmlHttp http;
    http.open("Post", m_server->baseUrl() + "/r/微?a=b c&sig=x+y/z=");
    http.setRequestHeader("Content-Type", "multipart/form-data; boundary=B");
    http.sendBytes(std::move(body));

    QCOMPARE(
        observer.sent, QStringList { "POST " + m_server->baseUrl() + "/r/%E5%BE%AE?a=b%20c&sig=x+y/z=" });
    QVERIFY(observer.sentBody == bodyData); // the caller's bytes, not a copy
    QCOMPARE(observer.sentBodySize, bodySize);
    // The fields as the server read them.
    QCOMPARE(observer.sentHeaders, m_server->lastRequest().headers);
    QVERIFY(observer.sentHeaders.contains(
        qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=B"))));
    QCOMPARE(observer.answers, QList<int> { 404 });
    QCOMPARE(observer.failures, QStringList { QString() });
    QCOMPARE(observer.answerBody, "size " + QByteArray::number(bodySize));
    QVERIFY(observer.answerHeaders.contains(qMakePair(QByteArray("X-Answer"), QByteArray("yes"))));
    QVERIFY(observer.elapsedMs >= 0);
    QCOMPARE(second.answers, observer.answers);
    QCOMPARE(second.finished, 1);

    XmlHttp::removeObserver(&second);
    XmlHttp again;
    get(m_server->baseUrl() + "/x", again);
    QCOMPARE(observer.answers.size(), 2);
    QCOMPARE(second.answers.size(), 1);
}

void TestXmlHttp::observerSeesFailure()
{
    QString url;
    {
        FakeServer closed;
        QVERIFY(closed.listen());
        url = closed.baseUrl() + "/o?token=t";
    }
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    const QString failure = failureOf([&](XmlHttp &http) { get(url, http); });
    QVERIFY(!failure.isEmpty());
    QCOMPARE(observer.sent.size(), 1);
    QCOMPARE(observer.answers, QList<int> { 0 });
    QCOMPARE(observer.failures, QStringList { failure });
    QVERIFY(observer.answerBody.isEmpty());
    QCOMPARE(observer.finished, 1);
}

QTEST_GUILESS_MAIN(TestXmlHttp)
#include "tst_xmlhttp.moc"
