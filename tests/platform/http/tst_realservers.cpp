// SPDX-License-Identifier: MIT
// The servers from the system's packages that the transport tests stand on,
// each tried with curl: if one of them misreads its configuration, those tests
// would pass or fail for reasons of the rig, not of the transport.
#include "common/FakeServer.h"
#include "common/RealServers.h"

#include <QEventLoop>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace kivotest;

namespace {

// Longer than the 15 seconds curl itself gets through --max-time, so a stalled transfer normally
// ends with curl's own exit code and message, and the kill in curl() is left for a process that
// hangs.
constexpr int kCurlMs = 20000;

// What one curl process left behind. exitCode stays -1 when curl crashed or had to be killed, a
// value curl never exits with, so a check for a particular code cannot pass by accident.
struct CurlRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// curl with no proxy from the environment (ctest's no_proxy would send even
// an explicit proxy's requests past it), the event loop running meanwhile so
// that a FakeServer behind nginx answers.
CurlRun curl(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both spellings go, because curl reads most of these variables in upper case as well as in
    // lower case.
    for (const QString name : { "http_proxy", "https_proxy", "all_proxy", "no_proxy" }) {
        environment.remove(name);
        environment.remove(name.toUpper());
    }
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    // The loop has three ways out. A process that fails to start emits errorOccurred but not
    // finished, and the timer covers one that does neither. The timer is bound to the loop, so it
    // is dropped if curl ends first.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kCurlMs, &loop, &QEventLoop::quit);
    // -s removes the progress meter from stderr while -S keeps the error text there, which is what
    // the tests search in CurlRun::err.
    process.start(QStringLiteral("curl"), QStringList { "-sS", "--max-time", "15" } + arguments);
    loop.exec();
    CurlRun run;
    // Still running here means the time is up. Waiting after the kill reaps the child before the
    // QProcess is destroyed; the output is dropped, and the exit code keeps its -1.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        run.err = "curl did not finish";
        return run;
    }
    // exitCode() means nothing after a crash, so a crash is mapped to -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// True when no connection to the loopback port comes about within two seconds, so a port that
// stays silent counts the same as one that refuses. The wait blocks and needs no running event
// loop.
bool refuses(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return !probe.waitForConnected(2000);
}

// Failure text for QVERIFY2. The body is cut to 500 bytes so that a long answer does not bury
// curl's exit code and error, which come first.
QByteArray describe(const CurlRun &run)
{
    return "curl exit " + QByteArray::number(run.exitCode) + ": " + run.err + " | " + run.out.left(500);
}

} // namespace

// Each test builds its own servers on the stack and configures them before start(), then compares
// two views of the same traffic: what curl reports and what the server or proxy logged. The
// authority is the only state the tests share.
class tst_RealServers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void nginxTlsReusesConnection_data();
    void nginxTlsReusesConnection();
    void nginxRedirectSetsCookie();
    void nginxForwardsToRecorder();
    void nginxTlsFaults_data();
    void nginxTlsFaults();
    void nginxPlainListener();
    void nginxPlainHttp2Only();
    void startFailureSaysWhy();

    void forwardProxy_data();
    void forwardProxy();

    void squidProxy_data();
    void squidProxy();

    void socksProxy_data();
    void socksProxy();
    void stopEndsEveryProcess();

private:
    // Adds the common routes and starts the server, so options such as setHttp2() or
    // setPlainListener() have to be set on nginx before the call.
    bool startNginx(NginxServer &nginx, const TestCertificate &certificate);

    // Created once for the whole run. It supplies the certificates the servers present, and its
    // caFile() is what curl is told to trust.
    TestAuthority m_authority;
};

void tst_RealServers::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs
    // without certificates.
    QVERIFY2(m_authority.create(), qPrintable(m_authority.error()));
}

