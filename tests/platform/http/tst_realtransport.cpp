// SPDX-License-Identifier: MIT
#include "common/FakeServer.h"
#include "common/HttpDoubles.h"
#include "common/RealServers.h"
#include "common/SeamGuard.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "requestlog/CurlCommand.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;
using kivo::XmlHttp;
using kivotest::failureOf;
using kivotest::NginxServer;
using kivotest::RecordingObserver;

namespace {

// The text is read straight after send(), so the request is a blocking one. The caller passes the
// XmlHttp in and can inspect it afterwards; a failure is not handled here, and the tests that
// expect one wrap the call in failureOf().
QString get(const QString &url, XmlHttp &http)
{
    http.open("GET", url);
    http.send();
    return http.responseText();
}

// "name: value" lines of the echo route, as a map.
QMap<QByteArray, QByteArray> echoed(const QByteArray &text)
{
    QMap<QByteArray, QByteArray> fields;
    for (const QByteArray &line : text.split('\n')) {
        // Only the first ": " separates, so "a: b: c" gives the value "b: c". Lines without a
        // separator (-1) or without a name (0) are skipped, and of two lines with one name the
        // later wins.
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0)
            fields.insert(line.left(colon), line.mid(colon + 2));
    }
    return fields;
}

// First field of that name, in any letter case, since HTTP/2 writes names in lower case. A missing
// field and an empty one both come back empty.
QByteArray field(const kivo::HeaderList &fields, const char *name)
{
    for (const auto &[n, value] : fields)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

} // namespace

// The transport against servers and proxies nobody here wrote: nginx over TLS
// with HTTP/2, tinyproxy, squid and dante.
class TestRealTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around each data row as well as each plain test, so every
    // row starts from the same settings.
    void init();
    void cleanup();

    void http2RecordIsWhatTheServerRead();
    void http1WhenTheServerHasNoHttp2();
    void redirectCookieOverTls();
    void connectionsReusedOverTls();
    void tlsRefusals_data();
    void tlsRefusals();
    void authorityFromTheEnvironment_data();
    void authorityFromTheEnvironment();
    void downgradeRefusedKeepsTheAnswer();
    void throughProxies_data();
    void throughProxies();
    void proxyWithoutItsPassword();
    void curlReplaysTheRecord_data();
    void curlReplaysTheRecord();

private:
    // Returns only after start(), so a test that wants setHttp2() or setTlsProtocols() calls them
    // first.
    bool startNginx(NginxServer &nginx, const kivotest::TestCertificate &certificate);

    kivotest::TestAuthority m_authority;
    // An optional, so that the guard can be built in init() and destroyed in cleanup() while the
    // test object itself lives through the whole run.
    std::optional<kivotest::SeamGuard> m_seams;
};

void TestRealTransport::initTestCase()
{
    QVERIFY2(m_authority.create(), qPrintable(m_authority.error()));
}

void TestRealTransport::init()
{
    kivotest::clearProxyVariables();
    // The guard comes before the configuration and the timeout, so both are changed while it is
    // alive.
    m_seams.emplace();
    kivo::KivoConfig config;
    // The test authority is trusted by default. Tests about missing trust or about the environment
    // replace this configuration after init() has run.
    config.caFile = m_authority.caFile();
    kivo::setKivoConfig(config);
    XmlHttp::setTimeoutSeconds(20);
}

void TestRealTransport::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, so proxy variables set with qputenv() do
    // not reach the next row even when a check returned early.
    kivotest::clearProxyVariables();
    m_seams.reset();
}

bool TestRealTransport::startNginx(NginxServer &nginx, const kivotest::TestCertificate &certificate)
{
    nginx.setCertificate(certificate);
    // Opened for every test, so that httpsUrl() and httpUrl() both lead to this one server and its
    // single access log.
    nginx.setPlainListener(true);
    nginx.addEcho("/echo");
    nginx.addBody("/body", "from nginx");
    nginx.addRedirect("/login", "/echo", 302, "sess=abc123");
    if (!nginx.start()) {
        // Callers only check the bool, so the reason has to be written out here or it would be
        // lost.
        qWarning("%s", qPrintable(nginx.error()));
        return false;
    }
    return true;
}

