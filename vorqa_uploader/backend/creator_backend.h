#pragma once
// The backend client of one account. Every backend function goes through its one invoker, which
// binds the request to the account the backend was made for, refuses once the backend has been
// invalidated, maps error replies to the fixed failures and reports suspension and revocation.
// Held in a std::shared_ptr: each running request keeps its backend alive.

#include <chrono>
#include <exception>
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
#include "vorqa_media/upload_category.h"
#include "vorqa_connections/connections_gateway.h"
#include "vorqa_uploader/backend/creator_trash.h"
#include "vorqa_uploader/backend/desktop_session.h"
#include "vorqa_uploader/backend/linked_photo_map.h"
#include "vorqa_uploader/backend/download_destination.h"
#include "vorqa_uploader/backend/project_client_assignment.h"
#include "vorqa_uploader/backend/uploader_workspace.h"
#include "vorqa_media/upload_category.h"
#include "vorqa_uploader/media/media_preview.h"

namespace vorqa {

// Filled by the public-folder reader and the linked-collection features.
class MegaPublicFolderService;
class RawPhoto;
struct PreviewCacheCreation;

// What the watermark settings screen saves.
struct WatermarkSaveRequest {
    WatermarkContentKind kind = WatermarkContentKind::logo;
    std::optional<QString> logoFile;
    double opacity = 0.72;
    double positionX = 0.82;
    double positionY = 0.86;
    double scale = 0.22;
    bool rawEnabled = false;
    bool removeLogo = false;
    bool signatureEnabled = false;
    QString text;
};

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

    // --- Desktop sign-in, session check and sign-out ---
    // Opens a QR sign-in; its expiry is corrected for the server's clock.
    QCoro::Task<DesktopSession> startDesktopSignIn();
    // The sign-in's status; on "approved" it signs in with the custom token before answering.
    QCoro::Task<QString> pollDesktopSignIn(DesktopSession session, std::function<void()> onApproved);
    bool isSignedIn() const;
    // The signed-in account; DesktopSessionRevokedException for every way the session is over.
    QCoro::Task<SharedDesktopAccount> checkDesktopSession();
    // Ends the session on the server (unless `remotely`), releases everything and signs out.
    QCoro::Task<void> signOut(bool remotely = false);
    static std::optional<Json> _desktopTokenClaims(const std::optional<QString>& token)
    {
        return desktopTokenClaims(token);
    }
    // The linked-collection release of sign-out (aborts image requests, cancels linked downloads,
    // deletes the preview cache); set by the linked-collection feature.
    std::function<void()> _releaseLinkedCollections;
    // How long sign-out waits for the server to end the session.
    std::chrono::milliseconds endDesktopSessionLimit{5000};

    // Workspace, collections, sharing, recipients, profile and settings
    // (creator_backend_collections.cpp). One request each; the invoker's failures pass unchanged.
    QCoro::Task<UploaderWorkspacePtr> loadWorkspace();
    // The "getCreatorEntitlement" reply as it is, for UploaderWorkspace::withSubscription.
    QCoro::Task<Json> loadStorageSubscription();
    // The new collection's id. The client id and shoot date are sent empty when there are none.
    QCoro::Task<QString> createProject(QString clientId, QString location, QString makeupArtist, QStringList models,
                                       QString name, QString shootDate);
    QCoro::Task<void> updateProjectDetails(QString location, QString makeupArtist, QStringList models, QString name,
                                           QString projectId, QString shootDate);
    QCoro::Task<QString> createPrivateCollection(QString name);
    // The copy's name ("Saved project" when the reply has none).
    QCoro::Task<QString> saveSharedProjectToPersonalSpace(QString projectId);
    QCoro::Task<void> updateProjectRawSharing(bool enabled, bool enforceLogoWatermark, QString projectId);
    // Each call sends a share-request id of its own.
    QCoro::Task<ProjectClientAssignment> assignProjectClient(QString clientId, QString projectId);
    QCoro::Task<void> createClient(QString displayName, QString email);
    // The signed-in user's own profile; StateError "Your profile could not be confirmed." otherwise.
    QCoro::Task<Json> resolveAccountProfile();
    QCoro::Task<void> registerAccountProfile(QString profileType);
    // Remove wins over new image bytes; the new account (from `account`, which must be set) keeps
    // uid, e-mail and sharing revision.
    QCoro::Task<SharedDesktopAccount> saveProfilePhoto(SharedDesktopAccount account, std::optional<QByteArray> imageBytes,
                                                       std::optional<QString> displayName, bool remove);
    // The texts are sent trimmed; the saved settings come back.
    QCoro::Task<UploaderInstagramSettings> saveInstagramSettings(QString caption, QString credits, QString hashtags,
                                                                 QString mentions, bool watermarkEnabled);
    // The linked-collection step of loadWorkspace: the linked collections of the reply's
    // "linkedCollections" entries, in the order made; it keeps _linkedWarnings and the linked maps.
    QCoro::Task<std::vector<UploaderProject>> _loadLinkedCollections(Json entries);
    // 18 secure random bytes as Base64url without "=" (24 characters), new for every share.
    static QString newShareRequestId();

