// SPDX-License-Identifier: MIT
// kivo killed with SIGKILL at random moments while it writes its tokens at
// close: the settings file must always read back whole, the nine tokens all
// as they were or all as written, never some of each.
#include "common/KivoProcess.h"
#include "common/TestFiles.h"
#include "platform/Profile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <sys/wait.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 100; // each start of a sanitized kivo costs several times more
#else
constexpr int kRounds = 300;
#endif

const QString &Section = kivotest::kTokenSection;

const QStringList kConfigKeys = { "baseUrl", "request_tokenUrl", "authorizeUrl", "tokenUrl", "App_Key",
    "App_Secret" }; // redirect_uri is left out: opening adds it
const QStringList &tokenKeys = kivotest::kTokenKeys;

using kivotest::gbk;

struct Token
{
    QString key;
    QString raw; // after "=" in the old file
    QString oldValue; // how the old line reads
    QString newValue; // how the line reads after the close
    QString newRaw; // after "=" once kivo has closed
};

// Every close rewrites the file: short values padded with blanks come back
// bare. Long quoted values, read cut to 1439 bytes, are never written back
// cut: their lines stay as they were.
QList<Token> tokensFor(int round)
{
    QList<Token> tokens;
    for (qsizetype i = 0; i < tokenKeys.size(); ++i) {
        Token t;
        t.key = tokenKeys.at(i);
        const QString stem = QString("%1-r%2-").arg(t.key).arg(round);
        if (i % 2 == 0) {
            QString value = stem;
            while (value.size() < 1500)
                value += QChar(char16_t(u'a' + value.size() % 26));
            t.raw = "  \"" + value + "\"  ";
            t.oldValue = value;
            t.newValue = value;
            t.newRaw = t.raw;
        } else {
            t.oldValue = stem + "short";
            t.raw = "   " + t.oldValue + "   ";
            t.newValue = t.oldValue;
            t.newRaw = t.newValue;
        }
        tokens.append(t);
    }
    return tokens;
}

// The file with the first `written` tokens written at close (after the one
// write of opening, which adds redirect_uri as the last line of the section).
QByteArray fileState(const QList<Token> &tokens, qsizetype written, bool opened)
{
    QStringList lines = { "; kivo settings", "[" + Section + "]" };
    for (const QString &key : kConfigKeys)
        lines.append(key + "=" + (key == "App_Secret" ? QString("秘密") : "http://127.0.0.1:9/" + key));
    for (qsizetype i = 0; i < tokens.size(); ++i)
        lines.append(tokens[i].key + " =" + (i < written ? tokens[i].newRaw : tokens[i].raw));
    if (opened)
        lines.append("redirect_uri=");
    lines.append("[其他]");
    lines.append("oauth_token=elsewhere");
    return gbk(lines.join("\r\n") + "\r\n");
}

// Kill moments finer than a sleep can give.
void spinFor(std::chrono::microseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) { }
}

} // namespace

class TestSettingsSigkill : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedWhileWritingTokens();

private:
    QString settingsPath() const { return m_kivo.settingsPath(); }
    pid_t startKivo() { return m_kivo.start("kivo-stderr.txt"); }
    QString kivoErrors() const;

    kivotest::KivoProcess m_kivo;
    std::chrono::microseconds m_closeTime { 0 }; // from SIGTERM to the tokens on disk
};

void TestSettingsSigkill::initTestCase()
{
    const QByteArray binDir = qgetenv("KIVO_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("KIVO_BIN_DIR names the folder of the kivo program (ctest sets it)");
    const QString failed = m_kivo.setUp(QString::fromLocal8Bit(binDir));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // One undisturbed close: how long it takes, to scale the kill moments.
    const QList<Token> tokens = tokensFor(-1);
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(fileState(tokens, 0, false));
    file.close();
    m_kivo.drainEvents();
    const pid_t pid = startKivo();
    QVERIFY(pid > 0);
    QVERIFY2(m_kivo.nextVersion(), "kivo did not open");
    QElapsedTimer clock;
    clock.start();
    ::kill(pid, SIGTERM);
    QVERIFY(m_kivo.nextVersion());
    m_closeTime = std::chrono::microseconds(qMax<qint64>(50, clock.nsecsElapsed() / 1000));
    const int status = kivotest::KivoProcess::finish(pid);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(kivoErrors()));
    QCOMPARE(kivotest::fileBytes(settingsPath()), fileState(tokens, tokenKeys.size(), true));
    qInfo("a close takes about %lld us", qlonglong(m_closeTime.count()));
}