// Over HTTP/2 by ALPN: the record names the version and holds the fields
// the server read.
void TestRealTransport::http2RecordIsWhatTheServerRead()
{
    NginxServer nginx;
    QVERIFY(startNginx(nginx, m_authority.server()));
    RecordingObserver observer;
    // The observer is set for the class and not for one object, so it has to be in place before
    // the request is sent.
    XmlHttp::setObserver(&observer);
    XmlHttp http;
    // The query mixes an escaped letter with "+", "/" and "=", which a URL class could decode or
    // escape anew. Server and record must both show it byte for byte, as a signed query would
    // otherwise no longer match its signature.
    http.open("GET", nginx.httpsUrl("/echo?a=%41&sig=x+y/z="));
    http.setRequestHeader("Cookie", "mine=1");
    http.send();
    const QMap<QByteArray, QByteArray> seen = echoed(http.responseBody());
    QCOMPARE(seen.value("protocol"), QByteArray("HTTP/2.0"));
    QCOMPARE(seen.value("target"), QByteArray("/echo?a=%41&sig=x+y/z="));
    // A list with one entry also says that a single request went out. The record writes "HTTP/2"
    // where nginx's variable says "HTTP/2.0".
    QCOMPARE(observer.sentVersions, QList<QByteArray> { "HTTP/2" });
    // value(0) gives an empty array if nothing was recorded, so the check fails with a message
    // where at(0) would stop the program.
    QVERIFY2(observer.sentHeads.value(0).startsWith("GET /echo?a=%41&sig=x+y/z= HTTP/2\r\n"),
        observer.sentHeads.value(0).constData());
    // The record is held against what the server read, not against constants, so a header added or
    // changed late, on the way to the wire, would show up as a difference.
    for (const char *name : { "user-agent", "accept", "cookie" })
        QCOMPARE(field(observer.sentHeaders, name), seen.value(name));
    // Two missing fields would compare equal above; this makes sure that there was a user agent to
    // compare.
    QVERIFY(seen.value("user-agent").startsWith("kivo/"));
    QCOMPARE(seen.value("accept-encoding"), QByteArray()); // answers stay raw
    QVERIFY(observer.answerHead.startsWith("HTTP/2 200"));
    QCOMPARE(nginx.accessLog(1).value(0).protocol, QByteArray("HTTP/2.0"));
}

void TestRealTransport::http1WhenTheServerHasNoHttp2()
{
    NginxServer nginx;
    // Must come before startNginx(), which starts the server. The client's settings are the same
    // as in the HTTP/2 test, so the version follows from what the server offers.
    nginx.setHttp2(false);
    QVERIFY(startNginx(nginx, m_authority.server()));
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    XmlHttp http;
    QCOMPARE(get(nginx.httpsUrl("/body"), http), QString("from nginx"));
    QCOMPARE(observer.sentVersions, QList<QByteArray> { "HTTP/1.1" });
    QCOMPARE(nginx.accessLog(1).value(0).protocol, QByteArray("HTTP/1.1"));
}

// A cookie set on the way goes with the next hop, on the wire and in its record.
void TestRealTransport::redirectCookieOverTls()
{
    NginxServer nginx;
    QVERIFY(startNginx(nginx, m_authority.server()));
    // Log and recorder exist before the request, so that both hops are recorded: the 302 and the
    // request it leads to.
    kivo::RequestLog log;
    kivo::RequestRecorder recorder(log);
    XmlHttp http;
    const QMap<QByteArray, QByteArray> seen = echoed(get(nginx.httpsUrl("/login"), http).toUtf8());
    QCOMPARE(seen.value("cookie"), QByteArray("sess=abc123"));
    QCOMPARE(log.records().size(), size_t(2));
    // Front and back of the log are the two hops in the order they were sent. No further request
    // is made, so the reference stays valid.
    const kivo::RequestRecord &second = log.records().back();
    QCOMPARE(second.requestHeader("Cookie"), QByteArray("sess=abc123"));
    QCOMPARE(second.httpVersion, QByteArray("HTTP/2"));
    // The second hop points back to the first by id, which is how a chain of redirects can be put
    // together from the log.
    QCOMPARE(second.redirectedFrom, log.records().front().id);
}

