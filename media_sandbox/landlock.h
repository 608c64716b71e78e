#pragma once

#include "media_sandbox/staging.h"
#include "media_sandbox/unique_fd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorqa::sandbox {

// Landlock is best effort: a kernel without it (or a broker built with a lower cap) still gets
// the namespaces, the read-only view and seccomp. Set VORQA_REQUIRE_LANDLOCK at build time to
// make its absence a failure instead.
inline constexpr bool kLandlockRequired =
#ifdef VORQA_REQUIRE_LANDLOCK
    true;
#else
    false;
#endif

// The highest ABI to use: unlimited in the broker, 0 to 3 in the test brokers.
int landlockAbiCap();

// The kernel's ABI (0 when Landlock is missing or off), limited by the cap.
int landlockAbi();

// What the decoder may do below a host path; masks use every ABI's bits and are cut to the
// negotiated ABI when applied.
struct LandlockRule {
    std::string path;
    std::uint64_t access;
};
// W/output is not among them: its file system exists only in the child, which adds its rule.
std::vector<LandlockRule> landlockPolicy(const Workspace& workspace, const std::string& loader);

// What the decoder may do in its output folder, for `abi` (read it may through W's rule).
std::uint64_t landlockOutputAccess(int abi);

// The ruleset for `abi` with the policy's rules (fs rights of that ABI, TCP bind and connect
// without rules from 4, abstract sockets and signals scoped from 6). Invalid when abi is 0.
// Fails with "Cannot initialize decoder attributes".
UniqueFd buildLandlockRuleset(int abi, const std::vector<LandlockRule>& rules);

// In the child, once the output file system is mounted: returns 0 or an errno value.
int addOutputRule(int rulesetFd, int folderFd, std::uint64_t access);

// In the child, after no_new_privs: returns 0 or an errno value.
int restrictSelf(int rulesetFd);

} // namespace vorqa::sandbox
