#pragma once

#include <atomic>
#include <cstdint>

namespace vorqa::sandbox {

inline constexpr std::uint64_t kOutputBudget = 4194304;  // stdout and stderr together

// Shared by the two relays of one run.
struct RelayBudget {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> overflow{false};
};

// Body of one relay thread: copies `from` to `to` in 8 KiB reads until end of file; the chunk
// that would pass the budget is not written, the flag is set and the decoder killed.
void relayOutput(int from, int to, RelayBudget& budget, int pidfd);

} // namespace vorqa::sandbox
