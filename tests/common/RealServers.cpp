// SPDX-License-Identifier: MIT
#include "RealServers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kivotest {

namespace {

// Runs real server programs (nginx, tinyproxy, squid, danted) as child processes on loopback
// ports, and makes test certificates with openssl. Each start() hands launch() a function that
// writes the configuration; launch() picks new ports for each try, so that function must read them
// anew. Errors travel through one text: a function that sets it stops the launch. What the servers
// saw is read back from log files in their temporary folder, polled until enough lines are there
// or time runs out. Options and routes become configuration text, so they must be set before
// start().
constexpr int kStartMs = 10000; // a loaded 2-core CI machine, all servers at once
// stop() can wait this long twice: once after the stop signal and once more after SIGKILL.
constexpr int kStopMs = 5000;
constexpr int kPollMs = 20;
constexpr int kConnectMs = 200;
// Further tries are for a port that another program took between freePorts() and the server's own
// bind.
constexpr int kLaunchTries = 4;
constexpr int kLogMs = 5000;

const QHostAddress kLoopback = QHostAddress(QHostAddress::LocalHost);

// Distinct ports free a moment ago: each is held until all are found.
QList<quint16> freePorts(int count)
{
    // The probes close when this vector goes out of scope on return, so the server can bind the
    // ports next. One failed listen gives an empty list, which launch() reports.
    std::vector<std::unique_ptr<QTcpServer>> probes;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QTcpServer>());
        if (!probes.back()->listen(kLoopback, 0))
            return {};
        ports.append(probes.back()->serverPort());
    }
    return ports;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that is not there yet reads as empty, so the log readers can poll before the server
    // has created it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A path inside a configuration line, quoted for nginx and tinyproxy.
QByteArray quoted(const QString &path)
{
    QByteArray bytes = QFile::encodeName(path);
    // Backslashes go first, or the ones put before the quotes would be doubled too: a"b\c becomes
    // "a\"b\\c".
    bytes.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + bytes + '"';
}

QString currentUserName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    // A uid with no passwd entry, as containers may have, gives an empty name, which
    // SocksProxy::start() turns into an error.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

} // namespace

// ---- RealServer ------------------------------------------------------------

RealServer::RealServer()
{
    // The children a server forks are reparented to us when it ends, so that
    // stop() can reap them instead of leaving zombies to an init that may not.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Both streams end up in output.txt, where launch() looks for the reason of a failed start.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own group, and its end with ours should a test die unstopped (a
    // server that changes its user, as squid does as root, loses the latter).
    m_process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

RealServer::~RealServer()
{
    // Does nothing when the process has already ended, so a derived class may call stop() earlier
    // in its own destructor.
    stop();
}

QByteArray RealServer::output() const
{
    return readAll(m_dir.filePath(QStringLiteral("output.txt")));
}

bool RealServer::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    // Truncating matters on a further try: launch() has the configuration written again under the
    // same name with other ports.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

void RealServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Read while the process runs: once it has ended, processId() is 0, and a signal to group 0
    // would go to our own group. The child made itself a group leader, so its pid names the whole
    // group.
    const pid_t group = static_cast<pid_t>(m_process.processId());
    ::kill(-group, m_stopSignal);
    // QProcess has to reap the server itself before the waitpid() below, which would otherwise
    // take the exit status away from it.
    if (!m_process.waitForFinished(kStopMs)) {
        ::kill(-group, SIGKILL);
        m_process.waitForFinished(kStopMs);
    }
    // Whatever of the group outlived its parent is ours now (subreaper).
    // Killed, they cannot fork again: the wait ends.
    ::kill(-group, SIGKILL);
    for (;;) {
        const pid_t reaped = ::waitpid(-group, nullptr, 0);
        if (reaped < 0 && errno != EINTR)
            break; // ECHILD: none left
    }
}

