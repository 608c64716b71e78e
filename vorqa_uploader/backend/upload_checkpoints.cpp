/*
 * Keeps upload checkpoints in a JSON file and holds no state in memory: read, write and update
 * each work out the paths and touch the disk anew. An update passes through read, changes one
 * entry and gives the whole map to write, which replaces the file by way of a temporary and a
 * backup name. The entry names come from key, which hashes the media file's current details. File
 * system failures in key and write leave as FileSystemError, while read answers them with an empty
 * map.
 */
#include "vorqa_uploader/backend/upload_checkpoints.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/app_data.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/errors.h"

namespace vorqa {
namespace {

[[noreturn]] void fail(const char* message, const QString& path, int error)
{
    throw FileSystemError(message, path.toStdString(), error);
}

// A link counts as present even when its target is gone, and a failed lstat, whatever its cause,
// counts as absent.
bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeIfPresent(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        fail("Could not save the upload checkpoints.", path, errno);
    }
}

void renameOrFail(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        fail("Could not save the upload checkpoints.", to, errno);
    }
}

void writeFlushed(const QString& path, const QByteArray& bytes)
{
    // The mode 0600 applies only when the file is created here. A symbolic link at this path makes
    // the open fail instead of being followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0) fail("Could not save the upload checkpoints.", path, errno);
    int error = writeFully(fd, bytes);
    // The error is kept until the descriptor is closed, because close may change errno and
    // throwing first would leak the descriptor.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    if (error != 0) fail("Could not save the upload checkpoints.", path, error);
}

} // namespace

QString UploadCheckpointStore::checkpointFile()
{
    return QDir(appDataFolder()).filePath(QStringLiteral("resumable_uploads.json"));
}

QString UploadCheckpointStore::key(const QString& uid, const QString& projectId, const QString& categoryWireName,
                                   const QString& filePath)
{
    struct stat info {};
    // Links are followed here, so size and time are those of the target while the path stays the
    // link's own.
    if (::stat(QFile::encodeName(filePath).constData(), &info) != 0) {
        fail("Could not read the file's details.", filePath, errno);
    }
    // Fractions of a millisecond are cut off: 1700000000 s and 123456789 ns give 1700000000123.
    const long long modifiedMs =
        static_cast<long long>(info.st_mtim.tv_sec) * 1000 + static_cast<long long>(info.st_mtim.tv_nsec / 1000000);
    const QString absolute =
        filePath.startsWith(QLatin1Char('/')) ? filePath : QDir::currentPath() + QLatin1Char('/') + filePath;
    // The order and the separator are part of the key: changing either leaves entries already
    // saved impossible to find.
    const QString joined = QStringList{uid,
                                       projectId,
                                       categoryWireName,
                                       absolute,
                                       QString::number(static_cast<long long>(info.st_size)),
                                       QString::number(modifiedMs)}
                               .join(QLatin1Char('|'));
    return sha256Hex(joined.toUtf8());
}

Json UploadCheckpointStore::read()
{
    const QString main = checkpointFile();
    const QString backup = main + QStringLiteral(".bak");
    // Only the backup is left when a write stops between its two renames.
    const QString source = !exists(main) && exists(backup) ? backup : main;

    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    auto parsed = tryParse(file.readAll().toStdString());
    if (!parsed || !parsed->is_object()) return Json::object();
    // One member that is no object empties the whole map, so callers can treat each entry they get
    // as an object.
    for (const auto& [key, entry] : parsed->items()) {
        if (!entry.is_object()) return Json::object();
    }
    return *std::move(parsed);
}

void UploadCheckpointStore::write(const Json& checkpoints)
{
    const QString main = checkpointFile();
    const QString temporary = main + QStringLiteral(".tmp");
    const QString backup = main + QStringLiteral(".bak");

    writeFlushed(temporary, QByteArray::fromStdString(checkpoints.dump()));
    removeIfPresent(backup);
    // The first write has no main file to move, and renaming a missing file would throw.
    if (exists(main)) renameOrFail(main, backup);
    renameOrFail(temporary, main);
    removeIfPresent(backup);
    // The renames change the folder, which the fsync of the file's content does not cover.
    syncFolder(QFileInfo(main).absolutePath());
}

void UploadCheckpointStore::update(const QString& key, std::optional<Json> entry)
{
    Json checkpoints = read();
    const std::string name = key.toStdString();
    if (entry) {
        checkpoints[name] = *std::move(entry);
    } else {
        // Removing an unknown key returns before the write, so the file is neither created nor
        // rewritten.
        if (!checkpoints.contains(name)) return;
        checkpoints.erase(name);
    }
    write(checkpoints);
}

} // namespace vorqa
