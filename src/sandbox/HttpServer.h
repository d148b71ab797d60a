#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace sandbox {

// One request as it arrived: the target and the body are the raw bytes, so
// that a signature can be checked against exactly what the client sent.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // raw, query included
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray localHostPort; // "127.0.0.1:PORT" of the accepting socket

    QByteArray header(const QByteArray &name) const; // case-insensitive, first one
    QByteArray path() const; // raw, before "?"
    QByteArray query() const; // raw, after "?"
    QByteArray host() const; // Host header, or localHostPort
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(const QByteArray &body, int status = 200);
    static HttpResponse html(const QByteArray &body, int status = 200);
    static HttpResponse text(const QByteArray &body, int status = 200);
};

// A small HTTP/1.1 server: persistent connections, Content-Length bodies up to
// a limit, one request at a time per connection. Whatever a client sends, it
// answers or closes the connection; nothing a client sends ends the process.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    // Builds the answer for a request the server itself refuses (bad framing,
    // body too large): status and a message saying what was wrong.
    using Refusal = std::function<HttpResponse(int status, const QByteArray &message)>;

    HttpServer(Handler handler, Refusal refusal, QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(quint16 port); // 127.0.0.1 only
    quint16 port() const;
    QString errorString() const;

    void setMaxBodyBytes(qint64 bytes) { m_maxBody = bytes; }
    qint64 maxBodyBytes() const { return m_maxBody; }
    void setVerbose(bool verbose) { m_verbose = verbose; }

private:
    struct Connection;

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void process(Connection &c);
    bool parseHead(Connection &c, qsizetype headEnd, qsizetype separatorLength);
    void refuse(Connection &c, int status, const QByteArray &message);
    void send(Connection &c, const HttpResponse &response, bool close);

    Handler m_handler;
    Refusal m_refusal;
    QTcpServer *m_server;
    QHash<QTcpSocket *, Connection *> m_connections;
    qint64 m_maxBody = 20 * 1024 * 1024;
    bool m_verbose = false;
};

QByteArray reasonPhrase(int status);

} // namespace sandbox
