#include "platform/XmlHttp.h"

#include "platform/HttpUploadSocket.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

constexpr int MaxRedirects = 20;

int s_timeoutSeconds = 60;
RequestObserver *s_observer = nullptr;

// One entry per request in flight (more than one only if a handler of the
// observer runs a request of its own), so abortRunning() reaches them all.
struct Running
{
    QPointer<QNetworkReply> reply;
    HttpUploadSocket *direct = nullptr;
    bool aborted = false;
    int status = 0;
    QByteArray response;
};
QList<Running *> s_running;

// ---- address ----

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool cannotStandLiterally(uchar c)
{
    return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

void appendEscaped(QByteArray &out, const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes.at(i));
        const bool strayPercent
            = c == '%' && !(i + 2 < bytes.size() && isHex(bytes.at(i + 1)) && isHex(bytes.at(i + 2)));
        if (cannotStandLiterally(c) || strayPercent) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
}

qsizetype schemeEnd(const QString &url)
{
    const qsizetype colon = url.indexOf(u':');
    if (colon <= 0 || !url.at(0).isLetter() || url.at(0).unicode() >= 0x80)
        return -1;
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = url.at(i).unicode();
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'-' || c == u'.';
        if (!ok)
            return -1;
    }
    return colon;
}

void appendAuthority(QByteArray &out, const QString &authority)
{
    const qsizetype at = authority.lastIndexOf(u'@');
    appendEscaped(out, authority.left(at + 1).toUtf8());
    const QString hostPort = authority.mid(at + 1);
    qsizetype hostEnd = hostPort.startsWith(u'[') ? hostPort.indexOf(u']') + 1 : hostPort.indexOf(u':');
    if (hostEnd <= 0)
        hostEnd = hostPort.size();
    const QString host = hostPort.left(hostEnd);
    bool ascii = true;
    for (const QChar c : host)
        ascii = ascii && c.unicode() < 0x80;
    const QByteArray ace = ascii ? QByteArray() : QUrl::toAce(host);
    if (!ace.isEmpty())
        out += ace;
    else
        appendEscaped(out, host.toUtf8()); // a host that is not a name stays unusable, and QUrl says so
    appendEscaped(out, hostPort.mid(hostEnd).toUtf8());
}

bool isDotSegment(const QByteArray &segment, int dots)
{
    QByteArray plain = segment.toLower();
    plain.replace("%2e", ".");
    return plain == QByteArray(dots, '.');
}

// Qt always resolves "." and ".." in a path, and 6.4 turns "/p/./a/../b" into
// "/p//b"; resolving them here (RFC 3986, 5.2.4) leaves it nothing to change.
QByteArray withoutDotSegments(const QByteArray &path)
{
    const QList<QByteArray> segments = path.split('/');
    if (!path.startsWith('/') || std::none_of(segments.begin(), segments.end(), [](const QByteArray &s) {
            return isDotSegment(s, 1) || isDotSegment(s, 2);
        }))
        return path;
    QList<QByteArray> kept;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const bool last = i == segments.size() - 1;
        if (isDotSegment(segments.at(i), 2) && !kept.isEmpty())
            kept.removeLast();
        if (isDotSegment(segments.at(i), 1) || isDotSegment(segments.at(i), 2)) {
            if (last)
                kept.append(QByteArray());
            continue;
        }
        kept.append(segments.at(i));
    }
    return '/' + kept.join('/');
}

// ---- proxies ----

QByteArray environment(const char *lower, const char *upper)
{
    QByteArray value = qgetenv(lower).trimmed();
    if (value.isEmpty())
        value = qgetenv(upper).trimmed();
    return value;
}

