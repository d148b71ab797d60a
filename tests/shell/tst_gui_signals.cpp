// SPDX-License-Identifier: MIT
// The real program ended by a signal: the window closes the normal way and
// the tokens reach the settings file.
#include "common/TestFiles.h"
#include "shell/gui/SignalWatcher.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

using kivotest::gbk;

QString settingsText(const QString &path)
{
    return kivotest::textFromGbk(kivotest::fileBytes(path));
}

} // namespace

class TestSignals : public QObject
{
    Q_OBJECT
private slots:
    void watcherTurnsSignalsIntoEvents_data();
    void watcherTurnsSignalsIntoEvents();
    void signalClosesTheProgram_data();
    void signalClosesTheProgram();
};

void TestSignals::watcherTurnsSignalsIntoEvents_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestSignals::watcherTurnsSignalsIntoEvents()
{
    QFETCH(int, number);
    kivo::SignalWatcher watcher({ SIGTERM, SIGINT, SIGHUP });
    QVERIFY(watcher.isActive());
    QSignalSpy spy(&watcher, &kivo::SignalWatcher::signalReceived);
    QCOMPARE(::raise(number), 0);
    QCOMPARE(spy.count(), 0); // nothing happens inside the handler itself
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toInt(), number);
}

void TestSignals::signalClosesTheProgram_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("closedNormally");
    QTest::newRow("SIGTERM") << SIGTERM << true;
    QTest::newRow("SIGINT") << SIGINT << true;
    QTest::newRow("SIGHUP") << SIGHUP << true;
    // Without the closing sequence the lines stay as they were.
    QTest::newRow("SIGKILL") << SIGKILL << false;
    // Not covered here: a signal while a request runs needs a tab handler to
    // start that request; the window test covers that close in-process.
}

void TestSignals::signalClosesTheProgram()
{
    QFETCH(int, number);
    QFETCH(bool, closedNormally);

    const QString binDir = qEnvironmentVariable("KIVO_BIN_DIR");
    QVERIFY2(!binDir.isEmpty(), "KIVO_BIN_DIR is set by CTest");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.path() + "/kivo";
    QVERIFY(QFile::copy(binDir + "/kivo", program));
    const QString ini = dir.path() + "/setting.ini";

    // Values that a read turns into something else than their line: writing
    // them back at close changes these lines. baseUrl is missing, so the
    // opening adds it: that line shows the window has read the file.
    kivotest::putFile(ini,
        gbk("[微博]\n"
            "oauth_token=\"请求 token\"\n"
            "access_token=   at-1   \n"
            "accesstoken2_0=\"v2\"\n"
            "getTokenTime=  2013-01-01 10:00:00\n"));
    if (QTest::currentTestFailed())
        return;

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {});
    QVERIFY(process.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&] { return settingsText(ini).contains("\nbaseUrl=\n"); }, 20000));

    QCOMPARE(::kill(pid_t(process.processId()), number), 0);
    QVERIFY(process.waitForFinished(20000));

    const QString text = settingsText(ini);
    if (closedNormally) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(text.contains("\noauth_token=请求 token\n"), qPrintable(text));
        QVERIFY(text.contains("\naccess_token=at-1\n"));
        QVERIFY(text.contains("\naccesstoken2_0=v2\n"));
        QVERIFY(text.contains("\ngetTokenTime=2013-01-01 10:00:00"));
    } else {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(text.contains("\noauth_token=\"请求 token\"\n"));
        QVERIFY(text.contains("\naccess_token=   at-1   \n"));
    }
}

QTEST_MAIN(TestSignals)
#include "tst_gui_signals.moc"
