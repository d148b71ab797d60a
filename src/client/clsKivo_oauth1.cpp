#include "client/clsKivo.h"

#include "modules/Module_Comfun.h"
#include "modules/Module_func.h"
#include "platform/KivoError.h"

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Exactly two parts or nothing: a "$$" inside a value, or an empty token (whose
// empty group leaves no separator), must not store a half-read pair.
bool splitPair(const QString &packed, QString &first, QString &second)
{
    const QStringList parts = packed.split(u"$$"_s);
    if (packed.isEmpty() || parts.size() != 2)
        return false;
    first = parts.at(0);
    second = parts.at(1);
    return true;
}

} // namespace

QString clsKivo::Get_oauth_token()
{
    requireSetting(u"request_tokenUrl"_s, c_request_tokenUrl);
    const QString response
        = signedGet(c_request_tokenUrl, u"{method}&{encode_request_tokenUrl}&{encode_paraUrl}"_s,
            u"oauth_callback={3}&oauth_consumer_key={1}&oauth_nonce={2}&oauth_signature_method=HMAC-SHA1"
            u"&oauth_timestamp={4}&oauth_version=1.0"_s,
            u"{0}?oauth_callback={3}&oauth_consumer_key={1}&oauth_nonce={2}&oauth_signature={5}"
            u"&oauth_signature_method=HMAC-SHA1&oauth_timestamp={4}&oauth_version=1.0"_s,
            { { u"{1}"_s, c_App_Key }, { u"{3}"_s, c_redirect_uri } }, QString());
    const QString pair = RegexExtract(response,
        u"oauth_token\\=(.*?)&oauth_token_secret\\=(.*?)&oauth_callback_confirmed\\=true"_s, u"0|1"_s, false,
        false);
    QString token, secret;
    if (splitPair(pair, token, secret)) {
        c_oauth_token = token;
        c_oauth_token_secret = secret;
    }
    return response;
}

QString clsKivo::Get_access_token()
{
    requireSetting(u"tokenUrl"_s, c_tokenUrl);
    const QString response = signedGet(c_tokenUrl, u"{method}&{encode_tokenUrl}&{encode_paraUrl}"_s,
        u"oauth_consumer_key={1}&oauth_nonce={2}&oauth_signature_method=HMAC-SHA1&oauth_timestamp={4}"
        u"&oauth_token={6}&oauth_verifier={3}&oauth_version=1.0"_s,
        u"{0}?oauth_consumer_key={1}&oauth_nonce={2}&oauth_signature={5}&oauth_signature_method=HMAC-SHA1"
        u"&oauth_timestamp={4}&oauth_token={6}&oauth_token_secret={7}&oauth_verifier={3}&oauth_version=1.0"_s,
        { { u"{1}"_s, c_App_Key }, { u"{3}"_s, c_oauth_verifier }, { u"{6}"_s, c_oauth_token },
            { u"{7}"_s, c_oauth_token_secret } },
        c_oauth_token_secret);
    // The secret ends at the next "&", at a line break or with the text: the
    // answer may carry further pairs after it, or none, and many servers end a
    // body with CRLF.
    const QString pair = RegexExtract(
        response, u"oauth_token\\=(.*?)&oauth_token_secret\\=([^&\\r\\n]*)"_s, u"0|1"_s, false, false);
    QString token, secret;
    if (splitPair(pair, token, secret)) {
        c_access_token = token;
        c_access_token_secret = secret;
    }
    return response;
}

} // namespace kivo
