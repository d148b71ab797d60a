// SPDX-License-Identifier: MIT
// Process start to the first painted frame of the main window, and resident
// memory at that moment, beside a bare widgets window of the same size (four
// tabs, sixty controls, maximized like ours) measured in the same run.
//
//   bench_startup [runs (11)]
//   bench_startup --child kivo|bare APPDIR      (started by the bench itself)
//
// Each run is a fresh process: the parent reads CLOCK_MONOTONIC just before
// starting it, the child prints the clock once its first frame is painted and
// exits. Runs on Qt's offscreen platform, and also on X when DISPLAY is set or
// Xvfb can be started.
//
// On X, also the shipped program: bin/kivo, copied with its list into a
// temporary folder beside a setting.ini as it stands after an authorization
// (so it opens portable, without a sandbox), against bare_window (Qt's
// widgets alone, the same window as above, opened as kivo's main() opens its
// own), alternating. Both are watched from outside on the X server: from the
// fork to the window's MapNotify, and to the first change of the screen's
// pixels at the window's centre (its first frame on the screen); then killed.
//
// Goals: first paint <= 1.5 x bare inside the bench, <= 1.2 x bare_window for
// the shipped program; memory <= 2 x bare. Exit status 1 when a goal is
// missed, 2 when the bench cannot run.

#include "BareWindow.h"
#include "BenchSupport.h"

#include "modules/Module_ini.h"
#include "platform/gui/QtTranslation.h"
#include "platform/gui/QtUiServices.h"
#include "platform/system/UiServices.h"
#include "shell/gui/Form_Weibo.h"
#include "shell/gui/SignalWatcher.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

using benchsupport::BareWindow;
using benchsupport::median;
using benchsupport::statusKiB;

