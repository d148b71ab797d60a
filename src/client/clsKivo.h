// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dictionary.h"
#include "platform/SigningDetails.h"
#include "requestlog/RecordResend.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

namespace kivo {

// clsKivo, the client: the one object through which the program talks to
// the microblog platform (encoding, signing, the OAuth flows, every call). Fields are
// public: the window and the operations read and write them directly.
class clsKivo
{
public:
    QString c_baseUrl;
    QString c_request_tokenUrl;
    QString c_authorizeUrl;
    QString c_tokenUrl;
    QString c_App_Key;
    QString c_App_Secret;
    QString c_redirect_uri;
    QString c_oauth_token;
    QString c_oauth_token_secret;
    QString c_oauth_verifier;
    QString c_access_token;
    QString c_access_token_secret;
    QString c_accesstoken2_0;
    QString c_refreshtoken2_0;
    QString c_expiretime2_0;
    QString c_getTokenTime;

    // The settings keys whose stored value could not be read whole (cut, a
    // NUL inside, not GBK, the file refused), with what their field got:
    // closing leaves such a line as it is while the field still holds that.
    QHash<QString, QString> m_partlyRead;

    // OAuth 1.0 three-legged flow (client/clsKivo_oauth1.cpp)
    QString Get_oauth_token();
    QString Get_access_token();

    // OAuth 2 exchange and renewal (client/clsKivo_oauth2.cpp)
    QString Get_oAuth2();
    QString Get_oAuth2ByRefreshToken();

    // Token-authorized calls (client/clsKivo_calls.cpp). param may be nullptr ("none").
    QString Postpic(const QString &sUrl, Dictionary *param, bool useBaseUrl);
    QString httpPost(const QString &sUrl, Dictionary *param, bool useBaseUrl);
    QString httpGet(const QString &sUrl, Dictionary *param, bool useBaseUrl);

    // Request encoding (client/clsKivo.cpp)
    QString BuildPostContent(Dictionary &p_param);
    QString strUrlEnCode(const QString &strUrl) const;
    // The OAuth 1.0 signature base string of every signing operation (and of
    // the calculator): method & encoded endpoint & encoded parameter text.
    QString signatureBaseString(
        const QString &method, const QString &endpoint, const QString &paraText) const;
    // The same, from a template whose endpoint placeholder is {encode_tokenUrl}
    // or {encode_request_tokenUrl}.
    QString signatureBaseString(const QString &baseTemplate, const QString &method, const QString &endpoint,
        const QString &paraText) const;

    // Signed calls (client/clsKivo_signed.cpp)
    QString httpGet1(const QString &sUrl, Dictionary *param, bool useBaseUrl);
    QString httpPost1(const QString &sUrl, Dictionary *param, bool useBaseUrl);
    QString Postpic1(const QString &sUrl, Dictionary *param, bool useBaseUrl);

    // A recorded request sent again (the panel's "重新发送"): a signed one signed
    // again by signFor with the current key, secret and tokens, a
    // token-authorized one after the renewal test with the current token, any
    // other as it is. Returns the answer.
    QString resend(const ResendRequest &request);

    // intSort: 1 by key, 2 by value.
    void SortDictionary(Dictionary &objDict, int intSort);

    // The signed calls' own signing (client/clsKivo_signed.cpp): adds the OAuth
    // entries and the signature to param and returns the signed parameter text;
    // fullUrl receives the API address and signing what was signed, for the
    // request to carry. A picture takes no part in the signature.
    enum class SignedCall { Get, Post, Picture };
    // The same signing for any method and endpoint: oauth_token only when token
    // is given; a new nonce and timestamp each time.
    QString signFor(const QString &method, const QString &endpoint, Dictionary &param, const QString *token,
        const QString &tokenSecret, SigningDetails &signing);
    QString signParameters(
        SignedCall kind, const QString &sUrl, Dictionary &param, QString &fullUrl, SigningDetails &signing);

private:
    QString postAddress(const QString &sUrl, bool useBaseUrl);
    // The one send of httpGet, httpPost, httpGet1 and httpPost1: a POST carries
    // the form content type, with the body when there is one; a signed one
    // carries what was signed.
    QString sendRequest(const QString &method, const QString &address, const std::optional<QString> &body,
        const SigningDetails *signing = nullptr);
    // The signed GET of the request-token, access-token and OAuth 2 exchange
    // requests (client/clsKivo_signedget.cpp). fields fill the placeholders of both
    // templates besides {0} (endpoint), {2} (nonce), {4} (timestamp) and {5}
    // (signature); baseTemplate names the endpoint {encode_request_tokenUrl} or
    // {encode_tokenUrl}. Returns the answer of httpGet.
    QString signedGet(const QString &endpoint, const QString &baseTemplate, const QString &paraTemplate,
        const QString &urlTemplate, const QList<std::pair<QString, QString>> &fields,
        const QString &tokenSecret);
};

// The token-time format written by Get_oAuth2 and the forms read back.
QString formatTokenTime(const QDateTime &moment);
QDateTime parseTokenTime(const QString &text); // invalid when unreadable

// Fills a text template: each placeholder in turn, every occurrence, exact match.
QString fillTemplate(QString text, std::initializer_list<std::pair<QString, QString>> fills);

// A call refused before it changed anything: a missing parameter dictionary, or
// one that already holds a key the call adds itself.
void requireDictionary(const Dictionary *param, const QString &call);

// One multipart POST of param through a new uploader; its text answer, or
// HttpError with the uploader's description when nothing was sent or answered.
// A signed post carries what was signed.
QString uploadAndRead(const QString &address, Dictionary *param, const SigningDetails *signing = nullptr);

} // namespace kivo
