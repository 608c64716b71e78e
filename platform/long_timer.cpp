#include "platform/long_timer.h"

#include <algorithm>

namespace vorqa {

LongTimer::LongTimer(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (std::chrono::steady_clock::now() >= deadline_) {
            emit timeout();
        } else {
            arm();
        }
    });
}

void LongTimer::start(std::chrono::milliseconds duration)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // The duration may come from outside (a server's expiry): adding it in the clock's nanoseconds
    // would overflow, so a deadline past the clock's range is the end of the range (never reached).
    const auto room = std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - now);
    const auto wait = std::max(duration, std::chrono::milliseconds{0});
    deadline_ = wait >= room ? Clock::time_point::max() : now + std::chrono::duration_cast<Clock::duration>(wait);
    arm();
}

void LongTimer::stop()
{
    timer_.stop();
}

void LongTimer::arm()
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    timer_.start(std::clamp(left, std::chrono::milliseconds{0}, longestQtTimer));
}

} // namespace vorqa
