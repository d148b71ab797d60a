// SPDX-License-Identifier: MIT
// A large answer through the window, as the user waits for it: the click on
// 发布 in a fresh process, the answer from a server on 127.0.0.1, until Text_R
// is painted with it. Beside it, in a fresh process too, the same answer
// fetched with QNetworkAccessManager into a bare QPlainTextEdit of the same
// size. Figures per run: the time from the answer's last byte sent to the box
// painted, the time from the click, and the growth of VmHWM over VmRSS before
// the click.
//
//   bench_answer_window [runs (3)] [sizes in MiB (10,50,100)]
//
// Answers have a line per record, or all on one line as platforms often send
// JSON; a bare box lays out such a line whole (6 s and 37 x the answer at
// 10 MiB here), so one-line answers have the bare reference up to 10 MiB only. Goals: shown within 0.3 s of
// the last byte at 50 MiB, peak growth at most 3 x the answer at 10 and 100 MiB. Exit status 1 when a goal is
// missed, 2 when the bench cannot run.

#include "BenchSupport.h"

#include "client/clsKivo.h"
#include "platform/gui/RawTextBox.h"
#include "platform/system/Clock.h"
#include "platform/system/UiServices.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using benchsupport::median;
using benchsupport::sendAll;
using benchsupport::statusKiB;

constexpr double kShowGoalMs = 300;
constexpr double kShowGoalMiB = 50;
constexpr double kMemoryGoal = 3; // x the answer

double nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A timeline answer of `bytes` bytes, one record per line or all on one line.
std::string makeAnswer(long long bytes, bool lineBreaks)
{
    std::string s = "{\"data\":{\"info\":[";
    s.reserve(size_t(bytes) + 512);
    const char *br = lineBreaks ? "\n" : "";
    for (long long i = 0; (long long)s.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        s.append("{\"id\":\"").append(n).append("\",\"nick\":\"用户").append(n);
        s.append("\",\"text\":\"这是第").append(n).append("条微博 #话题# some text\",\"timestamp\":");
        s.append(std::to_string(1336000000 + i)).append(",\"type\":1},").append(br);
    }
    s.resize(size_t(bytes) - 1);
    // Whole characters only: cut back to before a lead byte.
    while (!s.empty() && (uchar(s.back()) & 0xC0) == 0x80)
        s.pop_back();
    if (!s.empty() && uchar(s.back()) >= 0xC0)
        s.pop_back();
    s.resize(size_t(bytes), ' ');
    return s;
}

// UTF-16 units of a UTF-8 text.
qsizetype utf16Length(const std::string &s)
{
    qsizetype n = 0;
    for (const char c : s) {
        const uchar u = uchar(c);
        if ((u & 0xC0) != 0x80)
            n += u >= 0xF0 ? 2 : 1;
    }
    return n;
}

// One request, one answer; then the time its last byte went out and the
// answer's length in UTF-16 units go down the pipe.
[[noreturn]] void runServer(int listenFd, int reportFd, long long bytes, bool lineBreaks)
{
    const std::string answer = makeAnswer(bytes, lineBreaks);
    const qsizetype units = utf16Length(answer);
    for (;;) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        const std::string head = benchsupport::readHead(fd);
        const size_t end = head.find("\r\n\r\n");
        char buf[65536];
        size_t length = 0;
        for (const char *key : { "Content-Length: ", "content-length: " }) {
            const size_t at = head.find(key);
            if (at != std::string::npos && at < end)
                length = size_t(std::atoll(head.c_str() + at + std::strlen(key)));
        }
        size_t have = head.size() - std::min(head.size(), end + 4);
        while (have < length) {
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            have += size_t(r);
        }
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8"
                                   "\r\nContent-Length: "
            + std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n";
        if (sendAll(fd, header.data(), header.size()))
            sendAll(fd, answer.data(), answer.size());
        const double sent = nowMs();
        char report[64];
        const int n = std::snprintf(report, sizeof report, "%.3f %lld\n", sent, (long long)units);
        if (::write(reportFd, report, size_t(n)) != n)
            std::perror("report");
        benchsupport::closeAnswered(fd);
    }
}

