// SPDX-License-Identifier: MIT
#include "platform/system/Clock.h"
#include "requestlog/HarExport.h"
#include "requestlog/RequestLog.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kivo;
using namespace Qt::StringLiterals;

namespace {

// The boundary itself starts with dashes, so a delimiter in the body is that run with two more in
// front. The look-alike row in multipartParts_data() relies on this when it leaves out a single
// dash.
const QByteArray kBoundary = "---------------------------140cefb";
const QByteArray kMultipartType = "multipart/form-data; boundary=" + kBoundary;

// The uploader's framing: "--", then each part's delimiter line, headers and
// content, CRLF before every further delimiter, the closing one last.
QByteArray multipart(const QList<QByteArray> &parts)
{
    // Each part from textPart() or filePart() begins with the bare boundary, so this prefix
    // completes the first delimiter. With no parts the result is "--", CRLF and then the closing
    // delimiter: a body that never opens a part.
    QByteArray out = "--";
    for (qsizetype i = 0; i < parts.size(); ++i)
        out += (i > 0 ? "\r\n--" : "") + parts.at(i);
    return out + "\r\n--" + kBoundary + "--\r\n";
}

// Writes no Content-Type line, which is why text fields have an empty third column in the output
// of describe(). The blank line after the header ends the headers; the data follows untouched.
QByteArray textPart(const QByteArray &name, const QByteArray &data)
{
    return kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + data;
}

// Name, file name and type go in as raw bytes with no escaping or conversion. That lets a row pass
// a file name in a legacy encoding, but a quote inside a name would end the header value early.
QByteArray filePart(
    const QByteArray &name, const QByteArray &file, const QByteArray &type, const QByteArray &data)
{
    return kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file
        + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data;
}

// Flattens parsed parts to one line each, so a row can state its expectation as a single string: a
// text field "content" of 5 bytes becomes "content|||5". No parts gives an empty string, which
// compares equal to QString().
QString describe(const QList<MultipartPart> &parts)
{
    QStringList out;
    // The three strings are filled in one pass, and the size then takes the lowest place marker
    // left. Names used in the rows must therefore hold no "%1"-like text of their own.
    for (const MultipartPart &p : parts)
        out << u"%1|%2|%3|%4"_s.arg(p.name, p.fileName, p.contentType).arg(p.size);
    return out.join(u'\n');
}

// Only the endpoint varies; the base string is fixed and does not follow it. The lengths 32 and 0
// give the key shape "●●●● (32) & (空)" that signingGoesWithItsRequest() expects.
SigningDetails note(const QString &endpoint)
{
    SigningDetails d;
    d.endpoint = endpoint;
    d.baseString = u"GET&http%3A%2F%2Fh%2Fx&a%3D1"_s;
    d.consumerSecretLength = 32;
    d.tokenSecretLength = 0;
    d.signature = u"c2lnbmF0dXJl="_s;
    return d;
}

} // namespace

// Exercises the request log, its body parsing and classification, and the HAR export. Qt Test runs
// the private slots as test functions; a slot ending in "_data" fills a table, and the slot of the
// same name without that suffix then runs once per row. Each test builds its own RequestLog or
// record, so the tests share no state except the global Clock, which cleanup() puts back. Most log
// tests call begin(), finish the record with answered() or failed(), and look it up by id.
class TestRequestLog : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    // The pairing is by name alone: rename one slot of a pair without the other and the test runs
    // without its rows.
    void harFields_data();
    void harFields();
    void harExportsNeverOverwrite();
    void multipartParts_data();
    void multipartParts();
    void knownPartSizes_data();
    void knownPartSizes();
    void bodyKinds_data();
    void bodyKinds();
    void summaries_data();
    void summaries();
    void keyShape_data();
    void keyShape();
    void targetAndPath_data();
    void targetAndPath();
    void recordsWhatWentOutAndCameBack();
    void keepsTheLastFiveHundred();
    void clearEmptiesAndTellsTheView();
    void bodiesAreSharedNotCopied();
    void largeBodiesAreDescribedNotKept();
    void oldestGiveUpTheirBodiesPastTheBudget();
    void signingGoesWithItsRequest();
    void aFinishedRecordStaysAsItIs();
};

// Qt Test calls this after each test function and data row, also when a check failed and returned
// early. A time fixed by recordsWhatWentOutAndCameBack() therefore cannot leak into the next test.
void TestRequestLog::cleanup()
{
    Clock::reset();
}

