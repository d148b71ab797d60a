// SPDX-License-Identifier: MIT
#include "HttpMessage.h"

#include <charconv>
#include <cstring>

namespace sandbox {

// Gives access to the parts of a request and turns a response into the bytes to send. header()
// takes the first header whose name matches in any case, and an absent header looks the same as an
// empty one; host() builds on it. path() and query() cut the target at its first '?'. The json(),
// html() and text() helpers fill a response, which serialize() then writes into a single buffer
// through Writer, with a reason phrase from reasonPhrase().
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// For "/api/t/show?id=12" this is "/api/t/show" and query() is "id=12". Both are views into
// target, so they must not outlive the request or a change to it.
QByteArrayView HttpRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArrayView(target) : QByteArrayView(target).first(q);
}

QByteArrayView HttpRequest::query() const
{
    const qsizetype q = target.indexOf('?');
    // With '?' as the last character, q + 1 equals the size, which sliced() allows; the result is
    // empty.
    return q < 0 ? QByteArrayView() : QByteArrayView(target).sliced(q + 1);
}

// A missing or blank Host header falls back to localHostPort.
QByteArray HttpRequest::host() const
{
    const QByteArray h = header("Host").trimmed();
    return h.isEmpty() ? localHostPort : h;
}

HttpResponse HttpResponse::json(const QByteArray &body, int status)
{
    HttpResponse r = text(body, status);
    r.contentType = QByteArrayLiteral("application/json; charset=utf-8");
    return r;
}

HttpResponse HttpResponse::html(const QByteArray &body, int status)
{
    HttpResponse r = text(body, status);
    r.contentType = QByteArrayLiteral("text/html; charset=utf-8");
    return r;
}

HttpResponse HttpResponse::text(const QByteArray &body, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    // Other codes still get a phrase, so the status line keeps its form.
    default:
        return "Status";
    }
}

namespace {

// Pieces copied into a buffer sized for all of them, without the checks and
// growth of an append each.
class Writer
{
public:
    explicit Writer(char *to)
        : m_to(to)
    {
    }
    Writer &operator<<(QByteArrayView bytes)
    {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.isEmpty())
            std::memcpy(m_to, bytes.data(), size_t(bytes.size()));
        m_to += bytes.size();
        return *this;
    }
    Writer &operator<<(qint64 number)
    {
        // The longest qint64, -9223372036854775808, has 20 characters, so the conversion cannot
        // run out of its range; the buffer itself must have the room.
        m_to = std::to_chars(m_to, m_to + 20, number).ptr;
        return *this;
    }
    char *end() const { return m_to; }

private:
    char *m_to;
};

} // namespace

// One buffer of the right size, so the answer goes out in one piece.
QByteArray HttpResponse::serialize(bool close, bool head) const
{
    const QByteArray reason = reasonPhrase(status);
    // 128 covers the fixed text and both numbers, which come to 102 bytes at most; the 4 per
    // header below are ": " and the line end. Writer checks nothing, so whatever is added to the
    // output must be counted here too.
    qsizetype size = 128 + reason.size() + contentType.size() + (head ? 0 : body.size());
    for (const auto &h : headers)
        size += h.first.size() + h.second.size() + 4;
    QByteArray out(size, Qt::Uninitialized);
    Writer w(out.data());
    w << "HTTP/1.1 " << qint64(status) << " " << reason;
    w << "\r\nContent-Type: " << contentType;
    // The full body size even when head leaves the body out, so the headers match those of the
    // answer with a body.
    w << "\r\nContent-Length: " << qint64(body.size());
    w << "\r\nConnection: " << (close ? "close" : "keep-alive") << "\r\n";
    for (const auto &h : headers)
        w << h.first << ": " << h.second << "\r\n";
    w << "\r\n";
    if (!head)
        w << body;
    // The size was an upper bound; without the cut, uninitialized bytes would go out after the
    // answer.
    out.truncate(w.end() - out.constData());
    return out;
}

} // namespace sandbox
