// SPDX-License-Identifier: MIT
#include "platform/system/Clock.h"

namespace kivo::Clock {

namespace {
// Answers each reading of the time from one shared replaceable function, or from the system clock
// while that is empty. Being a local static, it is built on first use.
std::function<QDateTime()> &source()
{
    static std::function<QDateTime()> s;
    return s;
}
} // namespace

QDateTime now()
{
    return source() ? source()() : QDateTime::currentDateTime();
}

qint64 msecsSinceEpoch()
{
    return source() ? source()().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

qint64 secsSinceEpoch()
{
    return source() ? source()().toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
}

void setSource(std::function<QDateTime()> s)
{
    source() = std::move(s);
}

void setFixed(const QDateTime &moment)
{
    source() = [moment] { return moment; };
}

void reset()
{
    // An empty function tests false, so all three readers return to the system clock.
    source() = nullptr;
}

} // namespace kivo::Clock
