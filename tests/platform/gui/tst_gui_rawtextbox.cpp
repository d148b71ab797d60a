// SPDX-License-Identifier: MIT
// The answer box: short answers in its document, long ones in a view over the
// text, either way kept as sent.
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/TestFiles.h"

#include "client/clsKivo.h"
#include "platform/gui/RawTextBox.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

#include <memory>

using kivo::RawTextBox;
using namespace kivotest;

namespace {

// The longest line that still goes into the document: the rows of shown_data() expect a line of
// kLine to stay there and one of kLine + 1 to bring up the view.
constexpr qsizetype kLine = RawTextBox::kMaxLineLength;
// The view cuts a long line into rows of this length, or one less where the cut would split a
// surrogate pair.
constexpr qsizetype kPiece = RawTextBox::kPieceLength;
// With kLine = n * kPiece, a line of kLine + 1 characters gives n full rows and then a row of one
// character starting at kLine, so pieces(0, kLine + 1) ends in kLine.
static_assert(kLine % kPiece == 0, "the rows below expect a line of kLine + 1 to end in a piece of one");

QString repeated(QChar c, qsizetype n)
{
    return QString(n, c);
}

// A single line of JSON with Chinese and characters outside the BMP.
QString jsonLine(qsizetype size)
{
    // The size counts UTF-16 units, not bytes, so the UTF-8 form is longer. It must be above zero,
    // as back() below needs a character. The result holds no line break and is cut off mid-record,
    // so it looks like JSON but need not parse.
    QString s = "{\"data\":[";
    for (int i = 0; s.size() < size; ++i)
        s += QString("{\"id\":%1,\"text\":\"微博😀 #话题#\"},").arg(i);
    s.truncate(size);
    // The cut can leave the first half of an emoji at the end. A lone surrogate does not survive
    // toUtf8(), so an answer sent by the server would come back different from the text it is
    // compared with.
    if (s.back().isHighSurrogate())
        s.back() = u'x';
    return s;
}

// Short lines, as an answer with a line per record.
QString recordLines(int lines, const QString &end = "\n")
{
    QString s;
    // The tab in each record is a real tab character, and the last record gets its line end too,
    // so the text ends in an empty line.
    for (int i = 0; i < lines; ++i)
        s += QString("{\"id\":%1,\"text\":\"微博 #话题#\",\"tab\":\"\t\"}").arg(i) + end;
    return s;
}

// Through the keyboard, as a user copies: Ctrl+A (unless a range is given), Ctrl+C.
QString copied(RawTextBox &box, qsizetype from = -1, qsizetype to = -1)
{
    // A marker: if the copy does nothing, the caller compares against this text and fails instead
    // of passing on what an earlier copy left behind.
    QApplication::clipboard()->setText("not copied");
    if (from < 0)
        QTest::keySequence(&box, QKeySequence::SelectAll);
    else
        box.selectRange(from, to);
    QTest::keySequence(&box, QKeySequence::Copy);
    return QApplication::clipboard()->text();
}

// Texts up to `limit` go into the document for as long as it lives.
struct DocumentLimit
{
    // The limit is static, so it holds for each box whose text is set while the guard lives. With
    // 0 even a five-character text goes into the view, which lets the tests use short texts with
    // known positions. A box filled under the guard keeps its form after the guard is gone, as
    // looksLikeTheDocument() needs.
    explicit DocumentLimit(qsizetype limit) { RawTextBox::setDocumentLimitForTests(limit); }
    // QCOMPARE and QVERIFY return from the test on failure, so the reset has to sit in a
    // destructor. It sets -1, the usual limit, and not the value before, so two guards must not be
    // nested.
    ~DocumentLimit() { RawTextBox::setDocumentLimitForTests(-1); }
};

using kivotest::gbk;

} // namespace

// Qt Test runs the private slots as tests. A slot with a partner named _data runs once for each
// row that the partner adds, and QFETCH picks up the columns by name, so names and types must
// agree between the two.
class TestRawTextBox : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void rows_data();
    void rows();
    void longSingleLine();
    void copySelection_data();
    void copySelection();
    void mouseSelection();
    void find_data();
    void find();
    void edit_data();
    void edit();
    void editKeepsLineEnds_data();
    void editKeepsLineEnds();
    void readOnlyView();
    void tabLeavesTheView();
    void tallRow();
    void accessible_data();
    void accessible();
    void looksLikeTheDocument_data();
    void looksLikeTheDocument();
    void resultBoxes_data();
    void resultBoxes();
    void longAnswerOnEachTab_data();
    void longAnswerOnEachTab();
};

// The table fixes the rule for choosing a form: a line over kMaxLineLength or a text over
// kMaxDocumentLength brings up the view, anything else stays in the document. Each limit is tried
// at its exact value and at one more.
void TestRawTextBox::shown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("view");

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("short lines") << QString("hello\nworld 你好") << false;
    QTest::newRow("a line as long as allowed") << repeated('x', kLine) << false;
    // The two lines come to 2 * kLine + 1 characters together and still stay in the document, so
    // the line limit counts per line and not over the text.
    QTest::newRow("many lines as long as allowed")
        << repeated('x', kLine) + "\n" + repeated('y', kLine) << false;
    QTest::newRow("CR LF and lone CR, short") << QString("a\r\nb\rc\r\n") << false;
    QTest::newRow("one over") << repeated('x', kLine + 1) << true;
    // The emoji takes positions kPiece - 1 and kPiece, so a plain cut at kPiece would fall between
    // its two halves.
    QTest::newRow("surrogate pair where a piece ends")
        << repeated('a', kPiece - 1) + "😀" + repeated('b', kLine) << true;
    QTest::newRow("CR LF ends a long line") << repeated('a', kLine + 1) + "\r\n" + "b" << true;
    QTest::newRow("other line ends after a long line")
        << repeated('a', kLine + 1) + "\rb" + QChar(QChar::ParagraphSeparator) + "c\r\n"
        << true;
    // This text is within the length limit and goes to the view because it is all one line. The
    // next two rows try the length alone.
    QTest::newRow("as long as a document may be") << repeated('z', RawTextBox::kMaxDocumentLength) << true;
    // The 3000 records come to 118,890 characters, 36 each plus the digits of the id. They must
    // reach kMaxDocumentLength, or left() cuts nothing and the row with one character more is not
    // over the limit.
    const QString lines = recordLines(3000, "\r\n").left(RawTextBox::kMaxDocumentLength);
    QTest::newRow("short lines as long as a document may be") << lines << false;
    QTest::newRow("one character more") << lines + "x" << true;
}

