// SPDX-License-Identifier: MIT
#pragma once

// The sixteen settings keys, in the window's opening order, and the client
// fields they fill: written out here independently of the program's own table,
// so tests can check that table against it.
#include "client/clsKivo.h"

#include <QList>
#include <QString>

#include <utility>

namespace kivotest {

using ClientField = QString kivo::clsKivo::*;

inline const QList<std::pair<QString, ClientField>> &clientFieldsByKey()
{
    using kivo::clsKivo;
    static const QList<std::pair<QString, ClientField>> list = {
        { QStringLiteral("baseUrl"), &clsKivo::c_baseUrl },
        { QStringLiteral("request_tokenUrl"), &clsKivo::c_request_tokenUrl },
        { QStringLiteral("authorizeUrl"), &clsKivo::c_authorizeUrl },
        { QStringLiteral("tokenUrl"), &clsKivo::c_tokenUrl },
        { QStringLiteral("App_Key"), &clsKivo::c_App_Key },
        { QStringLiteral("App_Secret"), &clsKivo::c_App_Secret },
        { QStringLiteral("redirect_uri"), &clsKivo::c_redirect_uri },
        { QStringLiteral("oauth_token"), &clsKivo::c_oauth_token },
        { QStringLiteral("oauth_token_secret"), &clsKivo::c_oauth_token_secret },
        { QStringLiteral("oauth_verifier"), &clsKivo::c_oauth_verifier },
        { QStringLiteral("access_token"), &clsKivo::c_access_token },
        { QStringLiteral("access_token_secret"), &clsKivo::c_access_token_secret },
        { QStringLiteral("accesstoken2_0"), &clsKivo::c_accesstoken2_0 },
        { QStringLiteral("refreshtoken2_0"), &clsKivo::c_refreshtoken2_0 },
        { QStringLiteral("expiretime2_0"), &clsKivo::c_expiretime2_0 },
        { QStringLiteral("getTokenTime"), &clsKivo::c_getTokenTime },
    };
    return list;
}

// The client's field for a settings key; a key outside the sixteen is a test fault.
inline QString &clientField(kivo::clsKivo &client, const QString &key)
{
    for (const auto &[name, field] : clientFieldsByKey())
        if (name == key)
            return client.*field;
    qFatal("not a settings key: %s", qPrintable(key));
}

} // namespace kivotest
