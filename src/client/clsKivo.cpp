// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "auth/OAuthSignature.h"
#include "auth/ParameterText.h"

using namespace Qt::StringLiterals;

namespace kivo {

// The encoding and signing live in auth/, below the client: these keep the
// client's own names for the window, the command line and the tests.

QString clsKivo::signatureBaseString(
    const QString &method, const QString &endpoint, const QString &paraText) const
{
    return kivo::signatureBaseString(method, endpoint, paraText);
}

QString clsKivo::signatureBaseString(const QString &baseTemplate, const QString &method,
    const QString &endpoint, const QString &paraText) const
{
    return kivo::signatureBaseString(baseTemplate, method, endpoint, paraText);
}

QString clsKivo::strUrlEnCode(const QString &strUrl) const
{
    return signatureEncode(strUrl);
}

void clsKivo::SortDictionary(Dictionary &objDict, int intSort)
{
    sortParameters(objDict, intSort == 2 ? SortBy::Value : SortBy::Key);
}

QString clsKivo::BuildPostContent(Dictionary &p_param)
{
    return parameterText(p_param);
}

TokenState clsKivo::tokenState() const
{
    return { !c_oauth_token.isEmpty(), !c_access_token.isEmpty(), !c_accesstoken2_0.isEmpty(), c_getTokenTime,
        c_expiretime2_0 };
}

void requireDictionary(const Dictionary *param, const QString &call)
{
    if (!param)
        throw DictionaryError(u"%1 需要一个参数字典。"_s.arg(call));
}

} // namespace kivo
