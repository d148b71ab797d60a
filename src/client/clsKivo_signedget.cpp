// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "auth/OAuthSignature.h"

using namespace Qt::StringLiterals;

namespace kivo {

// Has signTemplateRequest build the signed URL from the templates, the fields and both secrets,
// then sends it as a GET without a body, together with the signing details.
QString clsKivo::signedGet(const QString &endpoint, const QString &baseTemplate, const QString &paraTemplate,
    const QString &urlTemplate, const QList<std::pair<QString, QString>> &fields, const QString &tokenSecret)
{
    SigningDetails signing;
    const QString url = signTemplateRequest(
        endpoint, baseTemplate, paraTemplate, urlTemplate, fields, c_App_Secret, tokenSecret, signing);
    return sendRequest(u"Get"_s, url, std::nullopt, &signing);
}

} // namespace kivo
