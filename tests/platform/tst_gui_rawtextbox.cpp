// The result box that keeps an answer as sent while showing its very long
// lines in pieces.
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/TestFiles.h"

#include "client/clsKivo.h"
#include "platform/Clock.h"
#include "platform/KivoConfig.h"
#include "platform/gui/RawTextBox.h"
#include "shell/gui/Form_Weibo.h"

#include "tools/gui/ApiListView.h"
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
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

// A line of up to T characters stays in one block; a longer one is cut into blocks of at most P.
// The copy rows also rely on T being a multiple of P.
constexpr qsizetype T = RawTextBox::kMaxLineLength;
constexpr qsizetype P = RawTextBox::kPieceLength;
static_assert(T % P == 0, "the rows below expect a line of T + 1 to end in a piece of one");

QString repeated(QChar c, qsizetype n)
{
    return QString(n, c);
}

// Block lengths of a line of `length` cut into pieces of P.
QList<int> pieces(qsizetype length)
{
    // The loop stops at P and not below it, so a whole multiple ends in a full piece and not in an
    // empty one: 2 * P gives P, P and 2 * P + 1 gives P, P, 1.
    QList<int> result;
    for (; length > P; length -= P)
        result << int(P);
    result << int(length);
    return result;
}

// A single line of JSON with Chinese and characters outside the BMP.
QString jsonLine(qsizetype size)
{
    QString s = "{\"data\":[";
    // Whole entries are added until the size is reached or passed, then the text is cut to the
    // exact size. The result has the look of JSON but does not parse.
    for (int i = 0; s.size() < size; ++i)
        s += QString("{\"id\":%1,\"text\":\"微博😀 #话题#\"},").arg(i);
    s.truncate(size);
    // The cut may fall inside an emoji. A lone high surrogate would not survive the trip through
    // UTF-8 that the server tests make, and swapping it for one character keeps the length.
    if (s.back().isHighSurrogate())
        s.back() = u'x';
    return s;
}

// QTextBlock::length() counts the block separator, hence the minus one. An empty document still
// has one block and gives a single 0.
QList<int> blockLengths(const RawTextBox &box)
{
    QList<int> result;
    for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next())
        result << b.length() - 1;
    return result;
}

// Positions are those of the box, where each block separator counts as one, be it a cut or a real
// line end. Equal positions just place the cursor.
void select(RawTextBox &box, int from, int to)
{
    QTextCursor c(box.document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    box.setTextCursor(c);
}

// The clipboard is filled with a marker first, so a copy that does nothing gives "not copied" and
// cannot pass on text left from an earlier check.
QString copied(RawTextBox &box, int from, int to)
{
    QApplication::clipboard()->setText("not copied");
    select(box, from, to);
    box.copy();
    return QApplication::clipboard()->text();
}

QString copiedAll(RawTextBox &box)
{
    QApplication::clipboard()->setText("not copied");
    box.selectAll();
    box.copy();
    return QApplication::clipboard()->text();
}

using kivotest::gbk;

} // namespace

// The first tests drive the box alone, through its blocks, the clipboard and the keyboard. The
// last two click through a real window that talks to a local fake server, so they also cover how
// an answer reaches the box.
class TestRawTextBox : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void longSingleLine();
    void copySelection_data();
    void copySelection();
    void edit_data();
    void edit();
    void resultBoxes_data();
    void resultBoxes();
    void longAnswerOnEachTab_data();
    void longAnswerOnEachTab();
};

