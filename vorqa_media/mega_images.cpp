// Thumbnails and previews of listed files: a memo of pending loads, a per-user cache on disk, three
// loads at a time, a generation against stale results, and three ways to get a JPEG from the
// service (the thumbnail attribute, a JPEG embedded in the file's head, or a JPEG file itself).
#include "vorqa_media/mega_service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QCoroFuture>

#include "codec_guards/image_transform.h"
#include "codec_guards/jpeg_encoder.h"
#include "platform/atomic_file.h"
#include "platform/async.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "vorqa_media/bounded_decoding.h"
#include "vorqa_media/embedded_jpeg.h"
#include "vorqa_media/media_http.h"

namespace vorqa {
namespace {

// In bytes, 8 MiB: the most that fetchThumbnailRecord lets the storage answer hold.
constexpr qint64 thumbnailBudget = 8388608;
// In bytes, 4 MiB. An embedded JPEG is looked for only in this much of the file, so one that
// starts later is not found.
constexpr qint64 embeddedHeadBytes = 4194304;
// In bytes, 160 MiB. It caps a whole JPEG original and, through maxCachedBytes, what a cache read
// accepts, so the two limits move together.
constexpr qint64 originalJpegBudget = 167772160;
constexpr int thumbnailSide = 480;
constexpr int thumbnailQuality = 78;
constexpr int previewSide = 1600;
constexpr int previewQuality = 88;
// A cached file is never larger than the largest image a load returns.
constexpr qint64 maxCachedBytes = originalJpegBudget;

// Tests only the first two bytes, FF D8, and asks for at least four, so a file cut down to FF D8
// FF is refused. Both cache reads and decrypted originals pass through it.
bool startsLikeJpeg(QByteArrayView bytes)
{
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// A view without a copy: the bytes behind it have to outlive the span.
std::span<const std::uint8_t> asSpan(QByteArrayView bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size())};
}

// Decrypts a file's head in place, a chunk at a time, so a large original is held once.
void decryptInPlace(QByteArray& bytes, const QByteArray& key)
{
    // One cipher object serves all chunks, because its counter runs on from one update to the
    // next; a new one per chunk would restart the key stream and garble everything after the first
    // chunk.
    Aes128Ctr cipher = _fileCipher(key);
    constexpr qsizetype chunk = 1 << 20;
    char* data = bytes.data();
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        const qsizetype length = std::min(chunk, bytes.size() - at);
        // The plain text has the length of the input, so it fits back over the same bytes. Besides
        // the file, only about one chunk of 1 MiB is held at a time.
        const QByteArray plain = cipher.update(QByteArrayView(data + at, length));
        std::memcpy(data + at, plain.constData(), static_cast<std::size_t>(length));
    }
}

// Whether `path` is a directory of our own uid (never a link), made 0700; created when `create`.
bool ownPrivateFolder(const QString& path, bool create)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link shows up as a link and fails the S_ISDIR
    // test below, even when it points to a folder of ours.
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT || !create) return false;
        // EEXIST is let through because another process may create the folder between the two
        // calls. What it made is then examined like any folder that was there before.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
        if (::lstat(name.constData(), &info) != 0) return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so a mode such as 01700 is
    // also brought back to 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0) return false;
    return true;
}

// The cache folder of `file` and its "Vorqa World" parent, both ours; otherwise the cache is off.
bool cacheFolderUsable(const QString& file, bool create)
{
    const QString folder = QFileInfo(file).path();
    const QString product = QFileInfo(folder).path();
    // Only the base above the product folder is made with default permissions. The two folders
    // below it go through ownPrivateFolder, parent first, since mkdir there makes one level at a
    // time.
    if (create && !QDir().mkpath(QFileInfo(product).path())) return false;
    return ownPrivateFolder(product, create) && ownPrivateFolder(folder, create);
}

bool writeAllTo(int fd, const QByteArray& bytes)
{
    return writeFully(fd, bytes) == 0;
}

} // namespace

// The scope is part of each cache file's name. No scope and an empty one both become "signed-out",
// and setting the scope already in use returns early, so running loads are not disturbed.
void MegaPublicFolderService::setCacheScope(const std::optional<QString>& scope)
{
    const QString next = scope && !scope->isEmpty() ? *scope : QStringLiteral("signed-out");
    if (next == cacheScope_) return;
    cacheScope_ = next;
    // Loads of the old scope would write into its files: they end with nothing.
    retryInterruptedImageRequests();
}

