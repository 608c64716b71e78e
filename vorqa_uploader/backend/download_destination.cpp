#include "vorqa_uploader/backend/download_destination.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/async.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "vorqa_media/filename_rules.h"

namespace vorqa {
namespace {

constexpr qsizetype streamChunk = 1 << 20;

DownloadDestination::StepObserver& stepObserver()
{
    static DownloadDestination::StepObserver observer;
    return observer;
}

void step(std::string_view name)
{
    if (const auto& observer = stepObserver()) observer(name);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void fileSystemFailure(const char* message, const QString& path, int error)
{
    throw FileSystemError(message, path.toStdString(), error);
}

bool existsNoFollow(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

qint64 lengthOf(const QString& path)
{
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0) fileSystemFailure("Could not read the file's length.", path, errno);
    return static_cast<qint64>(info.st_size);
}

void removeIfPresent(const QString& path)
{
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT) {
        fileSystemFailure("Could not delete a download staging file.", path, errno);
    }
}

// rename(2) replaces silently; RENAME_NOREPLACE refuses an existing target. Where the file system
// lacks it, link + unlink refuse the same way.
int renameNoReplace(const QString& from, const QString& to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(native(from).constData(), native(to).constData()) != 0) return errno;
    ::unlink(native(from).constData());
    return 0;
}

QString absolutePath(const QString& path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

// Copies `from` into a new file `to` (O_EXCL, no link followed) and flushes it to disk.
void copyIntoNewFile(const QString& from, const QString& to)
{
    const int source = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) fileSystemFailure("Could not read the downloaded file.", from, errno);
    const int sink = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (sink < 0) {
        const int error = errno;
        ::close(source);
        fileSystemFailure("Could not write the downloaded file.", to, error);
    }
    QByteArray buffer(streamChunk, Qt::Uninitialized);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) break;
        error = writeFully(sink, QByteArrayView(buffer.constData(), got));
        if (error) break;
    }
    if (!error && ::fsync(sink) != 0) error = errno;
    ::close(sink);
    ::close(source);
    if (error) fileSystemFailure("Could not write the downloaded file.", to, error);
}

} // namespace

QString sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fileSystemFailure("Could not read the file to check it.", path, ENOENT);
    }
    Sha256 hash;
    QByteArray buffer(streamChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) fileSystemFailure("Could not read the file to check it.", path, EIO);
        if (got == 0) break;
        hash.update(QByteArrayView(buffer.constData(), got));
    }
    return hash.finishHex();
}

QString downloadStagingKey(const QString& identity, const QString& target)
{
    return sha256Hex((identity + QLatin1Char('\n') + absolutePath(target)).toUtf8());
}

void DownloadDestination::setStepObserver(StepObserver observer)
{
    stepObserver() = std::move(observer);
}

void DownloadDestination::_step(std::string_view name)
{
    step(name);
}

DownloadDestination::DownloadDestination(QString target, QString identity, qint64 size, QString expectedSha256,
                                         bool overwrite)
    : target_(std::move(target)),
      identity_(std::move(identity)),
      size_(size),
      expectedSha256_(std::move(expectedSha256)),
      overwrite_(overwrite)
{
}

QString DownloadDestination::_staging() const
{
    return QFileInfo(absolutePath(target_)).absolutePath() + QStringLiteral("/.vorqa-downloads");
}

QString DownloadDestination::_key() const
{
    return downloadStagingKey(identity_, target_);
}

QString DownloadDestination::partial() const
{
    return _staging() + QLatin1Char('/') + _key() + QStringLiteral(".part");
}

QString DownloadDestination::_receipt() const
{
    return _staging() + QLatin1Char('/') + _key() + QStringLiteral(".json");
}

QString DownloadDestination::_backup() const
{
    return _staging() + QLatin1Char('/') + _key() + QStringLiteral(".backup");
}

QString DownloadDestination::_newFile() const
{
    return _staging() + QLatin1Char('/') + _key() + QStringLiteral(".new");
}

