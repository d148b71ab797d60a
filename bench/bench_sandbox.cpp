// kivo-sandbox under signed load: OAuth 1.0 signed GETs of user/info, signed
// here with the program's own HMAC-SHA1, sent over keep-alive connections.
//
//   bench_sandbox [requests (20000)] [clients (200)]
//
// 1. One client sends the requests one after the other: the rate of the first
//    2,000 against that of the last 2,000, each from the median time to an
//    answer, so that a moment of a busy machine does not decide (goal: the
//    last at least 80 % of the first, the rate flat as nonces accumulate).
// 2. The clients send the same number of requests in all, each waiting for
//    its answer before the next: p50 and p99 of the time to an answer
//    (goal: p99 under 1 s).
// Every answer must be errcode 0. Exit status 1 when a goal is missed, 2 when
// the bench cannot run.

#include "modules/Module_Comfun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray kKey = "801234567";
const QByteArray kSecret = "0123456789abcdef0123456789abcdef";

[[noreturn]] void cannotRun(const QString &why)
{
    std::fprintf(stderr, "bench_sandbox: %s\n", why.toUtf8().constData());
    std::exit(2);
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        cannotRun(QStringLiteral("cannot connect to the sandbox: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Length of the first complete answer in buffer, or 0.
qsizetype answerLength(const QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    const qsizetype at = buffer.left(end).indexOf("Content-Length: ");
    if (at < 0)
        return 0;
    const qsizetype eol = buffer.indexOf("\r\n", at);
    const qsizetype length = buffer.mid(at + 16, eol - at - 16).toLongLong();
    return buffer.size() >= end + 4 + length ? end + 4 + length : 0;
}

// One request and its answer on a connection of its own.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    const int fd = connectTo(port);
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        cannotRun(QStringLiteral("cannot send to the sandbox"));
    QByteArray in;
    char chunk[65536];
    qsizetype length = 0;
    while ((length = answerLength(in)) == 0) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            cannotRun(QStringLiteral("the sandbox closed the connection"));
        in.append(chunk, n);
    }
    ::close(fd);
    return in.left(length);
}

QByteArray bodyOf(const QByteArray &answer)
{
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

class Signer
{
public:
    explicit Signer(quint16 port)
        : m_port(port)
    {
    }

    // A signed GET of path with params, the OAuth parameters added.
    QByteArray request(const QByteArray &path, std::map<QByteArray, QByteArray> params,
        const QByteArray &token, const QByteArray &tokenSecret)
    {
        params["oauth_consumer_key"] = kKey;
        params["oauth_nonce"] = "b" + QByteArray::number(++m_nonce) + "n";
        params["oauth_signature_method"] = "HMAC-SHA1";
        params["oauth_timestamp"] = QByteArray::number(QDateTime::currentSecsSinceEpoch());
        params["oauth_version"] = "1.0";
        if (!token.isEmpty())
            params["oauth_token"] = token;
        QByteArray query;
        for (const auto &[name, value] : params)
            query += (query.isEmpty() ? "" : "&") + name + '=' + value;
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(m_port) + path;
        const QByteArray base = "GET&" + QUrl::toPercentEncoding(QString::fromLatin1(url)) + '&'
            + QUrl::toPercentEncoding(QString::fromLatin1(query));
        const QString signature = kivo::HmacSha1Base64(
            QString::fromLatin1(kSecret + '&' + tokenSecret), QString::fromLatin1(base));
        return "GET " + path + '?' + query + "&oauth_signature=" + QUrl::toPercentEncoding(signature)
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n\r\n";
    }

private:
    quint16 m_port;
    quint64 m_nonce = 0;
};

QByteArray formValue(const QByteArray &form, const QByteArray &name)
{
    for (const QByteArray &pair : form.split('&')) {
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    }
    return {};
}

struct Client
{
    int fd = -1;
    QByteArray in;
    qint64 sentAt = 0;
    int left = 0;
};

// Nanoseconds the process has run on a processor so far.
qint64 processorNanoseconds(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 200;
    if (requests < 2000 || clients < 1 || requests < clients)
        cannotRun(QStringLiteral("usage: bench_sandbox [requests >= 2000] [clients]"));

    QTemporaryDir data;
    QProcess sandbox;
    sandbox.setProcessChannelMode(QProcess::MergedChannels);
    const QString binary
        = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kivo-sandbox"))
              .absoluteFilePath();
    sandbox.start(binary,
        { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data.path(),
            QStringLiteral("--app-key"), QString::fromLatin1(kKey), QStringLiteral("--app-secret"),
            QString::fromLatin1(kSecret) });
    QByteArray banner;
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    while (!(match = listening.match(QString::fromUtf8(banner))).hasMatch()) {
        if (!sandbox.waitForReadyRead(10000))
            cannotRun(QStringLiteral("%1 did not start: %2").arg(binary, QString::fromUtf8(banner)));
        banner += sandbox.readAll();
    }
    const quint16 port = match.captured(1).toUShort();
    Signer signer(port);

    // Steps 1 to 3 for an access token.
    const QByteArray requestToken = bodyOf(
        exchange(port, signer.request("/cgi-bin/request_token", { { "oauth_callback", "null" } }, {}, {})));
    const QByteArray token = formValue(requestToken, "oauth_token");
    const QByteArray form = "oauth_token=" + token + "&action=allow";
    const QByteArray page = bodyOf(exchange(port,
        "POST /cgi-bin/authorize HTTP/1.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(form.size()) + "\r\n\r\n" + form));
    static const QRegularExpression code(QStringLiteral("<span id=\"verifier\">([0-9]+)</span>"));
    const QByteArray verifier = code.match(QString::fromUtf8(page)).captured(1).toLatin1();
    const QByteArray access = bodyOf(exchange(port,
        signer.request("/cgi-bin/access_token", { { "oauth_verifier", verifier } }, token,
            formValue(requestToken, "oauth_token_secret"))));
    const QByteArray accessToken = formValue(access, "oauth_token");
    const QByteArray accessSecret = formValue(access, "oauth_token_secret");
    if (accessToken.isEmpty() || accessSecret.isEmpty())
        cannotRun(QStringLiteral("no access token: %1").arg(QString::fromUtf8(access)));
    auto call = [&] {
        return signer.request("/api/user/info", { { "format", "json" } }, accessToken, accessSecret);
    };
    int failures = 0;
    auto check = [&](const QByteArray &answer) {
        if (!bodyOf(answer).contains("\"errcode\": 0,") && ++failures <= 3)
            std::fprintf(stderr, "refused: %s\n", bodyOf(answer).constData());
    };

    // 1. One client, the requests one after the other.
    const size_t sample = 2000;
    std::vector<double> single; // seconds to each answer
    qint64 firstCpu = 0, lastCpu = 0; // the sandbox's, over the first and the last sample
    {
        Client c;
        c.fd = connectTo(port);
        QElapsedTimer clock;
        clock.start();
        char chunk[65536];
        for (int i = 0; i < requests; ++i) {
            if (i == 0 || i == requests - int(sample))
                (i == 0 ? firstCpu : lastCpu) = -processorNanoseconds(sandbox.processId());
            if (i == int(sample) || i == requests - 1)
                (i == int(sample) ? firstCpu : lastCpu) += processorNanoseconds(sandbox.processId());
            clock.restart();
            const QByteArray request = call();
            if (::send(c.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
                cannotRun(QStringLiteral("cannot send"));
            qsizetype length = 0;
            while ((length = answerLength(c.in)) == 0) {
                const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    cannotRun(QStringLiteral("the sandbox closed the connection"));
                c.in.append(chunk, n);
            }
            check(c.in.left(length));
            c.in.remove(0, length);
            single.push_back(double(clock.nsecsElapsed()) / 1e9);
        }
        ::close(c.fd);
    }
    auto medianRate = [&](std::vector<double> seconds) {
        std::sort(seconds.begin(), seconds.end());
        return 1 / seconds.at(seconds.size() / 2);
    };
    const double firstRate = medianRate({ single.begin(), single.begin() + sample });
    const double lastRate = medianRate({ single.end() - sample, single.end() });

    // 2. Many clients at once, each one request at a time.
    std::vector<Client> all(static_cast<size_t>(clients));
    std::vector<double> latencies;
    latencies.reserve(size_t(requests));
    QElapsedTimer wall;
    wall.start();
    auto sendNext = [&](Client &c) {
        const QByteArray request = call();
        c.sentAt = wall.nsecsElapsed();
        if (::send(c.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            cannotRun(QStringLiteral("cannot send"));
        --c.left;
    };
    for (int i = 0; i < clients; ++i) {
        all[size_t(i)].fd = connectTo(port);
        all[size_t(i)].left = requests / clients + (i < requests % clients ? 1 : 0);
    }
    const double connectSeconds = double(wall.nsecsElapsed()) / 1e9;
    wall.restart();
    for (Client &c : all)
        sendNext(c);
    std::vector<pollfd> polls(all.size());
    int open = clients;
    char chunk[65536];
    while (open > 0) {
        for (size_t i = 0; i < all.size(); ++i)
            polls[i] = { all[i].fd, short(all[i].fd >= 0 ? POLLIN : 0), 0 };
        if (::poll(polls.data(), nfds_t(polls.size()), 30000) <= 0)
            cannotRun(QStringLiteral("no answer within 30 s"));
        for (size_t i = 0; i < all.size(); ++i) {
            Client &c = all[i];
            if (c.fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                cannotRun(QStringLiteral("the sandbox closed a connection"));
            c.in.append(chunk, n);
            const qsizetype length = answerLength(c.in);
            if (length == 0)
                continue;
            latencies.push_back(double(wall.nsecsElapsed() - c.sentAt) / 1e6);
            check(c.in.left(length));
            c.in.remove(0, length);
            if (c.left > 0) {
                sendNext(c);
            } else {
                ::close(c.fd);
                c.fd = -1;
                --open;
            }
        }
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    sandbox.terminate();
    sandbox.waitForFinished(10000);

    const double ratio = lastRate / firstRate;
    const double p50 = percentile(latencies, 0.50);
    const double p99 = percentile(latencies, 0.99);
    std::printf("one client, %d signed requests: first %zu at %.0f/s, last %zu at %.0f/s (%.2f x)\n",
        requests, sample, firstRate, sample, lastRate, ratio);
    std::printf(
        "%d clients (connected in %.2f s), %d signed requests in %.2f s (%.0f/s): p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms\n",
        clients, connectSeconds, requests, seconds, requests / seconds, p50, p99, percentile(latencies, 1.0));
    std::printf("  the sandbox's processor time per request: first %.1f us, last %.1f us\n",
        double(firstCpu) / 1e3 / double(sample), double(lastCpu) / 1e3 / double(sample - 1));
    std::printf("RESULT sandbox_accumulate requests=%d first_rps=%.0f last_rps=%.0f ratio=%.3f\n", requests,
        firstRate, lastRate, ratio);
    std::printf("RESULT sandbox_concurrent clients=%d requests=%d p50_ms=%.2f p99_ms=%.2f rps=%.0f\n",
        clients, requests, p50, p99, requests / seconds);
    if (failures > 0)
        cannotRun(QStringLiteral("%1 signed requests were refused").arg(failures));
    return ratio >= 0.8 && p99 < 1000 ? 0 : 1;
}
