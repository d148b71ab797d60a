// SPDX-License-Identifier: MIT
#include "auth/TokenTime.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kivo {

QString formatTokenTime(const QDateTime &moment)
{
    return moment.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

QDateTime parseTokenTime(const QString &text)
{
    // Year first, "-", "/" or "." between the date parts, an optional time to
    // the minute or second, optionally in 12-hour form with its marker before or
    // after it: the forms regional settings write for a date and time.
    static const QRegularExpression form(
        uR"(^\s*(\d{4})([-/.])(\d{1,2})\2(\d{1,2})(?:(?:\s+|T)(?:(上午|下午|AM|PM)\s*)?(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s*(上午|下午|AM|PM))?)?\s*$)"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    if (!date.isValid())
        return {};
    if (m.captured(6).isEmpty())
        return QDateTime(date, QTime(0, 0));

    const QString before = m.captured(5), after = m.captured(9);
    if (!before.isEmpty() && !after.isEmpty())
        return {};
    const QString marker = (before + after).toUpper();
    int hour = m.captured(6).toInt();
    if (!marker.isEmpty()) {
        if (hour < 1 || hour > 12)
            return {};
        const bool afternoon = marker == u"PM"_s || marker == u"下午"_s;
        hour = hour % 12 + (afternoon ? 12 : 0);
    }
    const QTime time(hour, m.captured(7).toInt(), m.captured(8).toInt());
    if (!time.isValid())
        return {};
    return QDateTime(date, time);
}

} // namespace kivo
