// SPDX-License-Identifier: MIT
// kivo-sandbox under the load of a test suite, beside a minimal C server
// (reference_server, built from bench/) doing the same HMAC-SHA1 check.
//
//   bench_sandbox [calls (100000)] [clients (200)]
//
// 1. Each kind of call, calls times in a row from one client, a fresh nonce
//    each: request token; access token after a consent (request token,
//    consent, exchange); a signed API call (user/info); a token-authorized
//    t/add; a t/add_pic of 50 KB. The rate of each tenth (10,000 of
//    100,000) by the wall clock, so that a stall counts as the client sees
//    it, and the 99th percentile of the time to an answer; the last tenth
//    against the first (goal: at least 0.9 x).
// 2. The signed call from one client and from the clients at once, against
//    the reference in the same run (goals: 0.9 x and 0.8 x its rate by the
//    wall clock; p99 of the clients under 100 ms, for t/add too).
// 3. The database after the request tokens have expired and been swept
//    (goal: at most 1 MiB more than the live state before them).
// 4. Idle connections: 5,000 at a soft limit of 1,024, 1,500 at a soft and
//    hard limit of 1,024: the sandbox's processor use over a second, and the
//    time another client waits for an answer (goals: near 0, under 100 ms).
// 5. Requests with 80,000 names (OAuth ones to request_token, others to
//    t/add) and a t/add_pic of 100,000 parts, against a request of the same
//    size with one long value (goal: at most 50 ms more).
// Every answer must be a success. Exit status 1 when a goal is missed, 2 when
// the bench cannot run.

#include "modules/Module_Comfun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The sandbox and the reference server are both started with this pair, and Signer signs with it,
// so the three must agree.
const QByteArray kKey = "801234567";
const QByteArray kSecret = "0123456789abcdef0123456789abcdef";

[[noreturn]] void cannotRun(const QString &why)
{
    std::fprintf(stderr, "bench_sandbox: %s\n", why.toUtf8().constData());
    std::exit(2);
}

// Set by goal and not reset, so one miss anywhere decides the exit status while the remaining
// measurements still run.
bool g_missed = false; // a goal

// The directory bin beside the one this program is in: a bench in build/bench finds build/bin.
// Needs the QCoreApplication to exist.
QString binDir()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absoluteFilePath();
}

// Returns a connected, blocking socket or ends the bench, so callers need not check the result.
// Close-on-exec keeps the socket out of servers started later.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        cannotRun(QStringLiteral("cannot connect: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Without this, small requests could be held back by the kernel to be merged, and the wait
    // would be counted as the server's time.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Length of the first complete answer in buffer, or 0.
qsizetype answerLength(const QByteArray &buffer)
{
    // Zero means "read more": the headers are unfinished, the body is still short, or there is no
    // Content-Length, which is matched in exactly this spelling.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    const qsizetype at = buffer.left(end).indexOf("Content-Length: ");
    if (at < 0)
        return 0;
    const qsizetype eol = buffer.indexOf("\r\n", at);
    // 16 is the length of "Content-Length: ". With the blank line at byte 80 and a length of 100,
    // the answer is complete at 80 + 4 + 100 = 184 bytes; at 183 the result is still 0.
    const qsizetype length = buffer.mid(at + 16, eol - at - 16).toLongLong();
    return buffer.size() >= end + 4 + length ? end + 4 + length : 0;
}

