#include "tools/ApiDocumentation.h"

using namespace Qt::StringLiterals;

namespace kivo {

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

} // namespace kivo