void TestRequestLog::multipartParts_data()
{
    // Column names and types must match the QFETCH lines of the test exactly; a mismatch shows up
    // only at run time.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("parts");

    const QByteArray gbkName = QByteArray("\xCD\xBC\xC6\xAC.png"); // 图片.png in GBK
    // Sizes count content bytes only: the CRLF before the next delimiter belongs to the delimiter,
    // so "hello" is 5 and not 7. The file name is expected as sent, directory included.
    QTest::newRow("text fields and a picture")
        << kMultipartType
        << multipart({ textPart("content", "hello"), textPart("format", "json"),
               filePart("pic", "/tmp/a.png", "image/x-png", QByteArray(300, '\x89')) })
        << u"content|||5\nformat|||4\npic|/tmp/a.png|image/x-png|300"_s;
    QTest::newRow("no fields at all") << kMultipartType << multipart({}) << QString();
    // The blank line after the headers is followed at once by the next delimiter's CRLF. The part
    // must still be listed, with size 0.
    QTest::newRow("empty text field")
        << kMultipartType << multipart({ textPart("clientip", "") }) << u"clientip|||0"_s;
    // Data that looks like a delimiter without the CRLF in front stays data.
    const QByteArray lookAlike = "ab--" + kBoundary + "\r\ncd\r\n-" + kBoundary;
    // Two near misses sit in the data: a full delimiter after "ab" instead of CRLF, and a CRLF
    // followed by one dash too few. Ending the part at either would give a smaller size than
    // lookAlike.size() and could lose "wei".
    QTest::newRow("delimiter look-alike inside data")
        << kMultipartType
        << multipart({ filePart("pic", "x.bin", "image/unknow", lookAlike), textPart("wei", "1") })
        << u"pic|x.bin|image/unknow|%1\nwei|||1"_s.arg(lookAlike.size());
    QTest::newRow("header lines in the legacy code page")
        << kMultipartType << multipart({ filePart("pic", gbkName, "image/x-png", "12") })
        << u"pic|图片.png|image/x-png|2"_s;
    // The quotes are syntax of the header parameter and not part of the boundary; searching for
    // them in the body would find nothing.
    QTest::newRow("quoted boundary parameter")
        << QByteArray("multipart/form-data; boundary=\"" + kBoundary + "\"")
        << multipart({ textPart("a", "xyz") }) << u"a|||3"_s;
    // No blank line ever ends these headers, so the part has no content to measure and is left out
    // altogether.
    QTest::newRow("body cut short in a part's headers")
        << kMultipartType << QByteArray("--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"")
        << QString();
    // Here the headers are complete but no delimiter follows, so the content runs to the end of
    // the body: "half", 4 bytes.
    QTest::newRow("body cut short in the content")
        << kMultipartType << QByteArray("--" + textPart("a", "half")) << u"a|||4"_s;
    QTest::newRow("no boundary in the type")
        << QByteArray("multipart/form-data") << multipart({ textPart("a", "1") }) << QString();
    // The body is well-formed multipart; the declared type alone decides that it is not parsed.
    QTest::newRow("not multipart") << QByteArray("application/x-www-form-urlencoded")
                                   << multipart({ textPart("a", "1") }) << QString();
}

void TestRequestLog::multipartParts()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, parts);
    // The namespace is needed: inside this class the plain name finds the test slot, which hides
    // the free function.
    QCOMPARE(describe(kivo::multipartParts(body, contentType)), parts);
}

void TestRequestLog::knownPartSizes_data()
{
    // There is no column for the expected parts, because good and bad sizes must all lead to the
    // same result.
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::newRow("every size known") << QList<qint64> { 5, 300, 1 };
    // A list shorter than the parts covers the first ones; the ends of the remaining two have to
    // be searched for.
    QTest::newRow("some sizes known") << QList<qint64> { 5 };
    // 299 stops on the last picture byte, one short of the CRLF that starts the delimiter.
    QTest::newRow("a size that misses the delimiter") << QList<qint64> { 5, 299, 1 };
    // 1 << 20 is 1048576, far beyond this body of a few hundred bytes, so the size has to be
    // checked against the end before anything is read there.
    QTest::newRow("a size past the end") << QList<qint64> { 5, 1 << 20, 1 };
    QTest::newRow("a negative size") << QList<qint64> { -1, 300, 1 };
}

