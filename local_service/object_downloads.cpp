// The download side of object storage: a collection's manifest and presigned GET addresses.

#include <httplib.h>

#include "local_service/features.h"
#include "local_service/object_store.h"

namespace vorqa::local {
namespace {

// Objects seeded without a uid are everyone's; the others only their owner's.
bool visibleTo(const StoredObject& record, const FunctionCall& call)
{
    // A call without a caller sees just the records whose uid is empty.
    return record.uid.empty() || (call.caller && call.caller->uid == record.uid);
}

Json manifestEntry(const StoredObject& record)
{
    Json entry = Json::object();
    entry["id"] = record.fileId;
    entry["name"] = record.name;
    entry["size"] = record.size;
    entry["category"] = record.category;
    entry["contentType"] = record.contentType;
    entry["previewFileId"] = record.previewFileId;
    entry["conversionFallbackFileId"] = record.conversionFallbackFileId;
    // The key is left out when no digest is listed, whereas the preview and fallback ids are sent
    // even when empty.
    if (!record.sha256.empty()) entry["sha256"] = record.sha256;
    return entry;
}

} // namespace

void installObjectDownloads(LocalService& service)
{
    auto store = service.feature<ObjectStore>();

    service.registerFunction("getR2ProjectManifest", [store](const FunctionCall& call) {
        const std::string projectId = requireString(call.data, "projectId");
        Json files = Json::array();
        std::int64_t signatureEdits = 0;
        std::int64_t rawPhotos = 0;
        std::int64_t rawVideos = 0;
        // A copied project is first resolved to the project that holds its objects. The store then
        // returns completed records in the order they were created, and the reply keeps that
        // order.
        for (const StoredObject& record : store->projectObjects(store->objectsOf(projectId))) {
            // Previews and conversions hang off their file and are not listed themselves.
            if (!record.parentFileId.empty() || record.awaitingScan || !visibleTo(record, call)) continue;
            files.push_back(manifestEntry(record));
            // rfind with position 0 tests for a prefix. The three counts cover just the files
            // listed for this caller, so they agree with the array beside them.
            if (record.category.rfind("signature_", 0) == 0) ++signatureEdits;
            if (record.category == "raw_photos") ++rawPhotos;
            if (record.category == "raw_videos") ++rawVideos;
        }
        Json project = Json::object();
        project["signatureEditCount"] = signatureEdits;
        project["rawPhotoCount"] = rawPhotos;
        project["rawVideoCount"] = rawVideos;
        Json reply = Json::object();
        reply["files"] = files;
        reply["project"] = project;
        return reply;
    });

    // A fresh address on every call; "exportFileName" becomes the GET's Content-Disposition.
    service.registerFunction("getR2FileUrl", [store, &service](const FunctionCall& call) {
        const std::string projectId = requireString(call.data, "projectId");
        const std::string fileId = requireString(call.data, "fileId");
        const std::optional<StoredObject> record = store->find(fileId);
        // The record's project is compared with the resolved id, so a copy can fetch its source's
        // files. Unknown, foreign, unfinished and hidden files share one answer, which doesn't
        // reveal that a hidden file exists.
        if (!record || record->projectId != store->objectsOf(projectId) || !record->completed || !visibleTo(*record, call)) {
            throw FunctionError{"The file was not found.", "NOT_FOUND", {}, 404};
        }
        std::vector<std::pair<std::string, std::string>> params;
        if (auto name = optString(call.data, "exportFileName"); name && !name->empty()) params.emplace_back("name", *name);
        // The setting is read on each call, so a changed value applies to the next address;
        // without it an address lasts 900000 ms, a quarter of an hour.
        const auto lifetime =
            std::chrono::milliseconds(optInt64(service.config(), "fileUrlLifetimeMs").value_or(15 * 60 * 1000));
        Json reply = Json::object();
        // The name travels as a signed query parameter, so changing it in the address makes the
        // signature fail.
        reply["url"] = store->presignUrl("GET", fileId, std::nullopt, lifetime, std::move(params));
        return reply;
    });
}

} // namespace vorqa::local
