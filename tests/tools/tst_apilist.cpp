// SPDX-License-Identifier: MIT
// The explorer's logic without its widgets: loading the list file, cutting the
// parameter table out of a documentation page, and the test call.
#include "FakeServer.h"
#include "client/clsKivo.h"
#include "common/RecordingUi.h"
#include "common/TestFiles.h"
#include "modules/Module_func.h"
#include "platform/Clock.h"
#include "platform/KivoError.h"
#include "tools/ApiDocumentation.h"
#include "tools/ApiForm.h"
#include "tools/ApiList.h"
#include "tools/ApiTestCall.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using kivo::TestMethod;
using kivotest::gbk;
using Pairs = QList<std::pair<QString, QString>>;

// QtTest carries data columns through Qt's meta-type system, so both types are declared to it. The
// alias Pairs is needed because the comma inside the full list type would split it into two macro
// arguments.
Q_DECLARE_METATYPE(Pairs)
Q_DECLARE_METATYPE(kivo::TestMethod)

namespace {

// The heading tags and the closing tag are in capitals while other test pages use small letters,
// so the searches have to ignore letter case.
QString tableOf(int rows)
{
    QString table = QStringLiteral("<P>请求参数</P>\r\n<TABLE>\r\n");
    for (int i = 0; i < rows; ++i)
        table += QStringLiteral("<tr><td>p%1</td><td>说明</td></tr>\r\n").arg(i);
    return table + QStringLiteral("</TABLE>");
}

} // namespace

// QtTest runs the private slots in order of declaration, initTestCase() first, and calls a test
// once for each row that its _data() partner adds. QFETCH finds a column by name and type, so a
// column renamed or retyped in a _data() function must be changed in its test too.
class TestApiList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void load_data();
    void load();
    void loadFailures_data();
    void loadFailures();
    void fragment_data();
    void fragment();
    void unclosedOpenings();
    void hugeTable();
    void shownDocumentation_data();
    void shownDocumentation();
    void method_data();
    void method();
    void parameters_data();
    void parameters();
    void dispatch_data();
    void dispatch();
    void documentationAddress_data();
    void documentationAddress();

private:
    QTemporaryDir m_dir;
    // Listens from initTestCase() on and is shared by the rows of dispatch(), which has to clear
    // it before each call.
    kivotest::FakeServer m_server;
};

// A failed check here makes QtTest skip the tests that follow, so none of them runs without its
// folder or server.
void TestApiList::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.listen());
}

void TestApiList::load_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message");

    const QByteArray add = gbk("发表一条微博|t/add|format=&content|post|/doc/t/add");
    const QByteArray del = gbk("删除|t/del|id|get|/doc/t/del");
    const QStringList both { "发表一条微博|t/add|format=&content|post|/doc/t/add", "删除|t/del|id|get|/doc/t/del" };
    QTest::newRow("CRLF lines") << add + "\r\n" + del + "\r\n" << "GBK" << both << "";
    QTest::newRow("LF lines, last without a break") << add + "\n" + del << "GBK" << both << "";
    // Three breaks follow the first entry: one ends it, and the CRLF and the LF behind it each end
    // an empty line. That gives four entries, so an index into the list stays in step with the
    // lines of the file.
    QTest::newRow("empty lines are entries") << add + "\r\n\r\n\n" + del << "GBK"
                                             << QStringList { both[0], "", "", both[1] } << "";
    // The first break ends the entry, the second ends an empty line, and nothing follows, so there
    // are two entries and not three.
    QTest::newRow("one final break adds no line") << add + "\n\n" << "GBK" << QStringList { both[0], "" } << "";
    QTest::newRow("spaces kept") << QByteArray(" a | b |c|get| /d \r\n") << "GBK" << QStringList { " a | b |c|get| /d " }
                                 << "";
    QTest::newRow("other code page") << QByteArray("caf\xc3\xa9|x|y|get|/d") << "UTF-8"
                                     << QStringList { "café|x|y|get|/d" } << "";
    QTest::newRow("empty file") << QByteArray() << "GBK" << QStringList()
                                << "API接口列表文件是空的，没有可载入的API接口!";
    QTest::newRow("unknown code page") << add << "no-such-code-page" << QStringList()
                                       << "无法识别的代码页“no-such-code-page”，API接口列表文件未能读取!";
    // clang-format on
}

