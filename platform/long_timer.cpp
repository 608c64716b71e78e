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
    deadline_ = std::chrono::steady_clock::now() + std::max(duration, std::chrono::milliseconds{0});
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
