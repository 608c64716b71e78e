/*
 * Works out the per-user data folder from what is on disk, keeping no state between calls. With a
 * generic data location it settles on the new or the older name, creates the folder and sets its
 * mode; without one it hands the checks to ensureOwnPrivateFolder.
 */
#include "platform/app_data.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "platform/errors.h"
#include "platform/temp.h"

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
    ensureOwnPrivateFolder(path, "Could not prepare the application data folder.");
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
    // The conditions run left to right, so a rename is tried only when the new name is free and
    // the old one is a folder.
    if (!QFileInfo::exists(path) && QFileInfo(older).isDir() && !QDir().rename(older, path)) path = older;
    if (!QDir().mkpath(path)) fail(path, errno);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

} // namespace vorqa