void TestRealTransport::connectionsReusedOverTls()
{
    NginxServer nginx;
    QVERIFY(startNginx(nginx, m_authority.server()));
    constexpr int kRequests = 20;
    for (int i = 0; i < kRequests; ++i) {
        // A new object for each request: the connection can be reused only if it outlives the
        // XmlHttp that opened it.
        XmlHttp http;
        QCOMPARE(get(nginx.httpsUrl("/body"), http), QString("from nginx"));
    }
    const QList<kivotest::NginxLogLine> lines = nginx.accessLog(kRequests);
    QCOMPARE(lines.size(), kRequests);
    for (int i = 0; i < kRequests; ++i) {
        // One connection id in all lines and a counter running from 1 to 20 rule out a second
        // connection, even one opened for a single request and then dropped.
        QCOMPARE(lines.at(i).connection, lines.at(0).connection);
        QCOMPARE(lines.at(i).connectionRequests, i + 1);
    }
}

void TestRealTransport::tlsRefusals_data()
{
    // A name that the test turns into a certificate or, for "old", into protocol settings. The
    // last column is the part of the user's message that tells one cause from another.
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("withAuthority");
    QTest::addColumn<QString>("failure");
    QTest::newRow("expired") << "expired" << true << "的证书已过期或尚未生效";
    QTest::newRow("for another name") << "wrong name" << true << "证书上的名字与主机 127.0.0.1 不符";
    QTest::newRow("unknown authority") << "self-signed" << true << "的证书不是由受信任的机构签发的";
    // The certificate is the good one here; what is missing is the configured authority, so the
    // message is the same as for an unknown issuer.
    QTest::newRow("private authority not named") << "server" << false << "的证书不是由受信任的机构签发的";
    QTest::newRow("TLS 1.1 only") << "old" << true << "TLS 握手失败";
}

void TestRealTransport::tlsRefusals()
{
    QFETCH(QString, certificate);
    QFETCH(bool, withAuthority);
    QFETCH(QString, failure);
    NginxServer nginx;
    // Both the version and the cipher level have to be lowered, because current OpenSSL does not
    // offer TLS 1.1 above security level 0.
    if (certificate == "old")
        nginx.setTlsProtocols("TLSv1.1", "DEFAULT:@SECLEVEL=0");
    // "server" and "old" both fall through to the good certificate, which leaves trust or protocol
    // version as the only cause of the refusal.
    const kivotest::TestCertificate chosen = certificate == "expired" ? m_authority.expired()
        : certificate == "wrong name"                                 ? m_authority.wrongName()
        : certificate == "self-signed"                                ? m_authority.selfSigned()
                                                                      : m_authority.server();
    QVERIFY(startNginx(nginx, chosen));
    // A default configuration takes away the caFile that init() had set.
    if (!withAuthority)
        kivo::setKivoConfig(kivo::KivoConfig());
    // The query carries a token on purpose. The message has to contain the URL up to the path, so
    // that the user sees which address failed, but nothing of the query's value.
    const QString got
        = failureOf([&](XmlHttp &http) { get(nginx.httpsUrl("/body?oauth_token=TOKEN9"), http); });
    QVERIFY2(got.contains(failure), qPrintable(got));
    QVERIFY2(got.contains(nginx.httpsUrl("/body")), qPrintable(got));
    QVERIFY(!got.contains("TOKEN9"));
}

void TestRealTransport::authorityFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("SSL_CERT_FILE") << QByteArray("SSL_CERT_FILE");
    QTest::newRow("SSL_CERT_DIR") << QByteArray("SSL_CERT_DIR");
}

