// SPDX-License-Identifier: MIT
#pragma once

#include "auth/TokenTime.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kivo {

// What the token line and the renewal rule need of the client's tokens:
// whether each is held (never its value) and the OAuth 2 token's time and
// lifetime as stored, so this layer reads no client and no secret.
struct TokenState
{
    bool requestToken = false;
    bool accessToken = false;
    bool oauth2Token = false;
    QString oauth2Obtained; // getTokenTime, a token time (auth/TokenTime.h)
    QString oauth2Lifetime; // expiretime2_0, seconds
};

// Seconds the OAuth 2 token has left at now, by the rule the calls apply
// before each use: negative once it is due for renewal; nothing when its time
// or lifetime does not read, which the next call also renews.
std::optional<double> oauth2SecondsLeft(const TokenState &state, const QDateTime &now);

// One line on which tokens are held, each "有" or "无", and the OAuth 2
// token's time left.
QString tokenStateLine(const TokenState &state, const QDateTime &now);

// The first moment after now at which that line reads otherwise with the same
// tokens (a minute less left, or expired); nothing when only a change of the
// tokens changes it.
std::optional<QDateTime> tokenStateLineChanges(const TokenState &state, const QDateTime &now);

} // namespace kivo
