// SPDX-License-Identifier: MIT
#include "platform/gui/RawTextBox.h"

#include "platform/gui/RawTextBoxAccessible.h"
#include "platform/gui/RawTextFindLine.h"
#include "platform/gui/RawTextKeys.h"
#include "platform/gui/RawTextLineEnds.h"
#include "platform/gui/RawTextScan.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Keeps a text exactly as it was given, CR LF included, although the edit box's document holds one
// character per line end. A text of moderate size lives in the document: m_lineEnds maps positions
// between the two forms, and each edit is repeated in m_raw. A text that is too long, or has too
// long a line, stays out of the document, which is then empty, and m_textView draws m_raw itself.
// Event handlers choose the side by m_view, and the first edit moves the text into the document.
// When m_tracking is false, m_raw is void and the document is the only text.
qsizetype s_documentLimit = RawTextBox::kMaxDocumentLength;

} // namespace

RawTextBox::RawTextBox(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_textView(*this)
{
    // A static local is initialised once, so the factory is installed once per process however
    // many boxes are made.
    static const bool installed = [] {
        QAccessible::installFactory(RawTextBoxAccessible::factory);
        return true;
    }();
    Q_UNUSED(installed);
    // contentsChange tells where the document changed and by how much, which applyEdit needs to
    // repeat the edit in m_raw.
    connect(document(), &QTextDocument::contentsChange, this, &RawTextBox::onContentsChange);
}

RawTextBox::~RawTextBox() = default;

void RawTextBox::setDocumentLimitForTests(qsizetype limit)
{
    // One limit serves all boxes, and a negative value restores the built-in one. A box compares
    // its text with it in setRawText, so a text already shown stays as it is.
    s_documentLimit = limit < 0 ? kMaxDocumentLength : limit;
}

void RawTextBox::setRawText(const QString &text)
{
    RawTextScan scan = RawTextScan::of(text, kMaxLineLength, kPieceLength);
    // Either limit is enough: a short text with one huge line goes to the view too. A text of
    // exactly the limit still fits the document.
    const bool view = text.size() > s_documentLimit || scan.longest > kMaxLineLength;
    const QString viewedBefore = m_view ? m_raw : QString(); // for screen readers
    // Set first: a slot reacting to the new text may ask for it.
    m_raw = text;
    m_tracking = true;
    // While this is set, onContentsChange ignores the document's signals. They come from the box
    // itself here, and m_raw already holds the new text.
    m_setting = true;
    const auto done = qScopeGuard([this] { m_setting = false; });
    m_textView.forgetLayouts();
    if (!view) {
        m_view = false;
        m_textView.close();
        // Stored before setPlainText, because a slot called from there may ask for the selection,
        // which is mapped through the line ends.
        m_lineEnds = std::move(scan.lineEnds);
        setPlainText(text);
        return;
    }
    m_lineEnds.clear();
    m_view = true;
    m_textView.open(std::move(scan.rows));
    // The document must be empty while the view is on. Without m_setting, onContentsChange would
    // take this clearing for a new text and close the view just opened.
    if (!document()->isEmpty())
        setPlainText(QString());
    horizontalScrollBar()->setValue(0);
    m_textView.adjustScrollBars();
    m_textView.restartBlink();
    viewport()->update();
    // Cleared before the signal below: a slot may edit the box, and that edit has to reach
    // onContentsChange.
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
    // The document's positions count a CR LF once. In "a\r\nb" document position 2, before the b,
    // is raw position 3, so the copy takes its line ends from m_raw.
    const qsizetype from = rawPosition(cursor.selectionStart());
    const qsizetype to = rawPosition(cursor.selectionEnd());
    data->setText(m_raw.mid(from, to - from));
    return data;
}

qsizetype RawTextBox::selectionStart() const
{
    return m_view ? m_textView.selectionStart() : rawPosition(textCursor().selectionStart());
}

qsizetype RawTextBox::selectionEnd() const
{
    return m_view ? m_textView.selectionEnd() : rawPosition(textCursor().selectionEnd());
}

QString RawTextBox::selectedRawText() const
{
    const qsizetype from = selectionStart();
    return rawText().mid(from, selectionEnd() - from);
}

void RawTextBox::selectRange(qsizetype anchor, qsizetype position)
{
    const qsizetype n = rawText().size();
    // Positions outside the text move to its nearest end, since QTextCursor refuses a position
    // beyond the document.
    anchor = std::clamp<qsizetype>(anchor, 0, n);
    position = std::clamp<qsizetype>(position, 0, n);
    if (!m_view) {
        QTextCursor c(document());
        // Callers give raw positions. Without tracking the text is the document's own, and the
        // positions already fit it.
        c.setPosition(int(m_tracking ? documentPosition(anchor) : anchor));
        c.setPosition(int(m_tracking ? documentPosition(position) : position), QTextCursor::KeepAnchor);
        setTextCursor(c);
        return;
    }
    m_textView.selectRange(anchor, position);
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
        m_textView.close();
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
    // The document has changed already, so its former length is worked out from m_raw, which has
    // not: "ab\r\ncd" has 6 characters and one folded CR LF, hence 5. characterCount includes the
    // closing separator, hence the 1 taken off below.
    const qsizetype oldLength = m_raw.size() - m_lineEnds.folded();
    const qsizetype newLength = document()->characterCount() - 1;
    // Qt may count the document's closing separator in both.
    const qsizetype over
        = std::max({ qsizetype(0), position + removed - oldLength, position + added - newLength });
    // Replacing all of "ab" by "xyz" may be reported as 3 removed and 4 added. The old length is 2
    // and the new one 3, so over is 1 and the counts become 2 and 3.
    removed -= over;
    added -= over;
    // What the edit left alone must be equally long before and after. If not, the report cannot be
    // placed in m_raw, and the document becomes the only text rather than m_raw going wrong.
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
    // selectedText gives a block's end as U+2029, where the raw text takes an LF.
    inserted.replace(QChar::ParagraphSeparator, u'\n');

    // Qt reports a range that may reach past the characters that changed:
    // what stays the same at either end keeps its raw form.
    const qsizetype from = rawPosition(position);
    const QStringView old = QStringView(m_raw).mid(from, rawPosition(position + removed) - from);
    qsizetype oldStart = 0, newStart = 0;
    while (oldStart < old.size() && newStart < inserted.size()) {
        // A CR LF is two raw characters but one in the document, so both are stepped over
        // together. With old "x\r\ny" and inserted "x\nz" this loop stops at oldStart 3 and
        // newStart 2: just the y is replaced, and the CR LF survives.
        const bool crlf = old[oldStart] == u'\r' && oldStart + 1 < old.size() && old[oldStart + 1] == u'\n';
        if (documentChar(old[oldStart]) != inserted[newStart])
            break;
        oldStart += crlf ? 2 : 1;
        ++newStart;
    }
    qsizetype oldEnd = old.size(), newEnd = inserted.size();
    // The lower bounds keep the common end from overlapping the common start. When "aa" becomes
    // "aaa", the first loop uses up both old characters, this one does not run, and the
    // replacement is the one new "a".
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
    // Deleting the b of "a\rb\nc" would leave "a\r\nc" with a single line end. The CR put in front
    // makes it "a\r\r\nc", which matches the document's two.
    if (at > 0 && m_raw.at(at - 1) == u'\r' && next == u'\n')
        replacement.prepend(u'\r');
    m_raw.replace(at, end - at, replacement);
    m_lineEnds.rebuild(m_raw);
    // A last check that both forms still agree in length; positions mapped between them would be
    // off otherwise.
    if (m_raw.size() - m_lineEnds.folded() != newLength)
        forgetRawText();
}

// Makes the document the only text until the next setRawText. From then on rawText returns
// toPlainText, and the CR LFs of the old text are gone.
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
    // Leaves out the closing separator, which has no counterpart in the raw text.
    const int end = std::min(position + length, document()->characterCount() - 1);
    if (position >= end)
        return true;
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    const QString shown = cursor.selectedText();
    if (shown.size() != end - position)
        return false;

    // next walks through the CR LFs and raw through m_raw while i counts document characters, so
    // the positions need no new mapping for each character.
    size_t next = m_lineEnds.firstFrom(position);
    qsizetype raw = rawPosition(position);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // The separator stands for every kind of line end; an ordinary character replaces it as
        // the expected one below.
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

void RawTextBox::paintEvent(QPaintEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::paintEvent(e);
        return;
    }
    m_textView.paint(e);
}

