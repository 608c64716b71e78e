// A collection's file trash. Trashing a file moves it, its children (previews, conversions) and,
// when asked, the Signature Edits of the same base name out of the collection: their records stay in
// the object store under a project key of the trash item, so the manifest and file addresses no
// longer see them while their bytes keep counting as stored. Items expire 30 days after trashing
// (not enforced here). Deleting for good removes the records and lowers "storedBytes".
#include "local_service/account_documents.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <openssl/rand.h>

#include "local_service/features.h"
#include "local_service/object_store.h"

namespace vorqa::local {
namespace {

// The LL suffix makes the product 64-bit: 30 * 86,400,000 is 2,592,000,000, more than a 32-bit int
// holds.
constexpr std::int64_t keepMs = 30LL * 86'400'000;

// Counts from the epoch on the system clock, because the sum with keepMs goes out to the client as
// "expiresAt".
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string newTrashId()
{
    unsigned char raw[10];
    // The buffer starts uninitialized, so a failed draw has to throw: an id built from it would
    // not be random and could repeat.
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random");
    static constexpr char digits[] = "0123456789abcdef";
    std::string id = "trash-";
    for (unsigned char c : raw) {
        // High half first: the byte 0x3f adds '3', then 'f'. Ten bytes give twenty digits, so an
        // id is 26 characters long with its prefix.
        id += digits[c >> 4];
        id += digits[c & 15];
    }
    return id;
}

[[noreturn]] void notFound(const std::string& what)
{
    throw FunctionError{what + " was not found.", "NOT_FOUND", {}, 404};
}

// A project key no collection id can take (ids never hold a slash).
std::string trashProjectKey(const std::string& trashId)
{
    return "trash/" + trashId;
}

// Cuts at the last dot only: "a.b.jpg" gives "a.b". A name without a dot, or with its only dot in
// front like ".hidden", is returned whole, so it never becomes empty by the cut.
std::string baseName(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A record without an owner is visible to every caller; one with an owner only to that user.
bool visibleTo(const StoredObject& record, const std::string& uid)
{
    return record.uid.empty() || record.uid == uid;
}

// The file ids and the byte total are fixed when the file is trashed. Restoring and deleting work
// from them and do not search by parent or base name again.
struct TrashItem {
    std::string id;
    std::string uid;
    // Where the files came from. Their records name the trash key meanwhile, so restoring depends
    // on this field.
    std::string projectId;
    std::string rootName;
    std::int64_t totalBytes = 0;
    std::int64_t expiresAt = 0;
    bool includeSignatureEdits = false;
    std::string notificationGroupId;
    std::vector<std::string> fileIds;
};

struct CreatorTrashState {
    std::mutex mutex;
    std::vector<TrashItem> items;

    // Removes and returns the caller's item with this id; 404 when there is none.
    TrashItem take(const std::string& uid, const std::string& trashId)
    {
        // Finding and erasing happen under one lock. Of two calls for the same item one gets it
        // and the other a 404, so its bytes cannot be released twice.
        std::lock_guard lock(mutex);
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const TrashItem& item) { return item.uid == uid && item.id == trashId; });
        if (it == items.end()) notFound("The trash item");
        TrashItem item = std::move(*it);
        items.erase(it);
        return item;
    }
};

Json listed(const TrashItem& item)
{
    return Json{{"id", item.id},
                {"rootName", item.rootName},
                {"totalBytes", item.totalBytes},
                {"expiresAt", item.expiresAt},
                {"projectId", item.projectId},
                {"includeSignatureEdits", item.includeSignatureEdits}};
}

// The records that go with a file: itself, its children and (with the flag) the Signature Edits of
// its base name with their children.
std::vector<StoredObject> membersOf(const ObjectStore& store, const StoredObject& file, bool withEdits,
                                    const std::string& uid)
{
    const std::vector<StoredObject> all = store.projectObjects(file.projectId);
    // The first pass collects top-level records, the second adds their direct children. Both read
    // the same snapshot.
    std::vector<std::string> roots{file.fileId};
    if (withEdits) {
        for (const StoredObject& record : all) {
            // An edit must be top-level, visible to the caller and in a category that starts with
            // "signature_". With "beach.jpg" as the file, an edit named "beach.png" matches, since
            // both base names are "beach".
            if (record.fileId != file.fileId && record.parentFileId.empty() && visibleTo(record, uid) &&
                record.category.rfind("signature_", 0) == 0 && baseName(record.name) == baseName(file.name)) {
                roots.push_back(record.fileId);
            }
        }
    }
    std::vector<StoredObject> members;
    for (const StoredObject& record : all) {
        // Stopping at the first matching root lists a record once, so its size is counted once in
        // the item's total.
        for (const std::string& root : roots) {
            if (record.fileId == root || record.parentFileId == root) {
                members.push_back(record);
                break;
            }
        }
    }
    return members;
}

// Deletes an item's records for good and lowers the account's stored bytes; returns the bytes.
std::int64_t release(ObjectStore& store, AccountDocuments& documents, const TrashItem& item)
{
    // Callers take the item out of the trash list first; calling this twice for one item would
    // subtract its bytes twice.
    for (const std::string& fileId : item.fileIds) store.remove(fileId);
    documents.update(item.uid, [&item](Json& document) {
        Json& usage = document["usage"];
        // operator[] creates a missing member as null, and that or any other non-object is
        // replaced before members are read from it.
        if (!usage.is_object()) usage = Json::object();
        const Json stored = usage.value("storedBytes", Json(0));
        // A missing or non-numeric total counts as 0.
        const std::int64_t before = stored.is_number() ? stored.get<std::int64_t>() : 0;
        // The total stops at zero: 500 stored bytes less an item of 800 gives 0, not -300.
        usage["storedBytes"] = std::max<std::int64_t>(0, before - item.totalBytes);
        for (const char* list : {"projects", "personalProjects"}) {
            if (!document[list].is_array()) continue;
            for (Json& project : document[list]) {
                if (!project.is_object() || project.value("id", Json()) != item.projectId) continue;
                const Json total = project.value("totalBytes", Json(0));
                const std::int64_t was = total.is_number() ? total.get<std::int64_t>() : 0;
                // The collection's own total falls here too and not at trashing, which leaves the
                // account document untouched.
                project["totalBytes"] = std::max<std::int64_t>(0, was - item.totalBytes);
            }
        }
        return Json();
    });
    return item.totalBytes;
}

} // namespace

