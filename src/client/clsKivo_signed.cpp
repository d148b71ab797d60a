// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "modules/Module_Comfun.h"
#include "platform/KivoError.h"
#include "platform/XmlHttp.h"

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Makes the OAuth 1.0 signed calls and sends recorded requests again. A signed call first checks
// the caller's dictionary, then signParameters builds the API address and signFor adds the OAuth
// entries and signature, and the resulting text becomes the query or the body. The SigningDetails
// filled on the way travel with the request. The added entries stay in the caller's dictionary, so
// passing the same one to a second signed call is refused by checkSignable.
const QString kPicKey = u"pic"_s;

// Refuses the call before the caller's dictionary or the network is touched.
void checkSignable(const Dictionary *param, const QString &call)
{
    requireDictionary(param, call);
    static const QStringList added = {
        u"oauth_consumer_key"_s,
        u"oauth_nonce"_s,
        u"oauth_signature_method"_s,
        u"oauth_timestamp"_s,
        u"oauth_token"_s,
        u"oauth_version"_s,
        u"oauth_signature"_s,
    };
    for (const QString &key : added)
        if (param->contains(key))
            throw DictionaryError(u"%1 会自己添加参数“%2”，参数字典里却已经有了。"_s.arg(call, key));
}

} // namespace

QString clsKivo::signFor(const QString &method, const QString &endpoint, Dictionary &param,
    const QString *token, const QString &tokenSecret, SigningDetails &signing)
{
    param.add(u"oauth_consumer_key"_s, c_App_Key);
    param.add(u"oauth_nonce"_s, RandomNonce(10));
    param.add(u"oauth_signature_method"_s, u"HMAC-SHA1"_s);
    param.add(u"oauth_timestamp"_s, OAuthTimestamp());
    if (token)
        param.add(u"oauth_token"_s, *token);
    param.add(u"oauth_version"_s, u"1.0"_s);

    // The signature covers the text as built here, so sorting must come before BuildPostContent.
    SortDictionary(param, 1);
    const QString paraText = BuildPostContent(param);
    const QString base = signatureBaseString(method, endpoint, paraText);
    // The key is both secrets joined by '&', which stays even when the token secret is empty.
    const QString signature = HmacSha1Base64(c_App_Secret + u'&' + tokenSecret, base);
    // The details keep the lengths of the two secrets, not the secrets themselves.
    signing = { endpoint, base, c_App_Secret.size(), tokenSecret.size(), signature };

    // Added after the base string is made, since a signature cannot cover itself. The second sort
    // moves it between oauth_nonce and oauth_signature_method.
    param.add(u"oauth_signature"_s, signature);
    SortDictionary(param, 1);
    return BuildPostContent(param);
}

QString clsKivo::signParameters(
    SignedCall kind, const QString &sUrl, Dictionary &param, QString &fullUrl, SigningDetails &signing)
{
    requireSetting(u"baseUrl"_s, c_baseUrl);
    // The picture takes no part in the signature.
    QString picture;
    // The picture is taken out before signFor reads the dictionary and put back afterwards,
    // because Postpic1 hands the same dictionary to the uploader.
    if (kind == SignedCall::Picture) {
        picture = param.value(kPicKey);
        param.remove(kPicKey);
    }
    fullUrl = c_baseUrl;
    fullUrl.replace(u"{0}"_s, sUrl);
    const QString finalText = signFor(kind == SignedCall::Get ? u"GET"_s : u"POST"_s, fullUrl, param,
        &c_access_token, c_access_token_secret, signing);
    if (kind == SignedCall::Picture)
        param.add(kPicKey, picture);
    return finalText;
}

// Without useBaseUrl the request goes to sUrl unsigned and param is not looked at, so it may be
// null.
QString clsKivo::httpGet1(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    QString address = sUrl;
    std::optional<SigningDetails> signing;
    if (useBaseUrl) {
        checkSignable(param, u"httpGet1"_s);
        QString fullUrl;
        // emplace creates the details in place for signFor to fill; an optional left empty makes
        // sendRequest get a null pointer, which marks the request as unsigned.
        const QString query = signParameters(SignedCall::Get, sUrl, *param, fullUrl, signing.emplace());
        address = fullUrl + u'?' + query;
    }
    return sendRequest(u"GET"_s, address, std::nullopt, signing ? &*signing : nullptr);
}

