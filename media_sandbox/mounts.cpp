/*
 * Builds the decoder's root file system in three stages. planMounts opens the sources and writes
 * down an ordered list of steps, with failures going through requireErrno. buildRoot carries the
 * list out in a new mount namespace, on a tmpfs laid over the workspace path, and enterRoot makes
 * that tmpfs the root and read-only. The last two return 0 or an errno value and undo nothing on
 * failure. Step order is part of the plan, because a target must exist before something is mounted
 * on it.
 */
#include "media_sandbox/mounts.h"

#include "media_sandbox/broker_error.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vorqa::sandbox {
namespace {

constexpr char kPlanFailure[] = "Cannot initialize decoder attributes";

// Flags a user namespace may not clear on a mount it inherited; a remount must repeat them.
unsigned long lockedFlags(int fd)
{
    struct statvfs vfs {};
    requireErrno(::fstatvfs(fd, &vfs) == 0, kPlanFailure);
    unsigned long flags = 0;
    const std::pair<unsigned long, unsigned long> map[] = {{ST_RDONLY, MS_RDONLY}, {ST_NOSUID, MS_NOSUID},
        {ST_NODEV, MS_NODEV}, {ST_NOEXEC, MS_NOEXEC}, {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME},
        {ST_RELATIME, MS_RELATIME}};
    for (const auto& [st, ms] : map) {
        if (vfs.f_flag & st)
            flags |= ms;
    }
    return flags;
}

// Targets are relative, as buildRoot works from inside the new root: "/etc/ld.so.cache" becomes
// "etc/ld.so.cache".
std::string insideRoot(const std::filesystem::path& path)
{
    return path.relative_path().native();
}

struct Planner {
    MountPlan plan;

    // Adds a step for each level, since mkdir makes one at a time: "/etc/alternatives" gives "etc"
    // and then "etc/alternatives". Repeated levels do no harm, because buildRoot accepts EEXIST.
    void folders(const std::filesystem::path& path)
    {
        std::filesystem::path partial;
        for (const auto& part : path.relative_path()) {
            partial /= part;
            plan.steps.push_back({MountStep::Kind::Folder, partial.native(), {}, 0});
        }
    }

