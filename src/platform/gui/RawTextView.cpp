// SPDX-License-Identifier: MIT
#include "platform/gui/RawTextView.h"

#include "platform/gui/RawTextBox.h"
#include "platform/gui/RawTextKeys.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kivo {

namespace {

// Layouts kept for rows off screen before they are all let go.
constexpr size_t kKeptLayouts = 512;

// Compares option fields that bear on how a row is laid out. paint() uses it to notice a new wrap
// mode, tab stop or flag on the document, which makes the kept layouts stale.
bool sameOption(const QTextOption &a, const QTextOption &b)
{
    return a.wrapMode() == b.wrapMode() && a.tabStopDistance() == b.tabStopDistance()
        && a.flags() == b.flags() && a.alignment() == b.alignment() && a.textDirection() == b.textDirection();
}

} // namespace

RawTextView::RawTextView(RawTextBox &box)
    : m_box(box)
{
}

RawTextView::~RawTextView() = default;

void RawTextView::open(std::vector<qsizetype> rows)
{
    // The row starts must ascend and begin with 0, as rowOf searches them by halves and rowEnd
    // reads the following entry.
    m_rows = std::move(rows);
    m_topRow = 0;
    m_topY = 0;
    m_anchor = m_cursor = 0;
    // Negative means no column is being kept for vertical moves.
    m_preferredX = -1;
}

void RawTextView::close()
{
    m_rows = {};
    m_layouts.clear();
    m_blink.stop();
}

void RawTextView::forgetLayouts()
{
    // Unlike relayout(), this touches neither the scroll bars nor the screen.
    m_layouts.clear();
    m_widest = 0;
}

const QString &RawTextView::text() const
{
    // The view holds no text of its own: rows, anchor and caret are positions in the box's m_raw
    // and mean nothing once that changes without a new open().
    return m_box.m_raw;
}

void RawTextView::selectRange(qsizetype anchor, qsizetype position)
{
    // The anchor is taken as given and must lie in the text; moveCursor clamps the position alone.
    m_anchor = anchor;
    moveCursor(position, true);
}

void RawTextView::selectAll()
{
    // Sets both ends directly instead of through moveCursor, so the screen stays where it is
    // rather than jumping to the end of the text.
    m_anchor = 0;
    m_cursor = text().size();
    restartBlink();
    m_box.viewport()->update();
}

void RawTextView::setSelectionQuietly(qsizetype anchor, qsizetype cursor)
{
    // No scrolling, repaint or accessibility event comes from here.
    m_anchor = anchor;
    m_cursor = cursor;
}

bool RawTextView::find(const QString &what, bool backward)
{
    const QString &all = text();
    qsizetype at = -1;
    if (backward) {
        const qsizetype before = selectionStart() - 1;
        // A start of -1 would mean the end of the text to lastIndexOf, so a selection at 0 goes to
        // the wrap-round search below.
        if (before >= 0)
            at = all.lastIndexOf(what, before, Qt::CaseInsensitive);
        if (at < 0)
            at = all.lastIndexOf(what, -1, Qt::CaseInsensitive);
    } else {
        at = all.indexOf(what, selectionEnd(), Qt::CaseInsensitive);
        if (at < 0)
            at = all.indexOf(what, 0, Qt::CaseInsensitive);
    }
    if (at < 0)
        return false;
    // The anchor is at the match's start and the caret at its end, so a forward search goes on
    // from selectionEnd() and a backward one from just before selectionStart().
    m_anchor = at;
    m_preferredX = -1;
    moveCursor(at + what.size(), true);
    return true;
}

qsizetype RawTextView::rowEnd(qsizetype row) const
{
    if (row + 1 >= rowCount())
        return text().size();
    // The break itself is left out: in "ab\r\ncd" the second row starts at 4 and the first ends at
    // 2. No break before the next row means a piece, which ends where the next begins.
    const qsizetype next = rowStart(row + 1);
    if (!isBlockBreak(text().at(next - 1)))
        return next; // a piece of a long line
    if (text().at(next - 1) == u'\n' && next - 2 >= rowStart(row) && text().at(next - 2) == u'\r')
        return next - 2;
    return next - 1;
}