// toPlainText() gives every block separator back as a line feed, so asIs holds just where nothing
// was cut and each line end was a line feed already.
void TestRawTextBox::shown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("blocks");
    QTest::addColumn<bool>("asIs"); // toPlainText gives the text back

    QTest::newRow("empty") << QString() << QList<int> { 0 } << true;
    QTest::newRow("short lines") << QString("hello\nworld 你好") << QList<int> { 5, 8 } << true;
    QTest::newRow("a line as long as allowed") << repeated('x', T) << QList<int> { int(T) } << true;
    // The limit counts for each line and not for the text: 2 * T + 1 characters in all, and still
    // nothing is cut.
    QTest::newRow("many lines as long as allowed")
        << repeated('x', T) + "\n" + repeated('y', T) << QList<int> { int(T), int(T) } << true;
    QTest::newRow("one over") << repeated('x', T + 1) << pieces(T + 1) << false;
    QTest::newRow("whole pieces") << repeated('x', T + P) << pieces(T + P) << false;
    // The emoji would sit on both sides of the cut, at P - 1 and P. The first piece therefore ends
    // one short, and the pair plus T letters, T + 2 in all, are cut afresh.
    QTest::newRow("surrogate pair where a piece ends") << repeated('a', P - 1) + "😀" + repeated('b', T)
                                                       << QList<int> { int(P - 1) } + pieces(T + 2) << false;
    QTest::newRow("CR LF ends a long line")
        << repeated('a', T + 1) + "\r\n" + "b" << pieces(T + 1) + QList<int> { 1 } << false;
    // The CR falls at P - 1 and the LF at P. The two must count as one line end, which leaves a
    // first block of P - 1 and no empty block between the lines.
    QTest::newRow("CR LF where a piece would end") << repeated('a', P - 1) + "\r\n" + repeated('b', T + 1)
                                                   << QList<int> { int(P - 1) } + pieces(T + 1) << false;
    QTest::newRow("short line after a long one")
        << repeated('a', T + 1) + "\n" + "bc" << pieces(T + 1) + QList<int> { 2 } << false;
    // CR, paragraph separator and CR LF each end a line. The text ends in one, so an empty fourth
    // block follows.
    QTest::newRow("other line ends") << QString("a\rb") + QChar(QChar::ParagraphSeparator) + "c\r\n"
                                     << QList<int> { 1, 1, 1, 0 } << false;
}

void TestRawTextBox::shown()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, blocks);
    QFETCH(bool, asIs);

    RawTextBox box;
    box.setRawText(text);
    QCOMPARE(blockLengths(box), blocks);
    QCOMPARE(box.rawText(), text);
    if (asIs)
        QCOMPARE(box.toPlainText(), text);
    if (!text.isEmpty()) // Qt copies nothing from an empty selection
        QCOMPARE(copiedAll(box), text);
    QCOMPARE(box.rawText(), text); // copying changes nothing
}

void TestRawTextBox::longSingleLine()
{
    const QString text = jsonLine(100000);
    RawTextBox box;
    box.setRawText(text);
    QCOMPARE(box.rawText(), text);
    QVERIFY(box.blockCount() > 1);
    // The whole text is one line over the limit, so no block may be longer than a piece.
    for (const int length : blockLengths(box))
        QVERIFY(length <= P);
    QCOMPARE(copiedAll(box), text);

    // Across the break before block k: two characters, the break, three more.
    for (const int k : { 1, box.blockCount() / 2, box.blockCount() - 1 }) {
        // k breaks lie before block k, so box position start is text position start - k. With a
        // full first piece and k = 1, start is P + 1: box positions P - 2 to P + 4 give the five
        // characters from P - 2 on.
        const int start = box.document()->findBlockByNumber(k).position();
        QCOMPARE(copied(box, start - 3, start + 3), text.mid(start - k - 2, 5));
    }
}

void TestRawTextBox::copySelection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from"); // positions in the box
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expected");

    QString digits;
    // The digit at index i is i % 10, so a copy that is off by one shows. One digit is added at a
    // time, which makes the size exactly T + 2 * P.
    while (digits.size() < T + 2 * P)
        digits += QString::number(digits.size() % 10);
    // The box holds the break at position P. The selection covers two digits before it, the break
    // and two digits after, and only the four digits come out.
    QTest::newRow("across a break") << digits << int(P - 2) << int(P + 3) << digits.mid(P - 2, 4);
    // The copy has to empty the clipboard here; leaving the marker set by copied() in place would
    // fail the row.
    QTest::newRow("the break alone") << digits << int(P) << int(P + 1) << QString();
    QTest::newRow("up to the break") << digits << 0 << int(P + 1) << digits.left(P);
    QTest::newRow("from after the break") << digits << int(P + 1) << int(P + 5) << digits.mid(P, 4);
    // digits.size() / P pieces have one break fewer between them, so this is the last position in
    // the box.
    QTest::newRow("to the end") << digits << int(P + 1) << int(digits.size() + digits.size() / P - 1)
                                << digits.mid(P);
    // The box counts the CR LF as one position: a, b, break, c, d. Positions 1 to 4 hold b, the
    // break and c, and a real line end is copied in its original form.
    QTest::newRow("across a CR LF") << QString("ab\r\ncd") << 1 << 4 << QString("b\r\nc");

    // A piece of one 'x' after the last break of its line, then the CR LF.
    const QString lines = repeated('x', T + 1) + "\r\n" + repeated('y', T + 1);
    // T + 1 characters plus the T / P breaks between their pieces: the position of the line's real
    // end in the box.
    const int lineInBox = int(T + 1 + T / P);
    // From two before the line end the selection holds the last break, the single x, the CR LF and
    // two y. The break vanishes and the CR LF stays.
    QTest::newRow("break, CR LF, next line") << lines << lineInBox - 2 << lineInBox + 3 << QString("x\r\nyy");
}

