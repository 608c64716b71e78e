#pragma once

namespace vorqa::sandbox {

// The highest capability number this kernel knows, read in the parent.
int lastCapability();

// In the child, last before Landlock and seccomp: empties the bounding and ambient sets, locks
// "root has no special rights" (as root the decoder would otherwise keep its namespace's
// capabilities across execve), drops every capability of its own and sets no_new_privs.
// Returns 0 or an errno value.
int dropPrivileges(int lastCap);

} // namespace vorqa::sandbox
