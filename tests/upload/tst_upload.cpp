// SPDX-License-Identifier: MIT
#include "common/BodyBytes.h"
#include "common/FakeServer.h"
#include "common/SeamGuard.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"
#include "upload/clsFileUpload.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#if defined(CPPHTTPLIB_OPENSSL_SUPPORT)
// Built with the flags of pkg-config cpp-httplib, so the layout matches the library.
#include <atomic>
#include <cerrno>
#include <httplib.h>
#include <mutex>
#include <thread>

#include <sys/stat.h>
// Selects the full body of independentParserReadsTheBody. Without this macro that test compiles to
// a bare QFAIL, so a build lacking the library fails instead of skipping the check.
#define KIVO_HAVE_HTTPLIB 1
#endif

using namespace kivo;
using kivotest::FakeResponse;
using kivotest::FakeServer;
using kivotest::RecordedRequest;

namespace {

// The tail is the fixed clock as ddhhmmss read as one decimal number and printed in hex: 21024507
// gives 140cefb. Changing the time in init() means recomputing this constant.
const QByteArray kBoundary = QByteArray(27, '-') + "140cefb"; // the clock is set to the 21st, 02:45:07
// On the wire each part starts with two dashes more than the boundary named in the Content-Type
// header, so the two constants are not interchangeable.
const QByteArray kDelim = "--" + kBoundary;

// An address on 127.0.0.1 where nobody listens.
QString refusedUrl()
{
    // Listening on port 0 lets the system pick a free port. Once the probe is closed, a connection
    // to that port is refused at once instead of waiting for a timeout.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/gone").arg(port);
}

// Here b is the full delimiter, dashes included. The block ends right after the data, so callers
// add the "\r\n" that separates it from the next delimiter.
QByteArray fileBlock(const QByteArray &b, const QByteArray &name, const QByteArray &file,
    const QByteArray &type, const QByteArray &data)
{
    return b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file
        + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data;
}

QByteArray textBlock(const QByteArray &b, const QByteArray &name, const QByteArray &data)
{
    return b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + data;
}

QByteArray pictureBytes()
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // 37 is odd, so 256 consecutive steps produce each byte value once. 3000 steps therefore
    // include NUL, CR, LF and bytes that are not valid UTF-8, which a detour through text would
    // damage.
    for (int i = 0; i < 3000; ++i)
        bytes += char((i * 37) & 0xFF);
    // The tail imitates a delimiter line but breaks off after the 1, where kDelim goes on with
    // 40cefb. QByteArrayLiteral takes its length from the literal, so the embedded NUL does not
    // cut it short.
    return bytes + QByteArrayLiteral("\r\n-----------------------------1\r\n\0\r\n--");
}

} // namespace

class TestUpload : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void postsTheBuiltBody();
    void errorStatusBodyIsTheAnswer();
    void postAgainRebuildsFromCurrentParams();
    void urlItem_data();
    void urlItem();
    void remoteFetch_data();
    void remoteFetch();
    void unknownKindFetchesNothing();
    void failuresReportedNothingSent_data();
    void failuresReportedNothingSent();
    void failureNamesNoSecret_data();
    void failureNamesNoSecret();
    void unansweredPostReported();
    void independentParserReadsTheBody_data();
    void independentParserReadsTheBody();

private:
    // Returns the full path for use in a parameter value. The folder lasts as long as the test
    // object, so files from earlier tests and rows stay, and a repeated name is overwritten.
    QString writeFile(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
    // Created in init() and deleted in cleanup(), so handlers and recorded requests never carry
    // over from one test or data row to the next.
    FakeServer *m_server = nullptr;
    // Optional, so that the guard's lifetime can be a single test and not that of the whole
    // object.
    std::optional<kivotest::SeamGuard> m_seams;
};

QString TestUpload::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write test file");
    return path;
}

void TestUpload::init()
{
    // The guard goes up before the clock is touched and comes down last in cleanup(), so it
    // encloses the changes a test makes to clock, configuration and timeout.
    m_seams.emplace();
    // The boundary is derived from the current time, so the clock must stand still for kBoundary
    // and kDelim to match.
    Clock::setFixed(QDateTime(QDate(2013, 4, 21), QTime(2, 45, 7)));
    m_server = new FakeServer(this);
    QVERIFY(m_server->listen());
}

