// SPDX-License-Identifier: MIT
#include "FakeServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace kivotest {

// Plays the HTTP server in a test: it accepts connections, cuts the incoming bytes into requests,
// records each one and has a handler answer it. Each socket's readyRead leads to onReadyRead,
// which keeps an unfinished request in a property of that socket until more bytes arrive. A raw
// handler, when set, takes the place of the normal one and writes to the socket itself. The server
// has to listen before its port and base URL mean anything.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QByteArray RecordedRequest::path() const
{
    const int q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray RecordedRequest::query() const
{
    const int q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

FakeResponse FakeResponse::text(const QByteArray &body, int status)
{
    FakeResponse r;
    r.status = status;
    r.reason = status == 200 ? QByteArray("OK") : QByteArray("Status");
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    r.body = body;
    return r;
}

FakeServer::FakeServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_handler([](const RecordedRequest &) { return FakeResponse::text("ok"); })
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeServer::onNewConnection);
}

FakeServer::~FakeServer() = default;

bool FakeServer::listen(const QHostAddress &address)
{
    // Port 0 lets the system pick a free port, which port() then reports.
    return m_server->listen(address, 0);
}

quint16 FakeServer::port() const
{
    return m_server->serverPort();
}

QString FakeServer::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(m_server->serverAddress().toString()).arg(port());
}

void FakeServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
    // onReadyRead prefers the raw handler, so the new handler would not be asked if an older raw
    // one stayed.
    m_rawHandler = nullptr;
}

void FakeServer::setRawHandler(RawHandler handler)
{
    m_rawHandler = std::move(handler);
}

void FakeServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("kivo_buffer").toByteArray() + socket->readAll();
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        RecordedRequest req;
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed() takes
        // off.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        req.method = requestLine.value(0);
        req.target = requestLine.value(1);
        req.version = requestLine.value(2);
        // Stays 0 for a request without the header, which is then complete at its blank line.
        qsizetype contentLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.append(qMakePair(name, value));
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n": headers ending at 100 with a body of 10 make 114
        // bytes.
        const qsizetype total = headerEnd + 4 + contentLength;
        // Nothing has been removed yet, so the headers are simply parsed again when the rest
        // arrives.
        if (buffer.size() < total)
            break;
        req.body = buffer.mid(headerEnd + 4, contentLength);
        req.raw = buffer.left(total);
        buffer.remove(0, total);
        m_requests.append(req);

        if (m_rawHandler) {
            m_rawHandler(socket, req);
            continue;
        }
        const FakeResponse resp = m_handler(req);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + resp.reason + "\r\n";
        bool hasLength = false;
        for (const auto &h : resp.headers) {
            out += h.first + ": " + h.second + "\r\n";
            if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
                hasLength = true;
        }
        // A length set by the handler is kept as it is, so a test can announce another size than
        // it sends.
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
        out += "\r\n";
        out += resp.body;
        socket->write(out);
    }
    socket->setProperty("kivo_buffer", buffer);
}

} // namespace kivotest
