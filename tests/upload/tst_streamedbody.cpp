// SPDX-License-Identifier: MIT
#include "common/BodyBytes.h"
#include "common/HttpDoubles.h"
#include "common/SeamGuard.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"
#include "upload/clsFileUpload.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace kivo;
using namespace Qt::StringLiterals;
using kivotest::RecordingObserver;
using kivotest::SinkServer;

namespace {

// Bytes no two slices of which repeat, so a part sent twice or out of place
// changes the hash.
QByteArray patterned(qsizetype size, quint64 seed)
{
    // Left uninitialized because the loop writes each byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // A state of zero would stay zero and fill the buffer with zeros, so the lowest bit is forced
    // on. As a result seeds 2 and 3 give the same bytes.
    quint64 x = seed | 1;
    for (qsizetype i = 0; i < size; ++i) {
        // A xorshift step: it maps no nonzero state to zero, and the same seed repeats the same
        // sequence. The lowest eight bits become the byte.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = char(x);
    }
    return bytes;
}

// Lets the tests compare bodies of any size with the digests that SinkServer keeps.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// How the body goes out: a small one read whole first, in the head Qt's
// client sends; a large one in the upload form; or through a proxy with the
// files read as they go out.
enum class Way { Small, OwnConnection, Proxied };

QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Trimming also removes the "\r" that splitting at "\n" leaves on each line.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

// Registers the enum for the table columns that hold it. The macro specializes a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Way)

class TestStreamedBody : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sameBytesAsTheOldBuilder_data();
    void sameBytesAsTheOldBuilder();
    void fileChangingWhileSent_data();
    void fileChangingWhileSent();
    void redirectsAlikeOnBothWays_data();
    void redirectsAlikeOnBothWays();
    void pictureOfAnySize();
    void partsToldWithoutTheFile();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
    std::optional<kivotest::SeamGuard> m_seams;
};

// Expects a plain name, as it makes no folders. Writing a name again replaces the old content
// whatever its length, which fileChangingWhileSent uses to put its file back.
QString TestStreamedBody::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write test file");
    return path;
}

// Proxy settings inherited from the shell would send these requests elsewhere, so they go first.
// The fixed clock gives each uploader the same boundary.
void TestStreamedBody::init()
{
    m_seams.emplace();
    kivotest::clearProxyVariables();
    Clock::setFixed(QDateTime(QDate(2013, 4, 21), QTime(2, 45, 7)));
}

// The proxied rows set http_proxy for the whole process; left in place it would steer the next row
// as well.
void TestStreamedBody::cleanup()
{
    kivotest::clearProxyVariables();
    m_seams.reset();
}

// Eleven combinations in each of three ways make 33 rows. The combinations cover repeated kinds
// and an empty value at the front and in the middle.
void TestStreamedBody::sameBytesAsTheOldBuilder_data()
{
    QTest::addColumn<QString>("parts"); // of: text, pic, url, file, empty
    QTest::addColumn<Way>("way");
    const QStringList combinations { "text", "pic", "url", "text,pic", "text,url", "pic,url", "text,pic,url",
        "pic,text,pic", "url,text,file", "empty,text", "text,empty,pic" };
    for (const auto &[way, name] :
        { std::pair { Way::Small, "small, read whole" }, std::pair { Way::OwnConnection, "own connection" },
            std::pair { Way::Proxied, "through a proxy, streamed" } })
        for (const QString &parts : combinations)
            QTest::addRow("%s: %s", name, qPrintable(parts)) << parts << way;
}

