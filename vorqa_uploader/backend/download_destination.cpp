/*
 * Stages a download in a hidden folder beside its target, verifies it and puts it into place.
 * prepare() decides whether the target is already complete or which partial file can be resumed,
 * and records a pending receipt; PartialWriter appends and hashes the incoming chunks; commit()
 * checks length and hash and leaves the moves to placeVerified(). Partial file, receipt and backup
 * share one key made from the identity and the target path. commit() refuses to run before
 * prepare(), and DestinationLocks makes holders of the same key take turns.
 */
#include "vorqa_uploader/backend/download_destination.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QFuture>
#include <QCoroFuture>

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
    // A function-local static is built at first use, so the order in which other files initialise
    // their globals does not matter.
    static DownloadDestination::StepObserver observer;
    return observer;
}

// Marks a named point in a sequence and does nothing without an observer. An exception from the
// observer acts like a failure at that point, so inside placeVerified() it sets off the rollback.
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
    // lstat looks at the link itself, so a symbolic link that leads nowhere still counts as
    // existing.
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
    // A file that is already gone counts as removed, so a cleanup can be repeated after an
    // interruption.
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
    // Only errors that mean the flag or the call is unsupported lead to the fallback; EEXIST and
    // the others go back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(native(from).constData(), native(to).constData()) != 0) return errno;
    ::unlink(native(from).constData());
    return 0;
}

QString absolutePath(const QString& path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

// Makes `to` a second name of `from` (link), refusing an existing `to`; where the file system has no
// hard links, `from` is renamed instead and `renamed` says so.
int placeNoReplace(const QString& from, const QString& to, bool& renamed)
{
    renamed = false;
    if (::link(native(from).constData(), native(to).constData()) == 0) return 0;
    const int error = errno;
    // These errors mean that no further hard link can be had here (EMLINK: the file has too many
    // names), so a rename is tried. EEXIST is not among them, because an existing target must be
    // refused.
    if (error != EPERM && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS) return error;
    renamed = true;
    return renameNoReplace(from, to);
}

void syncFile(const QString& path)
{
    // fsync flushes the file and not just what one descriptor wrote, so a new read-only descriptor
    // is enough.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fileSystemFailure("Could not write the downloaded file.", path, errno);
    const int synced = ::fsync(fd);
    // Saved at once, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) fileSystemFailure("Could not write the downloaded file.", path, error);
}

QThreadPool* singleThread()
{
    // One thread runs the tasks in the order they were queued, which the running hash depends on.
    // The pool is not deleted, so no static destructor waits for tasks at exit.
    auto* thread = new QThreadPool;
    thread->setMaxThreadCount(1);
    return thread;
}

// Beside the transfer, one thread writes and one hashes every writer's chunks, each in the order
// they came, so that receiving, writing and hashing overlap.
QThreadPool& writeThread()
{
    static QThreadPool* pool = singleThread();
    return *pool;
}

QThreadPool& hashThread()
{
    static QThreadPool* pool = singleThread();
    return *pool;
}

// Write-back of what came in is started every so many bytes, so that the final flush finds little
// left to write and dirty pages never pile up.
constexpr qint64 writeBackStep = 8 << 20;
// Chunks waiting for the hash thread beyond this make the writer wait for it.
constexpr qint64 hashQueueLimit = 64 << 20;

} // namespace

namespace {

// Feeds the whole file into `hash`; its length.
qint64 hashInto(Sha256& hash, const QString& path)
{
    // The hash is left unfinished, so that PartialWriter::open() can go on feeding it new chunks
    // behind the bytes read here.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fileSystemFailure("Could not read the file to check it.", path, ENOENT);
    }
    QByteArray buffer(streamChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) fileSystemFailure("Could not read the file to check it.", path, EIO);
        if (got == 0) break;
        hash.update(QByteArrayView(buffer.constData(), got));
        total += got;
    }
    return total;
}

} // namespace

