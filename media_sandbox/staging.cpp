/*
 * Fills the folder W in which a decoder runs and points the decoder's arguments there.
 * prepareWorkspace comes first, because the staging calls write into the folders it makes;
 * stageRun then copies the program into W/bin and calls stageMedia, which places the inputs and
 * names the outputs. A source is opened once and checked through its descriptor, and the reflink,
 * link or copy works from that same descriptor, so a path that changes meanwhile cannot swap the
 * file. Targets must not exist yet, and a failed check ends the staging.
 */
#include "media_sandbox/staging.h"

#include "media_sandbox/broker_error.h"
#include "media_sandbox/paths.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

namespace vorqa::sandbox {
namespace {

// 1 MiB per read; copyInto keeps the buffer on the heap because it is too large for a stack frame.
constexpr std::size_t kCopyBuffer = 1048576;

// Removes the target on the way out unless the copy completed.
struct CreatedTarget {
    std::filesystem::path path;
    // Set after a successful close, the last step that can still report a write error.
    bool keep = false;
    ~CreatedTarget()
    {
        if (!keep)
            ::unlink(path.c_str());
    }
};

// Loops because write may take less than it was given: if 4096 of 1048576 bytes are taken, the
// next round starts 4096 further on with 1044480 left. A size of 0 writes nothing.
void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk instead of with a
        // stale value.
        requireErrno(n > 0, "Cannot stage media", n == 0 ? ENOSPC : errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Matches "libx.so" by its ending and "libx.so.6" by the inner ".so."; "libx.sob" matches neither.
bool isLibraryName(const std::string& name)
{
    return name.ends_with(".so") || name.find(".so.") != std::string::npos;
}

// The limit of 14 counts the dot, so 13 characters may follow it. An empty extension passes, since
// it holds no character outside the set; the staged name then simply has none.
bool validInputExtension(const std::string& ext)
{
    static constexpr std::string_view kAllowed =
        ".abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    return ext.size() <= 14 && ext.find_first_not_of(kAllowed) == std::string::npos;
}

// Compared case-sensitively and with the dot: ".jpg" passes, ".JPG" and an empty extension do not.
bool validOutputExtension(const std::string& ext)
{
    return ext == ".jpg" || ext == ".jpeg" || ext == ".tiff" || ext == ".png";
}

// Replaces every argument equal to `declared` by `staged`; returns whether any was.
bool replaceArgument(std::vector<std::string>& arguments, const std::string& declared, const std::string& staged)
{
    // Whole arguments are compared, so a path embedded in a longer argument stays as it is. The
    // loop goes on after a match because a path may occur several times.
    bool replaced = false;
    for (auto& argument : arguments) {
        if (argument == declared) {
            argument = staged;
            replaced = true;
        }
    }
    return replaced;
}

// Opens first and then checks and changes the descriptor, so the owner test and the fchmod concern
// the same directory even if the name is replaced in between. O_NOFOLLOW refuses a link as the
// last path component.
UniqueFd checkedFolder(int parentFd, const char* name)
{
    UniqueFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    requireErrno(fd.valid(), "Cannot isolate workspace permissions");
    struct stat st {};
    requireErrno(::fstat(fd.get(), &st) == 0, "Cannot isolate workspace permissions");
    // Ownership is tested before fchmod because a broker running as root could otherwise change
    // the mode of someone else's folder.
    requireErrno(S_ISDIR(st.st_mode) && st.st_uid == ::getuid(), "Cannot isolate workspace permissions",
        S_ISDIR(st.st_mode) ? EPERM : ENOTDIR);
    requireErrno(::fchmod(fd.get(), 0700) == 0, "Cannot isolate workspace permissions");
    return fd;
}

} // namespace

namespace {

// The checks every staged file passes first: a regular file (never a link, folder, FIFO or
// device), opened without following a link, within the limit.
UniqueFd openSource(int sourceFolder, const std::filesystem::path& source, std::uint64_t limit, struct stat& st)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before S_ISREG could refuse it;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd in(::openat(sourceFolder, source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) {
        const int err = errno;
        failErrno(err == ELOOP ? "Unsafe media file" : "Cannot read media file", err);
    }
    requireErrno(::fstat(in.get(), &st) == 0, "Unsafe media file");
    requireErrno(S_ISREG(st.st_mode), "Unsafe media file", errno);
    // Tests the size at opening. The file can still grow, so copyInto counts the bytes again and
    // stageByReflink checks the clone.
    requireErrno(st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) <= limit,
        "Media file exceeds isolated processing limit");
    return in;
}

// O_EXCL makes an existing name an error, so nothing already in the workspace is overwritten or
// written through a link.
UniqueFd createTarget(const std::filesystem::path& target, mode_t permissions)
{
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    requireErrno(out.valid(), "Cannot create isolated output");
    return out;
}

// Into a target created here; removed again unless the copy completed.
void copyInto(int in, const std::filesystem::path& target, std::uint64_t limit, mode_t permissions)
{
    // Created before the guard exists: if the name was already taken, the failure must not unlink
    // a file that belongs to someone else.
    UniqueFd out = createTarget(target, permissions);
    CreatedTarget created{target};
    // execve needs the execute bit whatever the umask took away.
    requireErrno(::fchmod(out.get(), permissions) == 0, "Cannot create isolated output");

    auto buffer = std::make_unique<char[]>(kCopyBuffer);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kCopyBuffer);
        if (n < 0 && errno == EINTR)
            continue;
        requireErrno(n >= 0, "Cannot copy media");
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        // Checked before the write, so the target never exceeds the limit. With kInputCopyLimit, a
        // file of exactly 1992294400 bytes passes and one more byte fails.
        requireErrno(total <= limit, "Media grew during copying");
        writeAll(out.get(), buffer.get(), static_cast<std::size_t>(n));
    }
    requireErrno(out.close() == 0, "Cannot stage media");
    created.keep = true;
}