void TestRawTextBox::shown()
{
    QFETCH(QString, text);
    QFETCH(bool, view);

    RawTextBox box;
    box.setRawText(text);
    QCOMPARE(box.isView(), view);
    QCOMPARE(box.rawText(), text);
    // Read by name through the property system, where plain QPlainTextEdit would give the
    // document's text: nothing for the view, and LF for each CR LF. Both forms have to give the
    // text as set.
    QCOMPARE(box.property("plainText").toString(), text);
    // An empty QTextDocument still counts one block. For the document form, CR LF is folded before
    // lone CR; the other way round each CR LF would turn into two line breaks.
    if (view)
        QCOMPARE(box.blockCount(), 1); // nothing in the document
    else
        QCOMPARE(box.toPlainText(), QString(text).replace("\r\n", "\n").replace('\r', '\n'));
    if (!text.isEmpty()) // Qt copies nothing from an empty selection
        QCOMPARE(copied(box), text);
    QCOMPARE(box.rawText(), text); // copying changes nothing
}

void TestRawTextBox::rows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qsizetype>>("starts"); // of the rows, as Down reaches them from 0

    // Gives the starts of the rows after the first in a line that begins at `from`. The first is
    // left out because the caret already stands there or the caller adds it. A length that is a
    // multiple of kPiece gives no empty row at its end, since `at` stays below from + length.
    const auto pieces = [](qsizetype from, qsizetype length) {
        QList<qsizetype> result;
        for (qsizetype at = from + kPiece; at < from + length; at += kPiece)
            result << at;
        return result;
    };
    QTest::newRow("one over") << repeated('x', kLine + 1) << pieces(0, kLine + 1);
    // The letters fill 0 to kLine, CR is at kLine + 1 and LF at kLine + 2, so b starts its row at
    // kLine + 3: the pair counts as one line end.
    QTest::newRow("CR LF ends a long line")
        << repeated('a', kLine + 1) + "\r\nb" << pieces(0, kLine + 1) + QList<qsizetype> { kLine + 3 };
    // CR stands at kLine + 1, b at kLine + 2, the separator at kLine + 3 and c at kLine + 4. The
    // empty row after the last CR LF starts at text.size(), where the loop in rows() stops without
    // noting it.
    QTest::newRow("lone CR and paragraph separator")
        << repeated('a', kLine + 1) + "\rb" + QChar(QChar::ParagraphSeparator) + "c\r\n"
        << pieces(0, kLine + 1) + QList<qsizetype> { kLine + 2, kLine + 4 }; // then the empty row at the end
    // The first row ends one character early and the pair opens the second at kPiece - 1. From
    // there kLine + 2 units are left, so the last row holds two characters.
    QTest::newRow("surrogate pair where a piece ends") << repeated('a', kPiece - 1) + "😀"
            + repeated('b', kLine) << QList<qsizetype> { kPiece - 1 } + pieces(kPiece - 1, kLine + 2);
    QTest::newRow("short line after a long one")
        << repeated('a', kLine + 1) + "\nbc" << pieces(0, kLine + 1) + QList<qsizetype> { kLine + 2 };
}

// A long line is shown in rows of kPiece; line ends of every kind start a row.
void TestRawTextBox::rows()
{
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, starts);

    RawTextBox box;
    // Without wrapping, one press of Down moves one whole row, so the caret positions are the row
    // starts.
    box.setLineWrapMode(QPlainTextEdit::NoWrap);
    box.resize(400, 300);
    box.setRawText(text);
    QVERIFY(box.isView());
    QList<qsizetype> reached;
    // One press for each expected start, one to get to the end of the text, and one to spare, so
    // that a surplus row shows up in `reached` and fails the comparison.
    for (int i = 0; i < starts.size() + 2; ++i) {
        QTest::keyClick(&box, Qt::Key_Down);
        // With no selection, selectionEnd() is the caret. Down on the last row goes to the end of
        // the text, which is not a row start and is therefore not noted.
        if (box.selectionEnd() == text.size())
            break;
        reached << box.selectionEnd();
    }
    QCOMPARE(reached, starts);
    QCOMPARE(box.selectionStart(), box.selectionEnd());
    QCOMPARE(box.rawText(), text);
}

