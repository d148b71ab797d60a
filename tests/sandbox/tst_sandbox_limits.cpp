// SPDX-License-Identifier: MIT
// The real kivo-sandbox at its limits: many idle connections under a
// descriptor limit the test sets in its process (it raises a low soft limit,
// and at a hard one it makes room by closing the longest-idle connections),
// requests with tens of thousands of names, and no core file whatever the
// limit it was started with.
#include "SandboxClient.h"
#include "SandboxProcess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kivotest;

namespace {

constexpr int kWaitMilliseconds = 10000;

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// What the sandbox sends until it has sent a whole answer (true) or closes
// the connection (false).
bool answered(int fd, const QByteArray &request)
{
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return false;
    QByteArray in;
    char chunk[65536];
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, kWaitMilliseconds) <= 0)
            return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        in.append(chunk, n);
        const qsizetype end = in.indexOf("\r\n\r\n");
        static const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)"));
        const QRegularExpressionMatch m = length.match(QString::fromLatin1(in.left(end)));
        if (end >= 0 && m.hasMatch() && in.size() >= end + 4 + m.captured(1).toLongLong())
            return in.startsWith("HTTP/1.1 200 ");
    }
}

// Whether the sandbox closed the connection (within the wait).
bool closedByServer(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    if (::poll(&p, 1, kWaitMilliseconds) <= 0)
        return false;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The soft and hard limit of a running process ("Max open files"), -2 for unlimited.
std::pair<qint64, qint64> limitOf(qint64 pid, const QByteArray &name)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return { -1, -1 };
    const auto value
        = [](const QByteArray &field) { return field == "unlimited" ? qint64(-2) : field.toLongLong(); };
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith(name)) {
            const QList<QByteArray> fields = line.mid(name.size()).simplified().split(' ');
            return { value(fields.value(0)), value(fields.value(1)) };
        }
    }
    return { -1, -1 };
}

std::pair<qint64, qint64> fileLimitOf(qint64 pid)
{
    return limitOf(pid, "Max open files");
}

const QByteArray kPage = "GET /doc/t/add HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

} // namespace

class TestSandboxLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void idleConnections_data();
    void idleConnections();
    void repeatedNamesTakeLinearTime_data();
    void repeatedNamesTakeLinearTime();
    void noCoreFile();
    void bodiesInFlightShareABudget();
};

void TestSandboxLimits::initTestCase()
{
    // The test's own end of every connection needs a descriptor too.
    rlimit own {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = own.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &own), 0);
}

void TestSandboxLimits::idleConnections_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<qint64>("soft");
    QTest::addColumn<qint64>("hard"); // 0: the test's own hard limit
    QTest::addColumn<bool>("allKept");
    QTest::addColumn<bool>("partialHeads"); // each has sent part of a head, else nothing

    QTest::newRow("5,000 at the usual soft limit of 1,024")
        << 5000 << qint64(1024) << qint64(0) << true << false;
    QTest::newRow("1,500 at a soft and hard limit of 1,024")
        << 1500 << qint64(1024) << qint64(1024) << false << false;
    QTest::newRow("1,500 partial heads at a soft and hard limit of 1,024")
        << 1500 << qint64(1024) << qint64(1024) << false << true;
}

