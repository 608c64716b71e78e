#pragma once
// Tells screens when the application comes back: activated after being inactive, or after the
// machine slept.

#include <chrono>
#include <functional>

#include <QObject>
#include <QTimer>

namespace vorqa::ui {

class AppLifecycle : public QObject {
    Q_OBJECT
public:
    // Time spent suspended so far: CLOCK_BOOTTIME minus CLOCK_MONOTONIC (the seam tests replace).
    using SuspendedTime = std::function<std::chrono::nanoseconds()>;
    static std::chrono::nanoseconds systemSuspendedTime();

    static constexpr std::chrono::milliseconds checkInterval{5000};
    static constexpr std::chrono::milliseconds sleepThreshold{2000};

    explicit AppLifecycle(SuspendedTime suspendedTime = systemSuspendedTime, QObject* parent = nullptr);

    // The process-wide instance (made on first use, owned by the application object).
    static AppLifecycle& instance();

    // Runs the periodic suspend check now (tests; the timer calls it every 5 s).
    void checkForSleep();
    void simulateResumed() { emit resumed(); }

signals:
    void resumed();

private:
    void stateChanged(Qt::ApplicationState state);

    SuspendedTime suspendedTime_;
    std::chrono::nanoseconds lastSuspended_{};
    Qt::ApplicationState lastState_;
    QTimer timer_;
};

} // namespace vorqa::ui
