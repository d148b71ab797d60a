// SPDX-License-Identifier: MIT
#include "platform/HttpUploadSocket.h"

#include "platform/WireHeaders.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Large enough that the socket is rarely idle between two slices, small enough
// that progress is seen often.
constexpr qsizetype kSlice = qsizetype(1) << 20;
// At most this much per turn of the event loop, so the window keeps painting
// and a cancel is seen while a fast connection takes all it is given.
constexpr qint64 kPumpBudget = qint64(64) << 20;
constexpr qsizetype kMaxHeadSize = qsizetype(1) << 20;
constexpr qsizetype kMaxLineSize = 64 * 1024;

// Where the head ends (its blank line), or -1; after: where the body starts.
// Lines may end in a bare LF, as Qt's client reads them too.
qsizetype headEnd(const QByteArray &in, qsizetype &after)
{
    for (qsizetype lf = in.indexOf('\n'); lf >= 0; lf = in.indexOf('\n', lf + 1)) {
        const qsizetype next = lf + 1 < in.size() && in.at(lf + 1) == '\r' ? lf + 2 : lf + 1;
        if (next < in.size() && in.at(next) == '\n') {
            after = next + 1;
            return lf;
        }
    }
    return -1;
}

// Qt's number parsing stops at a NUL and takes signs and "0x": a length or a
// chunk size is digits and nothing else.
bool onlyDigits(QByteArrayView text, int base)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [base](char c) {
        return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    });
}

} // namespace

HttpUploadSocket::HttpUploadSocket(const QUrl &target, const QByteArray &method,
    QList<QPair<QByteArray, QByteArray>> head, const RequestBody &body)
    : m_target(target)
    , m_method(method)
    , m_headers(std::move(head))
    , m_upload(body)
    , m_reader(body)
    , m_answer(method)
{
}

HttpUploadSocket::~HttpUploadSocket() = default;

void HttpUploadSocket::setProxy(const QNetworkProxy &proxy)
{
    m_proxy = proxy;
}

bool HttpUploadSocket::viaProxy() const
{
    return m_proxy.type() == QNetworkProxy::HttpProxy && m_target.scheme() == u"http";
}

QString HttpUploadSocket::connectHost() const
{
    return viaProxy() ? m_proxy.hostName() : m_target.host(QUrl::FullyEncoded);
}