qint64 monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Reports once the first frame of the window has been painted: the paint
// events of one frame are delivered together and flushed before the next
// queued call runs.
class FirstPaint : public QObject
{
public:
    FirstPaint(QWidget *window, qint64 mainNs, qint64 appNs)
        : m_window(window)
        , m_mainNs(mainNs)
        , m_appNs(appNs)
        , m_builtNs(monotonicNs())
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_seen = true;
            QMetaObject::invokeMethod(
                this, [this] { report(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    [[noreturn]] void report()
    {
        const qint64 now = monotonicNs();
        std::printf("FIRSTPAINT ns=%lld main_ns=%lld app_ns=%lld built_ns=%lld rss_kib=%ld anon_kib=%ld "
                    "width=%d height=%d widgets=%lld\n",
            (long long)now, (long long)m_mainNs, (long long)m_appNs, (long long)m_builtNs,
            statusKiB("VmRSS:"), statusKiB("RssAnon:"), m_window->width(), m_window->height(),
            (long long)m_window->findChildren<QWidget *>().size() + 1);
        std::fflush(stdout);
        std::_Exit(0);
    }

    QWidget *m_window;
    qint64 m_mainNs;
    qint64 m_appNs;
    qint64 m_builtNs;
    bool m_seen = false;
};

// Without a window manager nothing maximizes a window; the geometry a
// maximized window gets is given first, so both windows have the same size.
void showFullSize(QWidget &window)
{
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.showMaximized();
}

int runChild(int argc, char **argv, const QString &kind, const QString &appDir)
{
    const qint64 mainNs = monotonicNs();
    QApplication app(argc, argv);
    const qint64 appNs = monotonicNs();
    if (kind == u"bare"_s) {
        BareWindow window;
        FirstPaint probe(&window, mainNs, appNs);
        app.installEventFilter(&probe);
        showFullSize(window);
        return app.exec();
    }
    // As the program's own main() does it.
    kivo::installQtChineseTranslation(app);
    kivo::QtUiServices ui;
    kivo::setUiServices(&ui);
    kivo::SignalWatcher watcher({ SIGTERM, SIGINT, SIGHUP });
    kivo::Form_Weibo::setAppDirForTests(appDir);
    kivo::Form_Weibo window;
    FirstPaint probe(&window, mainNs, appNs);
    app.installEventFilter(&probe);
    showFullSize(window);
    return app.exec();
}

// A settings file as it stands after an authorization: every key set, so a
// start reads and writes nothing else.
void writeSettings(const QString &dir)
{
    kivo::setIniPath(dir + u"/setting.ini"_s);
    const QString now = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    const QList<std::pair<QString, QString>> keys = {
        { u"baseUrl"_s, u"https://api.example.com/api/{0}"_s },
        { u"request_tokenUrl"_s, u"https://api.example.com/cgi-bin/request_token"_s },
        { u"authorizeUrl"_s, u"https://api.example.com/cgi-bin/authorize"_s },
        { u"tokenUrl"_s, u"https://api.example.com/cgi-bin/access_token"_s },
        { u"App_Key"_s, u"801000271"_s },
        { u"App_Secret"_s, u"4f3b0c5e7d2a9b8c1e6f0a3d5b7c9e2f"_s },
        { u"redirect_uri"_s, u"http://www.example.com/callback"_s },
        { u"oauth_token"_s, u"a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6"_s },
        { u"oauth_token_secret"_s, u"f6e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1"_s },
        { u"oauth_verifier"_s, u"123456"_s },
        { u"access_token"_s, u"0123456789abcdef0123456789abcdef"_s },
        { u"access_token_secret"_s, u"fedcba9876543210fedcba9876543210"_s },
        { u"accesstoken2_0"_s, u"9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d"_s },
        { u"refreshtoken2_0"_s, u"1d2c3b4a5f6e7d8c9b0a1f2e3d4c5b6a"_s },
        { u"expiretime2_0"_s, u"604800"_s },
        { u"getTokenTime"_s, now },
    };
    for (const auto &[key, value] : keys)
        kivo::SetIniValue(kivo::settingsSection(), key, value);
}

struct Sample
{
    double ms = 0; // parent's start to the painted frame
    double toMainMs = 0; // parent's start to the child's main()
    double toAppMs = 0; // ... to QApplication made
    double toBuiltMs = 0; // ... to the window built (opening sequence run)
    double rssMiB = 0;
    double anonMiB = 0;
    int width = 0;
    int height = 0;
    int widgets = 0;
};

std::optional<Sample> runOnce(const QString &self, const QString &kind, const QString &appDir,
    const QProcessEnvironment &env, QString *why)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProgram(self);
    child.setArguments({ u"--child"_s, kind, appDir });
    child.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 startNs = monotonicNs();
    child.start();
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        *why = kind + u": no first paint within 60 s"_s;
        return std::nullopt;
    }
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError()).trimmed();
    for (const QString &line : out.split(u'\n')) {
        if (!line.startsWith(u"FIRSTPAINT "_s))
            continue;
        QHash<QString, qint64> v;
        for (const QString &field : line.mid(11).split(u' ', Qt::SkipEmptyParts)) {
            const qsizetype eq = field.indexOf(u'=');
            v.insert(field.left(eq), field.mid(eq + 1).toLongLong());
        }
        Sample s;
        s.ms = double(v.value(u"ns"_s) - startNs) / 1e6;
        s.toMainMs = double(v.value(u"main_ns"_s) - startNs) / 1e6;
        s.toAppMs = double(v.value(u"app_ns"_s) - startNs) / 1e6;
        s.toBuiltMs = double(v.value(u"built_ns"_s) - startNs) / 1e6;
        s.rssMiB = double(v.value(u"rss_kib"_s)) / 1024.0;
        s.anonMiB = double(v.value(u"anon_kib"_s)) / 1024.0;
        s.width = int(v.value(u"width"_s));
        s.height = int(v.value(u"height"_s));
        s.widgets = int(v.value(u"widgets"_s));
        return s;
    }
    *why = kind + u": exited without a first paint (status %1)"_s.arg(child.exitCode());
    if (!err.isEmpty())
        *why += u"\n"_s + err;
    return std::nullopt;
}

