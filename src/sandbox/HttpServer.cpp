// SPDX-License-Identifier: MIT
#include "HttpServer.h"

#include "RequestParser.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sandbox {

namespace {

// A client that stops sending for this long loses its connection; without it
// a half-sent request would hold a socket for ever.
constexpr int kIdleMilliseconds = 60 * 1000;
// After the last answer the rest of what the client sends is read and
// dropped, up to this much for this long: closing on unread data would reset
// the connection, and the client could lose the answer (a 413 sent while it
// is still uploading).
constexpr qint64 kMaxDrainBytes = qint64(1) << 30;
constexpr int kLingerMilliseconds = 5 * 1000;
constexpr int kReapMilliseconds = 1000;
// Out of descriptors: this many idle connections are closed at a time, and
// with none to close accepting waits this long.
constexpr int kCloseWhenFull = 16;
constexpr int kAcceptPauseMilliseconds = 50;
// Hundreds of clients may connect at once.
constexpr int kListenBacklog = 1024;

constexpr qsizetype kReadChunk = 64 * 1024;
// Served from the server's own wait at most this long at a time, waiting
// this long at most for the next request there.
constexpr qint64 kStayMilliseconds = 5;
constexpr int kWaitMilliseconds = 1;
constexpr int kEventsAtOnce = 256;
// Requests answered for one client before the next client's turn.
constexpr int kRequestsPerTurn = 8;
// Answers waiting for a client to read them: past this, its next requests
// wait, and it is not read from.
constexpr qsizetype kMaxPendingOutput = 256 * 1024;
// Requests received and not answered yet: past this, it is not read from.
constexpr qsizetype kMaxPendingInput = 1024 * 1024;

// The target for the log: tokens, secrets and signatures travel in the query,
// so only its parameter names are shown.
QByteArray maskedTarget(const HttpRequest &request)
{
    const QByteArray query = request.query().toByteArray();
    if (query.isEmpty())
        return request.path().toByteArray();
    QByteArray masked;
    for (const QByteArray &piece : query.split('&')) {
        if (!masked.isEmpty())
            masked += '&';
        const qsizetype eq = piece.indexOf('=');
        masked += eq < 0 ? QByteArray("***") : piece.left(eq) + "=***";
    }
    return request.path().toByteArray() + '?' + masked;
}

} // namespace

struct HttpServer::Connection
{
    Connection(qint64 maxBody, qint64 &inFlight)
        : parser(maxBody)
        , bodiesInFlight(inFlight)
    {
    }
    ~Connection()
    {
        releaseBody();
        if (fd >= 0)
            ::close(fd); // which takes it out of the epoll set too
    }
    void releaseBody()
    {
        bodiesInFlight -= admittedBody;
        admittedBody = 0;
    }

    qsizetype pendingOutput() const { return out.size() - outPos; }

    quint64 id = 0;
    int fd = -1;
    QByteArray localHostPort;
    RequestParser parser;
    qint64 &bodiesInFlight; // the server's
    qint64 admittedBody = 0; // of it, this connection's body
    QByteArray out;
    qsizetype outPos = 0;
    quint32 events = 0; // what the epoll set watches for it
    qint64 lastActive = 0; // of the server's clock, milliseconds
    bool queued = false;
    bool needMore = false; // the parser has no complete request
    bool peerClosed = false; // the client will send nothing more
    bool closing = false; // the last answer is queued; input is dropped
    bool writeShut = false;
    bool dead = false;
    qint64 drained = 0;
    // This turn's answers: where they begin in the output, and whether each
    // answers a HEAD.
    qsizetype turnOutput = 0;
    std::vector<bool> turnHeads;
};

HttpServer::HttpServer(Handler handler, Refusal refusal, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_refusal(std::move(refusal))
{
    m_clock.start();
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &HttpServer::runTurn);
    m_acceptPause.setSingleShot(true);
    m_acceptPause.setInterval(kAcceptPauseMilliseconds);
    connect(&m_acceptPause, &QTimer::timeout, this, [this] {
        m_listenNotifier->setEnabled(true);
        acceptPending();
    });
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll >= 0) {
        m_epollNotifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
        connect(m_epollNotifier, &QSocketNotifier::activated, this, &HttpServer::onEvents);
    }
    m_reaper.setInterval(kReapMilliseconds);
    connect(&m_reaper, &QTimer::timeout, this, &HttpServer::reap);
}

