/*
 * Turns request text into decoded name and value lists and computes OAuth 1.0 HMAC-SHA1 signatures
 * over such lists. The two parsers split the text first and decode each piece through
 * percentDecode afterwards; signatureBaseString encodes the values afresh, so the way a client
 * escaped them does not change the result. That text, built over a URI in the form baseStringUri
 * gives, is signed by hmacSha1Base64 with the key from signingKey. The functions share no state,
 * and the parsers report no errors: malformed input is kept literally or ends the list early.
 */
#include "OAuthRules.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace sandbox {

namespace {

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

QByteArray percentDecode(QByteArrayView text)
{
    QByteArray out(""); // present but empty stays distinguishable from absent
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // "%41" gives 4 * 16 + 1 = 65, 'A'. An escape that is cut off or has a digit outside hex
        // stays as written, so "%4" remains "%4"; a '+' is not turned into a blank either.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text.at(i + 1));
            const int low = hexValue(text.at(i + 2));
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

Parameters parseParameters(QByteArrayView raw)
{
    Parameters params;
    // Split before decoding, so an escaped %26 or %3D stays inside its value. Order and repeated
    // names are kept, and "a=b=c" gives a the value "b=c".
    for (const QByteArray &piece : raw.toByteArray().split('&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            params.append({ percentDecode(piece), QByteArray("") });
        else
            params.append({ percentDecode(piece.left(eq)), percentDecode(piece.mid(eq + 1)) });
    }
    return params;
}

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
        if (eq <= 0)
            break;
        const QByteArray name = rest.left(eq).trimmed();
        rest = rest.mid(eq + 1).trimmed();
        QByteArray value;
        if (rest.startsWith('"')) {
            const qsizetype close = rest.indexOf('"', 1);
            if (close < 0)
                break;
            value = rest.mid(1, close - 1);
            rest = rest.mid(close + 1);
        } else {
            const qsizetype comma = rest.indexOf(',');
            value = comma < 0 ? rest : rest.left(comma);
            rest = comma < 0 ? QByteArray() : rest.mid(comma);
        }
        // OAuth leaves the realm out of the signed parameters, so it must not get into this list.
        if (name != "realm")
            params.append({ percentDecode(name), percentDecode(value) });
    }
    return params;
}

bool isUnreserved(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
    });
}

QByteArray rfc3986Encode(QByteArrayView bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        if (isUnreserved(QByteArrayView(&c, 1))) {
            out.append(c);
        } else {
            // Where char is signed, a byte from 0x80 up would give a negative index without this
            // cast. 0xE4 gives the indexes 14 and 4, so "%E4".
            const auto u = static_cast<unsigned char>(c);
            out.append('%');
            out.append(hex[u >> 4]);
            out.append(hex[u & 15]);
        }
    }
    return out;
}

QByteArray baseStringUri(QByteArrayView scheme, QByteArrayView hostPort, QByteArrayView rawPath)
{
    const QByteArray s = scheme.toByteArray().toLower();
    QByteArray host = hostPort.toByteArray().toLower();
    const qsizetype colon = host.lastIndexOf(':');
    // An IPv6 host such as "[::1]" has colons but no port. For http, "Example.com:80" becomes
    // "example.com", while a port of 8080 stays.
    if (colon >= 0 && !host.endsWith(']')) {
        const QByteArray port = host.mid(colon + 1);
        if ((s == "http" && port == "80") || (s == "https" && port == "443"))
            host.truncate(colon);
    }
    const QByteArray path = rawPath.isEmpty() ? QByteArray("/") : rawPath.toByteArray();
    return s + "://" + host + path;
}

QByteArray signatureBaseString(QByteArrayView method, QByteArrayView uri, const Parameters &params)
{
    QList<QPair<QByteArray, QByteArray>> encoded;
    encoded.reserve(params.size());
    for (const auto &p : params)
        encoded.append({ rfc3986Encode(p.first), rfc3986Encode(p.second) });
    // Sorted by name, then value, and only after encoding, because encoding changes the order: 'A'
    // comes before '[', but "%5B" comes before "A".
    std::sort(encoded.begin(), encoded.end());
    QByteArray normalized;
    for (const auto &p : encoded) {
        if (!normalized.isEmpty())
            normalized.append('&');
        normalized += p.first + '=' + p.second;
    }
    // The pairs are encoded a second time here: a with the value "x y" is "a=x%20y" in normalized
    // and "a%3Dx%2520y" in the result.
    return method.toByteArray().toUpper() + '&' + rfc3986Encode(uri) + '&' + rfc3986Encode(normalized);
}

QByteArray signingKey(QByteArrayView consumerSecret, QByteArrayView tokenSecret)
{
    // The '&' stays when there is no token secret: "abc" and an empty one give "abc&".
    return rfc3986Encode(consumerSecret) + '&' + rfc3986Encode(tokenSecret);
}

QByteArray hmacSha1Base64(QByteArrayView key, QByteArrayView data)
{
    // hash() takes the message first and the key second, the reverse of this function's order.
    return QMessageAuthenticationCode::hash(data.toByteArray(), key.toByteArray(), QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray firstValue(const Parameters &params, QByteArrayView name)
{
    // An absent name and an empty value both come back empty; contains() tells them apart.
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