void DownloadDestination::_checkLinks(const QString& path)
{
    QString current = absolutePath(path);
    for (;;) {
        struct stat info {};
        if (::lstat(native(current).constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
            throw StateError("Choose a download destination without symbolic links.");
        }
        const QString parent = QFileInfo(current).path();
        if (parent == current || parent.isEmpty()) return;
        current = parent;
    }
}

QCoro::Task<QString> DownloadDestination::_hash(QString path)
{
    co_return co_await runInWorker([path] { return sha256OfFile(path); });
}

void DownloadDestination::writeReceipt(bool complete, const QString& sha256) const
{
    Json receipt = Json::object();
    receipt["identity"] = identity_.toStdString();
    receipt["size"] = size_;
    receipt["complete"] = complete;
    if (complete) receipt["sha256"] = sha256.toStdString();
    writeFileAtomically(_receipt(), QByteArray::fromStdString(receipt.dump()), [] { step("receipt:temporary-written"); });
}

void DownloadDestination::removeReceiptLeftovers() const
{
    // A process killed inside a receipt write leaves its temporary file; only this key's are ours.
    const QString prefix = _key() + QStringLiteral(".json.tmp-");
    const QDir staging(_staging());
    for (const QString& name : staging.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = staging.filePath(name);
        struct stat info {};
        if (::lstat(native(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) removeIfPresent(path);
    }
}

QCoro::Task<bool> DownloadDestination::prepare()
{
    step("prepare:begin");
    for (const QString& path : {target_, partial()}) {
        if (auto problem = savePathProblem(path)) throw FormatError(problem->toStdString());
    }
    for (const QString& path : {target_, partial(), _receipt()}) _checkLinks(path);
    if (!QDir().mkpath(_staging())) fileSystemFailure("Could not create the download staging folder.", _staging(), errno);
    removeReceiptLeftovers();

    std::optional<Json> receipt;
    {
        QFile file(_receipt());
        if (file.open(QIODevice::ReadOnly)) {
            auto parsed = tryParse(file.readAll().toStdString());
            if (parsed && parsed->is_object()) receipt = std::move(parsed);
        }
    }
    bool receiptMatches = false;
    bool receiptComplete = false;
    QString receiptSha;
    if (receipt) {
        try {
            receiptMatches = optString(*receipt, "identity") == identity_.toStdString()
                             && optInt64(*receipt, "size") == size_;
            receiptComplete = isTrue(*receipt, "complete");
            receiptSha = QString::fromStdString(optString(*receipt, "sha256").value_or(""));
        } catch (const TypeError&) {
            receiptMatches = false; // a receipt that cannot be read counts as absent
        }
    }

    if (existsNoFollow(target_)) {
        existingHash_ = co_await _hash(target_);
        step("prepare:hashed-target");
        if (co_await finishesAnInterruptedCommit(receiptMatches && !receiptComplete)) {
            prepared_ = true;
            co_return true;
        }
        std::optional<QString> wanted;
        if (!expectedSha256_.isEmpty()) {
            wanted = expectedSha256_;
        } else if (receiptMatches && receiptComplete && !receiptSha.isEmpty()) {
            wanted = receiptSha;
        }
        if (lengthOf(target_) == size_ && wanted && *wanted == *existingHash_) {
            prepared_ = true;
            co_return true;
        }
        if (!overwrite_) {
            throw StateError("A different file already exists at " + target_.toStdString()
                             + ". Choose another folder or open this photo and confirm Replace.");
        }
    }

    const QString partialPath = partial();
    if (!(receiptMatches && !receiptComplete)) removeIfPresent(partialPath);
    if (existsNoFollow(partialPath) && lengthOf(partialPath) > size_) removeIfPresent(partialPath);
    step("prepare:partial-checked");
    writeReceipt(false, {});
    step("prepare:receipt-written");
    prepared_ = true;
    co_return false;
}

QCoro::Task<bool> DownloadDestination::finishesAnInterruptedCommit(bool pendingReceipt)
{
    // A kill after commit placed the verified file and before it wrote the receipt leaves the full
    // partial file equal to the target: record the commit and clear what it would have cleared.
    if (!pendingReceipt || !existingHash_ || lengthOf(target_) != size_) co_return false;
    if (!expectedSha256_.isEmpty() && expectedSha256_.toLower() != *existingHash_) co_return false;
    const QString partialPath = partial();
    if (!existsNoFollow(partialPath) || lengthOf(partialPath) != size_) co_return false;
    if (co_await _hash(partialPath) != *existingHash_) co_return false;
    writeReceipt(true, *existingHash_);
    removeIfPresent(partialPath);
    removeIfPresent(_backup());
    co_return true;
}

QCoro::Task<void> DownloadDestination::commit()
{
    step("commit:begin");
    if (!prepared_) throw StateError("Download destination was not checked.");
    const QString partialPath = partial();
    if (lengthOf(partialPath) != size_) throw StateError("The download is incomplete.");
    const QString partialHash = co_await _hash(partialPath);
    step("commit:hashed-partial");
    if (!expectedSha256_.isEmpty() && partialHash != expectedSha256_.toLower()) {
        removeIfPresent(partialPath);
        throw StateError("Downloaded file failed its integrity check. Please retry.");
    }
    _checkLinks(target_);
    _checkLinks(partialPath);

    bool replacing = false;
    if (existsNoFollow(target_)) {
        const std::string changed = "The destination changed during download. Your existing file was preserved.";
        if (!overwrite_ || !existingHash_) throw StateError(changed);
        if (co_await _hash(target_) != *existingHash_) throw StateError(changed);
        if (existsNoFollow(_backup())) {
            throw StateError("A previous replacement backup exists. Choose another download folder.");
        }
        replacing = true;
    }
    co_await placeVerifiedCopy(partialHash, replacing);
}

QCoro::Task<void> DownloadDestination::placeVerifiedCopy(const QString& partialHash, bool replacing)
{
    const QString partialPath = partial();
    const QString fresh = _newFile();
    bool movedToBackup = false;
    bool placed = false;
    try {
        // The verified copy is complete on disk before the user's file moves at all.
        removeIfPresent(fresh);
        co_await runInWorker([partialPath, fresh] { copyIntoNewFile(partialPath, fresh); });
        step("commit:new-written");
        if (co_await _hash(fresh) != partialHash) {
            removeIfPresent(fresh);
            throw StateError("The saved file failed its integrity check.");
        }
        step("commit:new-verified");
        if (replacing) {
            if (int error = renameNoReplace(target_, _backup())) {
                if (error == EEXIST) {
                    throw StateError("A previous replacement backup exists. Choose another download folder.");
                }
                fileSystemFailure("Could not move the existing file aside.", target_, error);
            }
            movedToBackup = true;
            step("commit:backup-made");
        }
        if (int error = renameNoReplace(fresh, target_)) {
            if (error == EEXIST) {
                throw StateError("The destination changed during download. Your existing file was preserved.");
            }
            fileSystemFailure("Could not put the downloaded file in place.", target_, error);
        }
        placed = true;
        step("commit:placed");
        syncFolder(QFileInfo(absolutePath(target_)).absolutePath());
        writeReceipt(true, partialHash);
        step("commit:receipt-written");
        removeIfPresent(partialPath);
        step("commit:partial-deleted");
        if (movedToBackup) removeIfPresent(_backup());
        step("commit:done");
    } catch (...) {
        const auto error = std::current_exception();
        ::unlink(native(fresh).constData());
        if (placed) ::unlink(native(target_).constData());
        if (movedToBackup && existsNoFollow(_backup()) && !existsNoFollow(target_)) {
            renameNoReplace(_backup(), target_);
        }
        std::rethrow_exception(error);
    }
}

} // namespace vorqa