void TestUpload::cleanup()
{
    delete m_server;
    m_server = nullptr;
    m_seams.reset();
}

void TestUpload::postsTheBuiltBody()
{
    const QString pic = writeFile("a.jpg", pictureBytes());
    Dictionary params;
    params.add("format", "json");
    // Only the first two bars separate fields. The bar inside the third field belongs to the text,
    // so the part carries "你好 | world".
    params.add("content", QString::fromUtf8("txt|raw|你好 | world"));
    params.add("pic", "pic|jpg|" + pic);

    clsFileUpload up;
    // %E4 alone is not valid UTF-8 once decoded. The target check below therefore fails if the
    // address is decoded and encoded again on its way out.
    up.c_strDestURL = m_server->baseUrl() + "/t/add_pic?oauth_version=2.0&x=%E4";
    // The uploader holds a pointer to the dictionary, so params must outlive the calls that use
    // it.
    up.c_param = &params;
    up.vbsUpload();

    QVERIFY(up.c_boolPrepared);
    QCOMPARE(up.c_strErrMsg, QString());
    QVERIFY(!up.uploadFailed());
    QCOMPARE(up.c_strResponseText, QString("ok"));
    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest req = m_server->lastRequest();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.target, QByteArray("/t/add_pic?oauth_version=2.0&x=%E4"));
    QCOMPARE(up.c_strBoundary.toLatin1(), kBoundary);
    QCOMPARE(req.header("Content-Type"), "multipart/form-data; boundary=" + kBoundary);
    const QByteArray b = kDelim;
    // Parts follow the order of the add() calls. The jpg field turns into image/pjpeg, the file
    // name is the path exactly as given, and the last delimiter is closed with two dashes.
    QCOMPARE(req.body,
        b + "\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\njson\r\n"
            + textBlock(b, "content", QString::fromUtf8("你好 | world").toUtf8()) + "\r\n"
            + fileBlock(b, "pic", pic.toUtf8(), "image/pjpeg", pictureBytes()) + "\r\n" + b + "--\r\n");
    // Building again with the same boundary and parameters must give the very bytes that were
    // sent, which ties BuildBody to what vbsUpload posts.
    QCOMPARE(req.body, kivotest::bodyBytes(up.BuildBody(up.c_strBoundary, params)));
}

void TestUpload::errorStatusBodyIsTheAnswer()
{
    // A 500 with a body is still an answer: the text reaches c_strResponseText, no message is
    // added and uploadFailed() stays false. Failure here means that no answer was obtained.
    m_server->setHandler([](const RecordedRequest &) {
        return FakeResponse::text(QString::fromUtf8("{\"ret\":3,\"msg\":\"服务器错误\"}").toUtf8(), 500);
    });
    Dictionary params { { "a", "1" } };
    clsFileUpload up;
    up.c_strDestURL = m_server->baseUrl() + "/t/add_pic";
    up.c_param = &params;
    up.vbsUpload();
    QCOMPARE(up.c_strResponseText, QString::fromUtf8("{\"ret\":3,\"msg\":\"服务器错误\"}"));
    QCOMPARE(up.c_strErrMsg, QString());
    QVERIFY(!up.uploadFailed());
}

void TestUpload::postAgainRebuildsFromCurrentParams()
{
    Dictionary params { { "a", "1" } };
    clsFileUpload up;
    up.c_strDestURL = m_server->baseUrl() + "/p";
    up.c_param = &params;
    up.vbsUpload();
    Clock::setFixed(QDateTime(QDate(2013, 4, 22), QTime(3, 0, 0))); // the object keeps its boundary
    // Added after c_param was set and after the first post. The second body must contain it, so
    // the body is built anew on each call and not kept.
    params.add("b", "2");
    up.vbsUpload();
    QCOMPARE(m_server->requests().size(), 2);
    const QByteArray b = kDelim;
    QCOMPARE(m_server->requests().at(0).body, textBlock(b, "a", "1") + "\r\n" + b + "--\r\n");
    QCOMPARE(m_server->requests().at(1).body,
        textBlock(b, "a", "1") + "\r\n" + textBlock(b, "b", "2") + "\r\n" + b + "--\r\n");
}

