// SPDX-License-Identifier: MIT
#include "platform/gui/RawTextBoxAccessible.h"

#include "platform/gui/RawTextBox.h"
#include "platform/gui/RawTextLineEnds.h"

#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace kivo {

namespace {

// Characters around a position that screen readers get words and sentences from.
constexpr qsizetype kReaderWindow = 4096;

} // namespace

RawTextBoxAccessible::RawTextBoxAccessible(RawTextBox *box)
    : QAccessibleWidget(box, QAccessible::EditableText)
{
}

QAccessibleInterface *RawTextBoxAccessible::factory(const QString &className, QObject *object)
{
    // Qt tries an object's own class name first and then those of its base classes, so a class
    // derived from RawTextBox is served too. The widget check comes before the static_cast, which
    // tests nothing itself.
    if (className == QLatin1StringView(RawTextBox::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new RawTextBoxAccessible(static_cast<RawTextBox *>(object));
    return nullptr;
}

void *RawTextBoxAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The text interface is a second base class, so its address differs from that of this object.
    // The cast must be made before the pointer becomes a void *, or the caller would read the
    // wrong table of functions.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State RawTextBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    s.readOnly = box()->isReadOnly();
    s.editable = !box()->isReadOnly();
    return s;
}

QString RawTextBoxAccessible::text(QAccessible::Text t) const
{
    // A reader that asks for the value gets the whole text; name, description and the rest come
    // from the widget.
    if (t == QAccessible::Value)
        return content();
    return QAccessibleWidget::text(t);
}

void RawTextBoxAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    const auto [from, to] = selected();
    // Index 0 with something selected is the one case that gives a range; a bare caret or another
    // index leaves 0, 0, in step with selectionCount().
    if (selectionIndex == 0 && from != to) {
        *startOffset = int(from);
        *endOffset = int(to);
    }
}

int RawTextBoxAccessible::selectionCount() const
{
    const auto [from, to] = selected();
    return from != to ? 1 : 0;
}

void RawTextBoxAccessible::addSelection(int startOffset, int endOffset)
{
    // There is one selection at most, so adding one replaces the old.
    setSelection(0, startOffset, endOffset);
}

void RawTextBoxAccessible::removeSelection(int)
{
    // Collapses the selection onto the caret, which stays in place.
    setCursorPosition(cursorPosition());
}

void RawTextBoxAccessible::setSelection(int, int startOffset, int endOffset)
{
    RawTextBox *b = box();
    if (b->m_view) {
        b->selectRange(startOffset, endOffset);
        return;
    }
    // The anchor goes to startOffset and the caret to endOffset, so a start greater than the end
    // gives a selection with the caret in front.
    QTextCursor c(b->document());
    c.setPosition(startOffset);
    c.setPosition(endOffset, QTextCursor::KeepAnchor);
    b->setTextCursor(c);
}

int RawTextBoxAccessible::cursorPosition() const
{
    const RawTextBox *b = box();
    return int(b->m_view ? b->m_textView.cursor() : b->textCursor().position());
}

void RawTextBoxAccessible::setCursorPosition(int position)
{
    setSelection(0, position, position);
}

QString RawTextBoxAccessible::text(int startOffset, int endOffset) const
{
    return content().mid(startOffset, endOffset - startOffset);
}

QString RawTextBoxAccessible::textBeforeOffset(
    int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    // -1, 0 and 1 pick the piece before, at and after the offset; around() does the work for all
    // three.
    return around(offset, type, -1, start, end);
}

QString RawTextBoxAccessible::textAfterOffset(
    int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    return around(offset, type, 1, start, end);
}

QString RawTextBoxAccessible::textAtOffset(
    int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    return around(offset, type, 0, start, end);
}

int RawTextBoxAccessible::characterCount() const
{
    return int(content().size());
}

QRect RawTextBoxAccessible::characterRect(int offset) const
{
    const RawTextBox *b = box();
    QRect r;
    if (b->m_view) {
        r = b->m_textView.cursorRectAt(offset).toAlignedRect();
    } else {
        QTextCursor c(b->document());
        // characterCount() includes the document's final separator, so the last place a cursor may
        // stand is one less: 5 for a document showing five characters.
        c.setPosition(std::clamp(offset, 0, b->document()->characterCount() - 1));
        r = b->cursorRect(c);
    }
    // An empty rectangle from the view, for a caret away from the screen, stays empty here rather
    // than turning into a place on the screen.
    return r.isValid() ? QRect(b->viewport()->mapToGlobal(r.topLeft()), r.size()) : QRect();
}

