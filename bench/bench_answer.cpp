// SPDX-License-Identifier: MIT
// Peak memory of one large answer through the client, as a caller gets it
// (httpGet's text): the growth of VmHWM over the resident size before the
// request, against the answer's size. Goal: at most 3 x the size.
//   bench_answer [MiB]   (default 100)
#include "client/clsKivo.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// kB value of a /proc/self/status line.
double statusMiB(const char *key)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // For "VmRSS: 51200 kB" the key is cut off, the spaces are trimmed and the first word is
    // divided by 1024, which gives 50.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Serves a generated answer from its own thread, never holding it whole.
class Source : public QObject
{
public:
    Source(qint64 size, bool chunked)
        : m_size(size)
        , m_chunked(chunked)
        , m_piece(1 << 20, 'a')
    {
    }
    quint16 listen()
    {
        // measure has this called in the source's own thread, so the sockets are served there
        // while the client waits in the main thread.
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        });
        return m_server->serverPort();
    }

private:
    void serve(QTcpSocket *socket)
    {
        // Body bytes queued so far, or -1 until the request's head is complete. The handlers of
        // one socket share it, and it is freed with the socket.
        auto *sent = new qint64(-1);
        connect(socket, &QObject::destroyed, socket, [sent] { delete sent; });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, sent] {
            // peek leaves the bytes in place, so a head arriving in parts is seen whole at a later
            // signal. Once an answer has begun, further input is ignored.
            if (*sent >= 0 || !socket->peek(1 << 16).contains("\r\n\r\n"))
                return;
            socket->readAll();
            *sent = 0;
            socket->write(m_chunked
                    ? QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                    : "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_size) + "\r\n\r\n");
            more(socket, sent);
        });
        // Each time the socket has passed bytes on, the queue is topped up again.
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, sent] { more(socket, sent); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    void more(QTcpSocket *socket, qint64 *sent)
    {
        // The server shares the process whose peak is measured, so a whole answer queued here
        // would count against the client. A piece is added only below 4 MiB waiting, which keeps
        // the queue under about 5 MiB.
        while (*sent >= 0 && *sent < m_size && socket->bytesToWrite() < (4 << 20)) {
            const QByteArray piece = m_piece.left(qsizetype(qMin<qint64>(m_piece.size(), m_size - *sent)));
            // A full piece goes out as "100000", its size in hexadecimal, then the data and a
            // CRLF. Only the data counts towards `sent`.
            socket->write(m_chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
            *sent += piece.size();
            if (*sent == m_size && m_chunked)
                socket->write("0\r\n\r\n");
        }
    }

    qint64 m_size;
    bool m_chunked;
    QByteArray m_piece;
    QTcpServer *m_server = nullptr;
};

bool measure(const char *variant, qint64 size, bool chunked)
{
    QThread thread;
    auto *source = new Source(size, chunked);
    source->moveToThread(&thread);
    // The source belongs to the other thread, so it is deleted there as that thread finishes.
    QObject::connect(&thread, &QThread::finished, source, &QObject::deleteLater);
    thread.start();
    quint16 port = 0;
    // Blocks until listen has returned, so `port` is set before it is used. The thread must
    // already be running, or this would wait for ever.
    QMetaObject::invokeMethod(
        source, [&] { port = source->listen(); }, Qt::BlockingQueuedConnection);
    const QString url = u"http://127.0.0.1:%1/answer"_s.arg(port);

    kivo::clsKivo client;
    double growth = 0;
    qsizetype length = 0;
    {
        // The peak is reset here, so it counts this request alone.
        QFile clear(u"/proc/self/clear_refs"_s);
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const double before = statusMiB("VmRSS:");
        const QString answer = client.httpGet(url, nullptr, false);
        length = answer.size();
        growth = statusMiB("VmHWM:") - before;
    }
    // The thread has to be finished before `thread` goes out of scope; Qt aborts when a running
    // QThread is destroyed.
    thread.quit();
    thread.wait();

    const double mib = double(size) / (1 << 20);
    // The answer is all ASCII, so its length in UTF-16 units equals its size in bytes. The QString
    // alone takes 2 x the size, which leaves 1 x for everything else.
    const bool ok = length == size && growth <= 3 * mib;
    // The warm-up prints nothing and has no memory goal, as first-time loading could outweigh its
    // 3 MiB limit.
    if (QByteArray(variant) == "warm-up")
        return length == size;
    std::printf("RESULT answer variant=%s mib=%.0f peak_growth_mib=%.1f ratio=%.2f %s\n", variant, mib,
        growth, growth / mib, ok ? "ok" : "missed");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = qint64(argc > 1 ? QByteArray(argv[1]).toLongLong() : 100) << 20;
    measure("warm-up", 1 << 20, false); // loads what the first request needs
    bool ok = measure("length", size, false);
    // measure stands before `ok` so that the chunked variant runs even after a miss.
    ok = measure("chunked", size, true) && ok;
    return ok ? 0 : 1;
}