// Makes up to four tries, each with new ports, a configuration from prepare() and a new process,
// until every port accepts a connection. prepare() runs after the ports are chosen because it
// writes them into the configuration. On failure the server is stopped and m_error says why.
bool RealServer::launch(const QString &program, const std::function<QStringList()> &prepare, int portCount)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    m_program = program;
    for (int attempt = 0; attempt < kLaunchTries; ++attempt) {
        stop();
        m_ports = freePorts(portCount);
        if (m_ports.isEmpty()) {
            m_error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        // Cleared so that prepare() can report through it: the argument list alone cannot tell a
        // failure, as an empty one would be valid.
        m_error.clear();
        const QStringList arguments = prepare();
        if (!m_error.isEmpty())
            return false;
        // QProcess truncates this file at each start, so output() holds only the words of the
        // current try.
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("output.txt")));
        m_process.setWorkingDirectory(m_dir.path());
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(kStartMs)) {
            m_error = QStringLiteral("%1 did not start: %2").arg(program, m_process.errorString());
            return false;
        }
        if (waitForPorts())
            return true;
        const QByteArray said = output();
        // Another try helps only when a port was taken in the meantime; a bad configuration would
        // fail the same way with other ports.
        if (!said.contains("in use"))
            break;
    }
    stop();
    // The old m_error becomes part of the new one, and only the last 2000 bytes of output are
    // quoted. All four values go in with one arg() call, so percent signs in the output are not
    // taken for place markers.
    m_error = QStringLiteral("%1 did not come up on 127.0.0.1 ports %2 (%3): %4")
                  .arg(
                      program,
                      [this] {
                          QStringList list;
                          for (quint16 port : m_ports)
                              list << QString::number(port);
                          return list.join(u',');
                      }(),
                      m_error, QString::fromLocal8Bit(output().right(2000)));
    return false;
}

// Asks done() first, then about every 20 ms for some five seconds. Running out of time is no error
// here: the callers return what they have read by then.
void RealServer::waitUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(kLogMs);
    while (!done() && !deadline.hasExpired()) {
        // True means the process ended during this very wait, so done() is asked once more for its
        // last lines. On the round after that the wait fails with nothing running, and the loop
        // ends.
        if (!m_process.waitForFinished(kPollMs) && m_process.state() == QProcess::NotRunning)
            break; // nothing more will come
    }
}

// Hands over the folder itself and its direct entries; what lies deeper keeps its owner. The first
// failure ends it, with the entries before that already changed.
bool RealServer::chownDir(uid_t owner, gid_t group)
{
    QStringList paths = { m_dir.path() };
    for (const QString &name : QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        paths.append(m_dir.filePath(name));
    for (const QString &path : paths) {
        if (::chown(QFile::encodeName(path).constData(), owner, group) != 0) {
            m_error = QStringLiteral("cannot hand %1 to uid %2").arg(path).arg(owner);
            return false;
        }
    }
    return true;
}

bool RealServer::waitForPorts()
{
    // One deadline covers all ports together. It is checked only after a failed connection, so
    // ports that already listen are still struck off the list.
    const QDeadlineTimer deadline(kStartMs);
    QList<quint16> waiting = m_ports;
    while (!waiting.isEmpty()) {
        // A server that has exited will not open its ports any more, so this returns at once
        // instead of using up the ten seconds.
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("it exited with %1").arg(m_process.exitCode());
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(kLoopback, waiting.first());
        if (probe.waitForConnected(kConnectMs)) {
            // Being let in is proof enough, so the connection is dropped without a request. Squid
            // logs even that, and readAccessLog() leaves such lines out.
            probe.abort();
            waiting.removeFirst();
            continue;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("nothing listened within %1 ms").arg(kStartMs);
            return false;
        }
        m_process.waitForFinished(kPollMs); // the pause between polls; ends early if it exits
    }
    return true;
}

// ---- TestAuthority ---------------------------------------------------------

TestAuthority::TestAuthority() = default;

QString TestAuthority::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

bool TestAuthority::run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // No user's or system's openssl.cnf: only what the arguments say.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), m_dir.filePath(QStringLiteral("ca.cnf")));
    openssl.setProcessEnvironment(environment);
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() also fails when openssl could not be started, so a missing program ends up
    // here too, with errorString() naming the cause.
    if (!openssl.waitForFinished(kStartMs) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.value(0), openssl.errorString(),
                          QString::fromLocal8Bit(openssl.readAll().right(2000)));
        return false;
    }
    return true;
}

