// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <sys/types.h>

namespace kivotest {

// Servers nobody here wrote, from the system's packages, so the transport is
// tried against other people's reading of HTTP, TLS and the proxy protocols
// and not only against our own FakeServer. Each runs as our child on
// 127.0.0.1, with its configuration and logs in a temporary folder of its own,
// and is stopped with the processes it forked when the object goes. start()
// returns false with error() saying why: a test then fails, never skips, since
// a missing server would otherwise hide a whole class of faults.

// One server program in the foreground in its own process group, so that
// stopping it also ends the children it forks (dante forks a dozen).
class RealServer
{
public:
    RealServer();
    virtual ~RealServer();
    RealServer(const RealServer &) = delete;
    RealServer &operator=(const RealServer &) = delete;

    QString error() const { return m_error; }
    QString dirPath() const { return m_dir.path(); }
    // What the program printed, for a failure message.
    QByteArray output() const;
    // Also its process group's id; 0 when stopped.
    qint64 processId() const { return m_process.processId(); }
    void stop();

protected:
    // What a failure message quotes: its output, and its own log where it
    // writes its complaints.
    virtual QByteArray diagnostics() const { return output(); }
    // Picks portCount free ports, has prepare() write the configuration for
    // them and give the arguments, starts program and waits until every port
    // accepts. A port found free can be taken by a test running beside us
    // before the server binds it: then it tries again with new ports.
    bool launch(const QString &program, const std::function<QStringList()> &prepare, int portCount);
    QList<quint16> ports() const { return m_ports; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    bool writeFile(const QString &name, const QByteArray &bytes);
    void fail(const QString &why) { m_error = why; }
    // Polls until done() holds or a few seconds passed; for logs, which the
    // servers write after the client has its answer.
    void waitUntil(const std::function<bool()> &done);
    // squid takes seconds to end on SIGTERM even told not to wait; its logs
    // are written as it goes, so it can be killed.
    void setStopSignal(int signal) { m_stopSignal = signal; }
    // For a server that drops root: its user must own the folder's files.
    bool chownDir(uid_t owner, gid_t group);

private:
    bool waitForPorts();

    QTemporaryDir m_dir;
    QProcess m_process;
    QList<quint16> m_ports;
    QString m_error;
    QString m_program;
    int m_stopSignal = SIGTERM;
};

// A certificate file and its key, both PEM.
struct TestCertificate
{
    QString certFile;
    QString keyFile;
};

// A private authority made with the openssl command line, and the server
// certificates the TLS rows need. Keys are P-256: made in milliseconds.
class TestAuthority
{
public:
    TestAuthority();
    bool create(); // false: error() says why
    QString error() const { return m_error; }

    QString caFile() const; // the authority's certificate, for caFile / --cacert
    // For 127.0.0.1 and localhost (subjectAltName IP and DNS), valid now.
    TestCertificate server() const { return m_server; }
    // The same names, but its time ended years ago.
    TestCertificate expired() const { return m_expired; }
    // Valid, signed by the authority, but for wrong.test only.
    TestCertificate wrongName() const { return m_wrongName; }
    // For 127.0.0.1 and localhost, valid, but signed by nobody the caFile knows.
    TestCertificate selfSigned() const { return m_selfSigned; }

private:
    bool run(const QStringList &arguments);
    bool issue(const QString &name, const QString &commonName, const QString &altNames, bool expired,
        TestCertificate *out);

    QTemporaryDir m_dir;
    QString m_error;
    TestCertificate m_server;
    TestCertificate m_expired;
    TestCertificate m_wrongName;
    TestCertificate m_selfSigned;
};

// One line of nginx's access log: which connection carried which request, so
// a test sees reuse (many requests on one connection) and the protocol.
struct NginxLogLine
{
    QByteArray request; // "GET /a HTTP/2.0"
    QByteArray protocol; // "HTTP/2.0", "HTTP/1.1"
    qint64 connection = 0; // nginx's serial number of the connection
    int connectionRequests = 0; // 1 for the first request on it
    int status = 0;
    QByteArray tlsProtocol; // "TLSv1.3"; "-" on the plain listener
    QByteArray cookie; // the Cookie header as received; "-" when none

    QByteArray method() const { return request.left(request.indexOf(' ')); }
    QByteArray target() const; // the request target, as received
};

// nginx with TLS (HTTP/2 and HTTP/1.1 chosen by ALPN) and an optional plain
// listener. Routes are set before start().
class NginxServer : public RealServer
{
public:
    void setCertificate(const TestCertificate &certificate) { m_certificate = certificate; }
    void setHttp2(bool on) { m_http2 = on; } // off: an HTTP/1.1-only TLS server
    void setPlainListener(bool on) { m_plain = on; }
    // The plain listener speaks HTTP/2 with prior knowledge and nothing
    // else: a server an HTTP/1.1 client cannot talk to.
    void setPlainHttp2Only(bool on) { m_plainHttp2 = on; }
    // nginx's ssl_protocols (e.g. "TLSv1.1") and ssl_ciphers: a server too old
    // for the client. Old versions need "DEFAULT:@SECLEVEL=0" as the ciphers.
    void setTlsProtocols(const QByteArray &protocols, const QByteArray &ciphers = {});

