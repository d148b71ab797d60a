// SPDX-License-Identifier: MIT
#include "platform/gui/RawTextBox.h"

#include "platform/gui/RawTextBoxAccessible.h"
#include "platform/gui/RawTextFindLine.h"
#include "platform/gui/RawTextKeys.h"
#include "platform/gui/RawTextLineEnds.h"
#include "platform/gui/RawTextScan.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Layouts kept for rows off screen before they are all let go.
constexpr size_t kKeptLayouts = 512;

qsizetype s_documentLimit = RawTextBox::kMaxDocumentLength;

bool sameOption(const QTextOption &a, const QTextOption &b)
{
    return a.wrapMode() == b.wrapMode() && a.tabStopDistance() == b.tabStopDistance()
        && a.flags() == b.flags() && a.alignment() == b.alignment() && a.textDirection() == b.textDirection();
}

} // namespace

RawTextBox::RawTextBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(RawTextBoxAccessible::factory);
        return true;
    }();
    Q_UNUSED(installed);
    connect(document(), &QTextDocument::contentsChange, this, &RawTextBox::onContentsChange);
}

RawTextBox::~RawTextBox() = default;

void RawTextBox::setDocumentLimitForTests(qsizetype limit)
{
    s_documentLimit = limit < 0 ? kMaxDocumentLength : limit;
}

void RawTextBox::setRawText(const QString &text)
{
    RawTextScan scan = RawTextScan::of(text, kMaxLineLength, kPieceLength);
    const bool view = text.size() > s_documentLimit || scan.longest > kMaxLineLength;
    const QString viewedBefore = m_view ? m_raw : QString(); // for screen readers
    // Set first: a slot reacting to the new text may ask for it.
    m_raw = text;
    m_tracking = true;
    m_setting = true;
    const auto done = qScopeGuard([this] { m_setting = false; });
    m_layouts.clear();
    m_widest = 0;
    if (!view) {
        m_view = false;
        m_rows = {};
        m_blink.stop();
        m_lineEnds = std::move(scan.lineEnds);
        setPlainText(text);
        return;
    }
    m_lineEnds.clear();
    m_rows = std::move(scan.rows);
    m_view = true;
    m_topRow = 0;
    m_topY = 0;
    m_anchor = m_cursor = 0;
    m_preferredX = -1;
    if (!document()->isEmpty())
        setPlainText(QString());
    horizontalScrollBar()->setValue(0);
    adjustViewScrollBars();
    restartBlink();
    viewport()->update();
    m_setting = false;
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent updated(this, 0, viewedBefore, text);
        QAccessible::updateAccessibility(&updated);
    }
    emit textChanged();
}

QString RawTextBox::rawText() const
{
    return m_tracking ? m_raw : toPlainText();
}

QMimeData *RawTextBox::createMimeDataFromSelection() const
{
    if (!m_tracking)
        return QPlainTextEdit::createMimeDataFromSelection();
    auto *data = new QMimeData;
    if (m_view) {
        data->setText(selectedRawText());
        return data;
    }
    const QTextCursor cursor = textCursor();
    const qsizetype from = rawPosition(cursor.selectionStart());
    const qsizetype to = rawPosition(cursor.selectionEnd());
    data->setText(m_raw.mid(from, to - from));
    return data;
}

qsizetype RawTextBox::selectionStart() const
{
    return m_view ? std::min(m_anchor, m_cursor) : rawPosition(textCursor().selectionStart());
}

qsizetype RawTextBox::selectionEnd() const
{
    return m_view ? std::max(m_anchor, m_cursor) : rawPosition(textCursor().selectionEnd());
}

QString RawTextBox::selectedRawText() const
{
    const qsizetype from = selectionStart();
    return rawText().mid(from, selectionEnd() - from);
}

void RawTextBox::selectRange(qsizetype anchor, qsizetype position)
{
    const qsizetype n = rawText().size();
    anchor = std::clamp<qsizetype>(anchor, 0, n);
    position = std::clamp<qsizetype>(position, 0, n);
    if (!m_view) {
        QTextCursor c(document());
        c.setPosition(int(m_tracking ? documentPosition(anchor) : anchor));
        c.setPosition(int(m_tracking ? documentPosition(position) : position), QTextCursor::KeepAnchor);
        setTextCursor(c);
        return;
    }
    m_anchor = anchor;
    moveViewCursor(position, true);
}

// Document side.