qsizetype RawTextView::rowOf(qsizetype position) const
{
    const auto after = std::upper_bound(m_rows.begin(), m_rows.end(), position);
    // upper_bound puts a position shared by two pieces in the later one: with rows at 0 and 128,
    // position 128 belongs to row 1.
    return std::max<qsizetype>(0, (after - m_rows.begin()) - 1);
}

QTextLayout *RawTextView::layoutOf(qsizetype row) const
{
    auto found = m_layouts.find(row);
    if (found != m_layouts.end())
        return found->second.get();
    // Clearing destroys the layouts handed out so far, so a pointer from layoutOf is good only
    // until another row is asked for.
    if (m_layouts.size() >= kKeptLayouts)
        m_layouts.clear();

    const qsizetype start = rowStart(row);
    auto layout = std::make_unique<QTextLayout>(text().mid(start, rowEnd(row) - start), m_box.font());
    layout->setTextOption(m_box.document()->defaultTextOption());
    layout->setCacheEnabled(true);
    // As QPlainTextEdit lays out a block, so the rows look the same.
    const qreal margin = m_box.document()->documentMargin();
    qreal available = m_box.viewport()->width();
    // A viewport with no width gets a practically endless line instead of a wrap at next to
    // nothing.
    if (available <= 0)
        available = qreal(INT_MAX);
    available -= 2 * margin;
    qreal height = 0;
    qreal widest = 0;
    layout->beginLayout();
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(available);
        line.setPosition(QPointF(margin, height));
        height += line.height();
        if (line.leading() < 0)
            height += std::ceil(line.leading());
        widest = std::max(widest, line.naturalTextWidth() + 2 * margin);
    }
    layout->endLayout();
    // The widest row seen so far; rows not yet laid out are not counted, so it can grow while
    // scrolling.
    m_widest = std::max(m_widest, widest);
    QTextLayout *result = layout.get();
    m_layouts.emplace(row, std::move(layout));
    return result;
}

qreal RawTextView::rowHeight(qsizetype row) const
{
    // The first row's top margin is in rowOffset(), the last row's bottom margin here.
    qreal height = layoutOf(row)->boundingRect().bottom();
    if (row + 1 == rowCount())
        height += m_box.document()->documentMargin();
    return height;
}

QPointF RawTextView::rowOffset() const
{
    // m_topY is how far the top row is scrolled within itself, in pixels, so a tall wrapped row
    // can start above the viewport.
    return QPointF(-m_box.horizontalScrollBar()->value(),
        (m_topRow == 0 ? m_box.document()->documentMargin() : 0) - m_topY);
}

qsizetype RawTextView::positionAt(const QPoint &point) const
{
    QPointF offset = rowOffset();
    qsizetype row = m_topRow;
    if (point.y() < 0 && row > 0) {
        --row; // dragging above the top
    } else {
        for (;;) {
            const qreal h = rowHeight(row);
            // Stops at the row under the point, at the last row or at the first that reaches
            // beyond the viewport, so a point far below does not walk the whole text.
            if (point.y() < offset.y() + h || row + 1 >= rowCount()
                || offset.y() + h > m_box.viewport()->height())
                break;
            offset.ry() += h;
            ++row;
        }
    }
    QTextLayout *layout = layoutOf(row);
    // The row above the top one lies its own height higher than offset.
    const qreal y = point.y() - (row < m_topRow ? offset.y() - rowHeight(row) : offset.y());
    int index = 0;
    if (y < 0 || layout->lineCount() == 0) {
        index = layout->lineCount() ? layout->lineAt(0).xToCursor(point.x() - offset.x()) : 0;
    } else {
        int lineNo = layout->lineCount() - 1;
        for (int i = 0; i < layout->lineCount(); ++i)
            if (y < layout->lineAt(i).rect().bottom()) {
                lineNo = i;
                break;
            }
        index = layout->lineAt(lineNo).xToCursor(point.x() - offset.x());
    }
    return std::min(rowStart(row) + index, rowEnd(row));
}

