// SPDX-License-Identifier: MIT
#include "client/PostText.h"

#include <QTest>

using namespace Qt::StringLiterals;
using kivo::Dictionary;

namespace {

using Entries = QList<QPair<QString, QString>>;

// Flattens the dictionary into pairs in the order entries() yields them, so a single QCOMPARE
// checks the order of the items along with their keys and values.
Entries entriesOf(const Dictionary &d)
{
    Entries out;
    for (const Dictionary::Entry &e : d.entries())
        out.append({ e.key, e.value });
    return out;
}

// The six keys every post sends after the optional "pic" item, in order.
Entries postTail(const QString &content)
{
    // The content goes in exactly as given, so a row passes the form it expects: escaped, raw or
    // prefixed.
    return { { u"format"_s, u"json"_s }, { u"content"_s, content }, { u"clientip"_s, QString() },
        { u"jing"_s, QString() }, { u"wei"_s, QString() }, { u"syncflag"_s, u"1"_s } };
}

} // namespace

class TestPostText : public QObject
{
    Q_OBJECT

private slots:
    void escapeFormText_data();
    void escapeFormText();
    void postParameters_data();
    void postParameters();
    void postLength_data();
    void postLength();
    void postExcess_data();
    void postExcess();
};

void TestPostText::escapeFormText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("plain and Chinese unchanged") << u"今天 hello = ok"_s << u"今天 hello = ok"_s;
    QTest::newRow("ampersand would cut the body") << u"a&b=c"_s << u"a%26b=c"_s;
    QTest::newRow("plus would read as a space") << u"1+1"_s << u"1%2B1"_s;
    // The percent goes first, so the escapes it makes are not escaped again.
    QTest::newRow("percent before the others") << u"100%&+"_s << u"100%25%26%2B"_s;
    // The percent becomes %25 and the 26 stays, giving %2526; decoding that once returns the %26
    // the user typed.
    QTest::newRow("an escape typed by the user stays text") << u"%26"_s << u"%2526"_s;
}

void TestPostText::escapeFormText()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(kivo::escapeFormText(text), escaped);
}

void TestPostText::postParameters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Entries>("expected");

    QTest::newRow("text post") << u"hello"_s << false << QString() << QString() << postTail(u"hello"_s);
    QTest::newRow("text post escapes for the form body")
        << u"a&b+c%"_s << false << QString() << QString() << postTail(u"a%26b%2Bc%25"_s);
    // Type and path are filled in, yet no pic item is expected: the flag decides, not the contents
    // of the boxes.
    QTest::newRow("text post ignores a picture left in the boxes")
        << u"hi"_s << false << u"PNG"_s << u"/data/pics/cat.PNG"_s << postTail(u"hi"_s);
    // The same text as in the escaping row above comes through untouched here, because the picture
    // flag turns the escaping off.
    QTest::newRow("picture post: pic first, text unescaped")
        << u"a&b+c%"_s << true << u"PNG"_s << u"/data/pics/cat.PNG"_s
        << Entries { { u"pic"_s, u"pic|PNG|/data/pics/cat.PNG"_s } } + postTail(u"a&b+c%"_s);
    // A bar also separates the fields of an item's value, so a|b goes out as txt|raw|a|b. The row
    // above has no bar in its text and gets no prefix.
    QTest::newRow("picture post keeps a text with a bar a text")
        << u"a|b"_s << true << u"JPG"_s << u"/tmp/x.jpg"_s
        << Entries { { u"pic"_s, u"pic|JPG|/tmp/x.jpg"_s } } + postTail(u"txt|raw|a|b"_s);
    // Both bars remain around the empty type and path, and the item is not dropped.
    QTest::newRow("picture post with empty boxes sends them empty")
        << QString() << true << QString() << QString()
        << Entries { { u"pic"_s, u"pic||"_s } } + postTail(QString());
}

void TestPostText::postParameters()
{
    QFETCH(QString, text);
    QFETCH(bool, withPicture);
    QFETCH(QString, type);
    QFETCH(QString, path);
    QFETCH(Entries, expected);
    QCOMPARE(entriesOf(kivo::postParameters(text, withPicture, type, path)), expected);
}

void TestPostText::postLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // outside the BMP: two UTF-16 units
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("latin") << u"abc"_s << 3;
    QTest::newRow("chinese") << u"你好"_s << 2;
    QTest::newRow("one emoji") << emoji << 1;
    QTest::newRow("139 emoji") << emoji.repeated(139) << 139;
    QTest::newRow("mixed") << u"a"_s + emoji + u"字"_s + emoji << 4;
    QTest::newRow("lone high half") << QString(QChar(0xd83d)) + u"x"_s << 2;
    QTest::newRow("lone low half") << u"x"_s + QChar(0xde00) << 2;
    QTest::newRow("halves in the wrong order") << QString(QChar(0xde00)) + QChar(0xd83d) << 2;
}

void TestPostText::postLength()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    QCOMPARE(kivo::postLength(text), qsizetype(length));
}

void TestPostText::postExcess_data()
{
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("now");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("kept");
    const QString e = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString f = QString::fromUtf8("\xF0\x9F\x98\x81");
    QTest::newRow("fits") << u"ab"_s << u"abc"_s << 3 << u"abc"_s;
    QTest::newRow("emoji fit to the limit") << e.repeated(2) << e.repeated(3) << 3 << e.repeated(3);
    QTest::newRow("one emoji past the limit") << e.repeated(3) << e.repeated(4) << 3 << e.repeated(3);
    QTest::newRow("paste cut at its end")
        << u"aa"_s << u"a"_s + e + u"xyz"_s + u"a"_s << 4 << u"a"_s + e + u"xa"_s;
    QTest::newRow("pair at the cut goes whole")
        << u"ab"_s << u"a"_s + e + f + u"b"_s << 3 << u"a"_s + e + u"b"_s;
    QTest::newRow("a pair sharing its first half") << u"aa"_s + e << u"aa"_s + f + e << 3 << u"aa"_s + e;
    QTest::newRow("too long already keeps its start")
        << QString() << u"ab"_s + e + u"cd"_s << 3 << u"ab"_s + e;
}

void TestPostText::postExcess()
{
    QFETCH(QString, old);
    QFETCH(QString, now);
    QFETCH(int, max);
    QFETCH(QString, kept);
    const kivo::PostCut cut = kivo::postExcess(old, now, max);
    QVERIFY(cut.start <= cut.end);
    const QString result = now.left(cut.start) + now.mid(cut.end);
    QCOMPARE(result, kept);
    QVERIFY(kivo::postLength(result) <= max);
}

QTEST_GUILESS_MAIN(TestPostText)
#include "tst_posttext.moc"