// Makes a key and a signing request, then has the authority sign it; out is filled only when both
// commands went well. altNames is in openssl's own form, such as DNS:wrong.test. The key stays
// unencrypted (-nodes), so a server can load it without asking for a passphrase.
bool TestAuthority::issue(const QString &name, const QString &commonName, const QString &altNames,
    bool expired, TestCertificate *out)
{
    const QString key = m_dir.filePath(name + QStringLiteral(".key"));
    const QString request = m_dir.filePath(name + QStringLiteral(".csr"));
    const QString cert = m_dir.filePath(name + QStringLiteral(".pem"));
    const QString extensions = m_dir.filePath(name + QStringLiteral(".ext"));
    {
        // The block closes the file, so that its text is on disk when openssl reads it. The
        // section name must match the -extensions argument below.
        QFile file(extensions);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("[server]\nsubjectAltName = " + altNames.toUtf8()
            + "\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\nextendedKeyUsage = serverAuth\n");
    }
    if (!run({ "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", request, "-subj", "/CN=" + commonName }))
        return false;
    // openssl ca, unlike x509, sets any validity, the past included.
    QStringList sign = { "ca", "-batch", "-config", m_dir.filePath(QStringLiteral("ca.cnf")), "-cert",
        caFile(), "-keyfile", m_dir.filePath(QStringLiteral("ca.key")), "-in", request, "-out", cert,
        "-notext", "-extfile", extensions, "-extensions", "server" };
    // Both dates lie in the past. create() gives this certificate the same names as the good one,
    // so a client can object to nothing but its time.
    if (expired)
        sign << "-startdate"
             << "20200101000000Z"
             << "-enddate"
             << "20200201000000Z";
    else
        sign << "-days"
             << "30";
    if (!run(sign))
        return false;
    *out = { cert, key };
    return true;
}

