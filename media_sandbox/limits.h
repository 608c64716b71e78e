#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <map>
#include <string_view>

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

// Busy clock ticks of each CPU since boot, by CPU number, as /proc/stat counts them.
using CpuTickTable = std::map<int, std::uint64_t>;
CpuTickTable parseCpuTicks(std::string_view procStat);
CpuTickTable readCpuTicks();  // empty when /proc/stat cannot be read

// The two CPUs of `allowed` that were least busy between the two readings (a CPU missing from
// either counts as busiest). Equally busy CPUs are taken in an order that starts at the pair that
// `rotation` names, so that runs started together (a probe beside a decode), which are told
// apart by their rotation, and runs one after another do not all share the set's first two.
cpu_set_t chooseDecoderCpus(const cpu_set_t& allowed, const CpuTickTable& before, const CpuTickTable& after,
    unsigned rotation);

// In the parent: two of the CPUs the broker may use, least busy since `before`, rotated by the
// broker's pid.
cpu_set_t decoderCpuSet(const CpuTickTable& before);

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