void TestRawTextBox::copySelection()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, expected);

    RawTextBox box;
    box.setRawText(text);
    QCOMPARE(copied(box, from, to), expected);
}

void TestRawTextBox::edit_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("keeps"); // rawText still gives the text set

    QTest::newRow("typing") << "type" << false;
    // Backspace at the start of the second block removes a break that the box put in. No character
    // of the text is lost, yet it counts as an edit.
    QTest::newRow("joining two pieces") << "backspace" << false;
    // The length stays the same, so comparing lengths would not notice this edit.
    QTest::newRow("one character for another") << "replace" << false;
    QTest::newRow("pasting") << "paste" << false;
    QTest::newRow("new plain text") << "setPlainText" << false;
    QTest::newRow("a format only") << "format" << true;
}

void TestRawTextBox::edit()
{
    QFETCH(QString, action);
    QFETCH(bool, keeps);

    const QString text = jsonLine(T + 3 * P);
    RawTextBox box;
    box.setRawText(text);
    const QString before = box.toPlainText();
    // Makes sure the text was cut, as the rows below need a second block and a plain text that
    // differs from the raw one.
    QVERIFY(before != text);
    const int secondBlock = box.document()->findBlockByNumber(1).position();

    if (action == "type") {
        select(box, 5, 5);
        QTest::keyClicks(&box, "z");
    } else if (action == "backspace") {
        select(box, secondBlock, secondBlock);
        QTest::keyClick(&box, Qt::Key_Backspace);
    } else if (action == "replace") {
        select(box, 1, 2);
        // The typed letter must differ from the one it replaces, or nothing would change.
        QTest::keyClicks(&box, text.at(1) == u'z' ? "y" : "z");
    } else if (action == "paste") {
        QApplication::clipboard()->setText("pasted");
        select(box, 3, 3);
        box.paste();
    } else if (action == "setPlainText") {
        box.setPlainText("other");
    } else if (action == "format") {
        // The selection runs across a break. Qt reports formatting as a change of contents too, so
        // the box must tell it from a change of characters.
        select(box, 2, secondBlock + 4);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        box.textCursor().mergeCharFormat(bold);
    }

    if (keeps) {
        QCOMPARE(box.toPlainText(), before);
        QCOMPARE(box.rawText(), text);
        QCOMPARE(copiedAll(box), text);
    } else {
        QVERIFY(box.toPlainText() != before);
        // After an edit the box no longer answers with the text it was given but with what it
        // shows, the breaks now being ordinary line ends.
        QCOMPARE(box.rawText(), box.toPlainText());
        QCOMPARE(copiedAll(box), box.toPlainText());
    }

    // Setting a text again starts afresh.
    box.setRawText(text);
    QCOMPARE(box.toPlainText(), before);
    QCOMPARE(box.rawText(), text);
    QCOMPARE(copiedAll(box), text);
}

void TestRawTextBox::resultBoxes_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("boxName");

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

    // The CR LF at the end tells rawText() from toPlainText(), which would give back a plain line
    // feed.
    const QString answer = jsonLine(3 * T) + "\r\n";
    FakeServer server;
    QVERIFY(server.listen());
    // Documentation requests get a small page with one parameter; every other request gets the
    // long answer. The handler holds answer by reference, so answer is declared before the server
    // and outlives it.
    server.setHandler([&](const RecordedRequest &r) {
        if (r.path().startsWith("/doc/"))
            return FakeResponse::text("<p>请求参数</p><table><tr><td>format</td></tr></table>");
        return FakeResponse::text(answer.toUtf8());
    });
    RecordingUi ui;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kivo::Form_Weibo::setAppDirForTests(dir.path());
    // Declared before the window, so the window is destroyed first and has the temporary folder
    // for as long as it lives.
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
    QCOMPARE(box->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The order matters: the list file must be on disk before Cmd_LoadAPI reads it, and an entry
    // must be selected before the request is sent.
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
    window.findChild<QAbstractButton *>(button)->click();

    // The checks follow the click directly, so the answer has to be in the box by the time click()
    // returns.
    QCOMPARE(ui.messages, QStringList());
    QVERIFY(box->blockCount() > 3);
    QCOMPARE(box->rawText(), answer);
}

