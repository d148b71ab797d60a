// SPDX-License-Identifier: MIT
#include "sandbox/oauth/OAuthRules.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace sandbox {

namespace {

// Letters, digits and "-._~", one lookup a byte.
constexpr auto kUnreserved = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
    return table;
}();

bool unreserved(char c)
{
    // Where char is signed, bytes from 0x80 up are negative, so without the cast they would index
    // before the start of the table.
    return kUnreserved[static_cast<unsigned char>(c)];
}

// Gives 0 to 15 for a hex digit of either case ('b' and 'B' are both 11) and -1 for any other
// character, which percentDecode takes as "not an escape".
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Written into one buffer of the largest size it can need, then cut to size.
QByteArray percentDecode(QByteArrayView text)
{
    QByteArray out(""); // present but empty stays distinguishable from absent
    if (text.isEmpty())
        return out;
    // Most names and values have nothing to decode.
    if (!std::memchr(text.data(), '%', size_t(text.size())))
        return text.toByteArray();
    // Decoding never lengthens the text, since each output byte uses up one or three input bytes,
    // so the writes below stay within this size.
    out.resize(text.size());
    char *to = out.data();
    const char *from = text.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = from[i];
        // Both digits must lie inside the text: in "a%4" the "%" is at 1, 1 + 2 is not below 3,
        // and the text stays as it is. "%zz" fails the digit test below and is also kept.
        if (c == '%' && i + 2 < size) {
            const int high = hexValue(from[i + 1]);
            const int low = hexValue(from[i + 2]);
            if (high >= 0 && low >= 0) {
                *to++ = char(high * 16 + low);
                // Steps over the two digits, and the loop's own increment over the "%". The result
                // is not decoded again: "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        *to++ = c;
    }
    out.truncate(to - out.constData());
    return out;
}

namespace {

// Decoded, or when there is nothing to decode the bytes of text themselves.
QByteArray decodedInPlace(QByteArrayView text)
{
    // Empty text goes to percentDecode as well, because that returns an array that is present but
    // empty.
    if (text.isEmpty() || std::memchr(text.data(), '%', size_t(text.size())))
        return percentDecode(text);
    // fromRawData neither copies nor owns the bytes, so the array and its copies are valid only as
    // long as the caller's buffer.
    return QByteArray::fromRawData(text.data(), text.size());
}

// Both public parsers share this splitting and differ only in Decode, which decides whether the
// results own their bytes.
template <QByteArray (*Decode)(QByteArrayView)> Parameters splitParameters(QByteArrayView raw)
{
    Parameters params;
    params.reserve(std::count(raw.begin(), raw.end(), '&') + 1);
    // The "<=" lets the last piece, which no "&" follows, be handled like the others. It sets
    // start to size + 1, which ends the loop; an empty raw gives one empty piece and so no
    // parameter.
    for (qsizetype start = 0; start <= raw.size();) {
        qsizetype end = raw.indexOf('&', start);
        if (end < 0)
            end = raw.size();
        const QByteArrayView piece = raw.sliced(start, end - start);
        start = end + 1;
        if (piece.isEmpty())
            continue;
        // Splitting comes before decoding, so an encoded "%3D" or "%26" stays part of its name or
        // value. "a=b=c" gives "a" and "b=c".
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            params.append({ Decode(piece), QByteArray("") });
        else
            params.append({ Decode(piece.first(eq)), Decode(piece.sliced(eq + 1)) });
    }
    return params;
}

} // namespace

Parameters parseParameters(QByteArrayView raw)
{
    return splitParameters<&percentDecode>(raw);
}

Parameters parseParametersInPlace(QByteArrayView raw)
{
    return splitParameters<&decodedInPlace>(raw);
}

// Returns an empty list when the header does not begin with "OAuth " or "oauth ". Malformed text
// further on ends the parsing, and the parameters read up to there are kept.
Parameters parseAuthorizationHeader(QByteArrayView header)
{
    Parameters params;
    QByteArray rest = header.toByteArray().trimmed();
    if (!rest.startsWith("OAuth ") && !rest.startsWith("oauth "))
        return params;
    rest = rest.mid(6);
    while (!rest.isEmpty()) {
        rest = rest.trimmed();
        if (rest.startsWith(','))
            rest = rest.mid(1).trimmed();
        const qsizetype eq = rest.indexOf('=');
        // No "=" is left, or nothing stands before it. This is also the way out when only blanks
        // or a trailing comma remain.
        if (eq <= 0)
            break;
        const QByteArray name = rest.left(eq).trimmed();
        rest = rest.mid(eq + 1).trimmed();
        QByteArray value;
        if (rest.startsWith('"')) {
            // A quoted value ends at the next quote, so commas and "=" inside it do not split it.
            const qsizetype close = rest.indexOf('"', 1);
            if (close < 0)
                break;
            value = rest.mid(1, close - 1);
            rest = rest.mid(close + 1);
        } else {
            // The comma stays at the front of rest, where the next round strips it just as it does
            // after a quoted value.
            const qsizetype comma = rest.indexOf(',');
            value = comma < 0 ? rest : rest.left(comma);
            rest = comma < 0 ? QByteArray() : rest.mid(comma);
        }
        if (name != "realm")
            params.append({ percentDecode(name), percentDecode(value) });
    }
    return params;
}

// Empty text counts as unreserved, as all_of is true for an empty range.
bool isUnreserved(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), unreserved);
}

