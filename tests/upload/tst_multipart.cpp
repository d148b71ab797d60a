// SPDX-License-Identifier: MIT
#include "common/BodyBytes.h"
#include "common/SeamGuard.h"
#include "platform/Clock.h"
#include "platform/KivoConfig.h"
#include "upload/clsFileUpload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kivo;

namespace {

// Checks byte for byte the multipart/form-data bodies that clsFileUpload builds from a Dictionary,
// along with its clock-based boundary, header escaping and failure messages. The body tests call
// BuildBody with the fixed boundary below instead of the uploader's own, flatten the result with
// bodyBytes and compare it with bytes written out in full or joined by the helpers here. The last
// test passes a built body through a file to Python's email parser, so the format is also judged
// by code that shares nothing with these helpers. A guard is renewed around each row, as tests set
// the clock and configuration.
const QByteArray kBoundary = "---------------------------abc1234";

// A text part without its leading "--", which body() or the caller supplies. The empty line ends
// the headers, so empty data leaves a block that stops right after "\r\n\r\n".
QByteArray textBlock(const QByteArray &name, const QByteArray &data)
{
    return kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + data;
}

// Pastes its arguments in without escaping or converting them, so callers pass names in exactly
// the form and encoding the header must carry, such as GBK bytes.
QByteArray fileBlock(
    const QByteArray &name, const QByteArray &file, const QByteArray &type, const QByteArray &data)
{
    return kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file
        + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data;
}

// Writes "--" once at the front, "\r\n--" before each later block, then the closing delimiter.
// Blocks A and B give "--A\r\n--B\r\n--" + kBoundary + "--\r\n"; an empty list gives "--\r\n--" +
// kBoundary + "--\r\n".
QByteArray body(const QList<QByteArray> &parts)
{
    QByteArray out = "--";
    for (qsizetype i = 0; i < parts.size(); ++i)
        out += (i > 0 ? "\r\n--" : "") + parts.at(i);
    return out + "\r\n--" + kBoundary + "--\r\n";
}

// Each byte value from 0 to 255 once, then a complete delimiter. Data that comes through this
// unchanged was not converted as text, cut at a NUL or altered at line breaks.
QByteArray binaryBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    // The literal macro takes its length from the array, so the NUL and "tail" are kept; appended
    // as a plain C string it would end at the NUL.
    return bytes + "\r\n--" + kBoundary
        + QByteArrayLiteral("\r\n\0tail"); // a delimiter look-alike inside the data stays data
}

} // namespace

class TestMultipart : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void newUploader();
    void boundaryFromClock_data();
    void boundaryFromClock();
    void boundaryChangesWithTheSecond();
    void workedExample();
    void emptySet();
    void textPart_data();
    void textPart();
    void twoTextParts();
    void skippedEntriesKeepTheirPosition_data();
    void skippedEntriesKeepTheirPosition();
    void contentTypes_data();
    void contentTypes();
    void fieldsAfterTheThirdIgnoredForFiles();
    void emptyFileGivesEmptyPart();
    void headersInTheConfiguredCodePage_data();
    void headersInTheConfiguredCodePage();
    void failuresReported_data();
    void failuresReported();
    void headerTemplates();
    void namesReadByAnIndependentParser_data();
    void namesReadByAnIndependentParser();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    // One folder for the whole run: a file of the same name is overwritten from row to row, so a
    // test writes what it reads.
    QTemporaryDir m_dir;
    // Optional so that a guard can be built and destroyed around each row while the test object
    // lives on.
    std::optional<kivotest::SeamGuard> m_seams;
};

// The name may hold folders, as "图片/a.jpg" does, hence mkpath before the open. The file object
// closes on return, so buffered bytes are flushed before a builder reads the path.
QString TestMultipart::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // QVERIFY returns without a value and so cannot stand in a function that owes its caller a
    // path; qFatal ends the program instead. A short write counts as a failure too.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write test file");
    return path;
}

// Qt Test calls this before each test function and, where there is a table, before each row.
void TestMultipart::init()
{
    m_seams.emplace();
}