// Known sizes let the record step over a part; a size that does not land on
// a delimiter is not trusted, and the part's end is searched for.
void TestRequestLog::knownPartSizes()
{
    QFETCH(QList<qint64>, sizes);
    // The true content sizes are 5, 300 and 1, as in the first row.
    const QByteArray body = multipart({ textPart("content", "hello"),
        filePart("pic", "/tmp/a.png", "image/x-png", QByteArray(300, '\x89')), textPart("wei", "1") });
    QCOMPARE(describe(kivo::multipartParts(body, kMultipartType, sizes)),
        u"content|||5\npic|/tmp/a.png|image/x-png|300\nwei|||1"_s);
}

void TestRequestLog::bodyKinds_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // The kind travels as an int, so the column needs only a built-in type and a mismatch prints
    // as two numbers.
    QTest::addColumn<int>("kind");

    // An empty body is None whatever type the headers declare.
    QTest::newRow("none") << QByteArray() << QByteArray("application/x-www-form-urlencoded")
                          << int(BodyKind::None);
    QTest::newRow("form text") << QByteArray("content=你好&format=json")
                               << QByteArray("application/x-www-form-urlencoded") << int(BodyKind::Text);
    // Tab, CR and LF are the control characters a text body may hold; compare the escape character
    // in the last row. The missing content type does not matter.
    QTest::newRow("lines and tabs") << QByteArray("a=1\n\tb=2\r\n") << QByteArray() << int(BodyKind::Text);
    QTest::newRow("multipart") << multipart({ textPart("a", "1") }) << kMultipartType
                               << int(BodyKind::Multipart);
    // The length is given because the constructor would otherwise stop at the NUL and leave just
    // "a".
    QTest::newRow("NUL byte") << QByteArray("a\0b", 3) << QByteArray() << int(BodyKind::Binary);
    // 0xE9 opens a three-byte sequence in UTF-8, and nothing follows it.
    QTest::newRow("invalid UTF-8") << QByteArray("caf\xE9") << QByteArray() << int(BodyKind::Binary);
    // 0xE4 needs two continuation bytes and gets one.
    QTest::newRow("cut after a lead byte")
        << QByteArray("ab\xE4\xB8") << QByteArray() << int(BodyKind::Binary);
    // 0xC0 0xAF spells "/" in two bytes; UTF-8 permits only the shortest form.
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF") << QByteArray() << int(BodyKind::Binary);
    // These three bytes would decode to U+D800, half of a UTF-16 pair, which UTF-8 does not allow.
    QTest::newRow("surrogate half") << QByteArray("\xED\xA0\x80") << QByteArray() << int(BodyKind::Binary);
    // U+1F600 lies beyond the 16-bit range and takes two UTF-16 units, yet it is valid text.
    QTest::newRow("four-byte character")
        << QByteArray("\xF0\x9F\x98\x80") << QByteArray() << int(BodyKind::Text);
    // Valid UTF-8 throughout, so it is the control character alone that makes this binary.
    QTest::newRow("escape character") << QByteArray("a\x1b[0m") << QByteArray() << int(BodyKind::Binary);
}

void TestRequestLog::bodyKinds()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, kind);
    QCOMPARE(int(classifyBody(body, contentType)), kind);
}

void TestRequestLog::summaries_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("text");

    // Units step by 1024: 1229 / 1024 is 1.2002, shown with one decimal as 1.2 KB.
    QTest::newRow("the example") << 200 << qint64(312) << qint64(1229) << QString()
                                 << u"HTTP 200 · 312 ms · 1.2 KB"_s;
    // The last size still given in plain bytes; the next row, one byte more, switches to KB.
    QTest::newRow("bytes") << 404 << qint64(3) << qint64(1023) << QString() << u"HTTP 404 · 3 ms · 1023 B"_s;
    QTest::newRow("exactly 1 KB") << 200 << qint64(0) << qint64(1024) << QString()
                                  << u"HTTP 200 · 0 ms · 1.0 KB"_s;
    // 10 << 20 is 10485760 bytes, exactly 10 MB. The duration stays in milliseconds even past a
    // second.
    QTest::newRow("megabytes") << 500 << qint64(2048) << qint64(10 << 20) << QString()
                               << u"HTTP 500 · 2048 ms · 10.0 MB"_s;
    QTest::newRow("empty answer") << 204 << qint64(1) << qint64(0) << QString() << u"HTTP 204 · 1 ms · 0 B"_s;
    // Without an answer the summary drops status and size, and the failure's own text does not
    // appear in it either.
    QTest::newRow("no answer") << 0 << qint64(12) << qint64(0) << u"Connection refused"_s
                               << u"请求失败 · 12 ms"_s;
}

