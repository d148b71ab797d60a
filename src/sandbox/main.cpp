// SPDX-License-Identifier: MIT
// kivo-sandbox: a local stand-in for the microblog open platform, so that the
// program can be tried and tested end to end without network or approved key.
#include "ApiCatalogue.h"
#include "HttpServer.h"
#include "KivoVersion.h"
#include "Sandbox.h"
#include "SandboxStore.h"
#include "SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOtherPlatform = 3;

const QString kSection = u"微博"_s;
const QString kDefaultAppKey = u"801000001"_s;
// Expired tokens are also deleted as they are met; this catches the rest.
constexpr int kSweepMilliseconds = 60 * 1000;

// Flushed at once, so that a log written to a file or pipe shows the line while the program keeps
// running.
void say(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

// Returns the code it was given, so main() can report and leave in one statement.
int fail(int code, const QString &text)
{
    say(stderr, u"kivo-sandbox: "_s + text);
    return code;
}

// An option not given leaves out as it is, which is how the caller's defaults survive. Text that
// is no number and a value outside low to high both return false, also without touching out.
bool readNumber(const QCommandLineParser &parser, const QString &name, qint64 low, qint64 high, qint64 &out)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < low || value > high)
        return false;
    out = value;
    return true;
}

// What an existing setting.ini says about the platform it is set up for.
enum class SettingsKind { Unconfigured, Sandbox, Other };

// Writes port only when it answers Sandbox. One filled URL is enough to leave Unconfigured: with
// tokenUrl set and baseUrl empty the answer is Other, so a half-configured file is not filled in
// for the sandbox.
SettingsKind classify(const sandbox::SettingsFile &ini, quint16 &port)
{
    const QStringList urlKeys { u"baseUrl"_s, u"request_tokenUrl"_s, u"authorizeUrl"_s, u"tokenUrl"_s };
    bool anySet = false;
    for (const QString &key : urlKeys)
        anySet = anySet || !ini.value(kSection, key).isEmpty();
    if (!anySet)
        return SettingsKind::Unconfigured;
    QString base = ini.value(kSection, u"baseUrl"_s);
    const QUrl url(base.replace(u"{0}"_s, QString()));
    const QString host = url.host().toLower();
    // port() is -1 when the URL names none, so an address without an explicit port is not taken
    // for a sandbox.
    if (url.scheme() == u"http"_s && (host == u"127.0.0.1"_s || host == u"localhost"_s) && url.port() > 0
        && url.path().startsWith(u"/api/"_s)) {
        port = quint16(url.port());
        return SettingsKind::Sandbox;
    }
    return SettingsKind::Other;
}

