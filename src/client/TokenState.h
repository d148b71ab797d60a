// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kivo {

class clsKivo;

// Seconds the OAuth 2 token has left at now, by the rule the calls apply
// before each use: negative once it is due for renewal; nothing when its time
// or lifetime does not read, which the next call also renews.
std::optional<double> oauth2SecondsLeft(const clsKivo &client, const QDateTime &now);

// One line on which tokens the client holds, each "有" or "无" (never a
// value), and the OAuth 2 token's time left.
QString tokenStateLine(const clsKivo &client, const QDateTime &now);

// The first moment after now at which that line reads otherwise with the same
// tokens (a minute less left, or expired); nothing when only a change of the
// tokens changes it.
std::optional<QDateTime> tokenStateLineChanges(const clsKivo &client, const QDateTime &now);

} // namespace kivo
