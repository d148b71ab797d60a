// SPDX-License-Identifier: MIT
#include "requestlog/RecordResend.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Rebuilds from a record what is needed to send its request again: method, endpoint, decoded
// parameters and the kind of authorization. resendRequestFor joins the query pairs with those of a
// kept text body, works out the kind from the signing data or the OAuth version, then drops the
// authorization parameters that belong to that kind. A request that cannot be resent gets a
// problem text, but the other fields are still filled in.
QList<QPair<QString, QString>> decodedPairs(const QByteArray &text)
{
    QList<QPair<QString, QString>> out;
    if (text.isEmpty())
        return out;
    for (QByteArray item : text.split('&')) {
        item.replace('+', ' ');
        const qsizetype eq = item.indexOf('=');
        out.append({ QUrl::fromPercentEncoding(eq < 0 ? item : item.left(eq)),
            eq < 0 ? QString() : QUrl::fromPercentEncoding(item.mid(eq + 1)) });
    }
    return out;
}

} // namespace

ResendRequest resendRequestFor(const RequestRecord &record)
{
    ResendRequest out;
    out.from = record.id;
    out.method = QString::fromLatin1(record.method);
    const qsizetype query = record.address.indexOf('?');
    out.endpoint = QString::fromUtf8(query < 0 ? record.address : record.address.left(query));
    QList<QPair<QString, QString>> pairs
        = decodedPairs(query < 0 ? QByteArray() : record.address.mid(query + 1));
    if (record.method != "GET" && record.method != "POST")
        out.problem = u"只能重新发送 GET 和 POST 请求"_s;
    // Checked apart from the method, so a body problem replaces the method's message: a PUT with a
    // binary body reports the body.
    if (record.bodyKind == BodyKind::Multipart || record.bodyKind == BodyKind::Binary)
        out.problem = u"带图片或二进制请求体的请求不能重新发送：请求体没有保留在记录中"_s;
    else if (record.bodySize > 0 && !record.bodyKept)
        out.problem = u"请求体没有保留在记录中，不能重新发送"_s;
    else if (record.bodyKind == BodyKind::Text)
        pairs += decodedPairs(record.body);

    const auto has = [&](const QString &name, const QString &value) {
        return std::any_of(
            pairs.begin(), pairs.end(), [&](const auto &p) { return p.first == name && p.second == value; });
    };
    QStringList added;
    if (record.signing) {
        out.kind = ResendKind::Signed;
        out.withTokenSecret = record.signing->tokenSecretLength > 0;
        added = { u"oauth_consumer_key"_s, u"oauth_nonce"_s, u"oauth_signature_method"_s,
            u"oauth_timestamp"_s, u"oauth_version"_s, u"oauth_signature"_s };
        // Without a token secret, oauth_token stays among the ordinary parameters.
        if (out.withTokenSecret)
            added << u"oauth_token"_s;
    } else if (has(u"oauth_version"_s, u"2.0"_s)) {
        out.kind = ResendKind::TokenAuthorized;
        added = { u"oauth_consumer_key"_s, u"oauth_token"_s, u"oauth_version"_s };
    }
    // Keeps order and duplicates. For a signed record, a=1&oauth_nonce=x&a=2 leaves a=1 and a=2;
    // the old nonce, timestamp and signature are not carried over.
    for (const auto &pair : std::as_const(pairs)) {
        if (!added.contains(pair.first))
            out.parameters.append(pair);
    }
    return out;
}

} // namespace kivo