    // For a file, just the empty mount point is planned and not its parent folders, so an earlier
    // step must have made them: /etc comes from binding /etc/alternatives, /dev from its own
    // folder step.
    void bind(const std::filesystem::path& hostPath, const std::filesystem::path& inside, unsigned long asked, bool file)
    {
        UniqueFd fd(::open(hostPath.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
        requireErrno(fd.valid(), kPlanFailure);
        const unsigned long flags = asked | lockedFlags(fd.get());
        if (file)
            plan.steps.push_back({MountStep::Kind::File, insideRoot(inside), {}, 0});
        else
            folders(inside);
        plan.steps.push_back({MountStep::Kind::Bind, insideRoot(inside), "/proc/self/fd/" + std::to_string(fd.get()), flags,
            hostPath.native(), fd.get()});
        // Keeping the descriptor open reserves its number, which the step's /proc/self/fd path
        // already contains.
        plan.sources.push_back(std::move(fd));
    }
};

} // namespace

std::string resolvedLoaderPath()
{
    char resolved[PATH_MAX];
    requireErrno(::realpath("/lib64/ld-linux-x86-64.so.2", resolved) != nullptr, kPlanFailure);
    return resolved;
}

MountPlan planMounts(const Workspace& workspace)
{
    constexpr unsigned long kReadOnly = MS_RDONLY | MS_NOSUID | MS_NODEV;
    Planner p;
    p.plan.rootPath = workspace.root.native();
    p.bind("/usr", "/usr", kReadOnly, false);
    p.bind("/etc/alternatives", "/etc/alternatives", kReadOnly, false);
    p.bind("/etc/ld.so.cache", "/etc/ld.so.cache", kReadOnly, true);
    for (const char* top : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        const std::string host = std::string("/") + top;
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0)
            continue;
        // On systems with a merged /usr these are links such as lib to usr/lib. They are copied as
        // links and resolve inside the new root; real directories are bound, and names the host
        // lacks are skipped.
        if (S_ISLNK(st.st_mode)) {
            char link[PATH_MAX];
            const ssize_t n = ::readlink(host.c_str(), link, sizeof link - 1);
            requireErrno(n > 0, kPlanFailure);
            p.plan.steps.push_back({MountStep::Kind::Symlink, top, std::string(link, static_cast<std::size_t>(n)), 0});
        } else if (S_ISDIR(st.st_mode)) {
            p.bind(host, host, kReadOnly, false);
        }
    }
    p.bind(workspace.root, workspace.root, kReadOnly, false);
    p.bind(workspace.input, workspace.input, kReadOnly | MS_NOEXEC, false);
    // No folder step precedes this one: the output folder must already exist in the workspace,
    // which is bound read-only by this point.
    p.plan.steps.push_back({MountStep::Kind::Output, insideRoot(workspace.output),
        "mode=0700,huge=never,size=" + std::to_string(kOutputFileSystemBytes) + ",nr_inodes="
            + std::to_string(kOutputFileSystemInodes),
        MS_NOSUID | MS_NODEV | MS_NOEXEC});
    // Device nodes need a mount without nodev; they are the only files with it.
    p.plan.steps.push_back({MountStep::Kind::Folder, "dev", {}, 0});
    // Unlike the other two devices, null stays writable, so that output can be discarded.
    p.bind("/dev/null", "/dev/null", MS_NOSUID | MS_NOEXEC, true);
    p.bind("/dev/zero", "/dev/zero", MS_RDONLY | MS_NOSUID | MS_NOEXEC, true);
    p.bind("/dev/urandom", "/dev/urandom", MS_RDONLY | MS_NOSUID | MS_NOEXEC, true);
    p.plan.steps.push_back({MountStep::Kind::Folder, "proc", {}, 0});
    p.plan.steps.push_back({MountStep::Kind::Proc, "proc", {}, 0});
    // A member of a local object is not moved implicitly on return, hence the explicit move.
    return std::move(p.plan);
}

int buildRoot(const MountPlan& plan, int& outputFolder)
{
    // Keeps the mounts below from spreading to the host's namespace; pivot_root also refuses to
    // work with shared mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    // The kernel will not bind from a descriptor that belongs to another mount namespace, so each
    // source is opened again here and put under its planned number. This must happen before the
    // tmpfs is mounted, which hides the workspace behind its own path.
    for (const MountStep& step : plan.steps) {
        if (step.kind != MountStep::Kind::Bind)
            continue;
        const int fd = ::open(step.hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno;
        const int placed = ::dup3(fd, step.sourceFd, O_CLOEXEC);
        // Saved because close may overwrite it.
        const int err = errno;
        ::close(fd);
        if (placed < 0)
            return err;
    }
    // Small limits are enough: it holds folders, empty mount points and links. It stays writable
    // until enterRoot.
    if (::mount("tmpfs", plan.rootPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m,nr_inodes=256") != 0)
        return errno;
    // Entering the path again after the mount leads into the tmpfs; the old directory lies beneath
    // it.
    if (::chdir(plan.rootPath.c_str()) != 0)
        return errno;
    ::umask(022);
    for (const MountStep& step : plan.steps) {
        const char* target = step.target.c_str();
        switch (step.kind) {
        case MountStep::Kind::Folder:
            if (::mkdir(target, 0755) != 0 && errno != EEXIST)
                return errno;
            break;
        case MountStep::Kind::File: {
            const int fd = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return errno;
            ::close(fd);
            break;
        }
        case MountStep::Kind::Symlink:
            if (::symlink(step.source.c_str(), target) != 0)
                return errno;
            break;
        case MountStep::Kind::Bind:
            if (::mount(step.source.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
                return errno;
            // The first bind mount ignores flags such as read-only and nosuid, so a second call
            // has to set them.
            if (::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | step.flags, nullptr) != 0)
                return errno;
            break;
        case MountStep::Kind::Output:
            if (::mount("tmpfs", target, "tmpfs", step.flags, step.source.c_str()) != 0)
                return errno;
            // The caller gets this descriptor to reach the output folder; it is close-on-exec, so
            // the decoder does not inherit it.
            outputFolder = ::open(target, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (outputFolder < 0)
                return errno;
            break;
        case MountStep::Kind::Proc:
            // A container whose own /proc has masked entries refuses new proc mounts in user
            // namespaces (EPERM); the decoders run without one, so the folder then stays empty.
            if (::mount("proc", target, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "subset=pid,hidepid=invisible") != 0
                && errno != EPERM)
                return errno;
            break;
        }
    }
    return 0;
}

int enterRoot()
{
    // Needs the new root as working directory, as buildRoot leaves it. With "." for both arguments
    // the old root ends up stacked on the new one, and the umount that follows detaches it.
    if (::syscall(SYS_pivot_root, ".", ".") != 0)
        return errno;
    if (::umount2(".", MNT_DETACH) != 0)
        return errno;
    if (::chdir("/") != 0)
        return errno;
    // Comes last, since the earlier steps had to create entries here. With MS_BIND the remount
    // changes this one mount, so the output tmpfs stays writable.
    if (::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
        return errno;
    return 0;
}

} // namespace vorqa::sandbox
