#include "media_sandbox/limits.h"

#include <cerrno>

namespace vorqa::sandbox {

cpu_set_t decoderCpuSet()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return chosen;  // empty: left as it is
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < kDecoderCpus; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return chosen;
}

int applyResourceLimits(const cpu_set_t& cpus)
{
    if (CPU_COUNT(&cpus) > 0 && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0)
        return errno;
    for (const ResourceLimit& limit : kDecoderLimits) {
        const rlimit value {limit.soft, limit.hard};
        if (::setrlimit(static_cast<__rlimit_resource>(limit.resource), &value) != 0)
            return errno;
    }
    return 0;
}

} // namespace vorqa::sandbox
