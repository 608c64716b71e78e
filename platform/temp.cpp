#include "platform/temp.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <QFile>

#include "platform/errors.h"

namespace vorqa {
namespace fs = std::filesystem;

namespace {

// Folders without write or search permission cannot be emptied; grant them to ourselves first.
std::error_code unlockAndRemove(const fs::path& root)
{
    std::error_code ec;
    auto status = fs::symlink_status(root, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory ? std::error_code{} : ec;
    if (fs::is_directory(status)) {
        ::chmod(root.c_str(), S_IRWXU);
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (auto childError = unlockAndRemove(it->path())) return childError;
        }
        if (ec) return ec;
    }
    fs::remove(root, ec);
    return ec;
}

} // namespace

void ensureOwnPrivateFolder(const QString& path, const std::string& message)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw FileSystemError(message, path.toStdString(), errno);
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) throw FileSystemError(message, path.toStdString(), errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) {
        throw FileSystemError(message, path.toStdString(), EPERM);
    }
}

void removeTreeForcibly(const QString& path)
{
    if (path.isEmpty()) return;
    const fs::path root(path.toStdString());
    if (auto ec = unlockAndRemove(root)) {
        throw FileSystemError("Could not remove the temporary folder.", path.toStdString(), ec.value());
    }
}

PrivateFolder PrivateFolder::create(const QString& prefix, const QString& parent)
{
    QByteArray pattern = QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")).toLocal8Bit();
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        throw FileSystemError("Could not create a temporary folder.", pattern.toStdString(), error);
    }
    return PrivateFolder(QString::fromLocal8Bit(pattern));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, QString())) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept
{
    if (this != &other) {
        if (!path_.isEmpty()) unlockAndRemove(fs::path(path_.toStdString()));
        path_ = std::exchange(other.path_, QString());
    }
    return *this;
}

PrivateFolder::~PrivateFolder()
{
    if (!path_.isEmpty()) unlockAndRemove(fs::path(path_.toStdString()));
}

QString PrivateFolder::filePath(const QString& name) const
{
    return QDir(path_).filePath(name);
}

QString PrivateFolder::createFile(const QString& name) const
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0))) {
        throw FileSystemError("Invalid temporary file name.", name.toStdString(), EINVAL);
    }
    const QString path = filePath(name);
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        throw FileSystemError("Could not create a temporary file.", path.toStdString(), error);
    }
    ::close(fd);
    return path;
}

void PrivateFolder::remove()
{
    if (path_.isEmpty()) return;
    removeTreeForcibly(path_);
    path_.clear();
}

} // namespace vorqa