// What the server receives is what the builder that held the whole body in
// memory made, byte for byte, whichever way it goes.
void TestStreamedBody::sameBytesAsTheOldBuilder()
{
    QFETCH(QString, parts);
    QFETCH(Way, way);
    const bool large = way != Way::Small;
    // One large item is enough to take the body past the size for the
    // connection of its own; the others stay small.
    const qsizetype big = XmlHttp::kStreamedFrom + 4321;
    const QStringList items = parts.split(u',');
    // A picture is preferred, then a url, then text. Each combination holds at least one of the
    // three, so a large row can always be made large.
    const QString firstLarge = items.contains(u"pic"_s) ? u"pic"_s
        : items.contains(u"url"_s)                      ? u"url"_s
                                                        : u"text"_s;

    SinkServer sink;
    QVERIFY(sink.listen());
    // Answers each GET, so it is large only when the url item is the one chosen to be large.
    const QByteArray remote = patterned(large && firstLarge == u"url" ? big : 2500, 7);
    // One server is both the source of the url pictures and the target of the upload. The last
    // head belongs to the request being answered, which tells the two apart.
    sink.setAnswer([&](QTcpSocket *socket) {
        const bool fetch = sink.heads.last().startsWith("GET ");
        const QByteArray body = fetch ? remote : QByteArray("posted");
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // The socket closes only after the bytes already written have gone out.
        socket->disconnectFromHost();
    });
    // Set before any request is made. The sink then plays the proxy, so the name upload.example
    // needs no lookup.
    if (way == Way::Proxied)
        qputenv("http_proxy", sink.baseUrl().toLatin1());
    const QString base = way == Way::Proxied ? u"http://upload.example"_s : sink.baseUrl();

    Dictionary params;
    int n = 0;
    bool largeGiven = false;
    for (const QString &item : items) {
        // Only the first item of the chosen kind is large: "pic,text,pic" gets one big picture and
        // one of 3003 bytes.
        const bool makeLarge = large && item == firstLarge && !largeGiven;
        largeGiven = largeGiven || makeLarge;
        // The number keeps repeated kinds apart, as in pic1, text2, pic3.
        const QString key = item + QString::number(++n);
        // The short text holds a bar and so needs the wrapped form; its "\r\n--x" looks like the
        // start of a delimiter. The large text has no bars and can be given as it stands.
        if (item == u"text")
            params.add(key, makeLarge ? QString(big, u'x') : u"txt|raw|微博 a|b\r\n--x"_s);
        else if (item == u"empty")
            params.add(key, QString());
        else if (item == u"url")
            params.add(key, u"url|gif|"_s + base + u"/remote.gif?n=1"_s);
        else if (item == u"file")
            params.add(key, u"file|txt|"_s + writeFile(key + u".txt"_s, "notes\r\n--" + QByteArray(27, '-')));
        else
            params.add(key,
                u"pic|jpg|"_s
                    + writeFile(key + u".jpg"_s, patterned(makeLarge ? big : 3000 + n, quint64(n))));
    }

    clsFileUpload up;
    // Uses the uploader's own boundary, since that is the one vbsUpload will send, and runs after
    // the sink is ready because the values can point to a picture there.
    const QByteArray expected = kivotest::oldMultipartBody(up.c_strBoundary, params);
    // Checks the setup: a body on the wrong side of the limit would silently test another way of
    // sending than the row's name says.
    QCOMPARE(expected.size() >= XmlHttp::kStreamedFrom, large);
    up.c_strDestURL = base + u"/t/add_pic"_s;
    // The uploader gets a pointer to the local Dictionary, which therefore has to live until
    // vbsUpload returns.
    up.c_param = &params;
    up.vbsUpload();
    QVERIFY2(!up.uploadFailed(), qPrintable(up.c_strErrMsg));
    QCOMPARE(up.c_strResponseText, u"posted"_s);

    // Picture fetches are in the same list, so the upload is looked for at the end and then
    // checked to be a POST.
    const QByteArray head = sink.heads.last();
    QVERIFY2(head.startsWith("POST "), head.constData());
    QCOMPARE(headerOf(head, "Content-Length"), QByteArray::number(expected.size()));
    QCOMPARE(headerOf(head, "Connection"), QByteArray());
    // Through a proxy the request line carries the full address; sent directly it has the path
    // alone.
    QCOMPARE(head.startsWith("POST http://upload.example/t/add_pic "), way == Way::Proxied);
    QCOMPARE(sink.bodySizes.last(), expected.size());
    // Compared as hex so that a mismatch prints readably.
    QCOMPARE(sink.bodyHashes.last().toHex(), sha256(expected).toHex());
}

// Three changes in three ways make nine rows. A changed length is reported as a changed size, a
// missing file as one that cannot be read.
void TestStreamedBody::fileChangingWhileSent_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("named"); // besides the file's path
    for (const auto &[way, name] : { std::pair { Way::Small, "read whole" },
             std::pair { Way::OwnConnection, "own connection" }, std::pair { Way::Proxied, "proxied" } }) {
        QTest::addRow("shrinks, %s", name) << "shrink" << way << "大小变了";
        QTest::addRow("grows, %s", name) << "grow" << way << "大小变了";
        QTest::addRow("removed, %s", name) << "remove" << way << "无法读取文件";
    }
}

