// SPDX-License-Identifier: MIT
// The UTF-8 percent codec on any text of 16-bit code units. Decoding always
// ends and never grows the text; decoding what the encoder wrote gives the text
// back unless a "%" in it is followed by "C", "D" or "E" (the encoder leaves that
// "%" alone and the decoder then reads a sequence); and the escapes the encoder
// writes are the UTF-8 bytes of the text.

#include "FuzzSupport.h"

#include "modules/Module_utf8.h"

using kivofuzz::show;

namespace {

// Raw little-endian code units, or one character per byte (with the biased
// picker) so that escapes like "%E4%B8%AD" are within easy reach.
QString textFrom(const uint8_t *data, size_t size)
{
    if (size == 0)
        return QString();
    if (data[0] & 1) {
        QString text;
        for (size_t i = 1; i + 1 < size; i += 2)
            text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
        return text;
    }
    FuzzedDataProvider in(data + 1, size - 1);
    return kivofuzz::pickText(in, size);
}

bool hasEscapeLead(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const QChar next = text.at(i + 1);
        if (text.at(i) == u'%' && (next == u'C' || next == u'D' || next == u'E'))
            return true;
    }
    return false;
}

// Our own reading of "%hh" escapes, for text that holds no "%" of its own.
QByteArray unescape(const QString &encoded, bool *ok)
{
    QByteArray bytes;
    *ok = true;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char16_t c = encoded.at(i).unicode();
        if (c >= 0x80) {
            *ok = false; // the encoder writes ASCII only
            return bytes;
        }
        if (c != u'%') {
            bytes += char(c);
            continue;
        }
        bool hexOk = false;
        const uint byte = encoded.mid(i + 1, 2).toUInt(&hexOk, 16);
        const QString digits = encoded.mid(i + 1, 2);
        if (!hexOk || digits.size() != 2 || digits != digits.toUpper() || byte < 0x80) {
            *ok = false;
            return bytes;
        }
        bytes += char(byte);
        i += 2;
    }
    return bytes;
}

bool hasSurrogate(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSurrogate())
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = textFrom(data, size);

    const QString decoded = kivo::Utf8UrlDecode(text);
    // Every step takes at least one character and gives exactly one.
    FUZZ_CHECK(decoded.size() <= text.size(), show(text) + QStringLiteral(" -> ") + show(decoded));
    if (!text.contains(u'%'))
        FUZZ_CHECK(decoded == text, show(text) + QStringLiteral(" -> ") + show(decoded));

    const QString encoded = kivo::Utf8UrlEncode(text);
    qsizetype expectedLength = 0;
    for (const QChar c : text)
        expectedLength += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 6 : 9;
    FUZZ_CHECK(encoded.size() == expectedLength, show(text) + QStringLiteral(" -> ") + show(encoded));

    if (!hasEscapeLead(text)) {
        const QString back = kivo::Utf8UrlDecode(encoded);
        FUZZ_CHECK(back == text,
            show(text) + QStringLiteral(" -> ") + show(encoded) + QStringLiteral(" -> ") + show(back));
    }

    if (!text.contains(u'%') && !hasSurrogate(text)) {
        bool ok = false;
        const QByteArray bytes = unescape(encoded, &ok);
        FUZZ_CHECK(ok && bytes == text.toUtf8(), show(text) + QStringLiteral(" -> ") + show(encoded));
    }
    return 0;
}
