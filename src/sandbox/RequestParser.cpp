// SPDX-License-Identifier: MIT
#include "RequestParser.h"

#include <cstring>
#include <limits>

namespace sandbox {

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(ch))
            return false;
    }
    return true;
}

} // namespace

void RequestParser::feed(QByteArrayView data)
{
    if (m_state == State::Refused || data.isEmpty())
        return;
    compact();
    m_buffer.append(data);
}

// Consumed bytes are dropped once they are most of the buffer, so each byte
// is moved at most about once.
void RequestParser::compact()
{
    if (m_pos == 0 || m_pos < m_buffer.size() / 2)
        return;
    m_buffer.remove(0, m_pos);
    m_scan = std::max<qsizetype>(0, m_scan - m_pos);
    m_pos = 0;
}

void RequestParser::makeRoomForBody()
{
    if (m_state == State::Body)
        m_buffer.reserve(m_pos + m_bodyLength);
}

void RequestParser::abandon()
{
    m_state = State::Refused;
    m_buffer = QByteArray();
    m_pos = 0;
    m_scan = 0;
}

// A large body is handed over without a copy when it ends the buffer, and
// does not leave a buffer of its size behind for the rest of the connection.
QByteArray RequestParser::takeBody()
{
    constexpr qint64 kLargeBody = 256 * 1024;
    if (m_bodyLength < kLargeBody) {
        QByteArray body = m_buffer.mid(m_pos, m_bodyLength);
        m_pos += m_bodyLength;
        return body;
    }
    QByteArray body;
    if (m_pos + m_bodyLength == m_buffer.size()) {
        body = std::move(m_buffer);
        body.remove(0, m_pos);
        m_buffer = QByteArray();
    } else {
        body = m_buffer.mid(m_pos, m_bodyLength);
        m_buffer = m_buffer.mid(m_pos + m_bodyLength);
    }
    m_pos = 0;
    m_scan = 0;
    return body;
}

bool RequestParser::midRequest() const
{
    if (m_state == State::Body)
        return true;
    for (qsizetype i = m_pos; i < m_buffer.size(); ++i) {
        if (m_buffer.at(i) != '\r' && m_buffer.at(i) != '\n')
            return true;
    }
    return false;
}

// The head ends at the first "\r\n\r\n" or bare "\n\n", whichever starts
// first; the search never goes back over bytes it has already passed.
qsizetype RequestParser::findHeadEnd(qsizetype &separator)
{
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    qsizetype i = std::max(m_scan, m_pos);
    while (i < size) {
        const void *hit = std::memchr(data + i, '\n', size_t(size - i));
        if (!hit) {
            i = size;
            break;
        }
        i = static_cast<const char *>(hit) - data;
        if (i + 1 >= size)
            break; // what follows decides
        if (data[i + 1] == '\n') {
            m_scan = i;
            separator = 2;
            return i;
        }
        if (data[i + 1] == '\r') {
            if (i + 2 >= size)
                break;
            if (data[i + 2] == '\n' && i > m_pos && data[i - 1] == '\r') {
                m_scan = i - 1;
                separator = 4;
                return i - 1;
            }
        }
        ++i;
    }
    m_scan = i;
    return -1;
}

RequestParser::Event RequestParser::next()
{
    if (m_state == State::Refused)
        return refuse(0, {});
    if (m_state == State::Head) {
        // Blank lines before a request line are allowed and skipped.
        while (m_pos < m_buffer.size()) {
            if (m_buffer.at(m_pos) == '\n')
                m_pos += 1;
            else if (m_buffer.at(m_pos) == '\r' && m_pos + 1 < m_buffer.size()
                && m_buffer.at(m_pos + 1) == '\n')
                m_pos += 2;
            else
                break;
        }
        qsizetype separator = 0;
        const qsizetype end = findHeadEnd(separator);
        if (end < 0) {
            // Only when no end within the limit can still arrive: a separator
            // of up to four bytes may have begun in what is here.
            if (buffered() > kMaxHeadBytes + 3)
                return refuse(431, "the request line and headers exceed 64 KiB");
            return {};
        }
        if (end - m_pos > kMaxHeadBytes)
            return refuse(431, "the request line and headers exceed 64 KiB");
        Event refused = parseHead(end, separator);
        if (refused.kind == Event::Kind::Refusal)
            return refused;
    }

    if (buffered() < m_bodyLength) {
        if (!m_continueSent && m_request.header("Expect").toLower() == "100-continue") {
            m_continueSent = true;
            Event e;
            e.kind = Event::Kind::Continue;
            return e;
        }
        return {};
    }
    Event e;
    e.kind = Event::Kind::Request;
    e.request = std::move(m_request);
    e.request.body = takeBody();
    e.keepAlive = m_keepAlive;
    m_request = HttpRequest();
    m_bodyLength = 0;
    m_continueSent = false;
    m_state = State::Head;
    return e;
}

