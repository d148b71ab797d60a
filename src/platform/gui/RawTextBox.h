// SPDX-License-Identifier: MIT
#pragma once

#include "platform/gui/RawTextLineEnds.h"
#include "platform/gui/RawTextView.h"

#include <QPlainTextEdit>
#include <QString>

class QLineEdit;

namespace kivo {

class RawTextFindLine;

// A plain-text box for answers as the server sent them. A short answer goes
// into the box's text document as in any QPlainTextEdit. A long one, or one
// with a line longer than kMaxLineLength, would cost seconds and several times
// its size there: the box then shows it as a view over the text itself and an
// index of its rows, laying out only the rows on screen. A line longer than
// kMaxLineLength is shown as rows of kPieceLength; the breaks exist only on
// screen. Either way the text is kept as given (CR LF included), copying gives
// back its characters, and the first edit turns the box into an ordinary text
// document; an edit changes only the characters it touches, so every other
// line keeps its line end.
class RawTextBox : public QPlainTextEdit
{
    Q_OBJECT
    // The whole text: what the box was given, or what it shows once edited.
    Q_PROPERTY(QString plainText READ rawText WRITE setRawText NOTIFY textChanged USER true)
public:
    // In UTF-16 units. Lines up to this length are shown unchanged.
    static constexpr qsizetype kMaxLineLength = 4096;
    // About a box's width of text: painting a screenful then costs what it
    // costs for an answer with a line per record.
    static constexpr qsizetype kPieceLength = 128;
    // A text up to this length with no line over kMaxLineLength goes into the
    // document.
    static constexpr qsizetype kMaxDocumentLength = qsizetype(1) << 16;

    explicit RawTextBox(QWidget *parent = nullptr);
    ~RawTextBox() override;

    void setRawText(const QString &text);
    // The text given to setRawText, with the edits made in the box since.
    QString rawText() const;

    // Whether the text is shown as a view (not held in document()).
    bool isView() const { return m_view; }
    // The selection in the text's own positions (CR LF counts two).
    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;
    void selectRange(qsizetype anchor, qsizetype position);
    QString selectedRawText() const;
    // Selects the next (or previous) place holding `what`, case aside, going
    // round at the end; false when there is none.
    bool findText(const QString &what, bool backward = false);
    // Shows the find line (Ctrl+F does too).
    void showFind();
    QLineEdit *findLine() const;

    // Texts up to this length go into the document (kMaxDocumentLength when
    // negative); tests lower it to see short texts through the view.
    static void setDocumentLimitForTests(qsizetype limit);

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    friend class RawTextBoxAccessible;
    friend class RawTextView;

    // Document side: the raw text beside a document that folds CR LF into one
    // separator (m_lineEnds maps between them).
    void onContentsChange(int position, int removed, int added);
    void applyEdit(qsizetype position, qsizetype removed, qsizetype added);
    void forgetRawText();
    qsizetype rawPosition(qsizetype documentPosition) const;
    qsizetype documentPosition(qsizetype rawPosition) const;
    bool documentMatches(int position, int length) const;

    void leaveView(); // the text into the document, the selection with it
    void onFindLineEdited();
    void findFromLine(bool backward);

    QString m_raw;
    bool m_tracking = false;
    bool m_setting = false;
    // Where the document and the raw text stop lining up: at a CR LF (one
    // separator for two characters).
    RawTextLineEnds m_lineEnds;

    bool m_view = false;
    RawTextView m_textView;
    RawTextFindLine *m_findLine = nullptr;
};

} // namespace kivo
