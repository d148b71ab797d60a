#include "KivoVersion.h"
#include "modules/Module_Comfun.h"
#include "platform/SettingsLocation.h"
#include "platform/UiServices.h"
#include "platform/gui/QtTranslation.h"
#include "platform/gui/QtUiServices.h"
#include "shell/gui/Form_Weibo.h"
#include "shell/gui/SignalWatcher.h"

#include <QApplication>
#include <QIcon>

#include <csignal>
#include <cstdio>
#include <string_view>

#include <sys/prctl.h>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

void print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
}

// --help and --version are answered before any QApplication exists: neither
// may need a display. Returns -1 when the arguments ask for neither.
int answerCommandLine(int argc, char *argv[])
{
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        help = help || arg == "--help" || arg == "-h";
        version = version || arg == "--version";
    }
    if (!help && !version)
        return -1;
    if (!help) {
        print(u"kivo " KIVO_VERSION "\n"_s);
        return 0;
    }
    // The program's folder is known only to a QCoreApplication.
    QCoreApplication core(argc, argv);
    const kivo::SettingsLocation where = kivo::SettingsLocation::choose(kivo::AppDir());
    const bool portable = where.mode() == kivo::SettingsLocation::Mode::Portable;
    print(
        u"Usage: kivo [--help | --version]\n\n"
        u"Kivo Workbench " KIVO_VERSION ", a desktop tool for the microblog open platform's HTTP API:\n"
        u"publish posts, walk the OAuth 1.0 flow and the OAuth 2 exchange, try any API call from a\n"
        u"list file, compute OAuth 1.0 signatures by hand.\n\n"
        u"Options:\n"
        u"  -h, --help  Print this text and exit.\n"
        u"  --version   Print the version and exit.\n\n"
        u"Settings folder: %1\n"
        u"  %2\n"
        u"Settings file:   %3\n"
        u"API list:        %4\n"_s.arg(where.dir(),
            portable ? u"next to the program (its folder is writable or holds setting.ini)"_s
                     : u"the user's configuration folder ($XDG_CONFIG_HOME/kivo, by default ~/.config/kivo):"
                       u" the program's folder is not writable"_s,
            where.iniPath(), where.apiListPath()));
    return 0;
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
