// The recipient pool with blocking, the collection trash and the acceptable-use acknowledgement,
// kept per uid in AccountDocuments. Pool entries are the document's "connections" followed by its
// recipients ("clients", which "createCreatorClient" adds) that are not connections already.
// Blocking a connection moves the collections it shares ("sharedProjectIds") out of
// "sharedProjects" into "blockedSharedProjects" until it is unblocked.
#include "local_service/account_documents.h"

#include "local_service/features.h"

namespace vorqa::local {
namespace {

// Dereferences caller without a check, so it may be used only where the call is known to carry
// one. The handlers below are all registered with needsToken=true.
const std::string& uidOf(const FunctionCall& call)
{
    return call.caller->uid;
}

// An argument that optString does not deliver becomes "", so handlers compare or look up an empty
// string instead of failing here.
std::string stringArg(const FunctionCall& call, std::string_view key)
{
    return optString(call.data, key).value_or("");
}

// Throws rather than returns, and [[noreturn]] lets callers use a pointer right after its null
// check and lets handler lambdas end in a refusal without a return value.
[[noreturn]] void refuse(std::string message, const char* status, int httpStatus)
{
    throw FunctionError{std::move(message), status, {}, httpStatus};
}

// Creates the list on first use and replaces a value of another type with an empty array, so
// callers can iterate or append without checking. Because it may add a member, even a lookup
// through it can change the document.
Json& listOf(Json& document, const char* key)
{
    if (!document[key].is_array()) document[key] = Json::array();
    return document[key];
}

// The contains test has to come before the lookup, because operator[] on a const object requires
// the key to exist. Ids match only as strings: a numeric 7 is not equal to "7".
bool hasId(const Json& entry, const std::string& id)
{
    return entry.is_object() && entry.contains("id") && entry["id"].is_string() && entry["id"] == id;
}

// Missing and non-numeric members count as 0, which lets the storage sums run on incomplete
// documents. A fractional value is cut to its whole part.
std::int64_t number(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value && value->is_number() ? value->get<std::int64_t>() : 0;
}

// Gives a recipient the same shape as a stored connection. Its sharedProjectIds is always empty
// here, while the block flags are carried over so that a block set on the stored recipient shows
// up in the pool.
Json connectionOfClient(const Json& client)
{
    return Json{{"id", client.value("id", Json(""))},
                {"displayName", client.value("displayName", Json(""))},
                {"email", client.value("email", Json(""))},
                {"role", "client"},
                {"blockedByMe", isTrue(client, "blockedByMe")},
                {"blockedByOther", isTrue(client, "blockedByOther")},
                {"blockedByOtherName", client.value("blockedByOtherName", Json(""))},
                {"sharedProjectIds", Json::array()}};
}

// Builds copies, so changes to the result do not reach the document; findPoolEntry is the way to a
// stored entry. With connections [a] and clients [a, b] the pool is [a, b], and the stored
// connection wins for a.
Json poolOf(Json& document)
{
    Json pool = Json::array();
    for (const Json& connection : listOf(document, "connections")) {
        if (connection.is_object()) pool.push_back(connection);
    }
    for (const Json& client : listOf(document, "clients")) {
        // The id is converted to a string below, so recipients without a string id are left out.
        // Connections only need to be objects.
        if (!client.is_object() || !client.contains("id") || !client["id"].is_string()) continue;
        const std::string id = client["id"];
        bool known = false;
        // Compares against the growing pool, so a second recipient with the same id is dropped as
        // well.
        for (const Json& entry : pool) known = known || hasId(entry, id);
        if (!known) pool.push_back(connectionOfClient(client));
    }
    return pool;
}

// The pool entry with this id, as stored (a connection or a recipient), or nullptr.
Json* findPoolEntry(Json& document, const std::string& id)
{
    // Connections are searched first, matching the precedence in poolOf when an id is in both
    // lists.
    for (const char* list : {"connections", "clients"}) {
        for (Json& entry : listOf(document, list)) {
            if (hasId(entry, id)) return &entry;
        }
    }
    return nullptr;
}

std::vector<std::string> sharedIdsOf(const Json& connection)
{
    std::vector<std::string> ids;
    const Json* list = member(connection, "sharedProjectIds");
    if (!list || !list->is_array()) return ids;
    // Entries that are not strings are skipped, since converting them would throw.
    for (const Json& id : *list) {
        if (id.is_string()) ids.push_back(id);
    }
    return ids;
}

// A personal copy repeats the shared collection's members apart from id, space, dates and the sharer's name.
bool copiedToPersonalSpace(Json& document, const Json& shared)
{
    // Takes the project by value, so erasing keys leaves the stored collection untouched. Every
    // member not erased takes part in the comparison: a personal copy whose name was changed later
    // no longer counts as a copy.
    const auto comparable = [](Json project) {
        for (const char* key : {"id", "spaceType", "privateCollection", "createdAt", "sourceCreatorName"}) project.erase(key);
        return project;
    };
    const Json wanted = comparable(shared);
    for (const Json& personal : listOf(document, "personalProjects")) {
        if (personal.is_object() && comparable(personal) == wanted) return true;
    }
    return false;
}

// The shared collections of a connection, wherever they lie now.
std::vector<Json> sharedCollectionsOf(Json& document, const Json& connection)
{
    std::vector<Json> out;
    // The ids are copied out before listOf can add a member to the document. Results are copies
    // too, and follow the order of the ids; an id found in neither list yields nothing.
    for (const std::string& id : sharedIdsOf(connection)) {
        for (const char* list : {"sharedProjects", "blockedSharedProjects"}) {
            for (const Json& project : listOf(document, list)) {
                if (hasId(project, id)) out.push_back(project);
            }
        }
    }
    return out;
}

// Splits the source list in two and keeps the order within each part. With from = [p1, p2, p3] and
// ids = [p1, p3], from becomes [p2] and p1, p3 are appended to the target. Ids absent from the
// source are ignored, so repeating the same move adds no duplicates.
void moveProjects(Json& document, const std::vector<std::string>& ids, const char* from, const char* to)
{
    Json moved = Json::array();
    Json kept = Json::array();
    for (Json& project : listOf(document, from)) {
        bool moving = false;
        for (const std::string& id : ids) moving = moving || hasId(project, id);
        (moving ? moved : kept).push_back(project);
    }
    document[from] = kept;
    for (Json& project : moved) listOf(document, to).push_back(std::move(project));
}

// Null stands for "no version configured", which getAcceptableUseStatus uses to leave the version
// out of its reply.
Json acceptableUseVersion(LocalService& service)
{
    const Json config = service.config();
    return config.is_object() && config.contains("acceptableUseVersion") ? config["acceptableUseVersion"] : Json();
}

} // namespace

void installConnections(LocalService& service)
{
    auto documents = service.feature<AccountDocuments>();
    const auto fn = [&service](const char* name, LocalService::FunctionHandler handler) {
        service.registerFunction(name, std::move(handler), /*needsToken=*/true);
    };

    // Goes through update although it only reports, because poolOf may create the two lists in the
    // document.
    fn("getUserConnections", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [](Json& document) { return Json{{"connections", poolOf(document)}}; });
    });

    // Works out whether the collections shared by a connection would fit into the caller's storage
    // if saved before a block. Nothing is copied or blocked here.
    fn("getBlockPreservationPreview", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            Json* connection = findPoolEntry(document, stringArg(call, "connectionId"));
            if (!connection) refuse("The connection was not found.", "NOT_FOUND", 404);
            Json projects = Json::array();
            std::int64_t required = 0;
            for (const Json& project : sharedCollectionsOf(document, *connection)) {
                const bool copied = copiedToPersonalSpace(document, project);
                // A collection already copied to Personal Space needs no further room. With shared
                // collections of 200 and 300 bytes, the second already copied, required is 200.
                const std::int64_t bytes = copied ? 0 : number(project, "totalBytes");
                required += bytes;
                // The id can be read directly because sharedCollectionsOf returns only projects
                // that passed hasId.
                projects.push_back(Json{{"id", project["id"]},
                                        {"name", project.value("name", Json("Collection"))},
                                        {"sourceType", project.value("sourceType", Json("r2"))},
                                        {"unavailable", isTrue(project, "unavailable")},
                                        {"requiredBytes", bytes},
                                        {"supported", true}});
            }
            const Json usage = document.value("usage", Json::object());
            const Json subscription = document.value("subscription", Json::object());
            const std::int64_t stored = number(usage, "storedBytes");
            const std::int64_t reserved = number(usage, "reservedBytes");
            const std::int64_t limit = number(subscription, "storageLimitBytes");
            // Reserved bytes count as used, and an exact fit is allowed: 600 stored + 100 reserved
            // + 200 required fits a limit of 900. A missing limit reads as 0, so canSave is then
            // false as soon as any bytes are counted.
            return Json{{"projects", projects},
                        {"canSave", stored + reserved + required <= limit},
                        {"requiredBytes", required},
                        {"storedBytes", stored},
                        {"reservedBytes", reserved},
                        {"storageLimitBytes", limit}};
        });
    });

    fn("setUserBlock", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            Json* connection = findPoolEntry(document, stringArg(call, "connectionId"));
            if (!connection) refuse("The connection was not found.", "NOT_FOUND", 404);
            const bool blocked = isTrue(call.data, "blocked");
            // The connection keeps its sharedProjectIds while blocked; unblocking relies on them
            // to find the same collections again.
            const std::vector<std::string> ids = sharedIdsOf(*connection);
            // requireSaved matters only when blocking. One collection without a personal copy
            // refuses the whole call, before the flag is set or anything is moved.
            if (blocked && isTrue(call.data, "requireSaved")) {
                for (const Json& project : sharedCollectionsOf(document, *connection)) {
                    if (!copiedToPersonalSpace(document, project)) {
                        refuse("Save every shared collection to Personal Space before blocking.",
                               "FAILED_PRECONDITION", 400);
                    }
                }
            }
            (*connection)["blockedByMe"] = blocked;
            if (blocked) {
                moveProjects(document, ids, "sharedProjects", "blockedSharedProjects");
            } else {
                moveProjects(document, ids, "blockedSharedProjects", "sharedProjects");
            }
            return Json::object();
        });
    });

    // Kept in the document's "abuseReports" for the tests to read back.
    fn("reportAbuse", [documents](const FunctionCall& call) {
        // Reports accumulate, repeated ones included, and arguments that were not given are stored
        // as empty strings.
        return documents->update(uidOf(call), [&call](Json& document) {
            listOf(document, "abuseReports")
                .push_back(Json{{"targetUid", stringArg(call, "targetUid")},
                                {"reason", stringArg(call, "reason")},
                                {"description", stringArg(call, "description")}});
            return Json::object();
        });
    });

    fn("trashCollection", [documents](const FunctionCall& call) {
        // The word must match exactly, so "Delete" is refused too, and this is settled before the
        // document is opened.
        if (stringArg(call, "confirmation") != "delete") {
            refuse("Type delete to confirm.", "INVALID_ARGUMENT", 400);
        }
        return documents->update(uidOf(call), [&call](Json& document) {
            const std::string id = stringArg(call, "projectId");
            // Runs before the search below, so an id that is also in sharedProjects is refused
            // even if the caller's own lists contain it.
            for (const Json& project : listOf(document, "sharedProjects")) {
                if (hasId(project, id)) refuse("Only the owner can move this collection to Trash.", "PERMISSION_DENIED", 403);
            }
            // Made first: adding a member to the document moves its other members.
            listOf(document, "trashedCollections");
            for (const char* list : {"projects", "personalProjects"}) {
                Json& entries = listOf(document, list);
                for (auto it = entries.begin(); it != entries.end(); ++it) {
                    if (!hasId(*it, id)) continue;
                    // The name of the source list is stored beside the project, since
                    // restoreTrashedCollection needs it to put the collection back. The copy must
                    // be made before the erase destroys the entry.
                    listOf(document, "trashedCollections").push_back(Json{{"list", list}, {"project", *it}});
                    entries.erase(it);
                    // Returning at once is required as well as sufficient: erase invalidates the
                    // iterator, and only the first match is moved.
                    return Json::object();
                }
            }
            refuse("The collection was not found.", "NOT_FOUND", 404);
        });
    });

    fn("listTrashedCollections", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [](Json& document) {
            Json items = Json::array();
            // Each trash entry wraps its collection under "project", so the fields are read from
            // there and not from the entry itself.
            for (const Json& entry : listOf(document, "trashedCollections")) {
                const Json project = entry.value("project", Json::object());
                items.push_back(Json{{"id", project.value("id", Json(""))},
                                     {"name", project.value("name", Json("Collection"))},
                                     {"totalBytes", number(project, "totalBytes")}});
            }
            return Json{{"items", items}};
        });
    });

    fn("restoreTrashedCollection", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            const std::string id = stringArg(call, "projectId");
            Json& trashed = listOf(document, "trashedCollections");
            for (auto it = trashed.begin(); it != trashed.end(); ++it) {
                // A copy, because the erase below removes the entry it comes from.
                const Json project = it->value("project", Json::object());
                if (!hasId(project, id)) continue;
                const std::string list = it->value("list", std::string("projects"));
                trashed.erase(it);
                // Any recorded list other than "personalProjects" leads to "projects". The
                // collection is appended at the end, not at its former position. The trashed
                // reference is not used after this call, which may add a list to the document.
                listOf(document, list == "personalProjects" ? "personalProjects" : "projects").push_back(project);
                return Json::object();
            }
            refuse("The collection is not in Collection Trash.", "NOT_FOUND", 404);
        });
    });

    fn("getAcceptableUseStatus", [documents, &service](const FunctionCall& call) {
        const Json version = acceptableUseVersion(service);
        const Json document = documents->read(uidOf(call));
        const Json* accepted = member(document, "acceptableUse");
        // Acceptance holds only for the version it was given for: after accepting "1", a
        // configured "2" makes this false until the user acknowledges again. Without a stored
        // acknowledgement it is false even when no version is configured.
        Json reply{{"accepted", accepted && accepted->is_object() && accepted->value("version", Json()) == version}};
        if (!version.is_null()) reply["version"] = version;
        return reply;
    });

    fn("acknowledgeAcceptableUse", [documents](const FunctionCall& call) {
        if (!isTrue(call.data, "accepted")) refuse("Agree to the acceptable-use rules to continue.", "INVALID_ARGUMENT", 400);
        // Records the version the caller sent, not the configured one; the comparison is left to
        // getAcceptableUseStatus. A new acknowledgement replaces the previous one, so no list of
        // accepted versions builds up.
        const Json version = call.data.value("version", Json());
        documents->update(uidOf(call), [&version](Json& document) {
            document["acceptableUse"] = Json{{"version", version}};
            return Json();
        });
        return Json::object();
    });
}

} // namespace vorqa::local
