/*
 * Judges the output folder in one pass that stops at the first breach. A failure to open, list or
 * examine counts as a breach too, so false means that the whole folder was seen.
 */
#include "media_sandbox/output_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorqa::sandbox {

bool outputFolderViolated(int outputFd)
{
    // Opening "." anew gives this scan its own read position, and closedir then leaves `outputFd`
    // open.
    const int fd = ::openat(outputFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;
    }
    bool violated = false;
    unsigned count = 0;
    std::uint64_t total = 0;
    for (;;) {
        // readdir returns null at the end and on an error alike; only errno, cleared before the
        // call, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            violated = errno != 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            violated = true;
            break;
        }
        total += static_cast<std::uint64_t>(st.st_size);
        if (++count > kOutputFolderEntries || total > kOutputFolderBytes) {
            violated = true;
            break;
        }
    }
    ::closedir(dir);
    return violated;
}

} // namespace vorqa::sandbox
