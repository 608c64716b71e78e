#pragma once
// The recipient pool, blocking and the collection trash, reached through a request function only
// (no backend object), and the small value classes read from their replies. The gateways are
// copyable; each operation copies the request function, so a temporary gateway may go away while
// its request is still waiting.

#include <cstdint>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "platform/json.h"
#include "platform/ui/messages.h"
#include "vorqa_auth/request_function.h"

namespace vorqa {

// One entry of the recipient pool.
class SharingConnection {
public:
    static SharingConnection fromJson(const Json& map);

    QString blockedByOtherName;
    QString id;
    QString displayName;
    QString email;
    bool blockedByMe = false;
    bool blockedByOther = false;
};

// A collection shared between the account and a connection, as a block preview lists it.
class SharedCollectionRef {
public:
    static SharedCollectionRef fromJson(const Json& map);

    QString id;
    QString name;
    QString sourceType;
    bool unavailable = false;
    std::int64_t requiredBytes = 0;
};

// The recipients of one collection and the plan's limit ("getCreatorProjectRecipients").
class CollectionSharingInfo {
public:
    explicit CollectionSharingInfo(const Json& reply);

    // Whether the collection may be shared with this contact: below the limit anybody, at it only
    // a contact who already is a recipient (a reminder).
    bool allows(const QString& email, const QString& linkedUid) const;

    std::int64_t recipientLimit = 1;
    std::vector<Json> recipients;
};

// One editing request of a recipient ("listMyCollectionEditingRequests"); every member required.
class EditingRequest {
public:
    explicit EditingRequest(const Json& map);

    QString id;
    QString modelUid;
    QString modelName;
    QString projectId;
    QString collectionName;
    QDateTime createdAt;
    // The three lists run in parallel.
    QStringList photoIds;
    QStringList photoNames;
    QStringList photoStatuses;
    QString status;
};

struct ConnectionsGateway {
    RequestFunction call;

    // The "getUserConnections" reply unchanged; "connections" lists the pool.
    QCoro::Task<Json> load() const;
    // The "getBlockPreservationPreview" reply unchanged.
    QCoro::Task<Json> preview(const SharingConnection& connection) const;
    QCoro::Task<void> setBlocked(const SharingConnection& connection, bool blocked, bool requireSaved = false) const;
    QCoro::Task<void> copy(const QString& projectId) const;
    QCoro::Task<void> add(const QString& displayName, const QString& email) const;
};

struct CollectionTrashGateway {
    RequestFunction call;

    // The trashed collections: the reply's "items" objects, copied.
    QCoro::Task<std::vector<Json>> list() const;
    // Always sends the confirmation "delete"; the dialog checked what the user typed.
    QCoro::Task<void> trash(const QString& projectId) const;
    QCoro::Task<void> restore(const QString& projectId) const;
};

// The text form of a failure without a leading "Bad state: " or "StateError: ".
QString _error(const std::exception& error);
// Byte figures of the pool screens: whole bytes, then MB with one decimal, GB with two.
QString _bytes(double bytes);

} // namespace vorqa
