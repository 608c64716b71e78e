#pragma once
// Timers for any duration: Qt timers take an int of milliseconds, so longer waits re-arm.
// (No QCoro here: moc cannot read its C++20 headers.)

#include <chrono>

#include <QObject>
#include <QTimer>

namespace vorqa {

// Qt timers take an int of milliseconds; longer waits are split into pieces of at most this.
inline constexpr std::chrono::milliseconds longestQtTimer{2'000'000'000};

// A single-shot timer for any duration: emits timeout() once the whole duration has passed.
class LongTimer final : public QObject {
    Q_OBJECT
public:
    explicit LongTimer(QObject* parent = nullptr);
    // Any duration; one past the steady clock's range never fires.
    void start(std::chrono::milliseconds duration);
    void stop();
    bool isActive() const { return timer_.isActive(); }

signals:
    void timeout();

private:
    void arm();
    QTimer timer_;
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace vorqa
