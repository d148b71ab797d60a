#include "HttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

#include <exception>
#include <limits>
#include <sys/socket.h>

namespace sandbox {

namespace {

constexpr qsizetype MaxHeadBytes = 64 * 1024;
// A client that stops sending for this long loses its connection; without it
// a half-sent request would hold a socket for ever.
constexpr int IdleMilliseconds = 60 * 1000;
// After a refusal the rest of what the client sends is read and dropped, up
// to this much: closing on unread data would reset the connection, and the
// client could lose the answer (a 413 sent while it is still uploading).
constexpr qint64 MaxDrainBytes = qint64(1) << 30;
constexpr int LingerMilliseconds = 5 * 1000;

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(ch))
            return false;
    }
    return true;
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QByteArray HttpRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray HttpRequest::query() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

QByteArray HttpRequest::host() const
{
    const QByteArray h = header("Host").trimmed();
    return h.isEmpty() ? localHostPort : h;
}

HttpResponse HttpResponse::json(const QByteArray &body, int status)
{
    HttpResponse r;
    r.status = status;
    r.contentType = QByteArrayLiteral("application/json; charset=utf-8");
    r.body = body;
    return r;
}

HttpResponse HttpResponse::html(const QByteArray &body, int status)
{
    HttpResponse r;
    r.status = status;
    r.contentType = QByteArrayLiteral("text/html; charset=utf-8");
    r.body = body;
    return r;
}

