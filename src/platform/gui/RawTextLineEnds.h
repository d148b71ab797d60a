// SPDX-License-Identifier: MIT
#pragma once

#include <QChar>
#include <QString>

#include <vector>

namespace kivo {

// What QTextCursor::insertText turns into a block separator (a CR LF counts once).
bool isBlockBreak(QChar c);
// The document's character for a raw one: every kind of line break is one separator.
QChar documentChar(QChar c);

// Where a text document, which folds each CR LF into one separator, stops
// lining up with the raw text: positions map both ways through it. Qt Core
// only, so it is checked without a widget.
class RawTextLineEnds
{
public:
    // Every CR LF of `raw`.
    void rebuild(const QString &raw);
    void clear(); // and gives back the memory
    // A CR LF whose CR is at raw position `cr`, after every one noted so far.
    void addCrLf(qsizetype cr)
    {
        m_shiftAt.push_back(cr - qsizetype(m_shift.size()));
        m_shift.push_back(qsizetype(m_shift.size()) + 1);
    }

    // How many characters longer the raw text is than the document.
    qsizetype folded() const { return m_shift.empty() ? 0 : m_shift.back(); }
    // No further than rawLength.
    qsizetype rawPosition(qsizetype documentPosition, qsizetype rawLength) const;
    qsizetype documentPosition(qsizetype rawPosition) const;

    // The CR LFs in document order: the first at or after a document position,
    // and each one's document position.
    size_t firstFrom(qsizetype documentPosition) const;
    size_t count() const { return m_shiftAt.size(); }
    qsizetype documentAt(size_t index) const { return m_shiftAt[index]; }

private:
    // m_shift[i] is raw position minus document position after the separator
    // at document position m_shiftAt[i].
    std::vector<qsizetype> m_shiftAt;
    std::vector<qsizetype> m_shift;
};

} // namespace kivo