void TestUpload::urlItem_data()
{
    QTest::addColumn<int>("status"); // 0: nobody listens
    QTest::addColumn<bool>("partWritten");
    QTest::newRow("200") << 200 << true;
    QTest::newRow("404 counts as fetched") << 404 << true;
    QTest::newRow("unreachable left out") << 0 << false;
}

void TestUpload::urlItem()
{
    QFETCH(int, status);
    QFETCH(bool, partWritten);
    // The status is appended so that the expected bytes differ between rows.
    const QByteArray remote = pictureBytes() + QByteArray::number(status);
    // One server plays both the picture host and the upload target, told apart by the method.
    m_server->setHandler([&](const RecordedRequest &req) {
        if (req.method == "GET")
            return FakeResponse::text(remote, status);
        return FakeResponse::text("posted");
    });
    const QString url = status ? m_server->baseUrl() + "/img/p.png?size=2" : refusedUrl();
    Dictionary params;
    params.add("remote", "url|png|" + url);
    params.add("after", "x");
    clsFileUpload up;
    up.c_strDestURL = m_server->baseUrl() + "/t/add_pic_url";
    up.c_param = &params;
    up.vbsUpload();

    QCOMPARE(up.c_strResponseText, QString("posted"));
    QCOMPARE(up.c_strErrMsg, QString()); // a failed fetch is left out silently
    QVERIFY(!up.uploadFailed());
    const QByteArray b = kDelim;
    // An item that could not be fetched leaves just "--\r\n" in its place, and the next part
    // follows with its own full delimiter. A fetched one gets the address as its file name and
    // image/unknow as its type, whatever the png field says.
    const QByteArray expected = partWritten
        ? b + "\r\n" + "Content-Disposition: form-data; name=\"remote\"; filename=\"" + url.toUtf8()
            + "\"\r\n" + "Content-Type: image/unknow\r\n\r\n" + remote + "\r\n" + textBlock(b, "after", "x")
            + "\r\n" + b + "--\r\n"
        : "--\r\n" + textBlock(b, "after", "x") + "\r\n" + b + "--\r\n";
    QCOMPARE(m_server->lastRequest().method, QByteArray("POST"));
    QCOMPARE(m_server->lastRequest().body, expected);
    if (partWritten) {
        // The fetch has to come first, since its bytes go into the posted body. In the unreachable
        // row the GET never arrives here, so these checks do not apply.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->requests().first().method, QByteArray("GET"));
        QCOMPARE(m_server->requests().first().target, QByteArray("/img/p.png?size=2"));
    }
}

void TestUpload::remoteFetch_data()
{
    QTest::addColumn<int>("status"); // 0: nobody listens
    QTest::newRow("200") << 200;
    QTest::newRow("404") << 404;
    QTest::newRow("500 with empty body") << 500;
    QTest::newRow("unreachable") << 0;
}

void TestUpload::remoteFetch()
{
    QFETCH(int, status);
    const QByteArray answer = status == 500 ? QByteArray() : "body of " + QByteArray::number(status);
    m_server->setHandler([&](const RecordedRequest &) { return FakeResponse::text(answer, status); });
    clsFileUpload up;
    // The marker tells "left alone" from "cleared": the 500 row must return true with an empty
    // result, while the unreachable row must return false and keep this text.
    QByteArray out = "untouched";
    const bool fetched = up.SaveRemoteFile2Bin(status ? m_server->baseUrl() + "/f" : refusedUrl(), out);
    QCOMPARE(fetched, status != 0);
    QCOMPARE(out, status ? answer : QByteArray("untouched"));
    QCOMPARE(up.c_strErrMsg, QString());
}

