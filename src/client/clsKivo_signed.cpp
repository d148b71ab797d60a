#include "client/clsKivo.h"

#include "modules/Module_Comfun.h"
#include "platform/KivoError.h"

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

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

QString clsKivo::signParameters(
    SignedCall kind, const QString &sUrl, Dictionary &param, QString &fullUrl, SigningDetails &signing)
{
    requireSetting(u"baseUrl"_s, c_baseUrl);
    const QString nonce = RandomNonce(10);
    const QString timestamp = OAuthTimestamp();
    param.add(u"oauth_consumer_key"_s, c_App_Key);
    param.add(u"oauth_nonce"_s, nonce);
    param.add(u"oauth_signature_method"_s, u"HMAC-SHA1"_s);
    param.add(u"oauth_timestamp"_s, timestamp);
    param.add(u"oauth_token"_s, c_access_token);
    param.add(u"oauth_version"_s, u"1.0"_s);

    // The picture takes no part in the signature.
    QString picture;
    if (kind == SignedCall::Picture) {
        picture = param.value(kPicKey);
        param.remove(kPicKey);
    }

    SortDictionary(param, 1);
    const QString paraText = BuildPostContent(param);
    fullUrl = c_baseUrl;
    fullUrl.replace(u"{0}"_s, sUrl);
    const QString base
        = signatureBaseString(kind == SignedCall::Get ? u"GET"_s : u"POST"_s, fullUrl, paraText);
    const QString signature = HmacSha1Base64(c_App_Secret + u'&' + c_access_token_secret, base);
    signing = { fullUrl, base, c_App_Secret.size(), c_access_token_secret.size(), signature };

    param.add(u"oauth_signature"_s, signature);
    SortDictionary(param, 1);
    const QString finalText = BuildPostContent(param);
    if (kind == SignedCall::Picture)
        param.add(kPicKey, picture);
    return finalText;
}

QString clsKivo::httpGet1(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    QString address = sUrl;
    std::optional<SigningDetails> signing;
    if (useBaseUrl) {
        checkSignable(param, u"httpGet1"_s);
        QString fullUrl;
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
        body = signParameters(SignedCall::Post, sUrl, *param, address, signing.emplace());
    } else if (param) {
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
        address = fullUrl + u'?' + query;
    }
    return uploadAndRead(address, param, signing ? &*signing : nullptr);
}

} // namespace kivo