// Expects a complete answer, as exchange and answerLength deliver it.
QByteArray bodyOf(const QByteArray &answer)
{
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// A keep-alive connection, one request at a time.
struct Connection
{
    // The connection owns its socket from here until the destructor closes it, so it must not be
    // copied.
    explicit Connection(quint16 port)
        : fd(connectTo(port))
    {
    }
    ~Connection() { ::close(fd); }

    // Sends one request and blocks until its answer is complete. Bytes beyond that answer stay in
    // the buffer for the next call.
    QByteArray exchange(const QByteArray &request)
    {
        // A blocking send takes the whole request unless something fails. MSG_NOSIGNAL turns a
        // closed connection into an error return instead of a SIGPIPE that would end the bench.
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            cannotRun(QStringLiteral("cannot send"));
        char chunk[65536];
        qsizetype length = 0;
        while ((length = answerLength(in)) == 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                cannotRun(QStringLiteral("the server closed the connection"));
            in.append(chunk, n);
        }
        const QByteArray answer = in.left(length);
        in.remove(0, length);
        return answer;
    }

    int fd;
    QByteArray in;
};

// Makes signed requests for whichever server is being measured. One signer serves the whole bench,
// so its nonce counter runs on across restarts and no nonce is used twice, although the sandbox
// keeps its data directory.
class Signer
{
public:
    explicit Signer(quint16 port)
        : m_port(port)
    {
    }
    // The port is part of the signed address, so this must follow every start of a server that
    // will get signed requests; a server started with port 0 may come up on another port.
    void setPort(quint16 port) { m_port = port; }

    // A signed GET of path with params, the OAuth parameters added.
    QByteArray request(const QByteArray &path, std::map<QByteArray, QByteArray> params,
        const QByteArray &token = {}, const QByteArray &tokenSecret = {})
    {
        // The map keeps the parameters sorted by name, the order the signature base string
        // requires, so one string serves as both query and signed text. Names and values go in as
        // they are and must need no percent-encoding.
        params["oauth_consumer_key"] = kKey;
        params["oauth_nonce"] = "b" + QByteArray::number(++m_nonce) + "n";
        params["oauth_signature_method"] = "HMAC-SHA1";
        params["oauth_timestamp"] = QByteArray::number(QDateTime::currentSecsSinceEpoch());
        params["oauth_version"] = "1.0";
        // Without a token the parameter is left out altogether rather than sent empty.
        if (!token.isEmpty())
            params["oauth_token"] = token;
        QByteArray query;
        for (const auto &[name, value] : params)
            query += (query.isEmpty() ? "" : "&") + name + '=' + value;
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(m_port) + path;
        // The query is encoded as a whole, so "a=1&b=2" is signed as "a%3D1%26b%3D2".
        const QByteArray base = "GET&" + QUrl::toPercentEncoding(QString::fromLatin1(url)) + '&'
            + QUrl::toPercentEncoding(QString::fromLatin1(query));
        // The '&' in the key stays even when there is no token secret, as for a request token.
        const QString signature = kivo::HmacSha1Base64(
            QString::fromLatin1(kSecret + '&' + tokenSecret), QString::fromLatin1(base));
        // The signature is appended after signing, since it cannot be part of what it signs. It is
        // encoded because Base64 may contain '+', '/' and '='.
        return "GET " + path + '?' + query + "&oauth_signature=" + QUrl::toPercentEncoding(signature)
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n\r\n";
    }

private:
    quint16 m_port;
    quint64 m_nonce = 0;
};

// Returns the first value of that name without decoding it, or nothing when the name is missing.
QByteArray formValue(const QByteArray &form, const QByteArray &name)
{
    for (const QByteArray &pair : form.split('&')) {
        // The '=' belongs to the comparison: without it, "oauth_token" would also match
        // "oauth_token_secret".
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    }
    return {};
}

// Adds no signature. A call that needs a token carries it in the query of target.
QByteArray post(quint16 port, const QByteArray &target, const QByteArray &type, const QByteArray &body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body;
}

// A 200 whose body, when it has an errcode, says 0.
bool succeeded(const QByteArray &answer)
{
    // The text compared is "errcode", a colon, one space, 0 and a comma, so a change in how the
    // server lays out its JSON would turn successes into failures here. A body without an errcode
    // passes on the status alone.
    const QByteArray body = bodyOf(answer);
    return answer.startsWith("HTTP/1.1 200 ")
        && (!body.contains("\"errcode\"") || body.contains("\"errcode\": 0,"));
}

// Nanoseconds the process has run on a processor so far.
qint64 processorNanoseconds(qint64 pid)
{
    // The sum over the threads alive now; the first field of schedstat is the time spent running.
    // Callers use the difference of two readings. A file that cannot be read adds nothing.
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

// Sorts its own copy, so the caller's order is kept. Needs at least one value; at() throws on an
// empty vector.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // For 1,000 values and p = 0.99 this is index 990. At p = 1 the index would be one past the
    // end, and the limit makes it the largest value.
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

// A server process started by the bench, stopped with SIGTERM at the end.
class Server
{
public:
    ~Server() { stop(); }

    // Starts the program and returns the port it names in its banner. A process still running from
    // an earlier start is stopped first, so one Server can be reused over the same data directory.
    quint16 start(
        const QString &program, const QStringList &arguments, const std::function<void()> &modifier = {})
    {
        stop();
        // Both output streams are read as one, so the banner is found on either, and error text
        // ends up in the message when the start fails.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child before the program is executed, so it can change limits for the server
        // without touching the bench.
        if (modifier)
            m_process.setChildProcessModifier(modifier);
        m_process.start(program, arguments);
        QByteArray banner;
        static const QRegularExpression listening(
            QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QRegularExpressionMatch match;
        while (!(match = listening.match(QString::fromUtf8(banner))).hasMatch()) {
            // The 20 seconds apply to each wait for more output, not to the start as a whole. The
            // wait also fails when the process ends early.
            if (!m_process.waitForReadyRead(20000))
                cannotRun(QStringLiteral("%1 did not start: %2").arg(program, QString::fromUtf8(banner)));
            banner += m_process.readAll();
        }
        return match.captured(1).toUShort();
    }
    void stop()
    {
        // Makes a second stop harmless: the destructor and start both call this after main may
        // already have done so.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // A long grace period to let the server end by itself, as main reads the size of the
        // database file afterwards. Only then is it killed.
        if (!m_process.waitForFinished(60000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    // Changes with each start, so it has to be read again after a restart.
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

struct Tokens
{
    // The access token and its secret sign calls; the OAuth 2 token goes into the query of
    // unsigned ones.
    QByteArray access, accessSecret, oauth2;
};

// Steps 1 to 4, on conn.
Tokens authorize(Connection &conn, Signer &signer, quint16 port)
{
    // Each step needs what the one before returned: the request token is consented to, the consent
    // page gives the verifier, and the verifier with the request token's secret buys the access
    // token.
    const QByteArray requestToken
        = bodyOf(conn.exchange(signer.request("/cgi-bin/request_token", { { "oauth_callback", "null" } })));
    const QByteArray token = formValue(requestToken, "oauth_token");
    const QByteArray page = bodyOf(conn.exchange(post(port, "/cgi-bin/authorize",
        "application/x-www-form-urlencoded", "oauth_token=" + token + "&action=allow")));
    static const QRegularExpression code(QStringLiteral("<span id=\"verifier\">([0-9]+)</span>"));
    // Without a match this is empty, and the missing access token below ends the bench.
    const QByteArray verifier = code.match(QString::fromUtf8(page)).captured(1).toLatin1();
    const QByteArray access = bodyOf(conn.exchange(signer.request("/cgi-bin/access_token",
        { { "oauth_verifier", verifier } }, token, formValue(requestToken, "oauth_token_secret"))));
    Tokens t { formValue(access, "oauth_token"), formValue(access, "oauth_token_secret"), {} };
    if (t.access.isEmpty() || t.accessSecret.isEmpty())
        cannotRun(QStringLiteral("no access token: %1").arg(QString::fromUtf8(access)));
    // The OAuth 2 token is asked for with a call signed by the access token just obtained.
    const QByteArray oauth2
        = bodyOf(conn.exchange(signer.request("/api/auth/get_oauth2_token", {}, t.access, t.accessSecret)));
    // Anything but the expected JSON falls through as empty objects to an empty string, so the one
    // check below covers every kind of bad answer.
    t.oauth2 = QJsonDocument::fromJson(oauth2)
                   .object()
                   .value(QStringLiteral("data"))
                   .toObject()
                   .value(QStringLiteral("accesstoken"))
                   .toString()
                   .toLatin1();
    if (t.oauth2.isEmpty())
        cannotRun(QStringLiteral("no OAuth 2 token: %1").arg(QString::fromUtf8(oauth2)));
    return t;
}

struct Sequence
{
    std::vector<double> tenths; // calls a second in each tenth, by the wall clock
    double overallRate = 0, seconds = 0, p99Ms = 0;
    // The server's processor time per call, averaged over the first and the last calls / 10 calls.
    double firstCpuUs = 0, lastCpuUs = 0;
    double firstRate() const { return tenths.front(); }
    double lastRate() const { return tenths.back(); }
};

// calls iterations of one call, one after the other; each returns whether it succeeded.
Sequence runInARow(int calls, qint64 pid, const std::function<bool()> &call)
{
    constexpr int kTenths = 10;
    // Rounded down, and the last part takes the rest: 1,005 calls give nine parts of 100 and one
    // of 105.
    const int sample = std::max(1, calls / kTenths);
    std::vector<double> each;
    each.reserve(size_t(calls));
    std::vector<qint64> boundaries; // wall-clock nanoseconds where each tenth begins, and the end
    qint64 firstCpu = 0, lastCpu = 0;
    int failures = 0;
    QElapsedTimer wall;
    wall.start();
    qint64 before = 0;
    for (int i = 0; i < calls; ++i) {
        // The reading is stored negated, and the one taken a tenth later is added, which leaves
        // the difference. Both are taken between calls.
        if (i == 0)
            firstCpu = -processorNanoseconds(pid);
        if (i == sample)
            firstCpu += processorNanoseconds(pid);
        // Counts from the end, so exactly sample calls lie between this and the reading after the
        // loop, even when the last tenth is longer.
        if (i == calls - sample)
            lastCpu = -processorNanoseconds(pid);
        // Taken after the processor readings, and it also resets before, so the first call of a
        // tenth is not charged for reading /proc. The size limit keeps 1,005 calls from opening an
        // eleventh part at call 1,000.
        if (i % sample == 0 && boundaries.size() < kTenths)
            boundaries.push_back(before = wall.nsecsElapsed());
        // Only the first three failures are printed. The loop goes on, and the total ends the
        // bench afterwards.
        if (!call() && ++failures <= 3)
            std::fprintf(stderr, "call %d failed\n", i);
        const qint64 after = wall.nsecsElapsed();
        // Runs from the end of the previous call to the end of this one, so building and signing
        // the request are included.
        each.push_back(double(after - before) / 1e9);
        before = after;
    }
    // Closes the last tenth at the end of the last call; with it there are eleven boundaries
    // around ten parts.
    boundaries.push_back(before);
    lastCpu += processorNanoseconds(pid);
    if (failures > 0)
        cannotRun(QStringLiteral("%1 calls failed").arg(failures));
    Sequence s;
    s.seconds = double(before) / 1e9;
    for (size_t k = 0; k + 1 < boundaries.size(); ++k) {
        // Only the last part differs in size: for 1,005 calls it is 1,005 - 9 * 100 = 105.
        const int inTenth = k + 2 < boundaries.size() ? sample : calls - int(k) * sample;
        s.tenths.push_back(inTenth / (double(boundaries[k + 1] - boundaries[k]) / 1e9));
    }
    s.overallRate = calls / s.seconds;
    s.p99Ms = percentile(each, 0.99) * 1e3;
    // Nanoseconds to microseconds, then shared out over the calls between the two readings.
    s.firstCpuUs = double(firstCpu) / 1e3 / sample;
    s.lastCpuUs = double(lastCpu) / 1e3 / sample;
    return s;
}

struct Concurrent
{
    // Latencies in milliseconds, and the answers a second over all clients together.
    double p50 = 0, p99 = 0, max = 0, rps = 0;
};

// The clients at once, each sending its next request when its answer came.
Concurrent runAtOnce(quint16 port, int clients, int total, const std::function<QByteArray()> &next)
{
    // One thread drives all clients through poll, so next needs no locking although it changes the
    // signer's nonce or a counter. total must be at least clients, because each client sends a
    // first request without a look at what it has left.
    struct Client
    {
        int fd = -1;
        QByteArray in;
        qint64 sentAt = 0;
        int left = 0;
    };
    std::vector<Client> all(static_cast<size_t>(clients));
    std::vector<double> latencies;
    latencies.reserve(size_t(total));
    for (int i = 0; i < clients; ++i) {
        all[size_t(i)].fd = connectTo(port);
        // Shares out the remainder: 1,000 requests over 300 clients are 4 for each of the first
        // 100 and 3 for the others.
        all[size_t(i)].left = total / clients + (i < total % clients ? 1 : 0);
    }
    // The clock starts once all clients are connected, so connecting is not measured.
    QElapsedTimer wall;
    wall.start();
    int failures = 0;
    auto sendNext = [&](Client &c) {
        const QByteArray request = next();
        // Read after the request is built, so signing stays out of the latency. It still counts in
        // the overall rate, for the sandbox and the reference alike.
        c.sentAt = wall.nsecsElapsed();
        if (::send(c.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            cannotRun(QStringLiteral("cannot send"));
        --c.left;
    };
    for (Client &c : all)
        sendNext(c);
    std::vector<pollfd> polls(all.size());
    int open = clients;
    char chunk[65536];
    while (open > 0) {
        // Filled in the order of the clients, so index i means the same client in both vectors. A
        // finished client has descriptor -1, which poll ignores.
        for (size_t i = 0; i < all.size(); ++i)
            polls[i] = { all[i].fd, short(all[i].fd >= 0 ? POLLIN : 0), 0 };
        if (::poll(polls.data(), nfds_t(polls.size()), 30000) <= 0)
            cannotRun(QStringLiteral("no answer within 30 s"));
        for (size_t i = 0; i < all.size(); ++i) {
            Client &c = all[i];
            // Hang-ups and errors are let through as well, so that recv meets them and the bench
            // ends instead of polling on.
            if (c.fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // One read for each client and round. A partial answer waits in the client's buffer,
            // and poll reports the socket again when more arrives.
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                cannotRun(QStringLiteral("the server closed a connection"));
            c.in.append(chunk, n);
            const qsizetype length = answerLength(c.in);
            if (length == 0)
                continue;
            // Taken as soon as the answer is complete, before it is checked.
            latencies.push_back(double(wall.nsecsElapsed() - c.sentAt) / 1e6);
            if (!succeeded(c.in.left(length)) && ++failures <= 3)
                std::fprintf(stderr, "refused: %s\n", bodyOf(c.in.left(length)).constData());
            c.in.remove(0, length);
            if (c.left > 0) {
                sendNext(c);
            } else {
                ::close(c.fd);
                // Marks the client as finished for the poll list and the check above; open
                // reaching 0 ends the loop.
                c.fd = -1;
                --open;
            }
        }
    }
    if (failures > 0)
        cannotRun(QStringLiteral("%1 requests were refused").arg(failures));
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    return { percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
        total / seconds };
}

void goal(bool met)
{
    // Keeps an earlier miss, whatever the later goals give.
    g_missed = g_missed || !met;
}

void report(const char *kind, int calls, const Sequence &s)
{
    // The last tenth against the first shows whether calls slow down as the data grows. This ratio
    // alone is judged; the slowest tenth is only printed.
    const double ratio = s.lastRate() / s.firstRate();
    QByteArray tenths;
    for (double rate : s.tenths)
        tenths += (tenths.isEmpty() ? "" : " ") + QByteArray::number(rate, 'f', 0);
    const double slowest = *std::min_element(s.tenths.begin(), s.tenths.end());
    std::printf("%-28s %d in a row in %.1f s, %.0f/s; tenths %s/s (last %.2f x the first, slowest %.2f x); "
                "p99 %.2f ms; processor %.0f us -> %.0f us a call\n",
        kind, calls, s.seconds, s.overallRate, tenths.constData(), ratio, slowest / s.firstRate(), s.p99Ms,
        s.firstCpuUs, s.lastCpuUs);
    std::printf("RESULT sandbox_kind kind=%s calls=%d rps=%.0f first_rps=%.0f last_rps=%.0f min_rps=%.0f "
                "ratio=%.3f p99_ms=%.3f first_cpu_us=%.0f last_cpu_us=%.0f\n",
        kind, calls, s.overallRate, s.firstRate(), s.lastRate(), slowest, ratio, s.p99Ms, s.firstCpuUs,
        s.lastCpuUs);
    // Shows each result before the next long step, also when the output goes to a pipe.
    std::fflush(stdout);
    goal(ratio >= 0.9);
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

// The sandbox's processor use over a second with connections idle, and the
// time another client waits for a page.
void idleConnections(int connections, rlim_t soft, rlim_t hard)
{
    // A server and data directory of its own, so the limits apply to nothing else. The page
    // fetched below needs no key, so none is passed.
    QTemporaryDir data;
    Server sandbox;
    const quint16 port = sandbox.start(binDir() + QStringLiteral("/kivo-sandbox"),
        { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data.path() },
        [soft, hard] {
            // Applies to the child only. Without it the sandbox would inherit the limit that main
            // raised for the bench's own sockets.
            const rlimit limit { soft, hard };
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    std::vector<int> idle;
    for (int i = 0; i < connections; ++i)
        idle.push_back(connectTo(port));
    QThread::msleep(500); // what the sandbox does with them settles
    const qint64 before = processorNanoseconds(sandbox.pid());
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(1000);
    // Percent of one processor: 50 ms of running in a second are 5 %, which already misses the
    // goal.
    const double cpu
        = double(processorNanoseconds(sandbox.pid()) - before) / double(wall.nsecsElapsed()) * 100;
    std::vector<double> waits;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        // A new connection each time, opened with the clock running, because being accepted beside
        // the idle ones is part of the wait.
        Connection other(port);
        const QByteArray page = other.exchange("GET /doc/t/add HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        waits.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!page.startsWith("HTTP/1.1 200 "))
            cannotRun(QStringLiteral("the other client got no page"));
    }
    const double worst = *std::max_element(waits.begin(), waits.end());
    // Held open until here, so the load is present during both measurements.
    for (int fd : idle)
        ::close(fd);
    std::printf("%d idle connections at a soft limit of %llu and a hard one of %llu: processor %.1f %% over "
                "a second, another client answered after %.2f ms at worst of 5\n",
        connections, static_cast<unsigned long long>(soft), static_cast<unsigned long long>(hard), cpu,
        worst);
    std::printf("RESULT sandbox_idle connections=%d soft=%llu hard=%llu cpu_percent=%.2f answer_ms=%.2f\n",
        connections, static_cast<unsigned long long>(soft), static_cast<unsigned long long>(hard), cpu,
        worst);
    std::fflush(stdout);
    goal(cpu < 5 && worst < 100);
}

// Milliseconds to the answer of one request on a fresh connection.
double timedRequest(quint16 port, const QByteArray &request)
{
    // Starts before connecting, so the connection counts too. Any status is accepted, as only the
    // time to the answer matters here.
    QElapsedTimer clock;
    clock.start();
    Connection conn(port);
    const QByteArray answer = conn.exchange(request);
    if (!answer.startsWith("HTTP/1.1 "))
        cannotRun(QStringLiteral("no answer to a request of %1 bytes").arg(request.size()));
    return double(clock.nsecsElapsed()) / 1e6;
}

// Each request with many names beside one of the same size with a single
// long value: the difference is what finding repeated names costs.
void repeatedNames(quint16 port, const QByteArray &oauth2Query)
{
    struct Kind
    {
        // The prefix begins each generated name and also chooses the fields put before them: "p"
        // gets the content of a post, anything else the OAuth fields.
        const char *name;
        QByteArray target, type, prefix;
        int names;
        bool multipart;
    };
    const QByteArray form = "application/x-www-form-urlencoded";
    const std::vector<Kind> kinds {
        { "request_token_oauth_names", "/cgi-bin/request_token", form, "oauth_p", 80000, false },
        { "t_add_names", "/api/t/add" + oauth2Query, form, "p", 80000, false },
        { "t_add_pic_parts", "/api/t/add_pic" + oauth2Query, "multipart/form-data; boundary=B", "p", 100000,
            true },
    };
    const auto part = [](const QByteArray &name, const QByteArray &value) {
        return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // Ends with the closing boundary, so it must be the last thing added to a multipart body.
    const QByteArray picture = "--B\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"a.png\"\r\n"
                               "Content-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\n\r\n--B--\r\n";
    for (const Kind &kind : kinds) {
        QByteArray many, one;
        if (kind.multipart) {
            many = part("content", "many parts");
            for (int i = 0; i < kind.names; ++i)
                many += part(kind.prefix + QByteArray::number(i), "v");
            // Must be built before the picture is added to many, since its value is sized by many.
            // It comes out 78 bytes longer than the body with many parts, which is nothing beside
            // 100,000 of them.
            one = part("content", "many parts") + part("p", QByteArray(many.size() - 40, 'v'));
            many += picture;
            one += picture;
        } else {
            const QByteArray start = kind.prefix == "p" ? QByteArray("content=many+names")
                                                        : "oauth_callback=null&oauth_consumer_key=" + kKey
                    + "&oauth_nonce=r1&oauth_signature=x&oauth_signature_method=HMAC-SHA1&oauth_timestamp="
                    + QByteArray::number(QDateTime::currentSecsSinceEpoch());
            many = start;
            // The values are empty, so nearly all of the body is names: "&p0=", "&p1=" and so on,
            // each a different one.
            for (int i = 0; i < kind.names; ++i)
                many += '&' + kind.prefix + QByteArray::number(i) + '=';
            // The 20 allows for the '&', the name and the '='. The result is 16 bytes shorter than
            // many for "p" and 10 shorter for "oauth_p".
            one = start + '&' + kind.prefix + "0=" + QByteArray(many.size() - start.size() - 20, 'v');
        }
        const double manyMs = timedRequest(port, post(port, kind.target, kind.type, many));
        const double oneMs = timedRequest(port, post(port, kind.target, kind.type, one));
        std::printf(
            "%s: %d names in %.0f KiB answered after %.1f ms, one long value of that size after %.1f ms\n",
            kind.name, kind.names, many.size() / 1024.0, manyMs, oneMs);
        std::printf("RESULT sandbox_repeated kind=%s names=%d bytes=%lld ms=%.2f one_value_ms=%.2f\n",
            kind.name, kind.names, qint64(many.size()), manyMs, oneMs);
        std::fflush(stdout);
        // A difference rather than a ratio: both requests carry the same transfer and reading of
        // the body, so what remains is the cost of the names.
        goal(manyMs <= oneMs + 50);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 and is refused by the check below.
    const int calls = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 200;
    // At least 1,000 calls give each tenth 100 of them. There must be as many calls as clients
    // because runAtOnce has every client send one.
    if (calls < 1000 || clients < 1 || calls < clients)
        cannotRun(QStringLiteral("usage: bench_sandbox [calls >= 1000] [clients]"));
    rlimit own {};
    ::getrlimit(RLIMIT_NOFILE, &own);
    // The idle test opens 5,000 sockets in this process, more than a soft limit of 1,024 allows.
    // The hard limit is used again for it at the end.
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);

    QTemporaryDir data;
    const QString sandboxBinary = binDir() + QStringLiteral("/kivo-sandbox");
    const QStringList arguments { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
        data.path(), QStringLiteral("--app-key"), QString::fromLatin1(kKey), QStringLiteral("--app-secret"),
        QString::fromLatin1(kSecret) };
    const QString database = data.filePath(QStringLiteral("state.db"));
    // Declared after the directory and so destroyed before it: the server is stopped before its
    // files are removed. All restarts below use this directory, which is how the tokens of the
    // first start can be used later.
    Server sandbox;
    quint16 port = sandbox.start(sandboxBinary, arguments);
    Signer signer(port);
    Tokens tokens;
    {
        Connection conn(port);
        // In a block of its own, so the connection is closed before the server is stopped.
        tokens = authorize(conn, signer, port);
    }
    sandbox.stop();
    // The size with one authorization stored and the server stopped, the baseline for the goal
    // after the sweep.
    const qint64 liveBytes = fileSize(database);

    // Request tokens, then the database once they have expired.
    port = sandbox.start(sandboxBinary, arguments);
    signer.setPort(port);
    {
        Connection conn(port);
        // The processor time is read from the process just started, so the pid is asked for here
        // and not kept from before.
        report("request_token", calls, runInARow(calls, sandbox.pid(), [&] {
            return conn.exchange(signer.request("/cgi-bin/request_token", { { "oauth_callback", "null" } }))
                .contains("oauth_callback_confirmed=true");
        }));
    }
    sandbox.stop();
    const qint64 peakBytes = fileSize(database);
    // An hour later by the sandbox's clock: swept at the start.
    sandbox.start(
        sandboxBinary, arguments + QStringList { QStringLiteral("--now-offset"), QStringLiteral("3600") });
    // No request is sent in this run: start returns when the server is listening, and the size is
    // read once it has stopped.
    sandbox.stop();
    const qint64 afterBytes = fileSize(database);
    std::printf("database: %.0f KiB live, %.0f KiB after %d request tokens, %.0f KiB once they expired\n",
        liveBytes / 1024.0, peakBytes / 1024.0, calls, afterBytes / 1024.0);
    std::printf("RESULT sandbox_dbsize live_kib=%.0f peak_kib=%.0f after_kib=%.0f\n", liveBytes / 1024.0,
        peakBytes / 1024.0, afterBytes / 1024.0);
    // The peak is only printed. What counts is that the file shrinks back to within 1 MiB of the
    // baseline.
    goal(afterBytes <= liveBytes + 1024 * 1024);

    port = sandbox.start(sandboxBinary, arguments);
    signer.setPort(port);
    // These calls carry the token in the query and have no signature, so they do not depend on the
    // port.
    const QByteArray oauth2Query
        = "?oauth_consumer_key=" + kKey + "&oauth_token=" + tokens.oauth2 + "&oauth_version=2.0";
    {
        Connection conn(port);
        static const QRegularExpression code(QStringLiteral("<span id=\"verifier\">([0-9]+)</span>"));
        // One call here is the whole flow of three requests, so its rate and p99 are not
        // comparable with those of the other kinds.
        report("access_token", calls, runInARow(calls, sandbox.pid(), [&] {
            const QByteArray requestToken = bodyOf(
                conn.exchange(signer.request("/cgi-bin/request_token", { { "oauth_callback", "null" } })));
            const QByteArray token = formValue(requestToken, "oauth_token");
            const QByteArray page = bodyOf(conn.exchange(post(port, "/cgi-bin/authorize",
                "application/x-www-form-urlencoded", "oauth_token=" + token + "&action=allow")));
            const QByteArray verifier = code.match(QString::fromUtf8(page)).captured(1).toLatin1();
            // A call succeeds when the token secret has 32 characters. A failure in either earlier
            // step leaves it empty and is caught here too.
            return formValue(bodyOf(conn.exchange(
                                 signer.request("/cgi-bin/access_token", { { "oauth_verifier", verifier } },
                                     token, formValue(requestToken, "oauth_token_secret")))),
                       "oauth_token_secret")
                       .size()
                == 32;
        }));
    }

    // The signed call, then the same against the reference.
    auto signedCall = [&] {
        // The lambda holds the signer by reference, so after setPort the same lambda signs for the
        // reference server.
        return signer.request("/api/user/info", { { "format", "json" } }, tokens.access, tokens.accessSecret);
    };
    // Kept outside the block because its rate is compared with the reference further down.
    Sequence one;
    {
        Connection conn(port);
        one = runInARow(calls, sandbox.pid(), [&] { return succeeded(conn.exchange(signedCall())); });
        report("signed_call", calls, one);
    }
    const Concurrent many = runAtOnce(port, clients, calls, signedCall);
    int posted = 0;
    // A fifth of the calls, but no fewer than one for each client: 1,000 calls and 1,000 clients
    // would give 200 and are raised to 1,000.
    const Concurrent manyPosts = runAtOnce(port, clients, std::max(clients, calls / 5), [&] {
        return post(port, "/api/t/add" + oauth2Query, "application/x-www-form-urlencoded",
            "content=at+once+" + QByteArray::number(++posted));
    });

    QTemporaryDir referenceData;
    Server reference;
    // Gets the same key, secret and tokens, so it can check the very calls the sandbox was given.
    // The sandbox stays up meanwhile, without requests.
    const quint16 referencePort = reference.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/reference_server"),
        { QString::fromLatin1(kKey), QString::fromLatin1(kSecret), QString::fromLatin1(tokens.access),
            QString::fromLatin1(tokens.accessSecret), referenceData.filePath(QStringLiteral("nonces.log")) });
    // The signed address must now name the reference's port.
    signer.setPort(referencePort);
    Sequence referenceOne;
    {
        Connection conn(referencePort);
        referenceOne
            = runInARow(calls, reference.pid(), [&] { return succeeded(conn.exchange(signedCall())); });
    }
    const Concurrent referenceMany = runAtOnce(referencePort, clients, calls, signedCall);
    reference.stop();
    signer.setPort(port);
    // Rates by the wall clock, which include the bench's own signing on both sides.
    const double oneRatio = one.overallRate / referenceOne.overallRate;
    const double manyRatio = many.rps / referenceMany.rps;
    std::printf("signed call, one client: sandbox %.0f/s (p99 %.3f ms), reference %.0f/s (p99 %.3f ms) "
                "(%.2f x)\n",
        one.overallRate, one.p99Ms, referenceOne.overallRate, referenceOne.p99Ms, oneRatio);
    std::printf("signed call, %d clients: sandbox %.0f/s (p50 %.2f ms, p99 %.2f ms, max %.2f ms), reference "
                "%.0f/s (p99 %.2f ms) (%.2f x)\n",
        clients, many.rps, many.p50, many.p99, many.max, referenceMany.rps, referenceMany.p99, manyRatio);
    std::printf("t/add, %d clients: %.0f/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", clients, manyPosts.rps,
        manyPosts.p50, manyPosts.p99, manyPosts.max);
    std::printf(
        "RESULT sandbox_reference clients=%d one_rps=%.0f ref_one_rps=%.0f one_ratio=%.3f many_rps=%.0f "
        "ref_many_rps=%.0f many_ratio=%.3f\n",
        clients, one.overallRate, referenceOne.overallRate, oneRatio, many.rps, referenceMany.rps, manyRatio);
    std::printf("RESULT sandbox_concurrent kind=signed_call clients=%d p50_ms=%.2f p99_ms=%.2f rps=%.0f\n",
        clients, many.p50, many.p99, many.rps);
    std::printf("RESULT sandbox_concurrent kind=t_add clients=%d p50_ms=%.2f p99_ms=%.2f rps=%.0f\n", clients,
        manyPosts.p50, manyPosts.p99, manyPosts.rps);
    std::fflush(stdout);
    // The latency limits apply to the sandbox alone; the reference matters only through the two
    // ratios.
    goal(oneRatio >= 0.9 && manyRatio >= 0.8 && many.p99 < 100 && manyPosts.p99 < 100);

    {
        Connection conn(port);
        // Shared by both kinds below: the pictures go on counting where the plain posts stopped,
        // so each post has its own number.
        int n = 0;
        report("t_add", calls, runInARow(calls, sandbox.pid(), [&] {
            return succeeded(conn.exchange(post(port, "/api/t/add" + oauth2Query,
                "application/x-www-form-urlencoded", "content=in+a+row+" + QByteArray::number(++n))));
        }));
        QByteArray picture = "\x89PNG\r\n\x1a\n";
        // Fills up to 51,200 bytes in all, the bytes already there included.
        picture += QByteArray(50 * 1024 - picture.size(), '\x5a');
        report("t_add_pic", calls, runInARow(calls, sandbox.pid(), [&] {
            const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\npicture "
                + QByteArray::number(++n)
                + "\r\n--B\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"a.png\"\r\n"
                  "Content-Type: image/png\r\n\r\n"
                + picture + "\r\n--B--\r\n";
            return succeeded(conn.exchange(
                post(port, "/api/t/add_pic" + oauth2Query, "multipart/form-data; boundary=B", body)));
        }));
    }
    // Needs the sandbox still running and the token from the start, since two of its three kinds
    // are posts made with it.
    repeatedNames(port, oauth2Query);
    // Stopped first, so that it takes no processor time beside the servers of the idle test.
    sandbox.stop();

    // Here the hard limit leaves the sandbox room to raise its own soft one. In the second case
    // both are 1,024, so 1,500 connections are more than it can hold descriptors for at once.
    idleConnections(5000, 1024, own.rlim_max);
    idleConnections(1500, 1024, 1024);
    return g_missed ? 1 : 0;
}
