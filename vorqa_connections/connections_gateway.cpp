/*
 * Turns calls on the sharing and trash gateways into named backend requests with JSON arguments,
 * and JSON replies into typed values. The gateway methods are not coroutines themselves: they hand
 * their call function to a free coroutine that copies it, so a pending request does not depend on
 * the gateway object. When parsing, some fields are required and others get a default. Two helpers
 * at the end turn errors and byte counts into text for display.
 */
#include "vorqa_connections/connections_gateway.h"

#include <cmath>
#include <limits>

#include <QRegularExpression>

#include "platform/errors.h"
#include "vorqa_auth/backend_functions.h"

namespace vorqa {
namespace {

namespace fn = backend_functions;

QString text(const Json& map, std::string_view key, const QString& fallback = {})
{
    // The fallback is used only when there is no value; an empty string that is present is kept.
    const auto value = optString(map, key);
    return value ? QString::fromStdString(*value) : fallback;
}

// One entry of another type rejects the whole list, so a result has as many entries as the list in
// the reply. objectsOf, by contrast, skips entries that do not fit.
QStringList requireStrings(const Json& map, std::string_view key)
{
    const Json list = requireArray(map, key);
    QStringList out;
    for (const Json& entry : list) {
        if (!entry.is_string()) throw TypeError("\"" + std::string(key) + "\" must hold only strings.");
        out.append(QString::fromStdString(entry.get<std::string>()));
    }
    return out;
}

std::vector<Json> objectsOf(const Json& reply, std::string_view key)
{
    std::vector<Json> out;
    // Absent or null is an empty list; another type is a TypeError, never an empty list (an empty
    // recipient list would allow every contact).
    const std::optional<Json> list = optArray(reply, key);
    if (!list) return out;
    for (const Json& entry : *list) {
        if (entry.is_object()) out.push_back(entry);
    }
    return out;
}

QCoro::Task<Json> loadWith(RequestFunction call)
{
    co_return co_await call(QString::fromUtf8(fn::getUserConnections), Json::object());
}

QCoro::Task<Json> previewWith(RequestFunction call, QString connectionId)
{
    co_return co_await call(QString::fromUtf8(fn::getBlockPreservationPreview),
                            Json{{"connectionId", connectionId.toStdString()}});
}

// The call function and the data are moved or copied into the coroutine's frame and live until the
// reply. The name stays a bare pointer, so callers must pass a string that lasts, as the
// backend_functions constants do.
QCoro::Task<void> sendWith(RequestFunction call, const char* name, Json data)
{
    co_await call(QString::fromUtf8(name), std::move(data));
}

QCoro::Task<std::vector<Json>> listWith(RequestFunction call)
{
    const Json reply = co_await call(QString::fromUtf8(fn::listTrashedCollections), Json::object());
    // The reply is parsed inside the coroutine, so a wrong type for "items" reaches the caller as
    // an exception from its await.
    co_return objectsOf(reply, "items");
}

} // namespace

SharingConnection SharingConnection::fromJson(const Json& map)
{
    SharingConnection out;
    out.blockedByOtherName = text(map, "blockedByOtherName");
    out.id = QString::fromStdString(requireString(map, "id"));
    out.displayName = text(map, "displayName", QStringLiteral("Vorqa World account"));
    out.email = text(map, "email");
    out.blockedByMe = isTrue(map, "blockedByMe");
    out.blockedByOther = isTrue(map, "blockedByOther");
    // Read for its type only.
    (void)optString(map, "role");
    return out;
}

SharedCollectionRef SharedCollectionRef::fromJson(const Json& map)
{
    SharedCollectionRef out;
    out.id = QString::fromStdString(requireString(map, "id"));
    out.name = text(map, "name", QStringLiteral("Collection"));
    out.sourceType = text(map, "sourceType", QStringLiteral("r2"));
    out.unavailable = isTrue(map, "unavailable");
    // A missing size becomes 0, so the result cannot tell an unknown size from an empty
    // collection.
    out.requiredBytes = optInt64(map, "requiredBytes").value_or(0);
    return out;
}

// Without a "recipientLimit" the limit is 1. A reply with neither key therefore has no recipients
// against a limit of 1, and allows() accepts any address.
CollectionSharingInfo::CollectionSharingInfo(const Json& reply)
    : recipientLimit(optInt64(reply, "recipientLimit").value_or(1)), recipients(objectsOf(reply, "recipients"))
{
}

// Below the limit anyone is allowed; once it is reached, only someone who is already a recipient.
// With a limit of 1 and one recipient whose uid is "u1", the linked uid "u1" passes, as does that
// recipient's address in any case, and others are turned down.
bool CollectionSharingInfo::allows(const QString& email, const QString& linkedUid) const
{
    // The size is cast to a signed type because a comparison with an unsigned one would turn a
    // negative limit into a huge number and allow everyone.
    if (static_cast<std::int64_t>(recipients.size()) < recipientLimit) return true;
    const QString wanted = email.trimmed().toLower();
    const std::string uid = linkedUid.toStdString();
    for (const Json& recipient : recipients) {
        const Json* recipientUid = member(recipient, "uid");
        // An empty linked uid must not match, or a contact without an account would pass for a
        // recipient whose uid is empty.
        if (!uid.empty() && recipientUid && recipientUid->is_string() && recipientUid->get<std::string>() == uid) {
            return true;
        }
        const Json* address = member(recipient, "email");
        if (!address) continue;
        // An address that is not a string is compared by its JSON text, so the number 7 is
        // compared as "7" and does not throw.
        const std::string addressText = address->is_string() ? address->get<std::string>() : address->dump();
        if (QString::fromStdString(addressText).toLower() == wanted) return true;
    }
    return false;
}

EditingRequest::EditingRequest(const Json& map)
    : id(QString::fromStdString(requireString(map, "id"))),
      modelUid(QString::fromStdString(requireString(map, "modelUid"))),
      modelName(QString::fromStdString(requireString(map, "modelName"))),
      projectId(QString::fromStdString(requireString(map, "projectId"))),
      collectionName(QString::fromStdString(requireString(map, "collectionName"))),
      createdAt(QDateTime::fromMSecsSinceEpoch(requireInt64(map, "createdAt"), Qt::LocalTime)),
      photoIds(requireStrings(map, "photoIds")),
      photoNames(requireStrings(map, "photoNames")),
      photoStatuses(requireStrings(map, "photoStatuses")),
      status(QString::fromStdString(requireString(map, "status")))
{
}

QCoro::Task<Json> ConnectionsGateway::load() const
{
    return loadWith(call);
}

QCoro::Task<Json> ConnectionsGateway::preview(const SharingConnection& connection) const
{
    return previewWith(call, connection.id);
}

QCoro::Task<void> ConnectionsGateway::setBlocked(const SharingConnection& connection, bool blocked,
                                                 bool requireSaved) const
{
    return sendWith(call, fn::setUserBlock,
                    Json{{"connectionId", connection.id.toStdString()},
                         {"blocked", blocked},
                         {"requireSaved", requireSaved}});
}

QCoro::Task<void> ConnectionsGateway::copy(const QString& projectId) const
{
    return sendWith(call, fn::copySharedProjectToPersonalSpace, Json{{"projectId", projectId.toStdString()}});
}

QCoro::Task<void> ConnectionsGateway::add(const QString& displayName, const QString& email) const
{
    return sendWith(call, fn::createCreatorClient,
                    Json{{"displayName", displayName.toStdString()}, {"email", email.toStdString()}});
}

QCoro::Task<std::vector<Json>> CollectionTrashGateway::list() const
{
    return listWith(call);
}

// The confirmation word is filled in here whatever the user did, so the caller must have asked
// first, as trashCollectionWithConfirmation does.
QCoro::Task<void> CollectionTrashGateway::trash(const QString& projectId) const
{
    return sendWith(call, fn::trashCollection, Json{{"projectId", projectId.toStdString()}, {"confirmation", "delete"}});
}

QCoro::Task<void> CollectionTrashGateway::restore(const QString& projectId) const
{
    return sendWith(call, fn::restoreTrashedCollection, Json{{"projectId", projectId.toStdString()}});
}

QString _error(const std::exception& error)
{
    return withoutStatePrefix(textForm(error));
}

// Units are decimal, and a value on the limit takes the larger one: 1'000'000'000 gives "1.00 GB",
// 999'999 gives "999999 B" and 12.9 gives "12 B". The unit is chosen before rounding, so
// 999'960'000 gives "1000.0 MB".
QString _bytes(double bytes)
{
    if (bytes >= 1'000'000'000) return QString::number(bytes / 1'000'000'000, 'f', 2) + QStringLiteral(" GB");
    if (bytes >= 1'000'000) return QString::number(bytes / 1'000'000, 'f', 1) + QStringLiteral(" MB");
    // Cut toward zero; NaN and figures below the 64-bit range cannot be converted, so they clamp.
    constexpr double lowest = -9223372036854775808.0;
    const double whole = std::isnan(bytes) ? 0.0 : std::trunc(bytes);
    // Only the lower end needs a clamp, since values from 1'000'000 up have already returned;
    // negative infinity is caught here too.
    const auto value = whole <= lowest ? std::numeric_limits<qint64>::min() : static_cast<qint64>(whole);
    return QString::number(value) + QStringLiteral(" B");
}

} // namespace vorqa
