#pragma once
// The public-folder reader: lists a shared folder with one API request, decrypts its nodes and
// builds the tree of its photos and videos; downloads a listed file, decrypting as it streams, into
// a private temporary file. Held by std::shared_ptr; its coroutines keep it alive.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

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
};

// The photo tree of one decrypted listing ("f" entries of the folder-listing reply).
PhotoCollectionPtr buildSharedFolderTree(const Json& entries, const MegaFolderLink& link);

} // namespace vorqa