// Without caFile, the authorities the environment names are trusted.
void TestRealTransport::authorityFromTheEnvironment()
{
    QFETCH(QByteArray, variable);
    NginxServer nginx;
    QVERIFY(startNginx(nginx, m_authority.server()));
    // Drops the caFile from init(), so that a successful request can only owe its trust to the
    // environment variable.
    kivo::setKivoConfig(kivo::KivoConfig());
    const QTemporaryDir dir;
    QString value = m_authority.caFile();
    if (variable == "SSL_CERT_DIR") {
        QVERIFY(QFile::copy(m_authority.caFile(), dir.filePath("ca.pem")));
        // OpenSSL looks certificates up in a directory by a file name made from the hash of the
        // subject. rehash creates those links; ca.pem under its own name would not be found.
        QCOMPARE(QProcess::execute("openssl", { "rehash", dir.path() }), 0);
        value = dir.path();
    }
    qputenv(variable.constData(), value.toLocal8Bit());
    XmlHttp http;
    QString text;
    const QString failure = failureOf([&](XmlHttp &h) { text = get(nginx.httpsUrl("/body"), h); });
    // Unset before the comparisons, because a failing QCOMPARE leaves the function and the
    // variable would then stay set for later tests.
    qunsetenv(variable.constData());
    QCOMPARE(failure, QString());
    QCOMPARE(text, QString("from nginx"));
}

// https never leads to http; the redirect that was refused still shows.
void TestRealTransport::downgradeRefusedKeepsTheAnswer()
{
    NginxServer nginx;
    // Set up by hand and started first: its plain port is known only once it runs, and the second
    // server's redirect has to name it.
    nginx.setCertificate(m_authority.server());
    nginx.setPlainListener(true);
    nginx.addBody("/body", "plain");
    QVERIFY(nginx.start());
    NginxServer redirecting;
    redirecting.setCertificate(m_authority.server());
    redirecting.addRedirect("/down", nginx.httpUrl("/body").toLatin1(), 302);
    QVERIFY2(redirecting.start(), qPrintable(redirecting.error()));
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    const QString got = failureOf([&](XmlHttp &http) { get(redirecting.httpsUrl("/down"), http); });
    QVERIFY2(got.contains("已拒绝从"), qPrintable(got));
    // One answer, the 302, and its Location are still reported although the request as a whole
    // failed.
    QCOMPARE(observer.answers, QList<int> { 302 });
    QCOMPARE(field(observer.answerHeaders, "Location"), nginx.httpUrl("/body").toLatin1());
    // The refusal comes before anything is sent: the server the redirect points to saw no request.
    QCOMPARE(nginx.accessLog().size(), 0);
}

void TestRealTransport::throughProxies_data()
{
    // The test picks the proxy by the start of this text and its options by the end. For the SOCKS
    // rows the text is also the URL scheme.
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("https"); // the target
    QTest::newRow("tinyproxy, http") << "tinyproxy" << false;
    QTest::newRow("tinyproxy, https tunnel") << "tinyproxy" << true;
    QTest::newRow("tinyproxy with Basic, http") << "tinyproxy basic" << false;
    QTest::newRow("tinyproxy with Basic, https tunnel") << "tinyproxy basic" << true;
    QTest::newRow("squid with Digest, http") << "squid digest" << false;
    QTest::newRow("squid with NTLM, https tunnel") << "squid ntlm" << true;
    QTest::newRow("squid as an https proxy") << "squid tls" << true;
    QTest::newRow("socks5") << "socks5" << true;
    QTest::newRow("socks5h") << "socks5h" << false;
    QTest::newRow("socks4") << "socks4" << true;
}

