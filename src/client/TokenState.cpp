// SPDX-License-Identifier: MIT
#include "client/TokenState.h"

#include "client/clsKivo.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Works out how long the OAuth 2 token has left and turns that into a status line and the moment
// the line next changes. The three public functions share one calculation, the stored lifetime
// minus the whole seconds since the stored token time, so the line agrees with the renewal test in
// Get_oAuth2ByRefreshToken. They read the client's fields and change nothing.
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kMinutesPerHour = 60;

// Wall-clock values subtracted as calendar values, to the whole second.
qint64 calendarSecondsBetween(const QDateTime &from, const QDateTime &to)
{
    const QTime fromTime = from.time(), toTime = to.time();
    // Labelling both clock readings as UTC keeps an offset change between them from adding or
    // losing an hour. From 10:00:00.900 to 10:00:01.100 counts as 1 second.
    const QDateTime a(from.date(), QTime(fromTime.hour(), fromTime.minute(), fromTime.second()), Qt::UTC);
    const QDateTime b(to.date(), QTime(toTime.hour(), toTime.minute(), toTime.second()), Qt::UTC);
    return a.secsTo(b);
}

QString held(const QString &token)
{
    return token.isEmpty() ? u"无"_s : u"有"_s;
}

QString timeLeft(double seconds)
{
    // 3725 seconds floor to 62 minutes and read as 1 hour 2 minutes; 59 seconds floor to 0 and
    // take the last text.
    const qint64 minutes = qint64(std::floor(seconds / double(kSecondsPerMinute)));
    const qint64 hours = minutes / kMinutesPerHour;
    if (hours > 0)
        return u"%1 小时 %2 分钟"_s.arg(hours).arg(minutes % kMinutesPerHour);
    if (minutes > 0)
        return u"%1 分钟"_s.arg(minutes);
    return u"不到 1 分钟"_s;
}

} // namespace

std::optional<double> oauth2SecondsLeft(const clsKivo &client, const QDateTime &now)
{
    const QDateTime obtained = parseTokenTime(client.c_getTokenTime);
    if (!obtained.isValid())
        return std::nullopt;
    // A lifetime that does not read as a number cannot vouch for the token.
    bool isNumber = false;
    const double lifetime = client.c_expiretime2_0.trimmed().toDouble(&isNumber);
    if (!isNumber || !std::isfinite(lifetime))
        return std::nullopt;
    return lifetime - double(calendarSecondsBetween(obtained, now));
}

std::optional<QDateTime> tokenStateLineChanges(const clsKivo &client, const QDateTime &now)
{
    if (client.c_accesstoken2_0.isEmpty())
        return std::nullopt;
    const std::optional<double> left = oauth2SecondsLeft(client, now);
    if (!left || *left < 0)
        return std::nullopt;
    // The line shows whole minutes left; the time left drops by one at each
    // whole second of the clock.
    const double minuteStart = std::floor(*left / double(kSecondsPerMinute)) * double(kSecondsPerMinute);
    // With 125 seconds left the minute starts at 120, so the line changes after 6 seconds, at 119.
    // With 0 left, still valid, it changes after 1 second, at -1.
    const qint64 seconds = qint64(std::floor(*left - minuteStart)) + 1;
    // Milliseconds go first because the calculation ignores them and steps on whole seconds.
    return now.addMSecs(-now.time().msec()).addSecs(seconds);
}

QString tokenStateLine(const clsKivo &client, const QDateTime &now)
{
    QString line = u"令牌：request token "_s + held(client.c_oauth_token) + u"，access token "_s
        + held(client.c_access_token) + u"，OAuth2 令牌 "_s + held(client.c_accesstoken2_0);
    if (client.c_accesstoken2_0.isEmpty())
        return line;
    const std::optional<double> left = oauth2SecondsLeft(client, now);
    if (!left || *left < 0)
        return line + u"；已过期，下次调用时自动续期"_s;
    return line + u"；OAuth2 令牌还有 "_s + timeLeft(*left) + u"过期"_s;
}

} // namespace kivo