// The caret's rectangle in the viewport, or an empty one when it is not near the screen.
QRectF RawTextView::cursorRectAt(qsizetype position) const
{
    const qsizetype row = rowOf(position);
    if (row < m_topRow)
        return QRectF();
    QPointF offset = rowOffset();
    // Heights are added up from the top row and the walk ends at the bottom edge, so a caret far
    // down costs about a screenful of layouts.
    for (qsizetype r = m_topRow; r < row; ++r) {
        offset.ry() += rowHeight(r);
        if (offset.y() > m_box.viewport()->height())
            return QRectF();
    }
    QTextLayout *layout = layoutOf(row);
    const int index = int(position - rowStart(row));
    const QTextLine line = layout->lineForTextPosition(index);
    if (!line.isValid())
        return QRectF();
    const qreal x = line.cursorToX(index);
    return QRectF(offset.x() + x, offset.y() + line.y(), m_box.cursorWidth(), line.height());
}

int RawTextView::visibleRowsFromBottom() const
{
    const qreal visible = m_box.viewport()->rect().height() - m_box.document()->documentMargin() - 1;
    qreal y = 0;
    int rows = 0;
    for (qsizetype row = rowCount() - 1; row >= 0; --row) {
        y += rowHeight(row);
        if (y > visible)
            break;
        ++rows;
    }
    return rows;
}

void RawTextView::adjustScrollBars()
{
    QScrollBar *vbar = m_box.verticalScrollBar();
    QScrollBar *hbar = m_box.horizontalScrollBar();
    qsizetype vmax = 0;
    int page = 0;
    if (m_box.isVisible()) {
        page = visibleRowsFromBottom();
        // With 100 rows of which the last 30 fit whole, the bar runs from 0 to 70, where the last
        // row is just in view.
        vmax = std::max<qsizetype>(0, rowCount() - page);
    } else {
        // A hidden box guesses the page from the font's line spacing, which spares laying out rows
        // nobody sees.
        vmax = std::max<qsizetype>(0, rowCount() - 1);
        const int spacing = m_box.fontMetrics().lineSpacing();
        page = spacing != 0 ? m_box.viewport()->height() / spacing : 0;
    }
    // setRange may pull the bar's value in, so the top row is noted first and set again under the
    // new range.
    const qsizetype top = m_topRow;
    vbar->setRange(0, int(std::min<qsizetype>(vmax, INT_MAX)));
    vbar->setPageStep(page);
    vbar->setValue(int(std::min<qsizetype>(top, vbar->maximum())));
    // A maximum below 0, when the rows are narrower than the viewport, is raised to 0 by setRange.
    hbar->setRange(0, int(m_widest) - m_box.viewport()->width());
    hbar->setPageStep(m_box.viewport()->width());
}

void RawTextView::relayout()
{
    m_layouts.clear();
    m_widest = 0;
    adjustScrollBars();
    m_box.viewport()->update();
}

