// SPDX-License-Identifier: MIT
// A list file of 100,000 calls in the real window: the click on "载入API接口"
// to the list painted, the choice of a line to the tab painted, and each key
// typed into the filter box to the narrowed list painted. Beside it, in the
// same run, a bare QListWidget filled with the same lines and a bare
// QListView over a QSortFilterProxyModel filtered with the same keys.
//
//   bench_explorer_filter [runs (3)]
//
// Also checks that the end of the longest line can be scrolled to. Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise. Exit status 1
// when a goal is missed, 2 when the bench cannot run.

#include "WindowBench.h"

#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStringListModel>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLines = 100000;
constexpr double kLoadGoal = 0.3;
constexpr double kChooseGoal = 0.05;
constexpr double kKeyGoal = 0.05;

using benchsupport::seconds;
using benchsupport::settle;
using benchsupport::upperMedian;

QStringList makeLines()
{
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        lines.append(
            u"接口%1说明|statuses/call_%1|format=&content=&clientip=&page%2|%3|/doc/statuses/call_%1"_s.arg(i)
                .arg(i % 97)
                .arg(i % 3 == 0 ? u"get"_s : u"post"_s));
    // A long line in the middle: its end must still be reachable.
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many.append(u"long_parameter_%1"_s.arg(i));
    lines[kLines / 2] = u"很长的一行|t/long_line|"_s + many.join(u"=&"_s) + u"|post|/doc/t/long_line"_s;
    return lines;
}

// A key as the keyboard gives it: pressed and released on the focused box.
void typeKey(QWidget *w, int key, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

// What a key changes is painted, as the window would after it.
void paintChanges()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    benchsupport::ExplorerBench bench(argc, argv);
    if (!bench.serveDocumentation())
        return 2;

    const QStringList lines = makeLines();
    if (!bench.writeList(lines.join(u"\r\n"_s) + u"\r\n"_s))
        return 2;
    // What is typed, key by key: a path, then a parameter name, erased again.
    const QString typed = u"call_4242"_s;

    std::vector<double> loadS, chooseS, keyS, refLoadS, refKeyS;
    bool ok = true;
    int keptAtEnd = -1;
    bool reachable = false;
    {
        kivo::Form_Weibo window;
        benchsupport::showWindow(window, 2);
        auto *load = window.findChild<QAbstractButton *>(u"Cmd_LoadAPI"_s);
        auto *list = window.findChild<kivo::ApiListView *>(u"List_API"_s);
        auto *filter = window.findChild<QLineEdit *>(u"apiFilterBox"_s);
        if (!load || !list || !filter)
            return 2;
        for (int run = 0; run < runs && ok; ++run) {
            filter->clear();
            QElapsedTimer t;
            t.start();
            load->click();
            settle(&window);
            loadS.push_back(seconds(t));
            ok = list->count() == kLines && bench.ui.messages.isEmpty();

            t.restart();
            list->setCurrentRow(kLines - 1 - run);
            settle(&window);
            chooseS.push_back(seconds(t));

            filter->setFocus();
            for (const QChar c : typed) {
                t.restart();
                typeKey(filter, QChar(c).toUpper().unicode(), QString(c));
                paintChanges();
                keyS.push_back(seconds(t));
            }
            keptAtEnd = list->count();
            for (qsizetype n = 0; n < typed.size(); ++n) {
                t.restart();
                typeKey(filter, Qt::Key_Backspace);
                paintChanges();
                keyS.push_back(seconds(t));
            }
            ok = ok && list->count() == kLines;
        }
        // The long line's end: scrolled to it, its last characters lie in view.
        filter->setText(u"long_line"_s);
        settle(&window);
        QScrollBar *bar = list->horizontalScrollBar();
        bar->setValue(bar->maximum());
        const int needed = list->fontMetrics().horizontalAdvance(list->rowText(0));
        reachable = list->count() == 1 && bar->maximum() + list->viewport()->width() >= needed;
        filter->clear();
    }

    // The references: a bare list widget and a bare filtered view.
    for (int run = 0; run < runs; ++run) {
        QListWidget bare;
        bare.setUniformItemSizes(true);
        bare.resize(306, 534);
        bare.show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        bare.addItems(lines);
        settle(&bare);
        refLoadS.push_back(seconds(t));

        QStringListModel source(lines);
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&source);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        QListView view;
        view.setUniformItemSizes(true);
        view.setModel(&proxy);
        view.resize(306, 534);
        view.show();
        settle(&view);
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            t.restart();
            proxy.setFilterFixedString(typed.first(n));
            paintChanges();
            refKeyS.push_back(seconds(t));
        }
    }

    const double load = upperMedian(loadS), choose = upperMedian(chooseS),
                 key = *std::max_element(keyS.begin(), keyS.end());
    const double keyMedian = upperMedian(keyS), refLoad = upperMedian(refLoadS),
                 refKey = upperMedian(refKeyS);
    // call_4242 and call_42420 to call_42429.
    ok = ok && keptAtEnd == 11 && reachable;
    const bool met = load <= kLoadGoal && choose <= kChooseGoal && key <= kKeyGoal;
    std::printf("%d lines; %d runs\n", kLines, runs);
    std::printf("  load        %8.1f ms (goal <= %.0f ms); bare QListWidget %.1f ms, %.2f x\n", load * 1000,
        kLoadGoal * 1000, refLoad * 1000, load / refLoad);
    std::printf("  choose      %8.1f ms (goal <= %.0f ms)\n", choose * 1000, kChooseGoal * 1000);
    std::printf(
        "  filter key  %8.1f ms slowest, %.1f ms median (goal <= %.0f ms); bare proxy view %.1f ms, %.2f x\n",
        key * 1000, keyMedian * 1000, kKeyGoal * 1000, refKey * 1000, keyMedian / refKey);
    std::printf("  long line's end reachable: %s; %s\n", reachable ? "yes" : "NO", met ? "met" : "MISSED");
    std::printf(
        "RESULT explorer_filter lines=%d load_ms=%.1f ref_load_ms=%.1f choose_ms=%.1f key_max_ms=%.1f "
        "key_median_ms=%.1f ref_key_ms=%.1f %s\n",
        kLines, load * 1000, refLoad * 1000, choose * 1000, key * 1000, keyMedian * 1000, refKey * 1000,
        ok ? "ok" : "FAILED");
    return ok && met ? 0 : 1;
}