// Called after a failed row as well, so the guard's life ends before the next init.
void TestMultipart::cleanup()
{
    m_seams.reset();
}

// The state a caller starts from: destination and parameters are still to be set before an upload,
// while the boundary is already taken from the clock by the constructor.
void TestMultipart::newUploader()
{
    Clock::setFixed(QDateTime(QDate(2024, 5, 21), QTime(2, 45, 7)));
    clsFileUpload up;
    QCOMPARE(up.c_strDestURL, QString());
    QCOMPARE(up.c_strFileName, QString());
    QCOMPARE(up.c_strFieldName, QString("file"));
    // The same ending as the March 2011 row of the next test: neither year nor month enters the
    // boundary.
    QCOMPARE(up.c_strBoundary, QString("---------------------------140cefb"));
    QCOMPARE(up.c_strContentType, QString("application/upload"));
    QVERIFY(up.c_param == nullptr);
    QCOMPARE(up.c_strResponseText, QString());
    QCOMPARE(up.c_boolPrepared, false);
    QCOMPARE(up.c_strErrMsg, QString());
    QVERIFY(!up.uploadFailed());
}

// The ending is the day of the month, then hour, minute and second as two digits each, read as one
// decimal number and written in lower-case hex.
void TestMultipart::boundaryFromClock_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("boundary");
    // Day 21 and 02:45:07 read as 21024507, which is 140cefb in hex.
    QTest::newRow("21st 02:45:07") << QDateTime(QDate(2011, 3, 21), QTime(2, 45, 7))
                                   << "---------------------------140cefb";
    // 1000000 is f4240: the hex is not padded, so the boundary's length varies with the day.
    QTest::newRow("1st 00:00:00") << QDateTime(QDate(2011, 3, 1), QTime(0, 0, 0))
                                  << "---------------------------f4240";
    // 31235959 is 1dc9f77, the largest number this scheme can reach.
    QTest::newRow("31st 23:59:59") << QDateTime(QDate(2011, 1, 31), QTime(23, 59, 59))
                                   << "---------------------------1dc9f77";
}

// Asks both the static method and a new uploader, so the constructor cannot drift away from
// makeBoundary.
void TestMultipart::boundaryFromClock()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, boundary);
    Clock::setFixed(moment);
    QCOMPARE(clsFileUpload::makeBoundary(), boundary);
    QCOMPARE(clsFileUpload().c_strBoundary, boundary);
}

// The three uploaders live side by side while the clock moves, so each has to hold the boundary
// from its own construction. 10:11:12.003 plus 990 ms is 10:11:12.993, still the same second.
void TestMultipart::boundaryChangesWithTheSecond()
{
    const QDateTime t(QDate(2012, 8, 9), QTime(10, 11, 12, 3));
    Clock::setFixed(t);
    const clsFileUpload first;
    Clock::setFixed(t.addMSecs(990)); // same second
    const clsFileUpload sameSecond;
    // On the 9th the number goes from 9101112 to 9101113, so the hex ending differs.
    Clock::setFixed(t.addSecs(1));
    const clsFileUpload nextSecond;
    QCOMPARE(sameSecond.c_strBoundary, first.c_strBoundary);
    QVERIFY(nextSecond.c_strBoundary != first.c_strBoundary);
}

// The expected bytes are spelled out without textBlock, fileBlock or body, so a mistake in those
// helpers cannot hide the same mistake in the builder. It shows both forms of a value: "json" is
// sent as it stands, "pic|jpg|path" sends the file at that path.
void TestMultipart::workedExample()
{
    const QByteArray bytes = binaryBytes();
    const QString path = writeFile("a.jpg", bytes);
    Dictionary params;
    params.add("format", "json");
    params.add("pic", "pic|jpg|" + path);
    clsFileUpload up;
    const QByteArray expected = "--" + kBoundary + "\r\n"
        + "Content-Disposition: form-data; name=\"format\"\r\n\r\n" + "json" + "\r\n--" + kBoundary + "\r\n"
        + "Content-Disposition: form-data; name=\"pic\"; filename=\"" + path.toUtf8() + "\"\r\n"
        + "Content-Type: image/pjpeg\r\n\r\n" + bytes + "\r\n--" + kBoundary + "--\r\n";
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params)), expected);
    QVERIFY(!up.uploadFailed());
    QCOMPARE(up.c_strErrMsg, QString());
}