void RawTextBox::onContentsChange(int position, int removed, int added)
{
    if (m_setting)
        return;
    if (m_view) {
        // Someone gave the document a text of its own (setPlainText, clear,
        // an insertion through QPlainTextEdit's own calls): it is what the box
        // holds now.
        m_view = false;
        m_rows = {};
        m_layouts.clear();
        m_blink.stop();
        forgetRawText();
        viewport()->update();
        return;
    }
    // A change of formats alone reports the same length removed and added.
    if (m_tracking && (removed != added || !documentMatches(position, added)))
        applyEdit(position, removed, added);
}

// The edit made in the document, made in the raw text too: the lines it does
// not touch keep their line ends, CR LF included. A new line end is the
// document's LF.
void RawTextBox::applyEdit(qsizetype position, qsizetype removed, qsizetype added)
{
    const qsizetype oldLength = m_raw.size() - m_lineEnds.folded();
    const qsizetype newLength = document()->characterCount() - 1;
    // Qt may count the document's closing separator in both.
    const qsizetype over
        = std::max({ qsizetype(0), position + removed - oldLength, position + added - newLength });
    removed -= over;
    added -= over;
    if (position < 0 || removed < 0 || added < 0 || oldLength - removed != newLength - added) {
        forgetRawText();
        return;
    }
    QTextCursor cursor(document());
    cursor.setPosition(int(position));
    cursor.setPosition(int(position + added), QTextCursor::KeepAnchor);
    QString inserted = cursor.selectedText();
    if (inserted.size() != added) {
        forgetRawText();
        return;
    }
    inserted.replace(QChar::ParagraphSeparator, u'\n');

    // Qt reports a range that may reach past the characters that changed:
    // what stays the same at either end keeps its raw form.
    const qsizetype from = rawPosition(position);
    const QStringView old = QStringView(m_raw).mid(from, rawPosition(position + removed) - from);
    qsizetype oldStart = 0, newStart = 0;
    while (oldStart < old.size() && newStart < inserted.size()) {
        const bool crlf = old[oldStart] == u'\r' && oldStart + 1 < old.size() && old[oldStart + 1] == u'\n';
        if (documentChar(old[oldStart]) != inserted[newStart])
            break;
        oldStart += crlf ? 2 : 1;
        ++newStart;
    }
    qsizetype oldEnd = old.size(), newEnd = inserted.size();
    while (oldEnd > oldStart && newEnd > newStart) {
        const bool crlf = old[oldEnd - 1] == u'\n' && oldEnd - 2 >= oldStart && old[oldEnd - 2] == u'\r';
        if (documentChar(old[oldEnd - 1]) != inserted[newEnd - 1])
            break;
        oldEnd -= crlf ? 2 : 1;
        --newEnd;
    }
    QString replacement = inserted.mid(newStart, newEnd - newStart);
    const qsizetype at = from + oldStart;
    const qsizetype end = from + oldEnd;
    // A lone CR now followed by an LF would read as one line end where the
    // document has two: the LF's line end becomes a CR LF.
    const QChar next = !replacement.isEmpty() ? replacement.front()
        : end < m_raw.size()                  ? m_raw.at(end)
                                              : QChar();
    if (at > 0 && m_raw.at(at - 1) == u'\r' && next == u'\n')
        replacement.prepend(u'\r');
    m_raw.replace(at, end - at, replacement);
    m_lineEnds.rebuild(m_raw);
    if (m_raw.size() - m_lineEnds.folded() != newLength)
        forgetRawText();
}

void RawTextBox::forgetRawText()
{
    m_tracking = false;
    m_raw = QString();
    m_lineEnds.clear();
}

qsizetype RawTextBox::rawPosition(qsizetype documentPosition) const
{
    return m_lineEnds.rawPosition(documentPosition, m_raw.size());
}

qsizetype RawTextBox::documentPosition(qsizetype rawPosition) const
{
    return m_lineEnds.documentPosition(rawPosition);
}