// The order matters: the configuration, the empty index and the serial number must exist before
// the first command, and the authority's own certificate before issue() signs with it.
bool TestAuthority::create()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    QFile config(m_dir.filePath(QStringLiteral("ca.cnf")));
    QFile index(m_dir.filePath(QStringLiteral("index.txt")));
    QFile serial(m_dir.filePath(QStringLiteral("serial")));
    if (!config.open(QIODevice::WriteOnly) || !index.open(QIODevice::WriteOnly)
        || !serial.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the authority's files in %1").arg(m_dir.path());
        return false;
    }
    // unique_subject = no lets the index take both the good and the expired certificate, which
    // share the name 127.0.0.1. The empty dn section satisfies req, while -subj gives the name
    // itself.
    config.write("[ca]\ndefault_ca = rig\n"
                 "[rig]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                 "policy = anything\nunique_subject = no\n"
                 "[anything]\ncommonName = supplied\n"
                 "[req]\ndistinguished_name = dn\n[dn]\n");
    // Closed by hand, as openssl reads the files while these objects still live and could hold the
    // bytes in their buffers.
    config.close();
    serial.write("1000\n");
    serial.close();
    index.close();

    const QString caKey = m_dir.filePath(QStringLiteral("ca.key"));
    const QStringList ecKey = { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
    if (!run(QStringList { "req", "-x509" } + ecKey
            + QStringList { "-keyout", caKey, "-out", caFile(), "-days", "30", "-subj",
                "/CN=Kivo Test Authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign" }))
        return false;
    // Clients match the host against the alternative names, so both the address and localhost are
    // listed.
    const QString local = QStringLiteral("IP:127.0.0.1,DNS:localhost");
    if (!issue(QStringLiteral("server"), QStringLiteral("127.0.0.1"), local, false, &m_server)
        || !issue(QStringLiteral("expired"), QStringLiteral("127.0.0.1"), local, true, &m_expired)
        || !issue(QStringLiteral("wrongname"), QStringLiteral("wrong.test"), QStringLiteral("DNS:wrong.test"),
            false, &m_wrongName))
        return false;
    // Signed with its own key and not by the authority: caFile() does not vouch for it, though its
    // names match.
    m_selfSigned = { m_dir.filePath(QStringLiteral("selfsigned.pem")),
        m_dir.filePath(QStringLiteral("selfsigned.key")) };
    return run(QStringList { "req", "-x509" } + ecKey
        + QStringList { "-keyout", m_selfSigned.keyFile, "-out", m_selfSigned.certFile, "-days", "30",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=" + local });
}

// ---- NginxServer -----------------------------------------------------------

QByteArray NginxLogLine::target() const
{
    // Cuts between the outer spaces, so a target with spaces in it stays whole: "GET /a?b=1
    // HTTP/1.1" has them at 3 and 10 and gives the six bytes "/a?b=1". With fewer than two spaces
    // the result is empty.
    const int first = request.indexOf(' ');
    const int last = request.lastIndexOf(' ');
    return first < 0 || last <= first ? QByteArray() : request.mid(first + 1, last - first - 1);
}

void NginxServer::setTlsProtocols(const QByteArray &protocols, const QByteArray &ciphers)
{
    // For an empty value config() writes no line at all, which leaves nginx its default.
    m_protocols = protocols;
    m_ciphers = ciphers;
}

void NginxServer::addBody(const QByteArray &path, const QByteArray &body, const QByteArray &contentType)
{
    // The counter gives each body a file of its own, so one route does not overwrite the bytes of
    // another.
    const QString name = QStringLiteral("body%1").arg(++m_bodies);
    if (!writeFile(name, body))
        return; // start() reports it
    // An exact location (=) wins over the prefixes of addProxy(), so single answers can sit under
    // a proxied path.
    m_routes += "    location = " + path + " { default_type \"" + contentType + "\"; alias "
        + quoted(filePath(name)) + "; }\n";
}

void NginxServer::addRedirect(
    const QByteArray &path, const QByteArray &location, int status, const QByteArray &setCookie)
{
    m_routes += "    location = " + path + " {\n";
    // Without "always" nginx adds the header for a fixed set of statuses only, and the status here
    // is the caller's choice.
    if (!setCookie.isEmpty())
        m_routes += "      add_header Set-Cookie \"" + setCookie + "\" always;\n";
    m_routes += "      return " + QByteArray::number(status) + " \"" + location + "\";\n    }\n";
}

// nginx fills in the variables for each request, so the body tells what arrived; a header that was
// not sent leaves its value empty. The doubled backslashes leave \n for nginx to turn into line
// ends.
void NginxServer::addEcho(const QByteArray &path)
{
    m_routes += "    location = " + path
        + " {\n"
          "      default_type text/plain;\n"
          "      return 200 \"method: $request_method\\ntarget: $request_uri\\nprotocol: $server_protocol\\n"
          "host: $http_host\\nuser-agent: $http_user_agent\\naccept: $http_accept\\n"
          "accept-encoding: $http_accept_encoding\\ncookie: $http_cookie\\nauthorization: "
          "$http_authorization\\n"
          "content-type: $http_content_type\\ncontent-length: $http_content_length\\n"
          "connection: $http_connection\\nexpect: $http_expect\\n\";\n"
          "    }\n";
}

// Passes the client's Host on instead of the upstream's. As this hop speaks HTTP/1.1 whatever the
// client used, X-Rig-Protocol carries the client's version along. With both kinds of buffering
// off, bodies pass in either direction as they come.
void NginxServer::addProxy(const QByteArray &prefix, const QString &upstream)
{
    m_routes += "    location " + prefix + " {\n      proxy_pass " + upstream.toUtf8()
        + ";\n"
          "      proxy_http_version 1.1;\n"
          "      proxy_set_header Host $http_host;\n"
          "      proxy_set_header X-Rig-Protocol $server_protocol;\n"
          "      proxy_buffering off;\n"
          "      proxy_request_buffering off;\n"
          "    }\n";
}

// The pid file, the logs and the temporary files are all pointed into the server's own folder, so
// nginx needs no rights elsewhere and several can run side by side.
QByteArray NginxServer::config() const
{
    const auto path = [this](const char *name) { return quoted(filePath(QString::fromLatin1(name))); };
    QByteArray c;
    // In the foreground and as one process, so the child that QProcess watches is nginx itself.
    c += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    c += "pid " + path("nginx.pid") + ";\n";
    c += "error_log " + path("error.log") + " info;\n";
    c += "events { worker_connections 512; }\n";
    c += "http {\n";
    // nginx creates these folders at start, whether used or not, and its built-in places may not
    // be writable.
    for (const char *kind : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
        c += QByteArray("  ") + kind + "_temp_path "
            + quoted(filePath(QString::fromLatin1(kind) + QStringLiteral("_temp"))) + ";\n";
    c += "  default_type application/octet-stream;\n";
    // Zero lifts the size limit, so large uploads are not refused with 413.
    c += "  client_max_body_size 0;\n";
    // Location goes out as addRedirect() wrote it; nginx would otherwise turn a relative one into
    // a full URL.
    c += "  absolute_redirect off;\n";
    c += "  server_tokens off;\n";
    // Seven fields with tabs between them, in the order readLog() takes them apart; both must
    // change together.
    c += "  log_format rig \"$request\\t$server_protocol\\t$connection\\t$connection_requests\\t$status"
         "\\t$ssl_protocol\\t$http_cookie\";\n";
    c += "  access_log " + path("access.log") + " rig;\n";
    c += "  server {\n";
    c += "    listen 127.0.0.1:" + QByteArray::number(ports().value(0)) + " ssl" + (m_http2 ? " http2" : "")
        + ";\n";
    // start() asks for a second port only when m_plain is set; the first is for TLS, the second
    // for plain HTTP.
    if (m_plain)
        c += "    listen 127.0.0.1:" + QByteArray::number(ports().value(1)) + (m_plainHttp2 ? " http2" : "")
            + ";\n";
    c += "    server_name localhost;\n";
    c += "    ssl_certificate " + quoted(m_certificate.certFile) + ";\n";
    c += "    ssl_certificate_key " + quoted(m_certificate.keyFile) + ";\n";
    if (!m_protocols.isEmpty())
        c += "    ssl_protocols " + m_protocols + ";\n";
    if (!m_ciphers.isEmpty())
        c += "    ssl_ciphers \"" + m_ciphers + "\";\n";
    c += m_routes;
    c += m_extra;
    c += "  }\n}\n";
    return c;
}

bool NginxServer::start()
{
    if (!error().isEmpty())
        return false; // a route's body could not be written
    if (m_certificate.certFile.isEmpty()) {
        fail(QStringLiteral("nginx needs a certificate (setCertificate)"));
        return false;
    }
    return launch(
        QStringLiteral("nginx"),
        [this] {
            // An empty list is enough here, as writeFile() has set the error that launch() checks.
            if (!writeFile(QStringLiteral("nginx.conf"), config()))
                return QStringList();
            // -e: nginx opens its error log before reading the configuration.
            return QStringList { "-e", filePath(QStringLiteral("error.log")), "-p", dirPath() + u'/', "-c",
                filePath(QStringLiteral("nginx.conf")) };
        },
        m_plain ? 2 : 1);
}

QString NginxServer::httpsUrl(const QString &path, const QString &host) const
{
    // The path is put in last, so that escapes such as %20 in it are not taken for place markers
    // by a later arg().
    return QStringLiteral("https://%1:%2%3").arg(host).arg(tlsPort()).arg(path);
}

QString NginxServer::httpUrl(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(plainPort()).arg(path);
}

// nginx logs a request once it is done with it, which may be after the client has its answer;
// hence the wait. The result may hold more lines than count, or fewer when time ran out.
QList<NginxLogLine> NginxServer::accessLog(int count)
{
    QList<NginxLogLine> lines;
    waitUntil([&] {
        lines = readLog();
        return lines.size() >= count;
    });
    return lines;
}

QList<NginxLogLine> NginxServer::readLog() const
{
    QList<NginxLogLine> lines;
    for (const QByteArray &text : readAll(filePath(QStringLiteral("access.log"))).split('\n')) {
        const QList<QByteArray> fields = text.split('\t');
        // The text behind the last line end is empty and counts as one field; it is skipped with
        // any other short line.
        if (fields.size() < 7)
            continue;
        NginxLogLine line;
        line.request = fields[0];
        line.protocol = fields[1];
        line.connection = fields[2].toLongLong();
        line.connectionRequests = fields[3].toInt();
        line.status = fields[4].toInt();
        line.tlsProtocol = fields[5];
        line.cookie = fields[6];
        lines.append(line);
    }
    return lines;
}

QByteArray NginxServer::errorLog() const
{
    return readAll(filePath(QStringLiteral("error.log")));
}

// ---- ForwardProxy ----------------------------------------------------------

void ForwardProxy::setBasicAuth(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
}

bool ForwardProxy::start()
{
    return launch(
        QStringLiteral("tinyproxy"),
        [this] {
            QByteArray c;
            c += "Port " + QByteArray::number(port()) + "\n";
            c += "Listen 127.0.0.1\n";
            c += "Timeout 60\nMaxClients 100\n";
            c += "LogFile " + quoted(filePath(QStringLiteral("proxy.log"))) + "\n";
            c += "LogLevel Info\n";
            c += "PidFile " + quoted(filePath(QStringLiteral("proxy.pid"))) + "\n";
            // Its Via would be one more header between what the client sent
            // and what the server read.
            c += "DisableViaHeader Yes\n";
            c += "Allow 127.0.0.1\n";
            // No ConnectPort line: CONNECT to every port.
            if (!m_user.isEmpty())
                c += "BasicAuth " + m_user.toUtf8() + ' ' + m_password.toUtf8() + "\n";
            if (!writeFile(QStringLiteral("tinyproxy.conf"), c))
                return QStringList();
            // -d keeps tinyproxy in the foreground, so that QProcess holds the proxy itself.
            return QStringList { "-d", "-c", filePath(QStringLiteral("tinyproxy.conf")) };
        },
        1);
}

QString ForwardProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QByteArray ForwardProxy::log() const
{
    return readAll(filePath(QStringLiteral("proxy.log")));
}

QList<QByteArray> ForwardProxy::requestLines(int count)
{
    QList<QByteArray> lines;
    waitUntil([&] {
        lines = readRequestLines();
        return lines.size() >= count;
    });
    return lines;
}

QList<QByteArray> ForwardProxy::readRequestLines() const
{
    // After the marker come the descriptor's number and "): ", so the next colon ends the prefix:
    // "]: Request (file descriptor 7): GET /a HTTP/1.1" gives "GET /a HTTP/1.1".
    static const QByteArray marker = "]: Request (file descriptor ";
    QList<QByteArray> lines;
    for (const QByteArray &text : log().split('\n')) {
        const int at = text.indexOf(marker);
        if (at < 0)
            continue;
        const int colon = text.indexOf(": ", at + marker.size());
        if (colon >= 0)
            lines.append(text.mid(colon + 2).trimmed());
    }
    return lines;
}

// ---- SquidProxy ------------------------------------------------------------

SquidProxy::SquidProxy()
{
    static int instances = 0;
    // The process id and a counter keep the names apart, across test programs and within one: the
    // second squid of process 4711 is kivorig4711n2.
    m_service = QStringLiteral("kivorig%1n%2").arg(::getpid()).arg(++instances);
}

SquidProxy::~SquidProxy()
{
    // The base class would stop squid too, but only after this body, when removeSegments() had
    // already run.
    stop();
    removeSegments();
}

// Even a single squid keeps a few segments in /dev/shm named after its
// service name (-n); killed, it leaves them behind.
void SquidProxy::removeSegments() const
{
    const QDir shm(QStringLiteral("/dev/shm"));
    // The hyphen ends the name, so cleaning up for a name ending in n1 leaves the segments of n10
    // alone.
    for (const QString &name : shm.entryList({ m_service + QStringLiteral("-*") }, QDir::Files))
        ::shm_unlink(QFile::encodeName(u'/' + name).constData());
}

QByteArray SquidProxy::diagnostics() const
{
    return output() + readAll(filePath(QStringLiteral("cache.log")));
}

void SquidProxy::setAuth(Auth auth, const QString &user, const QString &password)
{
    m_auth = auth;
    m_user = user;
    m_password = password;
}

// Writes the whole configuration for one try and returns squid's arguments, or an empty list with
// the error set.
QStringList SquidProxy::prepare()
{
    const auto path
        = [this](const char *name) { return QFile::encodeName(filePath(QString::fromLatin1(name))); };
    QByteArray c;
    c += "http_port 127.0.0.1:" + QByteArray::number(port()) + "\n";
    if (!m_certificate.certFile.isEmpty()) {
        // Copies: squid's helpers and workers may run as another user, who
        // cannot read the authority's folder.
        if (!writeFile(QStringLiteral("proxy-cert.pem"), readAll(m_certificate.certFile))
            || !writeFile(QStringLiteral("proxy-key.pem"), readAll(m_certificate.keyFile)))
            return {};
        c += "https_port 127.0.0.1:" + QByteArray::number(ports().value(1))
            + " tls-cert=" + path("proxy-cert.pem") + " tls-key=" + path("proxy-key.pem") + "\n";
    }
    c += "pid_filename " + path("squid.pid") + "\n";
    c += "cache_log " + path("cache.log") + "\n";
    // Result and status, method, URL and user name, in lines that accessLog() returns whole and
    // unparsed.
    c += "logformat rig %Ss/%>Hs %rm %ru %un\n";
    c += "access_log stdio:" + path("access.log") + " rig\n";
    c += "cache_store_log none\ncache deny all\ncache_mem 8 MB\n";
    c += "coredump_dir " + QFile::encodeName(dirPath()) + "\n";
    c += "netdb_filename none\nshutdown_lifetime 0 seconds\nvisible_hostname proxy.test\n";
    // No headers of its own between what the client sent and the server read.
    c += "via off\nforwarded_for transparent\n";
    if (::geteuid() == 0) {
        // squid will not stay root; its user must own what it reads and writes.
        const passwd *proxyUser = ::getpwnam("proxy");
        if (!proxyUser)
            proxyUser = ::getpwnam("nobody");
        if (!proxyUser) {
            fail(QStringLiteral("squid runs as root only as another user: no user proxy or nobody"));
            return {};
        }
        c += "cache_effective_user " + QByteArray(proxyUser->pw_name) + "\n";
        // Kept for chownDir() at the end, when all the files exist.
        m_owner = proxyUser->pw_uid;
        m_ownerGroup = proxyUser->pw_gid;
    }
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    switch (m_auth) {
    case Auth::None:
        break;
    case Auth::Basic: {
        // basic_ncsa_auth reads crypt() hashes; openssl makes one.
        QProcess openssl;
        // The password goes in through standard input, and closing the channel tells openssl that
        // no more will come.
        openssl.start(QStringLiteral("openssl"), { "passwd", "-apr1", "-stdin" });
        openssl.write(password + '\n');
        openssl.closeWriteChannel();
        if (!openssl.waitForFinished(kStartMs) || openssl.exitCode() != 0) {
            fail(QStringLiteral("openssl passwd failed: %1")
                     .arg(QString::fromLocal8Bit(openssl.readAllStandardError())));
            return {};
        }
        // The hash comes with a line end of its own, so it is trimmed before one is added.
        if (!writeFile(
                QStringLiteral("passwords"), user + ':' + openssl.readAllStandardOutput().trimmed() + '\n'))
            return {};
        c += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + path("passwords") + "\n";
        c += "auth_param basic realm proxy.test\n";
        break;
    }
    case Auth::Digest:
        // This helper gets the password as it stands, since a digest cannot be computed from a
        // crypt() hash as in the Basic case.
        if (!writeFile(QStringLiteral("passwords"), user + ':' + password + '\n'))
            return {};
        c += "auth_param digest program /usr/lib/squid/digest_file_auth " + path("passwords") + "\n";
        c += "auth_param digest realm proxy.test\n";
        break;
    case Auth::NtlmAnyPassword:
        c += "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n";
        break;
    }
    c += "acl local src 127.0.0.0/8\n";
    // squid takes the first rule that matches, so the final deny all meets only what was not let
    // in before. With authed in the rule, squid answers 407 until the client has given its
    // credentials.
    if (m_auth == Auth::None) {
        c += "http_access allow local\n";
    } else {
        c += "acl authed proxy_auth REQUIRED\n";
        c += "http_access allow local authed\n";
    }
    c += "http_access deny all\n";
    if (!writeFile(QStringLiteral("squid.conf"), c))
        return {};
    // After the last writeFile(), as each new file belongs to root until it is handed over.
    if (m_owner != 0 && !chownDir(m_owner, m_ownerGroup))
        return {};
    removeSegments(); // of a try before
    // -N keeps squid in the foreground as a single process; -n sets the name that removeSegments()
    // looks for.
    return { "-N", "-n", m_service, "-f", filePath(QStringLiteral("squid.conf")) };
}

bool SquidProxy::start()
{
    // Set before launch(), which itself calls stop() between tries and after a failure.
    setStopSignal(SIGKILL);
    return launch(
        QStringLiteral("squid"), [this] { return prepare(); }, m_certificate.certFile.isEmpty() ? 1 : 2);
}

QString SquidProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString SquidProxy::tlsUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(tlsPort());
}

QList<QByteArray> SquidProxy::accessLog(int count)
{
    QList<QByteArray> lines;
    waitUntil([&] {
        lines = readAccessLog();
        return lines.size() >= count;
    });
    return lines;
}

QList<QByteArray> SquidProxy::readAccessLog() const
{
    QList<QByteArray> lines;
    for (const QByteArray &text : readAll(filePath(QStringLiteral("access.log"))).split('\n')) {
        // Our own probes of the ports at start, closed before a request.
        if (!text.trimmed().isEmpty() && !text.contains("error:transaction-end-before-headers"))
            lines.append(text.trimmed());
    }
    return lines;
}

// ---- SocksProxy ------------------------------------------------------------

bool SocksProxy::start()
{
    return launch(
        QStringLiteral("danted"),
        [this] {
            QByteArray c;
            c += "logoutput: " + QFile::encodeName(filePath(QStringLiteral("socks.log"))) + "\n";
            c += "internal: 127.0.0.1 port = " + QByteArray::number(port()) + "\n";
            c += "external: 127.0.0.1\n";
            c += "clientmethod: none\nsocksmethod: none\n";
            if (m_userLines == UserLines::CurrentUser) {
                const QByteArray user = currentUserName().toUtf8();
                if (user.isEmpty()) {
                    fail(QStringLiteral("no name for uid %1").arg(::geteuid()));
                    return QStringList();
                }
                c += "user.privileged: " + user + "\nuser.unprivileged: " + user + "\n";
            }
            c += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect disconnect error\n}\n";
            // Only loopback destinations may be reached. readConnectedTo() depends on the connect
            // lines that this rule logs.
            c += "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n"
                 "  log: connect disconnect error\n}\n";
            if (!writeFile(QStringLiteral("danted.conf"), c))
                return QStringList();
            return QStringList { "-f", filePath(QStringLiteral("danted.conf")), "-p",
                filePath(QStringLiteral("danted.pid")), "-N", "1" };
        },
        1);
}

QString SocksProxy::url(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
}

QByteArray SocksProxy::log() const
{
    return readAll(filePath(QStringLiteral("socks.log")));
}

QList<QByteArray> SocksProxy::connectedTo(int count)
{
    QList<QByteArray> destinations;
    waitUntil([&] {
        destinations = readConnectedTo();
        return destinations.size() >= count;
    });
    return destinations;
}

QList<QByteArray> SocksProxy::readConnectedTo() const
{
    // "pass(1): tcp/connect [: CLIENT PROXY -> OURS DESTINATION"
    QList<QByteArray> destinations;
    for (const QByteArray &text : log().split('\n')) {
        // The open bracket marks the start of a connection; its end is logged with a closing one
        // and is not counted again.
        if (!text.contains("tcp/connect [: "))
            continue;
        const QList<QByteArray> words = text.trimmed().split(' ');
        if (!words.isEmpty())
            destinations.append(words.last());
    }
    return destinations;
}

} // namespace kivotest
