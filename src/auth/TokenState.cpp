// SPDX-License-Identifier: MIT
#include "auth/TokenState.h"

#include "auth/TokenTime.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Works out how long the OAuth 2 token still lives and words it for the token line.
// oauth2SecondsLeft is the base: tokenStateLine turns its result into text, and
// tokenStateLineChanges finds when that text goes out of date. Both treat an unreadable time or
// lifetime like an expired token, and both count exactly 0 seconds left as still alive.
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kMinutesPerHour = 60;

// Wall-clock values subtracted as calendar values, to the whole second.
qint64 calendarSecondsBetween(const QDateTime &from, const QDateTime &to)
{
    const QTime fromTime = from.time(), toTime = to.time();
    // Labelling both clock readings UTC keeps daylight-saving shifts out of the difference.
    // Milliseconds are cut first, so 10:00:00.900 to 10:00:01.100 counts as 1 second.
    const QDateTime a(from.date(), QTime(fromTime.hour(), fromTime.minute(), fromTime.second()), Qt::UTC);
    const QDateTime b(to.date(), QTime(toTime.hour(), toTime.minute(), toTime.second()), Qt::UTC);
    return a.secsTo(b);
}

QString held(bool token)
{
    return token ? u"有"_s : u"无"_s;
}

QString timeLeft(double seconds)
{
    // 3725 seconds give 62 whole minutes, shown as 1 hour and 2 minutes; 59 seconds give 0 and
    // fall through to the last text.
    const qint64 minutes = qint64(std::floor(seconds / double(kSecondsPerMinute)));
    const qint64 hours = minutes / kMinutesPerHour;
    if (hours > 0)
        return u"%1 小时 %2 分钟"_s.arg(hours).arg(minutes % kMinutesPerHour);
    if (minutes > 0)
        return u"%1 分钟"_s.arg(minutes);
    return u"不到 1 分钟"_s;
}

} // namespace

std::optional<double> oauth2SecondsLeft(const TokenState &state, const QDateTime &now)
{
    const QDateTime obtained = parseTokenTime(state.oauth2Obtained);
    if (!obtained.isValid())
        return std::nullopt;
    // A lifetime that does not read as a number cannot vouch for the token.
    bool isNumber = false;
    const double lifetime = state.oauth2Lifetime.trimmed().toDouble(&isNumber);
    if (!isNumber || !std::isfinite(lifetime))
        return std::nullopt;
    // With a lifetime of 3600, a token obtained at 10:00:00 has 60 left at 10:59:00 and -1 at
    // 11:00:01.
    return lifetime - double(calendarSecondsBetween(obtained, now));
}

std::optional<QDateTime> tokenStateLineChanges(const TokenState &state, const QDateTime &now)
{
    if (!state.oauth2Token)
        return std::nullopt;
    const std::optional<double> left = oauth2SecondsLeft(state, now);
    if (!left || *left < 0)
        return std::nullopt;
    // The line shows whole minutes left; the time left drops by one at each
    // whole second of the clock.
    const double minuteStart = std::floor(*left / double(kSecondsPerMinute)) * double(kSecondsPerMinute);
    // With 125 seconds left the minute starts at 120, so the wait is 5 + 1 = 6 seconds, leaving
    // 119. The extra second is needed because at exactly 120 the line still says 2 minutes.
    const qint64 seconds = qint64(std::floor(*left - minuteStart)) + 1;
    // Counted from the start of the current second, because the time left ignores milliseconds.
    return now.addMSecs(-now.time().msec()).addSecs(seconds);
}

QString tokenStateLine(const TokenState &state, const QDateTime &now)
{
    QString line = u"令牌：request token "_s + held(state.requestToken) + u"，access token "_s
        + held(state.accessToken) + u"，OAuth2 令牌 "_s + held(state.oauth2Token);
    if (!state.oauth2Token)
        return line;
    const std::optional<double> left = oauth2SecondsLeft(state, now);
    if (!left || *left < 0)
        return line + u"；已过期，下次调用时自动续期"_s;
    return line + u"；OAuth2 令牌还有 "_s + timeLeft(*left) + u"过期"_s;
}

} // namespace kivo