void TestRawTextBox::longSingleLine()
{
    // 10,485,760 UTF-16 units on one line. The box is already on screen when it gets them, so
    // layout and painting of the visible part are tried as well as storage.
    const QString text = jsonLine(10 * 1024 * 1024);
    RawTextBox box;
    box.resize(600, 400);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setRawText(text);
    QVERIFY(box.isView());
    QCOMPARE(box.rawText(), text);
    QCOMPARE(box.property("plainText").toString(), text);
    QCOMPARE(copied(box), text);
    // grab() renders the widget at once, so a crash or a hang in painting the long line shows up
    // here.
    QVERIFY(!box.grab().isNull());

    // Across the breaks between rows: three characters each side.
    for (const qsizetype at :
        { kPiece, text.size() / 2 / kPiece * kPiece, (text.size() - 1) / kPiece * kPiece })
        QCOMPARE(copied(box, at - 3, at + 3), text.mid(at - 3, 6));

    // To the end and back: the rows there are laid out, the text unchanged.
    QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(box.selectionEnd(), text.size());
    // Shows that Ctrl+End scrolled the view along with the caret and did not just set a position.
    QVERIFY(box.verticalScrollBar()->value() > 0);
    QVERIFY(!box.grab().isNull());
    // The anchor stays at the end of the text while the caret goes to 0, so this selects the whole
    // text backwards and must scroll the view up again.
    QTest::keyClick(&box, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(box.selectionStart(), 0);
    QCOMPARE(box.verticalScrollBar()->value(), 0);
    QCOMPARE(box.selectedRawText(), text);
}

void TestRawTextBox::copySelection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("from"); // positions in the text
    QTest::addColumn<QString>("keys"); // each a Shift+key: r(ight), l(eft), d(own), u(p), e(nd)
    QTest::addColumn<QString>("expected");

    // The character at position i is i % 10, so a selection that is off by one gives visibly
    // different digits.
    QString digits;
    while (digits.size() < kLine + 2 * kPiece)
        digits += QString::number(digits.size() % 10);
    // Four presses go from kPiece - 2 to kPiece + 2. The break between rows is not part of the
    // text and must cost no key press and add no character to the copy.
    QTest::newRow("across a break between rows")
        << digits << kPiece - 2 << "rrrr" << digits.mid(kPiece - 2, 4);
    // End stops at the end of the row, position kPiece, not at the end of the long line.
    QTest::newRow("to the end of a row") << digits << qsizetype(0) << "e" << digits.left(kPiece);
    // Down keeps the column: from 5 to kPiece + 5, which selects kPiece characters.
    QTest::newRow("down a row") << digits << qsizetype(5) << "d" << digits.mid(5, kPiece);
    // Three presses select four characters: 1 to 2 over b, 2 to 4 over CR LF as one step, 4 to 5
    // over c.
    QTest::newRow("across a CR LF") << QString("ab\r\ncd") << qsizetype(1) << "rrr" << QString("b\r\nc");
    // Position 5 is column 1 of the second row, so Up lands on column 1 of the first, position 1.
    QTest::newRow("up across a CR LF") << QString("ab\r\ncd") << qsizetype(5) << "u" << QString("b\r\nc");
    QTest::newRow("back across a CR LF") << QString("ab\r\ncd") << qsizetype(5) << "lll" << QString("b\r\nc");
    QTest::newRow("across a lone CR") << QString("ab\rcd") << qsizetype(1) << "rrr" << QString("b\rc");
    const QString lines = repeated('x', kLine + 1) + "\r\n" + repeated('y', kLine + 1);
    // Starts on the one-character row at the end of the x line: one press for x, one for CR LF,
    // two for the y characters.
    QTest::newRow("last piece, CR LF, next line") << lines << kLine << "rrrr" << QString("x\r\nyy");
    // The caret goes 1, 2, 4, 6, 7: the surrogate pair and the CR LF each take one press though
    // each is two units long.
    QTest::newRow("Chinese and a pair")
        << QString("微博😀\r\n话题") << qsizetype(1) << "rrrr" << QString("博😀\r\n话");
}

// Selected with the keyboard in the view, copied as the text has it.
void TestRawTextBox::copySelection()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, from);
    QFETCH(QString, keys);
    QFETCH(QString, expected);

    // Has to stand before setRawText(), because the short texts of the table would otherwise go
    // into the document and the view's own key handling would not be tried.
    const DocumentLimit limit(0);
    RawTextBox box;
    box.setLineWrapMode(QPlainTextEdit::NoWrap);
    box.resize(400, 300);
    box.setRawText(text);
    QVERIFY(box.isView());
    // An empty range places caret and anchor together, and each Shift+key below then moves the
    // caret away from that anchor.
    box.selectRange(from, from);
    for (const QChar k : keys) {
        const Qt::Key key = k == u'r' ? Qt::Key_Right
            : k == u'l'               ? Qt::Key_Left
            : k == u'd'               ? Qt::Key_Down
            : k == u'u'               ? Qt::Key_Up
                                      : Qt::Key_End;
        QTest::keyClick(&box, key, Qt::ShiftModifier);
    }
    QApplication::clipboard()->setText("not copied");
    QTest::keySequence(&box, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    // Checked beside the clipboard so that a failure tells a wrong selection from a wrong copy.
    QCOMPARE(box.selectedRawText(), expected);
}

void TestRawTextBox::mouseSelection()
{
    const DocumentLimit limit(0);
    const QString text = "first line\r\nsecond line\r\nthird";
    RawTextBox box;
    box.resize(400, 300);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setRawText(text);
    QVERIFY(box.isView());
    // Row n, counted from 0, has its middle at margin + n * line + line / 2. The three clicks
    // below use this for rows 0, 1 and 2.
    const int line = box.fontMetrics().lineSpacing();
    const int margin = int(box.document()->documentMargin());
    QWidget *viewport = box.viewport();
    // From before the first character to past the end of the second line.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(1, margin + line / 2));
    QCOMPARE(box.selectionStart(), 0);
    // At x = 390 in a box 400 wide the click is right of the text and lands at the end of the
    // second line. The CR LF after that line is therefore not selected, while the one after the
    // first line is.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, QPoint(390, margin + line + line / 2));
    QCOMPARE(box.selectedRawText(), QString("first line\r\nsecond line"));
    // A double click selects the word under it, here the whole last line.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(margin + 2, margin + 2 * line + line / 2));
    QCOMPARE(box.selectedRawText(), QString("third"));
}

void TestRawTextBox::find_data()
{
    QTest::addColumn<bool>("view");
    QTest::newRow("view") << true;
    QTest::newRow("document") << false;
}

