// SPDX-License-Identifier: MIT
#pragma once

#include "tools/ApiList.h"

#include <QString>

namespace kivo {

// The documentation address of a list line: docRoot with the line's path
// after it, unchanged. Its host is always docRoot's: a path that would make
// the text name another host (a user part "@host", ".other.test", ":port",
// "\\host") gets no address but the one message that names the line.
struct DocumentationAddress
{
    QString url; // empty when refused
    QString refusal;
};

DocumentationAddress documentationAddress(const QString &docRoot, const ApiLine &line);

// The explorer's pattern for a call's parameter table on its documentation page.
inline QString documentationPattern()
{
    return QStringLiteral("(<p>请求参数((.|\n)*?)</table>)");
}

// What RegexExtract of documentationPattern() gives with group list "0", the
// first match only: from the first "<p>请求参数" to the first "</table>" after
// it, both included, case ignored; empty when either is missing. Linear in the
// page and without engine limits, whatever the size of the table.
QString documentationFragment(const QString &html);

// A fragment as the documentation view is given it: whole when the view lays
// it out quickly, else its start up to a row boundary (the table closed), so
// that a table of tens of thousands of rows does not hold the window.
struct ShownDocumentation
{
    QString html;
    qsizetype rowsShown = 0;
    qsizetype rowsLeftOut = 0; // rows of the table not in html
    qsizetype charactersLeftOut = 0;

    bool isCut() const { return charactersLeftOut > 0; }
};

// The view takes about 0.3 ms per table row and a little per character; these
// keep a fragment within about 200 ms.
inline constexpr qsizetype kShownTableRows = 400;
inline constexpr qsizetype kShownDocumentationLength = 200000;

ShownDocumentation shownDocumentation(const QString &fragment, qsizetype maxRows = kShownTableRows,
    qsizetype maxLength = kShownDocumentationLength);

// The one line under a cut fragment: how much was left out, and where the
// whole page is.
QString documentationCutNote(const ShownDocumentation &shown);

} // namespace kivo
