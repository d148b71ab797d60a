// SPDX-License-Identifier: MIT
#include "platform/http/HttpExchange.h"

#include "platform/http/CurlEngine.h"
#include "platform/http/WireAddress.h"
#include "platform/http/WireHeaders.h"
#include "platform/settings/KivoConfig.h"

#include "KivoVersion.h"

#include <QEventLoop>

#include <algorithm>

#include <climits>
#include <cstring>
#include <new>

namespace kivo {

namespace {

constexpr long kDownloadBuffer = 256L << 10;
constexpr long kUploadBuffer = 512L << 10;
constexpr qint64 kProgressEveryMs = 40;
constexpr qint64 kProgressEveryBytes = qint64(1) << 20;

QByteArray withoutLineEnd(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    return line.toByteArray();
}

void appendField(HeaderList &fields, const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    fields.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
}

// A header a caller may not set: the framing and the connection are the
// engine's (HTTP/2 forbids the connection-specific ones).
bool isEngineHeader(const QByteArray &name)
{
    for (const char *own : { "Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Expect" })
        if (sameHeaderName(name, own))
            return true;
    return false;
}

// Every Content-Length of an answer is digits alone and they all agree
// (RFC 9112, 6.3); a framing that cannot be trusted is refused.
bool usableLength(const HeaderList &fields)
{
    QByteArray seen;
    for (const auto &[name, value] : fields) {
        if (!sameHeaderName(name, "Content-Length"))
            continue;
        for (const QByteArray &one : value.split(',')) {
            const QByteArray digits = one.trimmed();
            if (digits.isEmpty()
                || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            if (!seen.isEmpty() && seen != digits)
                return false;
            seen = digits;
        }
    }
    return true;
}

// The credentials libcurl makes from a proxy's address or from a user in the
// request's address are nobody's to see: the head is kept with their value
// hidden, the scheme ("Basic", "Digest", "NTLM") shown.
QByteArray withoutCredentials(QByteArrayView head, bool addressCredentials)
{
    QByteArray out;
    out.reserve(head.size());
    for (qsizetype at = 0; at < head.size();) {
        qsizetype end = head.indexOf('\n', at);
        end = end < 0 ? head.size() : end + 1;
        const QByteArrayView line = head.sliced(at, end - at);
        const bool proxy = line.size() > 20 && qstrnicmp(line.data(), "Proxy-Authorization:", 20) == 0;
        const bool own
            = addressCredentials && line.size() > 14 && qstrnicmp(line.data(), "Authorization:", 14) == 0;
        if (proxy || own) {
            const QByteArray value = line.sliced(proxy ? 20 : 14).trimmed().toByteArray();
            const QByteArray scheme = value.left(value.indexOf(' '));
            out += line.first(proxy ? 20 : 14).toByteArray() + ' ' + scheme
                + " \xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\r\n";
        } else {
            out += line.toByteArray();
        }
        at = end;
    }
    return out;
}

} // namespace

QByteArray HttpExchange::userAgent()
{
    return QByteArrayLiteral("kivo/" KIVO_VERSION);
}

HttpExchange::HttpExchange()
    : m_easy(curl_easy_init())
{
    // The cookie engine, for this request's hops only. Once: each call adds
    // to a list libcurl reads only when a transfer starts.
    curl_easy_setopt(m_easy, CURLOPT_COOKIEFILE, "");
    m_idle.setSingleShot(true);
    // Bytes moving only note the time; the timer looks at it when it fires,
    // so a busy transfer does not restart a timer for every packet.
    QObject::connect(&m_idle, &QTimer::timeout, [this] {
        const qint64 quiet = m_clock.elapsed() - m_lastActivityMs;
        if (quiet < m_timeoutMs) {
            m_idle.start(int(m_timeoutMs - quiet));
            return;
        }
        m_timedOut = true;
        abort();
    });
    m_announce.setSingleShot(true);
    m_announce.setInterval(0);
    QObject::connect(&m_announce, &QTimer::timeout, [this] {
        if (!m_headOutTold && m_lastHeadOut < m_headOut.size() && m_onHeadOut) {
            m_headOutTold = true;
            m_onHeadOut();
        }
        if (m_lastSent >= 0 && m_onProgress && m_hop && m_hop->hasBody()) {
            m_lastToldMs = m_clock.elapsed();
            m_lastToldBytes = m_lastSent;
            m_onProgress(m_lastSent, m_hop->bodySize());
        }
    });
}

HttpExchange::~HttpExchange()
{
    if (!m_done)
        CurlEngine::instance().stop(m_easy);
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headerList);
}

void HttpExchange::configure(const Hop &hop)
{
    CURL *const e = m_easy;
    // Every option a hop sets is set on every hop: curl_easy_reset would
    // also switch off the cookie engine the earlier hops filled.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<const char *>(nullptr));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
    // Last: setting the fields above makes libcurl's method a POST.
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); // no body, no upload, not HEAD
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &HttpExchange::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &HttpExchange::onSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(e, CURLOPT_URL, hop.url.constData());
    // Sent exactly as written: no dot segments removed.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L); // the debug callback reports the heads only then
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &HttpExchange::onDebug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpExchange::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpExchange::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpExchange::onProgressTick);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kDownloadBuffer);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
    // Answers stay as the server sent them.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // The time limit is ours (seconds without progress), connecting included.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(INT_MAX));
    // The system's authorities, and a private one: the settings' own, else
    // the one the environment names; an https proxy is checked the same way.
    QByteArray authority = kivoConfig().caFile.toLocal8Bit();
    if (authority.isEmpty())
        authority = qgetenv("SSL_CERT_FILE");
    const QByteArray authorities = qgetenv("SSL_CERT_DIR");
    for (const auto &[file, folder] : { std::pair { CURLOPT_CAINFO, CURLOPT_CAPATH },
             std::pair { CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH } }) {
        if (!authority.isEmpty())
            curl_easy_setopt(e, file, authority.constData());
        if (!authorities.isEmpty())
            curl_easy_setopt(e, folder, authorities.constData());
    }
    curl_easy_setopt(e, CURLOPT_PROXY_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    m_credentialsInAddress = withoutUserInfo(hop.url).size() != hop.url.size();

    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    bool ownAgent = false;
    bool ownType = false;
    for (const auto &[name, value] : hop.headers) {
        if (isEngineHeader(name))
            continue;
        ownAgent = ownAgent || sameHeaderName(name, "User-Agent");
        ownType = ownType || sameHeaderName(name, "Content-Type");
        // "Name;" is libcurl's way to send a field with no value.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    if (!ownAgent)
        m_headerList = curl_slist_append(m_headerList, QByteArray("User-Agent: " + userAgent()).constData());
    // No 100-continue wait, and no form type the caller did not give.
    m_headerList = curl_slist_append(m_headerList, "Expect:");
    if ((hop.hasBody() || hop.method == "POST" || hop.method == "PUT") && !ownType)
        m_headerList = curl_slist_append(m_headerList, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);

    if (hop.hasBody()) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(hop.bodySize()));
        if (hop.bytes) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.bytes->constData());
        } else {
            m_reader = std::make_unique<RequestBodyReader>(*hop.stream);
            m_reader->open(QIODevice::ReadOnly);
        }
        if (hop.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.constData());
    } else if (hop.method == "POST" || hop.method == "PUT") {
        // Sent with "Content-Length: 0", as a form without fields is.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        if (hop.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.constData());
    } else if (hop.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (hop.method != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.constData());
    }
}