int RawTextBoxAccessible::offsetAtPoint(const QPoint &point) const
{
    const RawTextBox *b = box();
    const QPoint local = b->viewport()->mapFromGlobal(point);
    return int(b->m_view ? b->m_textView.positionAt(local) : b->cursorForPosition(local).position());
}

void RawTextBoxAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    RawTextBox *b = box();
    if (b->m_view) {
        b->selectRange(startIndex, endIndex);
        return;
    }
    setSelection(0, startIndex, endIndex);
    b->ensureCursorVisible();
}

QString RawTextBoxAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return QString();
}

RawTextBox *RawTextBoxAccessible::box() const
{
    return static_cast<RawTextBox *>(widget());
}

QString RawTextBoxAccessible::content() const
{
    const RawTextBox *b = box();
    // Offsets index this string. The view counts raw positions, a CR LF as two; toPlainText has
    // one line feed for each separator, which agrees with the positions of QTextCursor. In
    // document form each call builds the string anew.
    return b->m_view ? b->m_raw : b->toPlainText();
}

std::pair<qsizetype, qsizetype> RawTextBoxAccessible::selected() const
{
    const RawTextBox *b = box();
    if (b->m_view)
        return { b->selectionStart(), b->selectionEnd() };
    const QTextCursor c = b->textCursor();
    return { c.selectionStart(), c.selectionEnd() };
}

// The piece of the given kind at, before (-1) or after (1) offset; words
// and sentences are looked for near it only, lines up to their breaks.
QString RawTextBoxAccessible::around(
    int offset, QAccessible::TextBoundaryType type, int which, int *start, int *end) const
{
    const QString all = content();
    const qsizetype n = all.size();
    *start = *end = -1;
    // An offset equal to n is allowed, as the caret can stand after the last character. When no
    // piece is found, start and end stay -1.
    if (offset < 0 || offset > n)
        return QString();
    if (type == QAccessible::NoBoundary) {
        if (which != 0)
            return QString();
        *start = 0;
        *end = int(n);
        return all;
    }
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
        const auto lineAt = [&](qsizetype p, qsizetype *from, qsizetype *to) {
            qsizetype a = p;
            while (a > 0 && !isBlockBreak(all.at(a - 1)))
                --a;
            qsizetype z = p;
            while (z < n && !isBlockBreak(all.at(z)))
                ++z;
            *from = a;
            *to = z;
        };
        qsizetype a, z;
        lineAt(offset, &a, &z);
        if (which < 0) {
            if (a == 0)
                return QString();
            qsizetype prev = a - 1;
            // Steps over a CR LF as one break. With "ab\r\ncd" and offset 5, a is 4, prev goes
            // from 3 to 2, and the line found is 0 to 2.
            if (prev > 0 && all.at(prev) == u'\n' && all.at(prev - 1) == u'\r')
                --prev;
            lineAt(prev, &a, &z);
        } else if (which > 0) {
            if (z >= n)
                return QString();
            qsizetype next = z + ((all.at(z) == u'\r' && z + 1 < n && all.at(z + 1) == u'\n') ? 2 : 1);
            lineAt(next, &a, &z);
        }
        *start = int(a);
        *end = int(z);
        return all.mid(a, z - a);
    }
    // A slice around the offset keeps the cost down; a word or sentence that reaches beyond 4096
    // characters either way ends at the slice's edge.
    const qsizetype from = std::max<qsizetype>(0, offset - kReaderWindow);
    const qsizetype to = std::min(n, offset + kReaderWindow);
    const QString slice = all.mid(from, to - from);
    QTextBoundaryFinder::BoundaryType kind = QTextBoundaryFinder::Grapheme;
    if (type == QAccessible::WordBoundary)
        kind = QTextBoundaryFinder::Word;
    else if (type == QAccessible::SentenceBoundary)
        kind = QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(kind, slice);
    qsizetype at = offset - from;
    finder.setPosition(at);
    if (which > 0) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return QString();
        at = next;
    } else if (which < 0) {
        // An offset inside a piece first goes back to that piece's start, then one boundary
        // further. In "one two" with words and offset 5 that is 4, then 3, so the piece before is
        // the space between them.
        if (!finder.isAtBoundary())
            finder.toPreviousBoundary();
        const qsizetype prev = finder.toPreviousBoundary();
        if (prev < 0)
            return QString();
        at = prev;
    }
    finder.setPosition(at);
    const qsizetype a = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
    finder.setPosition(at);
    const qsizetype z = finder.toNextBoundary();
    if (a < 0 || z < 0)
        return QString();
    *start = int(from + a);
    *end = int(from + z);
    return slice.mid(a, z - a);
}

} // namespace kivo
