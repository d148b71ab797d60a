// SPDX-License-Identifier: MIT
#include "modules/Module_utf8.h"

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// Upper-case digits matter here: Utf8UrlDecode recognises a sequence by an upper-case C, D or E
// right after the "%".
void appendEscape(QString &out, uint byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += QLatin1Char('%');
    out += QLatin1Char(digits[(byte >> 4) & 0xF]);
    out += QLatin1Char(digits[byte & 0xF]);
}

// Reads `count` escapes "%hh" starting at `pos`; false when any character is
// not where the shape wants it or the text ends first.
bool readEscapes(const QString &text, qsizetype pos, int count, uint *bytes)
{
    // Checked once for the whole run, so the at() calls below stay inside the text.
    if (text.size() - pos < qsizetype(count) * 3)
        return false;
    for (int k = 0; k < count; ++k) {
        const qsizetype at = pos + qsizetype(k) * 3;
        if (text.at(at) != QLatin1Char('%'))
            return false;
        const int hi = hexValue(text.at(at + 1));
        const int lo = hexValue(text.at(at + 2));
        if (hi < 0 || lo < 0)
            return false;
        bytes[k] = uint(hi * 16 + lo);
    }
    return true;
}

QChar baseDigit(int value)
{
    // 48 is '0' and 55 is 'A' minus 10, so 10 becomes 'A' (65) and 15 becomes 'F'.
    return QChar(char16_t(value < 10 ? value + 48 : value + 55));
}

} // namespace

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// Works on single UTF-16 units: a character beyond U+FFFF becomes two three-byte sequences, one
// per surrogate, and Utf8UrlDecode restores the pair unit by unit. ASCII passes through unescaped,
// "%" and spaces included.
QString Utf8UrlEncode(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const uint c = ch.unicode();
        if (c < 0x80) {
            out += ch;
        } else if (c < 0x800) {
            appendEscape(out, 0xC0 | (c >> 6));
            appendEscape(out, 0x80 | (c & 0x3F));
        } else {
            // U+4E2D splits into 4, 0x38 and 0x2D, which gives "%E4%B8%AD".
            appendEscape(out, 0xE0 | (c >> 12));
            appendEscape(out, 0x80 | ((c >> 6) & 0x3F));
            appendEscape(out, 0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Undoes only the two- and three-byte forms that start with "%C", "%D" or "%E"; an escaped ASCII
// character such as "%41" stays as text.
QString Utf8UrlDecode(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const QChar ch = text.at(pos);
        const QChar lead = pos + 1 < text.size() ? text.at(pos + 1) : QChar();
        uint b[3];
        if (ch == QLatin1Char('%') && (lead == QLatin1Char('C') || lead == QLatin1Char('D'))
            && readEscapes(text, pos, 2, b)) {
            out += QChar(char16_t(((b[0] & 0x1F) << 6) | (b[1] & 0x3F)));
            pos += 6;
        } else if (ch == QLatin1Char('%') && lead == QLatin1Char('E') && readEscapes(text, pos, 3, b)) {
            out += QChar(char16_t(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F)));
            pos += 9;
        } else {
            // Anything we did not write ourselves stays as it is; only this one
            // character is taken, so a sequence right behind a broken one still decodes.
            out += ch;
            ++pos;
        }
    }
    return out;
}

QString ToBaseString(qint32 number, qint16 base)
{
    if (base < 2)
        return QString(); // no meaning; callers never pass one
    // One digit is enough for 0 to base - 1; a negative number also ends here and keeps its
    // decimal form whatever the base.
    if (number / base <= 0)
        return number < 0 ? QString::number(number) : QString(baseDigit(number));
    QString reversed;
    qint32 n = number;
    // Remainders come out lowest digit first: 300 in base 16 yields C, then 2, then the last
    // quotient 1, and reversing "C21" gives "12C".
    while (n / base > 0) {
        reversed += baseDigit(n % base);
        n /= base;
    }
    reversed += baseDigit(n);
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

// Adds a power of two for each '1', counted from the right: "1011" gives 1 + 2 + 8 = "11". Any
// other character counts as zero, and an empty text gives "0".
QString BinaryTextToDecimal(const QString &bits)
{
    if (bits == QLatin1String("0"))
        return QStringLiteral("0");
    // The sum travels as text between additions, so it keeps fifteen digits.
    QString sum = QStringLiteral("0");
    const qsizetype n = bits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (bits.at(n - 1 - i) != QLatin1Char('1'))
            continue;
        // From sixteen digits on the text turns to exponent form: 2^50 alone becomes
        // "1.12589990684262E+15".
        sum = QString::number(sum.toDouble() + std::pow(2.0, double(i)), 'G', 15);
    }
    return sum;
}

QString BinaryTextToHex(const QString &bits)
{
    QString out;
    // Groups are cut from the left and leading zeros kept, so "00001111" gives "0F". Four bits
    // reach at most 15, so each group yields exactly one digit.
    for (qsizetype at = 0; at < bits.size(); at += 4)
        out += ToBaseString(qint32(BinaryTextToDecimal(bits.mid(at, 4)).toInt()), 16);
    return out;
}

} // namespace kivo