void RawTextView::paint(QPaintEvent *e)
{
    // One kept layout is compared, and a difference drops them all through relayout().
    if (!m_layouts.empty()
        && !sameOption(m_layouts.begin()->second->textOption(), m_box.document()->defaultTextOption()))
        relayout();
    const qreal widestBefore = m_widest;

    QPainter painter(m_box.viewport());
    QPointF offset = rowOffset();
    QRect er = e->rect();
    const QRect viewportRect = m_box.viewport()->rect();
    const qreal margin = m_box.document()->documentMargin();
    painter.setBrushOrigin(offset);
    // As QPlainTextEdit does: the right margin stays clear of selections.
    const int maxX
        = int(offset.x() + std::max<qreal>(viewportRect.width(), m_widest) - margin + m_box.cursorWidth());
    er.setRight(std::min(er.right(), maxX));
    painter.setClipRect(er);
    painter.setPen(m_box.palette().text().color());

    const QPalette::ColorGroup group = m_box.hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selectionFormat;
    selectionFormat.setBackground(m_box.palette().brush(group, QPalette::Highlight));
    selectionFormat.setForeground(m_box.palette().brush(group, QPalette::HighlightedText));
    const qsizetype selFrom = selectionStart();
    const qsizetype selTo = selectionEnd();
    const bool caret = m_cursorOn
        && (!m_box.isReadOnly() || (m_box.textInteractionFlags() & Qt::TextSelectableByKeyboard));

    for (qsizetype row = m_topRow; row < rowCount(); ++row) {
        QTextLayout *layout = layoutOf(row);
        const qreal height = rowHeight(row);
        if (offset.y() + height >= er.top() && offset.y() <= er.bottom()) {
            const qsizetype start = rowStart(row);
            const qsizetype length = rowEnd(row) - start;
            QList<QTextLayout::FormatRange> selections;
            if (selFrom < selTo && selTo > start && selFrom <= start + length) {
                QTextLayout::FormatRange range;
                // For a row at 10 of length 5 and a selection from 12 to 20, start is 2 and length
                // is min(10, 6) - 2 = 4: three characters and the break.
                range.start = int(std::max<qsizetype>(0, selFrom - start));
                // Past the end: the line break is selected too.
                range.length = int(std::min(selTo - start, length + 1) - range.start);
                range.format = selectionFormat;
                if (range.length > 0)
                    selections.append(range);
            }
            layout->draw(&painter, offset, selections, er);
            // Where a piece ends the next one starts, and the caret there is drawn once, on the
            // later row. The last row uses the text's size plus one, so a caret at the very end
            // still shows.
            const qsizetype nextStart = row + 1 < rowCount() ? rowStart(row + 1) : text().size() + 1;
            if (caret && m_cursor >= start && m_cursor <= start + length && m_cursor < nextStart)
                layout->drawCursor(&painter, offset, int(m_cursor - start), m_box.cursorWidth());
        }
        offset.ry() += height;
        if (offset.y() > viewportRect.height())
            break;
    }
    // Painting may have laid out a wider row than before, and the horizontal range must follow.
    // The painter is ended first, since new ranges can scroll the viewport.
    painter.end();
    if (m_widest != widestBefore)
        adjustScrollBars();
}

// A row taller than the box (a long line wrapped in a narrow one) is scrolled
// through before the wheel moves on to the next row.
bool RawTextView::wheel(QWheelEvent *e)
{
    const int delta = e->angleDelta().y();
    if (delta != 0 && !(e->modifiers() & Qt::ControlModifier) && m_topRow < rowCount()) {
        const qreal height = m_box.viewport()->height();
        // One wheel notch is an angle delta of 120: with three lines of 16 pixels it makes a step
        // of 48.
        const qreal step
            = QApplication::wheelScrollLines() * m_box.fontMetrics().lineSpacing() * std::abs(delta) / 120.0;
        const qreal tall = rowHeight(m_topRow) + (m_topRow == 0 ? m_box.document()->documentMargin() : 0);
        // For a row 1000 pixels tall in a box of 300, m_topY goes up to 700; after that the false
        // below leaves the wheel to the caller.
        if (delta < 0 && tall > height && m_topY + height < tall) {
            m_topY = std::min(m_topY + step, tall - height);
            m_box.viewport()->update();
            e->accept();
            return true;
        }
        if (delta > 0 && m_topY > 0) {
            m_topY = std::max<qreal>(0, m_topY - step);
            m_box.viewport()->update();
            e->accept();
            return true;
        }
    }
    return false;
}

void RawTextView::moveCursor(qsizetype position, bool keepAnchor)
{
    m_cursor = std::clamp<qsizetype>(position, 0, text().size());
    if (!keepAnchor)
        m_anchor = m_cursor;
    ensureCursorVisible();
    restartBlink();
    m_box.viewport()->update();
    // Sent last, so that a reader asking back finds the new caret and selection.
    if (QAccessible::isActive()) {
        if (m_anchor != m_cursor) {
            QAccessibleTextSelectionEvent selected(&m_box, int(selectionStart()), int(selectionEnd()));
            selected.setCursorPosition(int(m_cursor));
            QAccessible::updateAccessibility(&selected);
        } else {
            QAccessibleTextCursorEvent moved(&m_box, int(m_cursor));
            QAccessible::updateAccessibility(&moved);
        }
    }
}