void TestRequestLog::summaries()
{
    QFETCH(int, status);
    QFETCH(qint64, ms);
    QFETCH(qint64, size);
    QFETCH(QString, failure);
    QFETCH(QString, text);
    // The record is filled by hand instead of through a log, so that the duration is an exact
    // number to compare.
    RequestRecord record;
    record.finished = true;
    record.status = status;
    record.durationMs = ms;
    record.responseSize = size;
    record.failure = failure;
    QCOMPARE(answerSummary(record), text);
}

void TestRequestLog::keyShape_data()
{
    QTest::addColumn<int>("consumer");
    QTest::addColumn<int>("token");
    QTest::addColumn<QString>("shape");
    // The row of marks is the same for 16 and for 32; only the number in brackets tells the
    // length. A length of 0 gives the word for empty instead.
    QTest::newRow("both halves") << 32 << 32 << u"●●●● (32) & ●●●● (32)"_s;
    QTest::newRow("request token: no token secret") << 16 << 0 << u"●●●● (16) & (空)"_s;
    QTest::newRow("nothing set") << 0 << 0 << u"(空) & (空)"_s;
}

void TestRequestLog::keyShape()
{
    QFETCH(int, consumer);
    QFETCH(int, token);
    QFETCH(QString, shape);
    SigningDetails d;
    d.consumerSecretLength = consumer;
    d.tokenSecretLength = token;
    QCOMPARE(d.keyShape(), shape);
}

void TestRequestLog::targetAndPath_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("path");
    // Scheme, host and port are dropped. The "/" inside the query must not be taken as part of the
    // path.
    QTest::newRow("path and query") << QByteArray("http://127.0.0.1:8080/api/t/add?a=1&b=/x")
                                    << QByteArray("/api/t/add?a=1&b=/x") << QByteArray("/api/t/add");
    QTest::newRow("host only") << QByteArray("https://h") << QByteArray("/") << QByteArray("/");
    // The first "/" after the host belongs to the query here, so looking for a slash alone would
    // cut in the wrong place. The target gains the "/" that the address lacks.
    QTest::newRow("query right after the host")
        << QByteArray("http://h?a=/b") << QByteArray("/?a=/b") << QByteArray("/");
}

void TestRequestLog::targetAndPath()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, path);
    RequestRecord record;
    record.address = address;
    QCOMPARE(record.target(), target);
    QCOMPARE(record.path(), path);
}

void TestRequestLog::recordsWhatWentOutAndCameBack()
{
    // Has to come before begin(), which stamps startedAt from this clock.
    Clock::setFixed(QDateTime(QDate(2026, 12, 22), QTime(9, 30, 1)));
    RequestLog log;
    // The spies must exist before begin(), since a spy counts only the signals sent after it was
    // made.
    QSignalSpy added(&log, &RequestLog::recordAdded);
    QSignalSpy finished(&log, &RequestLog::recordFinished);
    const QByteArray body = "content=hi&format=json";
    const HeaderList headers { { "Host", "h" }, { "Content-Type", "application/x-www-form-urlencoded" } };
    const quint64 id = log.begin("POST", "http://h/t/add?oauth_version=2.0", headers, &body);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(0).toULongLong(), id);
    // The same pointer is read again after answered(), so the record has to be updated in place.
    // It is not used once the second begin() has run.
    const RequestRecord *r = log.find(id);
    QVERIFY(r);
    QVERIFY(!r->finished);
    QCOMPARE(r->startedAt, QDateTime(QDate(2026, 12, 22), QTime(9, 30, 1)));
    QCOMPARE(r->method, QByteArray("POST"));
    QCOMPARE(r->requestHeaders, headers);
    QCOMPARE(int(r->bodyKind), int(BodyKind::Text));
    QCOMPARE(r->body, body);

    const HeaderList answerHeaders { { "Content-Type", "application/json" } };
    log.answered(id, 200, answerHeaders, "{\"errcode\":0}");
    QCOMPARE(finished.size(), 1);
    QVERIFY(r->finished);
    QVERIFY(!r->failed());
    QCOMPARE(r->status, 200);
    QCOMPARE(r->responseHeaders, answerHeaders);
    // {"errcode":0} is 13 bytes long.
    QCOMPARE(r->responseSize, qint64(13));
    QCOMPARE(r->responseBody, QByteArray("{\"errcode\":0}"));
    // The time taken is not predictable here, so the check is only that it is not negative.
    QVERIFY(r->durationMs >= 0);

    // A null body pointer means the request has none, which gives BodyKind::None below.
    const quint64 second = log.begin("GET", "http://127.0.0.1:1/", {}, nullptr);
    log.failed(second, u"Connection refused (http://127.0.0.1:1/)"_s);
    QVERIFY(log.find(second)->failed());
    QCOMPARE(log.find(second)->failure, u"Connection refused (http://127.0.0.1:1/)"_s);
    QCOMPARE(int(log.find(second)->bodyKind), int(BodyKind::None));
}