QString TestSettingsSigkill::kivoErrors() const
{
    return "kivo wrote on stderr:\n"
        + QString::fromLocal8Bit(kivotest::fileBytes(m_kivo.logPath("kivo-stderr.txt")));
}

void TestSettingsSigkill::killedWhileWritingTokens()
{
    QRandomGenerator random(QRandomGenerator::global()->generate());
    QList<int> endedAfter(tokenKeys.size() + 1, 0); // rounds by number of tokens written on disk
    QStringList strayFiles;
    int exitedBeforeKill = 0;

    for (int round = 0; round < kRounds; ++round) {
        // Whatever a kill left beside the settings file goes before the next round.
        for (const QString &name : QDir(m_kivo.dirPath()).entryList(QDir::Files | QDir::Hidden)) {
            if (name != "kivo" && name != "setting.ini") {
                strayFiles.append(name);
                QFile::remove(m_kivo.filePath(name));
            }
        }
        const QList<Token> tokens = tokensFor(round);
        {
            QFile file(settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write(fileState(tokens, 0, false)) > 0);
        }
        m_kivo.drainEvents();

        const pid_t pid = startKivo();
        QVERIFY(pid > 0);
        if (!m_kivo.nextVersion()) {
            ::kill(pid, SIGKILL);
            kivotest::KivoProcess::finish(pid);
            QFAIL(qPrintable(QString("round %1: kivo did not open. %2").arg(round).arg(kivoErrors())));
        }
        ::kill(pid, SIGTERM);

        // Kill at a random point of the close, or right after its write has landed.
        const bool afterWrite = random.bounded(2) == 1;
        const bool landed = !afterWrite || m_kivo.nextVersion();
        if (!afterWrite)
            spinFor(std::chrono::microseconds(random.bounded(qint64(2 * m_closeTime.count()) + 1)));
        ::kill(pid, SIGKILL);
        const int status = kivotest::KivoProcess::finish(pid);
        QVERIFY2(landed,
            qPrintable(
                QString("round %1: the tokens never reached the disk. %2").arg(round).arg(kivoErrors())));
        const bool exited = WIFEXITED(status);
        if (exited) {
            ++exitedBeforeKill;
            QVERIFY2(WEXITSTATUS(status) == 0, qPrintable(kivoErrors()));
        } else {
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(kivoErrors()));
        }

        const QByteArray now = kivotest::fileBytes(settingsPath());
        qsizetype written = -1;
        for (const qsizetype k : { qsizetype(0), tokenKeys.size() })
            if (now == fileState(tokens, k, true))
                written = k;
        QVERIFY2(written >= 0,
            qPrintable(
                QString("round %1: the file holds neither the old tokens whole nor the new (%2 bytes):\n%3")
                    .arg(round)
                    .arg(now.size())
                    .arg(QString::fromLatin1(now.left(600)))));
        if (afterWrite || exited)
            QCOMPARE(written, tokenKeys.size());
        ++endedAfter[written];

        // Read the way the program reads it.
        const QString path = settingsPath();
        for (const QString &key : kConfigKeys)
            QVERIFY2(kivo::Profile::read(path, Section, key).found, qPrintable(key));
        const kivo::Profile::ReadResult redirect = kivo::Profile::read(path, Section, "redirect_uri");
        QVERIFY(redirect.found && redirect.value.isEmpty());
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const kivo::Profile::ReadResult r = kivo::Profile::read(path, Section, tokens[i].key);
            QVERIFY2(r.found, qPrintable(tokens[i].key));
            QCOMPARE(r.value, i < written ? tokens[i].newValue : tokens[i].oldValue);
        }
    }

    for (const QString &name : QDir(m_kivo.dirPath()).entryList(QDir::Files | QDir::Hidden))
        if (name != "kivo" && name != "setting.ini")
            strayFiles.append(name);

    QStringList histogram;
    for (qsizetype k = 0; k < endedAfter.size(); ++k)
        histogram.append(QString("%1:%2").arg(k).arg(endedAfter[k]));
    qInfo(
        "%d rounds; tokens written on disk when killed: %s; %d exited before the kill; stray files: %lld %s",
        kRounds, qPrintable(histogram.join(' ')), exitedBeforeKill, qlonglong(strayFiles.size()),
        qPrintable(strayFiles.mid(0, 5).join(' ')));

    // The kills did land both before the tokens reached the disk and after.
    QVERIFY(endedAfter.first() > 0);
    QVERIFY(endedAfter.last() > 0);
}

QTEST_GUILESS_MAIN(TestSettingsSigkill)
#include "tst_settings_sigkill.moc"