// Fills the keys that are empty: a sandbox setting.ini a person has changed
// keeps the changes.
bool fillSettings(
    sandbox::SettingsFile &ini, const QString &path, quint16 port, const sandbox::App &app, QString *error)
{
    const QString root = u"http://127.0.0.1:%1"_s.arg(port);
    // The same key names classify() looks at come first; once they are written, the next start
    // finds this sandbox and its port again.
    const QList<QPair<QString, QString>> wanted {
        { u"baseUrl"_s, root + u"/api/{0}"_s },
        { u"request_tokenUrl"_s, root + u"/cgi-bin/request_token"_s },
        { u"authorizeUrl"_s, root + u"/cgi-bin/authorize"_s },
        { u"tokenUrl"_s, root + u"/cgi-bin/access_token"_s },
        { u"App_Key"_s, app.key },
        { u"App_Secret"_s, app.secret },
        { u"redirect_uri"_s, u"null"_s },
        { u"docRoot"_s, root },
        { u"oauth2Host"_s, root },
    };
    bool changed = !ini.exists();
    for (const auto &w : wanted) {
        if (ini.value(kSection, w.first).isEmpty()) {
            ini.setValue(kSection, w.first, w.second);
            changed = true;
        }
    }
    // save() restricts the permissions itself, so only the unchanged file needs it done below.
    if (changed)
        return ini.save(error);
    // Unchanged, but it holds the secret all the same.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Every client holds a descriptor, and the usual soft limit of 1,024 is far
// below what the system allows a process.
void raiseFileLimit()
{
    rlimit limit {};
    // A process may raise its soft limit up to the hard one without privilege. If either call
    // fails, the old limit simply stays in force.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int g_stopPipe[2] = { -1, -1 };
std::atomic<bool> g_loopRunning { false };

void onStopSignal(int signal)
{
    // Before the event loop (an import, a settings file that will not open)
    // nothing would read the pipe: the signal does what it does by default.
    // The database is as safe from that as from a kill.
    if (!g_loopRunning.load()) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

// Once the event loop runs, SIGTERM and SIGINT end it, so the database is
// closed and its log folded back into the file.
void catchStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stopPipe) != 0)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void quitOnStopSignals(QCoreApplication &application)
{
    if (g_stopPipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
}

// The process holds the application secret and every token: no core file of
// it, and no other process of the user reads its memory. A file-size limit
// makes writes fail, answered as a full disk is, instead of ending it.
void protectProcess()
{
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0);
    ::signal(SIGXFSZ, SIG_IGN);
}

QString ownerProblem(const struct stat &st)
{
    if (st.st_uid != ::geteuid())
        return u"belongs to another user (uid %1)"_s.arg(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return u"can be written by group or others"_s;
    return {};
}

// Why the setting.ini at path is not to be read or written, as the program
// itself judges it; empty when it may be. What another user owns or can
// write would choose the sandbox's settings, and the secret written into it
// would go where that user likes; anything but a plain file could block the
// start for ever.
QString settingsProblem(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0) {
        if (const QString problem = ownerProblem(st); !problem.isEmpty())
            return u"its folder %1 %2"_s.arg(folder, problem);
    }
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    QString what = u"it"_s;
    if (S_ISLNK(st.st_mode)) {
        what = u"it is a link to %1, which"_s.arg(QFileInfo(path).symLinkTarget());
        if (::stat(name.constData(), &st) != 0)
            return u"it is a link to %1, which does not exist"_s.arg(QFileInfo(path).symLinkTarget());
    }
    if (!S_ISREG(st.st_mode))
        return u"%1 is no regular file"_s.arg(what);
    if (const QString problem = ownerProblem(st); !problem.isEmpty())
        return what + u' ' + problem;
    return {};
}

// Where the state lives when --data does not say: the user's data folder,
// so that a sandbox started from anywhere (from / too) finds it again.
QString defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/kivo-sandbox"_s;
}

} // namespace