// With no entries there remain the opening "--" and the closing delimiter with its own line break
// in front.
void TestMultipart::emptySet()
{
    clsFileUpload up;
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), Dictionary())),
        "--\r\n--" + kBoundary + "--\r\n");
}

// A value without bars is the text itself; the wrapped form is "txt|type|text", where the kind is
// matched in any letter case and the type has no effect.
void TestMultipart::textPart_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("plain") << "hello" << QByteArray("hello");
    // Two characters of three bytes each, with no byte order mark in front.
    QTest::newRow("chinese as utf-8 without bom")
        << QString::fromUtf8("中文") << QByteArray("\xE4\xB8\xAD\xE6\x96\x87");
    QTest::newRow("empty value has no data bytes") << "" << QByteArray();
    QTest::newRow("kind in capitals, type ignored") << "TXT|x|abc" << QByteArray("abc");
    // Only the first two bars divide the value; everything after the second is data.
    QTest::newRow("text keeps its own bars") << "txt|raw|a|b" << QByteArray("a|b");
    // Nothing after the second bar still makes a part, with empty data; it is not skipped.
    QTest::newRow("empty wrapped text") << "txt|raw|" << QByteArray();
    QTest::newRow("empty type") << "Txt||x" << QByteArray("x");
    // Line breaks in data go out raw. The %0D%0A escaping belongs to names in headers.
    QTest::newRow("text with line breaks") << "a\r\nb" << QByteArray("a\r\nb");
}

void TestMultipart::textPart()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, data);
    Dictionary params;
    params.add("content", value);
    clsFileUpload up;
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params)),
        body({ textBlock("content", data) }));
    QVERIFY(!up.uploadFailed());
}

// The empty middle value keeps its part: the blank line after its header is followed at once by
// the next delimiter. Parts come in the order they were added.
void TestMultipart::twoTextParts()
{
    Dictionary params;
    params.add("a", "1");
    params.add("b", "");
    params.add("c", "3");
    clsFileUpload up;
    const QByteArray expected = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"
        + "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n" + "\r\n--"
        + kBoundary + "\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\n3" + "\r\n--" + kBoundary
        + "--\r\n";
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params)), expected);
}

// An entry with three fields but an unknown kind is left out and is no failure. The separator goes
// by an entry's place in the set, not by what was already written: the first place gets none, a
// later one that is sent gets "\r\n--".
void TestMultipart::skippedEntriesKeepTheirPosition_data()
{
    QTest::addColumn<QStringList>("values"); // key i is "k<i>"
    QTest::addColumn<QByteArray>("expected");
    // k0 leaves nothing behind, yet k1 still brings the separator of its place, so the body opens
    // with "--\r\n--".
    QTest::newRow("first skipped") << QStringList { "abc|def|ghi", "x" }
                                   << "--\r\n--" + textBlock("k1", "x") + "\r\n--" + kBoundary + "--\r\n";
    // The skipped k1 writes neither separator nor block, so the body reads as if it had never been
    // added.
    QTest::newRow("middle skipped") << QStringList { "x", "zip|a|b", "y" }
                                    << body({ textBlock("k0", "x"), textBlock("k2", "y") });
    // The same bytes as for an empty set.
    QTest::newRow("all skipped") << QStringList { "a|b|c", "d|e|f" } << "--\r\n--" + kBoundary + "--\r\n";
}

void TestMultipart::skippedEntriesKeepTheirPosition()
{
    QFETCH(QStringList, values);
    QFETCH(QByteArray, expected);
    Dictionary params;
    for (qsizetype i = 0; i < values.size(); ++i)
        params.add("k" + QString::number(i), values.at(i));
    clsFileUpload up;
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params)), expected);
    QVERIFY(!up.uploadFailed());
}

