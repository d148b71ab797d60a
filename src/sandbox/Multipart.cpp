// SPDX-License-Identifier: MIT
#include "Multipart.h"

#include <QByteArrayMatcher>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// The value of "param=" in a header such as 'form-data; name="a"; filename="b"'.
// A quoted value runs to the next quote; it may hold ";". Read in place:
// a body of 100,000 parts reads as many headers.
bool headerParameter(QByteArrayView header, QByteArrayView param, QByteArray &value)
{
    // Goes from ';' to ';', so the header's own value before the first one is never taken for a
    // parameter. In 'form-data; name="a;b"; filename=x' the first round gets i = 11 after the
    // blank, eq = 15 and the closing quote at 20, so v is "a;b" and the ';' inside it separates
    // nothing. value is written on a match alone.
    qsizetype i = 0;
    while (i < header.size()) {
        const qsizetype semi = header.indexOf(';', i);
        if (semi < 0)
            return false;
        i = semi + 1;
        while (i < header.size() && (header.at(i) == ' ' || header.at(i) == '\t'))
            ++i;
        const qsizetype eq = header.indexOf('=', i);
        if (eq < 0)
            return false;
        const QByteArrayView name = header.sliced(i, eq - i).trimmed();
        qsizetype j = eq + 1;
        QByteArrayView v;
        if (j < header.size() && header.at(j) == '"') {
            const qsizetype close = header.indexOf('"', j + 1);
            if (close < 0)
                return false;
            v = header.sliced(j + 1, close - j - 1);
            j = close + 1;
        } else {
            const qsizetype end = header.indexOf(';', j);
            v = header.sliced(j, (end < 0 ? header.size() : end) - j).trimmed();
            j = end < 0 ? header.size() : end;
        }
        if (name.compare(param, Qt::CaseInsensitive) == 0) {
            value = v.toByteArray();
            return true;
        }
        i = j;
    }
    return false;
}

} // namespace

// error is written without a null test, so it must point to a string. After false, parts may still
// hold the parts read before the malformed one; true means the closing delimiter was reached.
bool parseMultipart(
    const QByteArray &contentType, const QByteArray &body, QList<MultipartPart> &parts, QString *error)
{
    parts.clear();
    // Only a lowered copy is compared. The boundary is then read from the header as sent, because
    // its case counts when it is looked for in the body.
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data")) {
        *error = u"the body is not multipart/form-data"_s;
        return false;
    }
    QByteArray boundary;
    if (!headerParameter(contentType, "boundary", boundary) || boundary.isEmpty() || boundary.size() > 200) {
        *error = u"the Content-Type header names no boundary"_s;
        return false;
    }
    const QByteArray delimiter = "--" + boundary;
    // Every part ends where a line starts with the delimiter.
    const QByteArray lineDelimiter = "\r\n" + delimiter;
    const QByteArrayMatcher nextDelimiter(lineDelimiter);
    const QByteArrayView all(body);
    // sliced() needs pos <= body.size(). That holds because pos moves only past bytes that were
    // matched, and the loop over blanks stops at the end.
    const auto at = [&](qsizetype pos, QByteArrayView what) { return all.sliced(pos).startsWith(what); };
    qsizetype pos = 0;
    if (!body.startsWith(delimiter)) {
        const qsizetype first = nextDelimiter.indexIn(body);
        if (first < 0) {
            *error = u"the body does not contain the boundary of its Content-Type header"_s;
            return false;
        }
        pos = first + 2; // a preamble before the first delimiter is allowed and ignored
    }
    pos += delimiter.size();

    // Each round starts with pos just behind a delimiter, which either closes the body or opens
    // another part.
    for (;;) {
        if (at(pos, "--"))
            return true; // closing delimiter; an epilogue after it is ignored
        while (pos < body.size() && (body.at(pos) == ' ' || body.at(pos) == '\t'))
            ++pos;
        if (!at(pos, "\r\n")) {
            *error = u"a boundary line is not followed by a line break"_s;
            return false;
        }
        pos += 2;
        MultipartPart part;
        QByteArrayView head;
        qsizetype dataStart = pos + 2; // a part without header lines starts with its blank line
        qsizetype end = -1;
        if (!at(pos, "\r\n")) {
            const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
            // A delimiter ahead of the blank line means this head would run into the next part.
            // With the head's end at 40, a delimiter at 42 uses the blank line's own break; it
            // lies below dataStart, 44, so the search is repeated from there.
            end = nextDelimiter.indexIn(body, pos);
            if (headEnd < 0 || (end >= 0 && end < headEnd)) {
                *error = u"part %1 has no end to its header lines"_s.arg(parts.size() + 1);
                return false;
            }
            head = all.sliced(pos, headEnd - pos);
            dataStart = headEnd + 4;
        }
        bool disposition = false;
        for (qsizetype lineStart = 0; lineStart < head.size();) {
            qsizetype newline = head.indexOf('\n', lineStart);
            if (newline < 0)
                newline = head.size();
            const QByteArrayView line = head.sliced(lineStart, newline - lineStart).trimmed();
            lineStart = newline + 1;
            const qsizetype colon = line.indexOf(':');
            // A line without a name before its colon is passed over, not refused.
            if (colon <= 0)
                continue;
            const QByteArrayView name = line.first(colon).trimmed();
            const QByteArrayView value = line.sliced(colon + 1).trimmed();
            if (name.compare("content-disposition", Qt::CaseInsensitive) == 0) {
                disposition = true;
                headerParameter(value, "name", part.name);
                // The parameter's presence decides, so filename="" still makes the part a file.
                part.isFile = headerParameter(value, "filename", part.fileName);
            } else if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
                part.contentType = value.toByteArray();
            }
        }
        // A part that opened with its blank line has an empty head and is refused here too.
        if (!disposition || part.name.isEmpty()) {
            *error = u"part %1 has no Content-Disposition with a name"_s.arg(parts.size() + 1);
            return false;
        }
        // The delimiter found after the head is the part's end, unless it
        // began inside the blank line that ends the head.
        if (end < dataStart)
            end = nextDelimiter.indexIn(body, dataStart);
        if (end < 0) {
            *error = u"the body ends inside part \"%1\": the closing boundary is missing"_s.arg(
                QString::fromUtf8(part.name));
            return false;
        }
        part.data = body.mid(dataStart, end - dataStart);
        parts.append(std::move(part));
        pos = end + lineDelimiter.size();
    }
}

QByteArray textValue(const MultipartPart &part)
{
    // The line break has to go first: "\0\r\n" becomes one zero byte, which only then meets the
    // test below. One break at most is taken off, so "a\r\n\r\n" keeps its first.
    QByteArray value = part.data;
    if (value.endsWith("\r\n"))
        value.chop(2);
    // Built with an explicit length, since a "\0" literal would be read as an empty string.
    if (value == QByteArray(1, '\0'))
        value.clear();
    return value;
}

ImageKind sniffImage(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return { u"png"_s, "image/png" };
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return { u"gif"_s, "image/gif" };
    if (bytes.startsWith("\xff\xd8\xff"))
        return { u"jpg"_s, "image/jpeg" };
    // Two letters can open ordinary text as well, so more than 14 bytes are asked for too.
    if (bytes.startsWith("BM") && bytes.size() > 14)
        return { u"bmp"_s, "image/bmp" };
    // RIFF also wraps other formats, WAV for one; bytes 8 to 11 tell which. On shorter input mid()
    // returns fewer than four bytes, which match nothing.
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return { u"webp"_s, "image/webp" };
    return {};
}

} // namespace sandbox