bool bypassesProxy(const QString &host, int port)
{
    const QByteArray list = environment("no_proxy", "NO_PROXY");
    const QHostAddress hostAddress(host);
    for (const QByteArray &raw : list.split(',')) {
        QString entry = QString::fromLatin1(raw.trimmed()).toLower();
        if (entry.isEmpty())
            continue;
        if (entry == u"*")
            return true;
        if (entry.contains(u'/')) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            if (!hostAddress.isNull() && subnet.second >= 0 && hostAddress.isInSubnet(subnet))
                return true;
            continue;
        }
        int entryPort = -1;
        const qsizetype portColon = entry.startsWith(u'[')
            ? entry.indexOf(u"]:") + 1
            : (entry.count(u':') == 1 ? entry.indexOf(u':') : -1);
        if (portColon > 0) {
            entryPort = entry.mid(portColon + 1).toInt();
            entry.truncate(portColon);
        }
        if (entry.startsWith(u'[') && entry.endsWith(u']'))
            entry = entry.mid(1, entry.size() - 2);
        if (entryPort >= 0 && entryPort != port)
            continue;
        const QHostAddress entryAddress(entry);
        if (!entryAddress.isNull() || !hostAddress.isNull()) {
            if (entryAddress.isEqual(hostAddress))
                return true;
            continue;
        }
        if (entry.startsWith(u"*."))
            entry.remove(0, 1);
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (host == entry || host.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

// The proxy for one connection as the usual environment variables ask for it.
// A setting we cannot follow is a problem, not a reason to go direct.
QNetworkProxy proxyFor(const QString &scheme, const QString &host, int port, QString *problem)
{
    QByteArray setting;
    if (scheme == u"https")
        setting = environment("https_proxy", "HTTPS_PROXY");
    else if (scheme == u"http")
        setting = environment("http_proxy", "HTTP_PROXY");
    if (setting.isEmpty())
        setting = environment("all_proxy", "ALL_PROXY");
    if (port < 0)
        port = scheme == u"https" ? 443 : 80;
    if (setting.isEmpty() || bypassesProxy(host.toLower(), port))
        return QNetworkProxy(QNetworkProxy::NoProxy);

    const QString text = QString::fromLocal8Bit(setting);
    const QUrl url(text.contains(u"://") ? text : u"http://"_s + text, QUrl::StrictMode);
    const QString kind = url.scheme().toLower();
    QNetworkProxy proxy;
    if (url.isValid() && !url.host().isEmpty() && kind == u"http") {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(80)));
    } else if (url.isValid() && !url.host().isEmpty() && (kind == u"socks5" || kind == u"socks5h")) {
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, url.host(), quint16(url.port(1080)));
        if (kind == u"socks5") // names are resolved here, only socks5h leaves them to the proxy
            proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    } else {
        if (problem)
            *problem = u"Unusable proxy setting \"%1\" for %2 addresses"_s.arg(text, scheme);
        // Qt refuses a caching-only proxy for these requests: they fail instead of going direct.
        return QNetworkProxy(QNetworkProxy::FtpCachingProxy, u"unusable-proxy.invalid"_s);
    }
    proxy.setUser(url.userName(QUrl::FullyDecoded));
    proxy.setPassword(url.password(QUrl::FullyDecoded));
    return proxy;
}

// Asked again for every connection, redirects included, so each host gets its
// own no_proxy decision.
class EnvironmentProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return { proxyFor(query.protocolTag().toLower(), query.peerHostName(), query.peerPort(), nullptr) };
    }
};

// ---- request ----

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'*+-.^_`|~", c);
        if (!ok || c == 0)
            return false;
    }
    return true;
}

QNetworkReply *startRequest(QNetworkAccessManager &manager, const QNetworkRequest &request,
    const QByteArray &verb, const QByteArray *body)
{
    // The body goes in as a shared QByteArray: Qt reads it through a buffer
    // without copying it whole.
    if (verb == "POST")
        return manager.post(request, body ? *body : QByteArray());
    if (verb == "PUT")
        return manager.put(request, body ? *body : QByteArray());
    if (!body && verb == "GET")
        return manager.get(request);
    if (!body && verb == "HEAD")
        return manager.head(request);
    if (!body && verb == "DELETE")
        return manager.deleteResource(request);
    return body ? manager.sendCustomRequest(request, verb, *body) : manager.sendCustomRequest(request, verb);
}

// Large bodies to plain addresses go on a connection of our own: through Qt's
// client they would crawl to its network thread in small pieces.
bool goesDirect(const QUrl &target, const QByteArray *body)
{
    if (!body || body->size() < HttpUploadSocket::MinimumBody || target.scheme() != u"http"
        || !target.userInfo().isEmpty())
        return false;
    return proxyFor(target.scheme(), target.host(), target.port(), nullptr).type() == QNetworkProxy::NoProxy;
}

