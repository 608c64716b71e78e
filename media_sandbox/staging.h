#pragma once

#include "media_sandbox/broker_options.h"
#include "media_sandbox/unique_fd.h"

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorqa::sandbox {

inline constexpr std::uint64_t kProgramCopyLimit = 536870912;  // 512 MiB, the program and each library
inline constexpr std::uint64_t kInputCopyLimit = 1992294400;   // 1,900 MiB per input
inline constexpr std::uint64_t kOutputLimit = 536870912;       // each output and all together

enum class CopyMode { Data, Program };

// Copies a regular file (never a link, folder, FIFO or device) of at most `limit` bytes into a
// new target (0600, or 0700 for a program). A target it created is removed again when the copy
// fails, so no partial file is left for anyone to take as complete. A relative source is
// looked up in `sourceFolder`.
void copyBounded(const std::filesystem::path& source, const std::filesystem::path& target,
    std::uint64_t limit, CopyMode mode = CopyMode::Data, int sourceFolder = AT_FDCWD);

enum class StagedBy { Reflink, Link, Copy };

// Stages a declared input without copying its bytes where the file system allows it, after the
// same checks as copyBounded: a reflink (a private copy sharing the blocks), else a hard link of
// the very file opened (a file of the broker's uid that its owner may read, without set-id bits;
// W/input is read-only for the decoder), else copyBounded's copy. A linked input is the user's file
// itself: the limit holds when it is staged, and the decoder reads it as it then is.
StagedBy stageInput(const std::filesystem::path& source, const std::filesystem::path& target, std::uint64_t limit);

// W and its three folders, each checked to be a real 0700 directory of the broker's uid and held
// open, so that later binds use exactly these directories.
struct Workspace {
    std::filesystem::path root, bin, input, output;
    UniqueFd rootFd, binFd, inputFd, outputFd;
};

// Makes W/bin, W/input, W/output (reusing existing real folders); fails with
// "Cannot isolate workspace permissions" for anything but a directory of ours.
Workspace prepareWorkspace(const std::filesystem::path& root);

// What the launch needs after staging.
struct StagedRun {
    std::filesystem::path program;                 // W/bin/<name>
    std::vector<std::string> arguments;            // the rewritten working copy of decoderArgs
    std::vector<std::filesystem::path> stagedOutputs;  // W/output/result-<j><ext>, in order
};

// Copies `program` (a bundled candidate or the broker itself) into `binFolder` and, with
// libraries, the "*.so" and "*.so.*" files beside it; returns the staged program's path.
std::filesystem::path stageProgram(const std::filesystem::path& program, const std::filesystem::path& binFolder,
    bool withLibraries);

// Stages the inputs, names the staged outputs and rewrites the decoder arguments.
void stageMedia(const BrokerOptions& options, const Workspace& workspace, StagedRun& run);

// Both of the above for a decode run or a probe.
StagedRun stageRun(const BrokerOptions& options, const Workspace& workspace);

} // namespace vorqa::sandbox