// Ctrl+F opens the find line; typing finds, Enter the next, Shift+Enter the
// one before, going round at either end; Escape goes back to the text.
void TestRawTextBox::find()
{
    QFETCH(bool, view);

    // 0 forces the view, and -1 leaves the usual limit, under which this short text stays in the
    // document. The steps after that are the same for both forms.
    const DocumentLimit limit(view ? 0 : -1);
    // The three spellings differ in case, so typing "needle" finds them all only if the search
    // ignores case. The case-sensitive indexOf() calls tell them apart, at 6, 19 and 77.
    const QString text = "alpha Needle\r\nbeta needle\r\n" + repeated('-', 50) + "NEEDLE end";
    const qsizetype first = text.indexOf("Needle");
    const qsizetype second = text.indexOf("needle");
    const qsizetype third = text.indexOf("NEEDLE");
    QWidget window;
    auto *box = new RawTextBox(&window);
    box->resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    box->setRawText(text);
    QCOMPARE(box->isView(), view);
    box->setFocus();
    QVERIFY(box->hasFocus());

    QTest::keySequence(box, QKeySequence::Find);
    QLineEdit *line = box->findLine();
    QVERIFY(line);
    QVERIFY(line->isVisible());
    QVERIFY(line->hasFocus());
    QTest::keyClicks(line, "need");
    QCOMPARE(box->selectionStart(), first);
    // More letters extend the match already found. A search that started after the current
    // selection would jump to the second place here.
    QTest::keyClicks(line, "le");
    QCOMPARE(box->selectedRawText(), QString("Needle"));
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(box->selectionStart(), second);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(box->selectionStart(), third);
    QTest::keyClick(line, Qt::Key_Return); // round to the first
    QCOMPARE(box->selectionStart(), first);
    QTest::keyClick(line, Qt::Key_Return, Qt::ShiftModifier); // back round to the last
    QCOMPARE(box->selectionStart(), third);
    QTest::keyClick(line, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(box->selectionStart(), second);

    // Nothing found: the selection stays.
    QTest::keyClicks(line, "x");
    QCOMPARE(box->selectionStart(), second);
    QCOMPARE(box->selectedRawText(), QString("needle"));

    // Escape must hide the line and also hand the focus back, or the next keys would go nowhere
    // useful.
    QTest::keyClick(line, Qt::Key_Escape);
    QVERIFY(!line->isVisible());
    QVERIFY(box->hasFocus());
    QCOMPARE(box->rawText(), text);
    QCOMPARE(box->isView(), view);
}

void TestRawTextBox::edit_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("keeps"); // still the view, with the text set

    QTest::newRow("typing") << "type" << false;
    QTest::newRow("joining two rows") << "backspace" << false;
    QTest::newRow("one character for another") << "replace" << false;
    QTest::newRow("pasting") << "paste" << false;
    QTest::newRow("paste() called") << "pasteCall" << false;
    QTest::newRow("cutting") << "cut" << false;
    QTest::newRow("new plain text") << "setPlainText" << false;
    QTest::newRow("cleared") << "clear" << false;
    QTest::newRow("moving about") << "move" << true;
    QTest::newRow("a control key") << "control" << true;
}

// The first edit turns the view into a document holding the text with the
// edit made, the CR LF it did not touch kept; moving and copying leave the
// view as it is.
void TestRawTextBox::edit()
{
    QFETCH(QString, action);
    QFETCH(bool, keeps);

    // One line well over kLine brings up the view, and the CR LF behind it shows whether an edit
    // elsewhere leaves the line end alone.
    const QString text = jsonLine(kLine + 3 * kPiece) + "\r\nsecond line";
    // What toPlainText() should give: QTextDocument keeps line breaks without their kind. Folding
    // CR LF is enough, as no text here has a lone CR.
    const auto inDocument = [](QString s) { return s.replace("\r\n", "\n"); };
    RawTextBox box;
    box.resize(400, 300);
    box.setRawText(text);
    QVERIFY(box.isView());

    QString expected = text;
    if (action == "type") {
        box.selectRange(5, 5);
        QTest::keyClicks(&box, "z");
        expected = (text.left(5) + "z" + text.mid(5));
    } else if (action == "backspace") {
        // The caret is at the start of the second row. No line end stands between the rows, so
        // Backspace takes the last character of the row above, at kPiece - 1.
        box.selectRange(kPiece, kPiece);
        QTest::keyClick(&box, Qt::Key_Backspace);
        expected = (text.left(kPiece - 1) + text.mid(kPiece));
    } else if (action == "replace") {
        box.selectRange(1, 2);
        // Picks a letter that differs from the one replaced, so the text changes while its length
        // stays the same.
        QTest::keyClicks(&box, text.at(1) == u'z' ? "y" : "z");
        expected = (text.left(1) + (text.at(1) == u'z' ? "y" : "z") + text.mid(2));
    } else if (action == "paste") {
        QApplication::clipboard()->setText("pasted");
        box.selectRange(3, 3);
        QTest::keySequence(&box, QKeySequence::Paste);
        expected = (text.left(3) + "pasted" + text.mid(3));
    } else if (action == "pasteCall") {
        QApplication::clipboard()->setText("pasted");
        box.selectRange(4, 7);
        // Called directly, so the edit arrives without a key event and must still turn the view
        // into a document, here replacing the three selected characters.
        box.paste();
        expected = (text.left(4) + "pasted" + text.mid(7));
    } else if (action == "cut") {
        // The last 13 characters are CR LF and "second line". The range takes 9 of them and leaves
        // "line", which joins the long first line.
        box.selectRange(text.size() - 13, text.size() - 4); // "\r\nsecond "
        QTest::keySequence(&box, QKeySequence::Cut);
        QCOMPARE(QApplication::clipboard()->text(), QString("\r\nsecond ")); // as the text has it
        expected = (text.left(text.size() - 13) + text.right(4));
    } else if (action == "setPlainText") {
        // Replacing or clearing the text from code also ends the view, or the box would go on
        // showing the old text.
        box.setPlainText("other");
        expected = "other";
    } else if (action == "clear") {
        box.clear();
        expected = QString();
    } else if (action == "move") {
        QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(&box, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(&box, Qt::Key_PageUp);
        QTest::keyClick(&box, Qt::Key_Down);
    } else if (action == "control") {
        // Keys that insert no character. Taking any key press for an edit would needlessly load
        // the long line into the document.
        QTest::keyClick(&box, Qt::Key_F5);
        QTest::keyClick(&box, Qt::Key_Escape);
        QTest::keyClick(&box, Qt::Key_B, Qt::ControlModifier);
    }

    QCOMPARE(box.isView(), keeps);
    QCOMPARE(box.rawText(), expected);
    QCOMPARE(box.property("plainText").toString(), expected);
    if (!keeps)
        QCOMPARE(box.toPlainText(), inDocument(expected));
    // Qt copies nothing from an empty selection, so after clear() the clipboard would still hold
    // the marker set by copied().
    if (!expected.isEmpty())
        QCOMPARE(copied(box), expected);

    // Setting a text again starts afresh.
    box.setRawText(text);
    // The edit before this may have turned the box into a document. The choice between the forms
    // is made anew for each text set.
    QVERIFY(box.isView());
    QCOMPARE(box.rawText(), text);
    QCOMPARE(copied(box), text);
}

// Positions in the shared text: CR LF at 3 and 4, LF at 8, the lone CR at 14, CR LF at 19 and 20.
// QTextDocument has one kind of line break, so the box has to keep the kind of each line end
// beside it and carry it through edits.
void TestRawTextBox::editKeepsLineEnds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("at"); // raw position of the cursor
    QTest::addColumn<QString>("expected");
    // CR LF, LF, a lone CR and CR LF again: each line keeps its own end.
    const QString text = "one\r\ntwo\nthree\rfour\r\n";
    QTest::newRow("typing in a line") << text << "type x" << 6 << "one\r\ntxwo\nthree\rfour\r\n";
    // The new break is an LF, and the old CR LF stays with the part of the line behind the caret,
    // so "one" splits into "on" with LF and "e" with CR LF.
    QTest::newRow("Enter makes an LF") << text << "Enter" << 2 << "on\ne\r\ntwo\nthree\rfour\r\n";
    // One press removes both characters of the CR LF, 3 and 4, since they are one break in the
    // document.
    QTest::newRow("Backspace joins at a CR LF") << text << "Backspace" << 5 << "onetwo\nthree\rfour\r\n";
    QTest::newRow("Delete joins at a lone CR") << text << "Delete" << 14 << "one\r\ntwo\nthreefour\r\n";
    // A plain LF right after the lone CR would read as one CR LF and the new empty line would be
    // lost. The new break is written as CR LF instead, which keeps two line ends.
    QTest::newRow("Enter after a lone CR") << text << "Enter" << 15 << "one\r\ntwo\nthree\r\r\nfour\r\n";
    // With x gone, CR and LF would stand side by side and merge into one line end. The LF becomes
    // CR LF so that the empty line between a and b stays.
    QTest::newRow("deleting between a CR and an LF") << "a\rx\nb"
                                                     << "Delete" << 2 << "a\r\r\nb";
    // The pasted CR LF comes in as LF, like a typed break, while the text's own CR LF behind it
    // stays.
    QTest::newRow("paste with CR LF") << text << "paste" << 3 << "onea\nb\r\ntwo\nthree\rfour\r\n";
    // Undo has to bring back the line ends along with the characters: the expected text is the one
    // set, CR LF and lone CR included.
    QTest::newRow("typing, then undo") << text << "type x, undo" << 6 << text;
    QTest::newRow("select all, type") << text << "select all, type x" << 0 << "x";
}

