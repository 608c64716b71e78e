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

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "platform/auth_client.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/service_config.h"
#include "vorqa_uploader/backend/desktop_session.h"
#include "vorqa_uploader/backend/project_client_assignment.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {

// Filled by the public-folder reader and the linked-collection features.
class MegaPublicFolderService;
class RawPhoto;
struct PreviewCacheCreation;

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
    // Remove wins over new image bytes; the new account keeps uid, e-mail and sharing revision.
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


    // The fields, in their order; the transfer features fill the linked-collection ones.
    QPointer<AuthClient> _auth;
    const std::optional<QString> _boundUid;
    const std::shared_ptr<HttpClient> _client;
    std::shared_ptr<MegaPublicFolderService> _linkedReader;
    std::map<QString, std::map<QString, std::shared_ptr<const RawPhoto>>> _linkedPhotos;
    std::map<QString, std::map<QString, QString>> _linkedCategories;
    std::map<QString, int> _activeLinkedDownloads; // photo id -> running downloads of it
    QStringList _linkedWarnings;
    std::optional<QString> _previewCacheDirectory;
    std::shared_ptr<PreviewCacheCreation> _previewCacheCreation;
    bool _invalidated = false;
    // Set by the session guard; run before DesktopSessionRevokedException for a revoked session.
    std::function<void()> onSessionRevoked;

    // ---- Linked collections (linked_collections.cpp) ----
    static constexpr const char* linkedWarningText =
        "One linked collection could not be loaded. Check your connection and refresh.";
    // The public-folder reader, made on first use over this backend's client.
    std::shared_ptr<MegaPublicFolderService> _linkedReaderOrNew();
    // Sign-out's linked release: aborts image loads, cancels linked downloads, deletes the preview
    // folder. Each step runs; the first error is raised at the end.
    void _releaseLinkedWork();
    // ---- end of linked collections ----

private:
    CreatorBackend(AuthClient* auth, const ServiceConfig& config);
    std::optional<QString> currentUid() const;

    ServiceConfig config_;
};

} // namespace vorqa