void TestRequestLog::keepsTheLastFiveHundred()
{
    RequestLog log;
    quint64 first = 0;
    quint64 last = 0;
    // One request more than the log holds, so exactly the first one must fall out.
    for (int i = 0; i < RequestLog::kCapacity + 1; ++i) {
        last = log.begin("GET", "http://h/" + QByteArray::number(i), {}, nullptr);
        log.answered(last, 200, {}, "x");
        if (i == 0)
            first = last;
    }
    QCOMPARE(int(log.records().size()), RequestLog::kCapacity);
    QVERIFY(!log.find(first));
    // Relies on ids rising by one per begin(): the record after the first has id first + 1 and
    // address number 1.
    QCOMPARE(log.find(first + 1)->address, QByteArray("http://h/1"));
    // The loop's last index equals kCapacity, so this literal also pins the capacity at 500.
    QCOMPARE(log.find(last)->address, QByteArray("http://h/500"));
    QCOMPARE(log.records().front().id, first + 1);
    QVERIFY(!log.find(last + 1));
    // An answer for a record that fell out changes nothing.
    log.answered(first, 500, {}, "late");
    QCOMPARE(int(log.records().size()), RequestLog::kCapacity);
}

void TestRequestLog::clearEmptiesAndTellsTheView()
{
    RequestLog log;
    QSignalSpy cleared(&log, &RequestLog::cleared);
    const QByteArray body(1000, 'a');
    const quint64 id = log.begin("POST", "http://h/", {}, &body);
    // begin() alone already counts the request body; no answer is needed for it to enter the
    // total.
    QCOMPARE(log.keptBytes(), qsizetype(1000));
    log.clear();
    QCOMPARE(cleared.size(), 1);
    QVERIFY(log.records().empty());
    QVERIFY(!log.find(id));
    QCOMPARE(log.keptBytes(), qsizetype(0));
    // Ids go on: a view never confuses a new record with a cleared one.
    QVERIFY(log.begin("GET", "http://h/", {}, nullptr) > id);
}

void TestRequestLog::bodiesAreSharedNotCopied()
{
    RequestLog log;
    const QByteArray body(4 << 20, 'x');
    const QByteArray answer(2 << 20, 'y');
    const quint64 id = log.begin("POST", "http://h/", { { "Content-Type", "text/plain" } }, &body);
    log.answered(id, 200, {}, answer);
    QCOMPARE(log.find(id)->body.constData(), body.constData());
    QCOMPARE(log.find(id)->responseBody.constData(), answer.constData());
    // Request and answer bodies count towards one total: 4 MiB + 2 MiB = 6291456 bytes. Both sizes
    // must stay within kKeptBodyLimit for this to hold.
    QCOMPARE(log.keptBytes(), body.size() + answer.size());
}

void TestRequestLog::largeBodiesAreDescribedNotKept()
{
    RequestLog log;
    // One byte over the limit by itself, so the multipart body around it is over as well.
    const QByteArray picture(RequestRecord::kKeptBodyLimit + 1, '\xFF');
    const QByteArray body
        = multipart({ textPart("content", "hi"), filePart("pic", "big.jpg", "image/pjpeg", picture) });
    const quint64 id = log.begin("POST", "http://h/t/add_pic", { { "Content-Type", kMultipartType } }, &body);
    const RequestRecord *r = log.find(id);
    QVERIFY(!r->bodyKept);
    QVERIFY(r->body.isNull());
    // Size, kind and part list outlive the dropped bytes, so they have to be taken from the body
    // during begin(); nothing could work them out later.
    QCOMPARE(r->bodySize, body.size());
    QCOMPARE(int(r->bodyKind), int(BodyKind::Multipart));
    QCOMPARE(describe(r->parts), u"content|||2\npic|big.jpg|image/pjpeg|%1"_s.arg(picture.size()));
    QCOMPARE(log.keptBytes(), qsizetype(0));

    // The answer is held to the same limit, separately from the request body.
    const QByteArray bigAnswer(RequestRecord::kKeptBodyLimit + 1, 'a');
    log.answered(id, 200, {}, bigAnswer);
    QVERIFY(!r->responseKept);
    QCOMPARE(r->responseSize, bigAnswer.size());
    QCOMPARE(log.keptBytes(), qsizetype(0));
}

