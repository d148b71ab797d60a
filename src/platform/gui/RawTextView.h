// SPDX-License-Identifier: MIT
#pragma once

#include <QBasicTimer>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

class QContextMenuEvent;
class QMouseEvent;
class QPaintEvent;
class QTextLayout;
class QWheelEvent;

namespace kivo {

class RawTextBox;
struct RawTextKeyMove;

// The box's view over a long text: an index of its rows and the layouts of
// the rows on screen only, painted, scrolled, selected and moved through as
// QPlainTextEdit does with a document, in the box's own viewport and bars.
// Positions are the text's own (CR LF counts two).
class RawTextView
{
public:
    explicit RawTextView(RawTextBox &box);
    ~RawTextView();

    // Shows a new text from its first row, nothing selected.
    void open(std::vector<qsizetype> rows);
    // Lets the rows go (the box holds its text in the document now).
    void close();
    // Lets the layouts go, and what they measured.
    void forgetLayouts();

    qsizetype anchor() const { return m_anchor; }
    qsizetype cursor() const { return m_cursor; }
    qsizetype selectionStart() const { return std::min(m_anchor, m_cursor); }
    qsizetype selectionEnd() const { return std::max(m_anchor, m_cursor); }
    void selectRange(qsizetype anchor, qsizetype position);
    void selectAll();
    // Without scrolling or painting: for a search that may be taken back.
    void setSelectionQuietly(qsizetype anchor, qsizetype cursor);
    // The next (or previous) place holding `what`, case aside, going round.
    bool find(const QString &what, bool backward);
    void copySelection() const;
    void moveCursorFor(const RawTextKeyMove &key);

    qsizetype positionAt(const QPoint &point) const;
    // The caret's rectangle in the viewport, or an empty one when it is not near the screen.
    QRectF cursorRectAt(qsizetype position) const;

    // The box's events, while it shows the view.
    void paint(QPaintEvent *e);
    void resized();
    void adjustScrollBars();
    void relayout();
    void scrolled();
    bool wheel(QWheelEvent *e); // false: the box scrolls as usual
    void mousePress(QMouseEvent *e);
    void mouseMove(QMouseEvent *e);
    void mouseRelease(QMouseEvent *e);
    void mouseDoubleClick(QMouseEvent *e);
    void contextMenu(QContextMenuEvent *e);
    void focusIn();
    void focusOut();
    void restartBlink();
    int blinkTimerId() const { return m_blink.timerId(); }
    void blink();

private:
    const QString &text() const;
    qsizetype rowCount() const { return qsizetype(m_rows.size()); }
    qsizetype rowStart(qsizetype row) const { return m_rows[size_t(row)]; }
    qsizetype rowEnd(qsizetype row) const; // end of its characters, before its line break
    qsizetype rowOf(qsizetype position) const;
    QTextLayout *layoutOf(qsizetype row) const;
    qreal rowHeight(qsizetype row) const;
    QPointF rowOffset() const; // where the top row is drawn
    int visibleRowsFromBottom() const;
    void moveCursor(qsizetype position, bool keepAnchor);
    qsizetype lineMove(qsizetype position, int rows) const;
    void ensureCursorVisible();

    RawTextBox &m_box;
    std::vector<qsizetype> m_rows; // where each row on screen starts
    qsizetype m_topRow = 0;
    qreal m_topY = 0; // pixels of the top row scrolled past, when it is taller than the box
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
    qreal m_preferredX = -1; // the column kept by moves up and down
    mutable qreal m_widest = 0; // of the rows laid out so far
    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
    bool m_cursorOn = false;
    bool m_selecting = false;
    QBasicTimer m_blink;
};

} // namespace kivo