HttpResponse HttpResponse::text(const QByteArray &body, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

struct HttpServer::Connection
{
    enum class State { Head, Body, Lingering, Closing };

    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    State state = State::Head;
    HttpRequest request;
    qint64 bodyLength = 0;
    qint64 drained = 0;
    bool keepAlive = true;
    QTimer idle;
};

HttpServer::HttpServer(Handler handler, Refusal refusal, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_refusal(std::move(refusal))
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer()
{
    qDeleteAll(m_connections);
}

bool HttpServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 HttpServer::port() const
{
    return m_server->serverPort();
}

QString HttpServer::errorString() const
{
    return m_server->errorString();
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *c = new Connection;
        c->socket = socket;
        c->idle.setSingleShot(true);
        c->idle.setInterval(IdleMilliseconds);
        connect(&c->idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Queued: the connection may be inside process() when its socket goes.
        connect(
            socket, &QTcpSocket::disconnected, this,
            [this, socket] {
                delete m_connections.take(socket);
                socket->deleteLater();
            },
            Qt::QueuedConnection);
        m_connections.insert(socket, c);
        c->idle.start();
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void HttpServer::onReadyRead(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    if (!c)
        return;
    c->idle.start();
    const QByteArray data = socket->readAll();
    if (c->state == Connection::State::Closing)
        return;
    if (c->state == Connection::State::Lingering) {
        c->drained += data.size();
        if (c->drained > MaxDrainBytes)
            socket->abort();
        return;
    }
    c->buffer.append(data);
    process(*c);
}

void HttpServer::process(Connection &c)
{
    for (;;) {
        if (c.state == Connection::State::Head) {
            // Blank lines before a request line are allowed and skipped.
            while (c.buffer.startsWith("\r\n") || c.buffer.startsWith('\n'))
                c.buffer.remove(0, c.buffer.startsWith('\n') ? 1 : 2);
            qsizetype end = c.buffer.indexOf("\r\n\r\n");
            qsizetype separator = 4;
            const qsizetype bare = c.buffer.indexOf("\n\n");
            if (bare >= 0 && (end < 0 || bare < end)) {
                end = bare;
                separator = 2;
            }
            if (end < 0) {
                if (c.buffer.size() > MaxHeadBytes)
                    refuse(c, 431, "the request line and headers exceed 64 KiB");
                return;
            }
            if (end > MaxHeadBytes) {
                refuse(c, 431, "the request line and headers exceed 64 KiB");
                return;
            }
            if (!parseHead(c, end, separator))
                return;
        }
        if (c.state != Connection::State::Body)
            return;
        if (c.buffer.size() < c.bodyLength)
            return;

        c.request.body = c.buffer.left(c.bodyLength);
        c.buffer.remove(0, c.bodyLength);
        HttpResponse response;
        try {
            response = m_handler(c.request);
        } catch (const std::exception &e) {
            response = m_refusal(500, QByteArray("the sandbox failed on this request: ") + e.what());
        }
        const bool close = !c.keepAlive;
        if (m_verbose) {
            std::printf("%s %s -> %d (%lld bytes in, %lld out)\n", c.request.method.constData(),
                c.request.target.constData(), response.status, qint64(c.request.body.size()),
                qint64(response.body.size()));
            std::fflush(stdout);
        }
        send(c, response, close);
        if (close) {
            c.state = Connection::State::Closing;
            c.socket->disconnectFromHost();
            return;
        }
        c.state = Connection::State::Head;
        c.request = HttpRequest();
        c.bodyLength = 0;
    }
}

bool HttpServer::parseHead(Connection &c, qsizetype headEnd, qsizetype separatorLength)
{
    QByteArray head = c.buffer.left(headEnd);
    c.buffer.remove(0, headEnd + separatorLength);
    head.replace("\r\n", "\n");
    const QList<QByteArray> lines = head.split('\n');

    HttpRequest request;
    request.localHostPort
        = c.socket->localAddress().toString().toLatin1() + ':' + QByteArray::number(c.socket->localPort());
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty()) {
        refuse(c, 400, "the request line is not \"METHOD target HTTP/1.1\"");
        return false;
    }
    request.method = parts.at(0);
    request.target = parts.at(1);
    request.version = parts.at(2);
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
        refuse(c, 505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
        return false;
    }
    // Absolute form ("http://host/path") comes from proxies; keep the path.
    if (request.target.startsWith("http://") || request.target.startsWith("https://")) {
        const qsizetype slash = request.target.indexOf('/', request.target.indexOf("//") + 2);
        request.target = slash < 0 ? QByteArray("/") : request.target.mid(slash);
    }
    if (!request.target.startsWith('/')) {
        refuse(c, 400, "the request target must start with \"/\"");
        return false;
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            refuse(c, 400, "a header line is not \"Name: value\"");
            return false;
        }
        request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }

    if (!request.header("Transfer-Encoding").isEmpty()) {
        refuse(c, 501, "chunked request bodies are not accepted; send Content-Length");
        return false;
    }
    qint64 length = 0;
    bool seen = false;
    for (const auto &h : request.headers) {
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = !h.second.isEmpty();
        for (char ch : h.second)
            ok = ok && ch >= '0' && ch <= '9';
        // More digits than a 64-bit count holds: certainly over the limit.
        const qint64 value
            = h.second.size() > 18 ? std::numeric_limits<qint64>::max() : h.second.toLongLong();
        if (!ok || (seen && value != length)) {
            refuse(c, 400, "Content-Length is not one decimal number");
            return false;
        }
        length = value;
        seen = true;
    }

    const QByteArray connection = request.header("Connection").toLower();
    c.keepAlive
        = request.version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    if (length > m_maxBody) {
        c.request = request;
        refuse(c, 413,
            "the request body has " + QByteArray::number(length) + " bytes; the limit is "
                + QByteArray::number(m_maxBody));
        return false;
    }
    if (request.header("Expect").toLower() == "100-continue" && c.buffer.size() < length)
        c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");

    c.request = request;
    c.bodyLength = length;
    c.state = Connection::State::Body;
    return true;
}

// Refusals end the connection: after a framing error the next byte of the
// stream cannot be trusted to start a request. The answer goes first, then
// the sending side closes, and what the client still sends is dropped until
// it closes too.
void HttpServer::refuse(Connection &c, int status, const QByteArray &message)
{
    if (m_verbose) {
        std::printf("refused (%d): %s\n", status, message.constData());
        std::fflush(stdout);
    }
    send(c, m_refusal(status, message), true);
    c.state = Connection::State::Lingering;
    c.buffer.clear();
    c.idle.setInterval(LingerMilliseconds);
    c.idle.start();
    QTcpSocket *socket = c.socket;
    auto closeSending = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, closeSending);
    socket->flush();
    closeSending();
}

void HttpServer::send(Connection &c, const HttpResponse &response, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
        + "\r\nContent-Type: " + response.contentType
        + "\r\nContent-Length: " + QByteArray::number(response.body.size())
        + "\r\nConnection: " + (close ? "close" : "keep-alive") + "\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    if (c.request.method != "HEAD")
        out += response.body;
    c.socket->write(out);
}

} // namespace sandbox