// One keystroke changes the characters it touches and nothing else: every
// other line keeps its line end, in the text and in what is copied.
void TestRawTextBox::editKeepsLineEnds()
{
    QFETCH(QString, text);
    QFETCH(QString, action);
    QFETCH(int, at);
    QFETCH(QString, expected);
    RawTextBox box;
    box.resize(400, 300);
    box.setRawText(text);
    // No line is long and the text is short, so these edits run on the document form, with the
    // line ends kept beside it.
    QVERIFY(!box.isView());
    box.selectRange(at, at);
    if (action == "type x") {
        QTest::keyClicks(&box, "x");
    } else if (action == "Enter") {
        QTest::keyClick(&box, Qt::Key_Return);
    } else if (action == "Backspace") {
        QTest::keyClick(&box, Qt::Key_Backspace);
    } else if (action == "Delete") {
        QTest::keyClick(&box, Qt::Key_Delete);
    } else if (action == "paste") {
        QApplication::clipboard()->setText("a\r\nb");
        QTest::keySequence(&box, QKeySequence::Paste);
    } else if (action == "type x, undo") {
        QTest::keyClicks(&box, "x");
        QTest::keySequence(&box, QKeySequence::Undo);
    } else if (action == "select all, type x") {
        QTest::keySequence(&box, QKeySequence::SelectAll);
        QTest::keyClicks(&box, "x");
    }
    QCOMPARE(box.rawText(), expected);
    QCOMPARE(copied(box), expected);
    // A second edit builds on the first.
    box.selectRange(0, 0);
    // Typing at the very start shifts all the line ends behind it, so line ends recorded wrongly
    // by the first edit show up here even if the first comparison passed.
    QTest::keyClicks(&box, "#");
    QCOMPARE(box.rawText(), "#" + expected);
}

// A read-only box (the request log's) shows and copies but takes no edit.
void TestRawTextBox::readOnlyView()
{
    const QString text = jsonLine(kLine + 10);
    RawTextBox box;
    // Set before the text, so the box is read-only from the moment the view comes up.
    box.setReadOnly(true);
    box.setRawText(text);
    QVERIFY(box.isView());
    QTest::keyClicks(&box, "abc");
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keySequence(&box, QKeySequence::Paste);
    // Pasting by key and by call are separate ways in, and each has to respect the read-only
    // state.
    box.paste();
    QVERIFY(box.isView());
    QCOMPARE(box.rawText(), text);
    QCOMPARE(copied(box, 2, 9), text.mid(2, 7));
}

// As setUpMultiLineBox sets the boxes up: Tab goes on to the next control,
// Shift+Tab back, and neither types into the text.
void TestRawTextBox::tabLeavesTheView()
{
    const QString text = jsonLine(kLine + 10);
    QWidget window;
    // Qt takes the order in which the children are created as the tab order: before, box, after.
    auto *before = new QLineEdit(&window);
    auto *box = new RawTextBox(&window);
    auto *after = new QLineEdit(&window);
    box->setTabChangesFocus(true);
    box->setRawText(text);
    QVERIFY(box->isView());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    box->setFocus();
    QVERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(after->hasFocus());
    box->setFocus();
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, not as Key_Tab.
    QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(before->hasFocus());
    QVERIFY(box->isView());
    QCOMPARE(box->rawText(), text);
}