void TestSandboxLimits::idleConnections()
{
    QFETCH(int, connections);
    QFETCH(qint64, soft);
    QFETCH(qint64, hard);
    QFETCH(bool, allKept);
    QFETCH(bool, partialHeads);
    // What each has sent of kPage, and what completes it.
    const QByteArray sent = partialHeads ? kPage.chopped(2) : QByteArray();
    const QByteArray rest = kPage.mid(sent.size());

    rlimit own {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (hard == 0) {
        if (own.rlim_max < rlim_t(connections) + 200)
            QSKIP(
                qPrintable(QStringLiteral("the hard limit of open files here is %1, below the %2 connections "
                                          "and the test's own files")
                               .arg(qint64(own.rlim_max))
                               .arg(connections)));
        hard = qint64(own.rlim_max);
    }

    QTemporaryDir dir;
    SandboxProcess sandbox;
    sandbox.process().setChildProcessModifier([soft, hard] {
        const rlimit limit { rlim_t(soft), rlim_t(hard) };
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    QVERIFY2(sandbox.start({ QStringLiteral("--data"), dir.filePath(QStringLiteral("data")) }),
        sandbox.output().constData());
    // It took all the system allows it.
    QCOMPARE(fileLimitOf(sandbox.processId()), std::make_pair(hard, hard));

    std::vector<int> idle;
    auto closeAll = qScopeGuard([&] {
        for (int fd : idle)
            ::close(fd);
    });
    for (int i = 0; i < connections; ++i) {
        const int fd = connectTo(sandbox.port());
        QVERIFY2(fd >= 0, qPrintable(QStringLiteral("connection %1: %2").arg(i).arg(qt_error_string(errno))));
        idle.push_back(fd);
        if (!sent.isEmpty())
            QCOMPARE(::send(fd, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL), sent.size());
    }

    // Other clients are answered while they all wait.
    for (int i = 0; i < 10; ++i) {
        const int other = connectTo(sandbox.port());
        QVERIFY(other >= 0);
        QVERIFY2(answered(other, kPage), qPrintable(QString::number(i)));
        ::close(other);
    }

    if (allKept) {
        // The first and the last are still served.
        QVERIFY(answered(idle.front(), rest));
        QVERIFY(answered(idle.back(), rest));
        return;
    }
    // Room was made from the longest idle: the first ones are closed, the
    // newest are still served.
    QVERIFY(closedByServer(idle.front()));
    QVERIFY(closedByServer(idle.at(100)));
    for (size_t i = idle.size() - 10; i < idle.size(); ++i)
        QVERIFY2(answered(idle.at(i), rest), qPrintable(QString::number(i)));
}

namespace {

// The peak resident size of a running process, in bytes.
qint64 peakResidentOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

// 60 clients each send a 20 MiB body less its last byte, with room for three
// of them: the rest are refused at once, and the sandbox holds little more
// than the three.
void TestSandboxLimits::bodiesInFlightShareABudget()
{
    constexpr qint64 kMiB = 1024 * 1024;
    constexpr qint64 kBudget = 64 * kMiB;
    constexpr qint64 kBody = 20 * kMiB;
    constexpr int kClients = 60;
    constexpr int kAdmitted = int(kBudget / kBody);
    constexpr qint64 kChunk = kMiB;

    QTemporaryDir dir;
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start({ QStringLiteral("--data"), dir.filePath(QStringLiteral("data")),
                 QStringLiteral("--max-in-flight"), QString::number(kBudget) }),
        sandbox.output().constData());
    const QByteArray head = "POST /api/t/add HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(kBody) + "\r\n\r\n";
    const QByteArray chunk(kChunk, 'x');

    struct Client
    {
        int fd = -1;
        qint64 sent = 0; // of the body
        QByteArray in;
        bool refused = false;
    };
    std::vector<Client> clients(kClients);
    auto closeAll = qScopeGuard([&] {
        for (const Client &c : clients)
            ::close(c.fd);
    });
    for (Client &c : clients) {
        c.fd = connectTo(sandbox.port());
        QVERIFY(c.fd >= 0);
        QCOMPARE(::send(c.fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), head.size());
    }
    // Until each is refused or has sent all but the last byte; every round
    // moves at least one of them on, or the wait runs out.
    const auto busy = [&](const Client &c) { return !c.refused && c.sent < kBody - 1; };
    while (std::any_of(clients.begin(), clients.end(), busy)) {
        std::vector<pollfd> polled;
        std::vector<Client *> of;
        for (Client &c : clients) {
            if (busy(c)) {
                polled.push_back({ c.fd, short(POLLIN | POLLOUT), 0 });
                of.push_back(&c);
            }
        }
        QVERIFY(::poll(polled.data(), polled.size(), kWaitMilliseconds) > 0);
        for (size_t i = 0; i < polled.size(); ++i) {
            Client &c = *of[i];
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    c.in.append(buffer, n);
                if (c.in.contains("\r\n\r\n") || n == 0) {
                    QVERIFY2(c.in.startsWith("HTTP/1.1 503 "), c.in.constData());
                    QVERIFY2(c.in.contains("\r\nRetry-After: 1\r\n"), c.in.constData());
                    c.refused = true;
                    continue;
                }
            }
            if (polled[i].revents & POLLOUT) {
                const qint64 size = std::min(kChunk, kBody - 1 - c.sent);
                const ssize_t n = ::send(c.fd, chunk.constData(), size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    c.sent += n;
            }
        }
    }
    const qsizetype refused
        = std::count_if(clients.begin(), clients.end(), [](const Client &c) { return c.refused; });
    QCOMPARE(refused, kClients - kAdmitted);

    // Others are answered meanwhile.
    const int other = connectTo(sandbox.port());
    QVERIFY(other >= 0);
    QVERIFY(answered(other, kPage));
    ::close(other);

    // The bodies taken in are read to their end and answered (no
    // credentials, so with a refusal of the platform's).
    for (Client &c : clients) {
        if (c.refused)
            continue;
        QCOMPARE(::send(c.fd, "x", 1, MSG_NOSIGNAL), 1);
        pollfd p { c.fd, POLLIN, 0 };
        while (!c.in.contains("\r\n\r\n")) {
            QVERIFY(::poll(&p, 1, kWaitMilliseconds) > 0);
            char buffer[4096];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            QVERIFY(n > 0);
            c.in.append(buffer, n);
        }
        QVERIFY2(c.in.startsWith("HTTP/1.1 401 "), c.in.left(200).constData());
    }
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's own memory hides the sandbox's");
#endif
    const qint64 peak = peakResidentOf(sandbox.processId());
    qInfo("peak resident size of the sandbox: %lld MiB", peak / kMiB);
    QVERIFY2(peak > 0 && peak < kBudget + 64 * kMiB, qPrintable(QStringLiteral("%1 MiB").arg(peak / kMiB)));
}

void TestSandboxLimits::repeatedNamesTakeLinearTime_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("names"); // extra names the request carries
    QTest::addColumn<bool>("oauthNames"); // oauth_pN instead of pN
    QTest::addColumn<bool>("multipart");
    QTest::addColumn<bool>("repeatLast"); // the first extra name once more at the end
    QTest::addColumn<int>("errcode");

    QTest::newRow("request token, 80,000 OAuth names")
        << QByteArray("/cgi-bin/request_token") << 80000 << true << false << false << 4;
    QTest::newRow("request token, one of 80,000 OAuth names twice")
        << QByteArray("/cgi-bin/request_token") << 80000 << true << false << true << 11;
    QTest::newRow("t/add, 80,000 names") << QByteArray("/api/t/add") << 80000 << false << false << true << 0;
    QTest::newRow("t/add_pic, 100,000 parts")
        << QByteArray("/api/t/add_pic") << 100000 << false << true << true << 0;
}

// Each name checked against those before it would take seconds here; once
// each, the answer takes about as long as reading the request.
void TestSandboxLimits::repeatedNamesTakeLinearTime()
{
    QFETCH(QByteArray, path);
    QFETCH(int, names);
    QFETCH(bool, oauthNames);
    QFETCH(bool, multipart);
    QFETCH(bool, repeatLast);
    QFETCH(int, errcode);
    // The quadratic checks took 15 s and more for these; a loaded machine
    // stays far below this.
    constexpr qint64 kBoundMilliseconds = 3000;

    QTemporaryDir dir;
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start({ QStringLiteral("--data"), dir.filePath(QStringLiteral("data")),
                 QStringLiteral("--app-key"), kKey, QStringLiteral("--app-secret"), kSecret }),
        sandbox.output().constData());
    QByteArray query;
    if (path.startsWith("/api/")) {
        kivo::clsKivo client;
        configure(client, sandbox.root());
        QVERIFY(authorize(client, sandbox.port()));
        query = "?oauth_consumer_key=" + kKey.toUtf8() + "&oauth_token=" + client.c_accesstoken2_0.toUtf8()
            + "&oauth_version=2.0";
    }
    const QByteArray prefix = oauthNames ? "oauth_p" : "p";
    QByteArray body, type = "application/x-www-form-urlencoded";
    if (multipart) {
        type = "multipart/form-data; boundary=B";
        const auto part = [](const QByteArray &name, const QByteArray &value) {
            return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        };
        body = part("content", "many parts");
        for (int i = 0; i < names; ++i)
            body += part(prefix + QByteArray::number(i), "v");
        if (repeatLast)
            body += part(prefix + '0', "again");
        body += "--B\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"a.png\"\r\n"
                "Content-Type: image/png\r\n\r\n"
            + tinyPng() + "\r\n--B--\r\n";
    } else {
        body = path.startsWith("/api/") ? QByteArray("content=many names")
                                        : "oauth_callback=null&oauth_consumer_key=" + kKey.toUtf8()
                + "&oauth_nonce=n1&oauth_signature=x&oauth_signature_method=HMAC-SHA1&oauth_timestamp="
                + QByteArray::number(QDateTime::currentSecsSinceEpoch());
        for (int i = 0; i < names; ++i)
            body += '&' + prefix + QByteArray::number(i) + '=';
        if (repeatLast)
            body += '&' + prefix + "0=again";
    }

    QElapsedTimer timer;
    timer.start();
    const RawAnswer answer = rawPost(sandbox.port(), path + query, type, body);
    const qint64 elapsed = timer.elapsed();
    QVERIFY(answer.answered);
    const QJsonObject o = json(answer.body);
    QVERIFY2(o.value(QStringLiteral("errcode")).toInt(-1) == errcode, answer.body.left(300).constData());
    if (errcode == 11)
        QVERIFY(o.value(QStringLiteral("msg"))
                    .toString()
                    .contains(QStringLiteral("oauth_p0 appears more than once")));
    QVERIFY2(elapsed < kBoundMilliseconds, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
}

void TestSandboxLimits::noCoreFile()
{
    // Started with no limit on core files, as a shell with "ulimit -c
    // unlimited" would start it: it still writes none.
    QTemporaryDir dir;
    SandboxProcess sandbox;
    sandbox.process().setWorkingDirectory(dir.path());
    sandbox.process().setChildProcessModifier([] {
        rlimit limit {};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max = RLIM_INFINITY;
        if (::setrlimit(RLIMIT_CORE, &limit) != 0) {
            ::getrlimit(RLIMIT_CORE, &limit);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
    });
    QVERIFY2(sandbox.start({ QStringLiteral("--data"), dir.filePath(QStringLiteral("data")) }),
        sandbox.output().constData());
    QCOMPARE(limitOf(sandbox.processId(), "Max core file size"), std::make_pair(qint64(0), qint64(0)));
    // And a crash leaves nothing behind where it ran.
    ::kill(pid_t(sandbox.processId()), SIGABRT);
    sandbox.process().waitForFinished(10000);
    QCOMPARE(sandbox.process().exitStatus(), QProcess::CrashExit);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(TestSandboxLimits)
#include "tst_sandbox_limits.moc"
