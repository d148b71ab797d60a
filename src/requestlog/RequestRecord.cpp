// SPDX-License-Identifier: MIT
#include "requestlog/RequestRecord.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

QByteArray headerIn(const HeaderList &headers, QByteArrayView name)
{
    for (const auto &header : headers) {
        if (QByteArrayView(header.first).compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

// The boundary parameter of a multipart content type, quotes removed.
QByteArray boundaryOf(QByteArrayView contentType)
{
    const QByteArray type = contentType.toByteArray();
    if (!type.trimmed().toLower().startsWith("multipart/"))
        return {};
    for (QByteArray parameter : type.split(';')) {
        parameter = parameter.trimmed();
        if (!parameter.toLower().startsWith("boundary="))
            continue;
        QByteArray value = parameter.mid(9).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// The header lines of a part go out in the legacy code page.
QString headerText(QByteArrayView bytes)
{
    QStringDecoder gbk("GBK");
    if (gbk.isValid())
        return gbk.decode(bytes);
    return QString::fromLatin1(bytes);
}

// The value of name="..." in a Content-Disposition line; the uploader writes
// names and file names between quotes without escaping them, so the value
// runs to the last quote before the next "; " parameter or the end.
QString dispositionValue(QByteArrayView line, QByteArrayView name)
{
    const QByteArray text = line.toByteArray();
    const QByteArray key = "; " + name.toByteArray() + "=\"";
    qsizetype start = text.indexOf(key);
    if (start < 0)
        return {};
    start += key.size();
    qsizetype end = text.indexOf("\"; ", start);
    if (end < 0)
        end = text.lastIndexOf('"');
    if (end < start)
        return {};
    return headerText(QByteArrayView(text).sliced(start, end - start));
}

} // namespace

QByteArray RequestRecord::target() const
{
    const qsizetype scheme = address.indexOf("://");
    if (scheme < 0)
        return address;
    const qsizetype slash = address.indexOf('/', scheme + 3);
    const qsizetype query = address.indexOf('?', scheme + 3);
    qsizetype start = slash;
    if (start < 0 || (query >= 0 && query < start))
        start = query;
    if (start < 0)
        return "/";
    QByteArray out = address.mid(start);
    if (out.startsWith('?'))
        out.prepend('/');
    return out;
}

QByteArray RequestRecord::path() const
{
    const QByteArray t = target();
    const qsizetype query = t.indexOf('?');
    return query < 0 ? t : t.left(query);
}

QByteArray RequestRecord::requestHeader(QByteArrayView name) const
{
    return headerIn(requestHeaders, name);
}

QByteArray RequestRecord::responseHeader(QByteArrayView name) const
{
    return headerIn(responseHeaders, name);
}

bool isPlainText(QByteArrayView bytes)
{
    // UTF-8 by its structure: a lead byte, then as many continuation bytes as
    // it announces, no overlong forms, no surrogates, nothing past U+10FFFF.
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const uchar c = *p;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
                return false;
            ++p;
            continue;
        }
        int more = 0;
        char32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            || (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        p += more + 1;
    }
    return true;
}

BodyKind classifyBody(QByteArrayView body, QByteArrayView contentType)
{
    if (body.isEmpty())
        return BodyKind::None;
    if (!boundaryOf(contentType).isEmpty())
        return BodyKind::Multipart;
    // A large body is never scanned: nothing that big is typed text.
    if (body.size() <= RequestRecord::kKeptBodyLimit && isPlainText(body))
        return BodyKind::Text;
    return BodyKind::Binary;
}

BodyKind classifyUnreadBody(qint64 size, QByteArrayView contentType)
{
    if (size == 0)
        return BodyKind::None;
    return boundaryOf(contentType).isEmpty() ? BodyKind::Binary : BodyKind::Multipart;
}

QList<MultipartPart> multipartParts(
    QByteArrayView body, QByteArrayView contentType, const QList<qint64> &knownSizes)
{
    QList<MultipartPart> parts;
    const QByteArray boundary = boundaryOf(contentType);
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray nextDelimiter = "\r\n" + delimiter;

    // The content of a part runs to the next CRLF + delimiter. Searching for it
    // reads the whole content, which for a large picture costs as much as a
    // good part of sending it: a known size is checked instead.
    qsizetype at = 0;
    if (!body.startsWith(delimiter)) {
        at = body.indexOf(nextDelimiter);
        if (at < 0)
            return parts;
        at += 2;
    }
    for (;;) {
        qsizetype pos = at + delimiter.size();
        if (!body.sliced(pos).startsWith("\r\n"))
            break; // "--" closes the body; anything else is not a part
        pos += 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            break;
        MultipartPart part;
        for (const QByteArray &line : body.sliced(pos, headEnd - pos).toByteArray().split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const QByteArray lower = trimmed.toLower();
            if (lower.startsWith("content-disposition:")) {
                const QByteArray value = "; " + trimmed.mid(20).trimmed();
                part.name = dispositionValue(value, "name");
                part.fileName = dispositionValue(value, "filename");
            } else if (lower.startsWith("content-type:")) {
                part.contentType = headerText(trimmed.mid(13).trimmed());
            }
        }
        const qsizetype contentStart = headEnd + 4;
        qsizetype next = -1;
        if (parts.size() < knownSizes.size()) {
            const qint64 known = knownSizes.at(parts.size());
            if (known >= 0 && known <= body.size() - contentStart
                && body.sliced(contentStart + qsizetype(known)).startsWith(nextDelimiter))
                next = contentStart + qsizetype(known);
        }
        if (next < 0)
            next = body.indexOf(nextDelimiter, contentStart);
        const qsizetype contentEnd = next < 0 ? body.size() : next;
        part.size = contentEnd - contentStart;
        parts.append(part);
        if (next < 0)
            break;
        at = next + 2;
    }
    return parts;
}

QString byteSizeText(qint64 bytes)
{
    if (bytes < 1024)
        return u"%1 B"_s.arg(bytes);
    if (bytes < 1024 * 1024)
        return u"%1 KB"_s.arg(double(bytes) / 1024.0, 0, 'f', 1);
    if (bytes < qint64(1024) * 1024 * 1024)
        return u"%1 MB"_s.arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
    return u"%1 GB"_s.arg(double(bytes) / (1024.0 * 1024.0 * 1024.0), 0, 'f', 1);
}

QString answerSummary(const RequestRecord &record)
{
    const QString took = u"%1 ms"_s.arg(record.durationMs);
    if (record.failed())
        return u"请求失败 · "_s + took;
    return u"HTTP %1 · %2 · %3"_s.arg(record.status).arg(took, byteSizeText(record.responseSize));
}

} // namespace kivo
