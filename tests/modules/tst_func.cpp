// SPDX-License-Identifier: MIT
#include "common/RecordingUi.h"
#include "modules/Module_func.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using kivo::FileExistsOnDisk;
using kivo::RegexExtract;
using kivo::RegexReplace;

namespace {
// The dot does not match a line feed, so "\n" is offered beside it to let the match span lines.
// The lazy repeat stops at the first closing table tag, and the outermost parentheses make the
// whole fragment group 0.
const QString kDocPattern = QStringLiteral("(<p>请求参数((.|\\n)*?)</table>)");

// The outer tags are in upper case while the pattern has them in lower case, so a match also
// depends on case being ignored. The rows contain no closing table tag, which keeps the end of the
// fragment unambiguous.
QString docTable(int rows)
{
    QString table = QStringLiteral("<P>请求参数</P>\r\n<TABLE>\r\n");
    for (int i = 0; i < rows; ++i)
        table += QStringLiteral("<tr><td>p%1</td><td>说明</td></tr>\r\n").arg(i);
    return table + QStringLiteral("</TABLE>");
}
} // namespace

// RegexExtract joins the groups of one match with "$$" and the matches with "|", and reports a
// failure through a UI message. RegexReplace throws instead. The tests therefore check the
// recorded messages as well as the returned text.
class TestFunc : public QObject
{
    Q_OBJECT
private slots:
    void extract_data();
    void extract();
    void failures_data();
    void failures();
    void documentationFragment_data();
    void documentationFragment();
    void engineLimitIsReported();
    void replace_data();
    void replace();
    void replaceEngineFailureThrows();
    void booleanStripFlag();
    void fileExists();
};

void TestFunc::extract_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QString>("expected");

    const QString kv = "k=(\\w*);v=(\\w*)";
    QTest::newRow("empty pattern") << "abc" << "" << "0" << "False" << false << "";
    // The empty pattern must end the call before the other arguments are parsed: "x|" and "maybe"
    // would otherwise each be a failure with a message.
    QTest::newRow("empty pattern ignores bad arguments") << "abc" << "" << "x|" << "maybe" << true << "";
    QTest::newRow("no match") << "abc" << "(x)" << "0" << "False" << true << "";
    QTest::newRow("two groups") << "k=abc;v=xyz" << kv << "0|1" << "False" << false << "abc$$xyz";
    // A separator is added only once there is text before it. The empty first group therefore
    // leaves "xyz" and not "$$xyz", while an empty second group in the next row still yields
    // "abc$$".
    QTest::newRow("first group empty is absorbed") << "k=;v=xyz" << kv << "0|1" << "False" << false << "xyz";
    QTest::newRow("second group empty keeps separator") << "k=abc;v=" << kv << "0|1" << "False" << false
                                                        << "abc$$";
    QTest::newRow("list order, not pattern order") << "k=abc;v=xyz" << kv << "1|0" << "False" << false
                                                   << "xyz$$abc";
    QTest::newRow("same group twice") << "k=abc;v=xyz" << kv << "0|0" << "False" << false << "abc$$abc";
    QTest::newRow("unset group is empty") << "b" << "(a)|(b)" << "0|1" << "False" << false << "b";
    // List indexes are one lower than the engine's group numbers: 0 means the first parenthesis.
    // Here the whole match is "ab", but the result is "b".
    QTest::newRow("index 0 is the first group, not the match") << "xaby" << "a(b)" << "0" << "False" << false
                                                               << "b";
    QTest::newRow("nested groups by opening parenthesis") << "abc" << "((a)(b))c" << "0|1|2" << "False" << false
                                                          << "ab$$a$$b";
    QTest::newRow("empty group list") << "abc" << "(b)" << "" << "False" << true << "";
    QTest::newRow("all matches") << "a1 b2 c3" << "([a-c])\\d" << "0" << "False" << true << "a|b|c";
    QTest::newRow("first match only") << "a1 b2 c3" << "([a-c])\\d" << "0" << "False" << false << "a";
    // The matches are "", "b" and "c". Nothing has been collected when "b" arrives, so no bar
    // precedes it. In the next row the matches "a", "", "b" and "" build "a", "a|", "a||b" and
    // "a||b|".
    QTest::newRow("empty first match leaves no bar") << ",b,c," << "([a-z]*)," << "0" << "False" << true << "b|c";
    QTest::newRow("later empty matches add bars") << "a,,b,," << "([a-z]*)," << "0" << "False" << true << "a||b|";
    // The pattern matches nothing at positions 0, 1 and 2. The search has to step forward by
    // itself after an empty match, or it would find the same one forever.
    QTest::newRow("empty matches advance") << "ab" << "(x?)" << "0" << "False" << true << "";
    QTest::newRow("separators inside values are not escaped") << "x$$y|z" << "(.*)" << "0" << "False" << false
                                                              << "x$$y|z";
    QTest::newRow("case ignored") << "ABC" << "(b)" << "0" << "False" << false << "B";
    QTest::newRow("case ignored beyond ASCII") << "ÄÖ" << "(äö)" << "0" << "False" << false << "ÄÖ";
    QTest::newRow("dot matches CR") << "a\rb" << "(a.b)" << "0" << "False" << false << "a\rb";
    QTest::newRow("dot stops at LF") << "a\nb" << "(a.b)" << "0" << "False" << false << "";
    // The dollar does not accept the place before a final line feed, so "b" followed by "\n" is no
    // match.
    QTest::newRow("dollar only at the very end") << "ab\n" << "(b)$" << "0" << "False" << false << "";
    QTest::newRow("caret only at the start") << "x\nab" << "^(a)" << "0" << "False" << false << "";
    QTest::newRow("lazy repetition") << "<a><b>" << "<(.*?)>" << "0" << "False" << false << "a";
    QTest::newRow("escaped equals sign") << "oauth_token=T1&oauth_token_secret=S1&oauth_callback_confirmed=true"
                                         << "oauth_token\\=(.*?)&oauth_token_secret\\=(.*?)&oauth_callback_"
                                            "confirmed\\=true"
                                         << "0|1" << "False" << false << "T1$$S1";
    QTest::newRow("ECMAScript unicode escape") << "x中y" << "(\\u4e2d)" << "0" << "False" << false << "中";
    QTest::newRow("strip every group") << "[ a \t b ][\tc  d ]" << "\\[(.*?)\\]\\[(.*?)\\]" << "0|1" << "True"
                                       << false << "ab$$cd";
    QTest::newRow("strip flag in any case") << "[ a b ][ c d ]" << "\\[(.*?)\\]\\[(.*?)\\]" << "0|1" << "tRUE"
                                            << false << "ab$$cd";
    // A flag belongs to the position in the group list and holds for all matches: group 0 keeps
    // its blanks and group 1 loses them, in both the first and the second match.
    QTest::newRow("strip per position, every match")
        << "[ a b ][ c d ]\n[ e f ][ g h ]" << "\\[(.*?)\\]\\[(.*?)\\]" << "0|1" << "False|True" << true
        << " a b $$cd| e f $$gh";
    // Surplus flags are ignored, whereas a list shorter than the group list is a failure.
    QTest::newRow("longer flag list is fine") << "[ a ]" << "\\[(.*?)\\]" << "0" << "True|False" << false << "a";
    QTest::newRow("strip the whole whitespace class") << "<a\r\n\t\v\f b>" << "<([^>]*)>" << "0" << "True" << false
                                                      << "ab";
    // clang-format on
}