struct Figures
{
    double afterBytesMs = -1;
    double clickMs = -1;
    double growthMiB = -1;
    bool whole = false;
};

// The child: one click (or one fetch into the bare box), measured.
int child(const char *kind, const char *shape, long long mib)
{
    const bool window = std::strcmp(kind, "kivo") == 0;
    const bool lineBreaks = std::strcmp(shape, "lines") == 0;
    unsigned short port = 0;
    const int listenFd = benchsupport::listenOnLoopback(&port);
    int report[2];
    if (listenFd < 0 || ::pipe(report) != 0) {
        std::perror("server");
        return 2;
    }
    const pid_t server = ::fork(); // before any Qt thread exists
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(report[0]);
        runServer(listenFd, report[1], mib > 0 ? mib << 20 : 1024, lineBreaks);
    }
    ::close(listenFd);
    ::close(report[1]);
    const QString base = u"http://127.0.0.1:%1"_s.arg(port);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    Figures f;
    qsizetype shownLength = -1;
    double clicked = 0, shown = 0;
    long before = 0;
    const auto startPeak = [&] {
        QFile clear(u"/proc/self/clear_refs"_s);
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        before = statusKiB("VmRSS:");
    };
    {
        int argc = 1;
        char name[] = "bench_answer_window";
        char *argv[] = { name, nullptr };
        QApplication app(argc, argv);
        benchsupport::RecordingUi ui;
        kivo::setUiServices(&ui);
        QTemporaryDir dir;
        kivo::Form_Weibo::setAppDirForTests(dir.path());
        if (window) {
            kivo::Form_Weibo w;
            w.setWindowState(Qt::WindowNoState);
            w.resize(1280, 800);
            w.show();
            kivo::clsKivo &client = w.client();
            client.c_baseUrl = base + u"/api/{0}"_s;
            client.c_App_Key = u"KEY"_s;
            client.c_accesstoken2_0 = u"TOK"_s;
            client.c_expiretime2_0 = u"3600"_s;
            client.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());
            w.findChild<QTabWidget *>(u"SSTab1"_s)->setCurrentIndex(0);
            w.findChild<QPlainTextEdit *>(u"Text_C"_s)->setPlainText(u"hi"_s);
            auto *box = w.findChild<kivo::RawTextBox *>(u"Text_R"_s);
            auto *publish = w.findChild<QAbstractButton *>(u"Cmd_Publish"_s);
            if (!box || !publish) {
                std::printf("Text_R or Cmd_Publish is missing\n");
                return 2;
            }
            QCoreApplication::processEvents();
            startPeak();
            clicked = nowMs();
            publish->click();
            box->repaint();
            shown = nowMs();
            f.growthMiB = double(statusKiB("VmHWM:") - before) / 1024.0;
            shownLength = box->rawText().size();
            if (!ui.messages.isEmpty())
                std::printf("message: %s\n", qUtf8Printable(ui.messages.join(u" / "_s)));
        } else {
            QWidget w;
            auto *layout = new QVBoxLayout(&w);
            auto *box = new QPlainTextEdit(&w);
            box->setLineWrapMode(QPlainTextEdit::NoWrap);
            layout->addWidget(box);
            w.resize(1280, 800);
            w.show();
            QNetworkAccessManager manager;
            QCoreApplication::processEvents();
            startPeak();
            clicked = nowMs();
            QNetworkRequest request(QUrl(base + u"/api/t/add"_s));
            request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
            QNetworkReply *reply = manager.post(request, QByteArray("format=json&content=hi"));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            box->setPlainText(QString::fromUtf8(reply->readAll()));
            reply->deleteLater();
            box->repaint();
            shown = nowMs();
            f.growthMiB = double(statusKiB("VmHWM:") - before) / 1024.0;
            shownLength = box->toPlainText().size();
        }
        kivo::setUiServices(nullptr);
    }

    char buf[64] = {};
    const ssize_t r = ::read(report[0], buf, sizeof buf - 1);
    double sent = 0;
    long long units = -1;
    if (r > 0)
        std::sscanf(buf, "%lf %lld", &sent, &units);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    f.afterBytesMs = shown - sent;
    f.clickMs = shown - clicked;
    f.whole = units == shownLength;
    std::printf("RESULT child after_ms=%.1f click_ms=%.1f growth_mib=%.1f whole=%d\n", f.afterBytesMs,
        f.clickMs, f.growthMiB, f.whole ? 1 : 0);
    return 0;
}

