// SPDX-License-Identifier: MIT
#include "GuiFaults.h"

#include "client/clsKivo.h"
#include "common/CompressionBomb.h"
#include "common/TestWidgets.h"
#include "platform/gui/DocumentView.h"
#include "platform/http/XmlHttp.h"
#include "platform/system/Clock.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTcpSocket>
#include <QtTest>

using namespace kivotest;

namespace faults {

namespace {

// ---- answers ----

// Something the documentation view picks out of a page, so every tab shows it.
QByteArray docPart(const QByteArray &cell)
{
    // The paragraph and the closing table tag are the two marks between which expectedShown cuts.
    // Changing either text here means changing it there as well.
    return "<p>请求参数</p><table><tr><td>" + cell + "</td></tr></table>";
}

// Built on first use and then kept, because the same bytes serve as the answer sent and as the
// text expected. The table stands at the front, so the documentation tab has something to find
// before the filler.
const QByteArray &hugeBody()
{
    static const QByteArray body = [] {
        QByteArray b = docPart("50 MB");
        const QByteArray line = QByteArray(1000, 'w') + "\n";
        // The loop stops at the first size of at least 52428800 bytes and so overshoots by less
        // than one line of 1001 bytes. Reserving one line extra avoids growing the buffer on the
        // way.
        b.reserve(50 * 1024 * 1024 + line.size());
        while (b.size() < 50 * 1024 * 1024)
            b += line;
        return b;
    }();
    return body;
}

const QByteArray &gzipBomb()
{
    static const QByteArray body = gzipOfZeros(kBombCopies);
    return body;
}

const QByteArray &deflateBomb()
{
    static const QByteArray body = zlibOfZeros(kBombCopies);
    return body;
}

QByteArray notUtf8Body()
{
    // Each piece breaks UTF-8 in its own way: bytes that never occur, a lead byte followed by "(",
    // a three-byte character cut after two, an encoded surrogate and an overlong slash. The space
    // after each piece also ends the hex escape, which would otherwise swallow following hex
    // digits.
    return docPart("ok \xFF\xFE lone \xC3\x28 cut \xE4\xBD") + " \xED\xA0\x80 surrogate \xC0\xAF overlong";
}

QByteArray status500Body()
{
    return docPart("服务器内部错误 errcode=500");
}

// The round is part of the text, so an answer left over from round 0 cannot pass for the one
// expected in round 1.
QByteArray recoveredBody(int round)
{
    return docPart("recovered " + QByteArray::number(round));
}

void respond(QTcpSocket *socket, const QByteArray &statusLine, const QList<QByteArray> &headers,
    const QByteArray &body)
{
    // Sends exactly the headers given and adds no length of its own. The faults depend on this,
    // since they announce more bytes than they send.
    QByteArray head = "HTTP/1.1 " + statusLine + "\r\n";
    for (const QByteArray &h : headers)
        head += h + "\r\n";
    head += "\r\n";
    socket->write(head);
    socket->write(body);
}

// The whole body, its Content-Length the last header.
void respondWhole(
    QTcpSocket *socket, const QByteArray &statusLine, QList<QByteArray> headers, const QByteArray &body)
{
    headers.append("Content-Length: " + QByteArray::number(body.size()));
    respond(socket, statusLine, headers, body);
}

// Closes the connection once the written bytes have left and the client has
// had a few turns of the event loop to read them: it then meets the end of the
// connection with nothing left to read, the other way a cut answer arrives.
void closeOnceRead(QPointer<QTcpSocket> socket, int turns = 4)
{
    // Each pass queues the next one, so the event loop runs in between and the client can read.
    // While bytes wait to be written, the count stands still; after that it falls from 4 to 0, and
    // the fifth pass closes. The guarded pointer covers a socket deleted between two passes.
    QMetaObject::invokeMethod(
        socket.data(),
        [socket, turns] {
            if (!socket)
                return;
            if (socket->bytesToWrite() > 0 || turns > 0)
                closeOnceRead(socket, socket->bytesToWrite() > 0 ? turns : turns - 1);
            else
                socket->disconnectFromHost();
        },
        Qt::QueuedConnection);
}

} // namespace

QStringList faultNames()
{
    // These names are the keys that arm compares with, and each becomes a test row for every
    // sender. A name added here needs a branch there, or the run ends in qFatal.
    return { "connection refused", "closed in the headers", "closed in the body",
        "closed in the body once read", "closed in a chunked body", "stalls before answering",
        "stalls in the body", "500 with a body", "redirect loop", "50 MB answer", "not valid UTF-8",
        "gzip bomb", "deflate bomb" };
}

// Makes the server answer every request with the fault.
Fault arm(FakeServer &server, const QString &name)
{
    const auto play = [&server](std::function<void(QTcpSocket *, const RecordedRequest &)> f) {
        server.setRawHandler(std::move(f));
    };
    // The cut answers announce 100000 bytes and send these 5000, so 95000 are missing and the
    // client can tell that the body is incomplete. The handlers capture a copy, since they run
    // after arm has returned.
    const QByteArray partial(5000, 'p');
    // Nothing is set on the server here, because no request will reach it. The fault only comes
    // about when run points the window at the closed port.
    if (name == "connection refused") {
        return { name, Outcome::Message, {} }; // the addresses point at a closed port
    } else if (name == "closed in the headers") {
        play([](QTcpSocket *s, const RecordedRequest &) {
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/pl");
            s->disconnectFromHost();
        });
    } else if (name == "closed in the body") {
        play([partial](QTcpSocket *s, const RecordedRequest &) {
            respond(s, "200 OK", { "Content-Type: text/plain", "Content-Length: 100000" }, partial);
            s->disconnectFromHost();
        });
    } else if (name == "closed in the body once read") {
        play([partial](QTcpSocket *s, const RecordedRequest &) {
            respond(s, "200 OK", { "Content-Type: text/plain", "Content-Length: 100000" }, partial);
            closeOnceRead(s);
        });
    } else if (name == "closed in a chunked body") {
        // The first chunk is whole: 5000 bytes, announced as 1388 in hexadecimal. The second
        // announces 800, which is 2048 bytes, but only the four of "half" follow before the
        // connection closes.
        play([partial](QTcpSocket *s, const RecordedRequest &) {
            respond(s, "200 OK", { "Content-Type: text/plain", "Transfer-Encoding: chunked" },
                QByteArray::number(partial.size(), 16) + "\r\n" + partial + "\r\n800\r\nhalf");
            s->disconnectFromHost();
        });
    } else if (name == "stalls before answering") {
        // The handler neither writes nor closes, so nothing from the server ever ends the request.
        // Only the client's own time limit can.
        play([](QTcpSocket *, const RecordedRequest &) {});
    } else if (name == "stalls in the body") {
        play([partial](QTcpSocket *s, const RecordedRequest &) {
            respond(s, "200 OK", { "Content-Type: text/plain", "Content-Length: 100000" }, partial);
        });
    } else if (name == "500 with a body") {
        // An error status is still a complete answer. The tab has to show its body like any other,
        // and no message may appear.
        play([](QTcpSocket *s, const RecordedRequest &) {
            respondWhole(s, "500 Internal Server Error", { "Content-Type: text/html; charset=utf-8" },
                status500Body());
        });
        return { name, Outcome::Body, status500Body() };
    } else if (name == "redirect loop") {
        // The Location is the target just asked for, so each redirect that is followed leads to
        // the same answer again. The client has to give up by itself and report it.
        play([](QTcpSocket *s, const RecordedRequest &r) {
            respond(s, "302 Found", { "Location: " + r.target, "Content-Length: 0" }, {});
        });
    } else if (name == "50 MB answer") {
        play([](QTcpSocket *s, const RecordedRequest &) {
            respondWhole(s, "200 OK", { "Content-Type: text/plain" }, hugeBody());
        });
        return { name, Outcome::Body, hugeBody() };
    } else if (name == "not valid UTF-8") {
        play([](QTcpSocket *s, const RecordedRequest &) {
            respondWhole(s, "200 OK", { "Content-Type: text/plain; charset=utf-8" }, notUtf8Body());
        });
        return { name, Outcome::Body, notUtf8Body() };
    } else if (name == "gzip bomb" || name == "deflate bomb") {
        const bool gzip = name == "gzip bomb";
        play([gzip](QTcpSocket *s, const RecordedRequest &) {
            respondWhole(s, "200 OK",
                { "Content-Type: text/plain",
                    QByteArray("Content-Encoding: ") + (gzip ? "gzip" : "deflate") },
                gzip ? gzipBomb() : deflateBomb());
        });
        // Kept as it came: the bytes were never inflated.
        return { name, Outcome::Body, gzip ? gzipBomb() : deflateBomb() };
    } else {
        // A misspelt name stops the whole run at once. Falling through would return a fault that
        // was never armed.
        qFatal("unknown fault %s", qPrintable(name));
    }
    // Reached by the faults that leave no complete answer: the user gets a message, and there is
    // no body to compare.
    return { name, Outcome::Message, {} };
}

// Compares two possibly huge texts without printing them whole.
static bool sameText(const QString &actual, const QString &expected, QString *why)
{
    if (actual == expected)
        return true;
    // Finds the first differing character, or the end of the shorter text when one begins with the
    // other. Only 40 characters from there go into the message. The two excerpts are filled in by
    // one call, so a percent sign and digit in the first is not taken for a place to fill.
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    *why = QString("texts differ: %1 vs %2 characters, first difference at %3: \"%4\" vs \"%5\"")
               .arg(actual.size())
               .arg(expected.size())
               .arg(at)
               .arg(actual.mid(at, 40), expected.mid(at, 40));
    return false;
}

QStringList Scene::postSenders()
{
    // The start of a sender's name chooses the tab: shown, setShown, prepare and act test for
    // "post" and "authorization" and treat other names as belonging to the API tab. A new sender
    // has to follow that pattern.
    return { "post", "post with picture", "post with a large picture", "post renewing the token" };
}

QStringList Scene::authSenders()
{
    return { "authorization step 1", "authorization step 3", "authorization step 4" };
}

QStringList Scene::apiSenders()
{
    return { "API documentation", "API test call", "API multipart test call" };
}

void Scene::addRows(const QStringList &senders)
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("fault");
    // Crosses the senders with all faults. The four post senders and thirteen faults, for example,
    // give 52 rows, each named like "post: gzip bomb".
    for (const QString &sender : senders) {
        for (const QString &fault : faultNames())
            QTest::newRow(qPrintable(sender + ": " + fault)) << sender << fault;
    }
}

