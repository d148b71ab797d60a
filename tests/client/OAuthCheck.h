// SPDX-License-Identifier: MIT
#pragma once

// Checks of OAuth 1.0 signed requests, computed here from what the server
// received, without the client's own signing code.

#include <QByteArray>
#include <QByteArrayList>
#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QPair>
#include <QString>

#include <algorithm>
#include <functional>

namespace kivotest {

using Pairs = QList<QPair<QByteArray, QByteArray>>;

inline Pairs splitPairs(const QByteArray &text)
{
    Pairs pairs;
    if (text.isEmpty())
        return pairs;
    for (const QByteArray &item : text.split('&')) {
        const int eq = item.indexOf('=');
        pairs.append(eq < 0 ? qMakePair(item, QByteArray()) : qMakePair(item.left(eq), item.mid(eq + 1)));
    }
    return pairs;
}

inline QByteArray joinPairs(const Pairs &pairs)
{
    QByteArrayList items;
    for (const auto &p : pairs)
        items.append(p.first + '=' + p.second);
    return items.join('&');
}

inline QByteArray valueOf(const Pairs &pairs, const QByteArray &key)
{
    for (const auto &p : pairs)
        if (p.first == key)
            return p.second;
    return {};
}

// The encoding of signature base strings: four characters, nothing else.
inline QByteArray baseEncode(QByteArray s)
{
    return s.replace("=", "%3D").replace("&", "%26").replace(":", "%3A").replace("/", "%2F");
}

inline QByteArray hmacSha1Base64(const QByteArray &key, const QByteArray &data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha1).toBase64();
}

// The signature the parameters call for: every pair except the excluded keys,
// in byte order of the keys.
inline QByteArray signatureFor(const QByteArray &method, const QByteArray &url, Pairs pairs,
    const QList<QByteArray> &excluded, const QByteArray &key)
{
    pairs.removeIf([&](const auto &p) { return excluded.contains(p.first); });
    std::stable_sort(
        pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const QByteArray base = method + '&' + baseEncode(url) + '&' + baseEncode(joinPairs(pairs));
    return hmacSha1Base64(key, base);
}

// The first nonce of a fixed sequence whose signature holds both "+" and "/",
// so a test can see them travel unencoded.
inline QString nonceWithPlusAndSlash(const std::function<QByteArray(const QString &)> &signatureOfNonce)
{
    for (int i = 0; i < 100000; ++i) {
        const QString nonce = QStringLiteral("d%1").arg(i, 9, 10, QLatin1Char('0'));
        const QByteArray sig = signatureOfNonce(nonce);
        if (sig.contains('+') && sig.contains('/'))
            return nonce;
    }
    return {};
}

} // namespace kivotest
