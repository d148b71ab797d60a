// SPDX-License-Identifier: MIT
#include "common/MultipartReader.h"

namespace kivotest {

namespace {

// Splits a recorded multipart body into parts and picks quoted values out of their disposition
// lines. parseMultipart() cuts the body at each delimiter and stores the header lines and data in
// a FormPart; name() and fileName() search the stored line when called. The helper here returns
// the text between key=" and the next quote, or an empty array when the key is absent.
QByteArray quotedAfter(const QByteArray &line, const QByteArray &key)
{
    const qsizetype at = line.indexOf(key + "=\"");
    if (at < 0)
        return {};
    const qsizetype from = at + key.size() + 2;
    return line.mid(from, line.indexOf('"', from) - from);
}

} // namespace

QByteArray FormPart::name() const
{
    // "; name=" so that the filename's own "name=" is never taken for it.
    const QByteArray line = disposition;
    qsizetype at = line.indexOf("; name=\"");
    if (at < 0)
        return {};
    at += 8;
    return line.mid(at, line.indexOf('"', at) - at);
}

QByteArray FormPart::fileName() const
{
    return quotedAfter(disposition, "filename");
}

QList<FormPart> parseMultipart(const RecordedRequest &request)
{
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0)
        return {};
    const QByteArray delimiter = "\r\n--" + type.mid(at + 9);
    // The first delimiter may open the body with no CRLF before it; the added one lets the same
    // search find it.
    const QByteArray body = "\r\n" + request.body;
    QList<FormPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype start = pos + delimiter.size();
        if (body.mid(start, 2) == "--")
            return parts;
        const qsizetype next = body.indexOf(delimiter, start);
        if (next < 0)
            return {}; // no closing delimiter
        // The CRLF ending the delimiter line is skipped: with start 10 and next 50 the chunk is
        // the 38 bytes from 12.
        const QByteArray chunk = body.mid(start + 2, next - start - 2);
        const qsizetype headEnd = chunk.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray &line : chunk.left(headEnd).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.startsWith("Content-Disposition:"))
                part.disposition = l;
            else if (l.startsWith("Content-Type:"))
                part.contentType = l.mid(13).trimmed();
        }
        part.data = chunk.mid(headEnd + 4);
        parts.append(part);
        pos = next;
    }
    return {};
}

} // namespace kivotest
