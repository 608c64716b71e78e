#pragma once
// Asynchronous helpers over Qt's event loop and QCoro: time limits, background workers and waits
// longer than Qt's int milliseconds.

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>

#include "platform/errors.h"
#include "platform/long_timer.h"

namespace vorqa {

// Waits for `duration`, however long (re-arming past Qt's int range).
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration);

// Resumes `state->handle` from the event loop (never inside the signal that ended the wait), unless
// the waiter has gone by then. For awaiters whose shared state holds the waiting handle.
template <typename State>
void resumeFromEventLoop(const std::shared_ptr<State>& state)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::weak_ptr<State>(state)] {
            auto alive = weak.lock();
            if (alive && alive->handle) std::exchange(alive->handle, {}).resume();
        },
        Qt::QueuedConnection);
}

// How a slot starts a coroutine: the task runs on by itself and whatever it throws is dropped (a
// screen's coroutine shows its own failures; nothing is left to catch them).
void startDetached(QCoro::Task<void> task);

namespace detail {

template <typename T>
struct Race {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;

    void wake()
    {
        if (auto handle = std::exchange(waiter, nullptr)) handle.resume();
    }
};

template <typename T>
QCoro::Task<void> finishInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            race->value.emplace(true);
        } else {
            race->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        race->error = std::current_exception();
    }
    race->finished = true;
    race->wake();
}

template <typename T>
struct RaceAwaiter {
    std::shared_ptr<Race<T>> race;
    bool await_ready() const noexcept { return race->finished || race->timedOut; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace detail

// Races `task` against a timer. On time-out raises TimeoutError(message, limit); the task itself runs
// on until it ends and its result or error is dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, std::string message)
{
    auto race = std::make_shared<detail::Race<T>>();
    detail::finishInto<T>(std::move(task), race); // runs on by itself; `race` keeps its result

    if (!race->finished) {
        // Owned by the event loop, so the timer is never deleted inside its own signal.
        auto* timer = new LongTimer;
        QObject::connect(timer, &LongTimer::timeout, timer, [race] {
            race->timedOut = true;
            race->wake();
        });
        timer->start(limit);
        co_await detail::RaceAwaiter<T>{race};
        timer->stop();
        timer->deleteLater();
    }
    if (!race->finished) throw TimeoutError(std::move(message), limit);
    if (race->error) std::rethrow_exception(race->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*race->value);
}

namespace detail {

template <typename R>
struct WorkerOutcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
};

template <typename R>
QCoro::Task<R> awaitWorker(QFuture<WorkerOutcome<R>> future)
{
    WorkerOutcome<R> outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

} // namespace detail

// Runs `work` on `pool` and resumes on the caller's thread with its result. Exceptions of any kind
// cross back unchanged. `work` must own what it touches.
// Not a coroutine itself: the work moves to the pool at once, and only the future is awaited.
template <typename Work>
auto runInPool(QThreadPool* pool, Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using R = std::invoke_result_t<Work>;
    QFuture<detail::WorkerOutcome<R>> future = QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        detail::WorkerOutcome<R> outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    return detail::awaitWorker<R>(std::move(future));
}

// runInPool on Qt's global thread pool: for CPU work.
template <typename Work>
auto runInWorker(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    return runInPool(QThreadPool::globalInstance(), std::move(work));
}

} // namespace vorqa
