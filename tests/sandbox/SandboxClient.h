// SPDX-License-Identifier: MIT
#pragma once

// The program's own client against a kivo-sandbox a test started: set up
// for it, and taken through the authorization steps.

#include "SandboxProcess.h"

#include "client/clsKivo.h"
#include "modules/Module_Comfun.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace kivotest {

inline const QString kKey = QStringLiteral("801234567");
inline const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");

inline QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

inline QJsonObject json(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// The errcode of a call made with this nonce (-1 when the answer has none);
// the nonces after it are the client's own again.
inline int errcodeWithNonce(const QString &nonce, const std::function<QString()> &call)
{
    kivo::setNonceSource([nonce](int) { return nonce; });
    const int errcode = json(call()).value(QStringLiteral("errcode")).toInt(-1);
    kivo::setNonceSource(nullptr);
    return errcode;
}

inline void configure(kivo::clsKivo &client, const QString &root)
{
    client.c_baseUrl = root + QStringLiteral("/api/{0}");
    client.c_request_tokenUrl = root + QStringLiteral("/cgi-bin/request_token");
    client.c_authorizeUrl = root + QStringLiteral("/cgi-bin/authorize");
    client.c_tokenUrl = root + QStringLiteral("/cgi-bin/access_token");
    client.c_App_Key = kKey;
    client.c_App_Secret = kSecret;
    client.c_redirect_uri = QStringLiteral("null");
    kivo::KivoConfig config;
    config.oauth2Host = root;
    config.docRoot = root;
    kivo::setKivoConfig(config);
}

// Opens the authorization page of the client's request token and presses
// "授权"; the verification code, or empty when a page was not as expected.
inline QString grant(quint16 port, const QString &requestToken)
{
    const RawAnswer consent = rawGet(port, "/cgi-bin/authorize?oauth_token=" + requestToken.toUtf8());
    if (consent.status != 200 || !consent.body.contains("授权") || !consent.body.contains("method=\"post\""))
        return {};
    const RawAnswer granted = rawPost(port, "/cgi-bin/authorize", "application/x-www-form-urlencoded",
        "oauth_token=" + requestToken.toUtf8() + "&action=allow");
    return verifierOf(granted.body);
}

// Steps 1 to 4; false when a step did not bring its token.
inline bool authorize(kivo::clsKivo &client, quint16 port)
{
    client.Get_oauth_token();
    client.c_oauth_verifier = grant(port, client.c_oauth_token);
    if (client.c_oauth_verifier.isEmpty())
        return false;
    client.Get_access_token();
    client.Get_oAuth2();
    return !client.c_accesstoken2_0.isEmpty();
}

} // namespace kivotest
