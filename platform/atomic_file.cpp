/*
 * Replaces a file so that readers see either the old content or the new. The bytes go to a
 * temporary file beside the target and are flushed, the caller's hook runs, the rename swaps the
 * file in, and flushing the folder makes the rename itself durable. That order matters: a rename
 * before the flush could leave an incomplete file after a power loss.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "platform/errors.h"

namespace vorqa {
namespace {

[[noreturn]] void fail(const char* message, const QString& path, int error)
{
    throw FileSystemError(message, path.toStdString(), error);
}

} // namespace

int writeFully(int fd, QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // No progress and no errno would loop for ever, so it is reported as a full disk.
        if (written == 0) return ENOSPC;
        data += written;
        left -= written;
    }
    return 0;
}

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("Could not open the folder to flush it.", folder, errno);
    const int result = ::fsync(fd);
    // Saved before close, which may overwrite errno. EINVAL is tolerated below because some file
    // systems cannot flush a folder.
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL) fail("Could not flush the folder.", folder, error);
}

void writeFileAtomically(const QString& path, QByteArrayView bytes, const std::function<void()>& beforeRename)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Same folder as the target, since rename cannot cross file systems. mkostemp replaces the X's
    // in this buffer, which then holds the real name.
    QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp-XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("Could not write the file.", path, errno);
    const QString temporaryPath = QFile::decodeName(temporary);

    int error = writeFully(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error != 0) {
        ::close(fd);
        ::unlink(temporary.constData());
        fail("Could not write the file.", path, error);
    }
    ::close(fd);
    if (beforeRename) beforeRename();
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail("Could not replace the file.", path, error);
    }
    syncFolder(folder);
}

} // namespace vorqa
