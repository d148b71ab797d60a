// Large bodies to plain addresses without a proxy go on a connection of the
// client's own (HttpUploadSocket); everything a caller sees must stay the same.

#include "common/FakeServer.h"
#include "common/SeamGuard.h"
#include "platform/HttpUploadSocket.h"
#include "platform/XmlHttp.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

using kivo::HttpError;
using kivo::XmlHttp;
using kivotest::FakeResponse;
using kivotest::FakeServer;
using kivotest::RecordedRequest;

namespace {

// Names are listed in both cases because environment names are case sensitive on Unix. A proxy
// inherited from the shell would take requests off the direct connection that these tests are
// about.
const char *const ProxyVariables[] = { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
    "ALL_PROXY", "no_proxy", "NO_PROXY" };

// Every byte value, in an order no two slices repeat; made once.
QByteArray largeBody(qsizetype extra = 12345)
{
    // Filled by a xorshift generator, eight bytes per step, so dropped, doubled or shifted blocks
    // show up when the received body is compared. It holds MinimumBody plus 4 MiB, the longest
    // slice a caller can ask for.
    static const QByteArray pattern = [] {
        QByteArray bytes(kivo::HttpUploadSocket::MinimumBody + (4 << 20), Qt::Uninitialized);
        // The seed must not be zero, because shifts and xors of zero stay zero and the body would
        // be one long run of null bytes.
        quint64 x = 0x9E3779B97F4A7C15ull;
        for (qsizetype i = 0; i + 8 <= bytes.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(bytes.data() + i, &x, 8);
        }
        return bytes;
    }();
    // A larger extra would make the copy below read past the pattern. The biggest one used here is
    // 3 * 1024 * 1024 + 17 = 3145745, under the limit of 4194304.
    Q_ASSERT(extra < (4 << 20));
    return QByteArray(pattern.constData(), kivo::HttpUploadSocket::MinimumBody + extra);
}

// Notes what the client reports and samples XmlHttp::busy() inside the callbacks, since by the
// time the test regains control the request is over.
class RecordingObserver : public kivo::RequestObserver
{
public:
    void requestStarted(const QString &method, const QString &url) override
    {
        started.append(method + ' ' + url);
        busyWhenStarted = XmlHttp::busy();
    }
    void requestFinished() override
    {
        ++finished;
        busyWhenFinished = XmlHttp::busy();
    }

    QStringList started;
    int finished = 0;
    // Both flags start at the value the tests do not expect, so a callback that is not called
    // fails the check instead of passing by default.
    bool busyWhenStarted = false;
    bool busyWhenFinished = true;
};

// Returns the failure's description, or "" when the request went through.
QString failureOf(const std::function<void(XmlHttp &)> &request)
{
    // The client is made here, so each call starts from a fresh one. Exceptions other than
    // HttpError pass through and fail the test.
    XmlHttp http;
    try {
        request(http);
    } catch (const HttpError &e) {
        // An error without text gets a placeholder, because callers take an empty result to mean
        // success.
        return e.description().isEmpty() ? QString("(empty description)") : e.description();
    }
    return {};
}

// The body is taken by value and moved into sendBytes. A caller that compares it later passes its
// own QByteArray, which stays valid through implicit sharing. The content is not real multipart
// data; the header merely accompanies it.
void post(XmlHttp &http, const QString &url, QByteArray body, const QString &method = "POST")
{
    http.open(method, url);
    http.setRequestHeader("Content-Type", "multipart/form-data; boundary=---------------------------1a2b");
    http.sendBytes(std::move(body));
}

// Writes an answer a few bytes at a time, each piece in its own turn of the
// event loop, so the client sees it cut at every kind of place.
void trickle(QTcpSocket *socket, const QByteArray &answer, qsizetype at, bool closeAfter)
{
    // The close waits for the turn after the last piece, and disconnectFromHost still sends what
    // is buffered, so the client gets the whole answer before the end of the stream.
    if (at >= answer.size()) {
        if (closeAfter)
            socket->disconnectFromHost();
        return;
    }
    // Seven bytes cut a status line into "HTTP/1.", "1 200 O" and so on, and split line ends and
    // chunk sizes too. The last piece may be shorter, as mid() stops at the end.
    socket->write(answer.mid(at, 7));
    // Hands the piece to the system now; otherwise it could stay in Qt's buffer and go out
    // together with the next one.
    socket->flush();
    QPointer<QTcpSocket> alive(socket);
    // The lambda holds its own copy of the answer, so the caller's may be gone by the next turn.
    // With the socket as context, the timer does not fire once the socket is deleted.
    QTimer::singleShot(0, socket, [=] {
        if (alive)
            trickle(alive, answer, at + 7, closeAfter);
    });
}

// Reads each request's head, counts its body away without keeping it (quick
// even for large bodies) and then lets the test answer on the socket.
class SinkServer : public QObject
{
public:
    using Answer = std::function<void(QTcpSocket *)>;

    SinkServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Several connections may be waiting when the signal comes, so the queue is emptied
            // until nextPendingConnection() returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    // No port is given, so the system picks a free one. Call this before baseUrl(), which reads
    // the port from the listening server.
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        return m_server.listen(address);
    }
    QString baseUrl(const QString &host = "127.0.0.1") const
    {
        return QString("http://%1:%2").arg(host).arg(m_server.serverPort());
    }
    // May be replaced between requests. With no answer set, a request is read to its end and then
    // left hanging on an open connection, which is what the stall test needs.
    void setAnswer(Answer answer) { m_answer = std::move(answer); }

    // Grows in step with bodySizes, one entry per request whose head has arrived completely. The
    // closing blank line is cut off, so after a split at newlines all lines but the last still end
    // in a carriage return.
    QList<QByteArray> heads; // request line and headers of each request
    QList<qint64> bodySizes;

private:
    // Progress of one connection, which serves a single request: the head is gathered, the body
    // counted down to zero, then the answer given. A second request on the same connection would
    // be read and dropped.
    struct Connection
    {
        QByteArray head;
        qint64 remaining = -1; // of the body; -1 while the head is read
        bool answered = false;
    };

    void serve(QTcpSocket *socket)
    {
        // Shared ownership lets the state outlive this function; it goes away with the lambda,
        // which is released when the socket is deleted.
        auto state = std::make_shared<Connection>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
            // Read before the check below, so that late data is drained from the socket even after
            // the answer.
            QByteArray data = socket->readAll();
            if (state->answered)
                return;
            if (state->remaining < 0) {
                state->head += data;
                // The whole head gathered so far is searched, since the blank line may be split
                // between two reads.
                const qsizetype end = state->head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Has to come before the truncation. Body bytes that arrived together with the
                // head are kept here and counted below.
                data = state->head.mid(end + 4);
                state->head.truncate(end);
                // A request without Content-Length counts as having no body and is answered at
                // once.
                state->remaining = 0;
                for (const QByteArray &line : state->head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        state->remaining = line.mid(15).trimmed().toLongLong();
                heads.append(state->head);
                bodySizes.append(0);
            }
            // Bytes beyond the announced length are not counted. The count goes to the newest
            // entry, which is right as long as requests come one after another.
            const qint64 n = qMin<qint64>(state->remaining, data.size());
            bodySizes.last() += n;
            state->remaining -= n;
            if (state->remaining == 0) {
                // Set before the answer runs, so a readyRead arriving meanwhile cannot answer a
                // second time.
                state->answered = true;
                if (m_answer)
                    m_answer(socket);
            }
        });
    }

    QTcpServer m_server;
    Answer m_answer;
};

} // namespace

// Qt Test runs the slots, taking rows from the matching _data slots and calling init and cleanup
// around each row. The SinkServer and plain QTcpServer objects live in the client's own thread, so
// they can answer only because a request turns the event loop while it waits.
class TestXmlHttpFastPath : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bodyArrivesExactly_data();
    void bodyArrivesExactly();
    void sameTargetAsSmallBodies_data();
    void sameTargetAsSmallBodies();
    void headersAsSet();
    void answerRead_data();
    void answerRead();
    void brokenAnswerRaises_data();
    void brokenAnswerRaises();
    void refusedConnectionRaises();
    void stallRaisesAtTimeLimit();
    void serverClosingDuringUploadRaises_data();
    void serverClosingDuringUploadRaises();
    void abortRunningRaises_data();
    void abortRunningRaises();
    void observerCallsBalanced_data();
    void observerCallsBalanced();
    void proxiedAddressGoesThroughProxy();

private:
    std::unique_ptr<FakeServer> m_server;
    std::optional<kivotest::SeamGuard> m_seams;
};

void TestXmlHttpFastPath::init()
{
    for (const char *name : ProxyVariables)
        qunsetenv(name);
    // The guard is made before the server and dropped after it in cleanup, so it covers the
    // server's whole life.
    m_seams.emplace();
    m_server = std::make_unique<FakeServer>();
    QVERIFY(m_server->listen());
}

void TestXmlHttpFastPath::cleanup()
{
    m_server.reset();
    // The proxy test sets http_proxy, and a failed check returns from the test early, so the
    // variable is removed here rather than there.
    for (const char *name : ProxyVariables)
        qunsetenv(name);
    m_seams.reset();
}

