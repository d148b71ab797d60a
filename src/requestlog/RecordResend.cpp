// SPDX-License-Identifier: MIT
#include "requestlog/RecordResend.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

struct WirePair
{
    QString name; // decoded
    QString value; // decoded
    QString written; // the value as it stood
};

// On this wire "+" is a plus, in a query and in a form body alike: the
// program writes a signature's "+" as it is.
QList<WirePair> decodedPairs(const QByteArray &text)
{
    QList<WirePair> out;
    if (text.isEmpty())
        return out;
    for (const QByteArray &item : text.split('&')) {
        const qsizetype eq = item.indexOf('=');
        out.append({ QUrl::fromPercentEncoding(eq < 0 ? item : item.left(eq)),
            eq < 0 ? QString() : QUrl::fromPercentEncoding(item.mid(eq + 1)),
            eq < 0 ? QString() : QString::fromUtf8(item.mid(eq + 1)) });
    }
    return out;
}

// The parameters a base string signed, by name.
QStringList signedNames(const QString &baseString)
{
    QStringList out;
    const QString parameters = QUrl::fromPercentEncoding(baseString.section(u'&', 2).toUtf8());
    for (const QString &pair : parameters.split(u'&', Qt::SkipEmptyParts))
        out.append(pair.section(u'=', 0, 0));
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
    QList<WirePair> pairs = decodedPairs(query < 0 ? QByteArray() : record.address.mid(query + 1));
    out.encoding = record.method == "GET" ? ValueEncoding::Query : ValueEncoding::Form;
    if (record.method != "GET" && record.method != "POST")
        out.problem = u"只能重新发送 GET 和 POST 请求"_s;
    if (record.bodyKind == BodyKind::Multipart || record.bodyKind == BodyKind::Binary)
        out.problem = u"带图片或二进制请求体的请求不能重新发送：请求体没有保留在记录中"_s;
    else if (record.bodySize > 0 && !record.bodyKept)
        out.problem = u"请求体没有保留在记录中，不能重新发送"_s;
    else if (record.bodyKind == BodyKind::Text)
        pairs += decodedPairs(record.body);

    const auto has = [&](const QString &name, const QString &value) {
        return std::any_of(
            pairs.begin(), pairs.end(), [&](const auto &p) { return p.name == name && p.value == value; });
    };
    QStringList added;
    if (record.signing) {
        out.kind = ResendKind::Signed;
        out.withTokenSecret = record.signing->tokenSecretLength > 0;
        added = { u"oauth_consumer_key"_s, u"oauth_nonce"_s, u"oauth_signature_method"_s,
            u"oauth_timestamp"_s, u"oauth_version"_s, u"oauth_signature"_s };
        if (out.withTokenSecret)
            added << u"oauth_token"_s;
        const QStringList signedOnes = signedNames(record.signing->baseString);
        for (const WirePair &pair : std::as_const(pairs)) {
            if (!added.contains(pair.name) && !signedOnes.contains(pair.name)
                && !out.unsignedNames.contains(pair.name))
                out.unsignedNames.append(pair.name);
        }
        // A token secret sent beside the signature is the current one again.
        if (out.withTokenSecret && out.unsignedNames.contains(u"oauth_token_secret"_s))
            added << u"oauth_token_secret"_s;
    } else if (has(u"oauth_version"_s, u"2.0"_s)) {
        out.kind = ResendKind::TokenAuthorized;
        added = { u"oauth_consumer_key"_s, u"oauth_token"_s, u"oauth_version"_s };
    }
    for (const WirePair &pair : std::as_const(pairs)) {
        if (!added.contains(pair.name))
            out.parameters.append({ pair.name, pair.value });
        out.written.append({ pair.name, pair.value, pair.written });
    }
    return out;
}

QString encodedValue(ValueEncoding encoding, const QString &value)
{
    if (encoding == ValueEncoding::Form) {
        QString escaped = value;
        escaped.replace(u'%', u"%25"_s); // first, so the escapes below stay intact
        escaped.replace(u'&', u"%26"_s);
        escaped.replace(u'+', u"%2B"_s);
        return escaped;
    }
    // What would cut or change the pair, and what the transport would encode
    // after the signature was made.
    QString out;
    for (const char c : value.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '%' || c == '&' || c == '+' || c == '#' || c == '=')
            out += u'%' + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        else
            out += QLatin1Char(c);
    }
    return out;
}

QString wireValue(const ResendRequest &request, const QString &name, const QString &value)
{
    for (const ResendRequest::Written &w : request.written) {
        if (w.name == name && w.value == value)
            return w.written;
    }
    return encodedValue(request.encoding, value);
}

} // namespace kivo
