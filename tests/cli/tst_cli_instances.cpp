// SPDX-License-Identifier: MIT
// A real kivo window and a real `kivo-cli auth oauth2` on one settings file,
// the window closing while the command line writes its renewed token: the
// file ends with one side's nine tokens whole, every other line as it was.
#include "CliProcess.h"

#include "common/FakeServer.h"
#include "common/KivoProcess.h"
#include "common/TestFiles.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 8;
#else
constexpr int kRounds = 20;
#endif

const QString &Section = kivotest::kTokenSection;
const QStringList &tokenKeys = kivotest::kTokenKeys;

// The file with one side's tokens; the platform's addresses point at the
// test's server.
QByteArray fileState(const QString &root, const QString &tag, bool opened)
{
    QStringList lines = { "; a window and the command line", "[" + Section + "]", "baseUrl=" + root + "/{0}",
        "request_tokenUrl=" + root + "/r", "authorizeUrl=" + root + "/a", "tokenUrl=" + root + "/t",
        "App_Key=key", "App_Secret=秘密", "redirect_uri=null" };
    for (const QString &key : tokenKeys.mid(0, 8))
        lines.append(key + "=" + tag + "-" + key);
    if (opened)
        lines.append("getTokenTime=");
    lines.append("[其他]");
    lines.append("oauth_token=elsewhere");
    return kivotest::gbk(lines.join("\r\n") + "\r\n");
}

QMap<QString, QString> tokensOf(const QByteArray &file)
{
    QMap<QString, QString> tokens;
    const QString text = kivotest::textFromGbk(file);
    const qsizetype end = text.indexOf("[其他]");
    for (const QString &line : text.left(end).split("\r\n")) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && tokenKeys.contains(line.left(eq)))
            tokens.insert(line.left(eq), line.mid(eq + 1));
    }
    return tokens;
}

} // namespace

class TestCliInstances : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void renewingWhileTheWindowCloses();

private:
    kivotest::KivoProcess m_kivo;
    kivotest::FakeServer m_server;
};

void TestCliInstances::initTestCase()
{
    const QByteArray binDir = qgetenv("KIVO_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("KIVO_BIN_DIR names the folder of the programs (ctest sets it)");
    const QString failed = m_kivo.setUp(QString::fromLocal8Bit(binDir));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QVERIFY(m_server.listen());
    // The OAuth 2 exchange, answered with a token of the command line's own.
    m_server.setHandler([](const kivotest::RecordedRequest &) {
        return kivotest::FakeResponse::text(
            R"({"errcode":0,"msg":"ok","data":{"accesstoken":"cli-accesstoken2_0","expiretime":7200,)"
            R"("refreshtoken":"cli-refreshtoken2_0"}})");
    });
}

void TestCliInstances::renewingWhileTheWindowCloses()
{
    const QString path = m_kivo.settingsPath();
    int wonByWindow = 0;
    for (int round = 0; round < kRounds; ++round) {
        const QString window = QString("W%1").arg(round);
        const QString cli = QString("C%1").arg(round);
        kivotest::putFile(path, fileState(m_server.baseUrl(), window, false));
        m_kivo.drainEvents();
        const pid_t kivo = m_kivo.start("window.txt");
        QVERIFY(kivo > 0);
        QVERIFY2(m_kivo.nextVersion(), "the window did not open");

        // The command line reads tokens of its own, renews and writes them
        // while the window writes its own at closing.
        kivotest::putFile(path, fileState(m_server.baseUrl(), cli, true));
        QProcess renewal;
        renewal.start(kivotest::cliBinary(), { "auth", "oauth2", "--settings", path });
        QVERIFY(renewal.waitForStarted(10000));
        ::kill(kivo, SIGTERM);
        QEventLoop loop;
        connect(&renewal, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        if (renewal.state() != QProcess::NotRunning)
            loop.exec(); // serves the exchange meanwhile
        QCOMPARE(renewal.exitStatus(), QProcess::NormalExit);
        QVERIFY2(renewal.exitCode() == 0, renewal.readAllStandardError().constData());
        const int status = kivotest::KivoProcess::finish(kivo);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
            kivotest::fileBytes(m_kivo.logPath("window.txt")).constData());

        const QByteArray now = kivotest::fileBytes(path);
        const QMap<QString, QString> tokens = tokensOf(now);
        QCOMPARE(tokens.keys().size(), tokenKeys.size());
        const bool windowWhole = now == fileState(m_server.baseUrl(), window, true);
        if (!windowWhole) {
            // The command line's whole set: what it read (its own, or the
            // window's when the window wrote before it read), and what it renewed.
            const QString read = tokens.value("oauth_token").section('-', 0, 0);
            QVERIFY2(read == cli || read == window, now.constData());
            for (const QString &key : tokenKeys) {
                const QString expected = key == "accesstoken2_0" ? QString("cli-accesstoken2_0")
                    : key == "refreshtoken2_0"                   ? QString("cli-refreshtoken2_0")
                    : key == "expiretime2_0"                     ? QString("7200")
                    : key == "getTokenTime"                      ? tokens.value(key)
                                                                 : read + "-" + key;
                QVERIFY2(tokens.value(key) == expected,
                    qPrintable(QString("round %1, %2: %3\n%4")
                                   .arg(round)
                                   .arg(key, tokens.value(key), QString::fromLocal8Bit(now))));
            }
            QVERIFY(!tokens.value("getTokenTime").isEmpty());
            // Every other line as it was.
            QByteArray others = now;
            QByteArray expected = fileState(m_server.baseUrl(), read, true);
            for (const QString &key : tokenKeys) {
                static const auto cut = [](QByteArray &file, const QString &key) {
                    const QByteArray start = "\r\n" + key.toUtf8() + "=";
                    const qsizetype at = file.indexOf(start);
                    if (at >= 0)
                        file.remove(at + start.size(), file.indexOf("\r\n", at + 2) - at - start.size());
                };
                cut(others, key);
                cut(expected, key);
            }
            QCOMPARE(others, expected);
        }
        wonByWindow += windowWhole ? 1 : 0;
    }
    qInfo("%d rounds: the window's tokens %d times, the command line's %d times", kRounds, wonByWindow,
        kRounds - wonByWindow);
}

QTEST_GUILESS_MAIN(TestCliInstances)
#include "tst_cli_instances.moc"
