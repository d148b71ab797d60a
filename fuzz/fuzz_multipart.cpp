// SPDX-License-Identifier: MIT
// The multipart body builder on dictionaries the input describes: plain texts,
// "txt|type|data" items (data may hold "|"), items of unknown kinds, and "pic" /
// "file" items pointing at files this target writes ("url" items would fetch,
// so there are none). A parser of our own, written from RFC 2046, must get every
// written field back in order: its name, file name, content type and exact data.
//
// What the builder cannot carry, and the inputs therefore leave out:
// - field names with '"', CR or LF (they are inserted unquoted into the header),
//   or with the header template's placeholders "{boundary}", "{file}", "{ct}"
//   (replaced after the name went in), or characters the header code page (GBK)
//   cannot hold;
// - data holding the delimiter CRLF "--" boundary, or beginning with "--"
//   boundary (the CRLF that ends the headers stands in front of it): the
//   boundary comes from the clock, not from the content.

#include "FuzzSupport.h"

#include "platform/http/RequestBody.h"
#include "upload/clsFileUpload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

using kivofuzz::show;

namespace {

struct Part
{
    QString name;
    bool hasFile = false;
    QString fileName;
    QString contentType; // empty when the part has no Content-Type line
    QByteArray data;
};

QString fromGbk(QByteArrayView bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

// form-data; name="..."; filename="..." (no quotes inside, by the restriction above).
bool parseDisposition(const QString &value, Part &part)
{
    static const QString prefix = QStringLiteral("form-data");
    if (!value.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    qsizetype i = prefix.size();
    bool named = false;
    while (i < value.size()) {
        while (i < value.size() && (value.at(i) == u';' || value.at(i) == u' '))
            ++i;
        if (i >= value.size())
            break;
        const qsizetype eq = value.indexOf(u'=', i);
        if (eq < 0)
            return false;
        const QString attribute = value.mid(i, eq - i).trimmed().toLower();
        QString text;
        if (eq + 1 < value.size() && value.at(eq + 1) == u'"') {
            const qsizetype close = value.indexOf(u'"', eq + 2);
            if (close < 0)
                return false;
            text = value.mid(eq + 2, close - eq - 2);
            i = close + 1;
        } else {
            const qsizetype end = value.indexOf(u';', eq + 1);
            text = value.mid(eq + 1, (end < 0 ? value.size() : end) - eq - 1).trimmed();
            i = end < 0 ? value.size() : end;
        }
        if (attribute == u"name") {
            part.name = text;
            named = true;
        } else if (attribute == u"filename") {
            part.fileName = text;
            part.hasFile = true;
        }
    }
    return named;
}

bool parsePart(QByteArrayView bytes, Part &part)
{
    const qsizetype headersEnd = bytes.indexOf(QByteArrayView("\r\n\r\n"));
    if (headersEnd < 0)
        return false;
    part.data = bytes.sliced(headersEnd + 4).toByteArray();
    bool disposition = false;
    for (const QByteArray &line : bytes.first(headersEnd).toByteArray().split('\n')) {
        const QByteArray clean = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype colon = clean.indexOf(':');
        if (colon < 0)
            return false;
        const QByteArray field = clean.first(colon).trimmed().toLower();
        const QString value = fromGbk(clean.sliced(colon + 1)).trimmed();
        if (field == "content-disposition") {
            if (disposition || !parseDisposition(value, part))
                return false;
            disposition = true;
        } else if (field == "content-type") {
            part.contentType = value;
        } else {
            return false;
        }
    }
    return disposition;
}

// RFC 2046: [preamble CRLF] "--" boundary, then parts each ended by CRLF "--"
// boundary, the last delimiter followed by "--" and CRLF.
bool parseBody(const QByteArray &body, const QByteArray &boundary, std::vector<Part> &parts)
{
    const QByteArray dash = "--" + boundary;
    const QByteArray delimiter = "\r\n" + dash;
    qsizetype pos = 0;
    if (body.startsWith(dash)) {
        pos = dash.size();
    } else {
        const qsizetype first = body.indexOf(delimiter);
        if (first < 0)
            return false;
        pos = first + delimiter.size();
    }
    for (;;) {
        if (body.mid(pos, 2) == "--")
            return body.mid(pos + 2) == "\r\n";
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        const qsizetype end = body.indexOf(delimiter, pos);
        if (end < 0)
            return false;
        Part part;
        if (!parsePart(QByteArrayView(body).sliced(pos, end - pos), part))
            return false;
        parts.push_back(part);
        pos = end + delimiter.size();
    }
}

QString contentTypeFor(const QString &type)
{
    const QString t = type.toLower();
    if (t == u"gif")
        return QStringLiteral("image/gif");
    if (t == u"jpg")
        return QStringLiteral("image/pjpeg");
    if (t == u"png")
        return QStringLiteral("image/x-png");
    if (t == u"txt")
        return QStringLiteral("application/upload");
    return QStringLiteral("image/unknow");
}

QString fieldName(FuzzedDataProvider &in)
{
    QString name = kivofuzz::pickText(in, 10);
    name.remove(u'"').remove(u'\r').remove(u'\n');
    for (const char *placeholder : { "{boundary}", "{file}", "{ct}" })
        name.remove(QLatin1String(placeholder));
    return name;
}

QString kindText(FuzzedDataProvider &in)
{
    static const char *const kinds[]
        = { "txt", "TXT", "Txt", "pic", "PIC", "file", "File", "abc", "", "url " };
    const size_t k = in.ConsumeIntegralInRange<size_t>(0, std::size(kinds));
    if (k < std::size(kinds))
        return QLatin1String(kinds[k]);
    QString kind = kivofuzz::pickText(in, 4);
    kind.remove(u'|');
    return kind;
}

QString typeText(FuzzedDataProvider &in)
{
    static const char *const types[]
        = { "gif", "GIF", "jpg", "Jpg", "png", "txt", "jpeg", "", "unkonw", "raw" };
    const size_t k = in.ConsumeIntegralInRange<size_t>(0, std::size(types));
    if (k < std::size(types))
        return QLatin1String(types[k]);
    QString type = kivofuzz::pickText(in, 4);
    type.remove(u'|');
    return type;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kivo-fuzz-multipart-XXXXXX"));
    if (!dir.isValid())
        std::abort();
    // Three files: one with a GBK name, one with a plain name, one that never exists.
    const QString paths[] = { dir.filePath(QStringLiteral("图片.jpg")), dir.filePath(QStringLiteral("b.bin")),
        dir.filePath(QStringLiteral("missing.png")) };
    FuzzedDataProvider in(data, size);
    QByteArray fileData[2];
    for (int f = 0; f < 2; ++f) {
        fileData[f] = kivofuzz::pickBytes(in, 64);
        QFile file(paths[f]);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(fileData[f]) != fileData[f].size())
            std::abort();
    }

    // A boundary as the clock makes it at some moment: DDHHMMSS in lower-case hex.
    // Drawn from the input rather than read from the clock, so a finding replays.
    const uint32_t stamp = in.ConsumeIntegralInRange<uint32_t>(0, 30) * 1000000 + 1000000
        + in.ConsumeIntegralInRange<uint32_t>(0, 23) * 10000
        + in.ConsumeIntegralInRange<uint32_t>(0, 59) * 100 + in.ConsumeIntegralInRange<uint32_t>(0, 59);
    const QString boundary = QStringLiteral("---------------------------") + QString::number(stamp, 16);
    const QByteArray delimiter = "\r\n--" + boundary.toLatin1();

    kivo::Dictionary params;
    std::vector<Part> expected;
    bool mustFail = false;
    const int count = in.ConsumeIntegralInRange(0, 8);
    for (int n = 0; n < count && in.remaining_bytes() > 0; ++n) {
        const QString key = fieldName(in);
        if (params.contains(key) || !kivofuzz::roundTripsInGbk(key))
            continue;
        QString value;
        Part part;
        part.name = key;
        bool written = true;
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
        case 1: { // plain text, or a text item whose data may hold "|"
            QString text = kivofuzz::pickText(in, 24);
            if (in.ConsumeBool()) {
                text.remove(u'|');
                value = text;
            } else {
                value = QStringLiteral("txt|") + typeText(in) + u'|' + text;
                if (in.ConsumeBool())
                    value.replace(0, 3, QStringLiteral("TxT"));
            }
            part.data = text.toUtf8();
            break;
        }
        case 2: { // a file item
            const int f = in.ConsumeIntegralInRange(0, 2);
            const QString type = typeText(in);
            value = (in.ConsumeBool() ? QStringLiteral("pic|") : QStringLiteral("FILE|")) + type + u'|'
                + paths[f];
            if (in.ConsumeBool())
                value += u'|' + kivofuzz::pickText(in, 6); // fields after the third are ignored
            part.hasFile = true;
            part.fileName = paths[f];
            part.contentType = contentTypeFor(type);
            if (f == 2)
                mustFail = true;
            else
                part.data = fileData[f];
            break;
        }
        case 3: { // a kind the builder does not know: no part
            const QString kind = kindText(in);
            const QString lower = kind.toLower();
            if (lower == u"txt" || lower == u"pic" || lower == u"file" || lower == u"url")
                continue;
            value = kind + u'|' + typeText(in) + u'|' + kivofuzz::pickText(in, 8);
            written = false;
            break;
        }
        case 4: // "|" without kind|type|data: the body cannot be built
            value = kivofuzz::pickText(in, 6).remove(u'|') + u'|' + kivofuzz::pickText(in, 6).remove(u'|');
            mustFail = true;
            written = false;
            break;
        }
        if ((QByteArrayLiteral("\r\n") + part.data).contains(delimiter))
            continue;
        params.add(key, value);
        if (written)
            expected.push_back(part);
    }

    kivo::clsFileUpload upload;
    const kivo::RequestBody built = upload.BuildBody(boundary, params);
    // The bytes the body gives out as it is sent, files read from disk.
    QByteArray body;
    {
        kivo::RequestBodyReader reader(built);
        QByteArray scratch;
        for (QByteArrayView slice = reader.next(1 << 20, scratch); !slice.isEmpty();
             slice = reader.next(1 << 20, scratch))
            body += slice;
    }
    auto detail = [&] {
        QString text = QStringLiteral("boundary %1\n").arg(boundary);
        for (const kivo::Dictionary::Entry &entry : params.entries())
            text += QStringLiteral("%1 = %2\n").arg(show(entry.key), show(entry.value));
        return text + QStringLiteral("body %1\nerrors %2").arg(show(body), upload.c_strErrMsg);
    };

    FUZZ_CHECK(upload.uploadFailed() == mustFail, detail);
    if (mustFail) {
        FUZZ_CHECK(!upload.c_strErrMsg.isEmpty(), detail);
        return 0;
    }
    std::vector<Part> parts;
    FUZZ_CHECK(parseBody(body, boundary.toLatin1(), parts), detail);
    FUZZ_CHECK(parts.size() == expected.size(), detail);
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &got = parts[i];
        const Part &want = expected[i];
        auto which = [&] {
            return detail()
                + QStringLiteral("\npart %1: %2 data %3").arg(i).arg(show(got.name), show(got.data));
        };
        FUZZ_CHECK(got.name == want.name, which);
        FUZZ_CHECK(got.hasFile == want.hasFile && got.fileName == want.fileName, which);
        FUZZ_CHECK(got.contentType == want.contentType, which);
        FUZZ_CHECK(got.data == want.data, which);
    }
    return 0;
}