// Proxies from the environment, with the authentication they ask for; the
// password never shows in the record.
void TestRealTransport::throughProxies()
{
    QFETCH(QString, proxy);
    QFETCH(bool, https);
    NginxServer nginx;
    QVERIFY(startNginx(nginx, m_authority.server()));
    // All three are constructed, but only the one the row names is configured and started.
    kivotest::ForwardProxy tiny;
    kivotest::SquidProxy squid;
    kivotest::SocksProxy socks;
    QString address;
    const QString user = "alice", password = "PROXY-PASSWORD-7";
    const auto withUser = [&](const QString &url) {
        return url.section("://", 0, 0) + "://" + user + ':' + password + '@' + url.section("://", 1);
    };
    if (proxy.startsWith("tinyproxy")) {
        if (proxy.endsWith("basic"))
            tiny.setBasicAuth(user, password);
        QVERIFY2(tiny.start(), qPrintable(tiny.error()));
        address = proxy.endsWith("basic") ? withUser(tiny.url()) : tiny.url();
    } else if (proxy.startsWith("squid")) {
        // "squid tls" matches neither ending and so gets Basic, which is why the address below
        // carries credentials in all squid rows.
        squid.setAuth(proxy.endsWith("digest") ? kivotest::SquidProxy::Auth::Digest
                : proxy.endsWith("ntlm")       ? kivotest::SquidProxy::Auth::NtlmAnyPassword
                                               : kivotest::SquidProxy::Auth::Basic,
            user, password);
        if (proxy.endsWith("tls"))
            squid.setTlsListener(m_authority.server());
        QVERIFY2(squid.start(), qPrintable(squid.error()));
        address = withUser(proxy.endsWith("tls") ? squid.tlsUrl() : squid.url());
    } else {
        QVERIFY2(socks.start(), qPrintable(socks.error()));
        address = socks.url(proxy);
    }
    // The variable is chosen by the scheme of the target, not of the proxy: a SOCKS or plain HTTP
    // proxy for an https target still goes into https_proxy.
    qputenv(https ? "https_proxy" : "http_proxy", address.toLatin1());
    qputenv("no_proxy", "");
    RecordingObserver observer;
    XmlHttp::setObserver(&observer);
    XmlHttp http;
    const QString target = https ? nginx.httpsUrl("/body") : nginx.httpUrl("/body");
    QString text;
    const QString failure = failureOf([&](XmlHttp &h) { text = get(target, h); });
    QCOMPARE(failure, QString());
    QCOMPARE(text, QString("from nginx"));
    const QByteArray head = observer.sentHeads.value(0);
    QVERIFY2(!head.contains(password.toLatin1()) && !head.contains(QByteArray("alice:PROXY").toBase64()),
        head.constData());
    // The body would be the same without any proxy, so the proxy's own log has to show that the
    // request passed through it.
    if (proxy.startsWith("tinyproxy"))
        QVERIFY(!tiny.requestLines(1).isEmpty());
    // An https target is reached through an HTTP proxy by CONNECT, so the recorded head begins
    // with it. SOCKS sets up its connection below HTTP and leaves no such line.
    if (https && !proxy.startsWith("socks"))
        QVERIFY2(head.startsWith("CONNECT 127.0.0.1:"), head.constData());
    // Exactly one connection: none would mean that the proxy was bypassed, two that the request
    // was tried again.
    if (proxy.startsWith("socks"))
        QCOMPARE(socks.connectedTo(1).size(), 1);
}

// Without the proxy's password the refusal is the proxy's, named so.
void TestRealTransport::proxyWithoutItsPassword()
{
    NginxServer nginx;
    QVERIFY(startNginx(nginx, m_authority.server()));
    kivotest::ForwardProxy tiny;
    tiny.setBasicAuth("alice", "secret-pw");
    QVERIFY2(tiny.start(), qPrintable(tiny.error()));
    // Both variables are set, because the test sends one request to a plain target and one to a
    // TLS target.
    qputenv("http_proxy", tiny.url().toLatin1());
    qputenv("https_proxy", tiny.url().toLatin1());
    qputenv("no_proxy", "");
    const QString plain = failureOf([&](XmlHttp &http) { get(nginx.httpUrl("/body"), http); });
    QVERIFY2(plain.contains("代理服务器要求身份验证"), qPrintable(plain));
    // The tunnel fails before nginx is reached, so the message has to name the proxy's host and
    // port; otherwise the user would look for the fault at the target.
    const QString tunnel = failureOf([&](XmlHttp &http) { get(nginx.httpsUrl("/body"), http); });
    QVERIFY2(tunnel.contains("代理服务器 127.0.0.1:" + QString::number(tiny.port()) + " 要求身份验证"),
        qPrintable(tunnel));
}