namespace {

// Appends the encoding of bytes to out, which has room for three bytes each.
char *encodeInto(char *to, QByteArrayView bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        if (unreserved(c)) {
            *to++ = c;
        } else {
            // Unsigned, so that the shift gives 0 to 15 for high bytes too: 0xE9 is written as
            // "%E9".
            const auto u = static_cast<unsigned char>(c);
            *to++ = '%';
            *to++ = hex[u >> 4];
            *to++ = hex[u & 15];
        }
    }
    // The end of what was written, from which callers go on writing or compute the final size.
    return to;
}

} // namespace

QByteArray rfc3986Encode(QByteArrayView bytes)
{
    QByteArray out;
    out.resize(bytes.size() * 3);
    out.truncate(encodeInto(out.data(), bytes) - out.constData());
    return out;
}

// Written into one buffer: scheme and host lowered as they are copied.
QByteArray baseStringUri(QByteArrayView scheme, QByteArrayView hostPort, QByteArrayView rawPath)
{
    // Only ASCII letters change, whatever the locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    QByteArray out(
        scheme.size() + 3 + hostPort.size() + std::max<qsizetype>(rawPath.size(), 1), Qt::Uninitialized);
    char *to = std::transform(scheme.begin(), scheme.end(), out.data(), lower);
    const QByteArrayView s(out.constData(), scheme.size());
    to = std::copy_n("://", 3, to);
    char *host = to;
    to = std::transform(hostPort.begin(), hostPort.end(), to, lower);
    const QByteArrayView h(host, to - host);
    const qsizetype colon = h.lastIndexOf(':');
    // An IPv6 address without a port, such as "[::1]", has colons of its own; the closing bracket
    // shows that the last one does not start a port.
    if (colon >= 0 && !h.endsWith(']')) {
        const QByteArrayView port = h.sliced(colon + 1);
        if ((s == "http" && port == "80") || (s == "https" && port == "443"))
            to = host + colon;
    }
    if (rawPath.isEmpty())
        *to++ = '/';
    else
        to = std::copy(rawPath.begin(), rawPath.end(), to);
    out.truncate(to - out.constData());
    return out;
}

