#pragma once
// The public-folder reader: lists a shared folder with one API request, decrypts its nodes and
// builds the tree of its photos and videos; downloads a listed file, decrypting as it streams, into
// a private temporary file. Held by std::shared_ptr; its coroutines keep it alive.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QCoroTask>

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/service_config.h"
#include "platform/temp.h"
#include "vorqa_media/mega_crypto.h"
#include "vorqa_media/photo_models.h"

namespace vorqa {

struct MegaReaderLimits {
    std::chrono::milliseconds apiTimeout{30000};      // one API exchange, head and body
    std::chrono::milliseconds downloadHead{30000};    // a download's response head
    std::chrono::milliseconds downloadIdle{30000};    // between two chunks of a download body
};

class MegaPublicFolderService final : public std::enable_shared_from_this<MegaPublicFolderService> {
public:
    using ClientFactory = std::function<std::shared_ptr<HttpClient>()>;

    // `sharedClient` serves the listings and is never closed here; `makeClient` gives each download
    // a client of its own (a fresh HttpClient when empty).
    static std::shared_ptr<MegaPublicFolderService> create(std::shared_ptr<HttpClient> sharedClient,
                                                           ServiceConfig config, ClientFactory makeClient = {},
                                                           MegaReaderLimits limits = {});
    // Removes the download folder and every file the callers left in it.
    ~MegaPublicFolderService();
    MegaPublicFolderService(const MegaPublicFolderService&) = delete;
    MegaPublicFolderService& operator=(const MegaPublicFolderService&) = delete;

    // The whole tree of one public folder link.
    QCoro::Task<PhotoCollectionPtr> openSharedFolder(QString link);

    // An absent or empty scope is "signed-out".
    void setCacheScope(const std::optional<QString>& scope);
    const QString& cacheScope() const { return cacheScope_; }

    // Downloads and decrypts one listed file into a new file of this reader's private folder and
    // returns its path; the file then belongs to the caller. `onProgress` gets fractions up to 1.0.
    QCoro::Task<QString> downloadFile(RawPhotoPtr photo, std::function<void(double)> onProgress = {});
    // Aborts every running download of that id ("Download cancelled.").
    void cancelDownload(const QString& id);

    // One API command for a folder link; the reply's first element. Through `client`, or the shared
    // client when null.
    QCoro::Task<Json> _apiRequest(Json command, QString linkHandle, std::shared_ptr<HttpClient> client = nullptr);

    // The download folder, once a download has made it.
    std::optional<QString> downloadFolderPath() const;

private:
    struct ActiveDownload;

    MegaPublicFolderService(std::shared_ptr<HttpClient> sharedClient, ServiceConfig config, ClientFactory makeClient,
                            MegaReaderLimits limits);
    QString createDownloadFile(const RawPhoto& photo, int& fd);
    void unregister(const QString& id, const std::shared_ptr<ActiveDownload>& download);

    std::shared_ptr<HttpClient> sharedClient_;
    ServiceConfig config_;
    ClientFactory makeClient_;
    MegaReaderLimits limits_;
    QString cacheScope_ = QStringLiteral("signed-out");
    PrivateFolder downloadFolder_;
    std::unordered_map<QString, std::vector<std::shared_ptr<ActiveDownload>>> activeDownloads_;
public:
    // ---- Thumbnails, previews and the image cache (mega_images.cpp) ----
    using ImageResult = std::optional<QByteArray>;
    // One load's result, shared by every caller that asks while it runs or after.
    using PendingImage = std::shared_ptr<QFuture<ImageResult>>;
    using ImageSource = std::function<QCoro::Task<ImageResult>(RawPhotoPtr)>;
    using ImageRequest = std::function<QCoro::Task<ImageResult>(std::shared_ptr<HttpClient>)>;
    struct ImageMemo {
        std::list<QString> order; // oldest first
        std::unordered_map<QString, std::pair<PendingImage, std::list<QString>::iterator>> entries;
        std::size_t size() const { return entries.size(); }
        bool contains(const QString& id) const { return entries.contains(id); }
    };
    struct ThumbnailAttribute {
        QString text;     // as sent to the service
        QByteArray bytes; // its 8 decoded bytes
    };
    static constexpr std::size_t thumbnailMemoCapacity = 96;
    static constexpr std::size_t previewMemoCapacity = 8;
    static constexpr int imageLoadSlots = 3;