// A line wrapped in a narrow box may be taller than the box: the caret and
// the wheel reach all of it, and the rows after it.
void TestRawTextBox::tallRow()
{
    // A line of about kLine characters need not bring up the view by itself, so the limit of 0
    // forces it.
    const DocumentLimit limit(0);
    QString words;
    // Each word carries its own start position, as in word0, word6, word12, which gives the
    // wrapping spaces to break at and makes the words distinct.
    while (words.size() < kLine - 10)
        words += QString("word%1 ").arg(words.size());
    const QString text = words + "\nnext line\nlast";
    QWidget window;
    auto *box = new RawTextBox(&window);
    box->resize(200, 120);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    box->setRawText(text);
    QVERIFY(box->isView());
    box->setFocus();
    // The accessibility interface tells where a character is on screen, which the box itself
    // offers no simple way to ask.
    QAccessibleTextInterface *t = QAccessible::queryAccessibleInterface(box)->textInterface();
    // characterRect() answers in screen coordinates, hence the mapping back to the viewport. A
    // character counts as seen when the centre of its rectangle is inside.
    const auto onScreen = [&](qsizetype at) {
        const QRect r = t->characterRect(int(at));
        return r.isValid() && box->viewport()->rect().contains(box->viewport()->mapFromGlobal(r.center()));
    };
    QVERIFY(onScreen(0));
    // Checks the setup: if the whole wrapped line fitted into the box, the steps below would prove
    // nothing.
    QVERIFY(!onScreen(words.size() - 1));

    // The caret down through the wrapped line: always on screen.
    for (int i = 0; i < 40 && box->selectionEnd() < words.size() - 20; ++i) {
        // Each press moves one wrapped line within the same row, so scrolling whole rows would
        // lose the caret below the edge. The loop stops near the end of the line or after 40
        // presses.
        QTest::keyClick(box, Qt::Key_Down);
        QVERIFY2(onScreen(box->selectionEnd()), qPrintable(QString::number(box->selectionEnd())));
    }
    QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
    QVERIFY(onScreen(0));

    // The wheel: through the rest of the line, then on to the next rows.
    for (int i = 0; i < 200 && !onScreen(text.size() - 1); ++i) {
        const QPoint at = box->viewport()->rect().center();
        // An angle of -120 is one notch of the wheel downwards. The event goes to the viewport,
        // where a scroll area receives its wheel events.
        QWheelEvent wheel(at, box->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box->viewport(), &wheel);
        // The first notch must already move the start of the line out of sight. A wheel that
        // waited for the end of the row would stay stuck on it.
        if (i == 0)
            QVERIFY(!onScreen(0));
    }
    QVERIFY(onScreen(text.size() - 1));
    QVERIFY(box->verticalScrollBar()->value() > 0);
}

void TestRawTextBox::accessible_data()
{
    QTest::addColumn<bool>("view");
    QTest::newRow("view") << true;
    QTest::newRow("document") << false;
}

// Screen readers get the text, the selection and the caret from either form.
void TestRawTextBox::accessible()
{
    QFETCH(bool, view);

    const DocumentLimit limit(view ? 0 : -1);
    // Offsets used below: "words" is 6 to 11, the LF is 16, "second" is 17 to 23, and the second
    // line starts at 17.
    const QString text = "first words here\nsecond line 微博";
    QWidget window;
    auto *box = new RawTextBox(&window);
    box->setAccessibleName("结果");
    box->resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    box->setRawText(text);
    QCOMPARE(box->isView(), view);

    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(box);
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), QString("结果"));
    // In the view form the document is empty, so value, count and text have to come from the raw
    // text and not from Qt's standard interface for the widget.
    QCOMPARE(a->text(QAccessible::Value), text);
    QVERIFY(a->state().multiLine);
    QAccessibleTextInterface *t = a->textInterface();
    QVERIFY(t);
    QCOMPARE(t->characterCount(), int(text.size()));
    QCOMPARE(t->text(6, 11), QString("words"));
    t->setSelection(0, 17, 23);
    QCOMPARE(box->selectedRawText(), QString("second"));
    int from = -1, to = -1;
    t->selection(0, &from, &to);
    QCOMPARE(from, 17);
    QCOMPARE(to, 23);
    QCOMPARE(t->selectionCount(), 1);
    // Placing the cursor drops the selection made above, hence the count of 0 after it.
    t->setCursorPosition(8);
    QCOMPARE(t->cursorPosition(), 8);
    QCOMPARE(t->selectionCount(), 0);
    QCOMPARE(t->textAtOffset(8, QAccessible::WordBoundary, &from, &to), QString("words"));
    // Offset 20 lies in the second line. The line comes back without a line end, and
    // textBeforeOffset() gives the whole line before it.
    QCOMPARE(t->textAtOffset(20, QAccessible::LineBoundary, &from, &to), QString("second line 微博"));
    QCOMPARE(from, 17);
    QCOMPARE(t->textBeforeOffset(20, QAccessible::LineBoundary, &from, &to), QString("first words here"));
    // Characters have places on screen, and the place gives the character back.
    const QRect r = t->characterRect(19);
    QVERIFY(r.isValid());
    // offsetAtPoint() takes the same screen coordinates. One pixel right of the centre must still
    // give character 19, not the gap before the next.
    QCOMPARE(t->offsetAtPoint(r.center() + QPoint(1, 0)), 19);
}

void TestRawTextBox::looksLikeTheDocument_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("scrolled"); // rows
    QTest::addColumn<bool>("selection");
    // Gives five rows: three without wrapping and two with it.
    for (const bool wrap : { false, true }) {
        const QString name = wrap ? "wrapped" : "scrolled sideways";
        QTest::newRow(qPrintable(name)) << wrap << 0 << false;
        if (!wrap) // a wrapped document scrolls by lines, the view by rows
            QTest::newRow(qPrintable(name + ", down 7 rows")) << wrap << 7 << false;
        QTest::newRow(qPrintable(name + ", a selection")) << wrap << 0 << true;
    }
}