// The position `rows` lines up (negative) or down, keeping the column.
qsizetype RawTextView::lineMove(qsizetype position, int rows) const
{
    qsizetype row = rowOf(position);
    QTextLayout *layout = layoutOf(row);
    int index = int(position - rowStart(row));
    QTextLine line = layout->lineForTextPosition(index);
    int lineNo = line.isValid() ? line.lineNumber() : 0;
    // The kept column is used when there is one, so passing through a short line does not lose it.
    const qreal x = m_preferredX >= 0 ? m_preferredX : (line.isValid() ? line.cursorToX(index) : 0);
    for (int step = 0; step < std::abs(rows); ++step) {
        // Goes through the wrapped lines of a row before changing rows; a step above the first
        // line ends at 0, one below the last at the text's size.
        if (rows < 0) {
            if (lineNo > 0) {
                --lineNo;
            } else if (row > 0) {
                --row;
                layout = layoutOf(row);
                lineNo = layout->lineCount() - 1;
            } else {
                return 0;
            }
        } else {
            if (lineNo + 1 < layout->lineCount()) {
                ++lineNo;
            } else if (row + 1 < rowCount()) {
                ++row;
                layout = layoutOf(row);
                lineNo = 0;
            } else {
                return text().size();
            }
        }
    }
    if (layout->lineCount() == 0)
        return rowStart(row);
    return std::min(rowStart(row) + layout->lineAt(lineNo).xToCursor(x), rowEnd(row));
}

void RawTextView::ensureCursorVisible()
{
    const qsizetype row = rowOf(m_cursor);
    const int height = m_box.viewport()->height();
    qsizetype top = m_topRow;
    if (row < top) {
        top = row;
    } else {
        // Visible from the current top?
        qreal y = rowOffset().y();
        qsizetype r = top;
        for (; r < row && y <= height; ++r)
            y += rowHeight(r);
        if (r < row || y + rowHeight(row) > height) {
            // Put the row at the bottom.
            qreal used = rowHeight(row);
            // With rows of 20 pixels in a box of 100, the walk up takes in four more rows, so the
            // new top is row - 4.
            top = row;
            while (top > 0 && used + rowHeight(top - 1) <= height)
                used += rowHeight(--top);
        }
    }
    if (top != m_topRow) {
        m_box.verticalScrollBar()->setValue(int(top));
        // Read back because the bar may hold the value to its range.
        m_topRow = m_box.verticalScrollBar()->value();
        m_topY = 0;
    }
    // A row taller than the box scrolls within itself to the caret's line.
    const qreal above = m_topRow == 0 ? m_box.document()->documentMargin() : 0;
    if (row == m_topRow && above + rowHeight(row) > height) {
        const QTextLine line = layoutOf(row)->lineForTextPosition(int(m_cursor - rowStart(row)));
        if (line.isValid()) {
            const qreal lineTop = above + line.y();
            // Moves by the least that shows the caret's line.
            if (lineTop < m_topY)
                m_topY = lineTop;
            else if (lineTop + line.height() > m_topY + height)
                m_topY = lineTop + line.height() - height;
            m_box.viewport()->update();
        }
    }
    const QRectF caret = cursorRectAt(m_cursor);
    if (caret.isValid() && (caret.left() < 0 || caret.right() > m_box.viewport()->width())) {
        QScrollBar *hbar = m_box.horizontalScrollBar();
        // The bar may not yet know of a wide row just laid out, and setValue would be cut to its
        // old maximum.
        if (hbar->maximum() < int(m_widest) - m_box.viewport()->width())
            adjustScrollBars();
        // Asks for the caret in the middle: at 500 in a viewport of 400 with the bar at 0, the new
        // value is 300.
        hbar->setValue(int(caret.center().x()) + hbar->value() - m_box.viewport()->width() / 2);
    }
}

void RawTextView::copySelection() const
{
    // With nothing selected the clipboard keeps what it has.
    if (selectionStart() == selectionEnd())
        return;
    QGuiApplication::clipboard()->setText(m_box.selectedRawText());
}