void TestUpload::unknownKindFetchesNothing()
{
    Dictionary params;
    // The third field is a working address on purpose: if the unknown kind were handled like url,
    // the server would record a second request.
    params.add("odd", "abc|def|" + m_server->baseUrl() + "/should-not-be-fetched");
    clsFileUpload up;
    up.c_strDestURL = m_server->baseUrl() + "/post";
    up.c_param = &params;
    up.vbsUpload();
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->lastRequest().target, QByteArray("/post"));
    // With its sole entry skipped, the body is the "--\r\n" remnant followed directly by the
    // closing delimiter.
    QCOMPARE(m_server->lastRequest().body, "--\r\n" + kDelim + "--\r\n");
}

void TestUpload::failuresReportedNothingSent_data()
{
    QTest::addColumn<QString>("value"); // empty: c_param not set
    // Text that the error message must contain.
    QTest::addColumn<QString>("named");
    QTest::newRow("c_param not set") << QString() << "c_param";
    // A value with a bar needs three fields. Two are an error that names the parameter, whereas
    // three fields with an unknown kind are skipped without a message.
    QTest::newRow("bar value with two fields") << "a|b"
                                               << "content";
    QTest::newRow("missing local file") << "pic|jpg|/no/such/file.jpg"
                                        << "/no/such/file.jpg";
    QTest::newRow("missing local file, the reason") << "pic|jpg|/no/such/file.jpg"
                                                    << "（文件或文件夹不存在）";
    // None of these may block or be read without end: one message, nothing sent.
    QTest::newRow("FIFO as picture") << "pic|jpg|{DIR}/fifo"
                                     << "（不是普通文件）";
    QTest::newRow("/dev/zero as picture") << "pic|jpg|/dev/zero"
                                          << "（不是普通文件）";
    QTest::newRow("folder as picture") << "file|jpg|{DIR}"
                                       << "（不是普通文件）";
    QTest::newRow("picture over the cap") << "pic|jpg|{DIR}/big.jpg"
                                          << "（大于 1 MB（maxPictureMB））";
}

void TestUpload::failuresReportedNothingSent()
{
    QFETCH(QString, value);
    QFETCH(QString, named);
    // The folder is shared by all rows, so from the second row on the FIFO already exists and
    // EEXIST is accepted.
    QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath("fifo")).constData(), 0600) == 0 || errno == EEXIST);
    // 1048577 bytes, one more than the 1 MB limit set below, so an off-by-one in the size check
    // would show.
    writeFile("big.jpg", QByteArray((1 << 20) + 1, 'p'));
    KivoConfig config;
    config.maxPictureMB = 1;
    setKivoConfig(config);
    value.replace("{DIR}", m_dir.path());
    Dictionary params;
    params.add("format", "json");
    params.add("content", value);
    clsFileUpload up;
    up.c_strDestURL = m_server->baseUrl() + "/t/add_pic";
    if (!value.isEmpty())
        up.c_param = &params;

    up.vbsUpload();
    QVERIFY(up.uploadFailed());
    // The prepared flag is set even though nothing was sent, so it cannot be used as a sign of
    // success.
    QVERIFY(up.c_boolPrepared);
    QCOMPARE(m_server->requests().size(), 0);
    QCOMPARE(up.c_strResponseText, QString());
    QVERIFY2(up.c_strErrMsg.startsWith("\r\n"), qPrintable(up.c_strErrMsg));
    QVERIFY2(up.c_strErrMsg.contains(named), qPrintable(up.c_strErrMsg));
    // Each message opens with one line break and holds no other, so counting breaks counts
    // messages.
    QCOMPARE(up.c_strErrMsg.count("\r\n"), 1);

    const QString first = up.c_strErrMsg;
    up.vbsUpload(); // a second try adds a second line
    QCOMPARE(up.c_strErrMsg, first + first);
    QCOMPARE(m_server->requests().size(), 0);
}

void TestUpload::failureNamesNoSecret_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("refused") << "refused";
    QTest::newRow("time limit") << "stall";
    QTest::newRow("closed early") << "closed";
    QTest::newRow("answer over the cap") << "large";
    QTest::newRow("unusable port") << "port";
    QTest::newRow("blank in the host") << "host";
    QTest::newRow("unreadable picture") << "picture";
}

