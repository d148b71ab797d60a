// SPDX-License-Identifier: MIT
// A documentation page with a 3 MB parameter table in the real window: from
// the choice of the line to the documentation view painted. Beside it, in the
// same run, a bare QTextBrowser given the same 3 MB table whole, which is what
// the view would have to lay out without the cut.
//
//   bench_explorer_doctable [runs (3)]
//
// Variants: a table of short rows, and one of a few huge rows. The page comes
// from a server on 127.0.0.1 in this process. Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise. Exit status 1 when a goal is missed, 2 when
// the bench cannot run.

#include "WindowBench.h"

#include "platform/gui/DocumentView.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTextBrowser>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr double kGoalSeconds = 1.0;
constexpr qsizetype kTableBytes = 3 * 1024 * 1024;

using benchsupport::seconds;
using benchsupport::settle;
using benchsupport::upperMedian;

QString table(bool hugeRows)
{
    QString rows;
    int i = 0;
    while (rows.toUtf8().size() < kTableBytes) {
        QString chunk;
        for (int n = 0; n < 1000; ++n, ++i) {
            const QString about = hugeRows ? QString(100000, u'说') : u"参数说明，必填"_s;
            chunk += u"<tr><td>param%1</td><td>string</td><td>%2</td></tr>\r\n"_s.arg(i).arg(about);
            if (hugeRows)
                break;
        }
        rows += chunk;
    }
    return u"<p>请求参数</p><table border=1>\r\n"_s + rows + u"</table>"_s;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    benchsupport::ExplorerBench bench(argc, argv);
    if (!bench.serveDocumentation()
        || !bench.writeList(
            u"大表|t/big|format=&content|post|/doc/t/big\r\n小表|t/small|format|get|/doc/t/small\r\n"_s))
        return 2;

    int rc = 0;
    kivo::Form_Weibo window;
    benchsupport::showWindow(window, 2);
    window.findChild<QAbstractButton *>(u"Cmd_LoadAPI"_s)->click();
    auto *list = window.findChild<kivo::ApiListView *>(u"List_API"_s);
    auto *view = window.findChild<kivo::DocumentView *>(u"Web3"_s);
    if (!list || !view || list->count() != 2)
        return 2;

    for (const bool hugeRows : { false, true }) {
        const char *name = hugeRows ? "hugerows" : "rows";
        const QString fragment = table(hugeRows);
        bench.docs.page = (u"<html><body><h1>t/big</h1>"_s + fragment + u"</body></html>"_s).toUtf8();
        std::vector<double> chooseS;
        bool cut = true;
        for (int run = 0; run < runs; ++run) {
            list->setCurrentRow(1);
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            list->setCurrentRow(0);
            settle(&window);
            chooseS.push_back(seconds(t));
            cut = cut && view->bodyHtml().contains(u"官方对该接口说明"_s) && bench.ui.messages.isEmpty();
        }
        // The reference: the whole table laid out by a bare browser view.
        double whole = 0;
        {
            QTextBrowser bare;
            bare.resize(view->size());
            bare.show();
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            bare.setHtml(
                u"<html><body><style>td,p{font-size:12px;}</style>"_s + fragment + u"</body></html>"_s);
            settle(&bare);
            whole = seconds(t);
        }
        const double choose = upperMedian(chooseS);
        const bool met = choose <= kGoalSeconds;
        std::printf("%s: %.1f MiB table; choose to the view painted %.3f s (goal <= %.0f s): %s; the whole "
                    "table in a bare QTextBrowser %.3f s, %.2f x\n",
            name, fragment.toUtf8().size() / 1048576.0, choose, kGoalSeconds, met ? "met" : "MISSED", whole,
            choose / whole);
        std::printf("RESULT explorer_doctable variant=%s mib=%.1f choose_s=%.3f whole_s=%.3f %s\n", name,
            fragment.toUtf8().size() / 1048576.0, choose, whole, cut ? "ok" : "FAILED");
        if (!met || !cut)
            rc = 1;
        bench.ui.messages.clear();
    }
    return rc;
}