HttpServer::~HttpServer()
{
    m_connections.clear();
    delete m_listenNotifier;
    delete m_epollNotifier;
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool HttpServer::listen(quint16 port)
{
    if (m_epoll < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenFd, kListenBacklog) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_listenNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this, &HttpServer::acceptPending);
    m_reaper.start();
    return true;
}

quint16 HttpServer::port() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

QString HttpServer::errorString() const
{
    return m_error;
}

void HttpServer::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            accept(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Room for the newcomer, and a few more for files and the database.
            if (closeIdlest(kCloseWhenFull) > 0)
                continue;
            m_listenNotifier->setEnabled(false);
            m_acceptPause.start();
        }
        return; // EAGAIN: nothing more waiting
    }
}

// A connection waiting for the client counts as idle since its last byte,
// whether it is between requests or in the middle of one: a head sent a
// byte at a time holds a descriptor as surely as a silent one. Of two as
// old, the one half-way through a request goes first.
int HttpServer::closeIdlest(int count)
{
    std::vector<Connection *> idle;
    for (auto &entry : m_connections) {
        Connection &c = *entry.second;
        if (!c.dead && !c.queued && c.pendingOutput() == 0)
            idle.push_back(&c);
    }
    const size_t closing = std::min(idle.size(), size_t(count));
    std::partial_sort(idle.begin(), idle.begin() + qsizetype(closing), idle.end(),
        [](const Connection *a, const Connection *b) {
            if (a->lastActive != b->lastActive)
                return a->lastActive < b->lastActive;
            return a->parser.buffered() > 0 && b->parser.buffered() == 0;
        });
    for (size_t i = 0; i < closing; ++i)
        closeNow(*idle[i]);
    return int(closing);
}

void HttpServer::reap()
{
    const qint64 now = m_clock.elapsed();
    std::vector<Connection *> over;
    for (auto &entry : m_connections) {
        Connection &c = *entry.second;
        const qint64 limit = c.writeShut ? kLingerMilliseconds : kIdleMilliseconds;
        if (!c.dead && now - c.lastActive > limit)
            over.push_back(&c);
    }
    for (Connection *c : over)
        closeNow(*c);
}

// Outside the connection's own notifiers only: it is gone at once, and so is
// its descriptor.
void HttpServer::closeNow(Connection &c)
{
    m_connections.erase(c.id);
}

void HttpServer::touch(Connection &c)
{
    c.lastActive = m_clock.elapsed();
}

void HttpServer::accept(int fd)
{
    // Answers go out whole as soon as they are ready; waiting to fill a
    // packet only delays a client that sends one request at a time.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    auto owned = std::make_unique<Connection>(m_maxBody, m_bodiesInFlight);
    Connection &c = *owned;
    c.id = m_nextId++;
    c.fd = fd;
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0
        && local.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        c.localHostPort = QByteArray(text) + ':' + QByteArray::number(ntohs(local.sin_port));
    }
    const quint64 id = c.id;
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        return; // closed with it
    c.events = EPOLLIN;
    touch(c);
    m_connections.emplace(id, std::move(owned));
}

// While clients keep sending, the server waits for them in its own set and
// not in the event loop, which would poll again for every request; it goes
// back to the loop when they pause, and after a few milliseconds at most, so
// that new connections and timers wait no longer than that.
void HttpServer::onEvents()
{
    QElapsedTimer stay;
    stay.start();
    int timeout = 0;
    for (;;) {
        epoll_event events[kEventsAtOnce];
        const int n = ::epoll_wait(m_epoll, events, kEventsAtOnce, timeout);
        if (n <= 0 && m_ready.empty())
            return;
        handleEvents(events, std::max(n, 0));
        if (stay.elapsed() >= kStayMilliseconds)
            return;
        timeout = m_ready.empty() ? kWaitMilliseconds : 0;
    }
}

