/*
 * Picks a folder for the current user and takes an exclusive flock on a file inside it.
 * InstanceLock does not create the folder, so it has to exist first, which preparedInstanceFolder
 * sees to. The descriptor stays open as long as the object lives, since closing it gives the lock
 * up.
 */
#include "host/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/errors.h"
#include "platform/temp.h"

namespace vorqa::host {

QString instanceFolderPath()
{
    // A relative runtime folder is to be ignored, as the base-directory rules say.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        return QDir(runtime).filePath(QStringLiteral("vorqa-world"));
    }
    return QDir(QDir::tempPath()).filePath(QStringLiteral("vorqa-world-%1").arg(::getuid()));
}

QString preparedInstanceFolder(const QString& path)
{
    ensureOwnPrivateFolder(path, "The folder of the running-copy lock is not private to this user.");
    return path;
}

InstanceLock::InstanceLock(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("instance.lock"));
    // O_NOFOLLOW refuses a lock file that is a symbolic link; O_CLOEXEC keeps started programs
    // from inheriting the descriptor and with it the lock.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw FileSystemError("Could not open the running-copy lock.", path.toStdString(), errno);
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
    }
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    if (error == EWOULDBLOCK) return;
    ::close(fd_);
    fd_ = -1;
    throw FileSystemError("Could not take the running-copy lock.", path.toStdString(), error);
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) ::close(fd_);
}

} // namespace vorqa::host
