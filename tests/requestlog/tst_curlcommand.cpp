// SPDX-License-Identifier: MIT
#include "requestlog/CurlCommand.h"
#include "requestlog/RecordText.h"

#include "FakeServer.h"
#include "SeamGuard.h"
#include "client/clsKivo.h"
#include "platform/http/XmlHttp.h"
#include "platform/system/Clock.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

using kivo::clsKivo;
using kivo::CurlCommand;
using kivo::Dictionary;
using kivo::RequestRecord;
using kivotest::RecordedRequest;

namespace {

// The clock is set to this time before each test. Token times are formatted from the same value,
// so a token's start and the clock's now agree.
const QDateTime kFixedNow(QDate(2026, 12, 22), QTime(9, 30, 1));

} // namespace

// "复制为 curl": the command, run by curl itself against the test's server,
// sends the same bytes as the request it was made from.
class TstCurlCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void curlSendsTheSameBytes_data();
    void curlSendsTheSameBytes();
    void bodyFileIsOwnerOnly();
    void quoting_data();
    void quoting();
    void notKeptBodyGivesNoCommand();
    void requestThatNeverWentOut();
    void eachRedirectHopIsARecord();
    void uploadConnectionHopIsARecord();

private:
    // Runs command in a shell while the test's server answers; curl's exit code.
    int runInShell(const QString &command);

    // One server serves all tests. init clears it, so the request counts and indexes in each test
    // begin at zero.
    kivotest::FakeServer server;
    QTemporaryDir dir;
    QString picturePath;
    // Rebuilt for every row. The recorder is made from the log, so it is created after it and
    // destroyed before it.
    std::optional<kivotest::SeamGuard> seams;
    std::optional<kivo::RequestLog> log;
    std::optional<kivo::RequestRecorder> recorder;
};

void TstCurlCommand::initTestCase()
{
    QVERIFY(server.listen());
    QVERIFY(dir.isValid());
    // The name has an apostrophe, a blank and a non-ASCII character to make path handling and
    // quoting work for it.
    picturePath = dir.filePath("p'ic 图.png");
    QFile f(picturePath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The length is given explicitly. The loop below adds each byte value from 0 to 255 once, so
    // NUL, line breaks and quotes all occur in the upload, and a body treated as text would not
    // come out equal.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    f.write(bytes);
}

void TstCurlCommand::init()
{
    seams.emplace();
    server.clear();
    kivo::Clock::setFixed(kFixedNow);
    log.emplace();
    recorder.emplace(*log);
}

void TstCurlCommand::cleanup()
{
    // The reverse of the order in init: the recorder goes while its log still exists.
    recorder.reset();
    log.reset();
    seams.reset();
}

// Waits in an event loop instead of blocking, so objects of this thread can handle their events
// while curl runs. Returns -1 if the shell did not start and -2 if it was still running when the
// timer fired.
int TstCurlCommand::runInShell(const QString &command)
{
    QProcess shell;
    QEventLoop loop;
    connect(&shell, &QProcess::finished, &loop, &QEventLoop::quit);
    // 20 seconds is more than the 15 curl is allowed below, so a stuck transfer normally ends with
    // curl's own exit code and this timer is the last resort.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // The options are appended as text, so the command must end in its curl call. --silent drops
    // the progress display, while --show-error keeps the message that is printed as a warning
    // below.
    shell.start("/bin/sh", { "-c", command + " --silent --show-error --max-time 15" });
    if (!shell.waitForStarted())
        return -1;
    loop.exec();
    // Still running here means the timer ended the loop. The shell is killed and waited for, since
    // a QProcess should not be destroyed with its process alive.
    if (shell.state() != QProcess::NotRunning) {
        shell.kill();
        shell.waitForFinished();
        return -2;
    }
    if (shell.exitCode() != 0)
        qWarning("%s", shell.readAllStandardError().constData());
    return shell.exitCode();
}

void TstCurlCommand::curlSendsTheSameBytes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("GET with a query to escape") << "get";
    QTest::newRow("form POST") << "post";
    QTest::newRow("form POST without a body") << "empty post";
    QTest::newRow("multipart POST") << "multipart";
}