bool tst_RealServers::startNginx(NginxServer &nginx, const TestCertificate &certificate)
{
    nginx.setCertificate(certificate);
    nginx.addBody("/a", "first body");
    // The length is given because the body holds a NUL: 6 + 1 + 4 = 11 bytes. Built from the
    // literal alone, the array would end after "second".
    nginx.addBody("/b", QByteArray("second\0body", 11), "application/octet-stream");
    nginx.addEcho("/echo");
    // The redirect leads to the echo route, so a client that follows it gets back the cookie it
    // sent on the second hop.
    nginx.addRedirect("/login", "/echo", 302, "sess=abc123");
    return nginx.start();
}

// Either side can keep the connection at HTTP/1.1: the second row limits the client, the third the
// server, while curl still offers HTTP/2. The protocol column uses nginx's spelling, "HTTP/2.0".
void tst_RealServers::nginxTlsReusesConnection_data()
{
    QTest::addColumn<bool>("serverHttp2");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("protocol");
    QTest::newRow("HTTP/2 by ALPN") << true << QStringList() << QStringLiteral("127.0.0.1")
                                    << QByteArray("HTTP/2.0");
    QTest::newRow("client wants HTTP/1.1")
        << true << QStringList { "--http1.1" } << QStringLiteral("localhost") << QByteArray("HTTP/1.1");
    QTest::newRow("server without HTTP/2")
        << false << QStringList { "--http2" } << QStringLiteral("127.0.0.1") << QByteArray("HTTP/1.1");
}

void tst_RealServers::nginxTlsReusesConnection()
{
    QFETCH(bool, serverHttp2);
    QFETCH(QStringList, options);
    QFETCH(QString, host);
    QFETCH(QByteArray, protocol);
    NginxServer nginx;
    nginx.setHttp2(serverHttp2);
    QVERIFY2(startNginx(nginx, m_authority.server()), qPrintable(nginx.error()));

    // Both URLs go to one curl process, as only then can the second transfer reuse the connection.
    // The -w text is printed after each transfer, and num_connects counts the connections newly
    // opened for it.
    const CurlRun run = curl(options
        + QStringList { "--cacert", m_authority.caFile(), "-w", "|%{http_version}|%{num_connects}\n",
            nginx.httpsUrl("/a", host), nginx.httpsUrl("/b", host) });
    QVERIFY2(run.exitCode == 0, describe(run));
    // nginx logs "HTTP/2.0" where curl prints "2"; for the older protocol the two differ only by
    // the prefix.
    const QByteArray version = protocol == "HTTP/2.0" ? "2" : "1.1";
    // With HTTP/2 the output is "first body|2|1", a newline, then the 11 bytes of the second body
    // and "|2|0". The 1 and the 0 say that the first transfer opened a connection and the second
    // opened none. Comparing byte arrays covers the part after the NUL too.
    QCOMPARE(
        run.out, "first body|" + version + "|1\n" + QByteArray("second\0body", 11) + '|' + version + "|0\n");

    const QList<NginxLogLine> log = nginx.accessLog(2);
    // The size is checked before the indexing: a failed QCOMPARE leaves the function, so log[1] is
    // not reached with a shorter list.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].target(), QByteArray("/a"));
    QCOMPARE(log[1].target(), QByteArray("/b"));
    QCOMPARE(log[0].method(), QByteArray("GET"));
    for (const NginxLogLine &line : log) {
        QCOMPARE(line.protocol, protocol);
        QCOMPARE(line.status, 200);
        QVERIFY2(line.tlsProtocol.startsWith("TLSv1."), line.tlsProtocol.constData());
    }
    // The server's side of the reuse: one connection id for both requests, and a request counter
    // on that connection that goes from 1 to 2.
    QCOMPARE(log[1].connection, log[0].connection);
    QCOMPARE(log[0].connectionRequests, 1);
    QCOMPARE(log[1].connectionRequests, 2);
}

