#include "platform/app_data.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "platform/errors.h"

namespace vorqa {
namespace {

const QString folderName = QStringLiteral("Vorqa World");
const QString olderFolderName = QStringLiteral("Vorqa World Uploader");

[[noreturn]] void fail(const QString& path, int error)
{
    throw FileSystemError("Could not prepare the application data folder.", path.toStdString(), error);
}

QString privateFolderInSharedTemp()
{
    const QString path = QDir(QDir::tempPath()).filePath(folderName);
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) fail(path, errno);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) fail(path, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) fail(path, EPERM);
    return path;
}

} // namespace

QString appDataFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return privateFolderInSharedTemp();

    QDir baseDir(base);
    QString path = baseDir.filePath(folderName);
    const QString older = baseDir.filePath(olderFolderName);
    if (!QFileInfo::exists(path) && QFileInfo(older).isDir() && !QDir().rename(older, path)) path = older;
    if (!QDir().mkpath(path)) fail(path, errno);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

} // namespace vorqa
