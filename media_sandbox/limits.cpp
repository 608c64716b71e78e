/*
 * Chooses the CPUs a decoder runs on and bounds its resources and tasks. On the parent's side, two
 * readings of /proc/stat give the busy ticks of each CPU in between, and decoderCpuSet picks the
 * least busy ones from them. On the child's side, applyResourceLimits takes that set together with
 * the fixed limits, and boundNamespaceTasks caps the pid namespace. The child's functions report
 * an errno value and leave in place what was already applied.
 */
#include "media_sandbox/limits.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace vorqa::sandbox {
namespace {

int writeNumber(const char* path, int value)
{
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", value);
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const ssize_t n = ::write(fd, text, static_cast<std::size_t>(length));
    // A short write becomes EIO, and errno is saved before close can change it.
    const int err = n == length ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return err;
}

} // namespace

CpuTickTable parseCpuTicks(std::string_view procStat)
{
    CpuTickTable table;
    while (!procStat.empty()) {
        const std::size_t end = procStat.find('\n');
        std::string_view line = procStat.substr(0, end);
        procStat = end == std::string_view::npos ? std::string_view() : procStat.substr(end + 1);
        // "cpuN user nice system idle iowait irq softirq steal ..."; the "cpu" line sums them all.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9')
            continue;
        const std::string text(line);
        int cpu = -1;
        unsigned long long v[8] = {};
        // The CPU number and the first four counters must be there; later ones that are missing
        // count as 0. For "cpu0 10 0 5 100 3 1 1 0" the busy ticks are 10 + 0 + 5 + 1 + 1 + 0 =
        // 17.
        if (std::sscanf(text.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2],
                &v[3], &v[4], &v[5], &v[6], &v[7]) < 5 || cpu < 0)
            continue;
        // Idle and iowait are not busy; guest time is already inside user and nice; steal is time
        // the CPU was not ours.
        table[cpu] = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    }
    return table;
}

CpuTickTable readCpuTicks()
{
    std::ifstream in("/proc/stat");
    std::ostringstream text;
    text << in.rdbuf();
    return parseCpuTicks(text.str());
}

cpu_set_t chooseDecoderCpus(const cpu_set_t& allowed, const CpuTickTable& before, const CpuTickTable& after,
    unsigned rotation)
{
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    }
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    if (cpus.empty())
        return chosen;
    const auto busySince = [&](int cpu) {
        const auto then = before.find(cpu), now = after.find(cpu);
        // A counter that went backwards would wrap to a huge difference, so it is treated like a
        // missing CPU and sorts last.
        if (then == before.end() || now == after.end() || now->second < then->second)
            return std::numeric_limits<std::uint64_t>::max();
        return now->second - then->second;
    };
    const std::size_t count = cpus.size();
    // With 8 CPUs and rotation 3, start is 6: positions 6 and 7 get order 0 and 1, and position 0
    // gets order 2. Adding count before subtracting start keeps the unsigned value from wrapping.
    const std::size_t start = (static_cast<std::size_t>(rotation) * kDecoderCpus) % count;
    struct Candidate {
        std::uint64_t busy;
        std::size_t order;
        int cpu;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < count; ++i)
        candidates.push_back({busySince(cpus[i]), (i + count - start) % count, cpus[i]});
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // The order is unique to each candidate, so ties are settled the same way although
        // std::sort is not stable.
        return a.busy != b.busy ? a.busy < b.busy : a.order < b.order;
    });
    // If fewer CPUs are allowed than wanted, they are all chosen.
    for (std::size_t i = 0; i < candidates.size() && i < static_cast<std::size_t>(kDecoderCpus); ++i)
        CPU_SET(candidates[i].cpu, &chosen);
    return chosen;
}

cpu_set_t decoderCpuSet(const CpuTickTable& before)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        cpu_set_t none;
        CPU_ZERO(&none);
        return none;  // empty: left as it is
    }
    return chooseDecoderCpus(allowed, before, readCpuTicks(), static_cast<unsigned>(::getpid()));
}

int applyResourceLimits(const cpu_set_t& cpus)
{
    // An empty set means no choice was made, and the inherited affinity stays.
    if (CPU_COUNT(&cpus) > 0 && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0)
        return errno;
    for (const ResourceLimit& limit : kDecoderLimits) {
        // Where soft and hard limits are lowered together, a process without CAP_SYS_RESOURCE
        // cannot raise them again.
        const rlimit value {limit.soft, limit.hard};
        if (::setrlimit(static_cast<__rlimit_resource>(limit.resource), &value) != 0)
            return errno;
    }
    return 0;
}

bool pidNamespaceHasOwnPidMax()
{
    utsname names {};
    if (::uname(&names) != 0)
        return false;
    int major = 0, minor = 0;
    // "6.14.0-generic" gives 6 and 14, which is enough; "6.8.0" is not. A release that cannot be
    // parsed counts as too old, so pid_max is left alone.
    if (std::sscanf(names.release, "%d.%d", &major, &minor) != 2)
        return false;
    return major > 6 || (major == 6 && minor >= 14);
}

int boundNamespaceTasks()
{
    // Both files act on the writer's pid namespace. Past the reserved range first, so that
    // every later pid comes from [300, pid_max).
    if (int err = writeNumber("/proc/sys/kernel/ns_last_pid", kReservedPids))
        return err;
    // The value is 300 + 256 - 1 = 555. Pids 300 to 554 make 255 tasks, and pid 1 brings them to
    // 256.
    return writeNumber("/proc/sys/kernel/pid_max", kDecoderPidMax);
}

} // namespace vorqa::sandbox
