// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

namespace kivo {

// What kivo-cli's exit status says.
enum ExitStatus : int {
    kExitOk = 0, // every call answered below 400, errcode 0 where a JSON answer has one
    kExitCallFailed = 1, // a call failed or was refused
    kExitUsage = 2, // a wrong command line
    kExitSettings = 3, // settings that cannot be read, are refused or cannot be written
    kExitUnreadable = 4, // a list or file that cannot be read
};

// Runs one command line (without the program's name); a QCoreApplication
// exists. Answers go to standard output, messages to standard error.
int runCommandLine(const QStringList &arguments);

} // namespace kivo