void tst_RealServers::nginxRedirectSetsCookie()
{
    NginxServer nginx;
    QVERIFY2(startNginx(nginx, m_authority.server()), qPrintable(nginx.error()));
    // -b turns on curl's cookie engine, without which the cookie from the 302 would not be sent on
    // to /echo. -D - writes the headers of both answers to stdout, so a single buffer holds the
    // redirect and the echoed request.
    const CurlRun run = curl({ "--cacert", m_authority.caFile(), "-L", "-b", "", "-A", "rig/1", "-D", "-",
        nginx.httpsUrl("/login") });
    QVERIFY2(run.exitCode == 0, describe(run));
    QVERIFY2(run.out.contains("set-cookie: sess=abc123\r\n"), run.out.constData());
    QVERIFY2(run.out.contains("location: /echo\r\n"), run.out.constData());
    // The newline in front ties the match to the start of a line. Without it, and with a looser
    // ending, the "set-cookie" header of the redirect could satisfy a check meant for the
    // request's own cookie.
    QVERIFY2(run.out.contains("\ncookie: sess=abc123\n"), run.out.constData());
    QVERIFY2(run.out.contains("\nuser-agent: rig/1\n"), run.out.constData());
    QVERIFY2(run.out.contains("\nprotocol: HTTP/2.0\n"), run.out.constData());

    const QList<NginxLogLine> log = nginx.accessLog(2);
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].status, 302);
    // nginx logs "-" for a variable with no value, so the first request carried no cookie and the
    // second one's came from the redirect.
    QCOMPARE(log[0].cookie, QByteArray("-"));
    QCOMPARE(log[1].target(), QByteArray("/echo"));
    QCOMPARE(log[1].cookie, QByteArray("sess=abc123"));
}

void tst_RealServers::nginxForwardsToRecorder()
{
    // This server lives in the test's own process and thread. It can answer nginx only because
    // curl() runs an event loop; a blocking wait there would stall the request until curl gave up.
    FakeServer recorder;
    // Listening comes first because the recorder's base URL goes into nginx's configuration.
    QVERIFY(recorder.listen());
    recorder.setHandler([](const RecordedRequest &) { return FakeResponse::text("from the recorder"); });
    NginxServer nginx;
    nginx.setCertificate(m_authority.server());
    nginx.addProxy("/up/", recorder.baseUrl());
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));

    // %41 is an escaped "A". It must arrive as written, since a proxy that decoded or normalised
    // the path would pass on /up/xAy. --data-binary turns the request into a POST.
    const CurlRun run = curl({ "--cacert", m_authority.caFile(), "-H", "X-Probe: 1", "--data-binary",
        "posted", nginx.httpsUrl("/up/x%41y?q=1") });
    QVERIFY2(run.exitCode == 0, describe(run));
    QCOMPARE(run.out, QByteArray("from the recorder"));
    QCOMPARE(recorder.requests().size(), 1);
    const RecordedRequest request = recorder.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/up/x%41y?q=1"));
    QCOMPARE(request.header("X-Probe"), QByteArray("1"));
    // The hop from nginx to the recorder is a connection of its own, so the protocol curl spoke is
    // known to the recorder only through this header.
    QCOMPARE(request.header("X-Rig-Protocol"), QByteArray("HTTP/2.0"));
    // Host is the one curl sent, with nginx's TLS port, and not the recorder's address.
    QCOMPARE(request.header("Host"), QStringLiteral("127.0.0.1:%1").arg(nginx.tlsPort()).toUtf8());
    QCOMPARE(request.body, QByteArray("posted"));
}

