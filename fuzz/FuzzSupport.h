// SPDX-License-Identifier: MIT
#pragma once

// Shared by the fuzz targets: a property check that libFuzzer sees as a crash,
// and texts drawn from the input with a bias towards what the code cares about.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace kivofuzz {

[[noreturn]] inline void fail(const char *file, int line, const char *condition, const QString &detail)
{
    std::fprintf(stderr, "\n*** property broken at %s:%d: %s\n%s\n", file, line, condition,
        detail.toUtf8().constData());
    std::abort();
}

// A text for the report: code units outside printable ASCII as \uXXXX.
inline QString show(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
    }
    return out + u'"';
}

inline QString show(const QByteArray &bytes)
{
    QString out = QStringLiteral("\"");
    for (const char ch : bytes) {
        const uchar c = uchar(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += QLatin1Char(ch);
        else
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    }
    return out + u'"';
}

// Characters that make case folding, GBK and UTF-8 interesting.
inline const QString &specialCharacters()
{
    static const QString table = [] {
        QString t = QString::fromUtf8("微博中文请求参数éÉßÄäüÜſµΣσςǅǄİıÿŸ€¡");
        for (const char16_t u : { 0x212A, 0x1E9E, 0x3000, 0x00A0, 0xFEFF, 0xFFFF, 0xFFFD, 0xD83D, 0xDE00,
                 0xDC00, 0x0080, 0x07FF, 0x0800, 0x2028, 0x0085 })
            t += QChar(u);
        return t;
    }();
    return table;
}

// One code unit: mostly printable ASCII, some control characters, some of the
// table above, now and then any code unit at all.
inline QChar pickChar(FuzzedDataProvider &in)
{
    static constexpr char16_t kControls[]
        = { 0, 1, 8, 9, 10, 11, 12, 13, 0x1B, 0x1F, 0x7F, 9, 10, 13, 13, 10 };
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (b < 0x60)
        return QChar(char16_t(0x20 + b));
    if (b < 0x70)
        return QChar(kControls[b - 0x60]);
    if (b < 0xE0) {
        const QString &table = specialCharacters();
        return table.at((b - 0x70) % table.size());
    }
    return QChar(in.ConsumeIntegral<char16_t>());
}

inline QString pickText(FuzzedDataProvider &in, size_t maxUnits)
{
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, maxUnits);
    QString text;
    text.reserve(qsizetype(length));
    for (size_t i = 0; i < length && in.remaining_bytes() > 0; ++i)
        text += pickChar(in);
    return text;
}

inline QByteArray pickBytes(FuzzedDataProvider &in, size_t maxBytes)
{
    const std::string bytes = in.ConsumeRandomLengthString(maxBytes);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

inline bool roundTripsInGbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return false;
    QStringDecoder decoder("GBK");
    const QString back = decoder.decode(bytes);
    return !decoder.hasError() && back == text;
}

// The detail is a text, or a callable giving one; a callable runs only when the
// property is broken, so costly descriptions cost nothing on the way.
inline QString detailText(const QString &text)
{
    return text;
}

template <typename Describe> QString detailText(const Describe &describe)
{
    return describe();
}

} // namespace kivofuzz

#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            kivofuzz::fail(__FILE__, __LINE__, #condition, kivofuzz::detailText(__VA_ARGS__));               \
    } while (0)