QString clsKivo::httpPost1(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    QString address = sUrl;
    std::optional<QString> body;
    std::optional<SigningDetails> signing;
    if (useBaseUrl) {
        checkSignable(param, u"httpPost1"_s);
        // address is passed as fullUrl, so signing replaces the bare sUrl with the full API
        // address. The signed text, OAuth entries included, is the body.
        body = signParameters(SignedCall::Post, sUrl, *param, address, signing.emplace());
    } else if (param) {
        // An unsigned post still sends its parameters as the body; a null param means no body at
        // all.
        body = BuildPostContent(*param);
    }
    return sendRequest(u"POST"_s, address, body, signing ? &*signing : nullptr);
}

QString clsKivo::Postpic1(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    QString address = sUrl;
    std::optional<SigningDetails> signing;
    if (useBaseUrl) {
        checkSignable(param, u"Postpic1"_s);
        QString fullUrl;
        const QString query = signParameters(SignedCall::Picture, sUrl, *param, fullUrl, signing.emplace());
        // The signed text goes into the query, while the multipart body is made from param, which
        // by now holds the picture again.
        address = fullUrl + u'?' + query;
    }
    return uploadAndRead(address, param, signing ? &*signing : nullptr);
}

QString clsKivo::resend(const ResendRequest &request)
{
    if (!request.problem.isEmpty())
        throw HttpError(request.problem);
    // Each value as the record wrote it when unchanged, else written the way
    // its call kind writes values, so what is signed is what goes out.
    Dictionary param;
    Dictionary unsignedParam;
    for (const auto &[name, value] : request.parameters) {
        // Both dictionaries are searched because they may be merged later, where a name present in
        // each would clash.
        if (param.contains(name) || unsignedParam.contains(name))
            throw DictionaryError(u"参数“%1”出现了两次，无法重新发送"_s.arg(name));
        (request.unsignedNames.contains(name) ? unsignedParam : param)
            .add(name, wireValue(request, name, value));
    }
    // Any method other than GET, in whatever case, is sent as POST.
    const bool get = request.method.compare(u"GET"_s, Qt::CaseInsensitive) == 0;
    const QString method = get ? u"GET"_s : u"POST"_s;
    QString text;
    QString address = request.endpoint;
    std::optional<SigningDetails> signing;
    switch (request.kind) {
    case ResendKind::Signed: {
        // The access-token step signs with the request token, the calls with the access token.
        const bool accessStep = request.endpoint == c_tokenUrl;
        // Without a token secret in the record there is no token either: this is the request-token
        // step, which signFor signs with a null token and an empty secret.
        const QString *token = !request.withTokenSecret ? nullptr
            : accessStep                                ? &c_oauth_token
                                                        : &c_access_token;
        const QString secret = !request.withTokenSecret ? QString()
            : accessStep                                ? c_oauth_token_secret
                                                        : c_access_token_secret;
        // The access step sends its token secret beside the signature, unsigned.
        if (request.unsignedNames.contains(u"oauth_token_secret"_s)
            && !unsignedParam.contains(u"oauth_token_secret"_s))
            unsignedParam.add(u"oauth_token_secret"_s, secret);
        text = signFor(method, request.endpoint, param, token, secret, signing.emplace());
        // The unsigned entries join after signing, so they stay out of the base string. The text
        // must then be built again, or they would be missing from what is sent.
        if (unsignedParam.count() > 0) {
            for (const Dictionary::Entry &e : unsignedParam.entries())
                param.add(e.key, e.value);
            text = BuildPostContent(param);
        }
        break;
    }
    case ResendKind::TokenAuthorized:
        // Renewal may replace c_accesstoken2_0, so it must run before the token is put into the
        // address.
        Get_oAuth2ByRefreshToken();
        address
            += u"?oauth_consumer_key=%1&oauth_token=%2&oauth_version=2.0"_s.arg(c_App_Key, c_accesstoken2_0);
        text = BuildPostContent(param);
        break;
    case ResendKind::Plain:
        text = BuildPostContent(param);
        break;
    }
    const SigningDetails *signed_ = signing ? &*signing : nullptr;
    if (get) {
        // A token-authorized address already has its '?', so the parameters follow with '&'; an
        // address without a query gets '?' first.
        if (!text.isEmpty())
            address += (address.contains(u'?') ? u'&' : u'?') + text;
        return sendRequest(method, address, std::nullopt, signed_);
    }
    return sendRequest(method, address, text, signed_);
}

} // namespace kivo
