#pragma once

#include "media_sandbox/mounts.h"
#include "media_sandbox/namespaces.h"
#include "media_sandbox/unique_fd.h"

#include <linux/filter.h>
#include <sched.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorqa::sandbox {

// Why the child gave up before execve; it sends one of these with its errno.
enum class ChildFailure : std::int32_t { Isolation, Desktop, Resources, Launch };
std::string_view childFailureMessage(ChildFailure failure);

// The child's messages on its control socket, in this order: Armed (its death signal is set:
// only now may the broker let it go on, or a broker killed in between would leave it running);
// OutputFolder, carrying the output file system's root; and Failed, when it gives up. End of
// file after OutputFolder means execve happened.
enum class ChildMessage : std::int32_t { Failed, Armed, OutputFolder };

struct ChildStatus {
    std::int32_t message = 0;
    std::int32_t failure = 0;
    std::int32_t error = 0;
};

// The broker's side: one message, and the descriptor it carried (if any) in `passed`. Returns
// false at end of file; fails with "Cannot apply decoder isolation" when the socket does.
bool receiveChildMessage(int controlFd, ChildStatus& status, UniqueFd& passed);

// Everything the child needs, prepared by the parent: the child only makes system calls.
struct ChildPlan {
    int controlFd = -1, brokerControlFd = -1;  // a SOCK_SEQPACKET pair, O_CLOEXEC; the go byte comes back on it
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    int rulesetFd = -1;                     // Landlock, or -1
    std::uint64_t outputAccess = 0;         // the Landlock rights on the output file system
    bool boundPidNamespace = false;         // pid_max of its own (limits.h)
    int lastCap = 0;
    cpu_set_t cpus {};
    IdentityMap identity;
    const MountPlan* mounts = nullptr;
    std::string hostname;                   // the workspace folder's name
    std::string workingFolder;              // W/output
    const std::vector<sock_filter>* seccomp = nullptr;
    std::string program;
    std::vector<char*> argv, envp;          // null-terminated, pointing into the parent's strings
};

// The child's whole life after clone: it never returns, and it allocates nothing.
[[noreturn]] void runSandboxChild(const ChildPlan& plan);

} // namespace vorqa::sandbox