void RawTextBox::resizeEvent(QResizeEvent *e)
{
    QPlainTextEdit::resizeEvent(e);
    if (m_findLine && m_findLine->isVisible())
        m_findLine->placeOver(viewport()->geometry());
    if (m_view)
        m_textView.resized();
}

void RawTextBox::showEvent(QShowEvent *e)
{
    QPlainTextEdit::showEvent(e);
    if (m_view)
        m_textView.adjustScrollBars();
}

void RawTextBox::changeEvent(QEvent *e)
{
    QPlainTextEdit::changeEvent(e);
    // These changes alter how wide the text runs or which way it is laid out, so the view's rows
    // have to be laid out anew.
    if (m_view
        && (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange
            || e->type() == QEvent::LayoutDirectionChange))
        m_textView.relayout();
}

void RawTextBox::scrollContentsBy(int dx, int dy)
{
    if (!m_view) {
        QPlainTextEdit::scrollContentsBy(dx, dy);
        return;
    }
    m_textView.scrolled();
}

void RawTextBox::wheelEvent(QWheelEvent *e)
{
    // The view may decline the event, which then scrolls the box in the usual way.
    if (m_view && m_textView.wheel(e))
        return;
    QPlainTextEdit::wheelEvent(e);
}

// Moves the whole text from the view into the document so that it can be edited, whatever its
// size. Handlers that insert text call this before the base class acts: an insertion into the
// empty document would be taken by onContentsChange for the box's entire text, and m_raw would be
// dropped.
void RawTextBox::leaveView()
{
    if (!m_view)
        return;
    const qsizetype anchor = m_textView.anchor();
    const qsizetype position = m_textView.cursor();
    m_view = false;
    m_textView.close();
    // The CR LFs, as setRawText finds them for a document.
    m_lineEnds.rebuild(m_raw);
    {
        m_setting = true;
        // The scope ends right after setPlainText, so that edits are followed again from then on.
        const auto done = qScopeGuard([this] { m_setting = false; });
        setPlainText(m_raw);
    }
    QTextCursor c(document());
    // Anchor and cursor are raw positions, and the view keeps m_lineEnds empty, so the mapping
    // works because the line ends were rebuilt above.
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
        // Without FindCaseSensitively the document search ignores case.
        QTextDocument::FindFlags flags;
        if (backward)
            flags |= QTextDocument::FindBackward;
        if (find(what, flags))
            return true;
        // Nothing lies between the cursor and the end, so the search starts once more from the
        // other end. A sole match that is already selected is therefore found again and counts as
        // a success.
        QTextCursor c(document());
        c.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        const QTextCursor found = document()->find(what, c, flags);
        if (found.isNull())
            return false;
        setTextCursor(found);
        return true;
    }
    return m_textView.find(what, backward);
}