// Callers asking for the same photo share one load through the memo. Each awaits its own copy of
// the QFuture, and the copies share one result.
QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::loadThumbnail(RawPhotoPtr photo)
{
    if (!photo || !_supportedPhoto(photo->name)) co_return std::nullopt;
    auto self = shared_from_this();
    const PendingImage pending =
        _rememberImageRequest(thumbnailMemo_, photo->id, thumbnailMemoCapacity, [self, photo] {
            return self->_loadCachedImage(photo, QStringLiteral("thumbnail"),
                                          [self](RawPhotoPtr p) { return self->_loadThumbnailFromSource(std::move(p)); });
        });
    QFuture<ImageResult> future = *pending;
    co_return co_await future;
}

// Chooses the source by file type: a JPEG is served whole, a video gets its thumbnail record, and
// other supported files get a JPEG found in their head. The kind goes into the cache file's name,
// which keeps results made in different ways apart, including the thumbnail of the same photo.
QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::loadPreview(RawPhotoPtr photo)
{
    if (!photo || !_supportedPhoto(photo->name)) co_return std::nullopt;
    auto self = shared_from_this();
    QString kind;
    ImageSource source;
    if (photo->isJpeg()) {
        kind = QStringLiteral("original_jpeg_v2");
        source = [self](RawPhotoPtr p) { return self->_loadOriginalJpeg(std::move(p)); };
    } else if (photo->isVideo()) {
        kind = QStringLiteral("video_preview_v1");
        source = [self](RawPhotoPtr p) { return self->_loadThumbnailFromSource(std::move(p)); };
    } else {
        kind = QStringLiteral("preview");
        source = [self](RawPhotoPtr p) { return self->_loadEmbeddedPreview(std::move(p), previewSide, previewQuality); };
    }
    const PendingImage pending = _rememberImageRequest(
        previewMemo_, photo->id, previewMemoCapacity,
        [self, photo, kind, source] { return self->_loadCachedImage(photo, kind, source); });
    QFuture<ImageResult> future = *pending;
    co_return co_await future;
}

void MegaPublicFolderService::retryInterruptedImageRequests()
{
    // Raised before the clients are closed, so a load that took its number earlier and resumes
    // because of the closing already compares unequal.
    ++imageGeneration_;
    // Forgetting the entries does not end the loads behind them. Callers that already hold a
    // future still get an answer, while the next ask for the same id starts a new load.
    thumbnailMemo_ = {};
    previewMemo_ = {};
    // Closing fails each request, whose own end removes it again: work on a copy.
    const auto clients = std::exchange(activeImageClients_, {});
    for (const auto& client : clients) client->close();
}

// A map plus a list of ids, oldest ask first. Each map entry keeps an iterator into the list, so
// an id can be moved or dropped without a search, and the two must change together.
MegaPublicFolderService::PendingImage MegaPublicFolderService::_rememberImageRequest(
    ImageMemo& memo, const QString& id, std::size_t capacity, std::function<QCoro::Task<ImageResult>()> load)
{
    if (const auto entry = memo.entries.find(id); entry != memo.entries.end()) {
        // Asking again counts as use: the id moves to the newest end and the stored iterator is
        // renewed, because the erased one is no longer valid.
        memo.order.erase(entry->second.second);
        memo.order.push_back(id);
        entry->second.second = std::prev(memo.order.end());
        return entry->second.first;
    }
    // Makes room before inserting, so the memo does not exceed its capacity. With 96 entries and a
    // capacity of 96, the front id goes and the new one brings the count back to 96. A load that
    // is evicted while running still finishes for its callers.
    while (!memo.order.empty() && memo.entries.size() >= capacity) {
        memo.entries.erase(memo.order.front());
        memo.order.pop_front();
    }
    auto promise = std::make_shared<QPromise<ImageResult>>();
    promise->start();
    auto pending = std::make_shared<QFuture<ImageResult>>(promise->future());
    // The entry has to be in place before the load starts. A load that ends without suspending
    // finishes inside the call below, and a failed one then looks for its entry to remove it.
    memo.order.push_back(id);
    memo.entries.emplace(id, std::make_pair(pending, std::prev(memo.order.end())));
    // Runs detached from its callers; it keeps the reader alive until it ends.
    feedPendingImage(shared_from_this(), &memo, id, promise, pending, std::move(load));
    return pending;
}

