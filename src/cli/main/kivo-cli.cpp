// SPDX-License-Identifier: MIT
#include "KivoVersion.h"
#include "cli/CliProgram.h"

#include <QCoreApplication>

#include <sys/prctl.h>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // The process holds the application secret and every token, as the
    // window does: no core file of it, no other process of the user reads it.
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(u"" KIVO_VERSION ""_s);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return kivo::runCommandLine(arguments);
}