// Whether the document from `position` on holds what the raw text puts there.
bool RawTextBox::documentMatches(int position, int length) const
{
    const int end = std::min(position + length, document()->characterCount() - 1);
    if (position >= end)
        return true;
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    const QString shown = cursor.selectedText();
    if (shown.size() != end - position)
        return false;

    size_t next = m_lineEnds.firstFrom(position);
    qsizetype raw = rawPosition(position);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QChar expected = QChar::ParagraphSeparator;
        if (next < m_lineEnds.count() && m_lineEnds.documentAt(next) == position + i) {
            raw += 2; // a CR LF
            ++next;
        } else if (raw < m_raw.size()) {
            const QChar c = m_raw.at(raw++);
            if (!isBlockBreak(c))
                expected = c;
        } else {
            return false;
        }
        if (shown.at(i) != expected)
            return false;
    }
    return true;
}

// View side.

qsizetype RawTextBox::rowEnd(qsizetype row) const
{
    if (row + 1 >= rowCount())
        return m_raw.size();
    const qsizetype next = rowStart(row + 1);
    if (!isBlockBreak(m_raw.at(next - 1)))
        return next; // a piece of a long line
    if (m_raw.at(next - 1) == u'\n' && next - 2 >= rowStart(row) && m_raw.at(next - 2) == u'\r')
        return next - 2;
    return next - 1;
}

qsizetype RawTextBox::rowOf(qsizetype position) const
{
    const auto after = std::upper_bound(m_rows.begin(), m_rows.end(), position);
    return std::max<qsizetype>(0, (after - m_rows.begin()) - 1);
}

QTextLayout *RawTextBox::layoutOf(qsizetype row) const
{
    auto found = m_layouts.find(row);
    if (found != m_layouts.end())
        return found->second.get();
    if (m_layouts.size() >= kKeptLayouts)
        m_layouts.clear();

    const qsizetype start = rowStart(row);
    auto layout = std::make_unique<QTextLayout>(m_raw.mid(start, rowEnd(row) - start), font());
    layout->setTextOption(document()->defaultTextOption());
    layout->setCacheEnabled(true);
    // As QPlainTextEdit lays out a block, so the rows look the same.
    const qreal margin = document()->documentMargin();
    qreal available = viewport()->width();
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
    m_widest = std::max(m_widest, widest);
    QTextLayout *result = layout.get();
    m_layouts.emplace(row, std::move(layout));
    return result;
}

qreal RawTextBox::rowHeight(qsizetype row) const
{
    qreal height = layoutOf(row)->boundingRect().bottom();
    if (row + 1 == rowCount())
        height += document()->documentMargin();
    return height;
}

QPointF RawTextBox::rowOffset() const
{
    return QPointF(
        -horizontalScrollBar()->value(), (m_topRow == 0 ? document()->documentMargin() : 0) - m_topY);
}