void TstCurlCommand::curlSendsTheSameBytes()
{
    QFETCH(QString, kind);
    clsKivo k;
    k.c_baseUrl = server.baseUrl() + "/api/{0}";
    k.c_App_Key = "appkey";
    // Quotes and a dollar sign in the token check the quoting outside the body too.
    k.c_accesstoken2_0 = "tok2'\"$x";
    k.c_expiretime2_0 = "7200";
    k.c_getTokenTime = kivo::formatTokenTime(kFixedNow);
    // The content mixes Chinese text, both quotes, shell characters, form separators and a line
    // break, so an error in form encoding or in shell quoting changes the bytes sent.
    Dictionary post { { "content", "它's \"$HOME\" `a` \\ ! #话题# a&b=c\nline" }, { "format", "json" } };
    Dictionary picture { { "pic", "pic|png|" + picturePath }, { "content", "配图 'x'" } };
    if (kind == "get")
        k.httpGet("statuses/home_timeline", &post, true);
    else if (kind == "post")
        k.httpPost("t/add", &post, true);
    else if (kind == "empty post")
        k.httpPost("t/del", nullptr, true);
    else
        k.Postpic("t/add_pic", &picture, true);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(int(log->records().size()), 1);

    const CurlCommand curl = kivo::curlCommand(log->records().back(), dir.path());
    QVERIFY2(curl.problem.isEmpty(), qPrintable(curl.problem));
    // Only the multipart request needs its body in a file; the commands for the other three kinds
    // are complete in themselves.
    QCOMPARE(curl.bodyFile.isEmpty(), kind != "multipart");
    QCOMPARE(runInShell(curl.command), 0);
    QCOMPARE(server.requests().size(), 2);
    // Index 0 is the program's request and 1 is curl's, which the count of 1 checked above
    // guarantees.
    QCOMPARE(server.requests().at(1).raw, server.requests().at(0).raw);
}

void TstCurlCommand::bodyFileIsOwnerOnly()
{
    clsKivo k;
    k.c_baseUrl = server.baseUrl() + "/api/{0}";
    k.c_getTokenTime = kivo::formatTokenTime(kFixedNow);
    k.c_expiretime2_0 = "7200";
    Dictionary picture { { "pic", "pic|png|" + picturePath } };
    k.Postpic("t/add_pic", &picture, true);
    const RequestRecord &record = log->records().back();
    const CurlCommand curl = kivo::curlCommand(record, dir.path());
    QVERIFY(!curl.bodyFile.isEmpty());
    QCOMPARE(QFileInfo(curl.bodyFile).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    // Qt reports the rights of the owner and those of the current user separately. A file of mode
    // 0600 owned by this user therefore shows four flags, and a flag for group or others would
    // make the comparison fail.
    QCOMPARE(QFileInfo(curl.bodyFile).permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    QFile file(curl.bodyFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), server.lastRequest().body);
    // --data-binary sends the file unchanged, while curl's plain --data would drop its line
    // breaks.
    QVERIFY(curl.command.contains("--data-binary '@" + curl.bodyFile + "'"));
    // The header has to come from the record because it names the boundary that separates the
    // parts in the saved body.
    QVERIFY(curl.command.contains("--header 'Content-Type: " + record.requestHeader("Content-Type") + "'"));

    // A second copy writes a file of its own beside the first.
    const CurlCommand again = kivo::curlCommand(record, dir.path());
    QVERIFY(QFile::exists(again.bodyFile));
}

void TstCurlCommand::quoting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << QByteArray("a=b&c") << "'a=b&c'";
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text reopened: it's becomes 'it'\''s'.
    QTest::newRow("single quote") << QByteArray("it's") << "'it'\\''s'";
    QTest::newRow("shell characters stay inert")
        << QByteArray("$HOME `x` \\ \"y\" !") << "'$HOME `x` \\ \"y\" !'";
    // An empty text still needs its pair of quotes, or the shell would drop the argument.
    QTest::newRow("empty") << QByteArray() << "''";
}

