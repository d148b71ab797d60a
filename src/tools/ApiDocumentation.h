#pragma once

#include <QString>

namespace kivo {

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

} // namespace kivo