// The type is matched in any letter case and gives the same result for pic and file where both are
// tried. The fallback for a picture is "image/unknow", spelled that way in the body.
void TestMultipart::contentTypes_data()
{
    QTest::addColumn<QString>("kindAndType");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("gif, capitals") << "PIC|GIF|" << QByteArray("image/gif");
    QTest::newRow("jpg") << "pic|jpg|" << QByteArray("image/pjpeg");
    QTest::newRow("png, mixed case") << "File|Png|" << QByteArray("image/x-png");
    QTest::newRow("txt") << "file|txt|" << QByteArray("application/upload");
    // "jpeg" is not taken as another name for "jpg", so it gets the fallback.
    QTest::newRow("jpeg is unknown") << "pic|jpeg|" << QByteArray("image/unknow");
    QTest::newRow("explorer's unkonw") << "pic|unkonw|" << QByteArray("image/unknow");
    QTest::newRow("empty type") << "pic||" << QByteArray("image/unknow");
}

// A row holds the value up to and including the second bar; the path of the file just written
// completes it.
void TestMultipart::contentTypes()
{
    QFETCH(QString, kindAndType);
    QFETCH(QByteArray, contentType);
    const QString path = writeFile("f.bin", "DATA");
    Dictionary params;
    params.add("f", kindAndType + path);
    clsFileUpload up;
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params)),
        body({ fileBlock("f", path.toUtf8(), contentType, "DATA") }));
}

// Unlike text, a file's path ends at the next bar: in "pic|gif|PATH|ignored|too" PATH alone is
// opened and named in the header.
void TestMultipart::fieldsAfterTheThirdIgnoredForFiles()
{
    const QString path = writeFile("g.gif", "GIF89a");
    Dictionary params;
    params.add("pic", "pic|gif|" + path + "|ignored|too");
    clsFileUpload up;
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params)),
        body({ fileBlock("pic", path.toUtf8(), "image/gif", "GIF89a") }));
    QVERIFY(!up.uploadFailed());
}

// A file of zero bytes is a valid item: its headers go out with no data and nothing is reported.
// The text part behind it shows that the next separator still falls in the right place.
void TestMultipart::emptyFileGivesEmptyPart()
{
    const QString path = writeFile("empty.png", QByteArray());
    Dictionary params;
    params.add("pic", "pic|png|" + path);
    params.add("after", "x");
    clsFileUpload up;
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params)),
        body({ fileBlock("pic", path.toUtf8(), "image/x-png", ""), textBlock("after", "x") }));
    QVERIFY(!up.uploadFailed());
}

// The expected bytes are written by hand, so no converter is trusted here. GBK and GB18030 encode
// these two characters alike; the rows tell them from UTF-8, not from each other.
void TestMultipart::headersInTheConfiguredCodePage_data()
{
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("tu"); // "图" as the header must carry it
    QTest::addColumn<QByteArray>("pian"); // "片"
    // An empty name makes the test leave the configuration alone, so this row shows the default.
    QTest::newRow("default GBK") << QString() << QByteArray("\xCD\xBC") << QByteArray("\xC6\xAC");
    QTest::newRow("GB18030") << "GB18030" << QByteArray("\xCD\xBC") << QByteArray("\xC6\xAC");
    QTest::newRow("UTF-8") << "UTF-8" << QByteArray("\xE5\x9B\xBE") << QByteArray("\xE7\x89\x87");
    QTest::newRow("unknown name falls back to GBK")
        << "no-such-codepage" << QByteArray("\xCD\xBC") << QByteArray("\xC6\xAC");
}