    // Exactly these bytes at path (any content, served from a file).
    void addBody(
        const QByteArray &path, const QByteArray &body, const QByteArray &contentType = "text/plain");
    // A redirect with the Location exactly as given (relative stays relative),
    // optionally setting a cookie ("sess=abc123") on the way.
    void addRedirect(const QByteArray &path, const QByteArray &location, int status = 302,
        const QByteArray &setCookie = {});
    // The request's head as nginx read it, as lines "method: ", "target: ",
    // "protocol: ", then "host", "user-agent", "accept", "accept-encoding",
    // "cookie", "authorization", "content-type", "content-length",
    // "connection", "expect" (empty after ": " when absent). For the full head
    // use addProxy() to a FakeServer.
    void addEcho(const QByteArray &path);
    // Hands everything under prefix to upstream ("http://127.0.0.1:PORT"), so
    // a recording server sees the head nginx forwards; X-Rig-Protocol tells it
    // what the client spoke to nginx. Bodies are streamed, any size.
    void addProxy(const QByteArray &prefix, const QString &upstream);
    // Extra lines inside the server block, for what the above cannot say.
    void addDirectives(const QByteArray &lines) { m_extra += lines + '\n'; }

    bool start();

    quint16 tlsPort() const { return ports().value(0); }
    quint16 plainPort() const { return m_plain ? ports().value(1) : 0; }
    // "https://HOST:PORT" + path; host "localhost" tries the DNS name.
    QString httpsUrl(
        const QString &path = QString(), const QString &host = QStringLiteral("127.0.0.1")) const;
    QString httpUrl(const QString &path = QString()) const;

    // The access log, once it has at least `lines` lines: nginx writes a line
    // after the answer has left, so a client may see the answer first. Fewer
    // only when they did not come within a few seconds.
    QList<NginxLogLine> accessLog(int lines = 0);
    QByteArray errorLog() const;

protected:
    QByteArray diagnostics() const override { return output() + errorLog(); }

private:
    QByteArray config() const;
    QList<NginxLogLine> readLog() const;

    TestCertificate m_certificate;
    bool m_http2 = true;
    bool m_plain = false;
    bool m_plainHttp2 = false;
    QByteArray m_protocols;
    QByteArray m_ciphers;
    QByteArray m_routes;
    QByteArray m_extra;
    int m_bodies = 0;
};

// tinyproxy as an HTTP proxy: plain requests and CONNECT to any port, from
// 127.0.0.1; optionally wanting Basic auth. It answers 407 when no
// credentials come, but 401 to a wrong password, to CONNECT too.
class ForwardProxy : public RealServer
{
public:
    void setBasicAuth(const QString &user, const QString &password);
    bool start();

    quint16 port() const { return ports().value(0); }
    QString url() const; // "http://127.0.0.1:PORT", no credentials
    // "METHOD target VERSION" of every request it read, answered or refused
    // (a 407 is in here too), from its log; waits for `lines` like accessLog().
    QList<QByteArray> requestLines(int lines = 0);
    QByteArray log() const;

protected:
    QByteArray diagnostics() const override { return output() + log(); }

private:
    QList<QByteArray> readRequestLines() const;

    QString m_user;
    QString m_password;
};

// squid as an HTTP proxy, for what tinyproxy cannot be: a proxy wanting
// Digest or NTLM, and an https:// proxy (TLS between client and proxy).
class SquidProxy : public RealServer
{
public:
    // NTLM is squid's fake helper: it takes any user and password, so a row
    // shows the handshake, not the checking of a password.
    enum class Auth { None, Basic, Digest, NtlmAnyPassword };
    SquidProxy();
    ~SquidProxy() override;
    void setAuth(Auth auth, const QString &user = {}, const QString &password = {});
    // A second listener speaking TLS with this certificate.
    void setTlsListener(const TestCertificate &certificate) { m_certificate = certificate; }
    bool start();

    quint16 port() const { return ports().value(0); }
    quint16 tlsPort() const { return m_certificate.certFile.isEmpty() ? 0 : ports().value(1); }
    QString url() const; // "http://127.0.0.1:PORT"
    QString tlsUrl() const; // "https://127.0.0.1:PORT"
    // "RESULT/STATUS METHOD target user" per request, e.g. "TCP_TUNNEL/200
    // CONNECT 127.0.0.1:8443 alice", "TCP_DENIED/407 GET http://... -"; squid
    // writes a tunnel's line when it closes. Waits like NginxServer::accessLog().
    QList<QByteArray> accessLog(int lines = 0);

protected:
    QByteArray diagnostics() const override;

private:
    QList<QByteArray> readAccessLog() const;
    QStringList prepare();
    void removeSegments() const;

    QString m_service; // names its shared memory segments, unlike any other squid's

    Auth m_auth = Auth::None;
    QString m_user;
    QString m_password;
    TestCertificate m_certificate;
    uid_t m_owner = 0;
    gid_t m_ownerGroup = 0;
};

// dante as a SOCKS server on 127.0.0.1, to 127.0.0.1 only: v5 without
// authentication (names resolved by the client or by dante) and v4. Not v4a:
// dante refuses a name sent that way (curl reports error 91).
class SocksProxy : public RealServer
{
public:
    // dante's user.privileged / user.unprivileged: named after the current
    // user, or left out (dante then stays the user it was started as). Both
    // work as root and as anyone else; a name other than ours would need root.
    enum class UserLines { CurrentUser, Omitted };
    void setUserLines(UserLines lines) { m_userLines = lines; }
    bool start();

    quint16 port() const { return ports().value(0); }
    QString url(const QString &scheme = QStringLiteral("socks5")) const; // "socks5://127.0.0.1:PORT"
    // "127.0.0.1.PORT" of every destination it connected a client to; waits
    // for `count` like NginxServer::accessLog().
    QList<QByteArray> connectedTo(int count = 0);
    QByteArray log() const;

protected:
    QByteArray diagnostics() const override { return output() + log(); }

private:
    QList<QByteArray> readConnectedTo() const;

    UserLines m_userLines = UserLines::CurrentUser;
};

} // namespace kivotest
