// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

#include <functional>

namespace kivo {

// The one source of "now" for timestamps, token renewal and multipart
// boundaries, so tests can set the time instead of sleeping.
namespace Clock {
QDateTime now(); // local date and time
// The same moment as milliseconds and seconds since 1970 (UTC): without the
// local time's conversion, which reads the time zone file on every call.
qint64 msecsSinceEpoch();
qint64 secsSinceEpoch();
void setSource(std::function<QDateTime()> source); // tests only
void setFixed(const QDateTime &moment); // tests only
void reset();
} // namespace Clock

} // namespace kivo
