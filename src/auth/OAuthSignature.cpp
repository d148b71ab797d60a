// SPDX-License-Identifier: MIT
#include "auth/OAuthSignature.h"

#include "auth/ParameterText.h"
#include "auth/TextTemplate.h"
#include "modules/Module_Comfun.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Signs OAuth 1.0 requests with HMAC-SHA1, either from a Dictionary of parameters or from text
// templates. Both ways draw a nonce and timestamp, lay out the parameter text, wrap it in a base
// string and sign that; the signature joins the request only afterwards, since it cannot cover
// itself. The key is the consumer secret, "&" and the token secret, and the "&" stays when the
// token secret is empty.
QString hmacSignature(const QString &consumerSecret, const QString &tokenSecret, const QString &base)
{
    return HmacSha1Base64(consumerSecret + u'&' + tokenSecret, base);
}

} // namespace

QString signatureEncode(const QString &text)
{
    QString s = text;
    // The order of these replacements is free: what one writes holds none of the characters the
    // others look for. "a=1&b=2" becomes "a%3D1%26b%3D2".
    s.replace(u"="_s, u"%3D"_s);
    s.replace(u"&"_s, u"%26"_s);
    s.replace(u":"_s, u"%3A"_s);
    s.replace(u"/"_s, u"%2F"_s);
    return s;
}

QString signatureBaseString(const QString &method, const QString &endpoint, const QString &paraText)
{
    return signatureBaseString(u"{method}&{encode_tokenUrl}&{encode_paraUrl}"_s, method, endpoint, paraText);
}

QString signatureBaseString(
    const QString &baseTemplate, const QString &method, const QString &endpoint, const QString &paraText)
{
    const QString encodedEndpoint = signatureEncode(endpoint);
    // The parameter text goes in last, so braces inside it are not taken for placeholders.
    return fillTemplate(baseTemplate,
        { { u"{method}"_s, method }, { u"{encode_request_tokenUrl}"_s, encodedEndpoint },
            { u"{encode_tokenUrl}"_s, encodedEndpoint },
            { u"{encode_paraUrl}"_s, signatureEncode(paraText) } });
}

QString signParameterList(const QString &method, const QString &endpoint, Dictionary &param,
    const QString &consumerKey, const QString &consumerSecret, const QString *token,
    const QString &tokenSecret, SigningDetails &signing)
{
    param.add(u"oauth_consumer_key"_s, consumerKey);
    param.add(u"oauth_nonce"_s, RandomNonce(10));
    param.add(u"oauth_signature_method"_s, u"HMAC-SHA1"_s);
    param.add(u"oauth_timestamp"_s, OAuthTimestamp());
    if (token)
        param.add(u"oauth_token"_s, *token);
    param.add(u"oauth_version"_s, u"1.0"_s);

    // Sorted twice over, as it always was: keys equal but for case come out of
    // each exchange sort possibly reordered, and that order is what was signed.
    sortParameters(param, SortBy::Key);
    const QString paraText = parameterText(param);
    const QString base = signatureBaseString(method, endpoint, paraText);
    const QString signature = hmacSignature(consumerSecret, tokenSecret, base);
    // Of the two secrets only the lengths are kept here, not the text.
    signing = { endpoint, base, consumerSecret.size(), tokenSecret.size(), signature };

    param.add(u"oauth_signature"_s, signature);
    // Sorting again moves the signature from the end to its place by key, ahead of
    // oauth_signature_method.
    sortParameters(param, SortBy::Key);
    return parameterText(param);
}

QString signTemplateRequest(const QString &endpoint, const QString &baseTemplate, const QString &paraTemplate,
    const QString &urlTemplate, const QList<std::pair<QString, QString>> &fields,
    const QString &consumerSecret, const QString &tokenSecret, SigningDetails &signing)
{
    const QString nonce = RandomNonce(10);
    const QString timestamp = OAuthTimestamp();

    // Placeholders are filled in the order of their numbers, as each request lists them.
    QList<std::pair<QString, QString>> fills = fields;
    // Drawn once and kept in fills, so the address carries the same nonce and timestamp that were
    // signed.
    fills.append({ u"{2}"_s, nonce });
    fills.append({ u"{4}"_s, timestamp });
    // Compares the placeholders as text, which agrees with their numbers while these have one
    // digit; "{10}" would come before "{2}".
    const auto byNumber = [](const auto &a, const auto &b) { return a.first < b.first; };
    std::stable_sort(fills.begin(), fills.end(), byNumber);
    QString paraText = paraTemplate;
    for (const auto &[placeholder, value] : std::as_const(fills))
        paraText.replace(placeholder, value);

    const QString base = signatureBaseString(baseTemplate, u"GET"_s, endpoint, paraText);
    const QString signature = hmacSignature(consumerSecret, tokenSecret, base);
    signing = { endpoint, base, consumerSecret.size(), tokenSecret.size(), signature };

    // {0} and {5} join only now, for the address: the signature did not exist earlier, and a
    // parameter template that used them would be signed with them unfilled.
    fills.append({ u"{0}"_s, endpoint });
    fills.append({ u"{5}"_s, signature });
    std::stable_sort(fills.begin(), fills.end(), byNumber);
    QString url = urlTemplate;
    for (const auto &[placeholder, value] : std::as_const(fills))
        url.replace(placeholder, value);
    return url;
}

} // namespace kivo