void TestRawTextBox::longAnswerOnEachTab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<bool>("endless");
    // Each of the three tabs runs twice, once with an answer that ends and once with one that does
    // not. The number is the page index in SSTab1.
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
    auto window = std::make_unique<kivo::Form_Weibo>();
    kivo::KivoConfig config = kivo::kivoConfig();
    config.docRoot = server.baseUrl() + "/doc";
    // A copy taken before the endless rows lower the answer cap in config, so the guard below puts
    // back a configuration without that cap.
    const kivo::KivoConfig opened = config;
    kivo::setKivoConfig(config);
    const auto restoreConfig = qScopeGuard([opened] { kivo::setKivoConfig(opened); });
    kivo::clsKivo &client = window->client();
    client.c_baseUrl = server.baseUrl() + "/api/{0}";
    client.c_request_tokenUrl = server.baseUrl() + "/cgi-bin/request_token";
    client.c_App_Key = "KEY";
    client.c_accesstoken2_0 = "TOK";
    client.c_expiretime2_0 = "3600";
    client.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());
    // This value is looked for in setting.ini at the end, to show that closing the window still
    // saved the tokens.
    client.c_oauth_token = "kept-token";
    window->setWindowState(Qt::WindowNoState);
    window->resize(1280, 800);
    window->findChild<QTabWidget *>("SSTab1")->setCurrentIndex(tab);
    window->show();
    // The window has to be on screen before painting and scrolling can be checked.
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
        // The cap now stands at 1 MB, which sixteen chunks of 64 KB fill, so the client gives up
        // early.
        kivo::setKivoConfig(config);
        server.setRawHandler([](QTcpSocket *socket, const RecordedRequest &) {
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Chunk sizes are written in hexadecimal, so 10000 announces the 0x10000 bytes that
            // follow. No chunk of size zero is ever sent, so the answer never ends.
            const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'e') + "\r\n";
            // Every write that goes out triggers the next one. The lambda keeps its own copy of
            // chunk because it outlives the handler, and the connection ends with the socket.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
                // Refilling only below four chunks keeps the socket's buffer from growing without
                // bound when the client reads slowly.
                if (socket->bytesToWrite() < 4 * chunk.size())
                    socket->write(chunk);
            });
            socket->write(chunk);
        });
        // A known text shows later that the broken-off answer did not replace or empty the box.
        box->setRawText("before");
    }
    window->findChild<QAbstractButton *>(button)->click();

    if (endless) {
        QCOMPARE(ui.messages.size(), 1);
        QVERIFY2(ui.messages.first().contains("127.0.0.1"), qPrintable(ui.messages.first()));
        // The message names the server it failed on but must not carry the access token set above.
        QVERIFY2(!ui.messages.first().contains("TOK"), qPrintable(ui.messages.first()));
        QCOMPARE(box->rawText(), QString("before"));
        // Cleared so that the last check of the test counts only messages that came after this
        // one.
        ui.messages.clear();
    } else {
        QCOMPARE(ui.messages, QStringList());
        QCOMPARE(box->rawText(), answer);
        // Painted, and scrolled to the end and back.
        QVERIFY(!window->grab().isNull());
        // Moving the cursor scrolls the box, and repaint() paints at once instead of queuing, so
        // both ends are drawn while the test runs.
        box->moveCursor(QTextCursor::End);
        box->repaint();
        box->moveCursor(QTextCursor::Start);
        box->repaint();
    }

    // Still working: another control does its job at once.
    window->findChild<QTabWidget *>("SSTab1")->setCurrentIndex(2);
    window->findChild<QLineEdit *>("Text_utf8")->setText("中");
    window->findChild<QAbstractButton *>("Cmd_utf8Encode")->click();
    // The character takes three bytes in UTF-8, E4 B8 AD, and each is escaped on its own.
    QCOMPARE(window->findChild<QLineEdit *>("Text_utf8encode")->text(), QString("%E4%B8%AD"));

    window->close();
    QVERIFY(window->isClosed());
    QFile ini(dir.filePath("setting.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The leading line feed ties the match to the start of a line, so a longer key that merely
    // ends in oauth_token does not count.
    QVERIFY(ini.readAll().contains("\noauth_token=kept-token"));
    QCOMPARE(ui.messages, QStringList());
}

// Widgets, the clipboard and key events need a full QApplication, which this main provides.
QTEST_MAIN(TestRawTextBox)
#include "tst_gui_rawtextbox.moc"
