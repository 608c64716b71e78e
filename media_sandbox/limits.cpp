#include "media_sandbox/limits.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    const int err = n == length ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return err;
}

} // namespace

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

bool pidNamespaceHasOwnPidMax()
{
    utsname names {};
    if (::uname(&names) != 0)
        return false;
    int major = 0, minor = 0;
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
    return writeNumber("/proc/sys/kernel/pid_max", kDecoderPidMax);
}

} // namespace vorqa::sandbox