qsizetype RawTextBox::positionAt(const QPoint &point) const
{
    QPointF offset = rowOffset();
    qsizetype row = m_topRow;
    if (point.y() < 0 && row > 0) {
        --row; // dragging above the top
    } else {
        for (;;) {
            const qreal h = rowHeight(row);
            if (point.y() < offset.y() + h || row + 1 >= rowCount() || offset.y() + h > viewport()->height())
                break;
            offset.ry() += h;
            ++row;
        }
    }
    QTextLayout *layout = layoutOf(row);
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
QRectF RawTextBox::cursorRectAt(qsizetype position) const
{
    const qsizetype row = rowOf(position);
    if (row < m_topRow)
        return QRectF();
    QPointF offset = rowOffset();
    for (qsizetype r = m_topRow; r < row; ++r) {
        offset.ry() += rowHeight(r);
        if (offset.y() > viewport()->height())
            return QRectF();
    }
    QTextLayout *layout = layoutOf(row);
    const int index = int(position - rowStart(row));
    const QTextLine line = layout->lineForTextPosition(index);
    if (!line.isValid())
        return QRectF();
    const qreal x = line.cursorToX(index);
    return QRectF(offset.x() + x, offset.y() + line.y(), cursorWidth(), line.height());
}

int RawTextBox::visibleRowsFromBottom() const
{
    const qreal visible = viewport()->rect().height() - document()->documentMargin() - 1;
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

void RawTextBox::adjustViewScrollBars()
{
    QScrollBar *vbar = verticalScrollBar();
    QScrollBar *hbar = horizontalScrollBar();
    qsizetype vmax = 0;
    int page = 0;
    if (isVisible()) {
        page = visibleRowsFromBottom();
        vmax = std::max<qsizetype>(0, rowCount() - page);
    } else {
        vmax = std::max<qsizetype>(0, rowCount() - 1);
        const int spacing = fontMetrics().lineSpacing();
        page = spacing != 0 ? viewport()->height() / spacing : 0;
    }
    const qsizetype top = m_topRow;
    vbar->setRange(0, int(std::min<qsizetype>(vmax, INT_MAX)));
    vbar->setPageStep(page);
    vbar->setValue(int(std::min<qsizetype>(top, vbar->maximum())));
    hbar->setRange(0, int(m_widest) - viewport()->width());
    hbar->setPageStep(viewport()->width());
}

void RawTextBox::relayoutView()
{
    m_layouts.clear();
    m_widest = 0;
    adjustViewScrollBars();
    viewport()->update();
}

void RawTextBox::paintEvent(QPaintEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::paintEvent(e);
        return;
    }
    if (!m_layouts.empty()
        && !sameOption(m_layouts.begin()->second->textOption(), document()->defaultTextOption()))
        relayoutView();
    const qreal widestBefore = m_widest;

    QPainter painter(viewport());
    QPointF offset = rowOffset();
    QRect er = e->rect();
    const QRect viewportRect = viewport()->rect();
    const qreal margin = document()->documentMargin();
    painter.setBrushOrigin(offset);
    // As QPlainTextEdit does: the right margin stays clear of selections.
    const int maxX
        = int(offset.x() + std::max<qreal>(viewportRect.width(), m_widest) - margin + cursorWidth());
    er.setRight(std::min(er.right(), maxX));
    painter.setClipRect(er);
    painter.setPen(palette().text().color());

    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selectionFormat;
    selectionFormat.setBackground(palette().brush(group, QPalette::Highlight));
    selectionFormat.setForeground(palette().brush(group, QPalette::HighlightedText));
    const qsizetype selFrom = selectionStart();
    const qsizetype selTo = selectionEnd();
    const bool caret
        = m_cursorOn && (!isReadOnly() || (textInteractionFlags() & Qt::TextSelectableByKeyboard));

    for (qsizetype row = m_topRow; row < rowCount(); ++row) {
        QTextLayout *layout = layoutOf(row);
        const qreal height = rowHeight(row);
        if (offset.y() + height >= er.top() && offset.y() <= er.bottom()) {
            const qsizetype start = rowStart(row);
            const qsizetype length = rowEnd(row) - start;
            QList<QTextLayout::FormatRange> selections;
            if (selFrom < selTo && selTo > start && selFrom <= start + length) {
                QTextLayout::FormatRange range;
                range.start = int(std::max<qsizetype>(0, selFrom - start));
                // Past the end: the line break is selected too.
                range.length = int(std::min(selTo - start, length + 1) - range.start);
                range.format = selectionFormat;
                if (range.length > 0)
                    selections.append(range);
            }
            layout->draw(&painter, offset, selections, er);
            const qsizetype nextStart = row + 1 < rowCount() ? rowStart(row + 1) : m_raw.size() + 1;
            if (caret && m_cursor >= start && m_cursor <= start + length && m_cursor < nextStart)
                layout->drawCursor(&painter, offset, int(m_cursor - start), cursorWidth());
        }
        offset.ry() += height;
        if (offset.y() > viewportRect.height())
            break;
    }
    painter.end();
    if (m_widest != widestBefore)
        adjustViewScrollBars();
}

void RawTextBox::resizeEvent(QResizeEvent *e)
{
    QPlainTextEdit::resizeEvent(e);
    if (m_findLine && m_findLine->isVisible())
        m_findLine->placeOver(viewport()->geometry());
    if (!m_view)
        return;
    if (document()->defaultTextOption().wrapMode() != QTextOption::NoWrap)
        m_layouts.clear();
    relayoutView();
}

void RawTextBox::showEvent(QShowEvent *e)
{
    QPlainTextEdit::showEvent(e);
    if (m_view)
        adjustViewScrollBars();
}

void RawTextBox::changeEvent(QEvent *e)
{
    QPlainTextEdit::changeEvent(e);
    if (m_view
        && (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange
            || e->type() == QEvent::LayoutDirectionChange))
        relayoutView();
}

void RawTextBox::scrollContentsBy(int dx, int dy)
{
    if (!m_view) {
        QPlainTextEdit::scrollContentsBy(dx, dy);
        return;
    }
    m_topRow = verticalScrollBar()->value();
    m_topY = 0;
    viewport()->update();
}

// A row taller than the box (a long line wrapped in a narrow one) is scrolled
// through before the wheel moves on to the next row.
void RawTextBox::wheelEvent(QWheelEvent *e)
{
    const int delta = e->angleDelta().y();
    if (m_view && delta != 0 && !(e->modifiers() & Qt::ControlModifier) && m_topRow < rowCount()) {
        const qreal height = viewport()->height();
        const qreal step
            = QApplication::wheelScrollLines() * fontMetrics().lineSpacing() * std::abs(delta) / 120.0;
        const qreal tall = rowHeight(m_topRow) + (m_topRow == 0 ? document()->documentMargin() : 0);
        if (delta < 0 && tall > height && m_topY + height < tall) {
            m_topY = std::min(m_topY + step, tall - height);
            viewport()->update();
            e->accept();
            return;
        }
        if (delta > 0 && m_topY > 0) {
            m_topY = std::max<qreal>(0, m_topY - step);
            viewport()->update();
            e->accept();
            return;
        }
    }
    QPlainTextEdit::wheelEvent(e);
}

void RawTextBox::moveViewCursor(qsizetype position, bool keepAnchor)
{
    m_cursor = std::clamp<qsizetype>(position, 0, m_raw.size());
    if (!keepAnchor)
        m_anchor = m_cursor;
    ensureViewCursorVisible();
    restartBlink();
    viewport()->update();
    if (QAccessible::isActive()) {
        if (m_anchor != m_cursor) {
            QAccessibleTextSelectionEvent selected(this, int(selectionStart()), int(selectionEnd()));
            selected.setCursorPosition(int(m_cursor));
            QAccessible::updateAccessibility(&selected);
        } else {
            QAccessibleTextCursorEvent moved(this, int(m_cursor));
            QAccessible::updateAccessibility(&moved);
        }
    }
}

// The position `rows` lines up (negative) or down, keeping the column.
qsizetype RawTextBox::lineMove(qsizetype position, int rows) const
{
    qsizetype row = rowOf(position);
    QTextLayout *layout = layoutOf(row);
    int index = int(position - rowStart(row));
    QTextLine line = layout->lineForTextPosition(index);
    int lineNo = line.isValid() ? line.lineNumber() : 0;
    const qreal x = m_preferredX >= 0 ? m_preferredX : (line.isValid() ? line.cursorToX(index) : 0);
    for (int step = 0; step < std::abs(rows); ++step) {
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
                return m_raw.size();
            }
        }
    }
    if (layout->lineCount() == 0)
        return rowStart(row);
    return std::min(rowStart(row) + layout->lineAt(lineNo).xToCursor(x), rowEnd(row));
}

