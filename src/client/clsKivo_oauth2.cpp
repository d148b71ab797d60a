// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "client/TokenState.h"
#include "modules/Module_Json.h"
#include "platform/Clock.h"
#include "platform/KivoConfig.h"
#include "platform/KivoError.h"

using namespace Qt::StringLiterals;

namespace kivo {

QString clsKivo::Get_oAuth2()
{
    // oauth2Host comes from baseUrl unless set: baseUrl is the key to fill in.
    requireSetting(u"baseUrl"_s, kivoConfig().oauth2Host);
    const QString endpoint = kivoConfig().oauth2Host + u"/api/auth/get_oauth2_token"_s;
    const QString response = signedGet(endpoint, u"{method}&{encode_tokenUrl}&{encode_paraUrl}"_s,
        u"callbackurl=null&oauth_consumer_key={1}&oauth_nonce={2}&oauth_signature_method=HMAC-SHA1"
        u"&oauth_timestamp={4}&oauth_token={6}&oauth_version=1.0"_s,
        u"{0}?callbackurl=null&oauth_consumer_key={1}&oauth_nonce={2}&oauth_signature={5}"
        u"&oauth_signature_method=HMAC-SHA1&oauth_timestamp={4}&oauth_token={6}&oauth_version=1.0"_s,
        { { u"{1}"_s, c_App_Key }, { u"{6}"_s, c_access_token } }, c_access_token_secret);
    const std::optional<JsonScalar> errcode = JsonValue(response, u"errcode"_s);
    // An answer that carries no token (errcode 0 without "data", say) stores
    // nothing: its empty members would wipe a token that still works.
    const QString token = JsonText(JsonValue(response, u"data.accesstoken"_s));
    if (errcode && errcode->isZero() && !token.isEmpty()) {
        c_accesstoken2_0 = token;
        c_expiretime2_0 = JsonText(JsonValue(response, u"data.expiretime"_s));
        c_refreshtoken2_0 = JsonText(JsonValue(response, u"data.refreshtoken"_s));
        c_getTokenTime = formatTokenTime(Clock::now());
    }
    return response;
}

QString clsKivo::Get_oAuth2ByRefreshToken()
{
    const std::optional<double> left = oauth2SecondsLeft(*this, Clock::now());
    // A time or lifetime that does not read, as before the first exchange, also leads here. An
    // empty return means no request was made.
    if (!left || *left < 0)
        return Get_oAuth2();
    return QString();
}

} // namespace kivo