HttpExchange::Outcome HttpExchange::run(const Hop &hop, int timeoutSeconds, qint64 maxAnswer)
{
    m_hop = &hop;
    m_reader.reset();
    m_bodyFailure.clear();
    m_headOut.clear();
    m_lastHeadOut = 0;
    m_headIn.clear();
    m_finalLine.clear();
    m_trailers.clear();
    m_answerHeaders.clear();
    m_inFinalHead = false;
    m_finalHeadDone = false;
    m_status = 0;
    m_body.clear();
    m_maxAnswer = maxAnswer;
    m_lastSent = -1;
    m_tooLarge = m_outOfMemory = m_aborted = m_timedOut = m_headCutShort = m_badLength = false;
    m_headOutTold = false;
    m_result = CURLE_OK;
    m_connectedPeer.clear();
    m_error[0] = 0;
    configure(hop);

    QEventLoop loop;
    m_loop = &loop;
    m_done = false;
    m_clock.start();
    m_lastActivityMs = 0;
    m_lastToldMs = -kProgressEveryMs;
    m_lastToldBytes = 0;
    m_timeoutMs = qMin<qint64>(qMax(timeoutSeconds, 0), INT_MAX / 1000) * 1000;
    if (m_timeoutMs > 0)
        m_idle.start(int(m_timeoutMs));
    CurlEngine::instance().start(m_easy, &HttpExchange::onDone, this);
    if (!m_done)
        loop.exec();
    m_loop = nullptr;
    m_idle.stop();
    m_announce.stop();
    if (!m_finalLine.isEmpty())
        appendField(m_answerHeaders, std::exchange(m_finalLine, {}));
    if (!m_trailers.isEmpty() && !m_headIn.endsWith(m_trailers))
        m_headIn += m_trailers;
    if (!m_headOutTold && m_onHeadOut) {
        m_headOutTold = true;
        m_onHeadOut();
    }
    long code = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0)
        m_status = int(code);
    m_reader.reset();
    if (m_aborted && !m_timedOut)
        return Outcome::Aborted;
    if (m_timedOut)
        return Outcome::TimedOut;
    if (!m_bodyFailure.isEmpty())
        return Outcome::BodyFailed;
    if (m_badLength)
        return Outcome::BadLength;
    if (m_tooLarge)
        return Outcome::TooLarge;
    if (m_outOfMemory)
        return Outcome::OutOfMemory;
    // libcurl takes a head the connection cut off as an answer without body.
    if (m_result == CURLE_OK && !m_finalHeadDone) {
        m_result = CURLE_PARTIAL_FILE;
        m_headCutShort = true;
    }
    return m_result == CURLE_OK ? Outcome::Answered : Outcome::Failed;
}

