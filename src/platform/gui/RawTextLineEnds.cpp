// SPDX-License-Identifier: MIT
#include "platform/gui/RawTextLineEnds.h"

#include <algorithm>

namespace kivo {

// Maps positions between a raw text and a document that folds each CR LF into one separator. The
// pairs are noted in ascending order with a running count of folded characters, and the lookups
// search those sorted lists by halves.
bool isBlockBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0)
        || c == QChar(0xfdd1);
}

QChar documentChar(QChar c)
{
    return isBlockBreak(c) ? QChar(u'\n') : c;
}

void RawTextLineEnds::rebuild(const QString &raw)
{
    // Keeps the room: an edit rebuilds a map of about the same size.
    m_shiftAt.clear();
    m_shift.clear();
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i + 1 < n; ++i)
        if (raw.at(i) == u'\r' && raw.at(i + 1) == u'\n') {
            addCrLf(i);
            ++i;
        }
}

void RawTextLineEnds::clear()
{
    m_shiftAt = {};
    m_shift = {};
}

qsizetype RawTextLineEnds::rawPosition(qsizetype documentPosition, qsizetype rawLength) const
{
    // Separators strictly before the position count, so a separator's own position maps to its CR.
    // For "a\r\nb\r\nc" the lists are 1, 3 and 1, 2, and document position 4 gives 4 + 2 = 6.
    const auto next = std::lower_bound(m_shiftAt.begin(), m_shiftAt.end(), documentPosition);
    const qsizetype index = next - m_shiftAt.begin();
    return std::min(rawLength, documentPosition + (index > 0 ? m_shift[size_t(index - 1)] : 0));
}

qsizetype RawTextLineEnds::documentPosition(qsizetype rawPosition) const
{
    // The raw position just after separator i is m_shiftAt[i] + 1 + m_shift[i].
    qsizetype lo = 0, hi = qsizetype(m_shiftAt.size());
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (m_shiftAt[size_t(mid)] + 1 + m_shift[size_t(mid)] <= rawPosition)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A raw position between CR and LF has not passed the pair yet and comes out just after the
    // separator.
    return rawPosition - (lo > 0 ? m_shift[size_t(lo - 1)] : 0);
}

size_t RawTextLineEnds::firstFrom(qsizetype documentPosition) const
{
    return size_t(std::lower_bound(m_shiftAt.begin(), m_shiftAt.end(), documentPosition) - m_shiftAt.begin());
}

} // namespace kivo
