// SPDX-License-Identifier: MIT
#include "tools/ApiDocumentation.h"

#include <QList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// The text between "scheme://" and the first "/", "?" or "#": what every
// reading of an address takes for its user, host and port. A backslash does
// not end it here, since readers disagree on whether it does.
QStringView authorityOf(QStringView url)
{
    const qsizetype scheme = url.indexOf(u"://"_s);
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#')
        ++end;
    return url.sliced(start, end - start);
}

} // namespace

DocumentationAddress documentationAddress(const QString &docRoot, const ApiLine &line)
{
    const QString url = docRoot + line.docPath;
    if (authorityOf(url) == authorityOf(docRoot))
        return { url, {} };
    return { {},
        u"所选行的文档路径“%1”会把文档地址引到 %2 以外的主机，不获取也不打开这个文档：\n%3"_s.arg(
            shownLine(line.docPath), docRoot, shownLine(line.line)) };
}

// The pattern's "(.|\n)*?" spans every character and its lazy end stops at the
// first "</table>", so the first opening that has any "</table>" after it
// matches, and it is the first opening of all: a later one sees no "</table>"
// the first one did not. Searching for the two ends finds that match without
// the engine's retry from every unclosed opening (quadratic) and without its
// stack, which grows with the table.
QString documentationFragment(const QString &html)
{
    static const QString opening = u"<p>请求参数"_s;
    static const QString closing = u"</table>"_s;
    const qsizetype start = html.indexOf(opening, 0, Qt::CaseInsensitive);
    if (start < 0)
        return {};
    const qsizetype end = html.indexOf(closing, start + opening.size(), Qt::CaseInsensitive);
    if (end < 0)
        return {};
    return html.mid(start, end + closing.size() - start);
}

namespace {

// The start of each row: "<tr" followed by ">" or white space, any case.
QList<qsizetype> rowStarts(const QString &html)
{
    static const QString opening = u"<tr"_s;
    QList<qsizetype> starts;
    for (qsizetype at = html.indexOf(opening, 0, Qt::CaseInsensitive); at >= 0;
         at = html.indexOf(opening, at + opening.size(), Qt::CaseInsensitive)) {
        const qsizetype next = at + opening.size();
        if (next < html.size() && (html[next] == u'>' || html[next].isSpace()))
            starts.append(at);
    }
    return starts;
}

} // namespace

ShownDocumentation shownDocumentation(const QString &fragment, qsizetype maxRows, qsizetype maxLength)
{
    const QList<qsizetype> rows = rowStarts(fragment);
    if (rows.size() <= maxRows && fragment.size() <= maxLength)
        return { fragment, rows.size(), 0, 0 };

    // Whole rows only: the cut falls where a row starts, within both limits.
    const auto cutBefore = [&](qsizetype row) { return row < rows.size() ? rows[row] : fragment.size(); };
    qsizetype kept = std::min(rows.size(), maxRows);
    while (kept > 0 && cutBefore(kept) > maxLength)
        --kept;
    qsizetype cut = cutBefore(kept);
    if (cut > maxLength) {
        // No row boundary within the length (no table rows, or the first row
        // too long): cut in text, or before the tag the length ends in.
        const qsizetype tagOpen = fragment.lastIndexOf(u'<', maxLength - 1);
        const qsizetype tagClose = fragment.lastIndexOf(u'>', maxLength - 1);
        cut = tagOpen > tagClose ? tagOpen : maxLength;
        if (cut > 0 && fragment[cut - 1].isHighSurrogate())
            --cut;
    }
    ShownDocumentation shown;
    shown.html = fragment.first(cut) + u"</table>"_s;
    shown.rowsShown = std::count_if(rows.cbegin(), rows.cend(), [cut](qsizetype at) { return at < cut; });
    shown.rowsLeftOut = rows.size() - shown.rowsShown;
    shown.charactersLeftOut = fragment.size() - cut;
    return shown;
}

QString documentationCutNote(const ShownDocumentation &shown)
{
    const QString leftOut = shown.rowsLeftOut > 0 ? u"%1 行"_s.arg(shown.rowsLeftOut)
                                                  : u"%1 个字符"_s.arg(shown.charactersLeftOut);
    return u"参数表太大，这里只显示了前 %1 行，略去 %2；完整的页面请点“官方对该接口说明”打开。"_s
        .arg(shown.rowsShown)
        .arg(leftOut);
}

} // namespace kivo