// An X server of our own when there is no display: Xvfb writes its display
// number to the descriptor it is given once it accepts clients.
struct Xvfb
{
    pid_t pid = -1;
    QString display;

    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the bench
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
                "tcp", (char *)nullptr);
            std::_Exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return false;
        }
        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        char c = 0;
        while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        display = u":"_s + QString::fromStdString(number);
        return true;
    }

    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

struct PlatformResult
{
    bool ran = false;
    bool met = true;
};

PlatformResult measure(
    const QString &self, const QString &name, const QProcessEnvironment &env, const QString &appDir, int runs)
{
    PlatformResult result;
    std::vector<Sample> samples[2];
    const QString kinds[2] = { u"bare"_s, u"kivo"_s };
    QString why;
    // One discarded start of each warms the file and font caches for both alike.
    for (int r = -1; r < runs; ++r) {
        for (int k = 0; k < 2; ++k) {
            const std::optional<Sample> s = runOnce(self, kinds[k], appDir, env, &why);
            if (!s) {
                std::printf("%s: %s\n", qUtf8Printable(name), qUtf8Printable(why));
                return result;
            }
            if (r >= 0)
                samples[k].push_back(*s);
        }
    }
    result.ran = true;

    double ms[2], rss[2];
    std::printf("platform %s, %d runs each, medians\n", qUtf8Printable(name), runs);
    for (int k = 0; k < 2; ++k) {
        std::vector<double> t, toMain, toApp, toBuilt, mem, anon;
        for (const Sample &s : samples[k]) {
            t.push_back(s.ms);
            toMain.push_back(s.toMainMs);
            toApp.push_back(s.toAppMs);
            toBuilt.push_back(s.toBuiltMs);
            mem.push_back(s.rssMiB);
            anon.push_back(s.anonMiB);
        }
        ms[k] = median(t);
        rss[k] = median(mem);
        const Sample &first = samples[k].front();
        std::printf("  %s window %dx%d, %d widgets: first paint %.1f ms (min %.1f, max %.1f), "
                    "VmRSS %.1f MiB (RssAnon %.1f MiB)\n"
                    "      main() at %.1f ms, QApplication made at %.1f ms, window built at %.1f ms\n",
            qUtf8Printable(kinds[k]), first.width, first.height, first.widgets, ms[k],
            *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), rss[k],
            median(anon), median(toMain), median(toApp), median(toBuilt));
    }
    const bool timeOk = ms[1] <= 1.5 * ms[0];
    const bool memOk = rss[1] <= 2.0 * rss[0];
    result.met = timeOk && memOk;
    std::printf("  time   kivo / bare = %.2f (goal <= 1.5): %s\n", ms[1] / ms[0], timeOk ? "met" : "MISSED");
    std::printf("  memory kivo / bare = %.2f (goal <= 2.0): %s\n", rss[1] / rss[0], memOk ? "met" : "MISSED");
    std::printf("RESULT startup platform=%s kivo_ms=%.1f bare_ms=%.1f kivo_rss_mib=%.1f bare_rss_mib=%.1f\n",
        qUtf8Printable(name), ms[1], ms[0], rss[1], rss[0]);
    std::fflush(stdout);
    return result;
}

// The X server as a watcher sees it: windows mapped on the root, and the
// screen's pixels.
class ScreenWatch
{
public:
    ~ScreenWatch()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }

    bool open(const QByteArray &display)
    {
        int screenNumber = 0;
        m_c = xcb_connect(display.constData(), &screenNumber);
        if (xcb_connection_has_error(m_c))
            return false;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        m_width = it.data->width_in_pixels;
        m_height = it.data->height_in_pixels;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        return true;
    }

    // The screen's pixels in a rectangle; empty when it cannot be read.
    QByteArray pixels(int x, int y, int w, int h) const
    {
        xcb_get_image_reply_t *reply = xcb_get_image_reply(m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x), int16_t(y), uint16_t(w),
                uint16_t(h), ~0u),
            nullptr);
        if (!reply)
            return {};
        const QByteArray data(
            reinterpret_cast<const char *>(xcb_get_image_data(reply)), xcb_get_image_data_length(reply));
        std::free(reply);
        return data;
    }

    // Events so far: a top-level window of at least 200x200 mapped gives its
    // geometry.
    std::optional<QRect> mapped()
    {
        std::optional<QRect> found;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !found) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (xcb_get_geometry_reply_t *g
                    = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, map->window), nullptr)) {
                    if (g->width >= 200 && g->height >= 200)
                        found = QRect(g->x, g->y, g->width, g->height);
                    std::free(g);
                }
            }
            std::free(event);
        }
        return found;
    }

    int fd() const { return xcb_get_file_descriptor(m_c); }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    int m_width = 0;
    int m_height = 0;
};

