#pragma once

#include "media_sandbox/mounts.h"
#include "media_sandbox/namespaces.h"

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

struct ChildStatus {
    std::int32_t failure;
    std::int32_t error;
};

// Everything the child needs, prepared by the parent: the child only makes system calls.
struct ChildPlan {
    int goRead = -1, goWrite = -1;          // the parent's go byte
    int statusRead = -1, statusWrite = -1;  // O_CLOEXEC: end of file means execve happened
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    int rulesetFd = -1;                     // Landlock, or -1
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