void HttpExchange::abort()
{
    if (m_done)
        return;
    m_aborted = true;
    m_done = true;
    CurlEngine::instance().stop(m_easy);
    if (m_loop)
        m_loop->quit();
}

void HttpExchange::onDone(void *self, CURLcode result)
{
    auto *const x = static_cast<HttpExchange *>(self);
    x->m_result = result;
    x->m_done = true;
    if (x->m_loop)
        x->m_loop->quit();
}

void HttpExchange::touched()
{
    m_lastActivityMs = m_clock.elapsed();
}

size_t HttpExchange::onWrite(char *data, size_t size, size_t count, void *self)
{
    auto *const x = static_cast<HttpExchange *>(self);
    const size_t n = size * count;
    if (!x->m_body.started()) {
        curl_off_t declared = -1;
        curl_easy_getinfo(x->m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared > x->m_maxAnswer) {
            x->m_tooLarge = true;
            return 0;
        }
        x->m_body.expect(declared);
    }
    if (x->m_body.size() + qint64(n) > x->m_maxAnswer) {
        x->m_tooLarge = true;
        return 0;
    }
    if (!x->m_body.append(data, n)) {
        x->m_outOfMemory = true;
        return 0;
    }
    return n;
}

QByteArray HttpExchange::takeBody()
{
    return m_body.take();
}

size_t HttpExchange::onRead(char *data, size_t size, size_t count, void *self)
{
    auto *const x = static_cast<HttpExchange *>(self);
    if (!x->m_reader)
        return 0;
    const qint64 got = x->m_reader->read(data, qint64(size * count));
    if (x->m_reader->failed() || got < 0) {
        x->m_bodyFailure = x->m_reader->failure();
        if (x->m_bodyFailure.isEmpty())
            x->m_bodyFailure = QStringLiteral("read error");
        return CURL_READFUNC_ABORT;
    }
    return size_t(got);
}