// The code page applies to field names and file names, while text data is UTF-8 under each
// setting. With GBK, 片 is C6 AC as a field name, but the 片 inside the value goes out as E7 89 87.
void TestMultipart::headersInTheConfiguredCodePage()
{
    QFETCH(QString, codePage);
    QFETCH(QByteArray, tu);
    QFETCH(QByteArray, pian);
    if (!codePage.isEmpty()) {
        KivoConfig config;
        config.codePage = codePage;
        setKivoConfig(config);
    }
    // The folder has a Chinese name too, so the conversion is checked on the whole path and not
    // just its last piece.
    const QString path = writeFile(QString::fromUtf8("图片/a.jpg"), "JPEG");
    Dictionary params;
    params.add(QString::fromUtf8("图"), QString::fromUtf8("pic|jpg|") + path);
    params.add(QString::fromUtf8("片"), QString::fromUtf8("图片")); // data stays UTF-8
    clsFileUpload up;
    const QByteArray dirBytes = m_dir.path().toUtf8(); // ASCII temp path
    // The two conversions agree only for pure ASCII. With any other temp path the expected header,
    // which takes the folder as UTF-8, would be wrong for GBK, so the test stops here instead.
    QVERIFY(m_dir.path().toUtf8() == m_dir.path().toLatin1());
    const QByteArray expected
        = body({ fileBlock(tu, dirBytes + "/" + tu + pian + "/a.jpg", "image/pjpeg", "JPEG"),
            textBlock(pian, "\xE5\x9B\xBE\xE7\x89\x87") });
    QCOMPARE(kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params)), expected);
}

// Covers values with a bar but too few fields, which are neither plain text nor a full item, and
// files that cannot be read. The first kind is named by the whole value, the second by its path.
void TestMultipart::failuresReported_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("named"); // what the description must name
    QTest::newRow("one bar") << "a|b"
                             << "a|b";
    QTest::newRow("bar alone") << "|"
                               << "|";
    QTest::newRow("file item without path field") << "pic|jpg"
                                                  << "pic|jpg";
    QTest::newRow("missing file") << "pic|jpg|/no/such/dir/x.jpg"
                                  << "/no/such/dir/x.jpg";
    // "@DIR@" stands for the test folder in both columns; the test puts the real path in.
    QTest::newRow("directory instead of file") << "file|txt|@DIR@"
                                               << "@DIR@";
}

// The bad entry sits between two good ones, so a single line in the message means that it alone
// was reported.
void TestMultipart::failuresReported()
{
    QFETCH(QString, value);
    QFETCH(QString, named);
    value.replace("@DIR@", m_dir.path());
    named.replace("@DIR@", m_dir.path());
    const QString good = writeFile("ok.gif", "GIF");
    Dictionary params;
    params.add("first", "x");
    params.add("bad", value);
    params.add("later", "pic|gif|" + good);
    clsFileUpload up;
    // Messages accumulate: a failure appends "\r\n" and its line to whatever the field holds, so
    // this older text has to stay in front.
    up.c_strErrMsg = "\r\nearlier";
    up.BuildBody(QString::fromLatin1(kBoundary), params);
    QVERIFY(up.uploadFailed());
    QVERIFY2(up.c_strErrMsg.startsWith("\r\nearlier\r\n"), qPrintable(up.c_strErrMsg));
    // Cuts off the older text and the break that starts the new message. From "\r\nearlier\r\nX"
    // only X is left, and a further "\r\n" in it would mean a second message.
    const QString line = up.c_strErrMsg.mid(QString("\r\nearlier\r\n").size());
    QVERIFY2(!line.contains("\r\n"), qPrintable(line)); // one line for one failure
    QVERIFY2(line.contains("bad"), qPrintable(line));
    QVERIFY2(line.contains(named), qPrintable(line));

    // The next build starts afresh.
    Dictionary fine;
    fine.add("a", "b");
    up.BuildBody(QString::fromLatin1(kBoundary), fine);
    QVERIFY(!up.uploadFailed());
}