// The answer goes into running; a failure raises HttpError with the same
// descriptions as through Qt's client.
void sendDirect(const QUrl &target, const QByteArray &method,
    const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body, Running &running,
    const QString &url)
{
    HttpUploadSocket exchange(target, method, headers, body);
    running.direct = &exchange;
    const HttpUploadSocket::Outcome outcome = exchange.run(s_timeoutSeconds);
    running.direct = nullptr;
    QString failure;
    switch (outcome) {
    case HttpUploadSocket::Outcome::Answered:
        running.status = exchange.status();
        running.response = exchange.takeBody();
        return;
    case HttpUploadSocket::Outcome::Aborted:
        failure = u"Request aborted: %1"_s.arg(url);
        break;
    case HttpUploadSocket::Outcome::TimedOut:
        failure = u"No answer from %1 within the time limit of %2 s"_s.arg(url).arg(s_timeoutSeconds);
        break;
    case HttpUploadSocket::Outcome::OutOfMemory:
        failure = u"The answer from %1 does not fit into memory"_s.arg(url);
        break;
    case HttpUploadSocket::Outcome::CutShort:
        failure = u"The answer from %1 ended after %2 of %3 bytes"_s.arg(url)
                      .arg(exchange.bodySize())
                      .arg(exchange.declaredLength());
        break;
    case HttpUploadSocket::Outcome::Failed:
        failure = u"%1 (%2)"_s.arg(exchange.errorString(), url);
        break;
    }
    throw HttpError(failure);
}

// Errors Qt derives from the status of a complete answer; such an answer is
// returned like any other.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

} // namespace

HttpError::HttpError(const QString &d)
    : std::runtime_error(d.toStdString())
    , m_description(d)
{
}

XmlHttp::XmlHttp() = default;
XmlHttp::~XmlHttp() = default;

void XmlHttp::open(const QString &method, const QString &url)
{
    m_opened = false;
    m_headers.clear();
    m_response.clear();
    m_status = 0;
    m_method = method.trimmed().toUpper().toLatin1();
    m_url = url;
    // Failure texts are shown to the user: they name where the request went,
    // never the tokens and signatures its query carries.
    m_shownUrl = url.section(u'?', 0, 0);
    m_target = QUrl();
    if (!isToken(m_method))
        m_openError = u"Unusable request method \"%1\""_s.arg(method);
    else if (url.trimmed().isEmpty())
        m_openError = u"The address is empty"_s;
    else {
        m_target = QUrl::fromEncoded(wireAddress(url), QUrl::StrictMode);
        const QString scheme = m_target.scheme();
        if (!m_target.isValid())
            m_openError = u"Unusable address %1: %2"_s.arg(m_shownUrl, m_target.errorString());
        else if (scheme != u"http" && scheme != u"https")
            m_openError = u"Unusable address %1: only http and https addresses can be requested"_s.arg(m_shownUrl);
        else if (m_target.host().isEmpty())
            m_openError = u"Unusable address %1: no host"_s.arg(m_shownUrl);
        else
            m_openError.clear();
    }
    if (!m_openError.isEmpty())
        throw HttpError(m_openError);
    m_opened = true;
}

void XmlHttp::setRequestHeader(const QByteArray &name, const QByteArray &value)
{
    if (!isToken(name.toUpper()) || value.contains('\r') || value.contains('\n') || value.contains('\0'))
        throw HttpError(u"Unusable request header \"%1\""_s.arg(QString::fromLatin1(name)));
    m_headers.append(qMakePair(name, value));
}

void XmlHttp::send()
{
    execute(nullptr);
}

void XmlHttp::send(const QString &body)
{
    const QByteArray bytes = body.toUtf8();
    execute(&bytes);
}

void XmlHttp::sendBytes(QByteArray body)
{
    execute(&body);
}

QString XmlHttp::responseText() const
{
    const bool bom = m_response.startsWith("\xEF\xBB\xBF");
    return QString::fromUtf8(bom ? QByteArrayView(m_response).sliced(3) : QByteArrayView(m_response));
}

const QByteArray &XmlHttp::responseBody() const
{
    return m_response;
}

int XmlHttp::status() const
{
    return m_status;
}

void XmlHttp::setTimeoutSeconds(int seconds)
{
    s_timeoutSeconds = seconds;
}

int XmlHttp::timeoutSeconds()
{
    return s_timeoutSeconds;
}

void XmlHttp::setObserver(RequestObserver *observer)
{
    s_observer = observer;
}

bool XmlHttp::busy()
{
    return !s_running.isEmpty();
}

void XmlHttp::abortRunning()
{
    const QList<Running *> running = s_running; // abort() finishes replies re-entrantly
    for (Running *r : running) {
        if (r->direct) {
            r->direct->abort();
            continue;
        }
        if (r->reply && r->reply->isFinished())
            continue;
        r->aborted = true;
        if (r->reply)
            r->reply->abort();
    }
}

