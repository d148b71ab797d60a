// SPDX-License-Identifier: MIT
// The real kivo-sandbox holding many idle connections under a descriptor
// limit the test sets in its process: it raises a low soft limit, and at a
// hard one it makes room by closing the longest-idle connections.
#include "SandboxProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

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

// The soft and hard limit of open files of a running process.
std::pair<qint64, qint64> fileLimitOf(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return { -1, -1 };
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files")) {
            const QList<QByteArray> fields = line.mid(14).simplified().split(' ');
            return { fields.value(0).toLongLong(), fields.value(1).toLongLong() };
        }
    }
    return { -1, -1 };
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

    QTest::newRow("5,000 at the usual soft limit of 1,024") << 5000 << qint64(1024) << qint64(0) << true;
    QTest::newRow("1,500 at a soft and hard limit of 1,024") << 1500 << qint64(1024) << qint64(1024) << false;
}

void TestSandboxLimits::idleConnections()
{
    QFETCH(int, connections);
    QFETCH(qint64, soft);
    QFETCH(qint64, hard);
    QFETCH(bool, allKept);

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
    }

    // Another client is answered while they all wait.
    const int other = connectTo(sandbox.port());
    QVERIFY(other >= 0);
    QVERIFY(answered(other, kPage));
    ::close(other);

    if (allKept) {
        // The first and the last are still served.
        QVERIFY(answered(idle.front(), kPage));
        QVERIFY(answered(idle.back(), kPage));
        return;
    }
    // Room was made from the longest idle: the first ones are closed, the
    // newest are still served.
    QVERIFY(closedByServer(idle.front()));
    QVERIFY(closedByServer(idle.at(100)));
    for (size_t i = idle.size() - 10; i < idle.size(); ++i)
        QVERIFY2(answered(idle.at(i), kPage), qPrintable(QString::number(i)));
}

QTEST_GUILESS_MAIN(TestSandboxLimits)
#include "tst_sandbox_limits.moc"
