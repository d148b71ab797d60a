// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include "auth/TextTemplate.h"
#include "platform/http/XmlHttp.h"
#include "platform/system/KivoError.h"
#include "upload/clsFileUpload.h"

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

const QString kTokenQuery = u"?oauth_consumer_key={1}&oauth_token={2}&oauth_version=2.0"_s;

QString apiAddress(const QString &baseUrl, const QString &sUrl)
{
    QString address = baseUrl;
    return address.replace(u"{0}"_s, sUrl + kTokenQuery);
}

} // namespace

// The uploader keeps its failures in c_strErrMsg, one CRLF-led line each. An
// empty text would pass for an empty answer, so they surface as the error a
// failed request gives.
QString uploadAndRead(const QString &address, Dictionary *param, const SigningDetails *signing)
{
    clsFileUpload upload;
    upload.c_strDestURL = address;
    upload.c_param = param;
    if (signing)
        upload.signing = *signing;
    upload.vbsUpload();
    if (upload.uploadFailed()) {
        QString why = upload.c_strErrMsg;
        if (why.startsWith(u"\r\n"_s))
            why.remove(0, 2);
        if (why.isEmpty())
            why = u"上传到 %1 失败。"_s.arg(shownAddress(address));
        throw HttpError(why);
    }
    return upload.c_strResponseText;
}

// The address of httpPost and Postpic: built from the base URL after the
// renewal test, or sUrl itself; "{1}" and "{2}" are filled either way.
QString clsKivo::postAddress(const QString &sUrl, bool useBaseUrl)
{
    QString address = sUrl;
    if (useBaseUrl) {
        requireSetting(u"baseUrl"_s, c_baseUrl);
        Get_oAuth2ByRefreshToken();
        address = apiAddress(c_baseUrl, sUrl);
    }
    return fillTemplate(address, { { u"{1}"_s, c_App_Key }, { u"{2}"_s, c_accesstoken2_0 } });
}

QString clsKivo::Postpic(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    return uploadAndRead(postAddress(sUrl, useBaseUrl), param);
}

QString clsKivo::sendRequest(const QString &method, const QString &address,
    const std::optional<QString> &body, const SigningDetails *signing)
{
    XmlHttp http;
    http.open(method, address);
    if (signing)
        http.setSigning(*signing);
    if (method.compare(u"post"_s, Qt::CaseInsensitive) == 0)
        http.setRequestHeader(
            QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (body)
        http.send(*body);
    else
        http.send();
    return http.takeResponseText();
}

QString clsKivo::httpPost(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    const QString address = postAddress(sUrl, useBaseUrl);
    return sendRequest(u"Post"_s, address, param ? std::optional(BuildPostContent(*param)) : std::nullopt);
}

QString clsKivo::httpGet(const QString &sUrl, Dictionary *param, bool useBaseUrl)
{
    QString address = sUrl;
    if (useBaseUrl) {
        requireDictionary(param, u"httpGet"_s);
        requireSetting(u"baseUrl"_s, c_baseUrl);
        Get_oAuth2ByRefreshToken();
        address = fillTemplate(
            apiAddress(c_baseUrl, sUrl), { { u"{1}"_s, c_App_Key }, { u"{2}"_s, c_accesstoken2_0 } });
        address += u'&' + BuildPostContent(*param);
    }
    return sendRequest(u"Get"_s, address, std::nullopt);
}

} // namespace kivo