void tst_RealServers::nginxTlsFaults_data()
{
    // An index into the certificates array of the test, so rows and array have to keep the same
    // order. In curlExit, 60 is curl's code for a peer certificate that fails verification and 35
    // the one for a failed handshake.
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("curlExit");
    QTest::addColumn<QByteArray>("message");
    // curl's own words for each fault: the server really presents it.
    QTest::newRow("expired") << 0 << 60 << QByteArray("expired");
    QTest::newRow("other name") << 1 << 60 << QByteArray("subject name");
    QTest::newRow("unknown authority") << 2 << 60 << QByteArray("self-signed");
    QTest::newRow("TLS 1.1 only") << 3 << 35 << QByteArray("");
}

void tst_RealServers::nginxTlsFaults()
{
    QFETCH(int, which);
    QFETCH(int, curlExit);
    QFETCH(QByteArray, message);
    // The fourth entry is the ordinary server certificate, so in the TLS 1.1 row nothing but the
    // protocol version can be the cause of the failure.
    const TestCertificate certificates[]
        = { m_authority.expired(), m_authority.wrongName(), m_authority.selfSigned(), m_authority.server() };
    NginxServer nginx;
    // Security level 0 is needed as well as the protocol name, because current OpenSSL does not
    // negotiate TLS 1.1 at higher levels. The old client further down lowers its level for the
    // same reason.
    if (which == 3)
        nginx.setTlsProtocols("TLSv1.1", "DEFAULT:@SECLEVEL=0");
    QVERIFY2(startNginx(nginx, certificates[which]), qPrintable(nginx.error()));

    const CurlRun run = curl({ "--cacert", m_authority.caFile(), nginx.httpsUrl("/a") });
    QVERIFY2(run.exitCode == curlExit, describe(run));
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
    if (which == 3) {
        // Not a dead server: the old client it was made for is answered.
        const CurlRun old = curl({ "--cacert", m_authority.caFile(), "--tlsv1.1", "--tls-max", "1.1",
            "--ciphers", "DEFAULT:@SECLEVEL=0", nginx.httpsUrl("/a") });
        QVERIFY2(old.exitCode == 0 && old.out == "first body", describe(old));
    }
}

void tst_RealServers::nginxPlainListener()
{
    NginxServer nginx;
    nginx.setPlainListener(true);
    QVERIFY2(startNginx(nginx, m_authority.server()), qPrintable(nginx.error()));
    // The plain listener is an addition to the TLS one, so both ports exist and differ.
    QVERIFY(nginx.plainPort() != 0 && nginx.plainPort() != nginx.tlsPort());
    const CurlRun run = curl({ nginx.httpUrl("/a"), nginx.httpUrl("/a") });
    QVERIFY2(run.exitCode == 0, describe(run));
    // No -w text here, so the two bodies follow each other without a separator.
    QCOMPARE(run.out, QByteArray("first bodyfirst body"));
    const QList<NginxLogLine> log = nginx.accessLog(2);
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[1].connection, log[0].connection);
    QCOMPARE(log[0].tlsProtocol, QByteArray("-"));
    QCOMPARE(log[0].protocol, QByteArray("HTTP/1.1"));
}

void tst_RealServers::nginxPlainHttp2Only()
{
    NginxServer nginx;
    nginx.setPlainListener(true);
    nginx.setPlainHttp2Only(true);
    QVERIFY2(startNginx(nginx, m_authority.server()), qPrintable(nginx.error()));
    // Clear text has no ALPN to agree on a version, so curl has to be told to open with HTTP/2 at
    // once.
    const CurlRun h2 = curl({ "--http2-prior-knowledge", "-w", "|%{http_version}", nginx.httpUrl("/a") });
    QVERIFY2(h2.exitCode == 0 && h2.out == "first body|2", describe(h2));
    // Which error curl reports is left open; what counts is that it fails and that the body does
    // not get through.
    const CurlRun h1 = curl({ "--http1.1", nginx.httpUrl("/a") });
    QVERIFY2(h1.exitCode != 0 && !h1.out.contains("first body"), describe(h1));
}