void TstCurlCommand::quoting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, quoted);
    QCOMPARE(kivo::shellQuoted(bytes), quoted);
}

// The test's server answers every request with a 307 to the same path under
// /v2 on second, which answers "second host".
static void redirectTo(kivotest::FakeServer &second, kivotest::FakeServer &first)
{
    second.setHandler([](const RecordedRequest &) { return kivotest::FakeResponse::text("second host"); });
    // The handler keeps a reference to second, so second must be alive whenever first answers a
    // request.
    first.setHandler([&second](const RecordedRequest &r) {
        kivotest::FakeResponse moved = kivotest::FakeResponse::text("moved", 307);
        moved.reason = "Temporary Redirect";
        // The original target is appended: a request for /up on first is sent on to /v2/up on
        // second.
        moved.headers.append({ "Location", second.baseUrl().toUtf8() + "/v2" + r.target });
        return moved;
    });
}

// A 307 from one host re-posts to another: two records, the second linked to
// the first and naming its host, and the command of the hop replays the hop.
void TstCurlCommand::eachRedirectHopIsARecord()
{
    kivotest::FakeServer second;
    // Another loopback address makes the redirect change the host and not just the port.
    QVERIFY(second.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    redirectTo(second, server);
    clsKivo k;
    k.c_baseUrl = server.baseUrl() + "/api/{0}";
    k.c_App_Key = "appkey";
    k.c_App_Secret = "appsecret";
    k.c_access_token = "at1";
    k.c_access_token_secret = "ats1";
    Dictionary post { { "content", "hop" }, { "format", "json" } };
    // The caller sees only the final answer; that there were two exchanges shows in the log alone.
    QCOMPARE(k.httpPost1("t/add", &post, true), QString("second host"));

    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(second.requests().size(), 1);
    QCOMPARE(int(log->records().size()), 2);
    const RequestRecord &first = log->records().front();
    const RequestRecord &hop = log->records().back();
    QCOMPARE(first.status, 307);
    QCOMPARE(first.responseBody, QByteArray("moved"));
    QCOMPARE(first.address, server.baseUrl().toUtf8() + "/api/t/add");
    QVERIFY(first.signing);
    // 0 marks a request that no redirect led to; a hop holds the id of the record before it.
    QCOMPARE(first.redirectedFrom, quint64(0));
    QCOMPARE(hop.redirectedFrom, first.id);
    QCOMPARE(hop.method, QByteArray("POST"));
    QCOMPARE(hop.address, second.baseUrl().toUtf8() + "/v2/api/t/add");
    QCOMPARE(hop.body, first.body); // 307 repeats the request
    QCOMPARE(hop.status, 200);
    QCOMPARE(hop.responseBody, QByteArray("second host"));
    // The hop's Host must name the second server and its port, not be carried over from the first
    // request.
    QCOMPARE(hop.requestHeader("Host"), QByteArray("127.0.0.2:") + QByteArray::number(second.port()));
    const QStringList row = kivo::recordRow(hop, kivo::RequestMask());
    // The row of a hop begins its address with an arrow and shows the host, as the path alone
    // would not tell that the request went elsewhere.
    QCOMPARE(row.at(2), "→ 127.0.0.2:" + QString::number(second.port()) + "/v2/api/t/add");
    QCOMPARE(kivo::recordRow(first, kivo::RequestMask()).at(3), QString("307"));

    const CurlCommand curl = kivo::curlCommand(hop, dir.path());
    QCOMPARE(runInShell(curl.command), 0);
    QCOMPARE(second.requests().size(), 2);
    QCOMPARE(second.requests().at(1).raw, second.requests().at(0).raw);
    // The copied command goes straight to the second server, so the first one's count stays at 1.
    QCOMPARE(server.requests().size(), 1);
}

// The same on the large-upload connection: the 307 sends the body again, and
// the hop is its own record.
void TstCurlCommand::uploadConnectionHopIsARecord()
{
    kivotest::FakeServer second;
    QVERIFY(second.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    redirectTo(second, server);
    // 9 << 20 is 9437184 bytes.
    constexpr qsizetype kLarge = qsizetype(9) << 20; // past the threshold of the upload connection
    kivo::XmlHttp http;
    http.open(QStringLiteral("POST"), server.baseUrl() + "/up");
    http.setRequestHeader("Content-Type", "application/octet-stream");
    http.sendBytes(QByteArray(kLarge, 'u'));
    QCOMPARE(http.responseText(), QString("second host"));

    QCOMPARE(second.requests().size(), 1);
    // The second server must receive the whole body again, not an empty or shortened one.
    QCOMPARE(second.requests().front().body.size(), kLarge);
    QCOMPARE(int(log->records().size()), 2);
    const RequestRecord &first = log->records().front();
    const RequestRecord &hop = log->records().back();
    QCOMPARE(first.status, 307);
    QCOMPARE(first.address, server.baseUrl().toUtf8() + "/up");
    QCOMPARE(hop.redirectedFrom, first.id);
    QCOMPARE(hop.address, second.baseUrl().toUtf8() + "/v2/up");
    QCOMPARE(hop.bodySize, kLarge);
    QCOMPARE(hop.status, 200);
    QCOMPARE(hop.responseBody, QByteArray("second host"));
}

void TstCurlCommand::notKeptBodyGivesNoCommand()
{
    RequestRecord record;
    record.method = "POST";
    record.address = "http://127.0.0.1:1/t/add_pic";
    // 200 << 20 is 209715200 bytes, which the message must give as 200.0 MB, counting 1024 * 1024
    // bytes to the MB. The record has this size but no body bytes, so there is nothing a command
    // could send.
    record.bodySize = 200 << 20;
    record.bodyKind = kivo::BodyKind::Multipart;
    const CurlCommand curl = kivo::curlCommand(record, dir.path());
    QVERIFY(curl.command.isEmpty());
    QVERIFY(curl.problem.contains("200.0 MB"));
}

// A request whose connection was refused has no head from the wire: its
// copy still sends what the program would have sent, Host and all.
void TstCurlCommand::requestThatNeverWentOut()
{
    // A server listens just long enough to be given a port. It is destroyed at the end of the
    // block, and the address then refuses connections.
    QString closedUrl;
    {
        kivotest::FakeServer closed;
        QVERIFY(closed.listen());
        closedUrl = closed.baseUrl() + "/api/t/show?id=7";
    }
    kivo::XmlHttp http;
    http.open("GET", closedUrl);
    http.setRequestHeader("X-Own", "1");
    // send throws, yet the attempt must have been recorded, for the next line takes it from the
    // log.
    QVERIFY_THROWS_EXCEPTION(kivo::HttpError, http.send());
    const RequestRecord &refused = log->records().back();
    QVERIFY(refused.requestHead.isEmpty());
    const CurlCommand copied = kivo::curlCommand(refused, dir.path());
    // With no head to copy from, an empty Host header must not slip into the command.
    QVERIFY2(!copied.command.contains("'Host:'"), qPrintable(copied.command));
    QVERIFY2(copied.command.contains("'User-Agent: kivo/"), qPrintable(copied.command));

    // The same request to a server that answers: the copy writes the head the program wrote.
    const QString url = server.baseUrl() + "/api/t/show?id=7";
    // Only the address is changed in this copy of the failed record, so its command can run
    // against a server that answers.
    RequestRecord wouldBe = refused;
    wouldBe.address = url.toUtf8();
    QCOMPARE(runInShell(kivo::curlCommand(wouldBe, dir.path()).command), 0);
    kivo::XmlHttp again;
    again.open("GET", url);
    again.setRequestHeader("X-Own", "1");
    again.send();
    QCOMPARE(server.requests().size(), 2);
    // Here curl ran first, so index 0 is the copy and 1 the program's own request.
    QCOMPARE(server.requests().at(0).raw, server.requests().at(1).raw);
}

QTEST_GUILESS_MAIN(TstCurlCommand)
#include "tst_curlcommand.moc"
