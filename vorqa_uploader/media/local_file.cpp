/*
 * Reads a whole file through one descriptor, so the type check, the size check and the bytes
 * concern the same file even if the path is swapped meanwhile. The size from fstat refuses a file
 * already too large and sets the first buffer. The reads alone decide where the file ends.
 */
#include "vorqa_uploader/media/local_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "platform/errors.h"

namespace vorqa {

namespace {

[[noreturn]] void fail(const char* what, const QString& path, int osError)
{
    // Runs in workers: the category message is thread-safe where strerror is not.
    throw FileSystemError(std::string(what) + ": " + std::generic_category().message(osError), path.toStdString(),
                          osError);
}

} // namespace

std::optional<std::vector<std::uint8_t>> readBoundedLocalFile(const QString& path, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("Could not open the file", path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) fail("Could not read the file", path, errno);
    if (!S_ISREG(info.st_mode)) {
        fail("The file was replaced by something that is not a file", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    if (info.st_size > limit) return std::nullopt;

    // The spare byte lets an unchanged file end without growing the buffer: 10 bytes get 11, and
    // the next read returns 0.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<qint64>(info.st_size, 0)) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (static_cast<qint64>(filled) > limit) return std::nullopt;
            // Here filled is at most limit, so the new size is always larger. With one byte filled
            // and a limit of 10000 it becomes min(10001, 4098) = 4098.
            bytes.resize(static_cast<std::size_t>(std::min<qint64>(limit + 1, static_cast<qint64>(filled) * 2 + 4096)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("Could not read the file", path, errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (static_cast<qint64>(filled) > limit) return std::nullopt;
    bytes.resize(filled);
    return bytes;
}

} // namespace vorqa