QLineEdit *RawTextBox::findLine() const
{
    return m_findLine;
}

void RawTextBox::showFind()
{
    // Made at the first use and kept, so that the last search text is there again. Its existence
    // is also what lets the find-next and find-previous keys work in keyPressEvent.
    if (!m_findLine) {
        m_findLine = new RawTextFindLine(this);
        connect(m_findLine, &QLineEdit::textEdited, this, &RawTextBox::onFindLineEdited);
        connect(m_findLine, &RawTextFindLine::findRequested, this, &RawTextBox::findFromLine);
        connect(m_findLine, &RawTextFindLine::dismissed, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
    m_findLine->placeOver(viewport()->geometry());
    m_findLine->show();
    m_findLine->raise();
    // Typing replaces the former search text, while Enter can still reuse it.
    m_findLine->selectAll();
    m_findLine->setFocus(Qt::ShortcutFocusReason);
}

void RawTextBox::findFromLine(bool backward)
{
    // m_findLine exists here: the call comes from its own signal or from keyPressEvent, which
    // checks it.
    if (!findText(m_findLine->text(), backward))
        QApplication::beep();
}

void RawTextBox::onFindLineEdited()
{
    // Typing grows the match in place rather than jumping past it; when
    // nothing matches, the selection stays.
    const qsizetype anchor = m_textView.anchor(), cursor = m_textView.cursor();
    const QTextCursor before = textCursor();
    if (m_view) {
        // With "ab" selected at 10 to 12, a search for "abc" has to start at 10; from the
        // selection's end it would miss the match that begins there.
        m_textView.setSelectionQuietly(selectionStart(), selectionStart());
    } else {
        QTextCursor c = before;
        c.setPosition(c.selectionStart());
        setTextCursor(c);
    }
    if (findText(m_findLine->text()))
        return;
    if (m_view) {
        // Anchor and cursor go back separately, so a selection made backwards keeps its direction.
        m_textView.setSelectionQuietly(anchor, cursor);
    } else {
        setTextCursor(before);
    }
    QApplication::beep();
}

void RawTextBox::keyPressEvent(QKeyEvent *e)
{
    // The find keys come before the split by m_view because they serve both sides.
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
        m_textView.copySelection();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        m_textView.selectAll();
        return;
    }

    if (const std::optional<RawTextKeyMove> move = RawTextKeyMove::of(e)) {
        m_textView.moveCursorFor(*move);
        return;
    }
    // The key that starts the edit is passed on after the move, so the first keystroke is not
    // lost. In a read-only box it falls through and is ignored, which offers it to the parent
    // widget.
    if (isRawTextEditKey(e) && !isReadOnly()) {
        leaveView();
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    e->ignore();
}

void RawTextBox::inputMethodEvent(QInputMethodEvent *e)
{
    // An event with neither committed nor preedit text inserts nothing, so it does not cost a move
    // of the whole text into the document.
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
    m_textView.mousePress(e);
}

void RawTextBox::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::mouseMoveEvent(e);
        return;
    }
    m_textView.mouseMove(e);
}

