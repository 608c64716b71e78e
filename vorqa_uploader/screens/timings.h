#pragma once
// The screens' waits and limits, in one process-wide struct that tests shorten and restore.

#include <chrono>

namespace vorqa {

struct Timings {
    std::chrono::milliseconds signInPoll{1000};            // the connect screen's poll
    std::chrono::milliseconds sessionCheckInterval{30000}; // the session guard's re-check
    std::chrono::milliseconds sessionCheckLimit{15000};    // one session check
};

inline Timings& timings()
{
    static Timings current;
    return current;
}

} // namespace vorqa