    // JPEG bytes for a listed file, or none; never raise.
    QCoro::Task<ImageResult> loadThumbnail(RawPhotoPtr photo);
    QCoro::Task<ImageResult> loadPreview(RawPhotoPtr photo);
    // Forgets every pending image load and aborts the running ones.
    void retryInterruptedImageRequests();

    PendingImage _rememberImageRequest(ImageMemo& memo, const QString& id, std::size_t capacity,
                                       std::function<QCoro::Task<ImageResult>()> load);
    QCoro::Task<ImageResult> _loadCachedImage(RawPhotoPtr photo, QString kind, ImageSource source);
    // The cache file of a photo and kind; none when the cache location is unusable.
    std::optional<QString> _imageCacheFile(const RawPhoto& photo, const QString& kind) const;
    static QString _imageCacheFolder();
    // Worker-side cache access; they never raise.
    static ImageResult _readImageCache(const QString& path);
    static void _writeImageCache(const QString& path, const QByteArray& bytes);
    QCoro::Task<void> _acquireThumbnailSlot();
    void _releaseThumbnailSlot();
    QCoro::Task<ImageResult> _runImageRequest(ImageRequest request);
    static std::optional<ThumbnailAttribute> _thumbnailAttribute(const std::optional<QString>& fileAttributes);
    QCoro::Task<ImageResult> _loadThumbnailFromSource(RawPhotoPtr photo);
    static ImageResult _jpegPayload(QByteArrayView bytes);
    QCoro::Task<ImageResult> _loadEmbeddedPreview(RawPhotoPtr photo, int maxSide, int quality);
    QCoro::Task<ImageResult> _loadOriginalJpeg(RawPhotoPtr photo);
    static QCoro::Task<ImageResult> _resizePreviewInBackground(QByteArray jpeg, int maxSide, int quality);
    static ImageResult _resizePreview(QByteArrayView jpeg, int maxSide, int quality);

    // One fetch path, 60 seconds by default.
    std::chrono::milliseconds imageRequestLimit{60000};
    // Test hooks: called on the thread that resizes; the active image loads and their queue.
    static inline std::function<void()> onResizePreview;
    int activeImageLoads() const { return activeImageLoads_; }
    std::size_t waitingImageLoads() const { return waitingImageLoads_.size(); }
    const ImageMemo& thumbnailMemo() const { return thumbnailMemo_; }
    const ImageMemo& previewMemo() const { return previewMemo_; }

private:
    QCoro::Task<ImageResult> fetchThumbnailRecord(RawPhotoPtr photo, ThumbnailAttribute attribute,
                                                  std::shared_ptr<HttpClient> client);
    QCoro::Task<ImageResult> fetchFileHead(RawPhotoPtr photo, bool whole, std::shared_ptr<HttpClient> client);
    static QCoro::Task<void> feedPendingImage(std::shared_ptr<MegaPublicFolderService> self, ImageMemo* memo, QString id,
                                              std::shared_ptr<QPromise<ImageResult>> promise, PendingImage pending,
                                              std::function<QCoro::Task<ImageResult>()> load);

    ImageMemo thumbnailMemo_;
    ImageMemo previewMemo_;
    std::unordered_set<std::shared_ptr<HttpClient>> activeImageClients_;
    int activeImageLoads_ = 0;
    std::deque<std::shared_ptr<QPromise<void>>> waitingImageLoads_;
    std::uint64_t imageGeneration_ = 0;
    // ---- end of thumbnails, previews and the image cache ----
};

// The photo tree of one decrypted listing ("f" entries of the folder-listing reply).
PhotoCollectionPtr buildSharedFolderTree(const Json& entries, const MegaFolderLink& link);

} // namespace vorqa
