#pragma once

#include <linux/filter.h>

#include <cstdint>

#include <vector>

namespace vorqa::sandbox {

// One refused system call (x86-64 numbers: the broker is built for that architecture only).
struct SyscallRefusal {
    enum class When { Always, WithoutThread, FirstArgumentIs };
    const char* name;
    int number;
    int error;                   // the errno the decoder sees
    When when = When::Always;    // WithoutThread: clone without CLONE_THREAD
    std::uint32_t argument = 0;  // FirstArgumentIs: the refused value (the kernel reads an int)
};

// Default allow; no new processes, sockets, namespaces, mounts, tracing, kernel keyrings,
// io_uring, host names, personality, and no change of mode, owner or extended attributes (the
// decoder shares the broker's uid and could otherwise lock W against its own deletion). Nor
// may it clear its death signal, hold memory that the address-space limit does not count
// (memfd, System V and POSIX message queues, shared memory), widen its CPU set or read the
// kernel log.
const std::vector<SyscallRefusal>& seccompPolicy();

// The policy compiled to BPF in the parent (libseccomp allocates; the child must not).
// Another architecture kills the process. Fails with "Cannot initialize decoder attributes".
std::vector<sock_filter> buildSeccompProgram();

// In the child, after no_new_privs: returns 0 or an errno value.
int applySeccompProgram(const std::vector<sock_filter>& program);

} // namespace vorqa::sandbox