// The upload address carries the OAuth 2 token or a signature in its query.
void TestUpload::failureNamesNoSecret()
{
    QFETCH(QString, fault);
    const QString query = "?oauth_consumer_key=appkey&oauth_token=TOKEN2SECRET&oauth_signature=SIGNED+/3=";
    QString address = m_server->baseUrl() + "/t/add_pic" + query;
    // The path is swapped in so that the final check for /t/add_pic also holds for the refused
    // address.
    if (fault == "refused")
        address = refusedUrl().replace("/gone", "/t/add_pic") + query;
    else if (fault == "port")
        address = "http://127.0.0.1:99999/t/add_pic" + query;
    else if (fault == "host")
        address = "http://open t/t/add_pic" + query;
    // The stalled row sends nothing and keeps the connection open until the client's time limit
    // ends it. The large row announces 3000000 bytes against a 1 MB cap, then hangs up without a
    // body. Otherwise the connection closes with no answer.
    m_server->setRawHandler([&](QTcpSocket *socket, const RecordedRequest &) {
        if (fault == "stall")
            return;
        if (fault == "large")
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n");
        socket->disconnectFromHost();
    });
    // Keeps the stalled row down to about a second.
    XmlHttp::setTimeoutSeconds(1);
    KivoConfig config;
    config.maxAnswerMB = 1;
    setKivoConfig(config);

    Dictionary params { { "content", "hello" } };
    // This row fails while the body is being built, before the address comes into play, which is
    // why it is exempt from the address check at the end.
    if (fault == "picture")
        params.add("pic", "pic|jpg|/no/such/picture.jpg");
    clsFileUpload up;
    up.c_strDestURL = address;
    up.c_param = &params;
    up.vbsUpload();
    QVERIFY(up.uploadFailed());
    QVERIFY(!up.c_strErrMsg.isEmpty());
    for (const char *secret : { "TOKEN2SECRET", "SIGNED+/3=", "appkey" })
        QVERIFY2(!up.c_strErrMsg.contains(secret), qPrintable(up.c_strErrMsg));
    // Leaving out the query must not go as far as dropping the address: its path still has to show
    // which upload failed.
    if (fault != "picture")
        QVERIFY2(up.c_strErrMsg.contains("/t/add_pic"), qPrintable(up.c_strErrMsg));
}

void TestUpload::unansweredPostReported()
{
    Dictionary params { { "a", "1" } };
    clsFileUpload up;
    up.c_strDestURL = refusedUrl();
    up.c_param = &params;
    up.vbsUpload();
    QVERIFY(up.uploadFailed());
    QCOMPARE(up.c_strResponseText, QString());
    QVERIFY2(up.c_strErrMsg.startsWith("\r\n"), qPrintable(up.c_strErrMsg));
    // This address has no query, so it is expected in the message in full.
    QVERIFY2(up.c_strErrMsg.contains(up.c_strDestURL), qPrintable(up.c_strErrMsg));

    // A later answered post clears the flag; the message stays.
    const QString message = up.c_strErrMsg;
    up.c_strDestURL = m_server->baseUrl() + "/ok";
    // The same object is reused: the failure flag describes the latest call, while c_strErrMsg
    // accumulates over calls.
    up.vbsUpload();
    QVERIFY(!up.uploadFailed());
    QCOMPARE(up.c_strResponseText, QString("ok"));
    QCOMPARE(up.c_strErrMsg, message);
}

void TestUpload::independentParserReadsTheBody_data()
{
    QTest::addColumn<bool>("skipFirst");
    QTest::newRow("first entry written") << false;
    QTest::newRow("first entry skipped") << true;
}