void tst_RealServers::startFailureSaysWhy()
{
    NginxServer nginx;
    // The path lies in the server's own directory, under a name the test does not create, and
    // serves as both certificate and key.
    const QString missing = nginx.dirPath() + "/no-such.pem";
    nginx.setCertificate({ missing, missing });
    QVERIFY(!nginx.start());
    // The error has to name the program and the file, so that a broken setup can be understood
    // from the test output alone.
    QVERIFY2(
        nginx.error().contains("nginx") && nginx.error().contains("no-such.pem"), qPrintable(nginx.error()));
}

void tst_RealServers::forwardProxy_data()
{
    // credentials is spliced into the proxy URL as it stands, which is why its values end in "@".
    QTest::addColumn<bool>("wantsPassword");
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<int>("refusal"); // 0: passes
    QTest::newRow("open") << false << QString() << 0;
    QTest::newRow("Basic auth, right password") << true << QStringLiteral("alice:s3cret@") << 0;
    QTest::newRow("Basic auth, none given") << true << QString() << 407;
    // tinyproxy's own answer to a wrong password.
    QTest::newRow("Basic auth, wrong password") << true << QStringLiteral("alice:wrong@") << 401;
}

void tst_RealServers::forwardProxy()
{
    QFETCH(bool, wantsPassword);
    QFETCH(QString, credentials);
    QFETCH(int, refusal);
    NginxServer nginx;
    nginx.setPlainListener(true);
    QVERIFY2(startNginx(nginx, m_authority.server()), qPrintable(nginx.error()));
    ForwardProxy proxy;
    if (wantsPassword)
        proxy.setBasicAuth("alice", "s3cret");
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    const QString proxyUrl = QString(proxy.url()).insert(7, credentials);

    // http_connect is the proxy's status for the CONNECT, apart from the status nginx gives inside
    // the tunnel.
    const CurlRun tunnel = curl(
        { "-x", proxyUrl, "--cacert", m_authority.caFile(), "-w", "|%{http_connect}", nginx.httpsUrl("/a") });
    const CurlRun plain = curl({ "-x", proxyUrl, "-w", "|%{http_code}", nginx.httpUrl("/echo") });
    // A tunnel names only host and port, while a plain request through a proxy carries the whole
    // URL in its request line. The proxy logs both lines even when it refuses, so the comparison
    // holds for every row and proves that curl did go through it.
    const QByteArray connectLine = "CONNECT 127.0.0.1:" + QByteArray::number(nginx.tlsPort()) + " HTTP/1.1";
    const QByteArray getLine = "GET " + nginx.httpUrl("/echo").toUtf8() + " HTTP/1.1";
    QCOMPARE(proxy.requestLines(2), QList<QByteArray>({ connectLine, getLine }));
    if (refusal == 0) {
        QVERIFY2(tunnel.exitCode == 0, describe(tunnel));
        QCOMPARE(tunnel.out, QByteArray("first body|200"));
        QVERIFY2(plain.exitCode == 0 && plain.out.endsWith("|200"), describe(plain));
        // The proxy's credentials stop at the proxy.
        QVERIFY2(plain.out.contains("\nauthorization: \n"), plain.out.constData());
        QCOMPARE(nginx.accessLog(2).size(), 2);
    } else {
        const QByteArray status = QByteArray::number(refusal);
        // A refused CONNECT leaves curl without a tunnel, which it reports as exit 56. A refused
        // plain request is an ordinary HTTP answer to curl, so there the status is read from the
        // -w text.
        QVERIFY2(tunnel.exitCode == 56 && tunnel.err.contains("response " + status), describe(tunnel));
        QVERIFY2(plain.out.endsWith('|' + status), describe(plain));
        // Neither refused request may get as far as nginx.
        QCOMPARE(nginx.accessLog().size(), 0);
    }
}

