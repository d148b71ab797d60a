// SPDX-License-Identifier: MIT
// Loading and choosing an API list line in the real window: a line with
// 20,000 parameters and a line of 50 MB, beside an ordinary line.
//
//   bench_explorer_choose [runs (3)] [variant]
//
// Load: the click on "载入API接口" to the list painted. Choose: the selection
// of the line to the form built, the documentation shown and the tab painted.
// The documentation page comes from a server on 127.0.0.1 in this process (the
// request's own event loop serves it). Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise. Exit status 1 when a goal is missed, 2 when
// the bench cannot run.

#include "WindowBench.h"

#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr double kGoalSeconds = 3.0;

using benchsupport::seconds;
using benchsupport::settle;
using benchsupport::upperMedian;

struct Variant
{
    const char *name;
    QString line;
    int pairs;
};

bool runVariant(kivo::Form_Weibo &window, benchsupport::ExplorerBench &bench, const Variant &v, int runs)
{
    benchsupport::RecordingUi &ui = bench.ui;
    if (!bench.writeList(v.line + u"\r\n"_s)) {
        std::printf("%s: cannot write the list file\n", v.name);
        return false;
    }
    auto *load = window.findChild<QAbstractButton *>(u"Cmd_LoadAPI"_s);
    auto *list = window.findChild<kivo::ApiListView *>(u"List_API"_s);
    auto *encode = window.findChild<QAbstractButton *>(u"Cmd_utf8Encode"_s);
    auto *plain = window.findChild<QLineEdit *>(u"Text_utf8"_s);
    auto *encoded = window.findChild<QLineEdit *>(u"Text_utf8encode"_s);
    if (!load || !list || !encode || !plain || !encoded)
        return false;

    std::vector<double> loadS, chooseS;
    int pairsSeen = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        load->click();
        settle(&window);
        loadS.push_back(seconds(t));
        if (list->count() != 1) {
            std::printf("%s: the list holds %d lines, messages: %s\n", v.name, int(list->count()),
                qUtf8Printable(ui.messages.join(u" / "_s)));
            return false;
        }
        t.restart();
        list->setCurrentRow(0);
        settle(&window);
        chooseS.push_back(seconds(t));
        pairsSeen = int(window.findChildren<QLineEdit *>(u"Text_ParamValue"_s).size());
    }
    // Still usable: a click on another control does its work at once.
    plain->setText(u"中"_s);
    encode->click();
    const bool usable = encoded->text() == u"%E4%B8%AD"_s;
    const bool ok = pairsSeen == v.pairs && ui.messages.isEmpty() && usable;

    const double loadMedian = upperMedian(loadS), chooseMedian = upperMedian(chooseS);
    const bool met = loadMedian < kGoalSeconds && chooseMedian < kGoalSeconds;
    std::printf("%s: %.1f MiB line, %d pairs; %d runs, medians\n", v.name, v.line.size() / 1048576.0,
        pairsSeen, runs);
    std::printf("  load   %8.3f s (goal < %.0f s)\n", loadMedian, kGoalSeconds);
    std::printf("  choose %8.3f s (goal < %.0f s): %s%s\n", chooseMedian, kGoalSeconds,
        met ? "met" : "MISSED", ok ? "" : "; the form, a message or the window afterwards is wrong");
    std::printf("RESULT explorer_choose variant=%s load_s=%.3f choose_s=%.3f pairs=%d %s\n", v.name,
        loadMedian, chooseMedian, pairsSeen, ok ? "ok" : "FAILED");
    ui.messages.clear();
    return ok && met;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    benchsupport::ExplorerBench bench(argc, argv);
    if (!bench.serveDocumentation())
        return 2;

    int rc = 0;
    {
        kivo::Form_Weibo window;
        benchsupport::showWindow(window, 2);

        QStringList names;
        for (int i = 0; i < 20000; ++i)
            names.append(u"param%1"_s.arg(i));
        const std::vector<Variant> variants = {
            { "ordinary", u"发表一条微博|t/add|format=&content=&clientip|post|/doc/t/add"_s, 3 },
            { "params20000", u"很多参数|t/x|"_s + names.join(u"=&"_s) + u"|get|/doc/t/x"_s, 20000 },
            { "line50mb", QString(50 * 1024 * 1024, u'x') + u"|t/add|format=&content|post|/doc/t/add"_s, 2 },
            { "name50mb", u"长参数名|t/x|format=&"_s + QString(50 * 1024 * 1024, u'n') + u"|get|/doc/t/x"_s,
                2 },
        };
        const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
        for (const Variant &v : variants)
            if ((only.isEmpty() || only == QLatin1String(v.name)) && !runVariant(window, bench, v, runs))
                rc = 1;
    }
    return rc;
}
