// SPDX-License-Identifier: MIT
#pragma once

#include "client/clsKivo.h"
#include "platform/system/Clock.h"

#include <QString>

namespace kivotest {

// A signed-in user against a test server: calls go to <server>/api/<name>
// with the app key "KEY" and the OAuth 2 token "TOKEN2", taken just now, so
// no call renews it first.
inline void signIn(kivo::clsKivo &client, const QString &server)
{
    client.c_baseUrl = server + "/api/{0}";
    client.c_App_Key = "KEY";
    client.c_accesstoken2_0 = "TOKEN2";
    client.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());
    client.c_expiretime2_0 = "7200";
}

} // namespace kivotest
