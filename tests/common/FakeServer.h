// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace kivotest {

// One request exactly as it arrived.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target; // raw request target, query included, as received
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray raw; // request line, headers and body

    QByteArray header(const QByteArray &name) const; // case-insensitive, first one
    QByteArray path() const; // target before "?"
    QByteArray query() const; // target after "?" (raw)
};

struct FakeResponse
{
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static FakeResponse text(const QByteArray &body, int status = 200);
};

// A small HTTP/1.1 server on 127.0.0.1 that records every request and answers
// through a handler. It runs on the test's thread: the synchronous client's
// local event loop serves it.
class FakeServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;
    // Raw handler: full control of the socket (faults: close early, stall, ...).
    using RawHandler = std::function<void(QTcpSocket *, const RecordedRequest &)>;

    explicit FakeServer(QObject *parent = nullptr);
    ~FakeServer() override;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost); // on a free port of it
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT" (the address listened on)

    void setHandler(Handler handler);
    void setRawHandler(RawHandler handler);

    const QList<RecordedRequest> &requests() const { return m_requests; }
    RecordedRequest lastRequest() const
    {
        return m_requests.isEmpty() ? RecordedRequest() : m_requests.last();
    }
    void clear() { m_requests.clear(); }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer *m_server;
    Handler m_handler;
    RawHandler m_rawHandler;
    QList<RecordedRequest> m_requests;
};

} // namespace kivotest
