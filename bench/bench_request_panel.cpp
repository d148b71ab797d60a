// SPDX-License-Identifier: MIT
// The panel "请求记录" with a full log (500 records) in the real window: the
// memory the log and the panel take, F12 to the list painted, the choice of a
// row to its pages painted, each key typed into the filter to the narrowed
// list painted, and "只看失败". Beside it, in the same run, a bare QTreeWidget
// holding the same rows and filtered with the same keys by hiding rows.
//
//   bench_request_panel [runs (3)]
//
// Also checks that the panel's controls are not built before it is first
// shown (the window opens as fast as without it). Qt's offscreen platform
// unless QT_QPA_PLATFORM says otherwise. Exit status 1 when a goal is missed,
// 2 when the bench cannot run.

#include "BenchSupport.h"

#include "modules/Module_ini.h"
#include "platform/system/UiServices.h"
#include "requestlog/RequestLog.h"
#include "requestlog/gui/RequestLogDock.h"
#include "shell/gui/Form_Weibo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The log is filled exactly to its capacity, so the list must show this many rows. Any other count
// ends the bench with status 2.
constexpr int kRecords = kivo::RequestLog::kCapacity;
// Goals in seconds. Opening and choosing are judged by their median over the runs, a key by the
// slowest single one.
constexpr double kOpenGoal = 0.3;
constexpr double kChooseGoal = 0.1;
constexpr double kKeyGoal = 0.05;

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Sends press and release straight to the widget instead of queueing them, so the widget has
// handled the key when this returns. What follows from it, such as layout and painting, is left to
// paintChanges. Backspace passes no text because its key code alone says what to do.
void typeKey(QWidget *w, int key, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

// Ends each timed step: a clock read after this call covers the work put off by the step as well
// as the painting.
void paintChanges(QWidget *w)
{
    // Posted events go first because layout requests and deferred updates arrive that way. The
    // repaint then paints at once instead of scheduling a paint, so it must come last to show
    // their result.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    w->repaint();
}

// Requests as a day of work leaves them: token-authorized calls with a form
// body and a JSON answer, some refused, every fifth signed.
void fill(kivo::RequestLog &log)
{
    const QByteArray token = "oauth2-token-0123456789abcdefgh";
    const QByteArray answer = R"({"errcode":0,"msg":"ok","data":{"info":[)"
        + QByteArray(R"({"id":"12","text":"你好","from":"x","timestamp":1700000000},)").repeated(40)
        + R"({"id":"13"}]}})";
    // The number in the path is what the filter is tested on: "call_42" is found in call_42 and in
    // call_420 to call_429, 11 records.
    for (int i = 0; i < kRecords; ++i) {
        const QByteArray path = "/api/statuses/call_" + QByteArray::number(i);
        const QByteArray address = "http://api.example.com" + path
            + "?oauth_consumer_key=appkey&oauth_token=" + token + "&oauth_version=2.0";
        const QByteArray body = "format=json&content=" + QByteArray("%E4%BD%A0%E5%A5%BD+").repeated(20)
            + "&clientip=127.0.0.1&n=" + QByteArray::number(i);
        const kivo::HeaderList headers { { "Host", "api.example.com" },
            { "Content-Type", "application/x-www-form-urlencoded" }, { "Accept-Encoding", "identity" },
            { "User-Agent", "Mozilla/5.0" }, { "Content-Length", QByteArray::number(body.size()) } };
        // Built for each record, but handed to the log only when i is a multiple of 5. The others
        // get a null pointer and count as unsigned.
        kivo::SigningDetails signing { QString::fromLatin1("http://api.example.com" + path),
            u"POST&http%3A%2F%2Fapi.example.com%2Fx&a%3D1"_s, 32, 30, u"c2lnbmF0dXJl"_s };
        const quint64 id = log.begin("POST", address, headers, &body, i % 5 == 0 ? &signing : nullptr);
        // Records 3, 10, 17 and so on are refused, 71 of 500, which gives the failures box
        // something to keep. The successful answers get 0 to 9 trailing spaces, so their sizes
        // differ a little.
        if (i % 7 == 3)
            log.answered(id, 401, { { "Content-Type", "application/json" } }, R"({"errcode":4,"msg":"bad"})");
        else
            log.answered(
                id, 200, { { "Content-Type", "application/json" } }, answer + QByteArray(i % 10, ' '));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Text that is not a number reads as 0 and is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Must come before QApplication is constructed, since the platform plugin is chosen there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchsupport::RecordingUi ui;
    // Messages are recorded instead of shown; one single message makes a run fail. The pointer is
    // cleared again before ui goes out of scope.
    kivo::setUiServices(&ui);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    // Both paths are set before the first window is built, and both lead into the temporary
    // directory.
    kivo::setIniPath(dir.path() + u"/setting.ini"_s);
    kivo::Form_Weibo::setAppDirForTests(dir.path());
    const QString typed = u"call_42"_s;

    // Times in seconds, gathered over all runs. With the seven letters of "call_42", keyS gets 14
    // values a run: seven letters and seven backspaces.
    std::vector<double> openS, chooseS, keyS, failuresS, refKeyS, refFillS;
    bool ok = true;
    bool lazy = false;
    long logKiB = 0, panelKiB = 0;
    int keptAtEnd = -1;
    QList<QStringList> rows;
    for (int run = 0; run < runs && ok; ++run) {
        // A new window for each run, so that each one pays for building the panel again and not
        // only for showing it.
        kivo::Form_Weibo window;
        window.setWindowState(Qt::WindowNoState);
        window.resize(1280, 800);
        window.show();
        QCoreApplication::processEvents();
        kivo::RequestLogDock *dock = window.requestLogDock();
        // Has to be asked before the toggle action is triggered: finding no list here shows that
        // the controls are still unbuilt.
        lazy = !dock->findChild<QTreeWidget *>(u"requestList"_s);
        // Resident memory is read before the fill, after it and after opening. Only the first
        // run's differences are reported, because later runs can reuse memory the process already
        // holds.
        const long before = benchsupport::statusKiB("VmRSS:");
        fill(window.requestLog());
        const long filled = benchsupport::statusKiB("VmRSS:");

        QElapsedTimer t;
        t.start();
        // The action toggles, so this opens the panel only because it is closed in a new window.
        dock->toggleViewAction()->trigger();
        paintChanges(&window);
        openS.push_back(seconds(t));
        const long opened = benchsupport::statusKiB("VmRSS:");
        if (run == 0) {
            logKiB = filled - before;
            panelKiB = opened - filled;
        }
        // Looked up only now, as the controls do not exist before the panel is opened.
        auto *list = dock->findChild<QTreeWidget *>(u"requestList"_s);
        auto *filter = dock->findChild<QLineEdit *>(u"requestFilter"_s);
        auto *failures = dock->findChild<QCheckBox *>(u"onlyFailures"_s);
        if (!list || !filter || !failures || list->topLevelItemCount() != kRecords)
            return 2;
        // The texts are copied once, before any filter is typed, so the reference tree gets the
        // complete list.
        if (rows.isEmpty())
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QStringList row;
                for (int c = 0; c < list->columnCount(); ++c)
                    row << list->topLevelItem(i)->text(c);
                rows << row;
            }

        t.restart();
        // The row moves on by one with each run: with 500 records, 250, then 251, then 252.
        list->setCurrentItem(list->topLevelItem(kRecords / 2 + run));
        paintChanges(&window);
        chooseS.push_back(seconds(t));

        filter->setFocus();
        for (const QChar c : typed) {
            t.restart();
            // Qt's codes for letter keys are those of the capitals, so 'c' is sent as key 'C' with
            // the text "c". Digits and '_' are unchanged by toUpper.
            typeKey(filter, QChar(c).toUpper().unicode(), QString(c));
            paintChanges(&window);
            keyS.push_back(seconds(t));
        }
        // Counts the rows left visible by the whole word, before the backspaces bring the others
        // back.
        keptAtEnd = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            keptAtEnd += list->topLevelItem(i)->isHidden() ? 0 : 1;
        for (qsizetype n = 0; n < typed.size(); ++n) {
            t.restart();
            typeKey(filter, Qt::Key_Backspace);
            paintChanges(&window);
            // Widening the list again counts as a key too, and so can set the slowest time.
            keyS.push_back(seconds(t));
        }
        t.restart();
        failures->setChecked(true);
        paintChanges(&window);
        failuresS.push_back(seconds(t));
        // Clearing the box is not timed.
        failures->setChecked(false);
        ok = ui.messages.isEmpty() && keptAtEnd == 11; // call_42 and call_420 to call_429
    }

    // The reference: a bare tree of the same rows, filtered by hiding rows.
    for (int run = 0; run < runs; ++run) {
        QTreeWidget bare;
        bare.setColumnCount(5);
        bare.setUniformRowHeights(true);
        bare.resize(500, 300);
        bare.show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        // Creating the items is part of the fill time. The tree owns them once they are added, and
        // the pointers are used only while it lives.
        QList<QTreeWidgetItem *> items;
        for (const QStringList &row : std::as_const(rows))
            items << new QTreeWidgetItem(row);
        bare.addTopLevelItems(items);
        paintChanges(&bare);
        refFillS.push_back(seconds(t));
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            t.restart();
            // Takes the prefixes "c", "ca" and so on up to the whole word, as typing would. Only
            // column 2 is searched, and there are no backspaces here.
            const QString needle = typed.first(n);
            for (QTreeWidgetItem *item : std::as_const(items))
                item->setHidden(!item->text(2).contains(needle, Qt::CaseInsensitive));
            paintChanges(&bare);
            refKeyS.push_back(seconds(t));
        }
    }
    kivo::setUiServices(nullptr);

    const double open = benchsupport::median(openS), choose = benchsupport::median(chooseS);
    // The slowest key is held against the goal, since one slow key is enough to be felt. The
    // median is what is compared with the bare tree.
    const double key = *std::max_element(keyS.begin(), keyS.end()), keyMedian = benchsupport::median(keyS);
    // Still in seconds like the other values; the factor 1000 is applied when printing.
    const double failuresMs = benchsupport::median(failuresS);
    const double refFill = benchsupport::median(refFillS), refKey = benchsupport::median(refKeyS);
    // The panel must have been unbuilt in the last run. This counts towards ok, which is kept
    // apart from the time goals in met; the exit status needs both.
    ok = ok && lazy;
    const bool met = open <= kOpenGoal && choose <= kChooseGoal && key <= kKeyGoal;
    std::printf("%d records; %d runs\n", kRecords, runs);
    std::printf("  memory      log %ld KiB, panel opened %ld KiB more\n", logKiB, panelKiB);
    std::printf("  open (F12)  %8.1f ms (goal <= %.0f ms); bare QTreeWidget filled %.1f ms, %.2f x\n",
        open * 1000, kOpenGoal * 1000, refFill * 1000, open / refFill);
    std::printf("  choose      %8.1f ms (goal <= %.0f ms)\n", choose * 1000, kChooseGoal * 1000);
    std::printf(
        "  filter key  %8.1f ms slowest, %.1f ms median (goal <= %.0f ms); bare tree %.1f ms, %.2f x\n",
        key * 1000, keyMedian * 1000, kKeyGoal * 1000, refKey * 1000, keyMedian / refKey);
    std::printf("  只看失败    %8.1f ms\n", failuresMs * 1000);
    std::printf("  panel built on first show: %s; %s\n", lazy ? "yes" : "NO", met ? "met" : "MISSED");
    std::printf(
        "RESULT request_panel records=%d log_kib=%ld panel_kib=%ld open_ms=%.1f ref_fill_ms=%.1f "
        "choose_ms=%.1f key_max_ms=%.1f key_median_ms=%.1f ref_key_ms=%.1f failures_ms=%.1f lazy=%s %s\n",
        kRecords, logKiB, panelKiB, open * 1000, refFill * 1000, choose * 1000, key * 1000, keyMedian * 1000,
        refKey * 1000, failuresMs * 1000, lazy ? "yes" : "no", ok ? "ok" : "FAILED");
    return ok && met ? 0 : 1;
}