void TestApiList::load()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, codePage);
    const QString path = m_dir.filePath("kivoapi.txt");
    kivotest::putFile(path, bytes);
    const kivo::ApiListFile list = kivo::loadApiList(path, codePage);
    QTEST(list.lines, "lines");
    QTEST(list.message, "message");
}

void TestApiList::loadFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // "%1": the path
    QTest::newRow("missing") << "absent.txt"
                             << "API接口列表文件丢失!";
    // A folder exists but is no file, so it gets the message for a missing file and not the one
    // about opening.
    QTest::newRow("a folder") << "folder"
                              << "API接口列表文件丢失!";
    QTest::newRow("unreadable") << "locked.txt"
                                << "文件%1无法被打开，请检查是否存在!";
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero delivers
    // bytes without end. A loader that simply opened and read either one would hang here, so both
    // must come back as files that cannot be opened.
    QTest::newRow("a FIFO without a writer") << "fifo.txt"
                                             << "文件%1无法被打开，请检查是否存在!";
    QTest::newRow("an endless device") << "/dev/zero"
                                       << "文件%1无法被打开，请检查是否存在!";
}

void TestApiList::loadFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    // QTemporaryDir::filePath() refuses absolute paths and returns an empty string, so the device
    // path has to bypass it.
    const QString path = name.startsWith('/') ? name : m_dir.filePath(name);
    if (name == "fifo.txt")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (name == "folder")
        QVERIFY(QDir(m_dir.path()).mkpath(name));
    if (name == "locked.txt") {
        // Permission bits do not stop root from reading, so the load would succeed and the row
        // could not show the failure.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        kivotest::putFile(path, "a|b|c|get|/d");
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    const kivo::ApiListFile list = kivo::loadApiList(path, "GBK");
    QCOMPARE(list.lines, QStringList());
    // Only some messages hold the path; calling arg() on one without a placeholder would make Qt
    // print a warning.
    QCOMPARE(list.message, message.contains("%1") ? message.arg(path) : message);
}

void TestApiList::fragment_data()
{
    // clang-format off
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("fragment");

    const QString table = tableOf(3);
    // Tables before and after the wanted one show that the cut starts at the heading text, not at
    // a table tag, and stops at the first closing behind it.
    QTest::newRow("table between other tables")
        << "<p>其他</p><table></table>\r\n" + table + "\r\n<p>返回说明</p><table></table>" << table;
    QTest::newRow("no opening") << "<p>参数</p><table></table>" << "";
    QTest::newRow("opening without a closing") << "<table></table><p>请求参数<table>" << "";
    QTest::newRow("closing only before the opening") << "</table><p>请求参数 x" << "";
    QTest::newRow("letter case ignored") << "x<P>请求参数a</TaBlE>y" << "<P>请求参数a</TaBlE>";
    QTest::newRow("first opening wins") << "<p>请求参数 1 <p>请求参数 2 </table>" << "<p>请求参数 1 <p>请求参数 2 </table>";
    QTest::newRow("first closing ends it") << "<p>请求参数 1 </table> 2 </table>" << "<p>请求参数 1 </table>";
    // LF, CRLF and a lone CR stand between the opening and the closing, so the match must run
    // across each kind of line end.
    QTest::newRow("lines of every ending") << "<p>请求参数\n\r\n\r</table>" << "<p>请求参数\n\r\n\r</table>";
    QTest::newRow("closing right after the opening") << "<p>请求参数</table>" << "<p>请求参数</table>";
    QTest::newRow("closing inside the opening does not count") << "<p>请求</table>参数" << "";
    QTest::newRow("empty page") << "" << "";
    // clang-format on
}

// The pattern through the regex helper is the reference the direct search must equal.
void TestApiList::fragment()
{
    QFETCH(QString, page);
    QFETCH(QString, fragment);
    kivotest::RecordingUi ui;
    QCOMPARE(kivo::documentationFragment(page), fragment);
    QCOMPARE(kivo::RegexExtract(page, kivo::documentationPattern(), "0", false, false), fragment);
    QCOMPARE(ui.messages, QStringList());
}

