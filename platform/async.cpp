#include "platform/async.h"

#include <algorithm>

namespace vorqa {

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration)
{
    while (duration > longestQtTimer) {
        co_await QCoro::sleepFor(longestQtTimer);
        duration -= longestQtTimer;
    }
    co_await QCoro::sleepFor(std::max(duration, std::chrono::milliseconds{0}));
}

} // namespace vorqa
