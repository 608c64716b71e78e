/*
 * Emits resumed() from two independent sources: the application becoming active again, and a timer
 * that notices growth in the total suspended time. The constructor takes the first suspended total
 * as a baseline before the timer starts. One wake-up can trigger both sources, so receivers must
 * tolerate a repeated signal.
 */
#include "platform/ui/app_lifecycle.h"

#include <ctime>

#include <QGuiApplication>
#include <QPointer>

namespace vorqa::ui {
namespace {

std::chrono::nanoseconds read(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

std::chrono::nanoseconds AppLifecycle::systemSuspendedTime()
{
    // CLOCK_MONOTONIC stops while the machine sleeps, CLOCK_BOOTTIME does not. Monotonic first, so
    // the time between the two reads never makes the difference negative.
    const std::chrono::nanoseconds monotonic = read(CLOCK_MONOTONIC);
    return read(CLOCK_BOOTTIME) - monotonic;
}

AppLifecycle::AppLifecycle(SuspendedTime suspendedTime, QObject* parent)
    : QObject(parent), suspendedTime_(std::move(suspendedTime)), lastState_(QGuiApplication::applicationState())
{
    // Calling an empty std::function throws, so an empty one is replaced before the first reading.
    if (!suspendedTime_) suspendedTime_ = systemSuspendedTime;
    lastSuspended_ = suspendedTime_();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &AppLifecycle::stateChanged);
    }
    timer_.setInterval(checkInterval);
    connect(&timer_, &QTimer::timeout, this, &AppLifecycle::checkForSleep);
    timer_.start();
}

AppLifecycle& AppLifecycle::instance()
{
    static QPointer<AppLifecycle> instance;
    // QPointer becomes null when the application object deletes its child, so a later call makes a
    // new instance and does not return a dangling one.
    if (!instance) instance = new AppLifecycle(systemSuspendedTime, QCoreApplication::instance());
    return *instance;
}

void AppLifecycle::checkForSleep()
{
    const std::chrono::nanoseconds now = suspendedTime_();
    // A total going from 10 s to 13 s gives 3 s, above the 2 s threshold; growth of 1.5 s is
    // ignored and, as the baseline moves on every check, is not carried over.
    const bool slept = now - lastSuspended_ > sleepThreshold;
    lastSuspended_ = now;
    if (slept) emit resumed();
}

void AppLifecycle::stateChanged(Qt::ApplicationState state)
{
    const Qt::ApplicationState previous = std::exchange(lastState_, state);
    if (state == Qt::ApplicationActive && previous != Qt::ApplicationActive) emit resumed();
}

} // namespace vorqa::ui