// The head is read where it lies in the buffer: lines end at "\n", one "\r"
// before it dropped, as if every "\r\n" had become "\n".
RequestParser::Event RequestParser::parseHead(qsizetype end, qsizetype separator)
{
    const QByteArrayView head(m_buffer.constData() + m_pos, end - m_pos);
    m_pos = end + separator;
    m_scan = m_pos;
    qsizetype lineStart = 0;
    // The next line of the head, or false after the last.
    const auto nextLine = [&](QByteArrayView &line) {
        if (lineStart > head.size())
            return false;
        const qsizetype newline = head.indexOf('\n', lineStart);
        if (newline < 0) {
            line = head.sliced(lineStart);
            lineStart = head.size() + 1;
        } else {
            line = head.sliced(lineStart, newline - lineStart);
            if (line.endsWith('\r'))
                line.chop(1);
            lineStart = newline + 1;
        }
        return true;
    };

    HttpRequest request;
    QByteArrayView requestLine;
    nextLine(requestLine);
    const qsizetype firstBlank = requestLine.indexOf(' ');
    const qsizetype secondBlank = firstBlank < 0 ? -1 : requestLine.indexOf(' ', firstBlank + 1);
    if (secondBlank < 0 || requestLine.indexOf(' ', secondBlank + 1) >= 0
        || !isToken(requestLine.first(firstBlank)) || secondBlank == firstBlank + 1)
        return refuse(400, "the request line is not \"METHOD target HTTP/1.1\"");
    request.method = requestLine.first(firstBlank).toByteArray();
    request.target = requestLine.sliced(firstBlank + 1, secondBlank - firstBlank - 1).toByteArray();
    request.version = requestLine.sliced(secondBlank + 1).toByteArray();
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
        return refuse(505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
    // Absolute form ("http://host/path") comes from proxies; keep the path.
    if (request.target.startsWith("http://") || request.target.startsWith("https://")) {
        const qsizetype slash = request.target.indexOf('/', request.target.indexOf("//") + 2);
        request.target = slash < 0 ? QByteArray("/") : request.target.mid(slash);
    }
    if (!request.target.startsWith('/'))
        return refuse(400, "the request target must start with \"/\"");

    QByteArrayView line;
    while (nextLine(line)) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon)))
            return refuse(400, "a header line is not \"Name: value\"");
        request.headers.append(
            { line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray() });
    }

    if (!request.header("Transfer-Encoding").isEmpty())
        return refuse(501, "chunked request bodies are not accepted; send Content-Length");
    qint64 length = 0;
    bool seen = false;
    for (const auto &h : request.headers) {
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = !h.second.isEmpty();
        for (char ch : h.second)
            ok = ok && ch >= '0' && ch <= '9';
        // More digits than a 64-bit count holds: certainly over the limit.
        const qint64 value
            = h.second.size() > 18 ? std::numeric_limits<qint64>::max() : h.second.toLongLong();
        if (!ok || (seen && value != length))
            return refuse(400, "Content-Length is not one decimal number");
        length = value;
        seen = true;
    }

    const QByteArray connection = request.header("Connection").toLower();
    m_keepAlive
        = request.version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    if (length > m_maxBody)
        return refuse(413,
            "the request body has " + QByteArray::number(length) + " bytes; the limit is "
                + QByteArray::number(m_maxBody),
            request.method);

    m_request = std::move(request);
    m_bodyLength = length;
    m_continueSent = false;
    m_state = State::Body;
    return {};
}

// After a framing error the next byte of the stream cannot be trusted to
// start a request: nothing more is read.
RequestParser::Event RequestParser::refuse(int status, const QByteArray &message, const QByteArray &method)
{
    Event e;
    if (m_state == State::Refused)
        return e; // told once
    m_state = State::Refused;
    m_buffer.clear();
    m_pos = 0;
    m_scan = 0;
    e.kind = Event::Kind::Refusal;
    e.status = status;
    e.message = message;
    e.request.method = method;
    return e;
}

} // namespace sandbox
