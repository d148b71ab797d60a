// SPDX-License-Identifier: MIT
// A 10 MB answer on one line in each tab's answer box, from the text given to
// the box to the box painted: Text_R (post), Text1 (authorization steps) and
// Text_Test (API explorer), in the real window.
//
//   bench_answer_boxes [size-in-MiB (10)] [runs (5)]
//
// Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. Exit status 1
// when Text1 or Text_Test takes more than 1.5 x what Text_R takes, 2 when the
// bench cannot run.

#include "WindowBench.h"

#include "platform/gui/RawTextBox.h"
#include "shell/gui/Form_Weibo.h"

#include <QElapsedTimer>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One line of JSON, as platforms send it, with Chinese text in every record.
QString jsonLine(qsizetype size)
{
    QString s = u"{\"data\":["_s;
    for (int i = 0; s.size() < size; ++i)
        s += u"{\"id\":%1,\"text\":\"微博 #话题#\"},"_s.arg(i);
    s.truncate(size);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const long long mib = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 10;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    benchsupport::WindowBench bench(argc, argv);
    if (!bench.dir.isValid())
        return 2;

    int rc = 0;
    {
        kivo::Form_Weibo window;
        benchsupport::showWindow(window);
        auto *tabs = window.findChild<QTabWidget *>(u"SSTab1"_s);
        const QString answer = jsonLine(qsizetype(mib) << 20);
        struct Box
        {
            const char *name;
            int tab;
        };
        const Box boxes[] = { { "Text_R", 0 }, { "Text1", 1 }, { "Text_Test", 2 } };
        double referenceMs = 0;
        for (const Box &b : boxes) {
            auto *box = window.findChild<kivo::RawTextBox *>(QString::fromLatin1(b.name));
            if (!tabs || !box) {
                std::printf("%s: the box is missing or not a raw text box\n", b.name);
                return 2;
            }
            tabs->setCurrentIndex(b.tab);
            QCoreApplication::processEvents();
            std::vector<double> ms;
            for (int r = 0; r < runs; ++r) {
                box->clear();
                QCoreApplication::processEvents();
                QElapsedTimer t;
                t.start();
                box->setRawText(answer);
                benchsupport::settle(box);
                ms.push_back(benchsupport::milliseconds(t));
            }
            const double median = benchsupport::upperMedian(ms);
            const bool whole = box->rawText() == answer;
            if (referenceMs == 0)
                referenceMs = median;
            const double ratio = median / referenceMs;
            const bool met = whole && ratio <= 1.5;
            if (!met)
                rc = 1;
            std::printf(
                "%s: %lld MiB on one line, set and painted: %.1f ms (median of %d), %.2f x Text_R%s\n",
                b.name, mib, median, runs, ratio, whole ? "" : "; the box does not hold the answer");
            std::printf("RESULT boxes box=%s mib=%lld show_ms=%.1f ratio=%.2f %s\n", b.name, mib, median,
                ratio, whole ? "ok" : "FAILED");
        }
    }
    return rc;
}
