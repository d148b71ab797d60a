// SPDX-License-Identifier: MIT
// Two real kivo processes on one settings file, each holding tokens of its
// own, closed at the same moment: the file ends with one instance's nine
// tokens whole (whichever closed last), every other line as it was.
#include "common/KivoProcess.h"
#include "common/TestFiles.h"
#include "platform/settings/Profile.h"

#include <QtTest>

#include <csignal>
#include <sys/wait.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 12; // each start of a sanitized kivo costs several times more
#else
constexpr int kRounds = 30;
#endif

const QString &Section = kivotest::kTokenSection;
const QStringList &tokenKeys = kivotest::kTokenKeys;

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

} // namespace

class TestSettingsInstances : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void closingAtOnce();

private:
    QString settingsPath() const { return m_kivo.settingsPath(); }

    kivotest::KivoProcess m_kivo;
};

void TestSettingsInstances::initTestCase()
{
    const QByteArray binDir = qgetenv("KIVO_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("KIVO_BIN_DIR names the folder of the kivo program (ctest sets it)");
    const QString failed = m_kivo.setUp(QString::fromLocal8Bit(binDir));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void TestSettingsInstances::closingAtOnce()
{
    int wonByFirst = 0;
    for (int round = 0; round < kRounds; ++round) {
        const QString first = QString("A%1").arg(round);
        const QString second = QString("B%1").arg(round);
        kivotest::putFile(settingsPath(), fileState(first, false));
        m_kivo.drainEvents();
        const pid_t a = m_kivo.start("first.txt");
        QVERIFY(a > 0);
        QVERIFY2(m_kivo.nextVersion(), "the first instance did not open");

        // The second instance reads tokens of its own.
        kivotest::putFile(settingsPath(), fileState(second, false));
        m_kivo.drainEvents();
        const pid_t b = m_kivo.start("second.txt");
        QVERIFY(b > 0);
        QVERIFY2(m_kivo.nextVersion(), "the second instance did not open");

        if (round == 0) {
            // Its memory holds the secret and every token: no core file of it.
            const QByteArray limits = kivotest::fileBytes(QString("/proc/%1/limits").arg(b));
            const qsizetype at = limits.indexOf("Max core file size");
            QVERIFY2(at >= 0, limits.constData());
            const QList<QByteArray> words
                = limits.mid(at, limits.indexOf('\n', at) - at).simplified().split(' ');
            QCOMPARE(words.value(4), QByteArray("0"));
            QCOMPARE(words.value(5), QByteArray("0"));
        }

        ::kill(a, SIGTERM);
        ::kill(b, SIGTERM);
        for (const pid_t pid : { a, b }) {
            const int status = kivotest::KivoProcess::finish(pid);
            const QString how = WIFSIGNALED(status) ? QString("killed by signal %1").arg(WTERMSIG(status))
                                                    : QString("exit status %1").arg(WEXITSTATUS(status));
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                qPrintable(QString("round %1, pid %2: %3\n").arg(round).arg(pid).arg(how)
                    + QString::fromLocal8Bit(kivotest::fileBytes(m_kivo.logPath("first.txt"))
                        + kivotest::fileBytes(m_kivo.logPath("second.txt")))));
        }

        const QByteArray now = kivotest::fileBytes(settingsPath());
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
    qInfo("%d rounds: the first instance's tokens %d times, the second's %d times", kRounds, wonByFirst,
        kRounds - wonByFirst);
}

QTEST_GUILESS_MAIN(TestSettingsInstances)
#include "tst_settings_instances.moc"