// The view's caret moves as QPlainTextEdit's would: by character, word,
// line on screen, page, line and text.
void RawTextView::moveCursorFor(const RawTextKeyMove &key)
{
    const qsizetype row = rowOf(m_cursor);
    const qsizetype start = rowStart(row);
    QTextLayout *layout = layoutOf(row);
    const int index = int(m_cursor - start);
    qsizetype to = m_cursor;
    bool vertical = false;
    switch (key.move) {
    case QKeySequence::MoveToNextChar:
    case QKeySequence::MoveToNextWord:
        // With a selection, a plain step to the next character only collapses it to its end. At a
        // row's end the step goes to the next row's start, over a CR LF as one.
        if (!key.select && m_anchor != m_cursor && key.move == QKeySequence::MoveToNextChar) {
            to = selectionEnd();
        } else if (m_cursor >= rowEnd(row)) {
            to = row + 1 < rowCount() ? rowStart(row + 1) : m_cursor;
        } else {
            to = start
                + layout->nextCursorPosition(index,
                    key.move == QKeySequence::MoveToNextWord ? QTextLayout::SkipWords
                                                             : QTextLayout::SkipCharacters);
        }
        break;
    case QKeySequence::MoveToPreviousChar:
    case QKeySequence::MoveToPreviousWord:
        if (!key.select && m_anchor != m_cursor && key.move == QKeySequence::MoveToPreviousChar) {
            to = selectionStart();
        } else if (index == 0) {
            to = row > 0 ? rowEnd(row - 1) : 0;
        } else {
            to = start
                + layout->previousCursorPosition(index,
                    key.move == QKeySequence::MoveToPreviousWord ? QTextLayout::SkipWords
                                                                 : QTextLayout::SkipCharacters);
        }
        break;
    case QKeySequence::MoveToNextLine:
    case QKeySequence::MoveToPreviousLine:
    case QKeySequence::MoveToNextPage:
    case QKeySequence::MoveToPreviousPage: {
        vertical = true;
        // Set by the first vertical move and kept through those that follow; the other moves clear
        // it below, as do a click and a find.
        if (m_preferredX < 0) {
            const QTextLine line = layout->lineForTextPosition(index);
            m_preferredX = line.isValid() ? line.cursorToX(index) : 0;
        }
        const bool page
            = key.move == QKeySequence::MoveToNextPage || key.move == QKeySequence::MoveToPreviousPage;
        const bool down
            = key.move == QKeySequence::MoveToNextLine || key.move == QKeySequence::MoveToNextPage;
        const int steps = page ? std::max(1, m_box.verticalScrollBar()->pageStep()) : 1;
        to = lineMove(m_cursor, down ? steps : -steps);
        // The view scrolls by the same count before moveCursor checks that the caret shows.
        if (page) {
            QScrollBar *vbar = m_box.verticalScrollBar();
            vbar->setValue(vbar->value() + (down ? steps : -steps));
        }
        break;
    }
    case QKeySequence::MoveToStartOfLine:
    case QKeySequence::MoveToStartOfBlock: {
        const QTextLine line = layout->lineForTextPosition(index);
        to = key.move == QKeySequence::MoveToStartOfLine && line.isValid() ? start + line.textStart() : start;
        break;
    }
    case QKeySequence::MoveToEndOfLine:
    case QKeySequence::MoveToEndOfBlock: {
        const QTextLine line = layout->lineForTextPosition(index);
        // On a wrapped line that is not the row's last, the place after its last character already
        // belongs to the next line, so the caret stops one short: a line from 0 of length 4 gives
        // 3.
        to = key.move == QKeySequence::MoveToEndOfLine && line.isValid()
                && line.lineNumber() + 1 < layout->lineCount()
            ? start + line.textStart() + line.textLength() - 1
            : rowEnd(row);
        break;
    }
    case QKeySequence::MoveToStartOfDocument:
        to = 0;
        break;
    case QKeySequence::MoveToEndOfDocument:
        to = text().size();
        break;
    default:
        break;
    }
    if (!vertical)
        m_preferredX = -1;
    moveCursor(to, key.select);
}

