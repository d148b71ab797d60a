// SPDX-License-Identifier: MIT
#include "platform/XmlHttp.h"

#include "platform/HttpUploadSocket.h"
#include "platform/KivoConfig.h"
#include "platform/ProxyEnvironment.h"
#include "platform/WireHeaders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace kivo {

// One entry per request in flight (more than one only if a handler of an
// observer runs a request of its own), so abortRunning() reaches them all.
struct RunningRequest
{
    QPointer<QNetworkReply> reply;
    HttpUploadSocket *direct = nullptr;
    bool aborted = false;
    QList<RequestObserver *> observers;
};

// One request on the way: where it goes and with what. A redirect makes the
// next one from it.
struct XmlHttp::Hop
{
    QUrl url;
    QByteArray method;
    HeaderList headers;
    const QByteArray *bytes = nullptr;
    const RequestBody *stream = nullptr;

    bool hasBody() const { return bytes || stream; }
    qint64 bodySize() const { return bytes ? bytes->size() : stream ? stream->size() : 0; }
};

// What one request keeps across its hops, as Qt's client kept it in one
// manager: the cookies its answers set, and the manager, once one is needed.
struct XmlHttp::Session
{
    std::unique_ptr<QNetworkCookieJar> ownedJar = std::make_unique<QNetworkCookieJar>();
    QNetworkCookieJar *jar = ownedJar.get();
    std::unique_ptr<QNetworkAccessManager> manager; // owns the jar once made; goes first
};