void RawTextBox::ensureViewCursorVisible()
{
    const qsizetype row = rowOf(m_cursor);
    const int height = viewport()->height();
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
            top = row;
            while (top > 0 && used + rowHeight(top - 1) <= height)
                used += rowHeight(--top);
        }
    }
    if (top != m_topRow) {
        verticalScrollBar()->setValue(int(top));
        m_topRow = verticalScrollBar()->value();
        m_topY = 0;
    }
    // A row taller than the box scrolls within itself to the caret's line.
    const qreal above = m_topRow == 0 ? document()->documentMargin() : 0;
    if (row == m_topRow && above + rowHeight(row) > height) {
        const QTextLine line = layoutOf(row)->lineForTextPosition(int(m_cursor - rowStart(row)));
        if (line.isValid()) {
            const qreal lineTop = above + line.y();
            if (lineTop < m_topY)
                m_topY = lineTop;
            else if (lineTop + line.height() > m_topY + height)
                m_topY = lineTop + line.height() - height;
            viewport()->update();
        }
    }
    const QRectF caret = cursorRectAt(m_cursor);
    if (caret.isValid() && (caret.left() < 0 || caret.right() > viewport()->width())) {
        QScrollBar *hbar = horizontalScrollBar();
        if (hbar->maximum() < int(m_widest) - viewport()->width())
            adjustViewScrollBars();
        hbar->setValue(int(caret.center().x()) + hbar->value() - viewport()->width() / 2);
    }
}

void RawTextBox::copyView() const
{
    if (selectionStart() == selectionEnd())
        return;
    QGuiApplication::clipboard()->setText(selectedRawText());
}

