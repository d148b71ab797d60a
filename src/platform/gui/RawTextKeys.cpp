// SPDX-License-Identifier: MIT
#include "platform/gui/RawTextKeys.h"

#include <QKeyEvent>

namespace kivo {

namespace {

// Turns key events into caret moves and edit checks through the platform's standard key bindings.
// RawTextKeyMove::of looks an event up in a table that pairs each move with its selecting twin,
// and isRawTextEditKey answers whether the key would change the text.
struct MoveKeys
{
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
};

constexpr MoveKeys kMoves[] = {
    { QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar },
    { QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar },
    { QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord },
    { QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord },
    { QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine },
    { QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine },
    { QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage },
    { QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage },
    { QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine },
    { QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine },
    { QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock },
    { QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock },
    { QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument },
    { QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument },
};

} // namespace

std::optional<RawTextKeyMove> RawTextKeyMove::of(const QKeyEvent *e)
{
    for (const MoveKeys &m : kMoves) {
        // The selecting binding is tried first and the result names the plain move with a flag, so
        // Shift+Right gives MoveToNextChar with select set and the view needs one case for both.
        const bool select = e->matches(m.select);
        if (select || e->matches(m.move))
            return RawTextKeyMove { m.move, select };
    }
    return std::nullopt;
}

bool isRawTextEditKey(const QKeyEvent *e)
{
    // The key() tests catch these keys whatever modifiers are held. Typed text counts only when it
    // is printable and neither Control nor Meta is down: "a" is an edit, Ctrl+A and a tab are not.
    return e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)
        || e->matches(QKeySequence::Delete) || e->matches(QKeySequence::Backspace)
        || e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord)
        || e->matches(QKeySequence::DeleteEndOfLine) || e->matches(QKeySequence::DeleteCompleteLine)
        || e->matches(QKeySequence::InsertParagraphSeparator) || e->matches(QKeySequence::InsertLineSeparator)
        || e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete || e->key() == Qt::Key_Return
        || e->key() == Qt::Key_Enter
        || (!e->text().isEmpty() && e->text().at(0).isPrint()
            && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)));
}

} // namespace kivo