// One message naming the file, and never a complete body of another length
// than the one announced.
void TestStreamedBody::fileChangingWhileSent()
{
    QFETCH(QString, change);
    QFETCH(Way, way);
    QFETCH(QString, named);
    const qsizetype size = way == Way::Small ? 200000 : XmlHttp::kStreamedFrom + (3 << 20);
    const QString path = writeFile(u"pic.jpg"_s, patterned(size, 3));

    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([](QTcpSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        socket->disconnectFromHost();
    });
    if (way == Way::Proxied)
        qputenv("http_proxy", sink.baseUrl().toLatin1());
    const QString base = way == Way::Proxied ? u"http://upload.example"_s : sink.baseUrl();

    // A failed QVERIFY in here leaves just this lambda: the failure is recorded, but the test goes
    // on.
    const auto alter = [&] {
        if (change == u"remove") {
            QFile::remove(path);
            return;
        }
        QFile f(path);
        // ReadWrite keeps the content, while WriteOnly alone would empty the file before the
        // change.
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Shrinking cuts 200000 bytes to 100000 in the small rows; growing adds four bytes after
        // the old end.
        if (change == u"shrink")
            QVERIFY(f.resize(size / 2));
        else
            QVERIFY(f.seek(size) && f.write("more") == 4);
    };
    RecordingObserver observer;
    bool altered = false;
    // A body read whole is read before it goes out; the others change once
    // their first bytes are on the way. A file removed once open is still read
    // to its end, so it goes before the request.
    if (way == Way::Small || change == u"remove")
        observer.onStarted = [&] {
            alter();
            altered = true;
        };
    else
        observer.onProgress = [&](qint64) {
            // exchange returns the old value, so the first progress call changes the file and
            // later ones do nothing.
            if (!std::exchange(altered, true))
                alter();
        };
    // The observer is a local object handed over by address. No check of this function stands
    // between here and its removal, so an early return cannot leave a dangling pointer registered.
    XmlHttp::addObserver(&observer);

    Dictionary params { { "content", "x" }, { "pic", "pic|jpg|" + path } };
    clsFileUpload up;
    up.c_strDestURL = base + u"/t/add_pic"_s;
    up.c_param = &params;
    up.vbsUpload();
    // Also needed for the second upload below: the onStarted handler has no once-only test and
    // would change the file again.
    XmlHttp::removeObserver(&observer);

    // Without this a handler that never ran would leave the checks below judging an unchanged
    // file.
    QVERIFY(altered);
    QVERIFY(up.uploadFailed());
    QCOMPARE(up.c_strResponseText, QString());
    // A message starts with one "\r\n", so a count of one means one message.
    QCOMPARE(up.c_strErrMsg.count(u"\r\n"_s), 1);
    QVERIFY2(up.c_strErrMsg.contains(path), qPrintable(up.c_strErrMsg));
    QVERIFY2(up.c_strErrMsg.contains(named), qPrintable(up.c_strErrMsg));
    QCOMPARE(observer.failures.size(), 1);
    QVERIFY(!observer.failures.first().isEmpty());
    // The failed request must not stay pending after vbsUpload has returned.
    QVERIFY(!XmlHttp::busy());
    if (way == Way::Small) {
        QVERIFY(sink.heads.isEmpty()); // nothing went out
    } else if (!sink.heads.isEmpty()) { // it may have ended before the server read a byte
        QCOMPARE(sink.heads.size(), 1);
        // The announced length covers the headers and delimiters around the file, so it exceeds
        // the file's size. Fewer bytes than announced must arrive, or the server would take a
        // damaged upload as complete.
        const qint64 announced = headerOf(sink.heads.last(), "Content-Length").toLongLong();
        QVERIFY(announced > size);
        QVERIFY2(sink.bodySizes.last() < announced, qPrintable(QString::number(sink.bodySizes.last())));
    }

    // The next post works.
    writeFile(u"pic.jpg"_s, "GIF89a");
    // The same uploader is used again with a file that is now six bytes long, so neither the
    // failure nor the old size may carry over.
    up.vbsUpload();
    QVERIFY2(!up.uploadFailed(), qPrintable(up.c_strErrMsg));
    QCOMPARE(up.c_strResponseText, u"ok"_s);
}

