// SPDX-License-Identifier: MIT
// A 10 MB answer in the result box of the API explorer: from the click on
// "测试结果" to the text painted, then scrolling through it.
//
//   bench_explorer_answer [size-in-MiB (10)] [runs (5)]
//
// Three answers: 64 KiB (the reference: what painting the box costs), the big
// one with a line per record, and the big one on a single line as platforms
// usually send JSON. They come from a server in a child process on 127.0.0.1;
// the window is the real one, on Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise. Exit status 1 when a goal is missed, 2 when
// the bench cannot run.

#include "WindowBench.h"

#include "modules/Module_ini.h"
#include "platform/gui/RawTextBox.h"
#include "platform/system/Dictionary.h"
#include "platform/system/UiServices.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiExplorerTab.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using benchsupport::median;
using benchsupport::milliseconds;
using benchsupport::sendAll;
using benchsupport::statusKiB;

constexpr double kShowGoalMs = 1000;
constexpr double kFrameMs = 1000.0 / 60; // one frame at 60 Hz

// A timeline answer of about `bytes` bytes: one record per line, or all of it
// on a single line as a platform usually sends it.
std::string makeAnswer(long long bytes, bool lineBreaks)
{
    std::string s = "{\"data\":{\"info\":[";
    s.reserve(size_t(bytes) + 512);
    const char *br = lineBreaks ? "\n" : "";
    s += br;
    for (long long i = 0; (long long)s.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        s.append("{\"id\":\"").append(n).append("\",\"name\":\"user_").append(n);
        s.append("\",\"nick\":\"用户").append(n).append("\",\"text\":\"这是第").append(n);
        s.append("条微博 #话题# http://s.example/").append(n).append(" some text\",\"timestamp\":");
        s.append(std::to_string(1336000000 + i)).append(",\"type\":1},").append(br);
    }
    s += "{}]},\"errcode\":0,\"msg\":\"ok\",\"ret\":0}";
    s += br;
    return s;
}

struct Variant
{
    const char *name; // also the first segment of its API path
    int row; // in kivoapi.txt
    std::string answer;
    int runs;
    int steps; // per kind of scrolling
};

// Answers GETs: /doc/... with a small page holding a parameter table, /NAME/...
// with that variant's answer. One request per connection.
[[noreturn]] void runServer(int listenFd, const std::vector<Variant> &variants)
{
    const std::string doc = "<html><body><p>请求参数</p><table><tr><td>format</td><td>json</td></tr></table>"
                            "</body></html>";
    for (;;) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        const std::string head = benchsupport::readHead(fd);
        const size_t sp = head.find(' ');
        const std::string target = sp == std::string::npos ? std::string() : head.substr(sp + 1, 64);
        const std::string *body = &doc;
        std::string type = "text/html; charset=utf-8";
        for (const Variant &v : variants) {
            const size_t n = std::strlen(v.name);
            if (target.size() > n + 1 && target[0] == '/' && target.compare(1, n, v.name) == 0
                && target[n + 1] == '/') {
                body = &v.answer;
                type = "application/json; charset=utf-8";
            }
        }
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: " + type
            + "\r\nContent-Length: " + std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n";
        if (sendAll(fd, header.data(), header.size()))
            sendAll(fd, body->data(), body->size());
        benchsupport::closeAnswered(fd);
    }
}

void setUpAppDir(const QString &dir, const QString &server)
{
    kivo::setIniPath(dir + u"/setting.ini"_s);
    const QString section = kivo::settingsSection();
    // A token that is fresh: no exchange before the call.
    const QList<std::pair<QString, QString>> keys = {
        { u"baseUrl"_s, server + u"/{0}"_s },
        { u"App_Key"_s, u"801000271"_s },
        { u"App_Secret"_s, u"secret"_s },
        { u"accesstoken2_0"_s, u"token20"_s },
        { u"refreshtoken2_0"_s, u"refresh20"_s },
        { u"expiretime2_0"_s, u"604800"_s },
        { u"getTokenTime"_s, QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s) },
        { u"oauth2Host"_s, server },
        { u"docRoot"_s, server },
    };
    for (const auto &[key, value] : keys)
        kivo::SetIniValue(section, key, value);
}

// The text as the answer came, without the breaks a box may show.
QString boxText(QWidget *box)
{
    if (auto *raw = qobject_cast<kivo::RawTextBox *>(box))
        return raw->rawText();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        return plain->toPlainText();
    if (auto *rich = qobject_cast<QTextEdit *>(box))
        return rich->toPlainText();
    return {};
}

void clearBox(QWidget *box)
{
    if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        plain->clear();
    else if (auto *rich = qobject_cast<QTextEdit *>(box))
        rich->clear();
    QCoreApplication::processEvents();
}