// 20 000 openings that no "</table>" closes (1.2 MB): nothing, then the same
// page with one closing at its very end: all of it from the first opening.
void TestApiList::unclosedOpenings()
{
    QString page = "<html>";
    // Each opening is a possible start. A search that ran to the end of the page again for each
    // one would do work growing with the square of their number.
    for (int i = 0; i < 20000; ++i)
        page += "<p>请求参数 row " + QString::number(i) + "\r\n";
    QCOMPARE(kivo::documentationFragment(page), QString());
    page += "</table>";
    // mid(6) drops the six characters of "<html>", so the fragment must start with the very first
    // opening.
    QCOMPARE(kivo::documentationFragment(page), page.mid(6));
}

// A 20 MB page (UTF-16) with a 10 MB table: the direct search and the regex
// helper itself both cut the table out whole.
void TestApiList::hugeTable()
{
    // The division gives 201649 rows. A row has 32 characters besides its number, so the table
    // comes to about 7.5 million UTF-16 units, or 15 MB, and the next line holds it above 10
    // million bytes.
    const QString table = tableOf(5 * 1024 * 1024 / 26);
    QVERIFY(table.size() * 2 > 10 * 1000 * 1000);
    QString page = "<html><p>其他</p><table></table>\r\n";
    // The blanks fill the page up to 5 * 1024 * 1024 characters, so the search has to pass an
    // unrelated table and a long stretch without a match before it reaches the heading.
    page += QString(5 * 1024 * 1024 - page.size(), u' ');
    page += table;
    page += "<p>返回说明</p><table></table>";
    page += QString(10 * 1024 * 1024 - page.size(), u' ');
    kivotest::RecordingUi ui;
    QCOMPARE(kivo::documentationFragment(page), table);
    QCOMPARE(kivo::RegexExtract(page, kivo::documentationPattern(), "0", false, false), table);
    QCOMPARE(ui.messages, QStringList());
}

void TestApiList::shownDocumentation_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("rowsShown");
    QTest::addColumn<int>("rowsLeftOut");

    const QString head = "<p>请求参数</p><table>";
    const QString row = "<tr><td>a</td></tr>"; // 19 characters
    const QString five = head + row + row + row + row + row + "</table>";
    QTest::newRow("within both: whole") << five << 5 << 1000 << five << 5 << 0;
    QTest::newRow("too many rows: the first ones, closed")
        << five << 2 << 1000 << head + row + row + "</table>" << 2 << 3;
    // The heading has 18 characters, so the limit is 18 + 57 + 5 = 80. Three rows end at 75 and a
    // fourth would end at 94, so three are kept. The result is 83 characters long: the closing tag
    // added after the cut does not count against the limit.
    QTest::newRow("too long: whole rows within the length")
        << five << 100 << int(head.size() + 3 * row.size() + 5) << head + row + row + row + "</table>" << 3
        << 2;
    // A row starts at a tr tag in either letter case, also when a blank or a line break follows
    // the name. The track tag only begins alike, so one row is left out and not two.
    QTest::newRow("rows with attributes and capitals count")
        << head + "<TR class=x><td>1</td></TR><tr\n><td>2</td></tr><track>" + "</table>" << 1 << 1000
        << head + "<TR class=x><td>1</td></TR></table>" << 1 << 1;
    const QString bigCell = "<tr><td>" + QString(500, u'说') + "</td></tr>";
    QTest::newRow("the first row longer than the length: left out")
        << head + bigCell + "</table>" << 10 << 300 << head + "</table>" << 0 << 1;
    QTest::newRow("no rows, too long: cut in the text")
        << head + QString(400, u'x') + "</table>" << 10 << 300
        << head + QString(300 - head.size(), u'x') + "</table>" << 0 << 0;
    // The text ends at 290 and the b tag takes 16 characters, so a cut at 300 would split the tag.
    // The cut moves back to 290.
    QTest::newRow("no rows, the length ends in a tag: before it")
        << head + QString(290 - head.size(), u'x') + "<b class=\"long\">y</b></table>" << 10 << 300
        << head + QString(290 - head.size(), u'x') + "</table>" << 0 << 0;
    // The emoji takes two UTF-16 units, at positions 299 and 300. Cutting at 300 would keep only
    // its first half, so the cut falls at 299.
    QTest::newRow("no rows, a pair of UTF-16 halves at the cut")
        << head + QString(299 - head.size(), u'x') + QString::fromUcs4(U"\U0001F600") + "</table>" << 10
        << 300 << head + QString(299 - head.size(), u'x') + "</table>" << 0 << 0;
    QTest::newRow("empty") << QString() << 10 << 100 << QString() << 0 << 0;
}

