#pragma once

#include "media_sandbox/output_scan.h"
#include "media_sandbox/staging.h"
#include "media_sandbox/unique_fd.h"

#include <string>
#include <vector>

namespace vorqa::sandbox {

// One step of building the decoder's root, relative to that root.
struct MountStep {
    enum class Kind { Folder, File, Symlink, Bind, Proc, Output };
    Kind kind;
    std::string target;        // relative, no leading "/"
    std::string source;        // Bind: "/proc/self/fd/N"; Symlink: the link's text; Output: the tmpfs options
    unsigned long flags = 0;   // Bind: the remount's flags, the source's locked ones included; Output: the mount's
    std::string hostPath = {}; // Bind: what the child reopens as descriptor N
    int sourceFd = -1;         // Bind: N
};

// The decoder's whole view: a tmpfs root holding /usr, /etc/alternatives, /etc/ld.so.cache and
// the host's top-level links read-only, W read-only under its own path, W/input also noexec,
// three device files, a proc of its own pids, and at W/output a writable, noexec tmpfs of the
// output limit's size: the kernel bounds what the decoder stores, also in nameless or
// preallocated files that no scan sees. Nothing of it reaches the host's W/output; the broker
// reads it through the descriptor the child hands over.
struct MountPlan {
    std::string rootPath;        // W: the tmpfs goes over it (its content stays reachable through the binds)
    std::vector<MountStep> steps;
    // The parent's O_PATH descriptors of the bind sources: their flags are read here, and their
    // numbers are where the child puts its own descriptors of the same paths (a bind source must
    // belong to the child's mount namespace, so the parent's cannot serve).
    std::vector<UniqueFd> sources;
};

// Opens the bind sources and reads their locked flags; fails with
// "Cannot initialize decoder attributes".
MountPlan planMounts(const Workspace& workspace);

// The loader the decoder's programs name, resolved on the host (a Landlock rule needs its inode).
std::string resolvedLoaderPath();

// The output file system's size and inode count (33 entries must still be made, so the scan
// sees a folder over its count).
inline constexpr std::uint64_t kOutputFileSystemBytes = kOutputFolderBytes;
inline constexpr int kOutputFileSystemInodes = 64;

// In the child, after the identity map: builds the root and leaves the working folder at it;
// `outputFolder` receives a descriptor of the output file system's root. Returns 0 or an errno
// value.
int buildRoot(const MountPlan& plan, int& outputFolder);

// In the child: pivot_root into the working folder, detach the old root, make "/" read-only.
int enterRoot();

} // namespace vorqa::sandbox