void installCreatorTrash(LocalService& service)
{
    auto store = service.feature<ObjectStore>();
    auto documents = service.feature<AccountDocuments>();
    auto state = service.feature<CreatorTrashState>();
    // Every function here is registered as needing a token, which is why the handlers use
    // call.caller without checking it.
    const auto fn = [&service](const char* name, LocalService::FunctionHandler handler) {
        service.registerFunction(name, std::move(handler), /*needsToken=*/true);
    };

    fn("trashCreatorFile", [store, state](const FunctionCall& call) {
        const std::string& uid = call.caller->uid;
        const std::string projectId = requireString(call.data, "projectId");
        const std::string fileId = requireString(call.data, "fileId");
        const std::optional<StoredObject> file = store->find(fileId);
        // A file already in the trash fails the project check, because its record now names the
        // trash key. A preview or conversion cannot be trashed alone, as it has a parent. Each
        // refusal gives the same 404.
        if (!file || file->projectId != projectId || !file->completed || !file->parentFileId.empty() ||
            !visibleTo(*file, uid)) {
            notFound("The file");
        }
        TrashItem item;
        item.id = newTrashId();
        item.uid = uid;
        item.projectId = projectId;
        item.rootName = file->name;
        item.expiresAt = nowMs() + keepMs;
        item.includeSignatureEdits = isTrue(call.data, "includeSignatureEdits");
        item.notificationGroupId = optString(call.data, "notificationGroupId").value_or("");
        // membersOf returns copies, so changing the stored records inside the loop does not
        // disturb it.
        for (const StoredObject& member : membersOf(*store, *file, item.includeSignatureEdits, uid)) {
            item.fileIds.push_back(member.fileId);
            item.totalBytes += member.size;
            // Only the project key changes. Ids and parent links stay, so writing the old key back
            // is all a restore has to do.
            store->update(member.fileId, [&item](StoredObject& record) { record.projectId = trashProjectKey(item.id); });
        }
        // The item is listed only after all its records have moved, so no other call can restore
        // or delete a half-filled item.
        std::lock_guard lock(state->mutex);
        state->items.push_back(item);
        return Json{{"trashId", item.id}, {"totalBytes", item.totalBytes}, {"expiresAt", item.expiresAt}};
    });

    fn("listCreatorTrash", [state](const FunctionCall& call) {
        const std::string projectId = requireString(call.data, "projectId");
        Json items = Json::array();
        std::lock_guard lock(state->mutex);
        for (const TrashItem& item : state->items) {
            if (item.uid == call.caller->uid && item.projectId == projectId) items.push_back(listed(item));
        }
        return Json{{"items", items}};
    });

    fn("restoreCreatorTrashItem", [store, state](const FunctionCall& call) {
        const std::string trashId = requireString(call.data, "trashId");
        // The item leaves the list before its files move back; a second restore of the same id
        // gets a 404.
        const TrashItem item = state->take(call.caller->uid, trashId);
        for (const std::string& fileId : item.fileIds) {
            store->update(fileId, [&item](StoredObject& record) { record.projectId = item.projectId; });
        }
        return Json::object();
    });

    fn("permanentlyDeleteCreatorTrashItem", [store, documents, state](const FunctionCall& call) {
        const std::string trashId = requireString(call.data, "trashId");
        const TrashItem item = state->take(call.caller->uid, trashId);
        return Json{{"releasedBytes", release(*store, *documents, item)}};
    });

    fn("emptyCreatorTrash", [store, documents, state](const FunctionCall& call) {
        const std::string projectId = requireString(call.data, "projectId");
        std::vector<TrashItem> taken;
        {
            // The lock covers just the change to the list. The slower deletions run after it is
            // dropped, on items no other call can reach any more.
            std::lock_guard lock(state->mutex);
            // Moves the items to keep to the front in their old order. With B the caller's, A B C
            // becomes A C B and keep points at B.
            auto keep = std::stable_partition(state->items.begin(), state->items.end(), [&](const TrashItem& item) {
                return !(item.uid == call.caller->uid && item.projectId == projectId);
            });
            // Copied out before the erase, which destroys these elements.
            taken.assign(keep, state->items.end());
            state->items.erase(keep, state->items.end());
        }
        std::int64_t released = 0;
        for (const TrashItem& item : taken) released += release(*store, *documents, item);
        return Json{{"releasedBytes", released}};
    });
}

} // namespace vorqa::local
