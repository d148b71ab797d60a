// SPDX-License-Identifier: MIT
#pragma once

// The real kivo-cli executable, run by a test to its end, and what it wrote.

#include "sandbox/AuthorizationPage.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kivotest {

// Runs a program to its end and hands back its exit code and both output streams; the code stays
// -1 when the program does not start within ten seconds or when it crashes.
struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QString cliBinary()
{
    return qEnvironmentVariable("KIVO_BIN_DIR") + QStringLiteral("/kivo-cli");
}

inline CliResult runCli(const QStringList &arguments, const QString &program = cliBinary(),
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    CliResult result;
    if (!process.waitForStarted(10000))
        return result;
    // Closes the program's standard input, so a read from it meets the end at once and does not
    // wait.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace kivotest