// Placeholders are replaced one after another in the same text, so a value put in early is
// searched again by later steps. In the last check the field "{file}" becomes "{boundary}", then
// "{ct}", then "{field}", and stays so because the field step has already run. Changing the order
// would change these results.
void TestMultipart::headerTemplates()
{
    // The boundary goes in last, so a field name holding "{boundary}" gets it
    // too, escaped like the rest of the name: CR, LF and '"' only.
    QCOMPARE(clsFileUpload::BuildTextHeader("x{boundary}\"", "\r\n--B"),
        QString("\r\n--B\r\nContent-Disposition: form-data; name=\"x%0D%0A--B%22\"\r\n\r\n"));
    // Backslash, semicolon and percent sign pass unchanged. The boundary argument goes in raw at
    // the front, so the caller supplies its "--" and any line break before it.
    QCOMPARE(clsFileUpload::BuildFileHeader("a\"b", "C:\\x\r\ny;%.png", "image/x-png", "--B"),
        QString("--B\r\nContent-Disposition: form-data; name=\"a%22b\"; filename=\"C:\\x%0D%0Ay;%.png\"\r\n"
                "Content-Type: image/x-png\r\n\r\n"));
    // The path is sent whole, drive and folders included, with its backslashes not doubled.
    QCOMPARE(clsFileUpload::BuildFileHeader("f", "C:\\p\\a.jpg", "image/pjpeg", "--B"),
        QString("--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\p\\a.jpg\"\r\n"
                "Content-Type: image/pjpeg\r\n\r\n"));
    // "{ct}" is replaced after "{boundary}", "{file}" before it.
    QCOMPARE(clsFileUpload::BuildFileHeader("{file}", "{boundary}", "{field}", "{ct}"),
        QString("{field}\r\nContent-Disposition: form-data; name=\"{field}\"; filename=\"{field}\"\r\n"
                "Content-Type: {field}\r\n\r\n"));
}

namespace {

// The parts of a body as Python's email package reads them
// (tests/scripts/multipart_parts.py); an "error" member when it cannot.
QJsonObject pythonParts(const QString &bodyPath, const QByteArray &boundary)
{
    QProcess python;
    // Without KIVO_SOURCE_DIR the path starts at "/tests", the script is not found and the caller
    // gets an "error" member. The boundary is passed without the "--" of a delimiter.
    python.start("python3",
        { qEnvironmentVariable("KIVO_SOURCE_DIR") + "/tests/scripts/multipart_parts.py", bodyPath,
            QString::fromLatin1(boundary) });
    // False both when python3 cannot be started and when 30 seconds pass; in the second case the
    // QProcess destructor kills the child.
    if (!python.waitForFinished(30000))
        return { { "error", "python3 did not finish" } };
    const QByteArray out = python.readAllStandardOutput();
    const QJsonDocument parsed = QJsonDocument::fromJson(out);
    // Both output streams go into the message, so the interpreter's own complaint shows up in the
    // test result.
    if (python.exitCode() != 0 || !parsed.isObject())
        return { { "error", QString::fromUtf8(out + python.readAllStandardError()) } };
    return parsed.object();
}

} // namespace

// Pairs names as they are on disk with the bytes a receiver must read. CR, LF and the double quote
// change; the rest keeps its characters, in the code page's bytes.
void TestMultipart::namesReadByAnIndependentParser_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("file"); // a file of that name in the test's folder
    QTest::addColumn<QByteArray>("sentField"); // as the receiver reads the name
    QTest::addColumn<QByteArray>("sentFile"); // after the folder and "/"

    // Left raw, these line breaks would end the header early, add a second Content-Type and turn
    // the rest of the name into data.
    QTest::newRow("CR LF and headers in the file name")
        << "pic"
        << "x\r\nContent-Type: text/html\r\n\r\nINJECTED\r\n.png" << QByteArray("pic")
        << QByteArray("x%0D%0AContent-Type: text/html%0D%0A%0D%0AINJECTED%0D%0A.png");
    QTest::newRow("quotes") << "a\"b"
                            << "say \"hi\".png" << QByteArray("a%22b") << QByteArray("say %22hi%22.png");
    // CR and LF are escaped one by one, not just as a pair.
    QTest::newRow("CR or LF alone") << "a\rb\nc"
                                    << "d\re\nf.png" << QByteArray("a%0Db%0Ac")
                                    << QByteArray("d%0De%0Af.png");
    QTest::newRow("semicolon and a second name= stay inside the quotes")
        << "a; name=b"
        << "c; filename=d.png" << QByteArray("a; name=b") << QByteArray("c; filename=d.png");
    // "%22" that is already in a name is not escaped again into "%2522".
    QTest::newRow("non-ASCII in the code page, percent signs unchanged")
        << QString::fromUtf8("图%22") << QString::fromUtf8("片 %0A.png") << QByteArray("\xCD\xBC%22")
        << QByteArray("\xC6\xAC %0A.png");
}

