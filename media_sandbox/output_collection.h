#pragma once

#include "media_sandbox/staging.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorqa::sandbox {

// Copies the staged outputs, by their names in the output folder `outputFd`, to their declared
// paths after a clean exit, `limit` bytes in all. A staged output the decoder did not write is
// skipped (a decoder may exit 0 and write nothing; the caller looks for the file). On a failure
// the copies this collection made are removed.
void collectOutputs(int outputFd, const StagedRun& staged, const std::vector<std::string>& declared,
    std::uint64_t limit = kOutputLimit);

} // namespace vorqa::sandbox
