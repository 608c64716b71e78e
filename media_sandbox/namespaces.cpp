/*
 * Starts the decoder's process in namespaces of its own and gives it an identity there. The parent
 * builds the map lines before the clone, so the child has only to open and write its own files.
 */
#include "media_sandbox/namespaces.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorqa::sandbox {

pid_t cloneIntoNamespaces(UniqueFd& pidfd)
{
    int fd = -1;
    clone_args args {};
    args.flags = kSandboxNamespaces | CLONE_PIDFD;
    args.pidfd = reinterpret_cast<unsigned long long>(&fd);
    args.exit_signal = SIGCHLD;
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    // The child also comes through here, with pid 0, and must leave `pidfd` as it was.
    if (pid > 0)
        pidfd.reset(fd);
    return static_cast<pid_t>(pid);
}

IdentityMap identityMapFor(uid_t uid, gid_t gid)
{
    return {std::to_string(uid) + " " + std::to_string(uid) + " 1\n",
        std::to_string(gid) + " " + std::to_string(gid) + " 1\n"};
}

static int writeProcFile(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const std::size_t length = std::strlen(text);
    const ssize_t n = ::write(fd, text, length);
    // A short write becomes EIO, since a map must reach the kernel in one write.
    const int err = n == static_cast<ssize_t>(length) ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return err;
}

int writeIdentityMap(const IdentityMap& map)
{
    // This comes first: an unprivileged gid_map write is refused until setgroups is denied.
    if (int err = writeProcFile("/proc/self/setgroups", "deny"))
        return err;
    if (int err = writeProcFile("/proc/self/uid_map", map.uidMap.c_str()))
        return err;
    return writeProcFile("/proc/self/gid_map", map.gidMap.c_str());
}

} // namespace vorqa::sandbox