// A receiver that parses by the book sees one part per field, its own
// headers only, the name and file name whole and the data unchanged.
void TestMultipart::namesReadByAnIndependentParser()
{
    QFETCH(QString, field);
    QFETCH(QString, file);
    QFETCH(QByteArray, sentField);
    QFETCH(QByteArray, sentFile);

    // A folder for this row alone, removed at the end, since the names can create subfolders. The
    // built body is stored in it as well.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray picture;
    for (int i = 0; i < 256; ++i)
        picture += char(i);
    const QString path = dir.filePath(file);
    QVERIFY(QDir().mkpath(QFileInfo(path).path())); // "text/html" makes a folder
    {
        // The inner block closes the file, so its bytes are flushed before BuildBody reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(picture), picture.size());
    }
    Dictionary params;
    // The added "t" keeps the two keys apart while sending the awkward name through the text
    // header too.
    params.add(field + "t", QString::fromUtf8("文字 \"x\"\r\n"));
    params.add(field, "pic|png|" + path);
    clsFileUpload up;
    const QByteArray bytes = kivotest::bodyBytes(up.BuildBody(QString::fromLatin1(kBoundary), params));
    QVERIFY(!up.uploadFailed());
    const QString bodyPath = dir.filePath("body.bin");
    {
        // Closed before the other process opens it, for the same reason as the picture.
        QFile f(bodyPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    const QJsonObject result = pythonParts(bodyPath, kBoundary);
    // Checked first, because the lookups below would turn missing members into empty values and
    // hide the cause.
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    const QJsonArray parts = result.value("parts").toArray();
    // A name that broke out of its quotes would show in this count or in the header lists below.
    QCOMPARE(parts.size(), 2);
    const QJsonObject text = parts.at(0).toObject();
    const QJsonObject picturePart = parts.at(1).toObject();
    QCOMPARE(text.value("headers").toArray(), QJsonArray { "Content-Disposition" });
    // The extra parentheses keep the macro from taking the comma inside the braces as the end of
    // an argument.
    QCOMPARE(picturePart.value("headers").toArray(), (QJsonArray { "Content-Disposition", "Content-Type" }));
    // Names and data arrive as hex because JSON strings hold Unicode text and could not carry GBK
    // or picture bytes unchanged.
    const auto hex = [](const QJsonValue &value) { return QByteArray::fromHex(value.toString().toLatin1()); };
    QCOMPARE(hex(text.value("name")), sentField + "t");
    // Needs an explicit JSON null: a member that is absent reads as undefined, for which isNull()
    // is false.
    QVERIFY(text.value("filename").isNull());
    QCOMPARE(hex(text.value("data")), QString::fromUtf8("文字 \"x\"\r\n").toUtf8());
    QCOMPARE(hex(picturePart.value("name")), sentField);
    QCOMPARE(hex(picturePart.value("filename")), dir.path().toUtf8() + "/" + sentFile);
    QCOMPARE(hex(picturePart.value("data")), picture);
    QCOMPARE(text.value("defects").toArray(), QJsonArray());
    QCOMPARE(picturePart.value("defects").toArray(), QJsonArray());
}

// Provides main() with a QCoreApplication, so no display is needed, and runs the private slots in
// the order they are declared.
QTEST_GUILESS_MAIN(TestMultipart)
#include "tst_multipart.moc"