void XmlHttp::execute(const QByteArray *body)
{
    m_response.clear();
    m_status = 0;
    if (!m_opened)
        throw HttpError(m_openError.isEmpty() ? u"No address was opened"_s : m_openError);

    QString proxyProblem;
    proxyFor(m_target.scheme(), m_target.host(), m_target.port(), &proxyProblem);
    if (!proxyProblem.isEmpty())
        throw HttpError(proxyProblem);

    QNetworkRequest request(m_target);
    for (const auto &header : std::as_const(m_headers))
        request.setRawHeader(header.first, header.second);
    // Answers are kept as they arrive, never inflated: a small compressed answer
    // cannot grow into gigabytes here. (Qt would only decompress if it had
    // advertised the encodings itself; its safety threshold stays at its default.)
    if (!request.hasRawHeader("Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setTransferTimeout(s_timeoutSeconds > 0 ? qMin(s_timeoutSeconds, INT_MAX / 1000) * 1000 : 0);
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    Running running;
    RequestObserver *const observer = s_observer;
    s_running.append(&running);
    struct Finish
    {
        Running *running;
        RequestObserver *observer;
        ~Finish()
        {
            s_running.removeOne(running);
            if (observer && observer == s_observer)
                observer->requestFinished();
        }
    } finish { &running, observer };
    if (observer)
        observer->requestStarted(QString::fromLatin1(m_method), m_url);
    if (running.aborted) // asked to stop while the observer handled events
        throw HttpError(u"Request aborted: %1"_s.arg(m_shownUrl));

    if (goesDirect(m_target, body)) {
        sendDirect(m_target, m_method, m_headers, *body, running, m_shownUrl);
        m_status = running.status;
        m_response = std::move(running.response);
        return;
    }

    QNetworkAccessManager manager;
    manager.setProxyFactory(new EnvironmentProxyFactory);
    std::unique_ptr<QNetworkReply> reply(startRequest(manager, request, m_method, body));
    running.reply = reply.get();

    bool outOfMemory = false;
    QEventLoop loop;
    QNetworkReply *const r = reply.get();
    QObject::connect(r, &QNetworkReply::readyRead, r, [this, r, &outOfMemory] {
        try {
            m_response += r->readAll();
        } catch (const std::bad_alloc &) {
            outOfMemory = true;
            r->abort();
        }
    });
    QObject::connect(r, &QNetworkReply::redirected, r, [this] { m_response.clear(); });
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!r->isFinished())
        loop.exec();
    if (!outOfMemory && !running.aborted && r->isOpen())
        m_response += r->readAll();

    const QNetworkReply::NetworkError error = r->error();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_status = status.toInt();
    // Qt may report an error status (not a success) before the body is
    // complete when the connection drops; the declared length tells.
    const QVariant declared = r->header(QNetworkRequest::ContentLengthHeader);
    const bool mayHaveBody = m_method != "HEAD" && m_status != 204 && m_status != 304;
    const bool cutShort = declared.isValid() && mayHaveBody && m_response.size() < declared.toLongLong();
    QString failure;
    if (outOfMemory)
        failure = u"The answer from %1 does not fit into memory"_s.arg(m_shownUrl);
    else if (running.aborted)
        failure = u"Request aborted: %1"_s.arg(m_shownUrl);
    else if (cutShort && isStatusError(error))
        failure = u"The answer from %1 ended after %2 of %3 bytes"_s.arg(m_shownUrl)
                      .arg(m_response.size())
                      .arg(declared.toLongLong());
    else if (error == QNetworkReply::NoError || (status.isValid() && isStatusError(error)))
        return;
    else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        failure = u"No answer from %1 within the time limit of %2 s"_s.arg(m_shownUrl).arg(s_timeoutSeconds);
    else
        failure = u"%1 (%2)"_s.arg(r->errorString(), m_shownUrl);
    m_response.clear();
    m_status = 0;
    throw HttpError(failure);
}

QByteArray wireAddress(const QString &url)
{
    QByteArray out;
    qsizetype rest = 0;
    const qsizetype colon = schemeEnd(url);
    if (colon > 0 && QStringView(url).mid(colon + 1, 2) == u"//") {
        out += url.left(colon + 3).toLatin1();
        qsizetype end = colon + 3;
        while (end < url.size() && url.at(end) != u'/' && url.at(end) != u'?' && url.at(end) != u'#')
            ++end;
        appendAuthority(out, url.mid(colon + 3, end - colon - 3));
        qsizetype pathEnd = end;
        while (pathEnd < url.size() && url.at(pathEnd) != u'?' && url.at(pathEnd) != u'#')
            ++pathEnd;
        QByteArray path;
        appendEscaped(path, url.mid(end, pathEnd - end).toUtf8());
        out += withoutDotSegments(path);
        rest = pathEnd;
    }
    appendEscaped(out, url.mid(rest).toUtf8());
    return out;
}

} // namespace kivo
