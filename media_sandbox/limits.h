#pragma once

#include <sys/resource.h>

#include <array>

namespace vorqa::sandbox {

struct ResourceLimit {
    int resource;
    rlim_t soft, hard;
};

// 60 s of processor time (soft = hard: as pid 1 the decoder would ignore SIGXCPU, so the hard
// limit's SIGKILL ends it), 2 GiB of address space, no core files.
inline constexpr std::array<ResourceLimit, 3> kDecoderLimits = {{
    {RLIMIT_CPU, 60, 60},
    {RLIMIT_AS, 2147483648ULL, 2147483648ULL},
    {RLIMIT_CORE, 0, 0},
}};

// In the child: returns 0 or an errno value.
int applyResourceLimits();

} // namespace vorqa::sandbox
