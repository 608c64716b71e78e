#pragma once

#include "media_sandbox/broker_options.h"

namespace vorqa::sandbox {

// Stages the run, starts the decoder once in a fresh sandbox, supervises it and collects its
// outputs; returns the broker's exit code.
//
// The sandbox: new user (only the broker's uid and gid mapped), mount, pid, network, IPC, UTS
// and cgroup namespaces; a read-only tmpfs root holding the system's /usr (the decoders' shared
// libraries: copied programs keep using the system's), W read-only, at W/output a writable,
// noexec tmpfs of the output limit's size (scanned and collected through its descriptor);
// Landlock where the kernel has it; seccomp; rlimits and a bound on tasks; no capabilities;
// no_new_privs; only 0-2 open; an environment of its own. It dies with the broker
// (PR_SET_PDEATHSIG, which it cannot clear, and as pid 1 it takes its namespace with it).
int runIsolatedDecoder(const BrokerOptions& options);

} // namespace vorqa::sandbox
