#pragma once
// The wall clock every expiry check reads, so that tests can fix the time.

#include <optional>

#include <QDateTime>

namespace vorqa {

class Clock {
public:
    // Local time: the fixed time while one is set, else the system clock.
    static QDateTime now();
    // Fixes now() (tests); none returns to the system clock.
    static void set(std::optional<QDateTime> fixed);
};

} // namespace vorqa