Scene::Scene()
{
    QVERIFY(m_dir.isValid());
    // The clock and the application folder are set before the window is built, so that the window
    // already starts with the fixed time and the test's own files.
    kivo::Clock::setFixed(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    kivo::Form_Weibo::setAppDirForTests(m_dir.path());
    QFile list(m_dir.filePath("kivoapi.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The first two entries differ only in their name. The documentation is fetched when the
    // choice in the list changes, so the second round needs another row that leads to the same
    // page.
    list.write("home|statuses/home_timeline|format=&reqnum|get|/doc/home\r\n"
               "home again|statuses/home_timeline|format=&reqnum|get|/doc/home\r\n"
               "multi|t/add_multi|format=&content|postmul|/doc/multi\r\n");
    list.close();
    QFile picture(m_dir.filePath("cat.gif"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    // The length is given because the data contains zero bytes. Without it the array would end at
    // the first of them, after seven bytes.
    picture.write(QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
    picture.close();
    QVERIFY(m_server.listen());
    m_server.setHandler([](const RecordedRequest &) { return FakeResponse::text(recoveredBody(0)); });

    m_window = std::make_unique<kivo::Form_Weibo>();
    // Taken before pointAt changes anything, since pointAt builds each new configuration from this
    // copy.
    m_savedConfig = kivo::kivoConfig();
    // One second keeps the stalling rows short. The time limit checked in run is chosen with this
    // value in mind.
    kivo::XmlHttp::setTimeoutSeconds(1);

    kivo::clsKivo &c = m_window->client();
    c.c_App_Key = "KEY";
    c.c_App_Secret = "SECRET";
    c.c_redirect_uri = "null";
    c.c_oauth_token = "tok-oauth";
    c.c_oauth_token_secret = "tok-oauth-secret";
    c.c_oauth_verifier = "123456";
    c.c_access_token = "tok-access";
    c.c_access_token_secret = "tok-access-secret";
    c.c_accesstoken2_0 = "tok-oauth2";
    c.c_refreshtoken2_0 = "tok-refresh";
    c.c_expiretime2_0 = "7200";
    // The token is stamped with the fixed present, so it counts as fresh. The sender that renews
    // the token replaces this stamp with an old one in prepare.
    c.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());
    pointAt(m_server.baseUrl());
}

Scene::~Scene()
{
    // Then the members, the seam guard last.
    m_window.reset();
}

// Addresses live in two places, the client object and the global configuration, and both have to
// move together. Otherwise some senders would still reach the former server.
void Scene::pointAt(const QString &base)
{
    kivo::clsKivo &c = m_window->client();
    c.c_baseUrl = base + "/api/{0}";
    c.c_request_tokenUrl = base + "/cgi-bin/request_token";
    c.c_authorizeUrl = base + "/cgi-bin/authorize";
    c.c_tokenUrl = base + "/cgi-bin/access_token";
    // Starting from the saved copy means that only the two hosts differ from it, however often
    // this is called.
    kivo::KivoConfig config = m_savedConfig;
    config.oauth2Host = base;
    config.docRoot = base;
    kivo::setKivoConfig(config);
}

QString Scene::closedPortBase() const
{
    // Without a port there is no address to refuse a connection. The empty text makes run fail
    // with a clear check instead of trying port 0.
    if (m_refusing.port() == 0)
        return {};
    return QString("http://127.0.0.1:%1").arg(m_refusing.port());
}

// What the sender's tab has to show for a body.
QString Scene::expectedShown(const QString &sender, const QByteArray &body)
{
    // Invalid bytes become replacement characters here, so the tab must decode a broken body in
    // the same way as QString::fromUtf8 does.
    const QString text = QString::fromUtf8(body);
    if (sender != "API documentation")
        return text;
    // Cuts from the marked paragraph to the end of the first table after it; the 8 is the length
    // of the closing tag. What follows is dropped, such as the filler of the 50 MB body. If either
    // mark is missing, as in an empty body, only the style line remains.
    const qsizetype from = text.indexOf("<p>请求参数", 0, Qt::CaseInsensitive);
    const qsizetype to = from < 0 ? -1 : text.indexOf("</table>", from, Qt::CaseInsensitive);
    const QString part = to < 0 ? QString() : text.mid(from, to + 8 - from);
    return "<style>td,p{font-size:12px;}</style>" + part;
}

QString Scene::shown(const QString &sender) const
{
    if (sender.startsWith("post"))
        return control<QPlainTextEdit>(m_window.get(), "Text_R")->property("plainText").toString();
    if (sender.startsWith("authorization"))
        return control<QPlainTextEdit>(m_window.get(), "Text1")->property("plainText").toString();
    if (sender == "API documentation")
        return m_window->web3()->bodyHtml();
    return control<QPlainTextEdit>(m_window.get(), "Text_Test")->property("plainText").toString();
}

void Scene::setShown(const QString &sender, const QString &text)
{
    if (sender.startsWith("post"))
        control<QPlainTextEdit>(m_window.get(), "Text_R")->setPlainText(text);
    else if (sender.startsWith("authorization"))
        control<QPlainTextEdit>(m_window.get(), "Text1")->setPlainText(text);
    else if (sender == "API documentation")
        m_window->web3()->setBodyHtml(text);
    else
        control<QPlainTextEdit>(m_window.get(), "Text_Test")->setPlainText(text);
}

// Brings the tab to where one click sends the request, with a healthy server.
void Scene::prepare(const QString &sender)
{
    kivo::clsKivo &c = m_window->client();
    if (sender.startsWith("post")) {
        control<QPlainTextEdit>(m_window.get(), "Text_C")->setPlainText("你好 faults");
        // A large picture is also a picture, so both flags are set for it. The large file replaces
        // only the path; the box and the type are filled in as for the small one.
        const bool large = sender == "post with a large picture";
        const bool picture = sender == "post with picture" || large;
        if (large) {
            // Big enough for the connection of our own that large uploads take.
            QFile big(m_dir.filePath("big.gif"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            // 9 << 20 is 9437184 bytes. The file object closes at the end of this block, so all of
            // it is on disk before the click reads it.
            QVERIFY(big.write(QByteArray(9 << 20, 'g')) == 9 << 20);
        }
        control<QAbstractButton>(m_window.get(), "Check_pic")->setChecked(picture);
        control<QLineEdit>(m_window.get(), "Text_PicLocation")
            ->setText(!picture ? QString() : m_dir.filePath(large ? "big.gif" : "cat.gif"));
        control<QLineEdit>(m_window.get(), "Text_PicType")->setText(picture ? "gif" : "");
        // Against the fixed clock in 2024 and a lifetime of 7200 seconds, this stamp is long
        // expired. One click then has to renew the token and send the post, which is why a row can
        // make two requests.
        if (sender == "post renewing the token")
            c.c_getTokenTime = "2000-01-01 00:00:00";
    } else if (sender == "authorization step 3") {
        // The box gets the value the client already holds. If the click copies it over, the
        // comparison of the fields before and after still finds them equal.
        control<QLineEdit>(m_window.get(), "Text_vcode")->setText(c.c_oauth_verifier);
    } else if (sender.startsWith("API")) {
        control<QAbstractButton>(m_window.get(), "Cmd_LoadAPI")->click();
        QCOMPARE(control<kivo::ApiListView>(m_window.get(), "List_API")->count(), 3);
        // Choosing a row fetches its documentation, so for the two test calls this happens now,
        // while the server is healthy. For the documentation sender no row is chosen here, because
        // the choice itself is the click under test.
        if (sender == "API test call")
            control<kivo::ApiListView>(m_window.get(), "List_API")->setCurrentRow(0);
        else if (sender == "API multipart test call")
            control<kivo::ApiListView>(m_window.get(), "List_API")->setCurrentRow(2);
        QCOMPARE(m_ui.messages, QStringList());
    }
    // A known text in the output box shows later whether a failed request has written anything
    // there.
    setShown(sender, "before");
}

// The click that sends; round 0 meets the fault, round 1 the healthy server.
void Scene::act(const QString &sender, int round)
{
    // All four post senders press the same button; what sets them apart was put in place by
    // prepare.
    if (sender.startsWith("post"))
        control<QAbstractButton>(m_window.get(), "Cmd_Publish")->click();
    else if (sender == "authorization step 1")
        control<QAbstractButton>(m_window.get(), "Cmd_GetRequest_token")->click();
    else if (sender == "authorization step 3")
        control<QAbstractButton>(m_window.get(), "Cmd_GetToken")->click();
    else if (sender == "authorization step 4")
        control<QAbstractButton>(m_window.get(), "Cmd_GetOauth2")->click();
    else if (sender == "API documentation")
        control<kivo::ApiListView>(m_window.get(), "List_API")
            ->setCurrentRow(round); // a new choice each round
    else
        control<QAbstractButton>(m_window.get(), "Cmd_Test")->click();
}

QStringList Scene::fields() const
{
    const kivo::clsKivo &c = m_window->client();
    // The order matters: the four addresses come first, and run skips them with mid(4) in its last
    // comparison. A new address belongs among them, and the 4 has to grow with it.
    return { c.c_baseUrl, c.c_request_tokenUrl, c.c_authorizeUrl, c.c_tokenUrl, c.c_App_Key, c.c_App_Secret,
        c.c_redirect_uri, c.c_oauth_token, c.c_oauth_token_secret, c.c_oauth_verifier, c.c_access_token,
        c.c_access_token_secret, c.c_accesstoken2_0, c.c_refreshtoken2_0, c.c_expiretime2_0,
        c.c_getTokenTime };
}

// The whole row: fault, then a healthy request from the same tab.
void Scene::run(const QString &sender, const QString &faultName)
{
    prepare(sender);
    // A failed check inside prepare only returns from prepare, so run has to ask whether the test
    // has failed. Otherwise it would go on with a tab that is half set up.
    if (QTest::currentTestFailed())
        return;
    const Fault fault = arm(m_server, faultName);
    const QString liveBase = m_server.baseUrl();
    if (faultName == "connection refused") {
        const QString dead = closedPortBase();
        QVERIFY(!dead.isEmpty());
        pointAt(dead);
    }
    // Taken after the addresses were moved, so that any difference found later comes from the
    // request and not from pointAt.
    const QStringList before = fields();
    const QString address = faultName == "connection refused" ? kivo::kivoConfig().docRoot : liveBase;

    QElapsedTimer clock;
    clock.start();
    act(sender, 0);
    const qint64 took = clock.elapsed();

    // The limit is 1 s per request and a row makes at most two; far past
    // that is a hang.
    QVERIFY2(took < 20000, qPrintable(QString("took %1 ms").arg(took)));
    // An aborted request must leave nothing behind: no running request, no waiting cursor, no
    // closed window. Any of these would block the second round.
    QVERIFY(!kivo::XmlHttp::busy());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!m_window->isClosed());
    // No token or secret may be replaced by a failure, nor by a body that holds no token, such as
    // the error page or the 50 MB answer.
    QCOMPARE(fields(), before);
    if (faultName != "connection refused")
        QVERIFY(!m_server.requests().isEmpty());

    if (fault.outcome == Outcome::Message) {
        // Exactly one message: none would hide the failure, and two would report the same one
        // twice. The text built here shows what happened instead, with long output cut to 80
        // characters.
        QVERIFY2(m_ui.messages.size() == 1,
            qPrintable(QString("messages: [%1]; shown: %2 characters \"%3\"; %4 requests")
                           .arg(m_ui.messages.join("|"))
                           .arg(shown(sender).size())
                           .arg(shown(sender).left(80))
                           .arg(m_server.requests().size())));
        QVERIFY2(m_ui.messages.first().contains(address.mid(7)), qPrintable(m_ui.messages.first()));
        // The documentation view drops the table of the call chosen before.
        QCOMPARE(
            shown(sender), sender == "API documentation" ? expectedShown(sender, {}) : QString("before"));
    } else {
        QCOMPARE(m_ui.messages, QStringList());
        QString why;
        QVERIFY2(sameText(shown(sender), expectedShown(sender, fault.body), &why), qPrintable(why));
    }

    // The window goes on working.
    const qsizetype messages = m_ui.messages.size();
    // The addresses go back to the live server and the healthy handler takes over before the
    // second click. Clearing the recorded requests makes the check further down count only what
    // this round sends.
    pointAt(liveBase);
    m_server.setHandler([](const RecordedRequest &) { return FakeResponse::text(recoveredBody(1)); });
    m_server.clear();
    act(sender, 1);
    // The messages of the first round stay in the list, so the size is compared with the one noted
    // before. An equal size means that the healthy request brought no new message.
    QCOMPARE(m_ui.messages.size(), messages);
    QCOMPARE(shown(sender), expectedShown(sender, recoveredBody(1)));
    QVERIFY(!m_server.requests().isEmpty());
    // After a refused connection the four addresses differ, because they point at the live server
    // again. The comparison therefore starts at the fifth field, the first that is not an address.
    QCOMPARE(fields().mid(4), before.mid(4));
}

} // namespace faults
