#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <array>

namespace vorqa::sandbox {

struct ResourceLimit {
    int resource;
    rlim_t soft, hard;
};

// Tasks of one run, the decoder's own main thread included: every thread takes a host pid, so a
// decoder must not be able to exhaust them. FFmpeg with two threads uses a few dozen.
inline constexpr int kDecoderTasks = 256;

// 60 s of processor time (soft = hard: as pid 1 the decoder would ignore SIGXCPU, so the hard
// limit's SIGKILL ends it), 2 GiB of address space, no core files, and the tasks (counted per
// user namespace, so only this run's; the kernel does not apply it to uid 0, see below).
inline constexpr std::array<ResourceLimit, 4> kDecoderLimits = {{
    {RLIMIT_CPU, 60, 60},
    {RLIMIT_AS, 2147483648ULL, 2147483648ULL},
    {RLIMIT_CORE, 0, 0},
    {RLIMIT_NPROC, kDecoderTasks, kDecoderTasks},
}};

// FFmpeg and OpenMP size their worker pools by the CPUs they may use, and every worker reserves
// stacks and allocator arenas against RLIMIT_AS: on a many-core host 2 GiB runs out before the
// work starts. The decoder gets two of the broker's CPUs, as it gets two decoding threads.
inline constexpr int kDecoderCpus = 2;
cpu_set_t decoderCpuSet();  // in the parent: the first two CPUs the broker may use

// In the child: the limits and the CPU set; returns 0 or an errno value.
int applyResourceLimits(const cpu_set_t& cpus);

// The pid namespace's own bound on its tasks, which holds for uid 0 too: pid 1 plus pids from
// 300 (where the kernel allocates once past its reserved range) below pid_max. Kernels from
// 6.14 keep pid_max per pid namespace; before, the file is the host's own, which uid 0 may
// write, so the parent decides from the release and the child never writes it there.
inline constexpr int kReservedPids = 300;
inline constexpr int kDecoderPidMax = kReservedPids + kDecoderTasks - 1;
bool pidNamespaceHasOwnPidMax();  // in the parent

// In the child, in its new pid namespace while it still holds its capabilities there: returns 0
// or an errno value.
int boundNamespaceTasks();

} // namespace vorqa::sandbox