QString sha256OfFile(const QString& path)
{
    Sha256 hash;
    hashInto(hash, path);
    return hash.finishHex();
}

// Shared by the writer and its queued tasks. Each task holds its own reference, so the descriptor
// and the hash outlive a writer that is destroyed while chunks still wait.
struct PartialWriter::State {
    QString path;
    int fd = -1;
    Sha256 hash;                  // only the hash thread touches it until finish()
    QFuture<void> hashed;         // the last chunk handed to it
    // Bytes handed to the hash thread and not hashed yet. write() raises it and the hash thread
    // lowers it, hence the atomic.
    std::atomic<qint64> queued = 0;
    QFuture<int> written;         // the one chunk being written: its errno, 0 when done
    qint64 length = 0;            // touched only by the write thread after open()
    // Offset up to which write-back has already been started.
    qint64 writeBackFrom = 0;

    ~State()
    {
        if (fd >= 0) ::close(fd);
    }

    int append(const QByteArray& chunk)
    {
        if (const int error = writeFully(fd, chunk)) return error;
        length += chunk.size();
        // This starts the write-back without waiting for it to end and promises nothing about
        // durability; the fsync in finish() does that. With chunks of 1 MiB it happens at every
        // eighth chunk.
        if (length - writeBackFrom >= writeBackStep) {
            ::sync_file_range(fd, writeBackFrom, length - writeBackFrom, SYNC_FILE_RANGE_WRITE);
            writeBackFrom = length;
        }
        return 0;
    }

    // The chunk in flight is on disk (or failed) before anything else touches the file.
    void settle()
    {
        // result() blocks until the write has ended, so write() and finish() await the future
        // first. Clearing it means that a failure is thrown once and a finished write is not
        // looked at again.
        if (!written.isValid()) return;
        const int error = written.result();
        written = QFuture<int>();
        if (error) fileSystemFailure("Could not write the partial download.", path, error);
    }
};

PartialWriter::PartialWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}

PartialWriter::~PartialWriter()
{
    // At most one chunk is in flight; it lands before the next attempt looks at the file.
    if (state_->written.isValid()) state_->written.waitForFinished();
}

QCoro::Task<std::unique_ptr<PartialWriter>> PartialWriter::open(QString path, bool append)
{
    auto state = std::make_shared<State>();
    state->path = path;
    // O_APPEND keeps the bytes of an earlier attempt and O_TRUNC starts from nothing. O_NOFOLLOW
    // makes the open fail when the file itself is a symbolic link.
    const int mode = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    state->fd = ::open(native(path).constData(), mode, 0644);
    if (state->fd < 0) fileSystemFailure("Could not write the partial download.", path, errno);
    if (append) {
        // The bytes already there go through the hash first, so that finish() returns the hash of
        // the whole file. The hash thread cannot interfere, since the writer is handed out only
        // afterwards.
        state->length = co_await runInWorker([state] { return hashInto(state->hash, state->path); });
        state->writeBackFrom = state->length;
        step("partial:prefix-hashed");
    }
    co_return std::unique_ptr<PartialWriter>(new PartialWriter(std::move(state)));
}

QCoro::Task<void> PartialWriter::write(QByteArray chunk)
{
    // The coroutine works on its own reference and does not need the writer object after a
    // suspension.
    const std::shared_ptr<State> state = state_;
    // Only one chunk is being written at a time. A failed write therefore surfaces one step late:
    // in the write() for the next chunk, or in finish() for the last one.
    if (state->written.isValid()) {
        co_await state->written;
        state->settle();
    }
    state->written = QtConcurrent::run(&writeThread(), [state, chunk] { return state->append(chunk); });
    // Bounds the memory held by waiting chunks. The last queued chunk is also the last to be
    // hashed, so waiting for it empties the queue. The test comes before this chunk is counted: at
    // exactly 64 MiB another 1 MiB is still accepted, and the next call waits.
    if (state->queued > hashQueueLimit) co_await state->hashed;
    // Counted before the task is queued; otherwise the hash thread could subtract the chunk first
    // and take the count below zero.
    state->queued += chunk.size();
    state->hashed = QtConcurrent::run(&hashThread(), [state, chunk] {
        state->hash.update(chunk);
        state->queued -= chunk.size();
    });
}

