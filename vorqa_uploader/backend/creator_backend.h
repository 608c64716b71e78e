#pragma once
// The backend client of one account. Every backend function goes through its one invoker, which
// binds the request to the account the backend was made for, refuses once the backend has been
// invalidated, maps error replies to the fixed failures and reports suspension and revocation.
// Held in a std::shared_ptr: each running request keeps its backend alive.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoroTask>

#include "platform/async.h"
#include "platform/auth_client.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/service_config.h"
#include "vorqa_uploader/backend/desktop_download_file.h"
#include "vorqa_uploader/backend/download_destination.h"

namespace vorqa {

// Filled by the public-folder reader and the linked-collection features.
class MegaPublicFolderService;
struct RawPhoto;
struct PreviewCacheCreation;
struct UploaderProject;

class CreatorBackend final : public std::enable_shared_from_this<CreatorBackend> {
public:
    static constexpr const char* connectFirstText = "Connect this computer first.";
    static constexpr const char* suspendedText =
        "Your Vorqa World account has been suspended. Please contact support for help.";
    static constexpr const char* serviceFailedText = "The secure service could not complete this request.";

    // Reads the current user once for the binding; sends nothing and cannot fail.
    static std::shared_ptr<CreatorBackend> create(AuthClient* auth,
                                                  const ServiceConfig& config = compiledServiceConfig());
    ~CreatorBackend();

    // The reply's data and the server's time (from its "date" header).
    QCoro::Task<std::pair<Json, std::optional<QDateTime>>> _callWithServerTime(QString name,
                                                                                Json data = Json::object(),
                                                                                bool withToken = true);
    QCoro::Task<Json> _call(QString name, Json data = Json::object(), bool withToken = true);

    // Ends this backend's use: later and running requests fail with DesktopSessionRevokedException.
    void invalidateAccountContext();

    const ServiceConfig& config() const { return config_; }

    // The fields, in their order; the transfer features fill the linked-collection ones.
    QPointer<AuthClient> _auth;
    const std::optional<QString> _boundUid;
    const std::shared_ptr<HttpClient> _client;
    std::shared_ptr<MegaPublicFolderService> _linkedReader;
    std::map<QString, std::map<QString, std::shared_ptr<const RawPhoto>>> _linkedPhotos;
    std::map<QString, std::map<QString, QString>> _linkedCategories;
    std::set<QString> _activeLinkedDownloads;
    QStringList _linkedWarnings;
    std::optional<QString> _previewCacheDirectory;
    std::shared_ptr<PreviewCacheCreation> _previewCacheCreation;
    bool _invalidated = false;
    // Set by the session guard; run before DesktopSessionRevokedException for a revoked session.
    std::function<void()> onSessionRevoked;

    // ---- Downloads: file listing, file URLs, collection and single-file downloads ----
    QCoro::Task<DesktopProjectContents> projectContents(QString projectId);
    QCoro::Task<std::vector<DesktopDownloadFile>> projectFiles(QString projectId);
    // None when the file has no usable image id or the reply no usable (allow-listed) address.
    QCoro::Task<std::optional<QUrl>> projectFileThumbnailUrl(DesktopDownloadFile file, QString projectId);
    QCoro::Task<std::optional<QUrl>> projectFilePreviewUrl(DesktopDownloadFile file, QString projectId);
    // All files of a collection into root/<name>/<category folders>; progress gets a file name and 0..1.
    QCoro::Task<void> downloadProject(QString root, std::function<void(QString, double)> progress,
                                      UploaderProject project);
    QCoro::Task<void> downloadProjectFile(QString projectId, DesktopDownloadFile file, QString target, bool overwrite,
                                          std::function<void(double)> progress);
    // A hosted file with byte-range resumption; progress gets the bytes in the partial file.
    QCoro::Task<void> _downloadFileResumable(std::function<void(qint64)> progress, QString projectId,
                                             DesktopDownloadFile file, QString target, bool overwrite = false);
    DownloadDestination _destinationFor(const QString& projectId, const DesktopDownloadFile& file,
                                        const QString& target, bool overwrite = false) const;
    // The name when it passes the name rules at 255 bytes; otherwise a FormatError.
    static QString _downloadName(const QString& name);
    static QString _downloadCategoryPath(const QString& category);
    static void _rejectSymlinks(const QString& path, const QString& root);
    // Seams of the linked collections, filled in by their feature.
    QCoro::Task<std::optional<QUrl>> _linkedImage(QString projectId, DesktopDownloadFile file, bool preview);
    QCoro::Task<void> _downloadLinkedFile(QString projectId, DesktopDownloadFile file, QString target,
                                          std::function<void(double)> progress, bool overwrite);
    // The retry wait of uploads and downloads; tests replace it.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep = sleepFor;
    // A hosted transfer that receives nothing this long (head, or between chunks) fails its attempt.
    std::chrono::milliseconds downloadInactivityLimit{60000};
    // ---- end of downloads ----

private:
    CreatorBackend(AuthClient* auth, const ServiceConfig& config);
    std::optional<QString> currentUid() const;

    ServiceConfig config_;
};

} // namespace vorqa
