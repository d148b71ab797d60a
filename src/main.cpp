// SPDX-License-Identifier: MIT
#include "KivoVersion.h"
#include "modules/Module_Comfun.h"
#include "platform/gui/QtTranslation.h"
#include "platform/gui/QtUiServices.h"
#include "platform/settings/SettingsLocation.h"
#include "platform/system/UiServices.h"
#include "shell/gui/Form_Weibo.h"
#include "shell/gui/SignalWatcher.h"

#include <QApplication>
#include <QIcon>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/prctl.h>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// Qt's own options, which QApplication takes off the command line itself;
// the first group takes a value.
constexpr std::array<std::string_view, 16> kQtValueOptions { "platform", "platformpluginpath",
    "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
    "style", "stylesheet", "display", "geometry", "title", "name", "visual" };
constexpr std::array<std::string_view, 5> kQtFlagOptions { "reverse", "widgetcount", "nograb", "dograb",
    "sync" };

template <std::size_t N> bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the answer reached its reader: a full disk or a closed pipe turns
// an answered --help into a failure.
int printed(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0)
        return 0;
    const int error = errno;
    std::fprintf(stderr, "kivo: cannot write to standard output: %s\n", std::strerror(error));
    return 1;
}

int usageError(const char *what, std::string_view arg)
{
    std::fprintf(stderr, "kivo: %s '%.*s'\nTry 'kivo --help'.\n", what, int(arg.size()), arg.data());
    return 2;
}

QString helpText()
{
    const kivo::SettingsLocation where = kivo::SettingsLocation::choose(kivo::AppDir());
    const bool portable = where.mode() == kivo::SettingsLocation::Mode::Portable;
    QString text
        = u"Usage: kivo [--help | --version]\n\n"
          u"Kivo Workbench " KIVO_VERSION ", a desktop tool for the microblog open platform's HTTP API:\n"
          u"publish posts, walk the OAuth 1.0 flow and the OAuth 2 exchange, try any API call from a\n"
          u"list file, compute OAuth 1.0 signatures by hand.\n\n"
          u"Options:\n"
          u"  -h, --help  Print this text and exit.\n"
          u"  --version   Print the version and exit.\n\n"
          u"Exit status: 0 when the window closed or the text was printed, 1 when it could not\n"
          u"be printed, 2 for an unknown option.\n\n"
          u"Settings folder: %1\n"
          u"  %2\n"_s.arg(where.dir(),
              portable ? u"next to the program (a portable copy: not an installed layout)"_s
                       : u"the user's configuration folder ($XDG_CONFIG_HOME/kivo, by default"
                         u" ~/.config/kivo): the program is installed"_s);
    if (!where.refusal().isEmpty())
        text += u"  "_s + where.refusal() + u'\n';
    text += u"Settings file:   %1\n"
            u"Body files:      %2\n"
            u"API list:        %3\n"_s.arg(where.iniPath(), where.cacheDir(), where.apiListPath());
    return text;
}

// --help and --version are answered before any QApplication exists: neither
// may need a display. Returns -1 when the window is to open.
int answerCommandLine(int argc, char *argv[])
{
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-')
            return usageError("unexpected argument", arg);
        std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
        const bool inlineValue = name.find('=') != std::string_view::npos;
        name = name.substr(0, name.find('='));
        if (isOneOf(name, kQtValueOptions)) {
            if (!inlineValue && ++i >= argc)
                return usageError("option needs a value", arg);
            continue;
        }
        if (!isOneOf(name, kQtFlagOptions) || inlineValue)
            return usageError("unknown option", arg);
    }
    if (help) {
        // The program's folder is known only to a QCoreApplication.
        QCoreApplication core(argc, argv);
        return printed(helpText());
    }
    if (version)
        return printed(u"kivo " KIVO_VERSION "\n"_s);
    return -1;
}

QIcon windowIcon()
{
    QIcon icon;
    for (int size : { 48, 128, 256 })
        icon.addFile(u":/icons/%1x%1/apps/" KIVO_APP_ID ".png"_s.arg(size));
    return icon;
}

} // namespace

int main(int argc, char *argv[])
{
    // The process holds the application secret and every token: no core file
    // of it, and no other process of the user reads its memory.
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0);
    if (const int rc = answerCommandLine(argc, argv); rc >= 0)
        return rc;
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(u"" KIVO_VERSION ""_s);
    // The desktop entry's name, so the window finds the menu's icon and entry.
    QGuiApplication::setDesktopFileName(u"" KIVO_APP_ID ""_s);
    QApplication::setWindowIcon(windowIcon());
    kivo::installQtChineseTranslation(app);
    kivo::QtUiServices ui;
    kivo::setUiServices(&ui);

    int rc = 0;
    {
        // Watching before the window opens: a signal during opening still
        // reaches the closing sequence once the event loop runs.
        kivo::SignalWatcher watcher({ SIGTERM, SIGINT, SIGHUP });
        kivo::Form_Weibo window;
        QObject::connect(
            &watcher, &kivo::SignalWatcher::signalReceived, &window, &kivo::Form_Weibo::closeFromSignal);
        // Also ends nested loops (an open message box), which the last
        // window closing alone would not.
        QObject::connect(
            &window, &kivo::Form_Weibo::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        window.showMaximized();
        rc = app.exec();
    }
    kivo::setUiServices(nullptr);
    return rc;
}