struct Shown
{
    double mapMs = 0;
    double paintMs = 0;
    double rssMiB = 0;
    QRect geometry;
};

// Starts program with the environment, waits for its window on the screen,
// then kills it.
std::optional<Shown> watchStart(ScreenWatch &watch, const std::string &program, char **env, QString *why)
{
    constexpr int kPatch = 16;
    watch.mapped(); // what came before
    const QByteArray before = watch.pixels(0, 0, watch.width(), watch.height());
    if (before.isEmpty()) {
        *why = u"cannot read the screen"_s;
        return std::nullopt;
    }
    const qint64 startNs = monotonicNs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // No window manager maximizes the window: both are given the screen
        // (Qt's own option for the first window, which kivo accepts).
        char geometry[] = "-geometry";
        char screen[] = "1920x1080+0+0";
        char *const args[] = { const_cast<char *>(program.c_str()), geometry, screen, nullptr };
        ::execve(program.c_str(), args, env);
        std::_Exit(127);
    }
    std::optional<Shown> shown;
    std::optional<QRect> window;
    QByteArray under; // the patch of the screen before the program started
    QRect patch;
    while (monotonicNs() - startNs < qint64(60) * 1000000000) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            *why = QString::fromStdString(program) + u" exited before its window was painted"_s;
            return std::nullopt;
        }
        if (!window) {
            pollfd p { watch.fd(), POLLIN, 0 };
            ::poll(&p, 1, 5);
            if ((window = watch.mapped())) {
                shown.emplace();
                shown->mapMs = double(monotonicNs() - startNs) / 1e6;
                shown->geometry = *window;
                const QRect screen(0, 0, watch.width(), watch.height());
                patch = QRect(window->center() - QPoint(kPatch / 2, kPatch / 2), QSize(kPatch, kPatch))
                            .intersected(screen);
                const int bytesPerPixel = int(before.size() / (qsizetype(watch.width()) * watch.height()));
                for (int y = patch.top(); y <= patch.bottom(); ++y)
                    under += before.mid((qsizetype(y) * watch.width() + patch.left()) * bytesPerPixel,
                        qsizetype(patch.width()) * bytesPerPixel);
            }
            continue;
        }
        if (watch.pixels(patch.x(), patch.y(), patch.width(), patch.height()) != under) {
            shown->paintMs = double(monotonicNs() - startNs) / 1e6;
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmRSS:", 0) == 0)
                    shown->rssMiB = std::atof(line.c_str() + 6) / 1024.0;
            break;
        }
        ::usleep(200);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!shown || shown->paintMs == 0) {
        *why = QString::fromStdString(program) + u": no window painted within 60 s"_s;
        return std::nullopt;
    }
    return shown;
}

