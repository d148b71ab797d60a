// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "auth/OAuthAnswer.h"
#include "modules/Module_Comfun.h"
#include "platform/system/KivoError.h"

using namespace Qt::StringLiterals;

namespace kivo {

// Runs the two signed requests of the OAuth 1.0 flow and passes each answer to readTokenPair with
// the fields for that step's token and secret. Get_oauth_token comes first and signs with an empty
// token secret. Get_access_token then needs that request token and its secret, plus the verifier
// in c_oauth_verifier. Both return the raw answer.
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
    readTokenPair(response, requestTokenPattern(), c_oauth_token, c_oauth_token_secret);
    return response;
}

QString clsKivo::Get_access_token()
{
    requireSetting(u"tokenUrl"_s, c_tokenUrl);
    // The parameter template lists its names in key order, as an OAuth 1.0 signature needs, so a
    // new parameter must go in at its sorted place. The token secret {7} stands in the URL
    // template alone and is therefore not signed.
    const QString response = signedGet(c_tokenUrl, u"{method}&{encode_tokenUrl}&{encode_paraUrl}"_s,
        u"oauth_consumer_key={1}&oauth_nonce={2}&oauth_signature_method=HMAC-SHA1&oauth_timestamp={4}"
        u"&oauth_token={6}&oauth_verifier={3}&oauth_version=1.0"_s,
        u"{0}?oauth_consumer_key={1}&oauth_nonce={2}&oauth_signature={5}&oauth_signature_method=HMAC-SHA1"
        u"&oauth_timestamp={4}&oauth_token={6}&oauth_token_secret={7}&oauth_verifier={3}&oauth_version=1.0"_s,
        { { u"{1}"_s, c_App_Key }, { u"{3}"_s, c_oauth_verifier }, { u"{6}"_s, c_oauth_token },
            { u"{7}"_s, c_oauth_token_secret } },
        c_oauth_token_secret);
    readTokenPair(response, accessTokenPattern(), c_access_token, c_access_token_secret);
    return response;
}

} // namespace kivo