// Runs one load and passes its outcome to the promise. An exception becomes an empty result, so
// those who wait on the future never see one. The memo is a plain pointer and has to outlive the
// load; for the reader's own memos, self sees to that.
QCoro::Task<void> MegaPublicFolderService::feedPendingImage(std::shared_ptr<MegaPublicFolderService> self,
                                                            ImageMemo* memo, QString id,
                                                            std::shared_ptr<QPromise<ImageResult>> promise,
                                                            PendingImage pending,
                                                            std::function<QCoro::Task<ImageResult>()> load)
{
    ImageResult result;
    try {
        result = co_await load();
    } catch (...) {
        result.reset();
    }
    if (!result) {
        // Failures are not remembered, so a later ask tries again. The entry may by now belong to
        // a newer load of the same id, started after a retry or an eviction, so it is removed only
        // if it still holds this load's future.
        const auto entry = memo->entries.find(id);
        if (entry != memo->entries.end() && entry->second.first == pending) {
            memo->order.erase(entry->second.second);
            memo->entries.erase(entry);
        }
    }
    // Comes after the removal above, so a caller woken by a failure that asks again at once gets a
    // new load and not the failed entry.
    promise->addResult(result);
    promise->finish();
    (void)self;
}

// Tries the disk first and only then the source. Whatever the source or the cache write throws
// ends as an empty result, and each way out after the slot is taken gives it back exactly once.
QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::_loadCachedImage(RawPhotoPtr photo,
                                                                                           QString kind,
                                                                                           ImageSource source)
{
    auto self = shared_from_this();
    const std::optional<QString> cacheFile = _imageCacheFile(*photo, kind);
    if (cacheFile) {
        const QString path = *cacheFile;
        // Read before a slot is taken, so a cached image does not wait behind downloads.
        ImageResult hit = co_await runInWorker([path] { return _readImageCache(path); });
        if (hit) co_return hit;
    }
    // Taken before the wait for a slot, so a retry during the wait or the download shows as a
    // different number. A waiting load is not removed from the queue: it gets its turn, sees the
    // change and passes the slot on without sending a request.
    const std::uint64_t generation = imageGeneration_;
    co_await _acquireThumbnailSlot();
    if (generation != imageGeneration_) {
        _releaseThumbnailSlot();
        co_return std::nullopt;
    }
    ImageResult result;
    try {
        result = co_await source(photo);
        // Checked again before the write, so a result overtaken by a retry during its download is
        // neither stored nor returned.
        if (generation != imageGeneration_) {
            _releaseThumbnailSlot();
            co_return std::nullopt;
        }
        if (result && cacheFile) {
            const QString path = *cacheFile;
            const QByteArray bytes = *result;
            co_await runInWorker([path, bytes] { _writeImageCache(path, bytes); });
        }
    } catch (...) {
        _releaseThumbnailSlot();
        co_return std::nullopt;
    }
    _releaseThumbnailSlot();
    co_return result;
}

QString MegaPublicFolderService::_imageCacheFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) return {};
    return base + QStringLiteral("/Vorqa World/vorqa_image_cache");
}

// Link handle, id, size and date are all in the name, so a file whose size or date changes gets a
// new cache entry instead of a stale image. A missing date counts as 0. _safeName runs over the
// joined name, so a slash in an id cannot add a folder level.
std::optional<QString> MegaPublicFolderService::_imageCacheFile(const RawPhoto& photo, const QString& kind) const
{
    const QString folder = _imageCacheFolder();
    if (folder.isEmpty()) return std::nullopt;
    const qint64 dateMs = photo.date ? photo.date->toMSecsSinceEpoch() : 0;
    const QString name = cacheScope_ + QLatin1Char('_') + photo.linkHandle + QLatin1Char('_') + photo.id +
                         QLatin1Char('_') + QString::number(photo.size) + QLatin1Char('_') + QString::number(dateMs) +
                         QLatin1Char('_') + kind + QStringLiteral(".jpg");
    return folder + QLatin1Char('/') + _safeName(name);
}