void TestXmlHttpFastPath::bodyArrivesExactly_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<qsizetype>("extra");
    QTest::newRow("POST at the threshold") << "POST" << qsizetype(0);
    // The mixed case also checks that the method is sent in capitals.
    QTest::newRow("Post, odd size") << "Post" << qsizetype(3 * 1024 * 1024 + 17);
    QTest::newRow("PUT") << "PUT" << qsizetype(1);
}

void TestXmlHttpFastPath::bodyArrivesExactly()
{
    QFETCH(QString, method);
    QFETCH(qsizetype, extra);
    m_server->setHandler([](const RecordedRequest &r) {
        return FakeResponse::text("got " + QByteArray::number(r.body.size()));
    });
    // With extra 0 the body has exactly MinimumBody bytes, the smallest size expected on the
    // client's own connection; the Connection check below shows that it went there.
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
    QCOMPARE(req.header("Connection"), QByteArray("close")); // the connection of its own
    QVERIFY(req.body == body);
    QVERIFY(!XmlHttp::busy());
}

void TestXmlHttpFastPath::sameTargetAsSmallBodies_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("suffix");
    const QString local = "127.0.0.1";
    // The rows hold text that URL handling could decode, escape or shorten. No expected target is
    // given, since the small request to the same address serves as the reference.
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

// However large the body, the same address reaches the server as the same target.
void TestXmlHttpFastPath::sameTargetAsSmallBodies()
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
    // Small first, then large: the comparison below takes heads 0 and 1 in that order.
    post(http, url, "small");
    post(http, url, largeBody());
    QCOMPARE(sink.heads.size(), 2);
    const QList<QByteArray> small = sink.heads.at(0).split('\n'), large = sink.heads.at(1).split('\n');
    QCOMPARE(large.at(0), small.at(0)); // the request line
    QVERIFY(large.at(0).endsWith(" HTTP/1.1\r"));
    QCOMPARE(large.at(1), small.at(1)); // Host
    // The carriage return is part of the match, so this holds only while another header follows
    // Connection; the last line of a recorded head has none. The two values prove that the
    // requests took different routes.
    QVERIFY(small.contains("Connection: Keep-Alive\r"));
    QVERIFY(large.contains("Connection: close\r"));
}