// A fragment too large for the view to lay out quickly is shown up to a row,
// with the table closed; the note says what was left out and where it is.
void TestApiList::shownDocumentation()
{
    QFETCH(QString, fragment);
    QFETCH(int, maxRows);
    QFETCH(int, maxLength);
    QFETCH(QString, html);
    QFETCH(int, rowsShown);
    QFETCH(int, rowsLeftOut);

    const kivo::ShownDocumentation shown = kivo::shownDocumentation(fragment, maxRows, maxLength);
    QCOMPARE(shown.html, html);
    QCOMPARE(shown.rowsShown, qsizetype(rowsShown));
    QCOMPARE(shown.rowsLeftOut, qsizetype(rowsLeftOut));
    QCOMPARE(shown.isCut(), html != fragment);
    if (shown.isCut()) {
        // The 8 is the closing tag added to the cut text, which is no part of the kept original.
        // With two of five rows kept, html has 18 + 38 + 8 = 64 characters, so 121 - 56 = 65 were
        // left out: three rows and the original closing tag.
        QCOMPARE(shown.charactersLeftOut, fragment.size() - (html.size() - 8));
        const QString note = kivo::documentationCutNote(shown);
        QVERIFY2(note.contains(QString("前 %1 行").arg(rowsShown)), qPrintable(note));
        // The note counts rows where rows were dropped and falls back to characters where the cut
        // went through plain text.
        QVERIFY2(note.contains(rowsLeftOut > 0 ? QString("略去 %1 行").arg(rowsLeftOut)
                                               : QString("略去 %1 个字符").arg(shown.charactersLeftOut)),
            qPrintable(note));
        QVERIFY(note.contains("“官方对该接口说明”"));
    }

    // The limits the view is given: a 3 MB table of short rows keeps its first rows.
    const kivo::ShownDocumentation big = kivo::shownDocumentation(tableOf(60000));
    // Called without limits, the function uses its defaults. For rows this short the row limit
    // takes effect first; the length may exceed its own limit by the 8 characters of the added
    // closing tag.
    QCOMPARE(big.rowsShown, kivo::kShownTableRows);
    QCOMPARE(big.rowsLeftOut, 60000 - kivo::kShownTableRows);
    QVERIFY(big.html.size() <= kivo::kShownDocumentationLength + 8);
}

void TestApiList::method_data()
{
    QTest::addColumn<QString>("submitMethod");
    QTest::addColumn<TestMethod>("method");
    // Letter case is ignored, but blanks, other spellings and unknown methods give None, for which
    // dispatch() expects no request at all.
    QTest::newRow("get") << "get" << TestMethod::Get;
    QTest::newRow("POST") << "POST" << TestMethod::Post;
    QTest::newRow("PostMul") << "PostMul" << TestMethod::PostMul;
    QTest::newRow("empty, before any choice") << "" << TestMethod::None;
    QTest::newRow("put") << "put" << TestMethod::None;
    QTest::newRow("blanks are not trimmed") << " get" << TestMethod::None;
    QTest::newRow("multipart spelt otherwise") << "post_mul" << TestMethod::None;
}

void TestApiList::method()
{
    QFETCH(QString, submitMethod);
    QTEST(kivo::testMethod(submitMethod), "method");
}

