#pragma once
// Runs a coroutine to completion on the Qt event loop of a test. A task that does not finish in
// time ends the test program: a hung test must fail, never hang CI.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>

#include <QEventLoop>
#include <QTimer>
#include <QCoroTask>

namespace vorqa::test {

inline constexpr std::chrono::milliseconds defaultTaskLimit{60000};

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = defaultTaskLimit)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};

    auto drive = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto driver = drive();
    if (!done) {
        QTimer::singleShot(limit, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    if (!done) {
        std::fprintf(stderr, "runTask: the task did not finish within %lld ms\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return *std::move(result);
}

// Spins the event loop until `condition` holds or the limit passes; returns whether it held.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds{10000})
{
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { loop.quit(); });
    if (condition()) return true;
    poll.start(5);
    deadline.start(limit);
    loop.exec();
    return condition();
}

// Lets queued events and zero-time timers run.
inline void processEvents(std::chrono::milliseconds forAtLeast = std::chrono::milliseconds{0})
{
    QEventLoop loop;
    QTimer::singleShot(forAtLeast, &loop, [&loop] { loop.quit(); });
    loop.exec();
}

} // namespace vorqa::test