// Runs one child and reads its figures.
Figures runChild(const std::string &self, const char *kind, const char *shape, long long mib)
{
    const std::string command = "'" + self + "' --child " + kind + " " + shape + " " + std::to_string(mib);
    Figures f;
    FILE *out = ::popen(command.c_str(), "r");
    if (!out)
        return f;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        int whole = 0;
        if (std::sscanf(line, "RESULT child after_ms=%lf click_ms=%lf growth_mib=%lf whole=%d",
                &f.afterBytesMs, &f.clickMs, &f.growthMiB, &whole)
            == 4)
            f.whole = whole != 0;
        else
            std::fputs(line, stdout);
    }
    ::pclose(out);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], argv[3], std::atoll(argv[4]));

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<long long> sizes;
    for (const QString &s : QString::fromLocal8Bit(argc > 2 ? argv[2] : "10,50,100").split(u','))
        if (s.toLongLong() > 0)
            sizes.push_back(s.toLongLong());
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 2;

    struct Case
    {
        const char *shape;
        long long bareUpToMiB;
    };
    const Case cases[] = { { "lines", LLONG_MAX }, { "oneline", 10 } };
    bool met = true;
    std::printf("%d runs each, alternating, a fresh process per run; medians\n", runs);
    for (const Case &c : cases) {
        for (const long long mib : sizes) {
            const bool withBare = mib <= c.bareUpToMiB;
            std::vector<double> ours[3], bare[3];
            bool whole = true;
            for (int r = 0; r < runs; ++r) {
                const Figures k = runChild(self, "kivo", c.shape, mib);
                whole = whole && k.whole;
                ours[0].push_back(k.afterBytesMs);
                ours[1].push_back(k.clickMs);
                ours[2].push_back(k.growthMiB);
                if (withBare) {
                    const Figures b = runChild(self, "bare", c.shape, mib);
                    bare[0].push_back(b.afterBytesMs);
                    bare[1].push_back(b.clickMs);
                    bare[2].push_back(b.growthMiB);
                }
            }
            const double after = median(ours[0]), click = median(ours[1]), growth = median(ours[2]);
            const double bAfter = withBare ? median(bare[0]) : -1, bClick = withBare ? median(bare[1]) : -1;
            const double bGrowth = withBare ? median(bare[2]) : -1;
            const bool showGoal = mib == (long long)kShowGoalMiB;
            const bool memoryGoal = mib == 10 || mib == 100;
            const bool showOk = after <= kShowGoalMs;
            const bool memoryOk = growth <= kMemoryGoal * double(mib);
            if (!whole || (showGoal && !showOk) || (memoryGoal && !memoryOk))
                met = false;
            std::printf(
                "%s, %lld MiB: Text_R shown %.1f ms after the last byte (click to shown %.1f ms), peak "
                "+%.1f MiB = %.2f x the answer%s\n",
                c.shape, mib, after, click, growth, growth / double(mib),
                whole ? "" : "; THE BOX DOES NOT HOLD THE ANSWER");
            if (withBare)
                std::printf(
                    "%*s bare QPlainTextEdit %.1f ms after the last byte (click to shown %.1f ms), peak "
                    "+%.1f MiB = %.2f x the answer; kivo/bare %.3f x\n",
                    int(std::strlen(c.shape)), "", bAfter, bClick, bGrowth, bGrowth / double(mib),
                    after / bAfter);
            std::printf("RESULT answerwin shape=%s mib=%lld after_ms=%.1f click_ms=%.1f growth_mib=%.1f "
                        "bare_after_ms=%.1f bare_click_ms=%.1f bare_growth_mib=%.1f whole=%d\n",
                c.shape, mib, after, click, growth, bAfter, bClick, bGrowth, whole ? 1 : 0);
            std::fflush(stdout);
        }
    }
    return met ? 0 : 1;
}