void RawTextView::mousePress(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const qsizetype at = positionAt(e->position().toPoint());
    m_preferredX = -1;
    m_selecting = true;
    moveCursor(at, e->modifiers() & Qt::ShiftModifier);
}

void RawTextView::mouseMove(QMouseEvent *e)
{
    if (!m_selecting || !(e->buttons() & Qt::LeftButton))
        return;
    QPoint point = e->position().toPoint();
    // Each mouse move below the viewport scrolls one row. Above it no such step is needed:
    // positionAt gives the row over the top one and moveCursor scrolls to it.
    if (point.y() > m_box.viewport()->height() && m_topRow + 1 < rowCount())
        m_box.verticalScrollBar()->setValue(m_box.verticalScrollBar()->value() + 1);
    moveCursor(positionAt(point), true);
}

void RawTextView::mouseRelease(QMouseEvent *)
{
    m_selecting = false;
    // Systems with a selection clipboard, such as X11, get the selected text on release, ready for
    // a middle-click paste.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && selectionStart() != selectionEnd())
        clipboard->setText(m_box.selectedRawText(), QClipboard::Selection);
}

void RawTextView::mouseDoubleClick(QMouseEvent *e)
{
    const qsizetype at = positionAt(e->position().toPoint());
    const qsizetype row = rowOf(at);
    const qsizetype start = rowStart(row);
    const QString line = text().mid(start, rowEnd(row) - start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, line);
    finder.setPosition(at - start);
    // A word that starts at the click is taken from there; otherwise the search goes back. In "one
    // two" position 5 gives 4 and 7, so "two" is selected.
    const qsizetype from
        = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
        ? at - start
        : finder.toPreviousBoundary();
    finder.setPosition(at - start);
    const qsizetype to = finder.toNextBoundary();
    // Returns before the anchor moves, so a failed search leaves the selection alone.
    if (from < 0 || to < 0)
        return;
    m_anchor = start + from;
    moveCursor(start + to, true);
}

void RawTextView::contextMenu(QContextMenuEvent *e)
{
    // Qt's own captions, so they follow the program's translation.
    QMenu menu(&m_box);
    QAction *copy = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + u'\t'
        + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
    copy->setEnabled(selectionStart() != selectionEnd());
    QObject::connect(copy, &QAction::triggered, &m_box, [this] { copySelection(); });
    menu.addSeparator();
    QAction *all = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") + u'\t'
        + QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
    QObject::connect(all, &QAction::triggered, &m_box, [this] { m_box.selectRange(0, text().size()); });
    menu.exec(e->globalPos());
}

void RawTextView::restartBlink()
{
    m_blink.stop();
    // The caret shows at once after a move instead of waiting for the next blink, provided the box
    // is a view and has the focus.
    m_cursorOn = m_box.m_view && m_box.hasFocus();
    if (!m_cursorOn)
        return;
    const int flash = QApplication::cursorFlashTime();
    // A flash time of 1000 toggles the caret every 500 ms; under 2 the half would be 0, and the
    // caret stays on without a timer.
    if (flash >= 2)
        m_blink.start(flash / 2, &m_box);
}

void RawTextView::resized()
{
    if (m_box.document()->defaultTextOption().wrapMode() != QTextOption::NoWrap)
        m_layouts.clear();
    relayout();
}

void RawTextView::scrolled()
{
    m_topRow = m_box.verticalScrollBar()->value();
    // The bar counts whole rows, so the new top row is shown from its own top.
    m_topY = 0;
    m_box.viewport()->update();
}

void RawTextView::focusIn()
{
    restartBlink();
    // The selection changes between active and inactive colours too, so the whole viewport is
    // repainted, here and in focusOut().
    m_box.viewport()->update();
}

void RawTextView::focusOut()
{
    m_blink.stop();
    m_cursorOn = false;
    m_box.viewport()->update();
}

void RawTextView::blink()
{
    m_cursorOn = !m_cursorOn;
    m_box.viewport()->update();
}

} // namespace kivo
