#pragma once

#include "media_sandbox/unique_fd.h"

#include <sys/types.h>

#include <string>

namespace vorqa::sandbox {

// New user, mount, pid, network, IPC, UTS and cgroup namespaces for the decoder: a fresh user
// namespace per run stands for the run's own identity.
inline constexpr unsigned long long kSandboxNamespaces =
    0x10000000ULL /*CLONE_NEWUSER*/ | 0x00020000ULL /*CLONE_NEWNS*/ | 0x20000000ULL /*CLONE_NEWPID*/
    | 0x40000000ULL /*CLONE_NEWNET*/ | 0x08000000ULL /*CLONE_NEWIPC*/ | 0x04000000ULL /*CLONE_NEWUTS*/
    | 0x02000000ULL /*CLONE_NEWCGROUP*/;

// clone3 with those namespaces and a pidfd, fork-like: returns 0 in the child and the child's
// pid in the parent (pidfd set), -1 with errno on failure. Call it from the main thread of a
// single-threaded process: the child's death signal follows the thread that made it.
pid_t cloneIntoNamespaces(UniqueFd& pidfd);

// The lines the child writes into its own /proc/self files; made in the parent so that the
// child formats nothing.
struct IdentityMap {
    std::string uidMap;  // "U U 1"
    std::string gidMap;  // "G G 1"
};
// Only the broker's own uid and gid, so the decoder is nobody else outside.
IdentityMap identityMapFor(uid_t uid, gid_t gid);

// In the child: setgroups "deny", then both maps. Returns 0 or an errno value.
int writeIdentityMap(const IdentityMap& map);

} // namespace vorqa::sandbox