int main(int argc, char *argv[])
{
    protectProcess();
    catchStopSignals();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"kivo-sandbox"_s);
    QCoreApplication::setApplicationVersion(u"" KIVO_VERSION ""_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"A local stand-in for the microblog open platform, on 127.0.0.1."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        { u"port"_s, u"Port to listen on; 0 picks a free one (default)."_s, u"port"_s },
        { u"data"_s,
            u"Folder for the sandbox's state (default $XDG_DATA_HOME/kivo-sandbox, that is "
            u"~/.local/share/kivo-sandbox)."_s,
            u"dir"_s },
        { u"app-key"_s, u"Key of the registered application."_s, u"key"_s },
        { u"app-secret"_s, u"Secret of the registered application."_s, u"secret"_s },
        { u"app-name"_s, u"Name of the registered application (default kivo)."_s, u"name"_s },
        { u"oauth2-lifetime"_s, u"Lifetime of OAuth 2 tokens in seconds (default 7200)."_s, u"seconds"_s },
        { u"now-offset"_s, u"Seconds added to the machine's clock, to look at expiry without waiting."_s,
            u"seconds"_s },
        { u"max-body"_s, u"Largest request body in bytes (default 20 MiB)."_s, u"bytes"_s },
        { u"max-in-flight"_s,
            u"Bytes of request bodies still arriving, all clients together (default 256 MiB); a body that "
            u"would pass it is refused with 503 and Retry-After."_s,
            u"bytes"_s },
        { u"settings"_s,
            u"The program's setting.ini: fill it in for this sandbox when it names no platform yet, or take "
            u"the port and key from it when it names this sandbox. Exits with 3 when it names another "
            u"platform. "
            u"An installed kivo keeps it in ~/.config/kivo/setting.ini ($XDG_CONFIG_HOME/kivo); a missing "
            u"folder is created, readable by its owner only."_s,
            u"path"_s },
        { u"print-api-list"_s, u"Print the API list file's lines for the calls served here, and exit."_s },
        { u"verbose"_s, u"Print every request."_s },
    });
    // An unknown option is a usage error like a wrong value (process() would
    // exit with 1).
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(kExitUsage, parser.errorText());
    if (parser.isSet(u"help"_s))
        parser.showHelp(0);
    if (parser.isSet(u"version"_s))
        parser.showVersion();

    if (parser.isSet(u"print-api-list"_s)) {
        for (const sandbox::ApiCall &call : sandbox::apiCalls())
            std::printf("%s\n", call.listLine().toUtf8().constData());
        return 0;
    }

    qint64 port = 0, lifetime = 7200, offset = 0, maxBody = 20 * 1024 * 1024;
    if (!readNumber(parser, u"port"_s, 0, 65535, port))
        return fail(kExitUsage, u"--port takes a number from 0 to 65535"_s);
    if (!readNumber(parser, u"oauth2-lifetime"_s, 0, qint64(10) * 365 * 24 * 3600, lifetime))
        return fail(kExitUsage, u"--oauth2-lifetime takes a number of seconds, 0 or more"_s);
    if (!readNumber(
            parser, u"now-offset"_s, -qint64(100) * 365 * 24 * 3600, qint64(100) * 365 * 24 * 3600, offset))
        return fail(kExitUsage, u"--now-offset takes a number of seconds"_s);
    if (!readNumber(parser, u"max-body"_s, 1, qint64(1) << 31, maxBody))
        return fail(kExitUsage, u"--max-body takes a number of bytes"_s);
    qint64 inFlight = sandbox::HttpServer::kDefaultBodyBudget;
    if (!readNumber(parser, u"max-in-flight"_s, 1, qint64(1) << 40, inFlight))
        return fail(kExitUsage, u"--max-in-flight takes a number of bytes"_s);

    // Refused before anything is made or opened.
    const QString settingsPath = parser.value(u"settings"_s);
    if (!settingsPath.isEmpty()) {
        if (const QString problem = settingsProblem(settingsPath); !problem.isEmpty())
            return fail(kExitFailure, u"%1 is not used: %2"_s.arg(settingsPath, problem));
    }

    raiseFileLimit();
    quitOnStopSignals(application);
    sandbox::SandboxStore store;
    QString why;
    const QString dataDir = parser.isSet(u"data"_s) ? parser.value(u"data"_s) : defaultDataDir();
    if (!store.open(dataDir, &why, [](const QString &text) { say(stdout, u"kivo-sandbox: "_s + text); }))
        return fail(kExitFailure, why);

    sandbox::App app
        = store.app().value_or(sandbox::App { kDefaultAppKey, sandbox::randomHex(32), u"kivo"_s });

    sandbox::SettingsFile ini;
    SettingsKind kind = SettingsKind::Unconfigured;
    if (!settingsPath.isEmpty()) {
        // An installed kivo's folder may not exist before its first start.
        if (const QString folder = QFileInfo(settingsPath).absolutePath(); !QFileInfo(folder).isDir()) {
            const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
            if (!QDir().mkpath(QFileInfo(folder).path()) || !QDir().mkdir(folder, ownerOnly))
                return fail(kExitFailure, u"cannot create %1"_s.arg(folder));
        }
        if (!ini.load(settingsPath, &why))
            return fail(kExitFailure, why);
        quint16 filePort = 0;
        kind = classify(ini, filePort);
        if (kind == SettingsKind::Other)
            return fail(kExitOtherPlatform,
                u"%1 names another platform (baseUrl %2); the sandbox is not started"_s.arg(
                    settingsPath, ini.value(kSection, u"baseUrl"_s)));
        if (kind == SettingsKind::Sandbox) {
            if (parser.isSet(u"port"_s) && port != 0 && port != filePort)
                return fail(kExitUsage,
                    u"%1 names port %2, --port says %3"_s.arg(settingsPath).arg(filePort).arg(port));
            port = filePort;
        }
        if (const QString key = ini.value(kSection, u"App_Key"_s); !key.isEmpty())
            app.key = key;
        if (const QString secret = ini.value(kSection, u"App_Secret"_s); !secret.isEmpty())
            app.secret = secret;
    }
    if (parser.isSet(u"app-key"_s))
        app.key = parser.value(u"app-key"_s);
    if (parser.isSet(u"app-secret"_s))
        app.secret = parser.value(u"app-secret"_s);
    if (parser.isSet(u"app-name"_s))
        app.name = parser.value(u"app-name"_s);
    // Letters, digits and "-._~" only: the program puts both into requests and
    // keys unencoded, and only then do its signatures and the standard's agree.
    if (app.key.isEmpty() || !sandbox::isUnreserved(app.key.toUtf8()))
        return fail(kExitUsage, u"the application key must be letters, digits and \"-._~\" only"_s);
    if (app.secret.isEmpty() || !sandbox::isUnreserved(app.secret.toUtf8()))
        return fail(kExitUsage, u"the application secret must be letters, digits and \"-._~\" only"_s);
    try {
        store.setApp(app);
    } catch (const sandbox::StoreError &e) {
        return fail(
            kExitFailure, u"cannot write %1: %2"_s.arg(store.databasePath(), QString::fromUtf8(e.what())));
    }
    if (!store.commit(&why))
        return fail(kExitFailure, why);

    sandbox::SandboxConfig config;
    config.app = app;
    config.oauth2Lifetime = lifetime;
    config.nowOffset = offset;
    sandbox::Sandbox platform(store, config);
    if (!platform.sweep(&why))
        return fail(kExitFailure, why);
    QTimer sweeper;
    QObject::connect(&sweeper, &QTimer::timeout, [&] {
        QString failure;
        if (!platform.sweep(&failure))
            say(stderr, u"kivo-sandbox: "_s + failure);
    });
    sweeper.start(kSweepMilliseconds);
    sandbox::HttpServer server(
        [&](const sandbox::HttpRequest &r) { return platform.handle(r); }, &sandbox::Sandbox::refusal);
    server.setCommit([&](QByteArray *cause) {
        QString failure;
        if (platform.commit(&failure))
            return true;
        say(stderr, u"kivo-sandbox: "_s + failure);
        *cause = failure.toUtf8();
        return false;
    });
    server.setMaxBodyBytes(maxBody);
    server.setBodyBudget(inFlight);
    server.setVerbose(parser.isSet(u"verbose"_s));
    if (!server.listen(quint16(port)))
        return fail(kExitFailure, u"cannot listen on 127.0.0.1:%1: %2"_s.arg(port).arg(server.errorString()));

    if (!settingsPath.isEmpty() && !fillSettings(ini, settingsPath, server.port(), app, &why))
        return fail(kExitFailure, why);

    say(stdout, u"kivo-sandbox listening on http://127.0.0.1:%1"_s.arg(server.port()));
    // The log of a sandbox started by the scripts holds this banner: it says
    // where the secret is, never the secret.
    if (!settingsPath.isEmpty())
        say(stdout,
            u"  application: %1, key and secret in %2"_s.arg(app.name, QDir(settingsPath).absolutePath()));
    else
        say(stdout,
            u"  application: %1, key %2, secret in %3"_s.arg(app.name, app.key, store.databasePath()));
    say(stdout, u"  data folder: %1"_s.arg(store.dir()));
    say(stdout,
        u"  OAuth 2 token lifetime: %1 s%2"_s.arg(lifetime).arg(
            offset ? u", clock offset %1 s"_s.arg(offset) : QString()));
    if (!settingsPath.isEmpty())
        say(stdout,
            u"  settings: %1 (%2)"_s.arg(QDir(settingsPath).absolutePath(),
                kind == SettingsKind::Sandbox ? u"taken up again"_s : u"set up for the sandbox"_s));
    g_loopRunning = true;
    return application.exec();
}
