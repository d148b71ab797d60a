// SPDX-License-Identifier: MIT
#include "platform/http/XmlHttp.h"

#include "platform/http/HttpExchange.h"
#include "platform/http/WireHeaders.h"
#include "platform/settings/KivoConfig.h"

#include <QElapsedTimer>
#include <QStringDecoder>

#include <climits>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace kivo {

// One entry per request in flight (more than one only if a handler of an
// observer runs a request of its own), so abortRunning() reaches them all.
struct RunningRequest
{
    HttpExchange *exchange = nullptr;
    bool aborted = false;
    QList<RequestObserver *> observers;
};

namespace {

constexpr int kMaxRedirects = 20;
// libcurl takes no longer address (CURL_MAX_INPUT_LENGTH).
constexpr qint64 kLongestAddress = 8000000;

int s_timeoutSeconds = 60;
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
        else if (qint64 length = wireAddress(url).size(); length > kLongestAddress)
            m_openError = u"无法使用的地址 %1：长 %2 字节，超过了能发送的 %3 字节"_s.arg(m_shownUrl)
                              .arg(length)
                              .arg(kLongestAddress);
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
    // A header set again replaces the one set before.
    m_headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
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

QByteArray XmlHttp::userAgent()
{
    return HttpExchange::userAgent();
}

bool XmlHttp::busy()
{
    return !s_running.isEmpty();
}

void XmlHttp::abortRunning()
{
    const QList<RunningRequest *> running = s_running;
    for (RunningRequest *r : running) {
        r->aborted = true;
        if (r->exchange)
            r->exchange->abort();
    }
}

namespace {

// A small body is read whole before it goes out: sent like any other and kept
// by the record. Empty when it was read, else why not.
QString readWhole(const RequestBody &body, QByteArray &into)
{
    RequestBodyReader reader(body);
    reader.open(QIODevice::ReadOnly);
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

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isBodyHeader(const QByteArray &name)
{
    return sameHeaderName(name, "Content-Type") || sameHeaderName(name, "Content-Length");
}

QByteArray headerValue(const HeaderList &headers, const char *name)
{
    for (const auto &[n, value] : headers)
        if (sameHeaderName(n, name))
            return value;
    return {};
}

void tellProgress(const RunningRequest &running, qint64 sent, qint64 total)
{
    for (RequestObserver *observer : running.observers)
        if (s_observers.contains(observer))
            observer->uploadProgress(sent, total);
}

} // namespace

// The steps of one request: refuse what cannot go out, tell the observers,
// send it hop by hop, tell them how it ended.
void XmlHttp::execute(const QByteArray *bytes, const RequestBody *stream)
{
    m_response.clear();
    m_answerHeaders.clear();
    m_answerHead.clear();
    m_httpVersion.clear();
    m_status = 0;
    if (!m_opened)
        throw HttpError(m_openError.isEmpty() ? u"还没有打开任何地址"_s : m_openError);

    RunningRequest running;
    const RunningScope scope(running, m_method, m_url);
    QString failure;
    QByteArray whole;
    QElapsedTimer clock;
    clock.start();
    // What the body's builder described, also when it is sent read whole.
    const QList<MultipartPart> *parts = stream ? &stream->parts() : nullptr;
    if (running.aborted) { // asked to stop while the observers handled events
        failure = u"请求已中止：%1"_s.arg(m_shownUrl);
    } else {
        if (stream && stream->size() < kStreamedFrom) {
            failure = readWhole(*stream, whole);
            if (failure.isEmpty()) {
                bytes = &whole;
                stream = nullptr;
            } else {
                failure = u"%1（%2）"_s.arg(failure, m_shownUrl);
            }
        }
        if (failure.isEmpty())
            failure = sendFollowingRedirects(bytes, stream, parts, running);
    }
    failure = withoutSecrets(failure);
    tellAnswered(scope.observers(), failure, clock.elapsed());
    if (!failure.isEmpty()) {
        m_response.clear();
        m_answerHeaders.clear();
        m_status = 0;
        throw HttpError(failure);
    }
}

// Redirects are followed here, not by the engine: 301, 302 and 303 fetch the
// new address without the body, 307 and 308 send it again (a streamed body
// from its files), the fragment stays ours, https never leads to http, and a
// caller's credentials stay with the host they were meant for.
QString XmlHttp::sendFollowingRedirects(const QByteArray *bytes, const RequestBody *stream,
    const QList<MultipartPart> *parts, RunningRequest &running)
{
    HttpExchange exchange;
    running.exchange = &exchange;
    const auto leave = qScopeGuard([&running] { running.exchange = nullptr; });
    QByteArray wire = wireAddress(m_url);
    if (const qsizetype hash = wire.indexOf('#'); hash >= 0)
        wire.truncate(hash);
    HttpExchange::Hop hop { wire, m_method, m_headers, bytes, stream };
    QUrl url = m_target;
    const SigningDetails *signing = m_signing ? &*m_signing : nullptr;
    const QList<RequestObserver *> &observers = running.observers;
    const qint64 cap = kivoConfig().maxAnswerBytes();

    for (int redirects = 0;; ++redirects) {
        QElapsedTimer hopClock;
        hopClock.start();
        // As it went out, without a user's name and password.
        const QByteArray address = withoutUserInfo(hop.url);
        exchange.setOnHeadOut([&] {
            if (observers.isEmpty())
                return;
            const HeaderList headers = exchange.requestHeaders();
            const QByteArray version = exchange.requestVersion();
            const SentRequest sent { hop.method, address, headers, exchange.requestHead(), version, hop.bytes,
                hop.hasBody(), hop.bodySize(), hop.hasBody() ? parts : nullptr, signing };
            for (RequestObserver *observer : observers)
                if (s_observers.contains(observer))
                    observer->requestSent(sent);
        });
        exchange.setOnProgress([&running](qint64 sent, qint64 total) { tellProgress(running, sent, total); });
        const auto outcome = exchange.run(hop, s_timeoutSeconds, cap);
        m_answerHead = exchange.answerHead();
        m_httpVersion = exchange.httpVersion();
        if (outcome != HttpExchange::Outcome::Answered)
            return failureText(exchange, int(outcome), url);
        m_status = exchange.status();
        m_answerHeaders = exchange.answerHeaders();
        m_response = exchange.takeBody();
        // A plain proxy's own refusal; with a password in its address the
        // engine has answered its challenge already.
        if (m_status == 407 && exchange.viaProxy())
            return u"代理服务器要求身份验证（%1）"_s.arg(m_shownUrl);
        if (!isRedirect(m_status))
            return {};
        const QUrl next = redirectTarget(url, headerValue(m_answerHeaders, "Location"));
        if (next.isEmpty())
            return {};
        // Refused hops keep the answer that came back.
        if (redirects == kMaxRedirects)
            return u"来自 %1 的重定向次数过多"_s.arg(m_shownUrl);
        if (url.scheme() == u"https" && next.scheme() == u"http")
            return u"已拒绝从 %1 重定向到未加密的地址"_s.arg(m_shownUrl);
        if (running.aborted)
            return u"请求已中止：%1"_s.arg(m_shownUrl);
        if (m_status != 307 && m_status != 308) {
            if (hop.method != "HEAD")
                hop.method = "GET";
            if (hop.hasBody())
                hop.headers.removeIf([](const auto &h) { return isBodyHeader(h.first); });
            hop.bytes = nullptr;
            hop.stream = nullptr;
        }
        if (next.host().compare(url.host(), Qt::CaseInsensitive) != 0 || next.port() != url.port()
            || next.scheme() != url.scheme())
            hop.headers.removeIf([](const auto &h) {
                return sameHeaderName(h.first, "Authorization") || sameHeaderName(h.first, "Cookie");
            });
        {
            const QString noFailure;
            const ReceivedAnswer answer { m_status, m_answerHeaders, m_response, hopClock.elapsed(),
                noFailure, m_answerHead, m_httpVersion };
            for (RequestObserver *observer : observers)
                if (s_observers.contains(observer))
                    observer->redirected(answer);
        }
        // The signature covered the first address only.
        signing = nullptr;
        url = next;
        hop.url = next.toEncoded(QUrl::RemoveFragment);
        m_response.clear();
        m_answerHeaders.clear();
        m_answerHead.clear();
        m_status = 0;
    }
}

void XmlHttp::tellAnswered(
    const QList<RequestObserver *> &observers, const QString &failure, qint64 elapsedMs) const
{
    const ReceivedAnswer answer { m_status, m_answerHeaders, m_response, elapsedMs, failure, m_answerHead,
        m_httpVersion };
    for (RequestObserver *observer : observers)
        if (s_observers.contains(observer))
            observer->answerReceived(answer);
}

} // namespace kivo
