/*
 * Keeps one optional fixed time for the whole process; now() looks at it on each call before
 * asking the system clock.
 */
#include "platform/clock.h"

namespace vorqa {
namespace {

std::optional<QDateTime>& fixedTime()
{
    static std::optional<QDateTime> fixed;
    return fixed;
}

} // namespace

QDateTime Clock::now()
{
    if (const auto& fixed = fixedTime()) return fixed->toLocalTime();
    return QDateTime::currentDateTime();
}

void Clock::set(std::optional<QDateTime> fixed)
{
    fixedTime() = std::move(fixed);
}

} // namespace vorqa