void TestFunc::extract()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QString, groups);
    QFETCH(QString, flags);
    QFETCH(bool, all);
    QFETCH(QString, expected);
    kivotest::RecordingUi ui;
    QCOMPARE(RegexExtract(text, pattern, groups, flags, all), expected);
    // An empty result can mean no match or a failure. The empty message list tells the two apart.
    QCOMPARE(ui.messages, QStringList());
}

void TestFunc::failures_data()
{
    // clang-format off
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("description");

    QTest::newRow("pattern rejected") << "(a" << "0" << "False" << "missing closing parenthesis";
    QTest::newRow("index not a number") << "(a)" << "x" << "False" << "不是数字";
    // "0|" splits into "0" and an empty item, and that item is an error, not a zero. Only a wholly
    // empty group list is accepted, as a row of the extract table shows.
    QTest::newRow("empty index") << "(a)" << "0|" << "False" << "不是数字";
    QTest::newRow("index beyond the groups") << "(a)(b)" << "2" << "False" << "unknown substring";
    // Shifted by one, -1 would become engine group 0, the whole match. The row demands an error
    // instead.
    QTest::newRow("negative index") << "(a)" << "-1" << "False" << "unknown substring";
    QTest::newRow("flag list shorter than group list") << "(a)(b)(c)" << "0|1|2" << "True|False" << "去空格标志列表有 2 项，组却有 3 个";
    QTest::newRow("flag neither True nor False") << "(a)" << "0" << "yes" << "去空格标志“yes”";
    // clang-format on
}

// Every failure ends in one message with the engine's or the helper's description.
void TestFunc::failures()
{
    QFETCH(QString, pattern);
    QFETCH(QString, groups);
    QFETCH(QString, flags);
    QFETCH(QString, description);
    kivotest::RecordingUi ui;
    // The text holds two matches and all of them are requested, so a failure reported per match
    // would show up as two messages.
    QCOMPARE(RegexExtract("abc abc", pattern, groups, flags, true), QString());
    // QCOMPARE leaves the function when it fails, so first() below is not reached with an empty
    // list.
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY2(ui.messages.first().contains(description), qPrintable(ui.messages.first()));
}

void TestFunc::documentationFragment_data()
{
    // clang-format off
    QTest::addColumn<int>("rows");
    QTest::newRow("a few rows") << 3;
    // Past about 20 000 characters QRegularExpression reports no match at all.
    QTest::newRow("table past 20 KB") << 4000;
    // clang-format on
}