QByteArray HttpUploadSocket::requestHead() const
{
    QUrl address = m_target;
    // A proxy is given the whole address.
    QUrl::FormattingOptions format = QUrl::RemoveUserInfo | QUrl::RemoveFragment | QUrl::FullyEncoded;
    if (!viaProxy())
        format |= QUrl::RemoveScheme | QUrl::RemoveAuthority;
    if (address.path().isEmpty())
        address.setPath(u"/"_s);
    else
        format |= QUrl::NormalizePathSegments;
    // The same target Qt's client puts on the wire for this address.
    QByteArray head = m_method + ' ' + address.toEncoded(format) + " HTTP/1.1\r\n";

    for (const auto &header : m_headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    return head;
}

HttpUploadSocket::Outcome HttpUploadSocket::run(int timeoutSeconds, qint64 maxAnswer)
{
    m_answer.setMaxBody(maxAnswer);
    const bool tls = m_target.scheme() == u"https";
    std::unique_ptr<QTcpSocket> connection
        = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    QTcpSocket &socket = *connection;
    QEventLoop loop;
    QTimer idle;
    m_socket = &socket;
    m_loop = &loop;
    m_idle = timeoutSeconds > 0 ? &idle : nullptr;
    idle.setSingleShot(true);
    idle.setInterval(std::min(timeoutSeconds, INT_MAX / 1000) * 1000);

    const auto sendHead = [this] {
        const QByteArray head = requestHead();
        m_socket->write(head);
        m_headSent = true;
        progress();
        pump();
        tellProgress();
    };
    if (tls)
        QObject::connect(static_cast<QSslSocket *>(&socket), &QSslSocket::encrypted, &loop, sendHead);
    else
        QObject::connect(&socket, &QTcpSocket::connected, &loop, sendHead);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, [this] {
        progress();
        pump();
        tellProgress();
    });
    // A flush leaves what it encrypted with the socket beneath; as that goes,
    // the body goes on.
    if (tls)
        QObject::connect(
            static_cast<QSslSocket *>(&socket), &QSslSocket::encryptedBytesWritten, &loop, [this] {
                progress();
                pump();
                tellProgress();
            });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [this] {
        progress();
        readAnswer();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [this] { closed(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [this] { closed(); });
    QObject::connect(&idle, &QTimer::timeout, &loop, [this] { finish(Outcome::TimedOut); });

    progress();
    // A plain proxy is reached as a server; a tunnel or SOCKS is the socket's,
    // as in Qt's client, which names the request's agent to a tunnel.
    if (viaProxy() || m_proxy.type() == QNetworkProxy::NoProxy) {
        socket.setProxy(QNetworkProxy::NoProxy);
    } else {
        QNetworkProxy proxy = m_proxy;
        if (proxy.type() == QNetworkProxy::HttpProxy)
            for (const auto &[name, value] : std::as_const(m_headers))
                if (sameHeaderName(name, "User-Agent"))
                    proxy.setRawHeader("User-Agent", value);
        socket.setProxy(proxy);
    }
    const QString host = connectHost();
    if (tls) {
        // As Qt's client checks a server: the system's authorities, the name.
        auto &encrypted = static_cast<QSslSocket &>(socket);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.setAllowedNextProtocols({ QSslConfiguration::NextProtocolHttp1_1 });
        encrypted.setSslConfiguration(config);
        encrypted.connectToHostEncrypted(host, quint16(m_target.port(443)));
    } else {
        socket.connectToHost(host, viaProxy() ? m_proxy.port() : quint16(m_target.port(80)));
    }
    // A loopback connection is there at once, but Qt would take it only after
    // the event loop has painted what the click changed: waited for here, the
    // body starts first. (It cannot hang: loopback accepts or refuses.)
    if (QHostAddress(host).isLoopback())
        socket.waitForConnected(timeoutSeconds > 0 ? std::min(timeoutSeconds, INT_MAX / 1000) * 1000 : -1);
    if (!m_finished) // a refusal can come before the loop runs
        loop.exec();

    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    socket.abort();
    m_socket = nullptr;
    m_loop = nullptr;
    m_idle = nullptr;
    return m_outcome;
}

void HttpUploadSocket::abort()
{
    finish(Outcome::Aborted);
}

void HttpUploadSocket::progress()
{
    if (m_idle && !m_finished)
        m_idle->start();
}

// Slices of the caller's bytes go in by reference: the socket keeps them as
// they are. A file's slice is copied into the socket's buffer, so the one
// slice read is free again at once.
void HttpUploadSocket::pump()
{
    // A TLS socket tells of its handshake's writes too: the body waits for the head.
    if (m_pumping || !m_headSent)
        return;
    m_pumping = true;
    const qint64 start = m_reader.delivered();
    while (!m_finished && !m_reader.atEnd() && pending() < kSlice) {
        if (m_reader.delivered() - start >= kPumpBudget) {
            // The window's turn; a connection that took everything gets no
            // signal to go on with, so the next turn is asked for here.
            if (pending() == 0)
                QTimer::singleShot(0, m_loop, [this] {
                    pump();
                    tellProgress();
                });
            break;
        }
        const QByteArrayView slice = m_reader.next(kSlice, m_scratch);
        if (slice.isEmpty())
            break;
        const qint64 taken = sendDirect(slice);
        const QByteArrayView rest = slice.sliced(taken);
        const qint64 written = rest.isEmpty() ? 0
            : rest.data() >= m_scratch.constData() && rest.data() < m_scratch.constData() + m_scratch.size()
            ? m_socket->write(rest.data(), rest.size())
            : m_socket->write(QByteArray::fromRawData(rest.data(), rest.size()));
        if (written != rest.size()) {
            m_pumping = false;
            fail(m_socket->errorString());
            return;
        }
        // Into the kernel now, as far as it takes it: the connection keeps
        // moving while the event loop paints.
        m_socket->flush();
    }
    m_pumping = false;
    if (m_reader.failed()) {
        fail(m_reader.failure());
        return;
    }
}

// With nothing queued in Qt's buffer, a plain connection is handed the slice
// directly: one copy of the body fewer. What the kernel does not take then
// goes through Qt's buffer, whose signal tells when to go on; an error is left
// to Qt's write, which reports it in its own words.
qint64 HttpUploadSocket::sendDirect(QByteArrayView slice)
{
    if (m_socket->proxy().type() != QNetworkProxy::NoProxy || qobject_cast<QSslSocket *>(m_socket)
        || m_socket->state() != QAbstractSocket::ConnectedState || m_socket->bytesToWrite() != 0)
        return 0;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return 0;
    ssize_t sent;
    do
        sent = ::send(int(fd), slice.data(), size_t(slice.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent <= 0)
        return 0;
    progress();
    return qint64(sent);
}

// The body's bytes gone to the connection: those handed to the socket less
// what it still holds (its signal misses what a flush wrote while it ran).
void HttpUploadSocket::tellProgress()
{
    const qint64 sent = qMax<qint64>(0, m_reader.delivered() - pending());
    if (m_onProgress && !m_finished && sent > m_bodySent) {
        m_bodySent = sent;
        m_onProgress(sent, m_upload.size());
    }
}

// What the connection still holds: over TLS also what is encrypted and not
// yet written (about as many bytes), which a flush leaves there.
qint64 HttpUploadSocket::pending() const
{
    const auto *tls = qobject_cast<const QSslSocket *>(m_socket);
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void HttpUploadSocket::readAnswer()
{
    if (m_finished)
        return;
    try {
        if (!m_answer.feed(m_socket->readAll())) {
            if (m_answer.tooLarge())
                finish(Outcome::TooLarge);
            else if (m_answer.failed())
                fail(m_answer.errorString());
            else
                finish(Outcome::Answered);
        }
    } catch (const std::bad_alloc &) {
        m_answer.discard();
        finish(Outcome::OutOfMemory);
    }
}

void HttpUploadSocket::closed()
{
    if (m_finished)
        return;
    readAnswer(); // whatever arrived before the close
    if (m_finished)
        return;
    const HttpAnswerParser::Stage stage = m_answer.stage();
    if (stage == HttpAnswerParser::Stage::UntilClose)
        finish(Outcome::Answered);
    else if (stage != HttpAnswerParser::Stage::Head
        || m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        fail(QCoreApplication::translate("QHttp", "Connection closed"));
    else
        fail(socketFailure());
}

// In the words (and the translation) of Qt's client, which users saw first.
QString HttpUploadSocket::socketFailure() const
{
    switch (m_socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QCoreApplication::translate("QHttp", "Connection refused");
    case QAbstractSocket::HostNotFoundError:
        // The address's host, even when the proxy's name was not found; a
        // tunnel's socket names its peer (none, as Qt's client shows it).
        return QCoreApplication::translate("QHttp", "Host %1 not found")
            .arg(viaProxy() || m_proxy.type() == QNetworkProxy::NoProxy ? m_target.host()
                                                                        : m_socket->peerName());
    case QAbstractSocket::RemoteHostClosedError:
        return QCoreApplication::translate("QHttp", "Connection closed");
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QCoreApplication::translate("QHttp", "Proxy requires authentication");
    case QAbstractSocket::SslHandshakeFailedError:
        return QCoreApplication::translate("QHttp", "SSL handshake failed") + u": "_s
            + m_socket->errorString();
    default:
        return m_socket->errorString();
    }
}

void HttpUploadSocket::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_outcome = outcome;
    m_status = outcome == Outcome::Answered ? m_answer.status() : 0;
    if (m_idle)
        m_idle->stop();
    if (m_loop)
        m_loop->quit();
}

void HttpUploadSocket::fail(const QString &error)
{
    if (m_finished)
        return;
    m_error = error;
    finish(Outcome::Failed);
}

QString answerLengthProblem(
    const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &method, int status)
{
    bool chunked = false;
    QList<QByteArray> lengths;
    for (const auto &[name, value] : headers) {
        if (sameHeaderName(name, "Transfer-Encoding"))
            chunked = value.toLower().split(',').constLast().trimmed() == "chunked";
        else if (sameHeaderName(name, "Content-Length"))
            for (const QByteArray &one : value.split(',')) // a client may have joined them
                lengths.append(one.trimmed());
    }
    for (const QByteArray &length : std::as_const(lengths))
        if (length != lengths.first())
            return u"应答声明了两个不同的长度"_s;
    if (lengths.isEmpty() || chunked || method == "HEAD" || status == 204 || status == 304)
        return {};
    bool ok = false;
    if (lengths.first().toLongLong(&ok) < 0 || !ok || !onlyDigits(lengths.first(), 10))
        return u"应答声明的长度无法使用"_s;
    return {};
}

bool HttpAnswerParser::feed(QByteArrayView data)
{
    if (m_stage == Stage::Done || failed())
        return false;
    m_in.append(data);
    return parse();
}

void HttpAnswerParser::discard()
{
    m_in.clear();
    m_body.clear();
}

bool HttpAnswerParser::fits(qint64 more)
{
    if (m_body.size() + more <= m_maxBody)
        return true;
    discard();
    m_tooLarge = true;
    fail(u"应答超过了允许的大小"_s);
    return false;
}

void HttpAnswerParser::fail(const QString &error)
{
    if (failed())
        return;
    m_error = error;
}

// Moves what has arrived into the answer; false once the exchange is over.
bool HttpAnswerParser::parse()
{
    for (;;) {
        switch (m_stage) {
        case Stage::Head: {
            qsizetype after = 0;
            const qsizetype end = headEnd(m_in, after);
            if (end < 0) {
                if (m_in.size() > kMaxHeadSize)
                    fail(u"应答的头部过长"_s);
                return !failed();
            }
            const QByteArray head = m_in.left(end);
            m_in.remove(0, after);
            if (!parseHead(head))
                return false;
            break;
        }
        case Stage::Fixed:
        case Stage::ChunkData: {
            const qsizetype n = qsizetype(std::min<qint64>(m_remaining, m_in.size()));
            if (!fits(n))
                return false;
            m_body.append(m_in.constData(), n);
            m_in.remove(0, n);
            m_remaining -= n;
            if (m_remaining > 0)
                return true;
            m_stage = m_stage == Stage::Fixed ? Stage::Done : Stage::ChunkEnd;
            break;
        }
        case Stage::UntilClose:
            if (!fits(m_in.size()))
                return false;
            m_body += m_in;
            m_in.clear();
            return true;
        case Stage::ChunkSize: {
            const qsizetype eol = m_in.indexOf('\n');
            if (eol < 0) {
                if (m_in.size() > kMaxLineSize)
                    fail(u"应答中有无法使用的分块长度"_s);
                return !failed();
            }
            QByteArray line = m_in.left(eol);
            m_in.remove(0, eol + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (const qsizetype semicolon = line.indexOf(';'); semicolon >= 0)
                line.truncate(semicolon);
            line = line.trimmed();
            bool ok = false;
            const qint64 size = line.toLongLong(&ok, 16);
            if (!ok || size < 0 || !onlyDigits(line, 16)) {
                fail(u"应答中有无法使用的分块长度"_s);
                return false;
            }
            m_remaining = size;
            // The last chunk ends the answer; trailers would only matter to a
            // connection that goes on.
            m_stage = size == 0 ? Stage::Done : Stage::ChunkData;
            break;
        }
        case Stage::ChunkEnd: {
            const qsizetype cr = m_in.startsWith('\r') ? 1 : 0;
            if (m_in.size() < cr + 1)
                return true;
            if (m_in.at(cr) != '\n') {
                fail(u"应答中有无法使用的分块"_s);
                return false;
            }
            m_in.remove(0, cr + 1);
            m_stage = Stage::ChunkSize;
            break;
        }
        case Stage::Done:
            return false;
        }
    }
}

bool HttpAnswerParser::parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray statusLine = lines.value(0).trimmed();
    bool ok = false;
    const int status = statusLine.mid(9, 3).toInt(&ok);
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ' || !ok
        || status < 100 || status > 999) {
        fail(u"服务器的应答不是 HTTP"_s);
        return false;
    }
    if (status < 200)
        return true; // an interim answer; the real one follows

    bool chunked = false;
    QByteArray length;
    m_headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_headers.append(qMakePair(name, value));
        if (sameHeaderName(name, "Transfer-Encoding")) {
            chunked = value.toLower().split(',').constLast().trimmed() == "chunked";
        } else if (sameHeaderName(name, "Content-Length")) {
            if (!length.isNull() && length != value) {
                fail(u"应答声明了两个不同的长度"_s);
                return false;
            }
            length = value;
        }
    }
    m_status = status;
    m_length = -1;
    if (m_method == "HEAD" || status == 204 || status == 304) {
        m_stage = Stage::Done;
    } else if (chunked) {
        m_stage = Stage::ChunkSize;
    } else if (!length.isNull()) {
        const qint64 declared = length.toLongLong(&ok);
        if (!ok || declared < 0 || !onlyDigits(length, 10)) {
            fail(u"应答声明的长度无法使用"_s);
            return false;
        }
        if (!fits(declared))
            return false;
        if (m_capped) // only a capped answer is known to fit: kept once, never regrown
            m_body.reserve(qsizetype(declared));
        m_length = declared;
        m_remaining = declared;
        m_stage = declared == 0 ? Stage::Done : Stage::Fixed;
    } else {
        m_stage = Stage::UntilClose;
    }
    return true;
}

} // namespace kivo