void RawTextBox::leaveView()
{
    if (!m_view)
        return;
    const qsizetype anchor = m_anchor;
    const qsizetype position = m_cursor;
    m_view = false;
    m_rows = {};
    m_layouts.clear();
    m_blink.stop();
    // The CR LFs, as setRawText finds them for a document.
    m_lineEnds.rebuild(m_raw);
    {
        m_setting = true;
        const auto done = qScopeGuard([this] { m_setting = false; });
        setPlainText(m_raw);
    }
    QTextCursor c(document());
    c.setPosition(int(documentPosition(anchor)));
    c.setPosition(int(documentPosition(position)), QTextCursor::KeepAnchor);
    setTextCursor(c);
    viewport()->update();
}

bool RawTextBox::findText(const QString &what, bool backward)
{
    if (what.isEmpty())
        return false;
    if (!m_view) {
        QTextDocument::FindFlags flags;
        if (backward)
            flags |= QTextDocument::FindBackward;
        if (find(what, flags))
            return true;
        QTextCursor c(document());
        c.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        const QTextCursor found = document()->find(what, c, flags);
        if (found.isNull())
            return false;
        setTextCursor(found);
        return true;
    }
    qsizetype at = -1;
    if (backward) {
        const qsizetype before = selectionStart() - 1;
        if (before >= 0)
            at = m_raw.lastIndexOf(what, before, Qt::CaseInsensitive);
        if (at < 0)
            at = m_raw.lastIndexOf(what, -1, Qt::CaseInsensitive);
    } else {
        at = m_raw.indexOf(what, selectionEnd(), Qt::CaseInsensitive);
        if (at < 0)
            at = m_raw.indexOf(what, 0, Qt::CaseInsensitive);
    }
    if (at < 0)
        return false;
    m_anchor = at;
    m_preferredX = -1;
    moveViewCursor(at + what.size(), true);
    return true;
}

QLineEdit *RawTextBox::findLine() const
{
    return m_findLine;
}

void RawTextBox::showFind()
{
    if (!m_findLine) {
        m_findLine = new RawTextFindLine(this);
        connect(m_findLine, &QLineEdit::textEdited, this, &RawTextBox::onFindLineEdited);
        connect(m_findLine, &RawTextFindLine::findRequested, this, &RawTextBox::findFromLine);
        connect(m_findLine, &RawTextFindLine::dismissed, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
    m_findLine->placeOver(viewport()->geometry());
    m_findLine->show();
    m_findLine->raise();
    m_findLine->selectAll();
    m_findLine->setFocus(Qt::ShortcutFocusReason);
}

void RawTextBox::findFromLine(bool backward)
{
    if (!findText(m_findLine->text(), backward))
        QApplication::beep();
}

void RawTextBox::onFindLineEdited()
{
    // Typing grows the match in place rather than jumping past it; when
    // nothing matches, the selection stays.
    const qsizetype anchor = m_anchor, cursor = m_cursor;
    const QTextCursor before = textCursor();
    if (m_view) {
        m_anchor = m_cursor = selectionStart();
    } else {
        QTextCursor c = before;
        c.setPosition(c.selectionStart());
        setTextCursor(c);
    }
    if (findText(m_findLine->text()))
        return;
    if (m_view) {
        m_anchor = anchor;
        m_cursor = cursor;
    } else {
        setTextCursor(before);
    }
    QApplication::beep();
}

void RawTextBox::keyPressEvent(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Find)) {
        showFind();
        return;
    }
    if (m_findLine && (e->matches(QKeySequence::FindNext) || e->matches(QKeySequence::FindPrevious))) {
        findFromLine(e->matches(QKeySequence::FindPrevious));
        return;
    }
    if (!m_view) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        copyView();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        m_anchor = 0;
        m_cursor = m_raw.size();
        restartBlink();
        viewport()->update();
        return;
    }

    if (const std::optional<RawTextKeyMove> move = RawTextKeyMove::of(e)) {
        moveViewCursorFor(*move);
        return;
    }
    if (isRawTextEditKey(e) && !isReadOnly()) {
        leaveView();
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    e->ignore();
}

// The view's caret moves as QPlainTextEdit's would: by character, word,
// line on screen, page, line and text.
void RawTextBox::moveViewCursorFor(const RawTextKeyMove &key)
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
        if (m_preferredX < 0) {
            const QTextLine line = layout->lineForTextPosition(index);
            m_preferredX = line.isValid() ? line.cursorToX(index) : 0;
        }
        const bool page
            = key.move == QKeySequence::MoveToNextPage || key.move == QKeySequence::MoveToPreviousPage;
        const bool down
            = key.move == QKeySequence::MoveToNextLine || key.move == QKeySequence::MoveToNextPage;
        const int steps = page ? std::max(1, verticalScrollBar()->pageStep()) : 1;
        to = lineMove(m_cursor, down ? steps : -steps);
        if (page) {
            QScrollBar *vbar = verticalScrollBar();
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
        to = m_raw.size();
        break;
    default:
        break;
    }
    if (!vertical)
        m_preferredX = -1;
    moveViewCursor(to, key.select);
}