void TestFunc::documentationFragment()
{
    QFETCH(int, rows);
    const QString table = docTable(rows);
    // Another table stands before the fragment and one more closing tag after it. A match that
    // started too early or ran on greedily to the last closing tag would be longer than the
    // expected table.
    const QString page = "<html>\r\n<p>其他</p><table><tr><td>x</td></tr></table>\r\n" + table
        + "\r\n<p>返回说明</p>\r\n<table>\r\n</table>\r\n</html>";
    kivotest::RecordingUi ui;
    const QString fragment = RegexExtract(page, kDocPattern, "0", false, false);
    // Sizes are compared first, so a cut or overlong fragment fails with two short numbers before
    // the long texts are compared.
    QCOMPARE(fragment.size(), table.size());
    QCOMPARE(fragment, table);
    QCOMPARE(ui.messages, QStringList());
}

// An engine failure part-way must not pass for "no more matches": matches
// found before it are kept and the failure is shown once.
void TestFunc::engineLimitIsReported()
{
    // Nested repeats that backtrack past the match limit on the run of "a".
    const QString text = "1" + QString(60, u'a') + "!";
    kivotest::RecordingUi ui;
    // The digit matches first and supplies "1". The next search tries to split the 60 letters into
    // ones and twos, and no split can satisfy "$" because "!" follows.
    QCOMPARE(RegexExtract(text, "(\\d)|(a|aa)+$", "0", false, true), "1");
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY2(ui.messages.first().contains("limit"), qPrintable(ui.messages.first()));
}

void TestFunc::replace_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("expected");

    QTest::newRow("whitespace removed") << " a\tb\r\nc " << "\\s" << "" << "abc";
    QTest::newRow("every match, case ignored") << "aAbA" << "a" << "-" << "--b-";
    // References in a replacement count from 1, unlike the group list of RegexExtract, which
    // counts from 0.
    QTest::newRow("first group") << "k=v;x=y" << "(\\w)=(\\w)" << "$2=$1" << "v=k;y=x";
    QTest::newRow("whole match") << "ab" << "b" << "[$&][$0]" << "a[b][b]";
    // "$$" stands for one dollar sign and is consumed first, so the "1" after it is plain text and
    // not a reference.
    QTest::newRow("dollar sign") << "ab" << "b" << "$$1" << "a$1";
    QTest::newRow("before and after the match") << "abc" << "b" << "<$`|$'>" << "a<a|c>c";
    QTest::newRow("two-digit reference") << "abcdefghijk" << "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)" << "$11$10"
                                         << "kj";
    // Two digits are taken together only if that group exists. With two groups, "$10" is group 1
    // followed by "0", which gives "a0"; the row above has eleven groups, so there "$10" is "j".
    QTest::newRow("one digit when two name no group") << "ab" << "(a)(b)" << "$10" << "a0";
    QTest::newRow("missing group stays literal") << "ab" << "(a)" << "$2" << "$2b";
    QTest::newRow("unset group is empty") << "b" << "(a)|(b)" << "[$1]" << "[]";
    QTest::newRow("trailing dollar") << "ab" << "b" << "x$" << "ax$";
    QTest::newRow("empty matches between characters") << "ab" << "x*" << "-" << "-a-b-";
    // The character takes two UTF-16 units. After the empty match in front of it the search must
    // move on by both, or a "-" would land between them and break the pair.
    QTest::newRow("surrogate pair not split") << "😀" << "x*" << "-" << "-😀-";
    QTest::newRow("dot does not cross LF") << "a\nb\r" << "." << "." << ".\n..";
    // clang-format on
}

void TestFunc::replace()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QString, replacement);
    QFETCH(QString, expected);
    QCOMPARE(RegexReplace(text, pattern, replacement), expected);
}

void TestFunc::replaceEngineFailureThrows()
{
    kivotest::RecordingUi ui;
    // The unclosed class makes the pattern invalid. The caller must catch the exception, since no
    // message is shown on this path.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, RegexReplace("abc", "[a", ""));
    QCOMPARE(ui.messages, QStringList());
}

void TestFunc::booleanStripFlag()
{
    kivotest::RecordingUi ui;
    // One boolean takes the place of the flag list and applies to each match: the blanks go from
    // both "a" and "b", or stay in both.
    QCOMPARE(RegexExtract("[ a ][ b ]", "\\[(.*?)\\]", "0", true, true), "a|b");
    QCOMPARE(RegexExtract("[ a ][ b ]", "\\[(.*?)\\]", "0", false, true), " a | b ");
    QCOMPARE(ui.messages, QStringList());
}

void TestFunc::fileExists()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("kivoapi.txt");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // The folder is there to show that a path which exists is not enough. Only a file counts, even
    // one of zero bytes, and an empty path is simply not found.
    QVERIFY(QDir(dir.path()).mkdir("folder"));

    QVERIFY(FileExistsOnDisk(file));
    QVERIFY(!FileExistsOnDisk(dir.filePath("folder")));
    QVERIFY(!FileExistsOnDisk(dir.path()));
    QVERIFY(!FileExistsOnDisk(dir.filePath("missing.txt")));
    QVERIFY(!FileExistsOnDisk(QString()));
}

QTEST_GUILESS_MAIN(TestFunc)
#include "tst_func.moc"