// The shipped program against bare_window on the X server, alternating.
PlatformResult measureShipped(
    const QString &kivo, const QString &bare, const QProcessEnvironment &env, int runs)
{
    PlatformResult result;
    ScreenWatch watch;
    if (!watch.open(env.value(u"DISPLAY"_s).toLocal8Bit())) {
        std::printf("shipped: cannot connect to the X server\n");
        return result;
    }
    std::vector<QByteArray> storage;
    for (const QString &key : env.keys())
        storage.push_back((key + u'=' + env.value(key)).toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string programs[2] = { bare.toStdString(), kivo.toStdString() };
    std::vector<Shown> samples[2];
    QString why;
    for (int r = -1; r < runs; ++r) {
        for (int k = 0; k < 2; ++k) {
            const std::optional<Shown> s = watchStart(watch, programs[k], envp.data(), &why);
            if (!s) {
                std::printf("shipped: %s\n", qUtf8Printable(why));
                return result;
            }
            if (r >= 0)
                samples[k].push_back(*s);
        }
    }
    result.ran = true;
    double paint[2], map[2], rss[2];
    const char *names[2] = { "bare_window", "kivo" };
    std::printf(
        "shipped program on X (%s), %d runs each, medians\n", qUtf8Printable(env.value(u"DISPLAY"_s)), runs);
    for (int k = 0; k < 2; ++k) {
        std::vector<double> p, m, mem;
        for (const Shown &s : samples[k]) {
            p.push_back(s.paintMs);
            m.push_back(s.mapMs);
            mem.push_back(s.rssMiB);
        }
        paint[k] = median(p);
        map[k] = median(m);
        rss[k] = median(mem);
        const QRect g = samples[k].front().geometry;
        std::printf(
            "  %s window %dx%d: mapped %.1f ms, painted %.1f ms (min %.1f, max %.1f), VmRSS %.1f MiB\n",
            names[k], g.width(), g.height(), map[k], paint[k], *std::min_element(p.begin(), p.end()),
            *std::max_element(p.begin(), p.end()), rss[k]);
    }
    result.met = paint[1] <= 1.2 * paint[0];
    std::printf("  painted kivo / bare_window = %.2f (goal <= 1.2): %s\n", paint[1] / paint[0],
        result.met ? "met" : "MISSED");
    std::printf("RESULT startup_shipped kivo_ms=%.1f bare_ms=%.1f kivo_map_ms=%.1f bare_map_ms=%.1f "
                "kivo_rss_mib=%.1f bare_rss_mib=%.1f ratio=%.3f\n",
        paint[1], paint[0], map[1], map[0], rss[1], rss[0], paint[1] / paint[0]);
    std::fflush(stdout);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    Xvfb xvfb;
    const QByteArray display = qgetenv("DISPLAY");
    // Before any Qt thread exists: the server is forked.
    const bool haveX = !display.isEmpty() || xvfb.start();

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        xvfb.stop();
        return 2;
    }
    writeSettings(dir.path());

    // A desktop-sized screen; the offscreen default of 800x800 is smaller than our window.
    const QString screenConfig = dir.filePath(u"offscreen.json"_s);
    QFile config(screenConfig);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,"height":1080,)"
                        R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
            < 0) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(screenConfig));
        xvfb.stop();
        return 2;
    }
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen:configfile="_s + screenConfig);
    const PlatformResult offscreen = measure(self, u"offscreen"_s, env, dir.path(), runs);

    PlatformResult x { true, true };
    PlatformResult shipped { true, true };
    if (haveX) {
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DISPLAY"_s, display.isEmpty() ? xvfb.display : QString::fromLocal8Bit(display));
        x = measure(self, display.isEmpty() ? u"xcb-xvfb"_s : u"xcb"_s, env, dir.path(), runs);

        // A portable copy of the shipped program, so that it opens on the
        // settings written here and nothing of the build folder changes.
        QTemporaryDir portable;
        const QString binDir = QCoreApplication::applicationDirPath() + u"/../bin/"_s;
        const QString kivo = portable.filePath(u"kivo"_s);
        if (!portable.isValid() || !QFile::copy(binDir + u"kivo"_s, kivo)
            || !QFile::copy(binDir + u"kivoapi.txt"_s, portable.filePath(u"kivoapi.txt"_s))) {
            std::fprintf(stderr, "cannot copy %skivo into a temporary folder\n", qUtf8Printable(binDir));
            xvfb.stop();
            return 2;
        }
        writeSettings(portable.path());
        shipped = measureShipped(kivo, QCoreApplication::applicationDirPath() + u"/bare_window"_s, env, runs);
    } else {
        std::printf("platform xcb: skipped (no DISPLAY, no Xvfb)\n");
    }
    xvfb.stop();

    if (!offscreen.ran || !x.ran || !shipped.ran)
        return 2;
    return offscreen.met && x.met && shipped.met ? 0 : 1;
}