// Here cpp-httplib parses the upload, so the check does not depend on the block helpers used for
// the expected bodies elsewhere.
void TestUpload::independentParserReadsTheBody()
{
#ifndef KIVO_HAVE_HTTPLIB
    QFAIL("this test needs cpp-httplib: link upload_tst_upload with pkg-config's cpp-httplib");
#else
    QFETCH(bool, skipFirst);
    struct Part
    {
        std::string content, filename, contentType;
    };
    // The handler runs on a thread of the server, so the results it shares with the test are
    // guarded.
    std::mutex lock;
    // A multimap keeps repeated names, so a part sent twice shows up in the counts below instead
    // of being merged.
    std::multimap<std::string, Part> seen;
    std::string contentType;

    httplib::Server server;
    server.Post("/up", [&](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard<std::mutex> guard(lock);
        contentType = req.get_header_value("Content-Type");
        for (const auto &[name, f] : req.files)
            seen.emplace(name, Part { f.content, f.filename, f.content_type });
        res.set_content("parsed", "text/plain");
    });
    server.set_keep_alive_max_count(1); // so stop() need not wait for an idle connection
    // Binding apart from listening makes the port known before the thread starts.
    const int port = server.bind_to_any_port("127.0.0.1");
    QVERIFY(port > 0);
    std::atomic<bool> done = false;
    std::thread serving([&] {
        server.listen_after_bind();
        done = true;
    });
    // A failed QCOMPARE returns from the function early, and destroying a thread that was not
    // joined ends the program. Being declared after the server, the thread and the flag, this
    // object is destroyed before them on each way out.
    struct Stop
    {
        httplib::Server &s;
        std::thread &t;
        std::atomic<bool> &done;
        ~Stop()
        {
            // A stop() issued before the listener runs could be lost, leaving join() to wait
            // forever. The done flag ends the wait if listening has already returned, for instance
            // because it failed.
            while (!done && !s.is_running())
                std::this_thread::yield();
            s.stop();
            t.join();
        }
    } stop { server, serving, done };

    const QByteArray picture = pictureBytes();
    // The second line starts like a delimiter but does not match the boundary, so it must come
    // back as file data.
    const QByteArray notes = "line one\r\n--not a boundary\r\n";
    Dictionary params;
    // The unknown kind writes no part but leaves "--\r\n" ahead of the first real delimiter. The
    // parser must still find the same six parts.
    if (skipFirst)
        params.add("skipped", "nothing|x|y");
    params.add("format", "json");
    params.add("content", QString::fromUtf8("txt|raw|微博 a|b"));
    // An empty value still has to produce a part.
    params.add("clientip", "");
    params.add("syncflag", "1");
    params.add("pic", "pic|jpg|" + writeFile("a.jpg", picture));
    params.add("notes", "file|txt|" + writeFile("notes.txt", notes));

    clsFileUpload up;
    up.c_strDestURL = QStringLiteral("http://127.0.0.1:%1/up").arg(port);
    up.c_param = &params;
    up.vbsUpload();
    QCOMPARE(up.c_strResponseText, QString("parsed"));

    // Declared after stop, so the lock is released before the server is stopped and its thread
    // joined.
    std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(QByteArray::fromStdString(contentType),
        "multipart/form-data; boundary=" + up.c_strBoundary.toLatin1());
    QCOMPARE(int(seen.size()), 6);
    const QList<QPair<std::string, QByteArray>> texts { { "format", "json" },
        { "content", QString::fromUtf8("微博 a|b").toUtf8() }, { "clientip", "" }, { "syncflag", "1" } };
    for (const auto &[name, content] : texts) {
        QVERIFY2(seen.count(name) == 1, name.c_str());
        QCOMPARE(QByteArray::fromStdString(seen.find(name)->second.content), content);
        // Text parts must carry no file name, or a receiver would take them for files.
        QCOMPARE(QByteArray::fromStdString(seen.find(name)->second.filename), QByteArray());
    }

    QCOMPARE(int(seen.count("pic")), 1);
    const Part &pic = seen.find("pic")->second;
    QCOMPARE(QString::fromStdString(pic.filename), m_dir.filePath("a.jpg"));
    QCOMPARE(QByteArray::fromStdString(pic.contentType), QByteArray("image/pjpeg"));
    QCOMPARE(QByteArray::fromStdString(pic.content), picture);

    QCOMPARE(int(seen.count("notes")), 1);
    const Part &txt = seen.find("notes")->second;
    // The txt field maps to the general type application/upload, in contrast to jpg above.
    QCOMPARE(QByteArray::fromStdString(txt.contentType), QByteArray("application/upload"));
    QCOMPARE(QByteArray::fromStdString(txt.content), notes);
#endif
}

// The guiless main provides the core application and event loop that Qt's sockets rely on, without
// needing a display.
QTEST_GUILESS_MAIN(TestUpload)
#include "tst_upload.moc"