    // --- Decode check before upload, preview and conversion JPEGs (creator_backend_media.cpp) ---
    // The broker and "native_tools" are looked for in _mediaHostFolder, anew on every call.
    // Nothing (the file may go) or one of the three block texts; runner and file-system errors raise.
    QCoro::Task<std::optional<QString>> verifyMediaCanBeDecoded(QString file, UploadCategory category);
    // FFmpeg when it answers "-version" through the broker; never raises.
    QCoro::Task<std::optional<QString>> _ffmpegExecutable();
    std::optional<QString> _libRawExecutable() const;
    // The JPEGs to upload beside a RAW photo or video, or nothing; the files are the caller's.
    QCoro::Task<std::optional<PreparedMediaPreview>> createMediaPreview(QString file, UploadCategory category);
    QCoro::Task<std::optional<QString>> _createVideoThumbnail(QString file);
    QCoro::Task<std::optional<QString>> _createPlatformJpeg(QString file);
    QCoro::Task<bool> _createLibRawJpeg(QString file, QString output);
    QCoro::Task<QString> _writeTemporaryJpeg(JpegBytes bytes, QString prefix);
    static QString _temporaryJpegPath(const QString& prefix);
    // The folder of the broker and "native_tools"; empty: the program's own folder.
    QString _mediaHostFolder;
    // --- end of decode check and preview JPEGs ---
    // --- Gateways for the pool and collection-trash screens (creator_backend_gateways.cpp) ---
    // A new gateway per call; its request function runs this backend's _call with the ID token and
    // keeps the backend alive while it is held.
    ConnectionsGateway connectionsGateway();
    CollectionTrashGateway collectionTrashGateway();
    RequestFunction requestFunction();

    // --- Watermark defaults (creator_backend_watermark.cpp) ---
    // A new logo is read and made a bounded upright PNG in a worker before anything is sent.
    QCoro::Task<UploaderWatermarkSettings> saveWatermarkSettings(WatermarkSaveRequest request);
    // The logo preparation: bounded decode (JPEG, PNG, then WebP), upright, at most 1,400 px a side,
    // PNG of at most 2,097,152 bytes. FormatError otherwise.
    static QByteArray _prepareWatermarkLogo(const QByteArray& bytes);
    // The logo file's bytes: a regular file of at most 167,772,160 bytes, or nothing is read.
    static QByteArray _readWatermarkLogo(const QString& path);

    // --- A collection's file trash (creator_trash.cpp) ---
    // Items in reply order; entries that are not objects are skipped.
    QCoro::Task<std::vector<CreatorTrashItem>> listCreatorTrash(QString projectId);
    // With includeSignatureEdits the matching Signature Edits go along; files trashed in one action
    // share a notificationGroupId (sent only when not empty).
    QCoro::Task<CreatorTrashItem> trashCreatorFile(QString fileId, bool includeSignatureEdits, QString projectId,
                                                   QString notificationGroupId = {});
    QCoro::Task<void> restoreCreatorTrashItem(QString trashId);
    // The bytes released (0 when the reply gives none).
    QCoro::Task<std::int64_t> permanentlyDeleteCreatorTrashItem(QString trashId);
    QCoro::Task<std::int64_t> emptyCreatorTrash(QString projectId);


    // The fields, in their order; the transfer features fill the linked-collection ones.
    QPointer<AuthClient> _auth;
    const std::optional<QString> _boundUid;
    const std::shared_ptr<HttpClient> _client;
    std::shared_ptr<MegaPublicFolderService> _linkedReader;
    std::map<QString, LinkedPhotoMap> _linkedPhotos; // photos in folder order
    std::map<QString, std::map<QString, QString>> _linkedCategories;
    std::map<QString, int> _activeLinkedDownloads; // photo id -> running downloads of it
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
    // A hosted transfer that receives nothing this long (head, or between chunks) fails its attempt.
    std::chrono::milliseconds downloadInactivityLimit{60000};
    // ---- end of downloads ----
    // The waits between transfer retries (uploads and downloads); tests replace it.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;

