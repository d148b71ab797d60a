// SPDX-License-Identifier: MIT
#include "HttpDoubles.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>
#include <memory>

namespace kivotest {

// Stands at both ends of an HTTP exchange. An observer copies what the client reports into public
// fields, and a sink server on a real socket counts request bodies and hashes them piece by piece.
// The test steers the exchange through callbacks and compares the collected values afterwards. The
// free functions make the traffic for this: large bodies, posts, answers cut into small pieces,
// and a failure turned into text.
const char *const kProxyVariables[8] = { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
    "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" };

void clearProxyVariables()
{
    for (const char *name : kProxyVariables)
        qunsetenv(name);
}

void RecordingObserver::requestStarted(const QString &method, const QString &url)
{
    started.append(method + u' ' + url);
    // Asked before onStarted runs, so that whatever the test does there cannot change the answer.
    busyWhenStarted = kivo::XmlHttp::busy();
    if (onStarted)
        onStarted();
}

void RecordingObserver::requestFinished()
{
    ++finished;
    busyWhenFinished = kivo::XmlHttp::busy();
}

void RecordingObserver::requestSent(const kivo::SentRequest &request)
{
    sent.append(QString::fromLatin1(request.method + ' ' + request.address));
    sentHeaders = request.headers;
    sentHeads.append(request.head);
    sentVersions.append(request.httpVersion);
    // Only the address is kept, not the bytes: a test can compare it to see whether the body was
    // copied, but must not read through it once the body is gone.
    sentBody = request.body ? request.body->constData() : nullptr;
    // Bytes at hand give their own size, a streamed body the announced one, and a request with
    // neither gives -1, which differs from an empty body's 0.
    sentBodySize = request.body ? request.body->size() : request.hasBody ? request.bodySize : -1;
    sentParts = request.parts ? *request.parts : QList<kivo::MultipartPart>();
}

void RecordingObserver::uploadProgress(qint64 sent, qint64 total)
{
    progress.append({ sent, total });
    if (onProgress)
        onProgress(sent);
}

void RecordingObserver::answerReceived(const kivo::ReceivedAnswer &answer)
{
    answers.append(answer.status);
    answerHeaders = answer.headers;
    answerHead = answer.head;
    answerBody = answer.body;
    failures.append(answer.failure);
    elapsedMs = answer.elapsedMs;
}

QString failureOf(const std::function<void(kivo::XmlHttp &)> &request)
{
    kivo::XmlHttp http;
    try {
        request(http);
    } catch (const kivo::HttpError &e) {
        // An empty text means success, so a failure without a description needs words of its own.
        return e.description().isEmpty() ? QStringLiteral("(empty description)") : e.description();
    }
    return {};
}

namespace {
// Files of this size and more are read as they go out, not first.
constexpr qsizetype kLargeBody = qsizetype(8) << 20;
} // namespace

QByteArray largeBody(qsizetype extra)
{
    // Built once and kept: 12 MiB of xorshift output, of which each call copies the front. extra
    // must stay below 4 MiB; the default 12345 gives 8388608 + 12345 = 8400953 bytes.
    static const QByteArray pattern = [] {
        QByteArray bytes(kLargeBody + (4 << 20), Qt::Uninitialized);
        quint64 x = 0x9E3779B97F4A7C15ull;
        for (qsizetype i = 0; i + 8 <= bytes.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(bytes.data() + i, &x, 8);
        }
        return bytes;
    }();
    Q_ASSERT(extra < (4 << 20));
    return QByteArray(pattern.constData(), kLargeBody + extra);
}

void post(kivo::XmlHttp &http, const QString &url, QByteArray body, const QString &method)
{
    http.open(method, url);
    http.setRequestHeader("Content-Type", "multipart/form-data; boundary=---------------------------1a2b");
    http.sendBytes(std::move(body));
}

// Sends seven bytes, then calls itself from the next turn with at moved on: an answer of 20 bytes
// goes out as 7, 7 and 6, and the call with at = 21 ends it.
void trickle(QTcpSocket *socket, const QByteArray &answer, qsizetype at, bool closeAfter)
{
    if (at >= answer.size()) {
        if (closeAfter)
            socket->disconnectFromHost();
        return;
    }
    socket->write(answer.mid(at, 7));
    socket->flush();
    QPointer<QTcpSocket> alive(socket);
    QTimer::singleShot(0, socket, [=] {
        if (alive)
            trickle(alive, answer, at + 7, closeAfter);
    });
}

SinkServer::SinkServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

bool SinkServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

QString SinkServer::baseUrl(const QString &host) const
{
    return QStringLiteral("http://%1:%2").arg(host).arg(m_server.serverPort());
}

// One request after the other on a connection (the client keeps its
// connections): once one is answered, what follows is the next one's.
void SinkServer::serve(QTcpSocket *socket)
{
    struct Connection
    {
        QByteArray head;
        qint64 remaining = -1; // of the body; -1 while the head is read
        QCryptographicHash hash { QCryptographicHash::Sha256 };
    };
    // Shared by all calls of the handler below, as one head or body may arrive over many of them.
    auto state = std::make_shared<Connection>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
        QByteArray data = socket->readAll();
        while (!data.isEmpty()) {
            if (state->remaining < 0) {
                state->head += data;
                data.clear();
                const qsizetype end = state->head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // What came behind the blank line is already body or, when there is no body, the
                // next request.
                data = state->head.mid(end + 4);
                state->head.truncate(end);
                state->remaining = 0;
                for (const QByteArray &line : state->head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        state->remaining = line.mid(15).trimmed().toLongLong();
                heads.append(state->head);
                bodySizes.append(0);
                state->hash.reset();
                bodyHashes.append(state->hash.result());
            }
            const qint64 n = qMin<qint64>(state->remaining, data.size());
            bodySizes.last() += n;
            state->hash.addData(QByteArrayView(data).first(qsizetype(n)));
            // Renewed with each piece, so a body cut short still has the hash of what arrived.
            bodyHashes.last() = state->hash.result();
            state->remaining -= n;
            data.remove(0, qsizetype(n));
            if (state->remaining == 0) {
                state->remaining = -1;
                state->head.clear();
                if (m_answer)
                    m_answer(socket);
                // An answer that closed the socket ends the work here; otherwise leftover bytes
                // start the next head.
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
            }
        }
    });
}

} // namespace kivotest
