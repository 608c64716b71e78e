#pragma once

#include <sched.h>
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

// FFmpeg and OpenMP size their worker pools by the CPUs they may use, and every worker reserves
// stacks and allocator arenas against RLIMIT_AS: on a many-core host 2 GiB runs out before the
// work starts. The decoder gets two of the broker's CPUs, as it gets two decoding threads.
inline constexpr int kDecoderCpus = 2;
cpu_set_t decoderCpuSet();  // in the parent: the first two CPUs the broker may use

// In the child: the limits and the CPU set; returns 0 or an errno value.
int applyResourceLimits(const cpu_set_t& cpus);

} // namespace vorqa::sandbox