// Five statuses, two ways and two kinds of Location make 20 rows.
void TestStreamedBody::redirectsAlikeOnBothWays_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("otherHost"); // else a relative Location on the same one
    for (const auto &[way, name] :
        { std::pair { Way::Small, "small body" }, std::pair { Way::OwnConnection, "own connection" } })
        for (const int status : { 301, 302, 303, 307, 308 })
            for (const bool other : { true, false })
                QTest::addRow("%d, %s, %s", status, name, other ? "another loopback host" : "relative")
                    << status << way << other;
}

// 307 and 308 send the whole body again, read anew from the file; the others
// fetch the new address without the body or the headers that describe it.
// A Location's fragment is never sent.
void TestStreamedBody::redirectsAlikeOnBothWays()
{
    QFETCH(int, status);
    QFETCH(Way, way);
    QFETCH(bool, otherHost);
    SinkServer first;
    SinkServer second;
    QVERIFY(first.listen());
    if (!second.listen(QHostAddress(u"127.0.0.2"_s)))
        QSKIP("127.0.0.2 is not a loopback address here");
    // The server expected to receive the second request.
    SinkServer &target = otherHost ? second : first;
    // Either a full address on the second server or just "/reply?b=x#frag", to be resolved against
    // the address first asked.
    const QByteArray location
        = (otherHost ? second.baseUrl(u"127.0.0.2"_s).toLatin1() : QByteArray()) + "/reply?b=x#frag";
    // Makes one handler per server, as each has to look at the heads of its own sink. Location and
    // status are copied into the handler.
    const auto answer = [&](SinkServer &sink) {
        return [&sink, location, status](QTcpSocket *socket) {
            // The leading space ties the match to the start of the path in the request line. Other
            // requests get the redirect, whose body "moved" must not end up as the response text.
            if (sink.heads.last().contains(" /reply"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
            else
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location
                    + "\r\nContent-Length: 5\r\n\r\nmoved");
            socket->disconnectFromHost();
        };
    };
    first.setAnswer(answer(first));
    second.setAnswer(answer(second));

    const qsizetype size = way == Way::Small ? 5000 : XmlHttp::kStreamedFrom + 777;
    const QString path = writeFile(u"pic.gif"_s, patterned(size, 11));
    Dictionary params { { "content", "x" }, { "pic", "pic|gif|" + path } };
    clsFileUpload up;
    const QByteArray expected = kivotest::oldMultipartBody(up.c_strBoundary, params);
    up.c_strDestURL = first.baseUrl() + u"/t/add_pic"_s;
    up.c_param = &params;
    up.vbsUpload();
    QVERIFY2(!up.uploadFailed(), qPrintable(up.c_strErrMsg));
    QCOMPARE(up.c_strResponseText, u"done"_s);

    // Whatever the status, the first request carries the complete body.
    QCOMPARE(first.bodyHashes.first(), sha256(expected));
    const QByteArray head = target.heads.last();
    const bool again = status == 307 || status == 308;
    QVERIFY2(
        head.startsWith((again ? "POST" : "GET") + QByteArray(" /reply?b=x HTTP/1.1\r\n")), head.constData());
    if (again) {
        QCOMPARE(headerOf(head, "Content-Length"), QByteArray::number(expected.size()));
        QVERIFY(headerOf(head, "Content-Type").startsWith("multipart/form-data; boundary="));
        QCOMPARE(target.bodyHashes.last(), sha256(expected));
    } else {
        QCOMPARE(headerOf(head, "Content-Length"), QByteArray());
        QCOMPARE(headerOf(head, "Content-Type"), QByteArray());
        QCOMPARE(target.bodySizes.last(), 0);
    }
    // Exactly two requests, so nothing was retried. In the relative rows both reach the first
    // server, otherwise each gets one.
    QCOMPARE(first.heads.size() + (otherHost ? second.heads.size() : 0), 2);
}

// The answer cap does not limit a picture; maxPictureMB does, when set.
void TestStreamedBody::pictureOfAnySize()
{
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([](QTcpSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        socket->disconnectFromHost();
    });
    // 3 << 20 is 3145728 bytes, exactly 3 MB, which the limits below are set around.
    const QByteArray picture = patterned(3 << 20, 5);
    Dictionary params { { "pic", "pic|jpg|" + writeFile(u"p.jpg"_s, picture) } };
    KivoConfig config;
    // Smaller than the picture, so an upload held to this cap would fail.
    config.maxAnswerMB = 1;
    setKivoConfig(config);
    clsFileUpload up;
    up.c_strDestURL = sink.baseUrl() + u"/t/add_pic"_s;
    up.c_param = &params;
    up.vbsUpload();
    QVERIFY2(!up.uploadFailed(), qPrintable(up.c_strErrMsg));
    QVERIFY(sink.bodySizes.last() > picture.size());

    // The limit equals the picture's size, while the body around it is larger: this passes only if
    // the picture alone is measured.
    config.maxPictureMB = 3;
    setKivoConfig(config);
    up.vbsUpload();
    QVERIFY2(!up.uploadFailed(), qPrintable(up.c_strErrMsg)); // exactly 3 MB fits
    config.maxPictureMB = 2;
    // Takes effect on the uploader that already exists, so the limit is read at upload time and
    // not at construction.
    setKivoConfig(config);
    up.vbsUpload();
    QVERIFY(up.uploadFailed());
    QVERIFY2(up.c_strErrMsg.contains(u"大于 2 MB（maxPictureMB）"_s), qPrintable(up.c_strErrMsg));
    // Two uploads went out; the refused one never reached the server.
    QCOMPARE(sink.heads.size(), 2);
}

// The record takes the parts as the builder described them and the size as
// announced: the picture's content is not in it and was not searched.
void TestStreamedBody::partsToldWithoutTheFile()
{
    SinkServer sink;
    QVERIFY(sink.listen());
    sink.setAnswer([](QTcpSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        socket->disconnectFromHost();
    });
    // Past the limit for sending a body in pieces, which the checks on the missing bytes depend
    // on.
    const qsizetype size = XmlHttp::kStreamedFrom + 99;
    const QString path = writeFile(u"big.png"_s, patterned(size, 9));
    RequestLog log;
    // Building the recorder is all it takes for the upload to reach the log. It is declared after
    // the log and so destroyed before it.
    RequestRecorder recorder(log);
    RecordingObserver observer;
    XmlHttp::addObserver(&observer);
    Dictionary params { { "content", "你好" }, { "pic", "pic|png|" + path } };
    clsFileUpload up;
    up.c_strDestURL = sink.baseUrl() + u"/t/add_pic"_s;
    up.c_param = &params;
    up.vbsUpload();
    // Removed before the first check, since a failing check returns at once and would leave a
    // pointer to a dead object behind.
    XmlHttp::removeObserver(&observer);
    QVERIFY2(!up.uploadFailed(), qPrintable(up.c_strErrMsg));

    QCOMPARE(observer.sentBody, nullptr); // streamed: no bytes to hand over
    QCOMPARE(observer.sentBodySize, sink.bodySizes.last());
    QCOMPARE(observer.sentParts.size(), 2);
    const RequestRecord &record = log.records().back();
    QCOMPARE(record.bodyKind, BodyKind::Multipart);
    QCOMPARE(record.bodySize, sink.bodySizes.last());
    QVERIFY(!record.bodyKept);
    QCOMPARE(record.parts.size(), 2);
    QCOMPARE(record.parts.at(0).name, u"content"_s);
    // Two characters of three bytes each: the size counts UTF-8 bytes, not characters.
    QCOMPARE(record.parts.at(0).size, qint64(6));
    QCOMPARE(record.parts.at(1).fileName, path);
    QCOMPARE(record.parts.at(1).contentType, u"image/x-png"_s);
    // The file's own bytes; headers and delimiters count in bodySize alone.
    QCOMPARE(record.parts.at(1).size, size);
    QCOMPARE(record.requestHeader("Content-Length"), QByteArray::number(sink.bodySizes.last()));
    // Progress was told up to the whole body.
    QVERIFY(!observer.progress.isEmpty());
    // An entry pairs the bytes sent with the total, so at the end both equal what the server
    // counted.
    QCOMPARE(observer.progress.last().first, sink.bodySizes.last());
    QCOMPARE(observer.progress.last().second, sink.bodySizes.last());
}

// No display is needed, but the QCoreApplication it creates is, as the sockets of client and
// server depend on its event handling.
QTEST_GUILESS_MAIN(TestStreamedBody)
#include "tst_streamedbody.moc"