// libcurl rewinds a body it must send again (a connection that closed before
// the answer, a proxy's challenge): the files are read again from the start.
int HttpExchange::onSeek(void *self, curl_off_t offset, int origin)
{
    auto *const x = static_cast<HttpExchange *>(self);
    if (offset != 0 || origin != SEEK_SET || !x->m_hop || !x->m_hop->stream)
        return CURL_SEEKFUNC_CANTSEEK;
    x->m_reader = std::make_unique<RequestBodyReader>(*x->m_hop->stream);
    x->m_reader->open(QIODevice::ReadOnly);
    return CURL_SEEKFUNC_OK;
}

size_t HttpExchange::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *const x = static_cast<HttpExchange *>(self);
    const size_t n = size * count;
    return x->readFinalHead(QByteArray(data, qsizetype(n))) ? n : 0;
}

// Each head's lines as they arrive; only the last head that is not interim
// gives the answer's fields. A line that starts with a blank continues the
// field before it (obs-fold): it is joined to it with one space, never
// read as a field of its own.
bool HttpExchange::readFinalHead(const QByteArray &raw)
{
    const QByteArray line = withoutLineEnd(raw);
    if (line.startsWith("HTTP/")) {
        m_answerHeaders.clear();
        m_finalLine.clear();
        m_inFinalHead = true;
        m_finalHeadDone = false;
        const QList<QByteArray> words = line.split(' ');
        m_status = words.size() > 1 ? words.at(1).toInt() : 0;
        return true;
    }
    if (!m_inFinalHead)
        return true;
    if (m_finalHeadDone) {
        // Trailers: shown on the answer page, not fields of the head. The
        // debug report leaves them out.
        m_trailers += raw;
        return true;
    }
    if (line.isEmpty()) {
        if (!m_finalLine.isEmpty())
            appendField(m_answerHeaders, std::exchange(m_finalLine, {}));
        m_finalHeadDone = m_status >= 200;
        if (m_finalHeadDone && !usableLength(m_answerHeaders)) {
            m_badLength = true;
            return false;
        }
        return true;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        if (!m_finalLine.isEmpty())
            m_finalLine += ' ' + line.trimmed();
        return true;
    }
    if (!m_finalLine.isEmpty())
        appendField(m_answerHeaders, m_finalLine);
    m_finalLine = line;
    return true;
}

int HttpExchange::onDebug(CURL *, curl_infotype type, char *data, size_t size, void *self)
{
    auto *const x = static_cast<HttpExchange *>(self);
    const QByteArrayView bytes(data, qsizetype(size));
    switch (type) {
    case CURLINFO_HEADER_OUT:
        if (!bytes.startsWith("CONNECT ")) {
            x->m_lastHeadOut = x->m_headOut.size();
            x->m_headOutTold = false;
            x->m_announce.start();
        }
        x->m_headOut.append(withoutCredentials(bytes, x->m_credentialsInAddress));
        x->touched();
        break;
    case CURLINFO_HEADER_IN:
        // libcurl leaves out the blank line that ends an interim answer.
        if (bytes.startsWith("HTTP/") && !x->m_headIn.isEmpty() && !x->m_headIn.endsWith("\r\n\r\n"))
            x->m_headIn.append("\r\n");
        x->m_headIn.append(bytes);
        x->touched();
        break;
    case CURLINFO_DATA_IN:
    case CURLINFO_DATA_OUT:
        x->touched();
        break;
    case CURLINFO_TEXT:
        // "Connected to NAME (ADDRESS) port N (#0)": the name libcurl shows
        // carries no password.
        if (bytes.startsWith("Connected to ")) {
            const QByteArray text = withoutLineEnd(bytes.sliced(13));
            const QByteArray name = text.left(text.indexOf(' '));
            const qsizetype port = text.indexOf(" port ");
            x->m_connectedPeer = QString::fromLatin1(name);
            if (port >= 0)
                x->m_connectedPeer += u':' + QString::fromLatin1(text.mid(port + 6).split(' ').value(0));
        }
        break;
    default:
        break;
    }
    return 0;
}

