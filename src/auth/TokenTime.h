// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

namespace kivo {

// The token-time format written by Get_oAuth2 and the forms read back: the
// settings file keeps the time as text, perhaps written by another program.
QString formatTokenTime(const QDateTime &moment);
QDateTime parseTokenTime(const QString &text); // invalid when unreadable

} // namespace kivo