// The view paints what the document paints for the same text, to the pixel,
// scroll bars included. Scrolled, the wrapped boxes part: the view scrolls a
// row at a time where the document scrolls a line.
void TestRawTextBox::looksLikeTheDocument()
{
    QFETCH(bool, wrap);
    QFETCH(int, scrolled);
    QFETCH(bool, selection);

    // Mixes Chinese, an emoji pair and a tab with plain text, where fonts and tab stops could put
    // the two forms out of step, then adds enough long lines to overflow both ways.
    QString text = "{\"ret\":0,\"msg\":\"ok\",\"text\":\"微博 #话题# 😀\"}\nsecond\tafter a tab\n";
    for (int i = 0; i < 40; ++i)
        text += QString("line %1 of an answer, long enough to reach past the right edge of the box: "
                        "0123456789 abcdefghij 0123456789 abcdefghij 0123456789\n")
                    .arg(i);
    QWidget window;
    window.resize(900, 400);
    RawTextBox document(&window);
    RawTextBox view(&window);
    for (RawTextBox *box : { &document, &view }) {
        // Side by side and the same size, since a different width would change wrapping and scroll
        // ranges.
        box->setGeometry(box == &document ? 0 : 450, 0, 440, 300);
        box->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        // Wrapped as Text1 is, without bars; otherwise with both, as Text_R.
        const Qt::ScrollBarPolicy bars = wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn;
        box->setHorizontalScrollBarPolicy(bars);
        box->setVerticalScrollBarPolicy(bars);
        box->setFocusPolicy(Qt::NoFocus); // no caret, the same selection colours
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    document.setRawText(text);
    {
        // Covers just this one call, so `document` gets the text under the usual limit and `view`
        // under 0. Both checks below run after the guard has gone.
        const DocumentLimit limit(0);
        view.setRawText(text);
    }
    QVERIFY(!document.isView());
    QVERIFY(view.isView());
    for (RawTextBox *box : { &document, &view }) {
        if (selection)
            box->selectRange(30, 75);
        // Set after the selection, which may itself scroll, so that both boxes are painted from
        // the same place, also when the value is 0.
        box->verticalScrollBar()->setValue(scrolled);
    }
    // Wrapped, the two bars count different things, lines in one and rows in the other, so their
    // ranges cannot be compared.
    if (!wrap) {
        QCOMPARE(view.verticalScrollBar()->maximum(), document.verticalScrollBar()->maximum());
        QCOMPARE(view.horizontalScrollBar()->maximum(), document.horizontalScrollBar()->maximum());
    }
    const QImage shown = view.grab().toImage();
    const QImage expected = document.grab().toImage();
    if (shown != expected && qEnvironmentVariableIsSet("KIVO_SAVE_SHOTS")) {
        shown.save("/tmp/h20v/t_view.png");
        expected.save("/tmp/h20v/t_doc.png");
    }
    QCOMPARE(shown, expected);
}

void TestRawTextBox::resultBoxes_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("boxName");

    // Each row names the button to press and the box its answer belongs in.
    QTest::newRow("API explorer") << "Cmd_Test"
                                  << "Text_Test";
    QTest::newRow("post") << "Cmd_Publish"
                          << "Text_R";
}

