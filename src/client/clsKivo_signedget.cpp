// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "modules/Module_Comfun.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

// The order is forced by the signature: the nonce and timestamp complete the parameter text, the
// base string is built from that text, and only then is there a signature to put in the URL. Both
// templates draw on the same fills, so the values sent are the ones signed.
QString clsKivo::signedGet(const QString &endpoint, const QString &baseTemplate, const QString &paraTemplate,
    const QString &urlTemplate, const QList<std::pair<QString, QString>> &fields, const QString &tokenSecret)
{
    const QString nonce = RandomNonce(10);
    const QString timestamp = OAuthTimestamp();

    // Placeholders are filled in the order of their numbers, as each request lists them.
    QList<std::pair<QString, QString>> fills = fields;
    fills.append({ u"{2}"_s, nonce });
    fills.append({ u"{4}"_s, timestamp });
    const auto byNumber = [](const auto &a, const auto &b) { return a.first < b.first; };
    // The numbers compare as text, so "{10}" would sort before "{2}".
    std::stable_sort(fills.begin(), fills.end(), byNumber);
    QString paraText = paraTemplate;
    for (const auto &[placeholder, value] : std::as_const(fills))
        paraText.replace(placeholder, value);

    const QString base = signatureBaseString(baseTemplate, u"GET"_s, endpoint, paraText);
    // The key keeps its "&" even when tokenSecret is empty.
    const QString signature = HmacSha1Base64(c_App_Secret + u'&' + tokenSecret, base);
    // Only the lengths of the two secrets are recorded, not their text.
    const SigningDetails signing { endpoint, base, c_App_Secret.size(), tokenSecret.size(), signature };

    fills.append({ u"{0}"_s, endpoint });
    fills.append({ u"{5}"_s, signature });
    std::stable_sort(fills.begin(), fills.end(), byNumber);
    QString url = urlTemplate;
    for (const auto &[placeholder, value] : std::as_const(fills))
        url.replace(placeholder, value);

    return sendRequest(u"Get"_s, url, std::nullopt, &signing);
}

} // namespace kivo