void TestRequestLog::oldestGiveUpTheirBodiesPastTheBudget()
{
    RequestLog log;
    // A body of exactly the limit is still kept; only a longer one is dropped outright.
    const QByteArray body(RequestRecord::kKeptBodyLimit, 'b'); // kept, one slot of the budget
    QList<quint64> ids;
    // Whole division gives how many such bodies the budget holds. If that were 4, six requests
    // would go in, the first two would give up their bodies and the last four keep theirs.
    const int fits = int(RequestLog::kKeptBytesBudget / body.size());
    for (int i = 0; i < fits + 2; ++i)
        ids << log.begin("POST", "http://h/", {}, &body);
    QVERIFY(log.keptBytes() <= RequestLog::kKeptBytesBudget);
    QVERIFY(!log.find(ids.at(0))->bodyKept);
    QVERIFY(!log.find(ids.at(1))->bodyKept);
    // Bodies are dropped only until the total fits again, so the third request must still have its
    // own.
    QVERIFY(log.find(ids.at(2))->bodyKept);
    QVERIFY(log.find(ids.last())->bodyKept);
    QCOMPARE(log.find(ids.at(0))->bodySize, body.size()); // the summary stays
}

void TestRequestLog::signingGoesWithItsRequest()
{
    RequestLog log;
    SigningDetails signing = note(u"http://h/oauth/request_token"_s);
    const quint64 signedId
        = log.begin("GET", "http://h/oauth/request_token?oauth_callback=null", {}, nullptr, &signing);
    signing.baseString.clear(); // the record keeps its own copy
    QVERIFY(log.find(signedId)->signing);
    QCOMPARE(log.find(signedId)->signing->baseString, u"GET&http%3A%2F%2Fh%2Fx&a%3D1"_s);
    QCOMPARE(log.find(signedId)->signing->keyShape(), u"●●●● (32) & (空)"_s);

    // Same endpoint, but no details passed: the record must not pick up those of the request
    // before it.
    const quint64 plain = log.begin("GET", "http://h/oauth/request_token", {}, nullptr);
    QVERIFY(!log.find(plain)->signing);
}

void TestRequestLog::aFinishedRecordStaysAsItIs()
{
    RequestLog log;
    const quint64 id = log.begin("GET", "http://h/", {}, nullptr);
    log.answered(id, 200, {}, "first");
    // Made after the first answer, so the count starts at zero and any signal from the two late
    // calls would show.
    QSignalSpy finished(&log, &RequestLog::recordFinished);
    log.failed(id, u"late failure"_s);
    log.answered(id, 500, {}, "second");
    QCOMPARE(finished.size(), 0);
    QCOMPARE(log.find(id)->status, 200);
    QVERIFY(!log.find(id)->failed());
    QCOMPARE(log.find(id)->responseBody, QByteArray("first"));
}