void RawTextBox::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::mouseReleaseEvent(e);
        return;
    }
    m_textView.mouseRelease(e);
}

void RawTextBox::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::mouseDoubleClickEvent(e);
        return;
    }
    m_textView.mouseDoubleClick(e);
}

void RawTextBox::contextMenuEvent(QContextMenuEvent *e)
{
    if (!m_view) {
        QPlainTextEdit::contextMenuEvent(e);
        return;
    }
    m_textView.contextMenu(e);
}

void RawTextBox::focusInEvent(QFocusEvent *e)
{
    QPlainTextEdit::focusInEvent(e);
    if (m_view)
        m_textView.focusIn();
}

void RawTextBox::focusOutEvent(QFocusEvent *e)
{
    QPlainTextEdit::focusOutEvent(e);
    if (m_view)
        m_textView.focusOut();
}

void RawTextBox::timerEvent(QTimerEvent *e)
{
    // The view's blink timer delivers its events to this widget. Other timers belong to the base
    // class and must reach it.
    if (e->timerId() == m_textView.blinkTimerId()) {
        m_textView.blink();
        return;
    }
    QPlainTextEdit::timerEvent(e);
}

void RawTextBox::dragEnterEvent(QDragEnterEvent *e)
{
    // A read-only view refuses the drag at once. An editable one accepts it but stays a view until
    // the drop, since the drag may still leave.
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
    // The text has to be in the document before the base class places the drop in it. If
    // insertFromMimeData is called from there, m_view is already false and the move is not
    // repeated.
    if (m_view && !isReadOnly())
        leaveView();
    QPlainTextEdit::dropEvent(e);
}

} // namespace kivo