void TestXmlHttpFastPath::headersAsSet()
{
    XmlHttp http;
    http.open("POST", m_server->baseUrl() + "/h");
    http.setRequestHeader("X-Kind", "first");
    http.setRequestHeader("Content-Type", "multipart/form-data; boundary=b");
    // Same header as above in other letter case: the later value must replace the first, not be
    // sent beside it.
    http.setRequestHeader("x-kind", "second");
    // This value and the next would break the request if sent as given: a server would stop
    // reading after 5 bytes, or expect the connection to stay open. The client has to put its own
    // in their place.
    http.setRequestHeader("Content-Length", "5");
    http.setRequestHeader("Connection", "keep-alive");
    const QByteArray body = largeBody();
    http.sendBytes(body);
    QCOMPARE(http.responseText(), QString("ok"));
    const RecordedRequest req = m_server->lastRequest();
    QCOMPARE(req.header("X-Kind"), QByteArray("second"));
    QCOMPARE(req.header("Content-Type"), QByteArray("multipart/form-data; boundary=b"));
    QCOMPARE(req.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(req.header("Connection"), QByteArray("close"));
    QCOMPARE(req.header("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(req.header("Host"), QString("127.0.0.1:%1").arg(m_server->port()).toLatin1());
    // Counted over the full header list, so a header sent twice is noticed whatever a lookup by
    // name returns for it.
    int kinds = 0, lengths = 0;
    for (const auto &h : req.headers) {
        kinds += h.first.compare("X-Kind", Qt::CaseInsensitive) == 0;
        lengths += h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    QCOMPARE(kinds, 1);
    QCOMPARE(lengths, 1);
    QVERIFY(req.body == body);
}

void TestXmlHttpFastPath::answerRead_data()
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
    // Sizes are hexadecimal: 3 covers the three UTF-8 bytes of the first character and A the ten
    // digits. The chunk extension and the trailer must not end up in the body.
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "3\r\n答\r\nA;ext=1\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n")
                             << false << 200 << QByteArray("答0123456789");
    // Going by the length of 2 would give the first two raw bytes, "3" and a carriage return,
    // instead of "abc".
    QTest::newRow("chunked wins over a length") << QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n") << false << 200 << QByteArray("abc");
    QTest::newRow("until close") << QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end")
                                 << true << 200 << QByteArray("to the end");
    QTest::newRow("HTTP/1.0 until close")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nold") << true << 200 << QByteArray("old");
    // The 100 answer has to be skipped; the status and body reported are those of the 201 after
    // it.
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone")
        << false << 201 << QByteArray("done");
    QTest::newRow("error status body")
        << QByteArray("HTTP/1.1 413 Too Large\r\nContent-Length: 14\r\n\r\n{\"errcode\":41}") << false << 413
        << QByteArray("{\"errcode\":41}");
    // The server neither announces a length nor closes, so the client must know from the status
    // that no body follows, or it would wait until its time limit.
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 204
                                << QByteArray();
    // Not followed: the status is never examined, the answer is what came.
    QTest::newRow("redirect body") << QByteArray(
        "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved")
                                   << false << 302 << QByteArray("moved");
}

void TestXmlHttpFastPath::answerRead()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closeAfter);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    SinkServer sink;
    QVERIFY(sink.listen());
    const QByteArray sent = largeBody();
    // Each answer goes out twice, first in one write and then in pieces. The handler refers to
    // this pass's variable, so it is set anew inside the loop.
    for (const bool inPieces : { false, true }) {
        sink.setAnswer([&](QTcpSocket *socket) {
            // The 3 MiB answer would need about 450,000 event loop turns at seven bytes each, so
            // it is sent whole in both passes.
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

void TestXmlHttpFastPath::brokenAnswerRaises_data()
{
    // The second column is a fragment to be found in the failure text, not the whole message.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("description");
    QTest::newRow("closed in the headers") << QByteArray("HTTP/1.1 200 OK\r\nContent-Ty") << "closed";
    QTest::newRow("closed in the body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        << "ended after 10 of 100 bytes";
    // A truncated answer raises even under an error status; the 404 does not excuse the missing 90
    // bytes.
    QTest::newRow("closed in an error body")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n0123456789")
        << "ended after 10 of 100 bytes";
    // Chunk size 10 is hexadecimal, so 16 bytes are promised and 5 arrive.
    QTest::newRow("closed in a chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort") << "closed";
    QTest::newRow("unusable chunk size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << "chunk";
    QTest::newRow("unusable length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n")
                                     << "length";
    QTest::newRow("two lengths") << QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")
                                 << "length";
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << "not HTTP";
    QTest::newRow("nothing at all") << QByteArray() << "closed";
}

void TestXmlHttpFastPath::brokenAnswerRaises()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, description);
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([&](QTcpSocket *socket) {
        socket->write(answer);
        socket->disconnectFromHost();
    });
    const QString url = sink.baseUrl() + "/cut";
    const QString failure = failureOf([&](XmlHttp &h) { post(h, url, largeBody()); });
    QVERIFY2(failure.contains(description), qPrintable(failure));
    QVERIFY2(failure.contains(url), qPrintable(failure));
    // One recorded head means the failed upload was not quietly sent again.
    QCOMPARE(sink.heads.size(), 1);
}

void TestXmlHttpFastPath::refusedConnectionRaises()
{
    QString url;
    {
        // Listening first gives a port that was free a moment ago. The server is destroyed at the
        // end of the block, so the connection attempt meets a port where nobody listens.
        FakeServer closed;
        QVERIFY(closed.listen());
        url = closed.baseUrl() + "/x";
    }
    const QString failure = failureOf([&](XmlHttp &http) { post(http, url, largeBody()); });
    QVERIFY2(failure.contains(url), qPrintable(failure));
    QVERIFY2(failure.contains("refused", Qt::CaseInsensitive), qPrintable(failure));
}

void TestXmlHttpFastPath::stallRaisesAtTimeLimit()
{
    SinkServer sink; // reads everything and never answers
    QVERIFY(sink.listen());
    // Set before the client is made, and short because the test has to sit the limit out.
    XmlHttp::setTimeoutSeconds(1);
    const QString failure
        = failureOf([&](XmlHttp &http) { post(http, sink.baseUrl() + "/stall", largeBody()); });
    QVERIFY2(failure.contains("time limit of 1 s"), qPrintable(failure));
    // The full body arrived, 12345 being largeBody's default extra, so the time ran out while
    // waiting for the answer and not during the upload.
    QCOMPARE(sink.bodySizes, QList<qint64>({ kivo::HttpUploadSocket::MinimumBody + 12345 }));
}

void TestXmlHttpFastPath::serverClosingDuringUploadRaises_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed") << false;
    QTest::newRow("reset") << true;
}

// A server that hangs up after the first megabyte of the body.
void TestXmlHttpFastPath::serverClosingDuringUploadRaises()
{
    QFETCH(bool, reset);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    qint64 received = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            received += socket->readAll().size();
            // The state check keeps data read after the hang-up from closing the socket again.
            if (received < (1 << 20) || socket->state() != QAbstractSocket::ConnectedState)
                return;
            // abort() drops the connection at once and discards pending data, while close() shuts
            // it down in order. The client has to raise in both cases.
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
    // The server saw less than the smallest large body, so the connection really ended in the
    // middle of the upload.
    QVERIFY(received < kivo::HttpUploadSocket::MinimumBody);
    QVERIFY(!XmlHttp::busy());
}

void TestXmlHttpFastPath::abortRunningRaises_data()
{
    QTest::addColumn<bool>("whileSending");
    QTest::newRow("while the body goes out") << true;
    QTest::newRow("while the answer comes in") << false;
}

void TestXmlHttpFastPath::abortRunningRaises()
{
    QFETCH(bool, whileSending);
    QTcpServer stalling; // stops the request at the first bytes it reads
    QVERIFY(stalling.listen(QHostAddress::LocalHost));
    bool stopped = false;
    connect(&stalling, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = stalling.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            socket->readAll();
            // exchange() returns the old value, so just the first read aborts. Bytes still
            // arriving later must not stop the follow-up request made further down.
            if (!std::exchange(stopped, true))
                XmlHttp::abortRunning();
        });
    });
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([](QTcpSocket *socket) {
        // Announces 100 bytes and sends 7, so the request is still waiting for the rest when it is
        // aborted.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        socket->flush();
        // Runs inside the event loop that the request itself turns, so the abort comes while
        // sendBytes is still on the stack.
        XmlHttp::abortRunning();
    });
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    const QString url
        = whileSending ? QString("http://127.0.0.1:%1/a").arg(stalling.serverPort()) : sink.baseUrl() + "/a";
    const QString failure = failureOf([&](XmlHttp &http) { post(http, url, largeBody()); });
    QCOMPARE(failure, "Request aborted: " + url);
    QCOMPARE(observer.finished, 1);
    QVERIFY(!XmlHttp::busy());

    // The next request is not affected.
    XmlHttp::setObserver(nullptr);
    sink.setAnswer(
        [](QTcpSocket *socket) { socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine"); });
    XmlHttp http;
    post(http, sink.baseUrl() + "/b", largeBody());
    QCOMPARE(http.responseText(), QString("fine"));
}

void TestXmlHttpFastPath::observerCallsBalanced_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::newRow("answer") << "answer";
    QTest::newRow("error status") << "status";
    QTest::newRow("refused") << "refused";
}

void TestXmlHttpFastPath::observerCallsBalanced()
{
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
    // The method is given as "Post", and the observer is expected to see it in capitals, as the
    // server does.
    const QString failure = failureOf([&](XmlHttp &http) { post(http, url, largeBody(), "Post"); });
    // A 500 answer is a result, not a failure; only the refused connection raises.
    QCOMPARE(failure.isEmpty(), outcome != "refused");
    QCOMPARE(observer.started, QStringList { "POST " + url });
    QCOMPARE(observer.finished, 1);
    // The client must count as busy before it announces the start, and be free again before it
    // announces the end.
    QVERIFY(observer.busyWhenStarted);
    QVERIFY(!observer.busyWhenFinished);
}

void TestXmlHttpFastPath::proxiedAddressGoesThroughProxy()
{
    // Stands in for a proxy: it forwards nothing and answers by itself.
    SinkServer proxy;
    QVERIFY(proxy.listen());
    proxy.setAnswer(
        [](QTcpSocket *socket) { socket->write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy"); });
    qputenv("http_proxy", proxy.baseUrl().toLatin1());
    // The .invalid domain is reserved and does not resolve, so an answer can come only by way of
    // the proxy.
    const QString url = "http://kivo-test.invalid/up?a=1";
    const QByteArray body = largeBody();
    XmlHttp http;
    post(http, url, body);
    QCOMPARE(http.responseText(), QString("via proxy"));
    QCOMPARE(proxy.heads.size(), 1);
    // A proxy needs the full address in the request line, where a direct request carries just the
    // path and query.
    QVERIFY2(proxy.heads.at(0).startsWith("POST " + url.toLatin1() + " HTTP/1.1\r\n"),
        proxy.heads.at(0).constData());
    QCOMPARE(proxy.bodySizes.at(0), body.size());
}

// Sockets and timers need an application object with an event loop, but no GUI, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestXmlHttpFastPath)
#include "tst_xmlhttp_fastpath.moc"