// The parameters are encoded into one buffer and sorted as views of it; the
// normalized text is encoded straight into the base string ("&" and "="
// becoming "%26" and "%3D"), never built on its own.
QByteArray signatureBaseString(QByteArrayView method, QByteArrayView uri, const Parameters &params)
{
    qsizetype raw = 0;
    for (const auto &p : params)
        raw += p.first.size() + p.second.size();
    QByteArray buffer;
    buffer.resize(3 * raw);
    std::vector<std::pair<QByteArrayView, QByteArrayView>> encoded;
    encoded.reserve(size_t(params.size()));
    {
        // Two offsets for each parameter, the end of its name and the end of its value. For a=1
        // and an empty b they are 1, 2, 3, 3, which the loop below turns into the views "a", "1",
        // "b" and "".
        std::vector<qsizetype> ends;
        ends.reserve(2 * size_t(params.size()));
        char *to = buffer.data();
        for (const auto &p : params) {
            to = encodeInto(to, p.first);
            ends.push_back(to - buffer.constData());
            to = encodeInto(to, p.second);
            ends.push_back(to - buffer.constData());
        }
        const char *data = buffer.constData();
        qsizetype start = 0;
        for (size_t i = 0; i < ends.size(); i += 2) {
            encoded.emplace_back(QByteArrayView(data + start, ends[i] - start),
                QByteArrayView(data + ends[i], ends[i + 1] - ends[i]));
            start = ends[i + 1];
        }
    }
    // The order must be that of the encoded bytes, which can differ from the raw one: "/" comes
    // after "-", but its encoding "%2F" comes before it. Equal pairs all stay.
    std::sort(encoded.begin(), encoded.end());
    // An upper bound: two "&", three bytes for each URI byte, and six for each pair's "%3D" and
    // "%26". The buffer is cut to the written length at the end.
    qsizetype length = method.size() + 2 + 3 * uri.size();
    for (const auto &p : encoded)
        length += 3 * (p.first.size() + p.second.size()) + 6;
    QByteArray base;
    base.resize(length);
    char *to = base.data();
    for (char c : method)
        *to++ = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    *to++ = '&';
    to = encodeInto(to, uri);
    *to++ = '&';
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (i > 0)
            to = std::copy_n("%26", 3, to);
        // The views are encoded already and are encoded a second time here, as the base string
        // requires: "a b" is "a%20b" in buffer and "a%2520b" in base.
        to = encodeInto(to, encoded[i].first);
        to = std::copy_n("%3D", 3, to);
        to = encodeInto(to, encoded[i].second);
    }
    base.truncate(to - base.constData());
    return base;
}

QByteArray encodedPair(QByteArrayView first, QByteArrayView second)
{
    QByteArray pair(3 * (first.size() + second.size()) + 1, Qt::Uninitialized);
    char *to = encodeInto(pair.data(), first);
    *to++ = '&';
    to = encodeInto(to, second);
    pair.truncate(to - pair.constData());
    return pair;
}

// The "&" is there even when a secret is empty: the consumer secret "abc" without a token secret
// gives "abc&".
QByteArray signingKey(QByteArrayView consumerSecret, QByteArrayView tokenSecret)
{
    return encodedPair(consumerSecret, tokenSecret);
}

// RFC 2104 with the key kept on the stack: the general code's copies of key
// and data cost more than the hashing of a signature base string.
QByteArray hmacSha1Base64(QByteArrayView key, QByteArrayView data)
{
    constexpr qsizetype kBlock = 64;
    std::array<char, kBlock> inner {};
    std::array<char, kBlock> outer {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // A key longer than the 64-byte block is replaced by its 20-byte digest; a shorter one is
    // padded by the zeros inner was initialized with. A key of exactly 64 bytes is used as it is.
    if (key.size() > kBlock) {
        hash.addData(key);
        // The view refers to the hash object's own memory, so the digest is copied out before
        // reset; the same holds for the inner digest below.
        const QByteArrayView digest = hash.resultView();
        std::copy(digest.begin(), digest.end(), inner.begin());
        hash.reset();
    } else {
        std::copy(key.begin(), key.end(), inner.begin());
    }
    // outer has to be computed first, because the next statement overwrites the key bytes in
    // inner.
    for (qsizetype i = 0; i < kBlock; ++i) {
        outer[size_t(i)] = char(inner[size_t(i)] ^ 0x5c);
        inner[size_t(i)] = char(inner[size_t(i)] ^ 0x36);
    }
    hash.addData(QByteArrayView(inner.data(), kBlock));
    hash.addData(data);
    std::array<char, 20> innerDigest {};
    const QByteArrayView first = hash.resultView();
    std::copy(first.begin(), first.end(), innerDigest.begin());
    hash.reset();
    hash.addData(QByteArrayView(outer.data(), kBlock));
    hash.addData(QByteArrayView(innerDigest.data(), qsizetype(innerDigest.size())));
    // The 20 digest bytes become 28 Base64 characters, the last one a "=".
    return hash.resultView().toByteArray().toBase64();
}

// With a repeated name the later values are ignored. A parameter sent without a value gives an
// empty array that is not null, so isNull tells it from an absent one. After
// parseParametersInPlace the result may still refer to the raw bytes.
QByteArray firstValue(const Parameters &params, QByteArrayView name)
{
    for (const auto &p : params) {
        if (p.first == name)
            return p.second;
    }
    return {};
}

bool contains(const Parameters &params, QByteArrayView name)
{
    return std::any_of(params.begin(), params.end(), [&](const auto &p) { return p.first == name; });
}

} // namespace sandbox