void tst_RealServers::squidProxy_data()
{
    // The enum travels as an int and is cast back in the test, which spares it a metatype
    // declaration.
    QTest::addColumn<int>("auth");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<QString>("curlAuth");
    QTest::addColumn<int>("status"); // of the tunnel
    QTest::addColumn<int>("lines"); // squid's, a challenge answered makes two
    using Auth = SquidProxy::Auth;
    const QString right = QStringLiteral("alice:s3cret@");
    QTest::newRow("open") << int(Auth::None) << false << QString() << QString() << 200 << 1;
    QTest::newRow("open, https proxy") << int(Auth::None) << true << QString() << QString() << 200 << 1;
    // With --proxy-basic curl sends the credentials in its first CONNECT, so squid logs one line
    // whether it accepts them or not.
    QTest::newRow("Basic") << int(Auth::Basic) << false << right << "--proxy-basic" << 200 << 1;
    QTest::newRow("Basic, https proxy") << int(Auth::Basic) << true << right << "--proxy-basic" << 200 << 1;
    QTest::newRow("Basic, none given")
        << int(Auth::Basic) << false << QString() << "--proxy-basic" << 407 << 1;
    QTest::newRow("Basic, wrong password") << int(Auth::Basic) << false << "alice:wrong@"
                                           << "--proxy-basic" << 407 << 1;
    // A Digest answer needs the nonce from the proxy's 407, so the first CONNECT is always turned
    // down and the second decides. A wrong password therefore also leaves two lines.
    QTest::newRow("Digest") << int(Auth::Digest) << false << right << "--proxy-digest" << 200 << 2;
    QTest::newRow("Digest, wrong password") << int(Auth::Digest) << false << "alice:wrong@"
                                            << "--proxy-digest" << 407 << 2;
    // NTLM opens with a negotiate message, gets its challenge in the 407 and completes on the
    // second CONNECT. Without credentials there is nothing to negotiate, and one line remains.
    QTest::newRow("NTLM") << int(Auth::NtlmAnyPassword) << false << right << "--proxy-ntlm" << 200 << 2;
    QTest::newRow("NTLM, none given")
        << int(Auth::NtlmAnyPassword) << false << QString() << "--proxy-ntlm" << 407 << 1;
}

void tst_RealServers::squidProxy()
{
    QFETCH(int, auth);
    QFETCH(bool, tls);
    QFETCH(QString, credentials);
    QFETCH(QString, curlAuth);
    QFETCH(int, status);
    QFETCH(int, lines);
    NginxServer nginx;
    QVERIFY2(startNginx(nginx, m_authority.server()), qPrintable(nginx.error()));
    SquidProxy squid;
    squid.setAuth(SquidProxy::Auth(auth), "alice", "s3cret");
    if (tls)
        squid.setTlsListener(m_authority.server());
    QVERIFY2(squid.start(), qPrintable(squid.error()));

    QString proxyUrl = tls ? squid.tlsUrl() : squid.url();
    proxyUrl.insert(proxyUrl.indexOf("//") + 2, credentials);
    // Two certificates may need checking: --proxy-cacert applies to the proxy's own TLS listener,
    // --cacert to nginx inside the tunnel.
    QStringList arguments = { "-x", proxyUrl, "--proxy-cacert", m_authority.caFile(), "--cacert",
        m_authority.caFile(), "-w", "|%{http_connect}", nginx.httpsUrl("/a") };
    if (!curlAuth.isEmpty())
        arguments.prepend(curlAuth);
    const CurlRun run = curl(arguments);
    const QList<QByteArray> log = squid.accessLog(lines);
    QCOMPARE(log.size(), lines);
    const QByteArray tunnel = " CONNECT 127.0.0.1:" + QByteArray::number(nginx.tlsPort()) + ' ';
    // The last line is the one that counts, as with Digest and NTLM the challenge is logged before
    // it.
    QVERIFY2(log.last().contains(tunnel), log.last().constData());
    if (status == 200) {
        QVERIFY2(run.exitCode == 0 && run.out == "first body|200", describe(run));
        QVERIFY2(log.last().startsWith("TCP_TUNNEL/200 "), log.last().constData());
        // The user name at the end of the log line is checked for Basic and Digest only.
        if (SquidProxy::Auth(auth) == SquidProxy::Auth::Basic
            || SquidProxy::Auth(auth) == SquidProxy::Auth::Digest)
            QVERIFY2(log.last().endsWith(" alice"), log.last().constData());
        QCOMPARE(nginx.accessLog(1).size(), 1);
    } else {
        QVERIFY2(run.exitCode == 56 && run.err.contains("response 407"), describe(run));
        QVERIFY2(log.last().startsWith("TCP_DENIED/407 "), log.last().constData());
        QCOMPARE(nginx.accessLog().size(), 0);
    }
}