void TestRealTransport::curlReplaysTheRecord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("GET over HTTP/2") << "get";
    QTest::newRow("form POST over HTTP/2") << "post";
    QTest::newRow("GET over HTTP/1.1") << "http1";
    QTest::newRow("redirect hop") << "redirect";
    QTest::newRow("through a proxy") << "proxy";
}

// 复制为 curl, run by curl with --trace-ascii: it writes the head the record holds.
void TestRealTransport::curlReplaysTheRecord()
{
    QFETCH(QString, kind);
    NginxServer nginx;
    if (kind == "http1")
        nginx.setHttp2(false);
    QVERIFY(startNginx(nginx, m_authority.server()));
    kivotest::ForwardProxy tiny;
    if (kind == "proxy") {
        QVERIFY2(tiny.start(), qPrintable(tiny.error()));
        // Only the https variable is needed, as each kind requests an https URL.
        qputenv("https_proxy", tiny.url().toLatin1());
        qputenv("no_proxy", "");
    }
    kivo::RequestLog log;
    kivo::RequestRecorder recorder(log);
    XmlHttp http;
    http.open(kind == "post" ? "POST" : "GET", nginx.httpsUrl(kind == "redirect" ? "/login" : "/echo?x=1"));
    if (kind == "post") {
        http.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
        http.send(u"a=1&b=%E4"_s);
    } else {
        http.send();
    }
    // The last record is the final hop. For "redirect" that is the request to /echo with the
    // cookie from the 302, not the one to /login.
    const kivo::RequestRecord &record = log.records().back();
    const QTemporaryDir dir;
    const kivo::CurlCommand curl = kivo::curlCommand(record, dir.path());
    QVERIFY2(curl.problem.isEmpty(), qPrintable(curl.problem));
    QProcess shell;
    const QString trace = dir.filePath("trace.txt");
    // The command is shell text with its own quoting, so it goes through sh with the extra options
    // appended. The trace holds what curl really sent, and the body is thrown away.
    shell.start("/bin/sh", { "-c", curl.command + " --silent --output /dev/null --trace-ascii " + trace });
    // A blocking wait is enough, since nginx and the proxy are processes of their own and need no
    // event loop from the test.
    QVERIFY(shell.waitForFinished(20000));
    QCOMPARE(shell.exitCode(), 0);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // "=> Send header, N bytes" blocks: "0000: GET /x HTTP/2" lines.
    QByteArray sent;
    bool inHead = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Starting afresh at each block keeps the last head only. Through a proxy curl sends a
        // CONNECT first, and this drops it.
        if (line.startsWith("=> Send header")) {
            sent.clear();
            inHead = true;
            continue;
        }
        // Any other marker line ends the head. Within it, "0000: GET /x HTTP/2" has its colon at
        // index 4 and its text from index 6. The closing blank line is only "00a0: ", six
        // characters, and is left out, which is why the comparison trims both sides.
        if (line.startsWith("=>") || line.startsWith("<=") || line.startsWith("=="))
            inHead = false;
        else if (inHead && line.size() > 6 && line.at(4) == ':')
            sent += line.mid(6) + "\r\n";
    }
    // Through a proxy the record holds the CONNECT head followed by the request itself. The cut
    // falls after the first blank line, whose "\r\n\r\n" is four bytes long, and so matches what
    // the trace loop kept.
    QByteArray recorded = record.requestHead;
    if (recorded.startsWith("CONNECT "))
        recorded = recorded.mid(recorded.indexOf("\r\n\r\n") + 4);
    QCOMPARE(sent.trimmed(), recorded.trimmed());
    // The authority is private to the test, so the command works in another shell only if it names
    // the CA file itself.
    QVERIFY(curl.command.contains("--cacert"));
    QVERIFY(curl.command.contains(record.httpVersion == "HTTP/2" ? "--http2" : "--http1.1"));
}

QTEST_GUILESS_MAIN(TestRealTransport)
#include "tst_realtransport.moc"
