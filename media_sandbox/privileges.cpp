/*
 * Takes every capability from the calling process in an order the kernel accepts. Shrinking the
 * bounding set and setting the securebits both need CAP_SETPCAP, so capset, which gives that up,
 * has to follow them.
 */
#include "media_sandbox/privileges.h"

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace vorqa::sandbox {

int lastCapability()
{
    std::ifstream in("/proc/sys/kernel/cap_last_cap");
    int last = CAP_LAST_CAP;
    in >> last;
    // A file that cannot be opened leaves the header's value in place and a failed parse stores 0;
    // both end at CAP_LAST_CAP.
    return last > 0 ? last : CAP_LAST_CAP;
}

int dropPrivileges(int lastCap)
{
    for (int cap = 0; cap <= lastCap; ++cap) {
        // EINVAL means that this kernel has no such capability, so there is nothing to drop.
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
            return errno;
    }
    const unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP
        | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE
        | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    if (::prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0)
        return errno;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return errno;
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capset, &header, data) != 0)
        return errno;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    return 0;
}

} // namespace vorqa::sandbox