// HAR's query and form pairs read "+" as this wire means it (a plus), and a
// body is given as params or as text, never both.
void TestRequestLog::harFields_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("query"); // name=value, decoded
    QTest::addColumn<QStringList>("params"); // empty: none expected
    QTest::addColumn<bool>("text");

    // Percent escapes are decoded once, %20 to a space and %3D to "=", while "+" stays as it is in
    // "ab+c/d=" and "x+y".
    QTest::newRow("signed GET, + in the signature")
        << QByteArray("GET") << QByteArray("http://api.example.com/x?a=1%202&oauth_signature=ab+c/d%3D&q=x+y")
        << QByteArray() << QByteArray() << QStringList { "a=1 2", "oauth_signature=ab+c/d=", "q=x+y" }
        << QStringList() << false;
    // %2B becomes a plus, and the pair splits at its first "=": name "content", value "1+1 =2".
    QTest::newRow("signed form POST: params only")
        << QByteArray("POST") << QByteArray("http://api.example.com/t/add")
        << QByteArray("application/x-www-form-urlencoded")
        << QByteArray("content=1%2B1 =2&oauth_signature=s+t/u=") << QStringList()
        << QStringList { "content=1+1 =2", "oauth_signature=s+t/u=" } << false;
    // The body looks like a form pair, but the declared type keeps it as text.
    QTest::newRow("text POST: text only")
        << QByteArray("POST") << QByteArray("http://api.example.com/t/add") << QByteArray("text/plain")
        << QByteArray("a=b+c") << QStringList() << QStringList() << true;
    // The part holds "hi", yet "content=" is expected: the pair carries no content, and the test's
    // helper reads a missing value as an empty string.
    QTest::newRow("multipart POST: params only")
        << QByteArray("POST") << QByteArray("http://api.example.com/t/add_pic")
        << QByteArray("multipart/form-data; boundary=BB")
        << QByteArray("--BB\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\nhi\r\n--BB--\r\n")
        << QStringList() << QStringList { "content=" } << false;
}

void TestRequestLog::harFields()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, query);
    QFETCH(QStringList, params);
    QFETCH(bool, text);
    kivo::RequestLog log;
    kivo::HeaderList headers;
    if (!type.isEmpty())
        headers.append({ "Content-Type", type });
    // An empty column stands for a request without a body, passed as a null pointer.
    const quint64 id = log.begin(method, address, headers, body.isEmpty() ? nullptr : &body);
    log.answered(id, 200, {}, "ok");
    // Walks down to the request object of the only entry. A missing key yields an empty object on
    // the way instead of an error, so a wrong structure surfaces in the comparisons below.
    const QJsonObject request = QJsonDocument::fromJson(kivo::harDocument({ log.find(id) }, {}, false, "1"))
                                    .object()["log"]
                                    .toObject()["entries"]
                                    .toArray()
                                    .at(0)
                                    .toObject()["request"]
                                    .toObject();
    const auto pairs = [](const QJsonArray &array) {
        QStringList out;
        for (const QJsonValue &v : array)
            out << v["name"].toString() + '=' + v["value"].toString();
        return out;
    };
    QCOMPARE(pairs(request["queryString"].toArray()), query);
    const QJsonObject post = request["postData"].toObject();
    // Presence is checked apart from content, because an absent "params" and an empty one would
    // look the same to pairs(). For a GET without postData both checks expect false.
    QCOMPARE(post.contains("params"), !params.isEmpty());
    QCOMPARE(post.contains("text"), text);
    if (!params.isEmpty())
        QCOMPARE(pairs(post["params"].toArray()), params);
}

// Two exports in the same second get two files; each readable by its owner only.
void TestRequestLog::harExportsNeverOverwrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString problem;
    const QString first
        = kivo::writeNewHarFile(dir.path(), "kivo-requests-20261222-093001", "first", &problem);
    const QString second
        = kivo::writeNewHarFile(dir.path(), "kivo-requests-20261222-093001", "second", &problem);
    const QString third
        = kivo::writeNewHarFile(dir.path(), "kivo-requests-20261222-093001", "third", &problem);
    QVERIFY2(!first.isEmpty() && !second.isEmpty() && !third.isEmpty(), qPrintable(problem));
    // The first file takes the plain name; the ones after it count from 2.
    QCOMPARE(QFileInfo(first).fileName(), QString("kivo-requests-20261222-093001.har"));
    QCOMPARE(QFileInfo(second).fileName(), QString("kivo-requests-20261222-093001-2.har"));
    QCOMPARE(QFileInfo(third).fileName(), QString("kivo-requests-20261222-093001-3.har"));
    // Reading all three back shows that no later export replaced an earlier file's content.
    for (const auto &[path, content] : { std::pair { first, QByteArray("first") },
             std::pair { second, QByteArray("second") }, std::pair { third, QByteArray("third") } }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        // The mask leaves out the owner's bits, so the check is only that group and others have
        // none.
        QCOMPARE(file.permissions()
                & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
    }
    // A folder that cannot take the file says why.
    QVERIFY(kivo::writeNewHarFile(dir.filePath("missing/deeper"), "x", "y", &problem).isEmpty());
    QVERIFY(problem.contains("missing"));
}

// Runs on QCoreApplication, so no display is needed. The .moc include after it is required because
// a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRequestLog)
#include "tst_requestlog.moc"
