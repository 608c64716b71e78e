#pragma once

#include <cstdint>

namespace vorqa::sandbox {

inline constexpr std::uint64_t kOutputFolderBytes = 536870912;
inline constexpr unsigned kOutputFolderEntries = 32;

// One look at W/output (held open as `outputFd`) while the decoder runs: true when it holds a
// folder, a link or any other non-regular entry, an entry that cannot be examined, more than 32
// entries or more than 512 MiB (apparent sizes), or cannot be listed.
bool outputFolderViolated(int outputFd);

} // namespace vorqa::sandbox
