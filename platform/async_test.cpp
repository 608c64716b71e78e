/*
 * Exercises the time limit, the worker pool and the long waits against a real event loop, with
 * short delays deciding which side of a race wins. Tasks are driven to their end by runTask, while
 * waitUntil and processEvents keep events flowing for work that outlives its caller. Tests that
 * let a task time out go on until the inner task has ended too.
 */
#include "platform/async.h"

#include <gtest/gtest.h>

#include <thread>

#include <QThread>

#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, bool* finished = nullptr)
{
    co_await QCoro::sleepFor(delay);
    // Set after the delay, so the caller's flag must outlive the task even when the wait for it
    // was given up.
    if (finished) *finished = true;
    co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    throw StateError("inner failure");
}

TEST(WithTimeout, ResultInTimePassesThrough)
{
    EXPECT_EQ(test::runTask(withTimeout(valueAfter(5ms, 7), 2s, "late")), 7);
    EXPECT_EQ(test::runTask(withTimeout(valueAfter(0ms, 8), 2s, "late")), 8);
}

TEST(WithTimeout, TimesOutAndKeepsTheInnerTaskAlive)
{
    bool innerFinished = false;
    try {
        test::runTask(withTimeout(valueAfter(300ms, 1, &innerFinished), 20ms, "The decoder took too long."));
        FAIL() << "no time-out";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.message(), "The decoder took too long.");
        EXPECT_EQ(error.duration(), 20ms);
    }
    // The limit passed at 20 ms and the inner delay is 300 ms, so the flag is still false here; it
    // turns true only because the event loop keeps running below.
    EXPECT_FALSE(innerFinished);
    EXPECT_TRUE(test::waitUntil([&] { return innerFinished; }, 5s)) << "the inner task runs on to its end";
}

TEST(WithTimeout, ErrorsInTimeCrossUnchangedAndLateOnesAreDropped)
{
    EXPECT_THROW(test::runTask(withTimeout(failAfter(5ms), 2s, "late")), StateError);
    // The limit at 10 ms beats the failure at 200 ms. Pumping events for 300 ms then covers the
    // moment when the failure is caught and stored in a race that nobody reads any more.
    EXPECT_THROW(test::runTask(withTimeout(failAfter(200ms), 10ms, "late")), TimeoutError);
    test::processEvents(300ms); // the late failure ends nowhere
}

TEST(WithTimeout, VoidTasks)
{
    auto work = []() -> QCoro::Task<void> { co_await QCoro::sleepFor(5ms); };
    test::runTask(withTimeout(work(), 1s, "late"));
    bool slowEnded = false;
    // The coroutine uses the lambda's capture after it resumes, so the lambda has to be a named
    // local that lives until the task ends, not a temporary.
    auto slow = [&slowEnded]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(500ms);
        slowEnded = true;
    };
    EXPECT_THROW(test::runTask(withTimeout(slow(), 10ms, "late")), TimeoutError);
    // The inner task runs on; it ends before the test does (a frame left suspended is a leak).
    EXPECT_TRUE(test::waitUntil([&] { return slowEnded; }, 5s));
}

TEST(RunInWorker, RunsOffTheCallingThreadAndCarriesErrors)
{
    const auto caller = std::this_thread::get_id();
    auto worker = test::runTask(runInWorker([] { return std::this_thread::get_id(); }));
    EXPECT_NE(worker, caller);
    EXPECT_EQ(test::runTask(runInWorker([] { return QByteArray("bytes"); })), "bytes");
    EXPECT_THROW(test::runTask(runInWorker([]() -> int { throw ImageException("bad image"); })), ImageException);
    bool ran = false;
    test::runTask(runInWorker([&ran] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(LongWaits, TimerAcceptsDurationsPastQtsIntRange)
{
    LongTimer timer;
    bool fired = false;
    QObject::connect(&timer, &LongTimer::timeout, [&] { fired = true; });
    // 40 days are 3,456,000,000 ms, above the int maximum of 2,147,483,647.
    timer.start(std::chrono::hours(24 * 40));
    EXPECT_TRUE(timer.isActive());
    test::processEvents(20ms);
    EXPECT_FALSE(fired);
    // Starting the active timer again replaces the 40-day wait, so the same connection now fires
    // soon.
    timer.start(10ms);
    EXPECT_TRUE(test::waitUntil([&] { return fired; }, 2s));
    test::runTask(sleepFor(5ms));
}

TEST(LongWaits, DurationsPastTheSteadyClocksRangeSaturate)
{
    // In nanoseconds these overflow; a wrapped deadline would lie in the past and fire at once.
    for (const std::chrono::milliseconds duration :
         {std::chrono::milliseconds{std::int64_t{1} << 53}, std::chrono::milliseconds::max()}) {
        LongTimer timer;
        bool fired = false;
        QObject::connect(&timer, &LongTimer::timeout, [&] { fired = true; });
        // 2^53 ms is about 9.0e21 ns, while a signed 64-bit count ends near 9.2e18.
        timer.start(duration);
        EXPECT_TRUE(timer.isActive());
        test::processEvents(30ms);
        EXPECT_FALSE(fired) << duration.count();
    }
}

} // namespace
} // namespace vorqa