// The tabs put an answer with a long line into their box whole.
void TestRawTextBox::resultBoxes()
{
    QFETCH(QString, button);
    QFETCH(QString, boxName);

    // Three times the line limit brings up the view, and the CR LF at the end shows whether the
    // answer is trimmed or its line end changed on the way.
    const QString answer = jsonLine(3 * kLine) + "\r\n";
    FakeServer server;
    QVERIFY(server.listen());
    // One server plays both roles: paths under /doc/ get a small page with a parameter table, all
    // others the answer. The handler refers to `answer`, which is declared before the server and
    // so outlives it.
    server.setHandler([&](const RecordedRequest &r) {
        if (r.path().startsWith("/doc/"))
            return FakeResponse::text("<p>请求参数</p><table><tr><td>format</td></tr></table>");
        return FakeResponse::text(answer.toUtf8());
    });
    RecordingUi ui;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Set before the window is built, so that its files are looked for and written in the
    // temporary folder. The guard after it is declared before the window and therefore runs once
    // the window is gone.
    kivo::Form_Weibo::setAppDirForTests(dir.path());
    const auto restore = qScopeGuard([] { kivo::Form_Weibo::setAppDirForTests(QString()); });
    kivo::Form_Weibo window;
    kivo::KivoConfig config = kivo::kivoConfig();
    config.docRoot = server.baseUrl() + "/doc";
    kivo::setKivoConfig(config);
    kivo::clsKivo &client = window.client();
    client.c_baseUrl = server.baseUrl() + "/api/{0}";
    client.c_App_Key = "KEY";
    client.c_accesstoken2_0 = "TOK";
    client.c_expiretime2_0 = "3600";
    client.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());

    auto *box = window.findChild<RawTextBox *>(boxName);
    QVERIFY(box);
    // The same settings that looksLikeTheDocument() uses for its unwrapped pair of boxes.
    QCOMPARE(box->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The API explorer needs an API chosen first: a list file in GBK with fields split by |,
    // loaded by its button, then row 0 made current. The file must be closed before the click so
    // that its content is on disk.
    if (button == "Cmd_Test") {
        QFile list(dir.filePath("kivoapi.txt"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(gbk("主页时间线|statuses/home_timeline|format|get|/home\r\n"));
        list.close();
        window.findChild<QAbstractButton *>("Cmd_LoadAPI")->click();
        window.findChild<kivo::ApiListView *>("List_API")->setCurrentRow(0);
    } else {
        window.findChild<QPlainTextEdit *>("Text_C")->setPlainText("hi");
    }
    // The checks follow with no wait, so the click must return after the answer has been handled.
    window.findChild<QAbstractButton *>(button)->click();

    QCOMPARE(ui.messages, QStringList());
    QVERIFY(box->isView());
    QCOMPARE(box->rawText(), answer);
}

void TestRawTextBox::longAnswerOnEachTab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<bool>("endless");
    // Three tabs, each with a finite and an endless answer, make six rows. The tab number is the
    // index given to SSTab1.
    for (const bool endless : { false, true }) {
        const QString what = endless ? ", endless answer" : "";
        QTest::newRow(qPrintable("post" + what)) << 0 << "Cmd_Publish"
                                                 << "Text_R" << endless;
        QTest::newRow(qPrintable("authorization step 1" + what)) << 1 << "Cmd_GetRequest_token"
                                                                 << "Text1" << endless;
        QTest::newRow(qPrintable("API explorer" + what)) << 2 << "Cmd_Test"
                                                         << "Text_Test" << endless;
    }
}

// A 10 MB answer on one line lands whole in the tab's box, the tab is painted
// and scrolled; an endless one ends in one message at the answer cap, the box
// as it was. Either way the window goes on working, and closing still saves
// the tokens.
void TestRawTextBox::longAnswerOnEachTab()
{
    QFETCH(int, tab);
    QFETCH(QString, button);
    QFETCH(QString, boxName);
    QFETCH(bool, endless);

    const QString answer = jsonLine(10 * 1024 * 1024);
    // Converted once here, not in the handler, so each request is served from the same bytes.
    const QByteArray body = answer.toUtf8();
    FakeServer server;
    QVERIFY(server.listen());
    server.setHandler([&](const RecordedRequest &r) {
        if (r.path().startsWith("/doc/"))
            return FakeResponse::text("<p>请求参数</p><table><tr><td>format</td></tr></table>");
        return FakeResponse::text(body);
    });
    RecordingUi ui;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kivo::Form_Weibo::setAppDirForTests(dir.path());
    const auto restore = qScopeGuard([] { kivo::Form_Weibo::setAppDirForTests(QString()); });
    // Held by pointer and declared after the folder guard, so the window is destroyed before the
    // folder setting is taken back.
    auto window = std::make_unique<kivo::Form_Weibo>();
    kivo::KivoConfig config = kivo::kivoConfig();
    config.docRoot = server.baseUrl() + "/doc";
    const kivo::KivoConfig opened = config;
    kivo::setKivoConfig(config);
    // The endless rows lower the answer cap to 1 MB. Left in place, it would cut off the 10 MB
    // answer of any finite row run later. The guard holds its own copy, as `config` is changed
    // further down.
    const auto restoreConfig = qScopeGuard([opened] { kivo::setKivoConfig(opened); });
    kivo::clsKivo &client = window->client();
    client.c_baseUrl = server.baseUrl() + "/api/{0}";
    client.c_request_tokenUrl = server.baseUrl() + "/cgi-bin/request_token";
    client.c_App_Key = "KEY";
    client.c_accesstoken2_0 = "TOK";
    client.c_expiretime2_0 = "3600";
    client.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());
    // A recognisable value that is looked for in setting.ini after the window closes.
    client.c_oauth_token = "kept-token";
    // A maximized window would not take the size given next.
    window->setWindowState(Qt::WindowNoState);
    window->resize(1280, 800);
    window->findChild<QTabWidget *>("SSTab1")->setCurrentIndex(tab);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    if (button == "Cmd_Test") {
        QFile list(dir.filePath("kivoapi.txt"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(gbk("主页时间线|statuses/home_timeline|format|get|/home\r\n"));
        list.close();
        window->findChild<QAbstractButton *>("Cmd_LoadAPI")->click();
        window->findChild<kivo::ApiListView *>("List_API")->setCurrentRow(0);
    }
    auto *box = window->findChild<RawTextBox *>(boxName);
    QVERIFY(box);
    if (endless) {
        // Chunks for as long as anyone reads them; the client stops at the cap.
        config.maxAnswerMB = 1;
        // The cap is lowered after the window is set up and just before the request, so that the
        // endless answer reaches it after a few chunks.
        kivo::setKivoConfig(config);
        server.setRawHandler([](QTcpSocket *socket, const RecordedRequest &) {
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
            // The chunk size line is hexadecimal: 10000 is 65,536, the same as the 0x10000 bytes
            // that follow. The two must agree for the chunked coding to be readable.
            const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'e') + "\r\n";
            // Tops up the socket while less than four chunks wait, about 256 KB, so memory stays
            // bounded however slow the reader is. No closing chunk is ever sent, so the answer has
            // no end. The lambda copies `chunk` because it outlives the handler, and the
            // connection goes away with the socket.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
                if (socket->bytesToWrite() < 4 * chunk.size())
                    socket->write(chunk);
            });
            socket->write(chunk);
        });
        // Something to lose: shows that a failed answer neither clears the box nor leaves a part
        // of itself there.
        box->setRawText("before");
    }
    window->findChild<QAbstractButton *>(button)->click();

    if (endless) {
        // The message has to name the host it failed on but must not show the access token, which
        // would otherwise end up on screen. Just one message may appear, however many chunks had
        // come in.
        QCOMPARE(ui.messages.size(), 1);
        QVERIFY2(ui.messages.first().contains("127.0.0.1"), qPrintable(ui.messages.first()));
        QVERIFY2(!ui.messages.first().contains("TOK"), qPrintable(ui.messages.first()));
        QCOMPARE(box->rawText(), QString("before"));
        // Emptied so that the check at the end sees just the messages that come after this point.
        ui.messages.clear();
    } else {
        QCOMPARE(ui.messages, QStringList());
        QCOMPARE(box->rawText(), answer);
        QVERIFY(box->isView());
        // Painted, and scrolled to the end and back.
        QVERIFY(!window->grab().isNull());
        QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
        // repaint() paints at once instead of queuing an update, so the rows at the end are really
        // laid out and drawn before the caret goes back.
        box->repaint();
        QCOMPARE(box->selectionEnd(), answer.size());
        QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
        box->repaint();
        QCOMPARE(box->selectionEnd(), 0);
    }

    // Still working: another control does its job at once.
    window->findChild<QTabWidget *>("SSTab1")->setCurrentIndex(2);
    // The character is E4 B8 AD in UTF-8, which gives the percent-encoded text expected below.
    window->findChild<QLineEdit *>("Text_utf8")->setText("中");
    window->findChild<QAbstractButton *>("Cmd_utf8Encode")->click();
    QCOMPARE(window->findChild<QLineEdit *>("Text_utf8encode")->text(), QString("%E4%B8%AD"));

    window->close();
    QVERIFY(window->isClosed());
    // The window object still exists here, so what is in the file was saved by closing and not by
    // the destructor.
    QFile ini(dir.filePath("setting.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The line break in front ties the match to the start of a line, so a longer key that merely
    // ends in oauth_token does not count.
    QVERIFY(ini.readAll().contains("\noauth_token=kept-token"));
    QCOMPARE(ui.messages, QStringList());
}

// Supplies main() with a QApplication, which widgets need. The .moc file is included after it
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestRawTextBox)
#include "tst_gui_rawtextbox.moc"
