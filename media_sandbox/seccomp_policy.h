#pragma once

#include <linux/filter.h>

#include <vector>

namespace vorqa::sandbox {

// One refused system call (x86-64 numbers: the broker is built for that architecture only).
struct SyscallRefusal {
    const char* name;
    int number;
    int error;              // the errno the decoder sees
    bool unlessThread = false;  // clone: refused only without CLONE_THREAD
};

// Default allow; no new processes, sockets, namespaces, mounts, tracing, kernel keyrings,
// io_uring, host names, personality, and no change of mode, owner or extended attributes (the
// decoder shares the broker's uid and could otherwise lock W against its own deletion).
const std::vector<SyscallRefusal>& seccompPolicy();

// The policy compiled to BPF in the parent (libseccomp allocates; the child must not).
// Another architecture kills the process. Fails with "Cannot initialize decoder attributes".
std::vector<sock_filter> buildSeccompProgram();

// In the child, after no_new_privs: returns 0 or an errno value.
int applySeccompProgram(const std::vector<sock_filter>& program);

} // namespace vorqa::sandbox
