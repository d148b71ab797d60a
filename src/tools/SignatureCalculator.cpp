// SPDX-License-Identifier: MIT
#include "tools/SignatureCalculator.h"

#include "client/clsKivo.h"
#include "modules/Module_Comfun.h"

using namespace Qt::StringLiterals;

namespace kivo {

SignatureCalculation calculateSignature(const clsKivo &client, const QString &method, const QString &url,
    const QString &paramText, const QString &consumerSecret, const QString &tokenSecret)
{
    SignatureCalculation result;
    result.baseString = client.signatureBaseString(method, url, paramText);
    result.key = consumerSecret + u"&"_s + tokenSecret;
    result.signature = HmacSha1Base64(result.key, result.baseString);
    return result;
}

} // namespace kivo
