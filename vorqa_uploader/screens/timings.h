#pragma once
// The screens' waits and limits, in one process-wide struct that tests shorten and restore.

#include <chrono>

namespace vorqa {

struct Timings {
    std::chrono::milliseconds signInPoll{1000};            // the connect screen's poll
    std::chrono::milliseconds sessionCheckInterval{30000}; // the session guard's re-check
    std::chrono::milliseconds sessionCheckLimit{15000};    // one session check
    std::chrono::milliseconds scanPoll{10000};             // the workspace's upload scan poll
    std::chrono::milliseconds editingCheckInterval{60000}; // the latest editing request
    std::chrono::milliseconds editingCheckLimit{15000};    // one editing-request check
    std::chrono::milliseconds planRefreshLimit{20000};     // the plan refresh at its expiry
};

inline Timings& timings()
{
    static Timings current;
    return current;
}

} // namespace vorqa