void HttpServer::handleEvents(const epoll_event *events, int n)
{
    m_reading = true;
    for (int i = 0; i < n; ++i) {
        const auto find = [this, id = events[i].data.u64]() -> Connection * {
            const auto it = m_connections.find(id);
            return it == m_connections.end() || it->second->dead ? nullptr : it->second.get();
        };
        const quint32 happened = events[i].events;
        Connection *c = find();
        if (c && (c->events & EPOLLIN) && (happened & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            onReadable(*c);
        c = find();
        if (c && (c->events & EPOLLOUT) && (happened & (EPOLLOUT | EPOLLHUP | EPOLLERR)))
            onWritable(*c);
    }
    // What arrived together is one turn, served at once rather than after
    // another round of the event loop.
    m_reading = false;
    if (!m_ready.empty()) {
        m_turn.stop();
        runTurn();
    }
}

void HttpServer::onReadable(Connection &c)
{
    char chunk[kReadChunk];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            drop(c);
        return;
    }
    if (n == 0) {
        c.peerClosed = true;
        if (c.closing && c.pendingOutput() == 0) {
            drop(c);
            return;
        }
        updateNotifiers(c);
        schedule(c); // what arrived complete is still answered
        return;
    }
    touch(c);
    if (c.closing) {
        c.drained += n;
        if (c.drained > kMaxDrainBytes)
            drop(c);
        return;
    }
    c.parser.feed(QByteArrayView(chunk, n));
    c.needMore = false;
    updateNotifiers(c);
    schedule(c);
}

void HttpServer::onWritable(Connection &c)
{
    if (!flush(c))
        return;
    if (!c.closing && !c.needMore && c.pendingOutput() < kMaxPendingOutput)
        schedule(c);
}

void HttpServer::schedule(Connection &c)
{
    if (c.queued || c.dead)
        return;
    c.queued = true;
    m_ready.push_back(c.id);
    if (!m_reading && !m_turn.isActive())
        m_turn.start();
}

// One turn: every connection that had work when it began answers a few
// requests; new clients join the next turn after the event loop has run.
void HttpServer::runTurn()
{
    std::vector<quint64> served;
    for (size_t turns = m_ready.size(); turns > 0 && !m_ready.empty(); --turns) {
        const quint64 id = m_ready.front();
        m_ready.pop_front();
        const auto it = m_connections.find(id);
        if (it == m_connections.end() || it->second->dead)
            continue;
        Connection &c = *it->second;
        c.queued = false;
        c.turnOutput = c.pendingOutput();
        c.turnHeads.clear();
        serve(c);
        served.push_back(id);
    }
    // One sync for every change of the turn, and only then the answers: no
    // client hears of a change the disk does not have yet.
    QByteArray cause;
    const bool committed = !m_commit || m_commit(&cause);
    for (const quint64 id : served) {
        const auto it = m_connections.find(id);
        if (it == m_connections.end() || it->second->dead)
            continue;
        Connection &c = *it->second;
        if (!committed && !c.turnHeads.empty()) {
            refuseTurn(c, cause);
            flush(c);
            continue;
        }
        if (flush(c) && !c.closing && !c.needMore && c.pendingOutput() < kMaxPendingOutput)
            schedule(c);
    }
    if (!m_ready.empty())
        m_turn.start();
}

void HttpServer::serve(Connection &c)
{
    for (int served = 0; served < kRequestsPerTurn && !c.closing;) {
        if (c.pendingOutput() >= kMaxPendingOutput)
            break;
        RequestParser::Event event = c.parser.next();
        if (event.kind == RequestParser::Event::Kind::NeedMore
            || event.kind == RequestParser::Event::Kind::Continue) {
            // Before "100 Continue" invites the body, and before any more of it is read.
            if (!admitBody(c))
                break;
        }
        if (event.kind == RequestParser::Event::Kind::NeedMore) {
            c.needMore = true;
            // The client has finished sending: nothing more can complete.
            if (c.peerClosed)
                c.closing = true;
            break;
        }
        if (event.kind == RequestParser::Event::Kind::Continue) {
            queueOutput(c, "HTTP/1.1 100 Continue\r\n\r\n");
            continue;
        }
        if (event.kind == RequestParser::Event::Kind::Refusal) {
            refuse(c, event.status, event.message, event.request.method);
            break;
        }
        // The body is the handler's now, and gone when it has answered.
        c.releaseBody();
        HttpRequest &request = event.request;
        request.localHostPort = c.localHostPort;
        HttpResponse response;
        try {
            response = m_handler(request);
        } catch (const std::exception &e) {
            response = m_refusal(500, QByteArray("the sandbox failed on this request: ") + e.what());
        }
        if (m_verbose) {
            std::printf("%s %s -> %d (%lld bytes in, %lld out)\n", request.method.constData(),
                maskedTarget(request).constData(), response.status, qint64(request.body.size()),
                qint64(response.body.size()));
            std::fflush(stdout);
        }
        const bool close = !event.keepAlive;
        c.turnHeads.push_back(request.method == "HEAD");
        queueOutput(c, response.serialize(close, request.method == "HEAD"));
        if (close)
            c.closing = true;
        ++served;
    }
}

void HttpServer::refuse(Connection &c, int status, const QByteArray &message, const QByteArray &method)
{
    if (m_verbose) {
        std::printf("refused (%d): %s\n", status, message.constData());
        std::fflush(stdout);
    }
    c.turnHeads.push_back(method == "HEAD");
    HttpResponse refusal = m_refusal(status, message);
    if (status == 503)
        refusal.headers.append({ QByteArrayLiteral("Retry-After"), QByteArrayLiteral("1") });
    queueOutput(c, refusal.serialize(true, method == "HEAD"));
    c.closing = true;
}

bool HttpServer::admitBody(Connection &c)
{
    const qint64 length = c.parser.awaitedBody();
    if (length == 0 || c.admittedBody > 0)
        return true;
    if (m_bodiesInFlight > 0 && m_bodiesInFlight + length > m_bodyBudget) {
        const QByteArray method = c.parser.awaitedMethod();
        c.parser.abandon();
        refuse(c, 503,
            "the sandbox holds " + QByteArray::number(m_bodiesInFlight)
                + " bytes of request bodies still arriving; with this one's " + QByteArray::number(length)
                + " that would pass its limit of " + QByteArray::number(m_bodyBudget)
                + " (--max-in-flight); send it again later",
            method);
        return false;
    }
    c.admittedBody = length;
    m_bodiesInFlight += length;
    c.parser.makeRoomForBody();
    return true;
}

void HttpServer::refuseTurn(Connection &c, const QByteArray &cause)
{
    // Nothing was sent since the turn began: its answers are still whole in the output.
    c.out.truncate(c.outPos + c.turnOutput);
    const HttpResponse refusal = m_refusal(507, "存储失败：" + cause);
    for (size_t i = 0; i < c.turnHeads.size(); ++i)
        queueOutput(c, refusal.serialize(i + 1 == c.turnHeads.size(), c.turnHeads[i]));
    c.closing = true;
}

void HttpServer::queueOutput(Connection &c, const QByteArray &bytes)
{
    if (c.outPos > 0 && c.outPos >= c.out.size() / 2) {
        c.out.remove(0, c.outPos);
        c.outPos = 0;
    }
    c.out += bytes;
}

bool HttpServer::flush(Connection &c)
{
    while (c.pendingOutput() > 0) {
        const ssize_t n = ::send(c.fd, c.out.constData() + c.outPos, size_t(c.pendingOutput()), MSG_NOSIGNAL);
        if (n > 0) {
            c.outPos += n;
            touch(c);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        drop(c);
        return false;
    }
    if (c.pendingOutput() == 0) {
        c.out.clear();
        c.outPos = 0;
    }
    maybeFinish(c);
    if (c.dead)
        return false;
    updateNotifiers(c);
    return true;
}

// After the last answer has gone: the sending side closes, and what the
// client still sends is dropped until it closes too.
void HttpServer::maybeFinish(Connection &c)
{
    if (!c.closing || c.pendingOutput() > 0)
        return;
    if (c.peerClosed) {
        drop(c);
        return;
    }
    if (!c.writeShut) {
        ::shutdown(c.fd, SHUT_WR);
        c.writeShut = true;
        touch(c);
    }
}

void HttpServer::updateNotifiers(Connection &c)
{
    const bool read = !c.peerClosed
        && (c.closing
            || (c.pendingOutput() < kMaxPendingOutput
                && (c.needMore || c.parser.buffered() < kMaxPendingInput)));
    const quint32 wanted = (read ? quint32(EPOLLIN) : 0) | (c.pendingOutput() > 0 ? quint32(EPOLLOUT) : 0);
    if (wanted == c.events)
        return;
    // Watching for nothing is leaving the set: a hung-up socket would report
    // itself for ever otherwise.
    epoll_event event {};
    event.events = wanted;
    event.data.u64 = c.id;
    const int operation = wanted == 0 ? EPOLL_CTL_DEL : c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(m_epoll, operation, c.fd, &event) == 0)
        c.events = wanted;
}

void HttpServer::drop(Connection &c)
{
    if (c.dead)
        return;
    c.dead = true;
    if (c.events != 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    c.events = 0;
    // Not here: this may run inside one of the connection's own notifiers.
    const quint64 id = c.id;
    QTimer::singleShot(0, this, [this, id] { m_connections.erase(id); });
}

} // namespace sandbox
