// Two real kivo processes on one settings file, each holding tokens of its
// own, closed at the same moment: the file ends with one instance's nine
// tokens whole (whichever closed last), every other line as it was.
#include "common/TestFiles.h"
#include "platform/Profile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int Rounds = 12; // each start of a sanitized kivo costs several times more
#else
constexpr int Rounds = 30;
#endif

const QString Section = QStringLiteral("腾讯微博");
const QStringList tokenKeys = { "oauth_token", "oauth_token_secret", "oauth_verifier", "access_token",
    "access_token_secret", "accesstoken2_0", "refreshtoken2_0", "expiretime2_0", "getTokenTime" };

// The file with one instance's tokens. Without getTokenTime, the last key an
// opening reads, the opening adds it empty as the section's last line: the
// sign that the instance has read all it reads.
QByteArray fileState(const QString &tag, bool opened)
{
    QStringList lines = { "; two instances", "[" + Section + "]", "baseUrl=http://127.0.0.1:9/{0}",
        "request_tokenUrl=http://127.0.0.1:9/r", "authorizeUrl=http://127.0.0.1:9/a",
        "tokenUrl=http://127.0.0.1:9/t", "App_Key=key", "App_Secret=秘密", "redirect_uri=null" };
    for (const QString &key : tokenKeys.mid(0, 8))
        lines.append(key + "=" + tag + "-" + key);
    if (opened)
        lines.append("getTokenTime=");
    lines.append("[其他]");
    lines.append("oauth_token=elsewhere");
    return kivotest::gbk(lines.join("\r\n") + "\r\n");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestSettingsInstances : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void closingAtOnce();

private:
    QString settingsPath() const { return m_dir->filePath("setting.ini"); }
    pid_t startKivo(const QString &log);
    bool nextVersion(); // false after 20 s without one
    void drainEvents();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_logDir;
    QString m_kivo;
    int m_inotify = -1;
    int m_pending = 0;
};

void TestSettingsInstances::initTestCase()
{
    const QByteArray binDir = qgetenv("KIVO_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("KIVO_BIN_DIR names the folder of the kivo program (ctest sets it)");
    const QString source = QString::fromLocal8Bit(binDir) + "/kivo";
    QVERIFY2(QFile::exists(source), qPrintable(source + " is missing"));
    m_dir = std::make_unique<QTemporaryDir>();
    m_logDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_logDir->isValid());
    m_kivo = m_dir->filePath("kivo");
    QVERIFY(QFile::copy(source, m_kivo));
    QVERIFY(QFile::setPermissions(m_kivo, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QVERIFY(m_inotify >= 0);
    QVERIFY(
        ::inotify_add_watch(m_inotify, QFile::encodeName(m_dir->path()).constData(), IN_MOVED_TO | IN_CREATE)
        >= 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void TestSettingsInstances::cleanupTestCase()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

pid_t TestSettingsInstances::startKivo(const QString &log)
{
    const QByteArray program = QFile::encodeName(m_kivo);
    const QByteArray logPath = QFile::encodeName(m_logDir->filePath(log));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char *const argv[] = { const_cast<char *>(program.constData()), nullptr };
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

void TestSettingsInstances::drainEvents()
{
    alignas(inotify_event) char buffer[4096];
    while (::read(m_inotify, buffer, sizeof buffer) > 0) { }
    m_pending = 0;
}

bool TestSettingsInstances::nextVersion()
{
    alignas(inotify_event) char buffer[4096];
    QElapsedTimer clock;
    clock.start();
    while (m_pending == 0 && clock.elapsed() < 20000) {
        pollfd p { m_inotify, POLLIN, 0 };
        if (::poll(&p, 1, int(20000 - clock.elapsed())) <= 0)
            continue;
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len > 0 && qstrcmp(event->name, "setting.ini") == 0)
                ++m_pending;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (m_pending == 0)
        return false;
    --m_pending;
    return true;
}

void TestSettingsInstances::closingAtOnce()
{
    int wonByFirst = 0;
    for (int round = 0; round < Rounds; ++round) {
        const QString first = QString("A%1").arg(round);
        const QString second = QString("B%1").arg(round);
        kivotest::putFile(settingsPath(), fileState(first, false));
        drainEvents();
        const pid_t a = startKivo("first.txt");
        QVERIFY(a > 0);
        QVERIFY2(nextVersion(), "the first instance did not open");

        // The second instance reads tokens of its own.
        kivotest::putFile(settingsPath(), fileState(second, false));
        drainEvents();
        const pid_t b = startKivo("second.txt");
        QVERIFY(b > 0);
        QVERIFY2(nextVersion(), "the second instance did not open");

        if (round == 0) {
            // Its memory holds the secret and every token: no core file of it.
            const QByteArray limits = readFile(QString("/proc/%1/limits").arg(b));
            const qsizetype at = limits.indexOf("Max core file size");
            QVERIFY2(at >= 0, limits.constData());
            const QList<QByteArray> words = limits.mid(at, limits.indexOf('\n', at) - at).simplified().split(' ');
            QCOMPARE(words.value(4), QByteArray("0"));
            QCOMPARE(words.value(5), QByteArray("0"));
        }

        ::kill(a, SIGTERM);
        ::kill(b, SIGTERM);
        for (const pid_t pid : { a, b }) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                qPrintable(QString::fromLocal8Bit(readFile(m_logDir->filePath("first.txt"))
                    + readFile(m_logDir->filePath("second.txt")))));
        }

        const QByteArray now = readFile(settingsPath());
        const bool firstWhole = now == fileState(first, true);
        QVERIFY2(firstWhole || now == fileState(second, true),
            qPrintable(QString("round %1: the tokens are not one instance's set:\n%2")
                           .arg(round)
                           .arg(QString::fromLocal8Bit(now))));
        wonByFirst += firstWhole ? 1 : 0;
        for (const QString &key : tokenKeys.mid(0, 8))
            QCOMPARE(kivo::Profile::read(settingsPath(), Section, key).value,
                (firstWhole ? first : second) + "-" + key);
    }
    qInfo("%d rounds: the first instance's tokens %d times, the second's %d times", Rounds, wonByFirst,
        Rounds - wonByFirst);
}

QTEST_GUILESS_MAIN(TestSettingsInstances)
#include "tst_settings_instances.moc"
