#include "client/clsKivo.h"

#include "auth/Module_Comfun.h"
#include "platform/XmlHttp.h"

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

enum class Signed { Get, Post, Picture };

const QString picKey = u"pic"_s;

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
            throw DictionaryError(
                u"%1 adds the parameter \"%2\" itself; the dictionary already holds it."_s.arg(call, key));
}

// Adds the OAuth entries and the signature to param and returns the signed
// parameter text; fullUrl receives the API address.
QString signParameters(clsKivo &kivo, Signed kind, const QString &sUrl, Dictionary &param, QString &fullUrl)
{
    const QString nonce = RandomNonce(10);
    const QString timestamp = OAuthTimestamp();
    param.add(u"oauth_consumer_key"_s, kivo.c_App_Key);
    param.add(u"oauth_nonce"_s, nonce);
    param.add(u"oauth_signature_method"_s, u"HMAC-SHA1"_s);
    param.add(u"oauth_timestamp"_s, timestamp);
    param.add(u"oauth_token"_s, kivo.c_access_token);
    param.add(u"oauth_version"_s, u"1.0"_s);

    // The picture takes no part in the signature.
    QString picture;
    if (kind == Signed::Picture) {
        picture = param.value(picKey);
        param.remove(picKey);
    }

    kivo.SortDictionary(param, 1);
    const QString paraText = kivo.BuildPostContent(param);
    fullUrl = kivo.c_baseUrl;
    fullUrl.replace(u"{0}"_s, sUrl);
    const QString base = kivo.signatureBaseString(kind == Signed::Get ? u"GET"_s : u"POST"_s, fullUrl, paraText);
    const QString signature = HmacSha1Base64(kivo.c_App_Secret + u'&' + kivo.c_access_token_secret, base);

    param.add(u"oauth_signature"_s, signature);
    kivo.SortDictionary(param, 1);
    const QString finalText = kivo.BuildPostContent(param);
    if (kind == Signed::Picture)
        param.add(picKey, picture);
    return finalText;
}

} // namespace

QString clsKivo::httpGet1(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    QString address = sUrl;
    if (useBaseUrl) {
        checkSignable(param, u"httpGet1"_s);
        QString fullUrl;
        const QString query = signParameters(*this, Signed::Get, sUrl, *param, fullUrl);
        address = fullUrl + u'?' + query;
    }
    XmlHttp http;
    http.open(u"GET"_s, address);
    http.send();
    return http.responseText();
}

QString clsKivo::httpPost1(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    QString address = sUrl;
    QString body;
    const bool hasBody = param != nullptr;
    if (useBaseUrl) {
        checkSignable(param, u"httpPost1"_s);
        body = signParameters(*this, Signed::Post, sUrl, *param, address);
    } else if (param) {
        body = BuildPostContent(*param);
    }
    XmlHttp http;
    http.open(u"POST"_s, address);
    http.setRequestHeader(
        QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (hasBody)
        http.send(body);
    else
        http.send();
    return http.responseText();
}

QString clsKivo::Postpic1(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    QString address = sUrl;
    if (useBaseUrl) {
        checkSignable(param, u"Postpic1"_s);
        QString fullUrl;
        const QString query = signParameters(*this, Signed::Picture, sUrl, *param, fullUrl);
        address = fullUrl + u'?' + query;
    }
    return uploadAndRead(address, param);
}

} // namespace kivo