QCoro::Task<QString> PartialWriter::finish()
{
    const std::shared_ptr<State> state = state_;
    if (state->written.isValid()) co_await state->written;
    state->settle();
    // The hash thread works in order, so the end of the last chunk means that all earlier ones are
    // hashed too.
    if (state->hashed.isValid()) co_await state->hashed;
    step("partial:hashed");
    // fsync may take long, so it runs in a worker. The descriptor becomes -1 as it is closed,
    // which keeps ~State() from closing a number that may by then belong to another file.
    co_await runInWorker([state] {
        const int synced = ::fsync(state->fd);
        const int error = errno;
        ::close(std::exchange(state->fd, -1));
        if (synced != 0) fileSystemFailure("Could not write the partial download.", state->path, error);
    });
    step("partial:synced");
    co_return state->hash.finishHex();
}

QString downloadStagingKey(const QString& identity, const QString& target)
{
    // The line break keeps the two parts apart: without it, identity "x" with "/a/b" and identity
    // "x/a" with "/b" would both give "x/a/b". The absolute path gives a relative target the same
    // key as its full spelling.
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
    // Staging beside the target normally keeps both on one file system, which link and rename
    // need. For "/home/u/a.jpg" this is "/home/u/.vorqa-downloads".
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

void DownloadDestination::_checkLinks(const QString& path)
{
    // Walks from the path up to the root and tests each level. Names that do not exist yet pass,
    // so a target can be checked before its staging folder is made. The walk ends where a path is
    // its own parent, as "/" is.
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
    // An incomplete receipt marks a partial file that may be resumed. A complete one also carries
    // the hash of the file in place, which prepare() can later compare with the target.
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
        // Only regular files are deleted; a link or a folder with a matching name stays.
        if (::lstat(native(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) removeIfPresent(path);
    }
}

// True means the target already holds the wanted file and nothing has to be fetched. False means a
// download may go on from whatever partial file is left, with a pending receipt on disk.
QCoro::Task<bool> DownloadDestination::prepare()
{
    step("prepare:begin");
    for (const QString& path : {target_, partial()}) {
        if (auto problem = savePathProblem(path)) throw FormatError(problem->toStdString());
    }
    // Comes before mkpath, so that no folder is created through a symbolic link.
    for (const QString& path : {target_, partial(), _receipt()}) _checkLinks(path);
    if (!QDir().mkpath(_staging())) fileSystemFailure("Could not create the download staging folder.", _staging(), errno);
    removeReceiptLeftovers();

    std::optional<Json> receipt;
    {
        QFile file(_receipt());
        // A missing or malformed receipt is no error. It leaves `receipt` empty, and the partial
        // file is then deleted because nothing vouches for it.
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
            // The key covers the identity and the path but not the size, so a changed size is
            // noticed only here.
            receiptMatches = optString(*receipt, "identity") == identity_.toStdString()
                             && optInt64(*receipt, "size") == size_;
            receiptComplete = isTrue(*receipt, "complete");
            receiptSha = QString::fromStdString(optString(*receipt, "sha256").value_or(""));
        } catch (const TypeError&) {
            // The flag may already be true when a later field throws, so it has to be cleared.
            receiptMatches = false; // a receipt that cannot be read counts as absent
        }
    }

    if (existsNoFollow(target_)) {
        // Also kept for commit(), which compares it again to notice a change made during the
        // download.
        existingHash_ = co_await _hash(target_);
        step("prepare:hashed-target");
        // Tried before the refusal below, which could otherwise reject a file that an earlier
        // commit had put there itself.
        if (co_await finishesAnInterruptedCommit(receiptMatches && !receiptComplete)) {
            prepared_ = true;
            co_return true;
        }
        // Something has to vouch for the existing file: the expected hash if there is one, else
        // the hash in a complete receipt. With neither, even a file of the right size counts as
        // different.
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
        // With overwrite allowed the old file stays where it is for now; it is moved only after
        // the new one has been verified.
        if (!overwrite_) {
            throw StateError("A different file already exists at " + target_.toStdString()
                             + ". Choose another folder or open this photo and confirm Replace.");
        }
    }

    const QString partialPath = partial();
    if (!(receiptMatches && !receiptComplete)) removeIfPresent(partialPath);
    // A file longer than the download cannot be a beginning of it. With a size of 100, one of 101
    // bytes is deleted and one of 100 is kept.
    if (existsNoFollow(partialPath) && lengthOf(partialPath) > size_) removeIfPresent(partialPath);
    step("prepare:partial-checked");
    // Written only after the partial file was checked, since a pending receipt vouches for that
    // file. In the other order, a kill in between could leave it vouching for bytes of another
    // download.
    writeReceipt(false, {});
    step("prepare:receipt-written");
    prepared_ = true;
    co_return false;
}

QCoro::Task<bool> DownloadDestination::finishesAnInterruptedCommit(bool pendingReceipt)
{
    // A kill after commit placed the verified file and before it wrote the receipt leaves the full
    // partial file as a second name of the target: record the commit and clear what it would have
    // cleared.
    if (!pendingReceipt || !existingHash_ || lengthOf(target_) != size_) co_return false;
    if (!expectedSha256_.isEmpty() && expectedSha256_.toLower() != *existingHash_) co_return false;
    const QString partialPath = partial();
    // The cheap length test comes first, so the partial file is hashed only when it can still
    // match.
    if (!existsNoFollow(partialPath) || lengthOf(partialPath) != size_) co_return false;
    if (co_await _hash(partialPath) != *existingHash_) co_return false;
    // The receipt is written before anything is deleted, so a kill in between still leaves a
    // record that matches the target.
    writeReceipt(true, *existingHash_);
    removeIfPresent(partialPath);
    removeIfPresent(_backup());
    co_return true;
}

QCoro::Task<void> DownloadDestination::commit(std::optional<QString> partialSha256)
{
    step("commit:begin");
    if (!prepared_) throw StateError("Download destination was not checked.");
    const QString partialPath = partial();
    if (lengthOf(partialPath) != size_) throw StateError("The download is incomplete.");
    // A caller that hashed while writing can pass the result of PartialWriter::finish() and spare
    // a second read of the file.
    const QString partialHash = partialSha256 ? *partialSha256 : co_await _hash(partialPath);
    step("commit:hashed-partial");
    if (!expectedSha256_.isEmpty() && partialHash != expectedSha256_.toLower()) {
        // Without this, a retry would find a full-length partial file and resume from the same bad
        // bytes.
        removeIfPresent(partialPath);
        throw StateError("Downloaded file failed its integrity check. Please retry.");
    }
    // Checked again, because the folders may have changed since prepare().
    _checkLinks(target_);
    _checkLinks(partialPath);

    bool replacing = false;
    if (existsNoFollow(target_)) {
        const std::string changed = "The destination changed during download. Your existing file was preserved.";
        // `existingHash_` is empty when prepare() found no target, so a file that appeared since
        // then is refused even with overwrite allowed.
        if (!overwrite_ || !existingHash_) throw StateError(changed);
        if (co_await _hash(target_) != *existingHash_) throw StateError(changed);
        // An earlier backup may be the only copy of the user's old file, so it is not replaced.
        if (existsNoFollow(_backup())) {
            throw StateError("A previous replacement backup exists. Choose another download folder.");
        }
        replacing = true;
    }
    co_await placeVerified(partialHash, replacing);
}

QCoro::Task<void> DownloadDestination::placeVerified(const QString& partialHash, bool replacing)
{
    const QString partialPath = partial();
    // These flags record how far the steps below got, so that the handler knows what there is to
    // undo.
    bool movedToBackup = false;
    bool placed = false;
    bool renamed = false;
    try {
        // The verified bytes are on disk before the user's file moves at all; they go into place as
        // they are, never copied.
        co_await runInWorker([partialPath] { syncFile(partialPath); });
        step("commit:synced");
        if (replacing) {
            // The check in commit() can be out of date by now, so the rename itself has to refuse
            // an existing backup.
            if (int error = renameNoReplace(target_, _backup())) {
                if (error == EEXIST) {
                    throw StateError("A previous replacement backup exists. Choose another download folder.");
                }
                fileSystemFailure("Could not move the existing file aside.", target_, error);
            }
            movedToBackup = true;
            step("commit:backup-made");
        }
        if (int error = placeNoReplace(partialPath, target_, renamed)) {
            if (error == EEXIST) {
                throw StateError("The destination changed during download. Your existing file was preserved.");
            }
            fileSystemFailure("Could not put the downloaded file in place.", target_, error);
        }
        placed = true;
        step("commit:placed");
        // The folder is synced before the receipt is written, so that the receipt does not claim a
        // file whose name could still be lost in a crash.
        syncFolder(QFileInfo(absolutePath(target_)).absolutePath());
        writeReceipt(true, partialHash);
        step("commit:receipt-written");
        removeIfPresent(partialPath);
        step("commit:partial-deleted");
        // The old file goes only after the new one and its receipt are in place.
        if (movedToBackup) removeIfPresent(_backup());
        step("commit:done");
    } catch (...) {
        const auto error = std::current_exception();
        if (placed) {
            // The downloaded bytes stay in the partial file either way.
            if (renamed && !existsNoFollow(partialPath)) renameNoReplace(target_, partialPath);
            else ::unlink(native(target_).constData());
        }
        // The old file goes back only to a free name, so a file that someone else put there
        // meanwhile is not overwritten. The result is ignored, so the caller gets the failure that
        // began the rollback.
        if (movedToBackup && existsNoFollow(_backup()) && !existsNoFollow(target_)) {
            renameNoReplace(_backup(), target_);
        }
        std::rethrow_exception(error);
    }
}

DestinationLocks::Holder& DestinationLocks::Holder::operator=(Holder&& other) noexcept
{
    if (this != &other) {
        // The key held so far is released before the new one is taken over. The source is left
        // with an empty key, so its destructor unlocks nothing.
        if (!key_.isEmpty()) instance().unlock(key_);
        key_ = std::exchange(other.key_, QString());
    }
    return *this;
}

DestinationLocks::Holder::~Holder()
{
    if (!key_.isEmpty()) instance().unlock(key_);
}

DestinationLocks& DestinationLocks::instance()
{
    static DestinationLocks locks;
    return locks;
}

QCoro::Task<DestinationLocks::Holder> DestinationLocks::lock(QString key)
{
    // insert() reports whether the key was free. A caller that had to wait does not insert again:
    // the key stays in `busy_` while it is handed over, so a third caller cannot slip in between.
    if (!busy_.insert(key).second) {
        auto waiting = std::make_shared<QPromise<void>>();
        waiting->start();
        waiting_[key].push_back(waiting);
        QFuture<void> turn = waiting->future();
        co_await turn; // the unlocking side hands the key over
    }
    co_return Holder(key);
}

void DestinationLocks::unlock(const QString& key)
{
    // Waiters are served in order of arrival. If A holds the key while B and C wait, A's unlock
    // wakes B, B's wakes C, and C's finds no queue and frees the key.
    const auto queue = waiting_.find(key);
    if (queue != waiting_.end() && !queue->second.empty()) {
        const auto next = queue->second.front();
        // The queue is tidied before finish(), so the map is in order whenever the next holder
        // runs.
        queue->second.pop_front();
        if (queue->second.empty()) waiting_.erase(queue);
        next->finish();
        return;
    }
    busy_.erase(key);
}

} // namespace vorqa