void RawTextBox::inputMethodEvent(QInputMethodEvent *e)
{
    if (m_view && !isReadOnly() && (!e->commitString().isEmpty() || !e->preeditString().isEmpty()))
        leaveView();
    QPlainTextEdit::inputMethodEvent(e);
}

void RawTextBox::mousePressEvent(QMouseEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::mousePressEvent(e);
        return;
    }
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const qsizetype at = positionAt(e->position().toPoint());
    m_preferredX = -1;
    m_selecting = true;
    moveViewCursor(at, e->modifiers() & Qt::ShiftModifier);
}

void RawTextBox::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::mouseMoveEvent(e);
        return;
    }
    if (!m_selecting || !(e->buttons() & Qt::LeftButton))
        return;
    QPoint point = e->position().toPoint();
    if (point.y() > viewport()->height() && m_topRow + 1 < rowCount())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    moveViewCursor(positionAt(point), true);
}

void RawTextBox::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::mouseReleaseEvent(e);
        return;
    }
    m_selecting = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && selectionStart() != selectionEnd())
        clipboard->setText(selectedRawText(), QClipboard::Selection);
}

void RawTextBox::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::mouseDoubleClickEvent(e);
        return;
    }
    const qsizetype at = positionAt(e->position().toPoint());
    const qsizetype row = rowOf(at);
    const qsizetype start = rowStart(row);
    const QString text = m_raw.mid(start, rowEnd(row) - start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at - start);
    const qsizetype from
        = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
        ? at - start
        : finder.toPreviousBoundary();
    finder.setPosition(at - start);
    const qsizetype to = finder.toNextBoundary();
    if (from < 0 || to < 0)
        return;
    m_anchor = start + from;
    moveViewCursor(start + to, true);
}

void RawTextBox::contextMenuEvent(QContextMenuEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::contextMenuEvent(e);
        return;
    }
    // Qt's own captions, so they follow the program's translation.
    QMenu menu(this);
    QAction *copy = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + u'\t'
        + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
    copy->setEnabled(selectionStart() != selectionEnd());
    connect(copy, &QAction::triggered, this, [this] { copyView(); });
    menu.addSeparator();
    QAction *all = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") + u'\t'
        + QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
    connect(all, &QAction::triggered, this, [this] { selectRange(0, m_raw.size()); });
    menu.exec(e->globalPos());
}

void RawTextBox::focusInEvent(QFocusEvent *e)
{
    QPlainTextEdit::focusInEvent(e);
    if (m_view) {
        restartBlink();
        viewport()->update();
    }
}

void RawTextBox::focusOutEvent(QFocusEvent *e)
{
    QPlainTextEdit::focusOutEvent(e);
    if (m_view) {
        m_blink.stop();
        m_cursorOn = false;
        viewport()->update();
    }
}

void RawTextBox::restartBlink()
{
    m_blink.stop();
    m_cursorOn = m_view && hasFocus();
    if (!m_cursorOn)
        return;
    const int flash = QApplication::cursorFlashTime();
    if (flash >= 2)
        m_blink.start(flash / 2, this);
}

void RawTextBox::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == m_blink.timerId()) {
        m_cursorOn = !m_cursorOn;
        viewport()->update();
        return;
    }
    QPlainTextEdit::timerEvent(e);
}

void RawTextBox::dragEnterEvent(QDragEnterEvent *e)
{
    if (m_view && isReadOnly()) {
        e->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(e);
}

// paste() and drops insert here: into the whole text, not an empty document.
void RawTextBox::insertFromMimeData(const QMimeData *source)
{
    if (m_view && !isReadOnly())
        leaveView();
    QPlainTextEdit::insertFromMimeData(source);
}

void RawTextBox::dropEvent(QDropEvent *e)
{
    if (m_view && !isReadOnly())
        leaveView();
    QPlainTextEdit::dropEvent(e);
}

} // namespace kivo