struct Steps
{
    double medianMs = 0;
    double maxMs = 0;
};

// Each step: the bar moved and the viewport painted.
Steps scroll(QAbstractScrollArea *box, QScrollBar *bar, const std::vector<int> &values)
{
    std::vector<double> ms;
    for (const int value : values) {
        QElapsedTimer t;
        t.start();
        bar->setValue(value);
        box->viewport()->repaint();
        ms.push_back(milliseconds(t));
    }
    return { median(ms), *std::max_element(ms.begin(), ms.end()) };
}

// Returns false when the answer could not be shown at all; `met` is cleared
// when a goal is missed.
// The small answer's median step, the cost of painting the box itself.
double referenceStepMs = 0;

bool runVariant(kivo::Form_Weibo &window, benchsupport::RecordingUi &ui, const Variant &v, bool *met)
{
    const int runs = v.runs;
    auto *list = window.findChild<kivo::ApiListView *>(u"List_API"_s);
    auto *test = window.findChild<QPushButton *>(u"Cmd_Test"_s);
    auto *box = window.findChild<QAbstractScrollArea *>(u"Text_Test"_s);
    if (!list || !test || !box || list->count() <= v.row) {
        std::printf("%s: the explorer's list, Cmd_Test or Text_Test is missing\n", v.name);
        return false;
    }
    list->clearSelection();
    list->setCurrentRow(v.row);
    QCoreApplication::processEvents();
    const kivo::ApiEntry entry = window.apiExplorerTab()->currentEntry();
    if (!ui.messages.isEmpty() || !entry.api.line.startsWith(QString::fromLatin1(v.name))) {
        std::printf(
            "%s: choosing the entry failed: %s\n", v.name, qUtf8Printable(ui.messages.join(u" / "_s)));
        return false;
    }
    const QString expected = QString::fromStdString(v.answer);

    // The same call without the window: what fetching and decoding costs alone.
    std::vector<double> fetch, show;
    for (int r = 0; r < runs; ++r) {
        kivo::Dictionary param;
        param.add(u"format"_s, QString());
        param.add(u"reqnum"_s, QString());
        QElapsedTimer t;
        t.start();
        const QString got = window.client().httpGet(entry.api.apiPath, &param, true);
        fetch.push_back(milliseconds(t));
        if (got != expected) {
            std::printf("%s: the fetched answer differs from the one sent\n", v.name);
            return false;
        }
    }

    long hwm = 0;
    for (int r = 0; r < runs; ++r) {
        clearBox(box);
        QElapsedTimer t;
        t.start();
        test->click();
        benchsupport::settle(box->viewport());
        show.push_back(milliseconds(t));
        hwm = std::max(hwm, statusKiB("VmHWM:"));
        if (!ui.messages.isEmpty() || boxText(box) != expected) {
            std::printf("%s: the result box does not hold the answer; %s\n", v.name,
                qUtf8Printable(ui.messages.join(u" / "_s)));
            return false;
        }
    }

    QScrollBar *bar = box->verticalScrollBar();
    std::vector<int> jumps, lines;
    const int max = bar->maximum();
    const int n = v.steps;
    for (int i = 0; i < n; ++i) // across the range, out of order
        jumps.push_back(n > 1 ? int((long long)max * ((i * 37) % n) / (n - 1)) : max / 2);
    const int middle = max / 2;
    for (int i = 1; i <= n; ++i)
        lines.push_back(std::min(max, middle + i * 3 * bar->singleStep())); // wheel-sized steps
    const Steps jump = scroll(box, bar, jumps);
    const Steps wheel = scroll(box, bar, lines);
    QScrollBar *hbar = box->horizontalScrollBar();
    std::vector<int> across;
    for (int i = 0; i < n; ++i)
        across.push_back(n > 1 ? int((long long)hbar->maximum() * i / (n - 1)) : hbar->maximum() / 2);
    bar->setValue(0);
    const Steps sideways = scroll(box, hbar, across);

    const double showMs = median(show);
    const bool showOk = showMs < kShowGoalMs;
    // Smooth: a step within one frame, or no slower than with a small answer
    // (then the size of the answer costs nothing and the rest is painting).
    const bool reference = std::strcmp(v.name, "small") == 0;
    const double stepMs = std::max({ jump.medianMs, wheel.medianMs, sideways.medianMs });
    if (reference)
        referenceStepMs = stepMs;
    const bool scrollOk = stepMs <= kFrameMs || stepMs <= 1.5 * referenceStepMs;
    if (!reference)
        *met = *met && showOk && scrollOk;
    auto verdict = [reference](bool ok) { return reference ? "reference" : ok ? "met" : "MISSED"; };
    std::printf("%s: %.2f MiB answer, %d lines, in a %s of %dx%d; %d runs, medians\n", v.name,
        double(v.answer.size()) / 1048576.0, int(std::count(v.answer.begin(), v.answer.end(), '\n')),
        box->metaObject()->className(), box->viewport()->width(), box->viewport()->height(), runs);
    std::printf("  fetch and decode alone       %8.1f ms\n", median(fetch));
    std::printf("  click to text painted        %8.1f ms (goal < %.0f ms): %s; VmHWM %.1f MiB\n", showMs,
        kShowGoalMs, verdict(showOk), hwm / 1024.0);
    std::printf(
        "  %3d jumps across the range   %8.2f ms per step, worst %.2f ms\n", n, jump.medianMs, jump.maxMs);
    std::printf(
        "  %3d wheel steps (3 lines)    %8.2f ms per step, worst %.2f ms\n", n, wheel.medianMs, wheel.maxMs);
    std::printf("  %3d steps sideways           %8.2f ms per step, worst %.2f ms\n", n, sideways.medianMs,
        sideways.maxMs);
    std::printf("  scrolling (goal: a step within a 60 Hz frame, %.1f ms, or within 1.5 x the small answer's "
                "%.2f ms): %s\n",
        kFrameMs, referenceStepMs, verdict(scrollOk));
    std::printf("RESULT explorer variant=%s mib=%.2f show_ms=%.1f fetch_ms=%.1f step_ms=%.2f jump_ms=%.2f "
                "jump_max_ms=%.2f wheel_ms=%.2f wheel_max_ms=%.2f side_ms=%.2f side_max_ms=%.2f\n",
        v.name, double(v.answer.size()) / 1048576.0, showMs, median(fetch), stepMs, jump.medianMs, jump.maxMs,
        wheel.medianMs, wheel.maxMs, sideways.medianMs, sideways.maxMs);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const long long sizeMiB = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 10;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // "small" is the reference: the same box with an answer that costs nothing
    // to hold. A single long line is slow to lay out, so it gets fewer rounds.
    const std::vector<Variant> variants = {
        { "small", 0, makeAnswer(64 * 1024, true), runs, 50 },
        { "lines", 1, makeAnswer(sizeMiB * 1048576, true), runs, 50 },
        { "oneline", 2, makeAnswer(sizeMiB * 1048576, false), 1, 3 },
    };

    unsigned short port = 0;
    const int listenFd = benchsupport::listenOnLoopback(&port);
    if (listenFd < 0) {
        std::perror("server");
        return 2;
    }
    const pid_t server = ::fork(); // before any Qt thread exists
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the bench
        runServer(listenFd, variants);
    }
    ::close(listenFd);
    const QString base = u"http://127.0.0.1:%1"_s.arg(port);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        ::kill(server, SIGTERM);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // A desktop-sized screen, so the box is as large as on a real one.
        const QString config = dir.filePath(u"offscreen.json"_s);
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,"height":1080,)"
                    R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", (u"offscreen:configfile="_s + config).toLocal8Bit());
    }

    int exitCode = 0;
    bool met = true;
    {
        QApplication app(argc, argv);
        benchsupport::RecordingUi ui;
        kivo::setUiServices(&ui);
        setUpAppDir(dir.path(), base);
        benchsupport::writeGbk(dir.filePath(u"kivoapi.txt"_s),
            u"small 主页时间线|small/home_timeline|format=&reqnum|get|/doc/home_timeline\r\n"
            u"lines 主页时间线|lines/home_timeline|format=&reqnum|get|/doc/home_timeline\r\n"
            u"oneline 主页时间线|oneline/home_timeline|format=&reqnum|get|/doc/home_timeline\r\n"_s);
        kivo::Form_Weibo::setAppDirForTests(dir.path());
        {
            kivo::Form_Weibo window;
            window.showMaximized();
            QElapsedTimer wait;
            wait.start();
            while (!(window.windowHandle() && window.windowHandle()->isExposed()) && wait.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            window.apiExplorerTab()->Cmd_LoadAPI_Click();
            if (!ui.messages.isEmpty()) {
                std::printf("loading kivoapi.txt failed: %s\n", qUtf8Printable(ui.messages.join(u" / "_s)));
                exitCode = 2;
            }
            for (const Variant &v : variants) {
                if (exitCode == 0 && !runVariant(window, ui, v, &met))
                    exitCode = 2;
            }
        }
        kivo::setUiServices(nullptr);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    if (exitCode != 0)
        return exitCode;
    return met ? 0 : 1;
}
