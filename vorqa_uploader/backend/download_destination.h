#pragma once
// The crash-safe target of one file download. Unfinished bytes live in a partial file in a staging
// folder beside the target (".vorqa-downloads"), a receipt says what is being downloaded, and commit
// moves verified bytes into place: a crash leaves the target absent, the old file, or the complete
// new file, never a half-written one.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <QByteArray>
#include <QCoroTask>
#include <QPromise>
#include <QString>

namespace vorqa {

// The transfer's writer of a partial file: it hashes the bytes on their way in (on a worker, beside
// the transfer), starts their write-back to disk as they come, and at the end flushes them to disk
// and gives the file's SHA-256, so that commit needs no second pass over the file.
class PartialWriter {
public:
    // Appending hashes the bytes already there first (once); otherwise the file starts empty.
    static QCoro::Task<std::unique_ptr<PartialWriter>> open(QString path, bool append);
    ~PartialWriter();
    PartialWriter(const PartialWriter&) = delete;
    PartialWriter& operator=(const PartialWriter&) = delete;

    // Handed to the write thread once the chunk before it is on file (a failure of that one raises
    // here); hashed beside. At most one chunk is in flight, and it lands before the writer is gone.
    QCoro::Task<void> write(QByteArray chunk);
    // Flushes the file to disk and closes it; the lower-case hex SHA-256 of everything in it.
    QCoro::Task<QString> finish();

    struct State;

private:
    explicit PartialWriter(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

class DownloadDestination {
public:
    DownloadDestination(QString target, QString identity, qint64 size, QString expectedSha256, bool overwrite);

    // True when the target already holds exactly the wanted file (nothing to transfer). Must run
    // before commit and before any byte is written to partial().
    QCoro::Task<bool> prepare();

    // The partial file, which the transfer appends to, truncates, deletes or copies over.
    QString partial() const;

    // Verifies the partial file and puts it in place of the target (the same bytes, renamed, never
    // copied). `partialSha256` is the hash a PartialWriter gave for the partial as it now stands;
    // without it the partial is hashed here.
    QCoro::Task<void> commit(std::optional<QString> partialSha256 = std::nullopt);

    const QString& target() const { return target_; }
    qint64 size() const { return size_; }

    QString _staging() const;
    QString _key() const;
    QString _receipt() const;
    QString _backup() const;

    // Refuses a path on which the path itself or any ancestor up to "/" is a symbolic link.
    static void _checkLinks(const QString& path);
    // SHA-256 of a file as lower-case hex, streamed in a worker.
    static QCoro::Task<QString> _hash(QString path);

    // Test-only: called with the name of every step of prepare and commit as it is reached.
    using StepObserver = std::function<void(std::string_view step)>;
    static void setStepObserver(StepObserver observer);
    // Reports a step to the observer; the collection download names its own steps through it.
    static void _step(std::string_view name);

private:
    QCoro::Task<void> placeVerified(const QString& partialHash, bool replacing);
    void writeReceipt(bool complete, const QString& sha256) const;
    void removeReceiptLeftovers() const;
    QCoro::Task<bool> finishesAnInterruptedCommit(bool pendingReceipt);

    QString target_;
    QString identity_;
    qint64 size_;
    QString expectedSha256_;
    bool overwrite_;
    std::optional<QString> existingHash_;
    bool prepared_ = false;
};

// One transfer per destination at a time, within this process: two downloads of one file to one
// target would otherwise write one partial file together. Locks are taken on DownloadDestination's
// key and handed over first come, first served. UI thread only.
class DestinationLocks {
public:
    // Holds a key until destroyed.
    class Holder {
    public:
        Holder() = default;
        explicit Holder(QString key) : key_(std::move(key)) {}
        Holder(Holder&& other) noexcept : key_(std::exchange(other.key_, QString())) {}
        Holder& operator=(Holder&& other) noexcept;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder();

    private:
        QString key_;
    };

    static DestinationLocks& instance();
    // Completes once the key is ours.
    QCoro::Task<Holder> lock(QString key);
    bool locked(const QString& key) const { return busy_.count(key) > 0; }

private:
    void unlock(const QString& key);

    std::set<QString> busy_;
    std::map<QString, std::deque<std::shared_ptr<QPromise<void>>>> waiting_;
};

// The staging key: hex SHA-256 of identity + "\n" + the target's absolute path (no link resolved).
QString downloadStagingKey(const QString& identity, const QString& target);

// A file's SHA-256 as lower-case hex, read as a stream on the calling thread. Throws FileSystemError.
QString sha256OfFile(const QString& path);

} // namespace vorqa