MegaPublicFolderService::ImageResult MegaPublicFolderService::_readImageCache(const QString& path)
{
    try {
        if (!cacheFolderUsable(path, false)) return std::nullopt;
        const QByteArray name = QFile::encodeName(path);
        // O_NOFOLLOW makes the open fail when the name is a symbolic link, which counts as a miss.
        // The later write then replaces the link itself through rename.
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat info {};
        QByteArray bytes;
        // The size is checked before the buffer is allocated, so an oversized file costs no
        // memory.
        bool readWhole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxCachedBytes;
        if (readWhole) {
            bytes.resize(static_cast<qsizetype>(info.st_size));
            qsizetype at = 0;
            while (at < bytes.size()) {
                const ssize_t got = ::read(fd, bytes.data() + at, static_cast<size_t>(bytes.size() - at));
                // A read interrupted by a signal is repeated; end of file or another error ends
                // the loop with what was read so far.
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                at += got;
            }
            bytes.truncate(at);
        }
        ::close(fd);
        if (readWhole && startsLikeJpeg(bytes)) return bytes;
        // A regular file that is too large or does not begin as a JPEG is deleted, so it is not
        // read again even if the load that follows fails.
        if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) ::unlink(name.constData());
    } catch (...) {
    }
    return std::nullopt;
}

void MegaPublicFolderService::_writeImageCache(const QString& path, const QByteArray& bytes)
{
    try {
        if (!cacheFolderUsable(path, true)) return;
        // A private new file, whole on disk before it takes the name: a reader never sees half.
        QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
        // The temporary file lies in the cache folder itself, because rename only works within one
        // file system. mkostemp creates it with mode 0600, and the final file keeps that mode.
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return;
        const bool written = writeAllTo(fd, bytes) && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
            ::unlink(temp.constData());
        }
    } catch (...) {
    }
}

// Returns once the caller owns one of the slots. Each return has to be matched by one
// _releaseThumbnailSlot, also when the load fails.
QCoro::Task<void> MegaPublicFolderService::_acquireThumbnailSlot()
{
    if (activeImageLoads_ < imageLoadSlots) {
        ++activeImageLoads_;
        co_return;
    }
    auto self = shared_from_this();
    auto waiting = std::make_shared<QPromise<void>>();
    waiting->start();
    waitingImageLoads_.push_back(waiting);
    QFuture<void> woken = waiting->future();
    // The releasing load hands its slot over, so nothing can take it in between.
    co_await woken;
}

void MegaPublicFolderService::_releaseThumbnailSlot()
{
    if (!waitingImageLoads_.empty()) {
        // The newest waiter goes first, so with 1, 2 and 3 waiting, 3 runs next. The count stays
        // as it is, because the slot changes hands without becoming free.
        const auto next = waitingImageLoads_.back();
        waitingImageLoads_.pop_back();
        next->finish();
        return;
    }
    if (activeImageLoads_ > 0) --activeImageLoads_;
}

