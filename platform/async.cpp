#include "platform/async.h"

#include <algorithm>

namespace vorqa {
namespace {

QCoro::Task<void> runDropping(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

void startDetached(QCoro::Task<void> task)
{
    // The frame frees itself when it finishes; the discarded Task does not own it any more.
    runDropping(std::move(task));
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration)
{
    while (duration > longestQtTimer) {
        co_await QCoro::sleepFor(longestQtTimer);
        duration -= longestQtTimer;
    }
    co_await QCoro::sleepFor(std::max(duration, std::chrono::milliseconds{0}));
}

} // namespace vorqa
