// SPDX-License-Identifier: MIT
#pragma once

#include "HttpMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

class QSocketNotifier;
struct epoll_event;

namespace sandbox {

// A small HTTP/1.1 server: persistent connections, pipelining, Content-Length
// bodies up to a limit. Whatever a client sends, it answers or closes the
// connection; nothing a client sends ends the process.
//
// Clients are served in turns, a few requests each, with the event loop run
// between turns; the changes of a turn are committed together before its
// answers are sent, so a client that pipelines thousands of requests delays the
// others by one turn, not by its whole pipeline. A client that does not read
// its answers is not read from until they have gone out.
//
// Bodies still arriving share one budget: a body that would take the bytes
// held for all of them past it is refused with 503 and Retry-After before any
// of it is kept, so a crowd of large uploads holds no more than the budget.
//
// When the process runs out of descriptors, the connections that sent their
// last byte longest ago are closed to make room (a head or body stuck half-way
// as much as a connection between requests), and accepting waits a moment
// when none can go, instead of being woken again at once for the same refused
// accept.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    // Builds the answer for a request the server itself refuses (bad framing,
    // body too large): status and a message saying what was wrong.
    using Refusal = std::function<HttpResponse(int status, const QByteArray &message)>;

    // Makes what the turn's answers acknowledge durable before any of them
    // goes out; false with the cause when it could not: those answers are not
    // sent, each of those requests is refused with 507 instead, and their
    // connections are closed.
    using Commit = std::function<bool(QByteArray *cause)>;

    HttpServer(Handler handler, Refusal refusal, QObject *parent = nullptr);
    void setCommit(Commit commit) { m_commit = std::move(commit); }
    ~HttpServer() override;

    bool listen(quint16 port); // 127.0.0.1 only
    quint16 port() const;
    QString errorString() const;

    void setMaxBodyBytes(qint64 bytes) { m_maxBody = bytes; }
    qint64 maxBodyBytes() const { return m_maxBody; }
    // All bodies in flight together; a body larger than this alone is still
    // taken when no other is in flight.
    void setBodyBudget(qint64 bytes) { m_bodyBudget = bytes; }
    static constexpr qint64 kDefaultBodyBudget = qint64(256) * 1024 * 1024;
    // One line per request on stdout: method, target with its values masked, status.
    void setVerbose(bool verbose) { m_verbose = verbose; }

private:
    struct Connection;

    void acceptPending();
    void onEvents(); // of the connections, from epoll
    void handleEvents(const epoll_event *events, int count);
    void accept(int fd);
    // Closes up to count connections that wait for nothing, longest idle
    // first; how many it closed.
    int closeIdlest(int count);
    void reap(); // connections idle or lingering past their time
    void closeNow(Connection &c);
    void touch(Connection &c);
    void onReadable(Connection &c);
    void onWritable(Connection &c);
    void schedule(Connection &c);
    void runTurn();
    // Answers up to a few complete requests into the connection's output.
    void serve(Connection &c);
    void refuse(Connection &c, int status, const QByteArray &message, const QByteArray &method);
    // Holds room for the body the connection's parser awaits; false when it
    // was refused for want of room.
    bool admitBody(Connection &c);
    // In place of the answers of this turn, which did not reach the disk.
    void refuseTurn(Connection &c, const QByteArray &cause);
    void queueOutput(Connection &c, const QByteArray &bytes);
    bool flush(Connection &c); // false when the connection is gone
    void updateNotifiers(Connection &c);
    void maybeFinish(Connection &c);
    void drop(Connection &c);

    Handler m_handler;
    Refusal m_refusal;
    Commit m_commit;
    int m_listenFd = -1;
    QSocketNotifier *m_listenNotifier = nullptr;
    // The connections' descriptors are watched by one epoll set, itself
    // watched by the event loop: a wake-up costs the same for 10 clients
    // as for 5,000 idle ones.
    int m_epoll = -1;
    QSocketNotifier *m_epollNotifier = nullptr;
    QString m_error;
    QTimer m_acceptPause;
    QTimer m_reaper;
    QElapsedTimer m_clock;
    std::unordered_map<quint64, std::unique_ptr<Connection>> m_connections;
    std::deque<quint64> m_ready; // connections with work, in turn order
    QTimer m_turn;
    bool m_reading = false; // in onEvents, which serves the turn itself when done
    quint64 m_nextId = 1;
    qint64 m_maxBody = 20 * 1024 * 1024;
    qint64 m_bodyBudget = kDefaultBodyBudget;
    qint64 m_bodiesInFlight = 0; // held by the connections' admitted bodies
    bool m_verbose = false;
};

} // namespace sandbox