    // ---- Uploads: batches, scan status and resumable single and multipart uploads ----------------
    static constexpr qint64 multipartThresholdBytes = 16'777'216;   // 16 MiB and more go multipart
    static constexpr qint64 maximumUploadBytes = 1'992'294'400;     // 1,900 MiB
    static constexpr const char* tooLargeText = "Maximum 1,900 MiB per file (about 2 GB).";
    static constexpr const char* signInFirstText = "Sign in first.";
    static constexpr const char* partUrlMissingText = "A secure upload part URL was not returned.";
    static constexpr const char* invalidPlanText = "The secure upload plan was not valid.";
    static constexpr const char* pausedText = "Upload paused after repeated connection errors. ";

    using UploadProgress = std::function<void(double fraction)>;
    using UploadReserved = std::function<void(const QString& fileId)>;
    using UploadValidating = std::function<void()>;

    // Opens the server's batch for one upload run; the batch id, or none when the server gives none.
    QCoro::Task<std::optional<QString>> beginProjectUpload(QString projectId);
    // Closes it; `successful` tells whether every file meant for the batch was uploaded.
    QCoro::Task<void> completeProjectUpload(QString projectId, std::optional<QString> batchId, bool successful);
    // The server's scan items of the collection's recent uploads, each object as sent, in its order.
    QCoro::Task<std::vector<Json>> uploadScanStatus(QString projectId);
    QCoro::Task<void> dismissFailedUpload(QString projectId, QString fileId);

    // Sends one local file to object storage and registers it; the file id the backend stores it
    // under. Resumes an upload of the same unchanged file, collection and category that was cut off.
    // Each checkpoint change re-reads the file, so uploads running side by side keep each other's entries.
    QCoro::Task<QString> uploadFile(std::optional<QString> batchId, UploadCategory category, QString file,
                                    UploadProgress onProgress, UploaderProject project,
                                    UploadReserved onReserved = {}, UploadValidating onValidating = {},
                                    std::optional<QString> parentFileId = std::nullopt);
    QCoro::Task<QString> _uploadMultipart(std::optional<QString> batchId, UploadCategory category,
                                          QString contentType, QString file, UploadProgress onProgress,
                                          UploadReserved onReserved, UploadValidating onValidating,
                                          std::optional<QString> parentFileId, UploaderProject project, qint64 size);
    // Bytes [start, end) to the part URL, with up to three attempts (waits of 1 s and 2 s between).
    QCoro::Task<void> _uploadPartWithRetry(qint64 bytesDone, QString contentType, qint64 end, QString file,
                                           UploadProgress onProgress, qint64 start, qint64 size, QUrl url);
    // Whether the server has forgotten the reserved upload: only the server's own error replies
    // count, never a transport or local failure whose text happens to say "not found".
    static bool _isInactiveMultipartError(const std::exception& error);
    static QString _contentType(const QString& path);

    // ---- Linked collections (linked_collections.cpp) ----
    static constexpr const char* linkedWarningText =
        "One linked collection could not be loaded. Check your connection and refresh.";
    // The public-folder reader, made on first use over this backend's client.
    std::shared_ptr<MegaPublicFolderService> _linkedReaderOrNew();
    // Sign-out's linked release: aborts image loads, cancels linked downloads, deletes the preview
    // folder. Each step runs; the first error is raised at the end.
    void _releaseLinkedWork();
    std::shared_ptr<const RawPhoto> _linkedPhoto(const QString& projectId, const QString& fileId) const;
    // Deletes the preview folder (best-effort) and forgets it, unless a newer one replaced `creation`.
    void _forgetPreviewFolder(const std::shared_ptr<PreviewCacheCreation>& creation);
    // ---- end of linked collections ----

private:
    CreatorBackend(AuthClient* auth, const ServiceConfig& config);
    std::optional<QString> currentUid() const;

    // ---- Uploads: the checkpoint store, keyed for the signed-in user ----------------------------
    static QString _uploadCheckpointFile();
    // Throws FileSystemError when the file cannot be read, StateError "Sign in first." without a user.
    QString _uploadCheckpointKey(UploadCategory category, const QString& file, const UploaderProject& project) const;
    static Json _readUploadCheckpoints();
    static void _writeUploadCheckpoints(const Json& checkpoints);
    QCoro::Task<QString> uploadSingle(std::optional<QString> batchId, UploadCategory category, QString contentType,
                                      QString file, UploadProgress onProgress, UploadReserved onReserved,
                                      UploadValidating onValidating, std::optional<QString> parentFileId,
                                      UploaderProject project, qint64 size);

    ServiceConfig config_;
};

} // namespace vorqa