// Gives each request a client of its own, listed in activeImageClients_ while it runs, so a retry
// can abort it by closing that client. The request has to finish within imageRequestLimit.
QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::_runImageRequest(ImageRequest request)
{
    auto self = shared_from_this();
    const std::shared_ptr<HttpClient> client = makeClient_();
    activeImageClients_.insert(client);
    ImageResult result;
    std::exception_ptr failure;
    try {
        result = co_await withTimeout(request(client), imageRequestLimit, "The image request timed out.");
    } catch (...) {
        // Kept and thrown again later, so success, failure and timeout all pass through the same
        // removal and closing of the client.
        failure = std::current_exception();
    }
    activeImageClients_.erase(client);
    client->close();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

std::optional<MegaPublicFolderService::ThumbnailAttribute> MegaPublicFolderService::_thumbnailAttribute(
    const std::optional<QString>& fileAttributes)
{
    if (!fileAttributes || fileAttributes->isEmpty()) return std::nullopt;
    // [0-9], not \d: Qt's \d also takes digits of other scripts.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+):0\\*([A-Za-z0-9_-]+)$"));
    // The attributes are parts joined by slashes, each a number, a colon, a type, a star and a
    // text. The first part of type 0 whose text decodes to exactly 8 bytes wins; one that decodes
    // to 3 bytes is passed over.
    for (const QString& part : fileAttributes->split(QLatin1Char('/'))) {
        const QRegularExpressionMatch match = pattern.match(part);
        if (!match.hasMatch()) continue;
        const QString text = match.captured(2);
        try {
            QByteArray bytes = _decode64(text);
            if (bytes.size() == 8) return ThumbnailAttribute{text, std::move(bytes)};
        } catch (const FormatError&) {
            // Not Base64url: the next part may still serve.
        }
    }
    return std::nullopt;
}

// Takes two steps: the API command answers with an address under "p", and a POST to that address
// returns the record. The attribute's text form goes into the command, its 8 decoded bytes into
// the POST body.
QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::fetchThumbnailRecord(
    RawPhotoPtr photo, ThumbnailAttribute attribute, std::shared_ptr<HttpClient> client)
{
    auto self = shared_from_this();
    const Json result = co_await _apiRequest(
        Json{{"a", "ufa"}, {"fah", attribute.text.toStdString()}, {"ssl", 2}, {"r", 1}, {"v", 3}}, photo->linkHandle,
        client);
    const Json* address = member(result, "p");
    if (!result.is_object() || !address || !address->is_string()) co_return std::nullopt;
    const MediaResponse response = co_await boundedMediaRequest(
        client, QUrl(QString::fromStdString(address->get<std::string>())), thumbnailBudget, "POST",
        HttpHeaders{{"Content-Type", "application/octet-stream"}}, attribute.bytes, config_);
    if (response.status != 200) co_return std::nullopt;
    co_return response.body;
}

QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::_loadThumbnailFromSource(RawPhotoPtr photo)
{
    auto self = shared_from_this();
    ImageResult body;
    if (const std::optional<ThumbnailAttribute> attribute = _thumbnailAttribute(photo->fileAttributes)) {
        const ThumbnailAttribute fah = *attribute;
        // The lambda is not a coroutine itself. It passes its captures by value into
        // fetchThumbnailRecord, whose own frame then keeps them. An empty answer leads on to the
        // embedded JPEG, but an exception is not caught here and ends the whole load.
        body = co_await _runImageRequest(
            [self, photo, fah](std::shared_ptr<HttpClient> client) { return self->fetchThumbnailRecord(photo, fah, client); });
    }
    if (body && body->size() >= 12) {
        const auto* at = reinterpret_cast<const unsigned char*>(body->constData()) + 8;
        // The record has 8 leading bytes, a 4-byte length with the lowest byte first, then the
        // encrypted image. The bytes 20 00 00 00 mean 32, so the body needs at least 44 bytes.
        const std::uint32_t length = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
                                     std::uint32_t(at[3]) << 24;
        // The sum is made in 64 bits: in 32 bits a length of 0xFFFFFFFF plus 12 would wrap to 11
        // and pass. CBC works on whole blocks of 16, so a length of 17 is refused.
        if (length > 0 && 12 + std::uint64_t(length) <= std::uint64_t(body->size()) && length % 16 == 0) {
            const QByteArray record = *body;
            const QByteArray key = photo->key;
            ImageResult thumbnail = co_await runInWorker([record, key, length]() -> ImageResult {
                const QByteArray plain =
                    aes128CbcDecrypt(_unmergeKey(key), QByteArray(16, '\0'), QByteArrayView(record).sliced(12, length));
                return _jpegPayload(plain);
            });
            if (thumbnail) co_return thumbnail;
        }
    }
    co_return co_await _loadEmbeddedPreview(photo, thumbnailSide, thumbnailQuality);
}

// Cuts from the first FF D8 to the last FF D9, dropping whatever surrounds the image. For 00 FF D8
// AA FF D9 00 the start is 1 and the end marker is at 4, which gives 5 bytes.
MegaPublicFolderService::ImageResult MegaPublicFolderService::_jpegPayload(QByteArrayView bytes)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    qsizetype start = -1;
    for (qsizetype j = 0; j + 1 < bytes.size(); ++j) {
        if (byte(j) == 0xFF && byte(j + 1) == 0xD8) {
            start = j;
            break;
        }
    }
    if (start < 0) return std::nullopt;
    for (qsizetype i = bytes.size() - 2; i >= start; --i) {
        if (byte(i) == 0xFF && byte(i + 1) == 0xD9) return bytes.sliced(start, i + 2 - start).toByteArray();
    }
    return std::nullopt;
}

QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::fetchFileHead(
    RawPhotoPtr photo, bool whole, std::shared_ptr<HttpClient> client)
{
    auto self = shared_from_this();
    const Json result = co_await _apiRequest(Json{{"a", "g"}, {"g", 1}, {"ssl", 2}, {"n", photo->id.toStdString()}},
                                             photo->linkHandle, client);
    const Json* address = member(result, "g");
    if (!result.is_object() || !address || !address->is_string()) co_return std::nullopt;
    const std::int64_t size = optInt64(result, "s").value_or(photo->size);
    if (size <= 0) co_return std::nullopt;
    // The range in the address includes its last byte, hence the minus one below: a 100-byte file
    // is asked for as 0-99, a larger file's head as 0-4194303.
    const std::int64_t wanted = whole ? size : std::min<std::int64_t>(size, embeddedHeadBytes);
    const qint64 budget = whole ? std::min<std::int64_t>(size, originalJpegBudget) : wanted;
    const QUrl url(QString::fromStdString(address->get<std::string>()) + QStringLiteral("/0-") +
                   QString::number(wanted - 1));
    const MediaResponse response = co_await boundedMediaRequest(client, url, budget, "GET", {}, std::nullopt, config_);
    if (response.status != 200) co_return std::nullopt;
    // A whole original has to match the size exactly, since a shortened JPEG would otherwise be
    // shown and cached. A head may come back shorter but not empty.
    if (whole ? response.body.size() != size : response.body.isEmpty()) co_return std::nullopt;
    co_return response.body;
}

// Also the fallback of the thumbnail path, with a smaller side and quality. Decrypting, searching,
// decoding and encoding all run in the worker.
QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::_loadEmbeddedPreview(RawPhotoPtr photo,
                                                                                               int maxSide, int quality)
{
    auto self = shared_from_this();
    const ImageResult head = co_await _runImageRequest(
        [self, photo](std::shared_ptr<HttpClient> client) { return self->fetchFileHead(photo, false, client); });
    if (!head) co_return std::nullopt;
    const QByteArray key = photo->key;
    co_return co_await runInWorker([bytes = *head, key, maxSide, quality]() mutable -> ImageResult {
        decryptInPlace(bytes, key);
        const auto jpeg = largestDisplayJpeg(asSpan(bytes));
        if (!jpeg) return std::nullopt;
        const QByteArrayView view(reinterpret_cast<const char*>(jpeg->data()), static_cast<qsizetype>(jpeg->size()));
        return _resizePreview(view, maxSide, quality);
    });
}

QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::_loadOriginalJpeg(RawPhotoPtr photo)
{
    auto self = shared_from_this();
    ImageResult body = co_await _runImageRequest(
        [self, photo](std::shared_ptr<HttpClient> client) { return self->fetchFileHead(photo, true, client); });
    if (!body) co_return std::nullopt;
    const QByteArray key = photo->key;
    co_return co_await runInWorker([bytes = std::move(*body), key]() mutable -> ImageResult {
        decryptInPlace(bytes, key);
        if (!startsLikeJpeg(bytes)) return std::nullopt;
        // The bytes belong to the lambda and are not a local variable, so without the move a
        // return would copy the whole original.
        return std::move(bytes);
    });
}

QCoro::Task<MegaPublicFolderService::ImageResult> MegaPublicFolderService::_resizePreviewInBackground(QByteArray jpeg,
                                                                                                     int maxSide,
                                                                                                     int quality)
{
    co_return co_await runInWorker(
        [jpeg = std::move(jpeg), maxSide, quality]() { return _resizePreview(jpeg, maxSide, quality); });
}

MegaPublicFolderService::ImageResult MegaPublicFolderService::_resizePreview(QByteArrayView jpeg, int maxSide,
                                                                           int quality)
{
    // A static hook, called on the thread that does the resizing, so whatever it touches has to
    // allow for that.
    if (onResizePreview) onResizePreview();
    const std::optional<Image> decoded = decodeBoundedImage(asSpan(jpeg));
    if (!decoded) return std::nullopt;
    // Turned before measuring, because orientation can swap width and height.
    Image upright = bakeOrientation(*decoded);
    const std::int64_t side = maxSide;
    // Only the longer side is given and the 0 lets the other follow in proportion: 1616 by 1080
    // with a limit of 1600 becomes 1600 by 1069. A smaller image keeps its size but is still
    // encoded anew.
    if (upright.width() > side || upright.height() > side) {
        upright = upright.width() < upright.height() ? copyResize(upright, 0, side, Interpolation::average)
                                                     : copyResize(upright, side, 0, Interpolation::average);
    }
    const std::vector<std::uint8_t> encoded = JpegEncoder(quality).encode(upright);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));
}

} // namespace vorqa