void TestApiList::parameters_data()
{
    // clang-format off
    QTest::addColumn<Pairs>("pairs");
    QTest::addColumn<TestMethod>("method");
    QTest::addColumn<Pairs>("expected");
    QTest::addColumn<QString>("message");

    // The content holds characters that an address would need encoded, and it must come through
    // raw. PIC in capitals is a different name from pic and is not treated as a picture.
    const Pairs form { { "pic", "/tmp/a b.png" }, { "content", "#话题# 1+1" }, { "PIC", "x" } };
    QTest::newRow("postmul: the pic pair is a picture path")
        << form << TestMethod::PostMul
        << Pairs { { "pic", "pic|unkonw|/tmp/a b.png" }, { "content", "#话题# 1+1" }, { "PIC", "x" } } << "";
    QTest::newRow("post: pic stays as typed") << form << TestMethod::Post << form << "";
    QTest::newRow("get: pic stays as typed") << form << TestMethod::Get << form << "";
    QTest::newRow("empty name and empty value") << Pairs { { "a", "1" }, { "", "" } } << TestMethod::Get
                                                << Pairs { { "a", "1" }, { "", "" } } << "";
    QTest::newRow("names differ by case only") << Pairs { { "id", "1" }, { "ID", "2" } } << TestMethod::Post
                                               << Pairs { { "id", "1" }, { "ID", "2" } } << "";
    // A refusal gives back no parameters at all, not even those ahead of the repeat, and its
    // message names the repeated one.
    QTest::newRow("doubled name") << Pairs { { "a", "1" }, { "b", "2" }, { "a", "3" } } << TestMethod::Get
                                  << Pairs {} << "参数名“a”出现了不止一次，测试调用没有发送。";
    QTest::newRow("doubled empty name") << Pairs { { "", "1" }, { "", "2" } } << TestMethod::PostMul
                                        << Pairs {} << "参数名“”出现了不止一次，测试调用没有发送。";
    QTest::newRow("doubled pic in postmul") << Pairs { { "pic", "a" }, { "pic", "b" } } << TestMethod::PostMul
                                            << Pairs {} << "参数名“pic”出现了不止一次，测试调用没有发送。";
    // clang-format on
}

void TestApiList::parameters()
{
    QFETCH(Pairs, pairs);
    QFETCH(TestMethod, method);
    QFETCH(Pairs, expected);
    const kivo::TestCallParameters got = kivo::testCallParameters(pairs, method);
    // Copied out in the order entries() gives, so the comparison also checks that the pairs keep
    // their order.
    Pairs entries;
    for (const kivo::Dictionary::Entry &e : got.param.entries())
        entries.append({ e.key, e.value });
    QCOMPARE(entries, expected);
    QTEST(got.message, "message");
}

void TestApiList::dispatch_data()
{
    QTest::addColumn<TestMethod>("method");
    QTest::addColumn<QByteArray>("verb"); // empty: nothing sent
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("get") << TestMethod::Get << QByteArray("GET") << QByteArray();
    QTest::newRow("post") << TestMethod::Post << QByteArray("POST")
                          << QByteArray("application/x-www-form-urlencoded");
    QTest::newRow("postmul") << TestMethod::PostMul << QByteArray("POST")
                             << QByteArray("multipart/form-data");
    QTest::newRow("none") << TestMethod::None << QByteArray() << QByteArray();
}

void TestApiList::dispatch()
{
    QFETCH(TestMethod, method);
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, contentType);
    // The server outlives the row, so requests from the row before would spoil the counts below.
    m_server.clear();
    m_server.setHandler([](const kivotest::RecordedRequest &r) {
        return kivotest::FakeResponse::text("answer to " + r.method + " " + r.path());
    });
    kivo::clsKivo client;
    client.c_baseUrl = m_server.baseUrl() + "/api/{0}";
    client.c_App_Key = "appkey";
    // A token obtained just now: no renewal before the call.
    const QDateTime now(QDate(2012, 5, 3), QTime(14, 22, 1));
    // With the clock fixed at the moment the token was obtained, none of its 7200 seconds have
    // passed, whatever the machine's own time.
    kivo::Clock::setFixed(now);
    client.c_accesstoken2_0 = "tok2";
    client.c_expiretime2_0 = "7200";
    client.c_getTokenTime = kivo::formatTokenTime(now);
    kivo::Dictionary param { { "content", "x" } };
    const QString answer = kivo::sendTestCall(client, "t/add", method, param);
    // Reset ahead of the checks: a failed check returns from the function at once and would leave
    // the fixed time to later tests.
    kivo::Clock::reset();
    if (verb.isEmpty()) {
        QCOMPARE(m_server.requests().size(), 0);
        QCOMPARE(answer, QString());
        return;
    }
    QCOMPARE(m_server.requests().size(), 1);
    const kivotest::RecordedRequest r = m_server.lastRequest();
    QCOMPARE(r.method, verb);
    QCOMPARE(r.path(), QByteArray("/api/t/add"));
    QVERIFY2(r.header("Content-Type").startsWith(contentType), r.header("Content-Type").constData());
    // GET carries the parameter in the query, a plain POST in the body, and multipart as a part
    // named content.
    QVERIFY2(
        (verb == "GET" ? r.query() : r.body).contains("content=x") || r.body.contains("name=\"content\""),
        r.raw.constData());
    QCOMPARE(answer, "answer to " + verb + " /api/t/add");
}