// A reflink: a file of our own whose blocks the source shares until either side writes. Only file
// systems with shared extents have it; elsewhere nothing is left behind.
bool stageByReflink(int in, const std::filesystem::path& target, std::uint64_t limit)
{
    UniqueFd out = createTarget(target, 0600);
    CreatedTarget created{target};
    // Any refusal counts as "not possible here". The guard then unlinks the empty target, which
    // frees the name for the link or copy that stageInput tries next.
    if (::ioctl(out.get(), FICLONE, in) != 0)
        return false;
    struct stat st {};
    requireErrno(::fstat(out.get(), &st) == 0, "Cannot stage media");
    // The clone takes the source as it is at the ioctl, which may be larger than what openSource
    // measured.
    requireErrno(static_cast<std::uint64_t>(st.st_size) <= limit, "Media grew during copying");
    requireErrno(out.close() == 0, "Cannot stage media");
    created.keep = true;
    return true;
}

// A second name of the very file opened (not of whatever the path names by now). Only for a file
// of our own that its owner may read and that carries no set-id bit: inside, the decoder is that
// owner and W/input is mounted read-only, so it reads the file and cannot change it.
bool stageByLink(int in, const struct stat& st, const std::filesystem::path& target)
{
    // A root broker staging another user's file stops here too, since the uids differ, and falls
    // through to the copy.
    if (st.st_uid != ::getuid() || (st.st_mode & S_IRUSR) == 0 || (st.st_mode & (S_ISUID | S_ISGID)) != 0)
        return false;
    // Following this link leads to the open file itself, which is why linkat gets
    // AT_SYMLINK_FOLLOW; linking the source path would look the name up again.
    const std::string opened = "/proc/self/fd/" + std::to_string(in);
    if (::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        // A taken name is final, because the copy would meet the same obstacle in createTarget.
        requireErrno(errno != EEXIST, "Cannot create isolated output");
        return false;  // another file system, no links there, or no /proc: the copy takes over
    }
    struct stat staged {};
    // Device and inode together identify a file, so equality proves that the new name refers to
    // the one checked by openSource.
    const bool same = ::lstat(target.c_str(), &staged) == 0 && staged.st_dev == st.st_dev && staged.st_ino == st.st_ino;
    // Unlinked before the failure is raised, so a wrong file does not stay in the input folder.
    if (!same)
        ::unlink(target.c_str());
    requireErrno(same, "Unsafe media file", ESTALE);
    return true;
}

} // namespace

void copyBounded(const std::filesystem::path& source, const std::filesystem::path& target,
    std::uint64_t limit, CopyMode mode, int sourceFolder)
{
    struct stat st {};
    const UniqueFd in = openSource(sourceFolder, source, limit, st);
    copyInto(in.get(), target, limit, mode == CopyMode::Program ? 0700 : 0600);
}