void tst_RealServers::socksProxy_data()
{
    QTest::addColumn<int>("userLines");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    // Two settings times three schemes make six rows. socks5h hands the host name to the proxy to
    // resolve, so its row uses a name; the others give an address, and plain SOCKS4 can carry
    // nothing else.
    for (const int lines : { int(SocksProxy::UserLines::CurrentUser), int(SocksProxy::UserLines::Omitted) }) {
        const char *name = lines == int(SocksProxy::UserLines::Omitted) ? "no user lines" : "current user";
        QTest::addRow("socks5, %s", name) << lines << QStringLiteral("socks5") << QStringLiteral("127.0.0.1");
        QTest::addRow("socks5h, %s", name)
            << lines << QStringLiteral("socks5h") << QStringLiteral("localhost");
        QTest::addRow("socks4, %s", name) << lines << QStringLiteral("socks4") << QStringLiteral("127.0.0.1");
    }
}

void tst_RealServers::socksProxy()
{
    QFETCH(int, userLines);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    NginxServer nginx;
    QVERIFY2(startNginx(nginx, m_authority.server()), qPrintable(nginx.error()));
    SocksProxy socks;
    socks.setUserLines(SocksProxy::UserLines(userLines));
    QVERIFY2(socks.start(), qPrintable(socks.error()));

    const CurlRun run = curl({ "-x", socks.url(scheme), "--cacert", m_authority.caFile(), "-w",
        "|%{http_version}", nginx.httpsUrl("/a", host) });
    QVERIFY2(run.exitCode == 0, describe(run));
    QCOMPARE(run.out, QByteArray("first body|2"));
    // The proxy writes address, dot and port. In the socks5h rows the address also shows that it
    // resolved "localhost" itself.
    QCOMPARE(socks.connectedTo(1), QList<QByteArray>({ "127.0.0.1." + QByteArray::number(nginx.tlsPort()) }));
    QCOMPARE(nginx.accessLog(1).size(), 1);
}

void tst_RealServers::stopEndsEveryProcess()
{
    // Held by pointer so that reset() can run the destructor in mid-test; group and port are
    // copied first, as the object is gone afterwards.
    auto socks = std::make_unique<SocksProxy>();
    QVERIFY2(socks->start(), qPrintable(socks->error()));
    const pid_t group = static_cast<pid_t>(socks->processId());
    const quint16 port = socks->port();
    // Needed before the negation: kill() with 0 would address the test's own process group.
    QVERIFY(group > 0);
    // A negative pid addresses a whole process group, and signal 0 delivers nothing but still
    // reports whether the group has a member.
    QCOMPARE(::kill(-group, 0), 0); // dante and the children it forked
    socks.reset();
    QVERIFY(refuses(port));
    QCOMPARE(::kill(-group, 0), -1);
    // ESRCH says that the group is empty. Another error, such as EPERM, would mean that a process
    // is still there.
    QCOMPARE(errno, ESRCH);
}

// A QCoreApplication is enough: curl() and FakeServer need an event loop but no display.
QTEST_GUILESS_MAIN(tst_RealServers)
#include "tst_realservers.moc"