int HttpExchange::onProgressTick(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulNow)
{
    auto *const x = static_cast<HttpExchange *>(self);
    if (x->m_aborted)
        return 1;
    if (x->m_hop && x->m_hop->hasBody() && ulNow != x->m_lastSent && ulNow > 0) {
        x->m_lastSent = ulNow;
        x->touched();
        // Told from the event loop, never from inside libcurl, and at a pace
        // a window can show: after a while or a megabyte, and the end always
        // (an HTTP/2 upload moves in 16 KiB frames).
        const bool done = ulNow >= x->m_hop->bodySize();
        const bool due = x->m_clock.elapsed() - x->m_lastToldMs >= kProgressEveryMs
            || ulNow - x->m_lastToldBytes >= kProgressEveryBytes;
        if (!x->m_announce.isActive() && (done || due))
            x->m_announce.start();
    }
    return 0;
}

QByteArray HttpExchange::requestVersion() const
{
    const QByteArray head = m_headOut.mid(m_lastHeadOut);
    const QByteArray line = head.left(head.indexOf('\n')).trimmed();
    const QByteArray version = line.mid(line.lastIndexOf(' ') + 1);
    return version.startsWith("HTTP/") ? version : QByteArray();
}

HeaderList HttpExchange::requestHeaders() const
{
    if (m_lastHeadOut >= m_headOut.size())
        return m_hop ? m_hop->headers : HeaderList();
    HeaderList fields;
    const QList<QByteArray> lines = m_headOut.mid(m_lastHeadOut).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = withoutLineEnd(lines.at(i));
        if (line.isEmpty())
            break;
        appendField(fields, line);
    }
    return fields;
}

QByteArray HttpExchange::httpVersion() const
{
    long version = 0;
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_VERSION, &version);
    switch (version) {
    case CURL_HTTP_VERSION_1_0:
        return QByteArrayLiteral("HTTP/1.0");
    case CURL_HTTP_VERSION_1_1:
        return QByteArrayLiteral("HTTP/1.1");
    case CURL_HTTP_VERSION_2_0:
        return QByteArrayLiteral("HTTP/2");
    case CURL_HTTP_VERSION_3:
        return QByteArrayLiteral("HTTP/3");
    default:
        return {};
    }
}

bool HttpExchange::viaProxy() const
{
    if (m_headOut.startsWith("CONNECT "))
        return true;
    const QByteArray requestLine = m_headOut.mid(m_lastHeadOut, 64);
    const qsizetype space = requestLine.indexOf(' ');
    return space > 0 && requestLine.mid(space + 1).startsWith("http://");
}

long HttpExchange::connectCode() const
{
    long code = 0;
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &code);
    return code;
}

long HttpExchange::verifyResult() const
{
    long result = 0;
    curl_easy_getinfo(m_easy, CURLINFO_SSL_VERIFYRESULT, &result);
    return result;
}

// libcurl's report names the host it could not reach or resolve: "Failed to
// connect to NAME port N after …", "Could not resolve proxy: NAME",
// "Could not resolve host: NAME". Only that name and port are taken from it.
QString HttpExchange::failedPeer() const
{
    const QByteArray text(m_error);
    for (const char *lead :
        { "Failed to connect to ", "Could not resolve proxy: ", "Could not resolve host: " }) {
        const qsizetype at = text.indexOf(lead);
        if (at < 0)
            continue;
        const QByteArray rest = text.mid(at + qsizetype(std::strlen(lead))).trimmed();
        const qsizetype space = rest.indexOf(' ');
        const QByteArray name = space < 0 ? rest : rest.left(space);
        const qsizetype port = rest.indexOf(" port ");
        QString peer = QString::fromLatin1(name);
        if (port >= 0 && lead[0] == 'F')
            peer += u':' + QString::fromLatin1(rest.mid(port + 6).split(' ').value(0));
        return peer;
    }
    return {};
}

} // namespace kivo
