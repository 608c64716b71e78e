#pragma once
// The workspace snapshot: plan and usage, the recipient pool, every collection the account sees and
// its delivery defaults. Immutable; shared by reference between the backend and the screens.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/json.h"

namespace vorqa {

template <typename T>
using SharedList = std::shared_ptr<const std::vector<T>>;

// One collection as the screens show it.
struct UploaderProject {
    QString id;
    QString name = u"Collection"_qs;
    QString clientName;
    std::int64_t totalBytes = 0;
    std::optional<QDateTime> createdAt;
    QString source = u"r2"_qs;          // "r2" hosted, "mega" linked
    QString creatorName;
    QString spaceType = u"creator"_qs;  // "creator" or "personal"
    bool privateCollection = false;
    QString clientId;
    QString location;
    QString shootDate;
    QStringList models;
    QString makeupArtist;
    std::int64_t rawPhotoCount = 0;
    std::int64_t rawVideoCount = 0;
    std::int64_t signatureEditCount = 0;
    std::int64_t sharedRecipientCount = 0;
    bool rawSharingEnabled = false;

    // The creator's name, or "Not provided".
    QString photographerName() const;
};

// A collection object of the reply as a hosted collection; anything but an object reads as {}.
UploaderProject projectFrom(const Json& value);

// A contact of the creator's recipient pool.
struct UploaderClient {
    QString id;
    QString displayName = u"Recipient"_qs;
    QString email;
    QString linkedUid;
    bool blocked = false;

    static UploaderClient fromJson(const Json& map);
};

enum class WatermarkContentKind { text, logo };
QString wireName(WatermarkContentKind kind);

struct UploaderWatermarkSettings {
    bool rawEnabled = false;
    bool signatureEnabled = false;
    WatermarkContentKind kind = WatermarkContentKind::logo;
    QString text;
    double opacity = 0.72;   // 0.1 to 1.0
    double scale = 0.22;     // 0.08 to 0.6
    double positionX = 0.82; // 0 to 1
    double positionY = 0.86; // 0 to 1
    std::optional<QString> logoUrl;

    bool hasLogo() const;
    // Out-of-range values move to the nearer bound; only a wrong JSON type fails.
    static UploaderWatermarkSettings fromJson(const Json& map);
};

struct UploaderInstagramSettings {
    QString caption;
    QString hashtags;
    QString mentions;
    QString credits;
    bool watermarkEnabled = false;

    static UploaderInstagramSettings fromJson(const Json& map);
};

struct UploaderWorkspace {
    SharedList<QString> linkedWarnings = std::make_shared<const std::vector<QString>>();
    bool subscriptionActive = false;
    std::int64_t storedBytes = 0;
    std::int64_t reservedBytes = 0;
    SharedList<UploaderClient> clients = std::make_shared<const std::vector<UploaderClient>>();
    SharedList<UploaderProject> projects = std::make_shared<const std::vector<UploaderProject>>();
    UploaderWatermarkSettings watermark;
    UploaderInstagramSettings instagramPublishing;
    QString profileType = u"client"_qs;
    SharedList<UploaderProject> sharedProjects = std::make_shared<const std::vector<UploaderProject>>();
    SharedList<UploaderProject> personalProjects = std::make_shared<const std::vector<UploaderProject>>();
    std::int64_t sharingLimit = 1;
    std::int64_t storageLimitBytes = 0;
    QString storageLabel = u"No storage plan"_qs;
    std::optional<QString> provider;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> graceEndsAt;

    // The snapshot of a "getDesktopWorkspace" reply; the linked collections follow the shared ones.
    // A present member of the wrong JSON type, or a collection or client without "id", is a TypeError.
    static std::shared_ptr<const UploaderWorkspace> fromReply(const Json& reply,
                                                             std::vector<UploaderProject> linkedProjects = {},
                                                             std::vector<QString> linkedWarnings = {});

    bool isCreator() const;
    // Own, shared and Personal Space collections, newest first, ties by id (UTF-16 order).
    std::vector<UploaderProject> collections() const;

    bool isTrial() const;
    bool isFree() const;
    // Evaluated at every call: the plan stops being usable at its expiry without a reload.
    bool canUseStorage(const QDateTime& now = QDateTime::currentDateTime()) const;
    std::int64_t totalStorageBytes(const QDateTime& now = QDateTime::currentDateTime()) const;
    std::int64_t remainingStorageBytes(const QDateTime& now = QDateTime::currentDateTime()) const;
    double storageUsedFraction(const QDateTime& now = QDateTime::currentDateTime()) const;
    // Stored plus reserved bytes (saturating); above totalStorageBytes the account is over its limit.
    std::int64_t usedStorageBytes() const;

    // This snapshot with the plan fields of a "getCreatorEntitlement" reply; everything else shared.
    std::shared_ptr<const UploaderWorkspace> withSubscription(const Json& plan) const;
};

using UploaderWorkspacePtr = std::shared_ptr<const UploaderWorkspace>;

} // namespace vorqa
