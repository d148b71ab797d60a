#include "client/clsKivo.h"

#include "modules/Module_Json.h"
#include "platform/Clock.h"
#include "platform/KivoConfig.h"
#include "platform/KivoError.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Wall-clock values subtracted as calendar values, to the whole second.
qint64 calendarSecondsBetween(const QDateTime &from, const QDateTime &to)
{
    const QTime fromTime = from.time(), toTime = to.time();
    const QDateTime a(from.date(), QTime(fromTime.hour(), fromTime.minute(), fromTime.second()), Qt::UTC);
    const QDateTime b(to.date(), QTime(toTime.hour(), toTime.minute(), toTime.second()), Qt::UTC);
    return a.secsTo(b);
}

} // namespace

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
    if (errcode && errcode->isZero()) {
        c_accesstoken2_0 = JsonText(JsonValue(response, u"data.accesstoken"_s));
        c_expiretime2_0 = JsonText(JsonValue(response, u"data.expiretime"_s));
        c_refreshtoken2_0 = JsonText(JsonValue(response, u"data.refreshtoken"_s));
        c_getTokenTime = formatTokenTime(Clock::now());
    }
    return response;
}

QString clsKivo::Get_oAuth2ByRefreshToken()
{
    const QDateTime obtained = parseTokenTime(c_getTokenTime);
    if (!obtained.isValid())
        return Get_oAuth2();

    // A lifetime that does not read as a number cannot vouch for the token.
    bool isNumber = false;
    const double lifetime = c_expiretime2_0.trimmed().toDouble(&isNumber);
    if (!isNumber || !std::isfinite(lifetime))
        return Get_oAuth2();

    const qint64 elapsed = calendarSecondsBetween(obtained, Clock::now());
    if (double(elapsed) - lifetime > 0)
        return Get_oAuth2();
    return QString();
}

} // namespace kivo