// Goes from the private, cheap way to the costly one. A step that returns false leaves no target
// behind, as the next one needs a free name, and has read nothing from the descriptor, so the copy
// starts at byte 0.
StagedBy stageInput(const std::filesystem::path& source, const std::filesystem::path& target, std::uint64_t limit)
{
    struct stat st {};
    const UniqueFd in = openSource(AT_FDCWD, source, limit, st);
    if (stageByReflink(in.get(), target, limit))
        return StagedBy::Reflink;
    if (stageByLink(in.get(), st, target))
        return StagedBy::Link;
    copyInto(in.get(), target, limit, 0600);
    return StagedBy::Copy;
}

// The root must already exist; only its three subfolders are made. Files left in them are not
// cleared, and staging onto such a name fails in createTarget.
Workspace prepareWorkspace(const std::filesystem::path& root)
{
    Workspace workspace;
    workspace.root = root;
    workspace.bin = root / "bin";
    workspace.input = root / "input";
    workspace.output = root / "output";
    workspace.rootFd = checkedFolder(AT_FDCWD, root.c_str());
    // EEXIST is accepted here whatever holds the name; checkedFolder below then refuses a file, a
    // link or a foreign folder. Working relative to rootFd keeps the folders inside the root that
    // was checked.
    for (const char* name : {"bin", "input", "output"}) {
        if (::mkdirat(workspace.rootFd.get(), name, 0700) != 0 && errno != EEXIST)
            throw std::filesystem::filesystem_error("create_directory", root / name,
                std::error_code(errno, std::generic_category()));
    }
    workspace.binFd = checkedFolder(workspace.rootFd.get(), "bin");
    workspace.inputFd = checkedFolder(workspace.rootFd.get(), "input");
    workspace.outputFd = checkedFolder(workspace.rootFd.get(), "output");
    return workspace;
}

std::filesystem::path stageProgram(const std::filesystem::path& program, const std::filesystem::path& binFolder,
    bool withLibraries)
{
    namespace fs = std::filesystem;
    // Walks the program's own folder without descending. Libraries keep their names and land
    // beside the program, with mode 0600, as they are loaded and not executed.
    for (const fs::directory_entry& entry : fs::directory_iterator(program.parent_path())) {
        const std::string name = entry.path().filename().native();
        if (samePath(entry.path(), program))
            copyBounded(entry.path(), binFolder / name, kProgramCopyLimit, CopyMode::Program);
        else if (withLibraries && isLibraryName(name))
            copyBounded(entry.path(), binFolder / name, kProgramCopyLimit);
    }
    return binFolder / program.filename();
}

StagedRun stageRun(const BrokerOptions& options, const Workspace& workspace)
{
    StagedRun run;
    // A decode run stages the path that matchBundledDecoder returns, not the requested one; a
    // probe takes its tool as given and without libraries.
    const std::filesystem::path program = options.probe ? options.tool : matchBundledDecoder(options.tool);
    run.program = stageProgram(program, workspace.bin, !options.probe);
    stageMedia(options, workspace, run);
    return run;
}

void stageMedia(const BrokerOptions& options, const Workspace& workspace, StagedRun& run)
{
    namespace fs = std::filesystem;
    // Replaces the arguments but appends to stagedOutputs, so the run should come in with no
    // outputs yet.
    run.arguments = options.decoderArgs;
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string& input = options.inputs[i];
        const std::string ext = fs::path(input).extension().native();
        requireErrno(validInputExtension(ext), "Invalid input extension");
        // The index keeps names apart when inputs share a file name: two files called clip.mp4
        // become media-0.mp4 and media-1.mp4.
        const fs::path staged = workspace.input / ("media-" + std::to_string(i) + ext);
        stageInput(input, staged, kInputCopyLimit);
        const bool replaced = replaceArgument(run.arguments, input, staged.native());
        // A probe may declare an input that its arguments do not mention. In a decode run,
        // declaring the same input twice fails, because the first round has already replaced each
        // occurrence.
        requireErrno(replaced || options.probe, "Declared input missing from decoder arguments");
    }
    for (std::size_t j = 0; j < options.outputs.size(); ++j) {
        const std::string& output = options.outputs[j];
        const std::string ext = fs::path(output).extension().native();
        requireErrno(validOutputExtension(ext), "Invalid preview output type");
        const fs::path staged = workspace.output / ("result-" + std::to_string(j) + ext);
        // Only the name is fixed here and no file is created. Index j matches options.outputs[j],
        // so a result can be traced back to its declared path.
        run.stagedOutputs.push_back(staged);
        requireErrno(replaceArgument(run.arguments, output, staged.native()),
            "Declared output missing from decoder arguments");
    }
}

} // namespace vorqa::sandbox
