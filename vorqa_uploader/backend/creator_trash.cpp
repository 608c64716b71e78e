/*
 * Implements the file trash of a collection: listing it, moving a file into it, restoring an item,
 * deleting one for good and emptying it. Each operation is a coroutine that sends one named call
 * through the backend and turns the reply into items, a byte count or nothing. The reply readers
 * are strict about ids and types but fill in defaults for some absent values. A reader's TypeError
 * reaches the caller in the same way as a failed call does.
 */
#include "vorqa_uploader/backend/creator_trash.h"

#include <cmath>

#include "platform/errors.h"
#include "vorqa_auth/backend_functions.h"
#include "vorqa_uploader/backend/creator_backend.h"

namespace vorqa {
namespace {

namespace fn = backend_functions;

// Milliseconds since 1970 as a local time; outside the representable range a TypeError naming the
// key (checked on the number as sent, before any conversion).
std::optional<QDateTime> optTime(const Json& map, std::string_view key)
{
    const std::optional<std::int64_t> ms = optEpochMs(map, key);
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::LocalTime);
}

// The id's key is a parameter because a listed entry calls it "id" and a trash reply "trashId". A
// missing or non-string id throws. An absent size counts as 0, a fraction is cut off (12.7 gives
// 12) and a huge number saturates.
CreatorTrashItem commonFields(const Json& map, const char* idKey)
{
    CreatorTrashItem item;
    item.trashId = QString::fromStdString(requireString(map, idKey));
    item.totalBytes = optInt64(map, "totalBytes").value_or(0);
    return item;
}

std::int64_t releasedBytes(const Json& reply)
{
    return optInt64(reply, "releasedBytes").value_or(0);
}

} // namespace

CreatorTrashItem CreatorTrashItem::fromListed(const Json& map)
{
    CreatorTrashItem item = commonFields(map, "id");
    if (const auto name = optString(map, "rootName")) item.rootName = QString::fromStdString(*name);
    // A listed item without an expiry gets time 0, the start of 1970, and not an invalid
    // QDateTime.
    item.expiresAt = optTime(map, "expiresAt").value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime));
    return item;
}

CreatorTrashItem CreatorTrashItem::fromTrashReply(const Json& map)
{
    // Any "rootName" in this reply is ignored, so the item keeps the default name "File".
    CreatorTrashItem item = commonFields(map, "trashId");
    const auto expires = optTime(map, "expiresAt");
    if (!expires) throw TypeError("\"expiresAt\" is required.");
    item.expiresAt = *expires;
    return item;
}

QCoro::Task<std::vector<CreatorTrashItem>> CreatorBackend::listCreatorTrash(QString projectId)
{
    // Holds the backend across the wait, as the other operations here do. The arguments are taken
    // by value for the same reason: a coroutine's frame keeps copies, whereas references could
    // dangle once the caller has moved on.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    const Json reply = co_await self->_call(QString::fromUtf8(fn::listCreatorTrash),
                                            Json{{"projectId", projectId.toStdString()}});
    std::vector<CreatorTrashItem> items;
    // An absent or null "items" gives an empty list.
    if (const auto list = optArray(reply, "items")) {
        for (const Json& entry : *list) {
            // Entries that are not objects are skipped, but an object without an id throws and
            // fails the whole list: [1, {"id":"a"}] gives one item, and [{"id":"a"},
            // {"rootName":"x"}] gives an error.
            if (entry.is_object()) items.push_back(CreatorTrashItem::fromListed(entry));
        }
    }
    co_return items;
}

QCoro::Task<CreatorTrashItem> CreatorBackend::trashCreatorFile(QString fileId, bool includeSignatureEdits,
                                                               QString projectId, QString notificationGroupId)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    Json data{{"projectId", projectId.toStdString()},
              {"fileId", fileId.toStdString()},
              {"includeSignatureEdits", includeSignatureEdits}};
    // The key is left out when there is no group, so the server never receives an empty id.
    if (!notificationGroupId.isEmpty()) data["notificationGroupId"] = notificationGroupId.toStdString();
    const Json reply = co_await self->_call(QString::fromUtf8(fn::trashCreatorFile), std::move(data));
    co_return CreatorTrashItem::fromTrashReply(reply);
}

QCoro::Task<void> CreatorBackend::restoreCreatorTrashItem(QString trashId)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    // The reply's content is not used; a failure arrives as an exception from the call.
    co_await self->_call(QString::fromUtf8(fn::restoreCreatorTrashItem), Json{{"trashId", trashId.toStdString()}});
}

QCoro::Task<std::int64_t> CreatorBackend::permanentlyDeleteCreatorTrashItem(QString trashId)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    const Json reply = co_await self->_call(QString::fromUtf8(fn::permanentlyDeleteCreatorTrashItem),
                                            Json{{"trashId", trashId.toStdString()}});
    // Returns the bytes freed by the deletion, or 0 if the reply does not say.
    co_return releasedBytes(reply);
}

QCoro::Task<std::int64_t> CreatorBackend::emptyCreatorTrash(QString projectId)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    const Json reply = co_await self->_call(QString::fromUtf8(fn::emptyCreatorTrash),
                                            Json{{"projectId", projectId.toStdString()}});
    co_return releasedBytes(reply);
}

} // namespace vorqa