void TestApiList::documentationAddress_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("kept"); // false: refused

    // The root has no slash at its end, so whatever the path starts with directly touches the
    // port.
    const QString root = "http://docs.example.com:8080";
    // A slash, ? or # at the start ends the host and port part, and an empty path adds nothing to
    // it, which is why these rows are kept.
    QTest::newRow("a path") << root << "/doc/t/add" << true;
    QTest::newRow("empty path") << root << "" << true;
    QTest::newRow("a query") << root << "?call=t/add" << true;
    QTest::newRow("a fragment") << root << "#t/add" << true;
    QTest::newRow("a user part is a path further on") << root << "/doc/@127.0.0.2:9/evil" << true;
    QTest::newRow("a root with a path keeps its host") << "http://docs.example.com/base"
                                                       << "@127.0.0.2:9/evil" << true;
    // Joined to the root, everything between the scheme and the @ turns into user and password,
    // and what follows the @ becomes the host.
    QTest::newRow("user information") << root << "@127.0.0.2:9/evil" << false;
    QTest::newRow("host lengthened") << root << ".evil.test/doc" << false;
    QTest::newRow("port lengthened") << root << "1/doc" << false;
    QTest::newRow("second port") << "http://docs.example.com"
                                 << ":9/doc" << false;
    QTest::newRow("backslash") << root << "\\\\evil.test/doc" << false;
    QTest::newRow("no leading slash") << root << "doc/t/add" << false;
}

// The address is the root and the path as they stand, and Qt's own reading of
// it finds the root's host, port and no user; anything else is refused with
// one message that names the line, and nothing to fetch.
void TestApiList::documentationAddress()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(bool, kept);

    const QString line = "发表|t/add|format=&content|post|" + path;
    // The line goes through the real parser, and the check guards the dereference of the optional
    // below.
    const std::optional<kivo::ApiLine> api = kivo::parseApiLine(line);
    QVERIFY(api);
    const kivo::ApiEntry entry = kivo::apiEntry(*api, root);
    if (kept) {
        QCOMPARE(entry.docUrl, root + path);
        QCOMPARE(entry.docRefusal, QString());
        QCOMPARE(kivo::documentationUrl(entry), root + path);
        const QUrl url(entry.docUrl);
        const QUrl base(root);
        QCOMPARE(url.host(), base.host());
        QCOMPARE(url.port(), base.port());
        QCOMPARE(url.userInfo(), QString());
        return;
    }
    QCOMPARE(entry.docUrl, QString());
    QVERIFY2(entry.docRefusal.contains(line), qPrintable(entry.docRefusal));
    QVERIFY2(entry.docRefusal.contains(root), qPrintable(entry.docRefusal));
    try {
        // QFAIL is reached only if the call returns; the expected exception carries the same text
        // as the entry.
        kivo::documentationUrl(entry);
        QFAIL("a refused address was given out");
    } catch (const kivo::KivoError &e) {
        QCOMPARE(e.description(), entry.docRefusal);
    }
}

// Starts a QCoreApplication, enough for an event loop without a display. The moc file is included
// below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestApiList)
#include "tst_apilist.moc"
