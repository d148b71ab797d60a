// SPDX-License-Identifier: MIT
#include "client/OAuthSteps.h"

#include "client/clsKivo.h"
#include "platform/KivoError.h"

using namespace Qt::StringLiterals;

namespace kivo {

// Checks the setting before building the address; with the token abc the result is authorizeUrl
// followed by ?oauth_token=abc.
QString authorizeAddress(const clsKivo &client)
{
    requireSetting(u"authorizeUrl"_s, client.c_authorizeUrl);
    return fillTemplate(u"{0}?oauth_token={1}"_s,
        { { u"{0}"_s, client.c_authorizeUrl }, { u"{1}"_s, client.c_oauth_token } });
}

} // namespace kivo
