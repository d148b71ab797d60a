// SPDX-License-Identifier: MIT
// Cutting the parameter table out of a documentation page: the lazy
// "(.|\n)*?" of the documentation pattern over real page and table sizes,
// through the regex helper and through the explorer's direct search.
#include "BenchSupport.h"

#include "modules/Module_func.h"
#include "platform/system/UiServices.h"
#include "tools/ApiDocumentation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace {

const QString kPattern = QStringLiteral("(<p>请求参数((.|\\n)*?)</table>)");

// A parameter table of about tableBytes bytes (UTF-16 code units * 2), CRLF lines.
QString makeTable(qsizetype tableBytes)
{
    QString table = QStringLiteral("<P>请求参数</P>\r\n<TABLE class=\"params\">\r\n"
                                   "<tr><th>参数名</th><th>类型</th><th>说明</th></tr>\r\n");
    for (int row = 0; table.size() * 2 < tableBytes; ++row)
        table += QStringLiteral("<tr><td>param_%1</td><td>string</td><td>参数%1的说明，可选</td></tr>\r\n")
                     .arg(row);
    return table + QStringLiteral("</TABLE>");
}

// A page of about pageBytes bytes with the table placed tailBytes before its end;
// the filler holds other paragraphs and tables so the search has work to do.
QString makePage(qsizetype pageBytes, const QString &table, qsizetype tailBytes)
{
    const QString filler = QStringLiteral("<p>说明文字 some text about the call</p>\r\n"
                                          "<table><tr><td>x</td></tr></table>\r\n");
    QString head = QStringLiteral("<html><body>\r\n");
    while ((head.size() + table.size()) * 2 + tailBytes < pageBytes)
        head += filler;
    QString tail;
    while (tail.size() * 2 < tailBytes)
        tail += filler;
    return head + table + tail + QStringLiteral("</body></html>\r\n");
}

struct Run
{
    double bestSeconds = 0;
    bool extracted = false;
};

Run timeExtract(const QString &page, const QString &expected, int repeats, benchsupport::RecordingUi &ui)
{
    Run run { 1e9, true };
    for (int i = 0; i < repeats; ++i) {
        ui.messages.clear();
        QElapsedTimer timer;
        timer.start();
        const QString got = kivo::RegexExtract(page, kPattern, QStringLiteral("0"), false, false);
        run.bestSeconds = std::min(run.bestSeconds, timer.nsecsElapsed() / 1e9);
        run.extracted = run.extracted && got == expected && ui.messages.isEmpty();
    }
    return run;
}

bool report(
    const char *name, const QString &page, const QString &table, int repeats, benchsupport::RecordingUi &ui)
{
    const Run run = timeExtract(page, table, repeats, ui);
    std::printf("%-34s page %6.2f MB  table %8.1f KB  best of %d: %8.4f s  %s\n", name,
        page.size() * 2 / 1048576.0, table.size() * 2 / 1024.0, repeats, run.bestSeconds,
        run.extracted ? "extracted" : "FAILED");
    if (!run.extracted && !ui.messages.isEmpty())
        std::printf("    message: %s\n", qUtf8Printable(ui.messages.constLast()));
    return run.extracted;
}

// The explorer's own extraction on the same page.
bool reportFragment(const char *name, const QString &page, const QString &expected, int repeats)
{
    double best = 1e9;
    bool extracted = true;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QString got = kivo::documentationFragment(page);
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        extracted = extracted && got == expected;
    }
    std::printf("%-34s page %6.2f MB  best of %d: %8.4f s  %s\n", name, page.size() * 2 / 1048576.0, repeats,
        best, extracted ? "extracted" : "FAILED");
    return extracted;
}

// openings times "<p>请求参数" that no "</table>" closes: nothing to extract,
// and the time must grow with the page, not with its square.
bool reportUnclosed(int openings, int repeats)
{
    QString page = QStringLiteral("<html><body>\r\n");
    for (int i = 0; i < openings; ++i)
        page += QStringLiteral("<p>请求参数 %1 的说明 text of the row\r\n").arg(i, 6, 10, QLatin1Char('0'));
    double best = 1e9;
    bool empty = true;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        empty = empty && kivo::documentationFragment(page).isEmpty();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    std::printf("unclosed openings %7d  page %6.2f MB  best of %d: %8.4f s  %s\n", openings,
        page.size() * 2 / 1048576.0, repeats, best, empty ? "nothing" : "FAILED");
    return empty;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchsupport::RecordingUi ui;
    kivo::setUiServices(&ui);
    bool ok = true;

    const QString table40k = makeTable(40 * 1024);
    ok &= report("2 MB page, table near the end", makePage(2 * 1048576, table40k, 8 * 1024), table40k, 7, ui);
    ok &= report(
        "10 MB page, table near the end", makePage(10 * 1048576, table40k, 8 * 1024), table40k, 3, ui);

    const QString table1m = makeTable(1048576);
    ok &= report("10 MB page, 1 MB table", makePage(10 * 1048576, table1m, 8 * 1024), table1m, 3, ui);

    // QRegularExpression's small JIT stack gives up silently once the table
    // passes about 20 000 characters; ours must not.
    const QRegularExpression qtRegex(kPattern, QRegularExpression::CaseInsensitiveOption);
    for (const qsizetype kb : { 30, 100 }) {
        const QString table = makeTable(kb * 1024);
        const QString page = makePage(2 * 1048576, table, 8 * 1024);
        const QByteArray name = "2 MB page, " + QByteArray::number(kb) + " KB table";
        ok &= report(name.constData(), page, table, 3, ui);
        const QRegularExpressionMatch qtMatch = qtRegex.match(page);
        std::printf("    QRegularExpression, same page: %s\n",
            qtMatch.hasMatch() && qtMatch.captured(1) == table ? "extracted" : "no match reported");
    }

    // A 20 MB page (UTF-16) with a 10 MB table, past what a fixed 64 MB JIT
    // stack takes.
    const QString table10m = makeTable(10 * 1048576);
    const QString page20m = makePage(20 * 1048576, table10m, 2 * 1048576);
    ok &= report("20 MB page, 10 MB table", page20m, table10m, 3, ui);
    ok &= reportFragment("20 MB page, 10 MB table, direct", page20m, table10m, 3);

    ok &= reportUnclosed(20000, 5);
    ok &= reportUnclosed(200000, 3);

    kivo::setUiServices(nullptr);
    return ok ? 0 : 1;
}