namespace {

constexpr int kMaxRedirects = 20;
constexpr qint64 kReadAhead = qint64(256) << 10;

int s_timeoutSeconds = 60;
bool s_qtClientOnly = false;
QList<RequestObserver *> s_observers;
QList<RunningRequest *> s_running;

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
    const QByteArray &verb, const QByteArray *body, QIODevice *stream)
{
    // A stream is read as it goes out, its length set in the request.
    if (stream) {
        if (verb == "POST")
            return manager.post(request, stream);
        if (verb == "PUT")
            return manager.put(request, stream);
        return manager.sendCustomRequest(request, verb, stream);
    }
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

// The proxy a request takes on the connection of our own (NoProxy: none),
// or nothing when it goes through Qt's client. The connection reads the answer
// itself; Qt's client keeps what it alone can do: the challenges a proxy's
// password or a user in the address answers.
std::optional<QNetworkProxy> ownRoute(const QUrl &target)
{
    if (s_qtClientOnly || !target.userInfo().isEmpty())
        return std::nullopt;
    QNetworkProxy proxy = proxyFor(target.scheme(), target.host(), target.port(), nullptr);
    const bool usable = proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::HttpProxy
        || proxy.type() == QNetworkProxy::Socks5Proxy;
    if (!usable || !proxy.user().isEmpty() || !proxy.password().isEmpty())
        return std::nullopt;
    return proxy;
}

// Large bodies to plain addresses without a proxy keep the head they had on
// their connection from the start (Connection: close); the record says which.
bool inUploadForm(const QUrl &target, const std::optional<QNetworkProxy> &route, bool hasBody, qint64 size)
{
    return hasBody && size >= HttpUploadSocket::kMinimumBody && target.scheme() == u"http" && route
        && route->type() == QNetworkProxy::NoProxy;
}

bool inUploadForm(const QUrl &target, bool hasBody, qint64 size)
{
    return inUploadForm(target, ownRoute(target), hasBody, size);
}

// As a QNetworkRequest sets a header: an earlier one of that name goes, the
// new one comes last.
void setField(HeaderList &fields, const QByteArray &name, const QByteArray &value)
{
    fields.removeIf([&](const auto &h) { return sameHeaderName(h.first, name.constData()); });
    fields.append(qMakePair(name, value));
}

// Every header as it goes out on the connection of our own: the upload form,
// or byte for byte what Qt's client puts on the wire for the same request.
HeaderList wireHead(const QByteArray &method, const QUrl &url, const HeaderList &headers,
    const RequestBody *stream, bool hasBody, qint64 size, const QList<QNetworkCookie> &cookies,
    bool uploadForm)
{
    // The framing is ours alone.
    HeaderList fields;
    for (const auto &[name, value] : headers)
        if (!sameHeaderName(name, "Content-Length") && !sameHeaderName(name, "Transfer-Encoding")
            && !(uploadForm && sameHeaderName(name, "Connection")))
            setField(fields, name, value);
    // In the order Qt builds them: the request's own (a streamed body's length
    // among them, then Accept-Encoding), then what its client adds.
    if (stream && !uploadForm)
        setField(fields, "Content-Length", QByteArray::number(hasBody ? size : 0));
    if (!hasHeader(fields, "Accept-Encoding"))
        fields.append(qMakePair(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")));
    if (uploadForm)
        return headersOnTheWire(method, url, fields, hasBody, size, true);
    QList<QByteArray> pairs;
    for (const QNetworkCookie &cookie : cookies)
        pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    return headersOnTheWire(method, url, fields, hasBody, size, false, pairs.join("; "));
}

// An answer's headers as Qt's client shows them: one of each name, in the
// place of its last, the values joined (Set-Cookie by lines), the last
// Location alone.
HeaderList mergedAsQtShows(const HeaderList &headers)
{
    HeaderList merged;
    for (const auto &[name, value] : headers) {
        QByteArray joined;
        for (const auto &field : std::as_const(merged))
            if (field.first.compare(name, Qt::CaseInsensitive) == 0)
                joined = field.second;
        if (sameHeaderName(name, "Location"))
            joined.clear();
        if (!joined.isEmpty())
            joined += sameHeaderName(name, "Set-Cookie") ? QByteArrayLiteral("\n") : QByteArrayLiteral(", ");
        setField(merged, name, joined + value);
    }
    return merged;
}

// Errors Qt derives from the status of a complete answer; such an answer is
// returned like any other.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Straight into the answer, without a copy in between.
void appendAvailableTo(QByteArray &answer, QIODevice &from)
{
    for (qint64 available = from.bytesAvailable(); available > 0; available = from.bytesAvailable()) {
        const qsizetype at = answer.size();
        answer.resize(at + qsizetype(available));
        const qint64 got = from.read(answer.data() + at, available);
        answer.truncate(at + qsizetype(qMax<qint64>(got, 0)));
        if (got <= 0)
            break;
    }
}

// Where a 3xx answer sends the request: nowhere (empty) when it names no
// address we can request, and then it is the answer.
// A fragment is the client's own and never sent; a "#" after "?" is data
// only in our own parameter text, not in a server's Location.
QUrl redirectTarget(const QUrl &from, const QByteArray &location)
{
    QByteArray text = location.trimmed();
    if (const qsizetype hash = text.indexOf('#'); hash >= 0)
        text.truncate(hash);
    if (text.isEmpty())
        return {};
    const QUrl next = from.resolved(QUrl::fromEncoded(wireAddress(QString::fromUtf8(text)), QUrl::StrictMode))
                          .adjusted(QUrl::RemoveFragment);
    if (!next.isValid() || next.host().isEmpty() || (next.scheme() != u"http" && next.scheme() != u"https"))
        return {};
    return next;
}

// Tells the observers that a request starts and, however it ends, that it
// finished; keeps the request reachable for abortRunning() meanwhile.
class RunningScope
{
public:
    RunningScope(RunningRequest &running, const QByteArray &method, const QString &url)
        : m_running(running)
        , m_observers(s_observers)
    {
        m_running.observers = m_observers;
        s_running.append(&m_running);
        for (RequestObserver *observer : std::as_const(m_observers))
            if (s_observers.contains(observer))
                observer->requestStarted(QString::fromLatin1(method), url);
    }
    ~RunningScope()
    {
        s_running.removeOne(&m_running);
        for (RequestObserver *observer : std::as_const(m_observers))
            if (s_observers.contains(observer))
                observer->requestFinished();
    }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;

    const QList<RequestObserver *> &observers() const { return m_observers; }

private:
    RunningRequest &m_running;
    const QList<RequestObserver *> m_observers;
};

} // namespace

XmlHttp::XmlHttp() = default;
XmlHttp::~XmlHttp() = default;

void XmlHttp::open(const QString &method, const QString &url)
{
    m_opened = false;
    m_headers.clear();
    m_signing.reset();
    m_response.clear();
    m_answerHeaders.clear();
    m_status = 0;
    m_method = method.trimmed().toUpper().toLatin1();
    m_url = url;
    // Failure texts are shown to the user: they name where the request went,
    // never the tokens and signatures its query carries.
    m_shownUrl = shownAddress(url);
    m_target = QUrl();
    if (!isToken(m_method))
        m_openError = u"无法使用的请求方法“%1”"_s.arg(method);
    else if (url.trimmed().isEmpty())
        m_openError = u"地址是空的"_s;
    else {
        m_target = QUrl::fromEncoded(wireAddress(url), QUrl::StrictMode);
        const QString scheme = m_target.scheme();
        if (!m_target.isValid())
            m_openError
                = u"无法使用的地址 %1：%2"_s.arg(m_shownUrl, addressProblemText(m_target.errorString()));
        else if (scheme != u"http" && scheme != u"https")
            m_openError = u"无法使用的地址 %1：只能请求 http 和 https 地址"_s.arg(m_shownUrl);
        else if (m_target.host().isEmpty())
            m_openError = u"无法使用的地址 %1：没有主机名"_s.arg(m_shownUrl);
        else
            m_openError.clear();
    }
    if (!m_openError.isEmpty()) {
        m_openError = withoutSecrets(m_openError);
        throw HttpError(m_openError);
    }
    m_opened = true;
}

void XmlHttp::setRequestHeader(const QByteArray &name, const QByteArray &value)
{
    if (!isToken(name.toUpper()) || value.contains('\r') || value.contains('\n') || value.contains('\0'))
        throw HttpError(u"无法使用的请求头“%1”"_s.arg(QString::fromLatin1(name)));
    m_headers.append(qMakePair(name, value));
}

void XmlHttp::setSigning(const SigningDetails &details)
{
    m_signing = details;
}

void XmlHttp::send()
{
    execute(nullptr, nullptr);
}

void XmlHttp::send(const QString &body)
{
    const QByteArray bytes = body.toUtf8();
    execute(&bytes, nullptr);
}

void XmlHttp::sendBytes(QByteArray body)
{
    execute(&body, nullptr);
}

void XmlHttp::sendBody(const RequestBody &body)
{
    execute(nullptr, &body);
}

QString XmlHttp::responseText() const
{
    const bool bom = m_response.startsWith("\xEF\xBB\xBF");
    return QString::fromUtf8(bom ? QByteArrayView(m_response).sliced(3) : QByteArrayView(m_response));
}

// The bytes are decoded from the end in slices, each cut after an ASCII byte
// (no character spans it, so the text is the same as decoded whole), and
// released as they go: the answer is never held as bytes and as text at once.
// A byte gives at most one UTF-16 unit, so each slice is decoded straight
// into place in one buffer of that many units, filled from its end; pages of
// the buffer are touched only as text is written to them.
QString XmlHttp::takeResponseText()
{
    constexpr qsizetype kSlice = qsizetype(1) << 20;
    if (m_response.size() <= kSlice || !m_response.isDetached()) // shared: releasing would copy it
        return responseText();
    const qsizetype skip = m_response.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    QString text(m_response.size() - skip, Qt::Uninitialized);
    QChar *const begin = text.data();
    QChar *front = begin + text.size(); // where the text decoded so far starts
    while (m_response.size() > skip) {
        qsizetype cut = qMax(skip, m_response.size() - kSlice);
        while (cut > skip && uchar(m_response.at(cut - 1)) >= 0x80)
            --cut;
        const QByteArrayView slice = QByteArrayView(m_response).sliced(cut);
        // Each slice is whole: a cut sequence at the end is bad, a U+FEFF kept.
        QStringDecoder decoder(QStringConverter::Utf8,
            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QChar *const at = front - slice.size();
        const qsizetype units = decoder.appendToBuffer(at, slice) - at;
        front -= units;
        if (front != at)
            std::memmove(static_cast<void *>(front), at, size_t(units) * sizeof(QChar));
        m_response.truncate(cut);
        m_response.squeeze();
    }
    m_response = QByteArray();
    const qsizetype length = begin + text.size() - front;
    if (front != begin)
        std::memmove(static_cast<void *>(begin), front, size_t(length) * sizeof(QChar));
    text.resize(length);
    text.squeeze();
    return text;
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
    s_observers.clear();
    addObserver(observer);
}

void XmlHttp::addObserver(RequestObserver *observer)
{
    if (observer && !s_observers.contains(observer))
        s_observers.append(observer);
}

void XmlHttp::removeObserver(RequestObserver *observer)
{
    s_observers.removeAll(observer);
}

void XmlHttp::setQtClientOnly(bool only)
{
    s_qtClientOnly = only;
}

bool XmlHttp::busy()
{
    return !s_running.isEmpty();
}

void XmlHttp::abortRunning()
{
    const QList<RunningRequest *> running = s_running; // abort() finishes replies re-entrantly
    for (RunningRequest *r : running) {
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

namespace {

void tellProgress(const RunningRequest &running, qint64 sent, qint64 total)
{
    for (RequestObserver *observer : running.observers)
        if (s_observers.contains(observer))
            observer->uploadProgress(sent, total);
}

// A small body is read whole before it goes out: sent like any other and kept
// by the record. Empty when it was read, else why not.
QString readWhole(const RequestBody &body, QByteArray &into)
{
    RequestBodyReader reader(body);
    into.resize(qsizetype(body.size()));
    qint64 at = 0;
    while (at < body.size()) {
        const qint64 got = reader.read(into.data() + at, body.size() - at);
        if (got <= 0)
            break;
        at += got;
    }
    char probe = 0;
    reader.read(&probe, 1); // the checks of whatever ends the body
    if (reader.failed()) {
        into.clear();
        return reader.failure();
    }
    return {};
}

} // namespace

// The steps of one request: refuse what cannot go out, tell the observers,
// send on the path that suits the body, tell them how it ended.
void XmlHttp::execute(const QByteArray *bytes, const RequestBody *stream)
{
    m_response.clear();
    m_answerHeaders.clear();
    m_status = 0;
    if (!m_opened)
        throw HttpError(m_openError.isEmpty() ? u"还没有打开任何地址"_s : m_openError);
    requireUsableProxy();

    RunningRequest running;
    const RunningScope scope(running, m_method, m_url);
    QString failure;
    QByteArray whole;
    QElapsedTimer clock;
    clock.start();
    if (running.aborted) { // asked to stop while the observers handled events
        failure = u"请求已中止：%1"_s.arg(m_shownUrl);
    } else {
        if (stream && stream->size() < HttpUploadSocket::kMinimumBody) {
            failure = readWhole(*stream, whole);
            if (failure.isEmpty())
                bytes = &whole;
            else
                failure = u"%1（%2）"_s.arg(failure, m_shownUrl);
        }
        if (failure.isEmpty()) {
            tellSent(scope.observers(), bytes, stream);
            failure = sendFollowingRedirects(
                { m_target, m_method, m_headers, bytes, bytes ? nullptr : stream }, running);
        }
    }
    if (!failure.isEmpty()) {
        m_response.clear();
        m_answerHeaders.clear();
        m_status = 0;
    }
    failure = withoutSecrets(failure);
    tellAnswered(scope.observers(), failure, clock.elapsed());
    if (!failure.isEmpty())
        throw HttpError(failure);
}

void XmlHttp::requireUsableProxy() const
{
    QString problem;
    proxyFor(m_target.scheme(), m_target.host(), m_target.port(), &problem);
    if (!problem.isEmpty())
        throw HttpError(problem);
}

// streamed: the length of a body read as it goes out, or -1.
QNetworkRequest XmlHttp::buildRequest(const QUrl &url, const HeaderList &headers, qint64 streamed) const
{
    QNetworkRequest request(url);
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    if (streamed >= 0) {
        // Without both Qt would first copy the whole stream into memory.
        request.setHeader(QNetworkRequest::ContentLengthHeader, streamed);
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    }
    // Answers are kept as they arrive, never inflated: a small compressed answer
    // cannot grow into gigabytes here. (Qt would only decompress if it had
    // advertised the encodings itself; its safety threshold stays at its default.)
    if (!request.hasRawHeader("Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(s_timeoutSeconds > 0 ? qMin(s_timeoutSeconds, INT_MAX / 1000) * 1000 : 0);
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    return request;
}

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isBodyHeader(const QByteArray &name)
{
    return name.compare("Content-Type", Qt::CaseInsensitive) == 0
        || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
}

} // namespace

// Redirects are followed here, not by Qt, and by the same rules on both paths:
// Qt's client drops the body of a 3xx it cannot follow (no Location), which is
// an answer like any other.
QString XmlHttp::sendFollowingRedirects(Hop hop, RunningRequest &running)
{
    Session session;
    for (int redirects = 0;; ++redirects) {
        QElapsedTimer hopClock;
        hopClock.start();
        QUrl next;
        const std::optional<QNetworkProxy> route = ownRoute(hop.url);
        const QString failure = route ? exchangeDirect(session, hop, *route, running, next)
                                      : exchangeThroughQt(session, hop, running, next);
        if (!failure.isEmpty() || next.isEmpty())
            return failure;
        if (redirects == kMaxRedirects)
            return u"来自 %1 的重定向次数过多"_s.arg(m_shownUrl);
        if (hop.url.scheme() == u"https" && next.scheme() == u"http")
            return u"已拒绝从 %1 重定向到未加密的地址"_s.arg(m_shownUrl);
        // As browsers do: 307 and 308 repeat the request (a streamed body is
        // read again from its start), the others fetch the new address without
        // the body and the headers that describe it.
        if (m_status != 307 && m_status != 308) {
            if (hop.method != "HEAD")
                hop.method = "GET";
            if (hop.hasBody())
                hop.headers.removeIf([](const auto &h) { return isBodyHeader(h.first); });
            hop.bytes = nullptr;
            hop.stream = nullptr;
        }
        if (running.aborted)
            return u"请求已中止：%1"_s.arg(m_shownUrl);
        hop.url = next;
        tellRedirected(running.observers, hop, hopClock.elapsed());
        m_response.clear();
        m_answerHeaders.clear();
        m_status = 0;
    }
}

// The answer goes into the members; a failure comes back as its description,
// the same as through Qt's client.
QString XmlHttp::exchangeDirect(
    Session &session, const Hop &hop, const QNetworkProxy &proxy, RunningRequest &running, QUrl &next)
{
    RequestBody whole;
    const RequestBody *body = hop.stream;
    if (!body) {
        if (hop.bytes)
            whole.appendBytes(*hop.bytes); // shared, not copied
        body = &whole;
    }
    const bool uploadForm = inUploadForm(hop.url, proxy, hop.hasBody(), hop.bodySize());
    HttpUploadSocket exchange(hop.url, hop.method,
        wireHead(hop.method, hop.url, hop.headers, hop.stream, hop.hasBody(), hop.bodySize(),
            session.jar->cookiesForUrl(hop.url), uploadForm),
        *body);
    exchange.setProxy(proxy);
    exchange.setOnProgress([&running](qint64 sent, qint64 total) { tellProgress(running, sent, total); });
    running.direct = &exchange;
    const qint64 cap = kivoConfig().maxAnswerBytes();
    const HttpUploadSocket::Outcome outcome = exchange.run(s_timeoutSeconds, cap);
    running.direct = nullptr;
    switch (outcome) {
    case HttpUploadSocket::Outcome::Answered: {
        // Qt's client asks for the proxy's password here; there is none.
        if (exchange.viaProxy() && exchange.status() == 407)
            return u"%1（%2）"_s.arg(
                QCoreApplication::translate("QHttp", "Proxy requires authentication"), m_shownUrl);
        m_status = exchange.status();
        QList<QNetworkCookie> cookies;
        for (const auto &[name, value] : exchange.answerHeaders())
            if (sameHeaderName(name, "Set-Cookie"))
                cookies += QNetworkCookie::parseCookies(value);
        if (!cookies.isEmpty())
            session.jar->setCookiesFromUrl(cookies, hop.url);
        m_answerHeaders = uploadForm ? exchange.answerHeaders() : mergedAsQtShows(exchange.answerHeaders());
        m_response = exchange.takeBody();
        if (isRedirect(m_status))
            for (const auto &[name, value] : std::as_const(m_answerHeaders))
                if (name.compare("Location", Qt::CaseInsensitive) == 0) {
                    next = redirectTarget(hop.url, value);
                    break;
                }
        return {};
    }
    case HttpUploadSocket::Outcome::Aborted:
        return u"请求已中止：%1"_s.arg(m_shownUrl);
    case HttpUploadSocket::Outcome::TimedOut:
        return u"%1 在 %2 秒的时间限制内没有应答"_s.arg(m_shownUrl).arg(s_timeoutSeconds);
    case HttpUploadSocket::Outcome::OutOfMemory:
        return u"来自 %1 的应答超出了可用内存"_s.arg(m_shownUrl);
    case HttpUploadSocket::Outcome::TooLarge:
        return tooLargeText(cap);
    case HttpUploadSocket::Outcome::Failed:
        break;
    }
    return u"%1（%2）"_s.arg(exchange.errorString(), m_shownUrl);
}

// One request and its answer. next receives the address of a redirect to
// follow, or stays empty.
QString XmlHttp::exchangeThroughQt(Session &session, const Hop &hop, RunningRequest &running, QUrl &next)
{
    std::unique_ptr<QNetworkAccessManager> &manager = session.manager;
    if (!manager) {
        manager = std::make_unique<QNetworkAccessManager>();
        manager->setProxyFactory(new EnvironmentProxyFactory);
        manager->setCookieJar(session.ownedJar.release());
    }
    const QNetworkRequest request = buildRequest(hop.url, hop.headers, hop.stream ? hop.stream->size() : -1);
    const QByteArray &method = hop.method;
    // Declared before the reply, so it outlives it: Qt reads it until the end.
    std::unique_ptr<RequestBodyReader> stream;
    if (hop.stream)
        stream = std::make_unique<RequestBodyReader>(*hop.stream);
    std::unique_ptr<QNetworkReply> reply(startRequest(*manager, request, method, hop.bytes, stream.get()));
    QNetworkReply *const r = reply.get();
    running.reply = r;
    if (stream) {
        // Not from inside Qt's read of the stream.
        stream->setOnFailure([reply = QPointer<QNetworkReply>(r)] {
            QMetaObject::invokeMethod(
                reply,
                [reply] {
                    if (reply)
                        reply->abort();
                },
                Qt::QueuedConnection);
        });
    }
    if (hop.hasBody())
        QObject::connect(r, &QNetworkReply::uploadProgress, r, [&running](qint64 sent, qint64 total) {
            if (sent > 0)
                tellProgress(running, sent, total);
        });
    // Qt's network thread stops reading ahead at this much, so a large answer
    // is not held a second time in its buffers while we take it in.
    r->setReadBufferSize(kReadAhead);
    const qint64 cap = kivoConfig().maxAnswerBytes();

    bool outOfMemory = false;
    bool tooLarge = false;
    QEventLoop loop;
    // The answer is kept once: its declared length is reserved up front, so it
    // never exists twice while the buffer grows.
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [this, r, cap, &method, &tooLarge] {
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const qint64 declared = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (declared > cap && method != "HEAD" && status != 204 && status != 304) {
            tooLarge = true;
            r->abort();
        } else if (declared > 0 && declared > m_response.capacity()) {
            try {
                m_response.reserve(qsizetype(declared));
            } catch (const std::bad_alloc &) {
                // read on without the reservation
            }
        }
    });
    QObject::connect(r, &QNetworkReply::readyRead, r, [this, r, cap, &outOfMemory, &tooLarge] {
        if (m_response.size() + r->bytesAvailable() > cap) {
            tooLarge = true;
            r->abort();
            return;
        }
        try {
            appendAvailableTo(m_response, *r);
        } catch (const std::bad_alloc &) {
            outOfMemory = true;
            r->abort();
        }
    });
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!r->isFinished())
        loop.exec();
    if (!outOfMemory && !tooLarge && !running.aborted && r->isOpen()) {
        if (m_response.size() + r->bytesAvailable() > cap)
            tooLarge = true;
        else
            appendAvailableTo(m_response, *r);
    }

    const QNetworkReply::NetworkError error = r->error();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_status = status.toInt();
    m_answerHeaders = r->rawHeaderPairs();
    // Qt may report an error status (not a success) before the body is
    // complete when the connection drops; the declared length tells.
    const QVariant declared = r->header(QNetworkRequest::ContentLengthHeader);
    const bool mayHaveBody = method != "HEAD" && m_status != 204 && m_status != 304;
    const bool cutShort = declared.isValid() && mayHaveBody && m_response.size() < declared.toLongLong();
    if (stream && stream->failed())
        return u"%1（%2）"_s.arg(stream->failure(), m_shownUrl);
    if (tooLarge)
        return tooLargeText(cap);
    if (outOfMemory)
        return u"来自 %1 的应答超出了可用内存"_s.arg(m_shownUrl);
    if (running.aborted)
        return u"请求已中止：%1"_s.arg(m_shownUrl);
    if (cutShort && isStatusError(error))
        return u"来自 %1 的应答不完整：%3 字节中只收到 %2 字节"_s.arg(m_shownUrl)
            .arg(m_response.size())
            .arg(declared.toLongLong());
    // A 407 is the proxy's only when there is one; from the server it is an answer.
    const bool viaProxy
        = proxyFor(request.url().scheme(), request.url().host(), request.url().port(), nullptr).type()
        != QNetworkProxy::NoProxy;
    const bool answered = error == QNetworkReply::NoError || isStatusError(error)
        || (error == QNetworkReply::ProxyAuthenticationRequiredError && !viaProxy);
    if (status.isValid() && answered) {
        // Qt reads on past a length it cannot use; the answer is as broken as
        // on the connection of our own, and fails the same way.
        if (const QString problem = answerLengthProblem(m_answerHeaders, method, m_status);
            !problem.isEmpty())
            return u"%1（%2）"_s.arg(problem, m_shownUrl);
        if (isRedirect(m_status))
            next = redirectTarget(request.url(), r->rawHeader("Location"));
        return {};
    }
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return u"%1 在 %2 秒的时间限制内没有应答"_s.arg(m_shownUrl).arg(s_timeoutSeconds);
    // After a redirect Qt's text names the new address, query and all.
    QString why = r->errorString();
    const QUrl &url = request.url();
    for (const QString &form : { url.toString(), url.toDisplayString(), url.toString(QUrl::FullyEncoded) })
        why.replace(form, shownAddress(form));
    return u"%1（%2）"_s.arg(why, m_shownUrl);
}

// Qt's error texts may name the address whole ("Error transferring ... -
// server replied"); whatever it names, no query value or password is shown.
QString XmlHttp::withoutSecrets(QString text) const
{
    if (text.isEmpty())
        return text;
    const QStringList forms = { m_url, QString::fromLatin1(wireAddress(m_url)), m_target.toString(),
        m_target.toDisplayString(), m_target.toString(QUrl::FullyEncoded) };
    for (const QString &form : forms)
        if (form.size() > m_shownUrl.size())
            text.replace(form, m_shownUrl);
    QStringList secrets;
    for (const QString &pair : m_url.section(u'?', 1).split(u'&'))
        secrets.append(pair.section(u'=', 1));
    secrets.append(m_target.password(QUrl::FullyDecoded));
    secrets.append(m_target.password(QUrl::FullyEncoded));
    secrets.append(m_target.userName(QUrl::FullyDecoded));
    // Shorter values ("json", "1", "null") are not secrets, and replacing them
    // would garble the rest of the text.
    for (const QString &secret : std::as_const(secrets))
        if (secret.size() >= 6)
            text.replace(secret, u"***"_s);
    return text;
}

QString XmlHttp::tooLargeText(qint64 cap) const
{
    return u"来自 %1 的应答大于 %2 MB（maxAnswerMB），没有读取"_s.arg(m_shownUrl).arg(cap >> 20);
}

void XmlHttp::tellSent(
    const QList<RequestObserver *> &observers, const QByteArray *bytes, const RequestBody *stream) const
{
    if (observers.isEmpty())
        return;
    HeaderList headers = m_headers;
    if (!hasHeader(headers, "Accept-Encoding"))
        headers.append(qMakePair(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")));
    const QByteArray address = m_target.toEncoded(QUrl::RemoveFragment);
    const bool hasBody = bytes || stream;
    const qint64 size = bytes ? bytes->size() : stream ? stream->size() : 0;
    const SentRequest sent { m_method, address, headers, bytes, hasBody, size,
        stream ? &stream->parts() : nullptr, inUploadForm(m_target, hasBody, size),
        m_signing ? &*m_signing : nullptr };
    for (RequestObserver *observer : observers)
        if (s_observers.contains(observer))
            observer->requestSent(sent);
}

void XmlHttp::tellRedirected(
    const QList<RequestObserver *> &observers, const Hop &next, qint64 elapsedMs) const
{
    if (observers.isEmpty())
        return;
    const QString noFailure;
    const ReceivedAnswer answer { m_status, m_answerHeaders, m_response, elapsedMs, noFailure };
    HeaderList headers = next.headers;
    if (!hasHeader(headers, "Accept-Encoding"))
        headers.append(qMakePair(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")));
    const QByteArray address = next.url.toEncoded(QUrl::RemoveFragment);
    const bool hasBody = next.hasBody();
    const qint64 size = next.bodySize();
    // The signature covered the first address only.
    const SentRequest sent { next.method, address, headers, next.bytes, hasBody, size,
        next.stream ? &next.stream->parts() : nullptr, inUploadForm(next.url, hasBody, size), nullptr };
    for (RequestObserver *observer : observers)
        if (s_observers.contains(observer))
            observer->redirected(answer, sent);
}

void XmlHttp::tellAnswered(
    const QList<RequestObserver *> &observers, const QString &failure, qint64 elapsedMs) const
{
    const ReceivedAnswer answer { m_status, m_answerHeaders, m_response, elapsedMs, failure };
    for (RequestObserver *observer : observers)
        if (s_observers.contains(observer))
            observer->answerReceived(answer);
}

} // namespace kivo
