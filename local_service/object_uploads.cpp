// Uploads into the local object store: upload batches, single and multipart reservations, presigned
// PUT addresses and their route, completion with the account's usage, and scan status.
//
// PUT /storage/<fileId>[/<part>]?exp=…&sig=… refuses a bad or expired signature (403), and with 400 an
// Authorization header, chunking, a missing or wrong Content-Length and a Content-Type other than the
// reserved one. A body that breaks off stores nothing.
//
// Faults (/_local/storage-fault, "method": "PUT", optional "fileId", "partNumber", "count"):
//   "cutAfter" N   read N body bytes, then drop the request; nothing is stored
//   "status" S     answer S without storing; a 3xx carries Location <service>/redirected/<fileId>
// Controls: /_local/upload {"fileId", "forget" | "processing" | "dropParts": [n, …]},
// /_local/scan {"fileId", "state", "reason"}, GET /_local/objects/<fileId>.
// /_local/config: "partSizeBytes" (16 MiB), "urlLifetimeMs" (15 min), "announceContentType"
// (true: the reply repeats the type asked for; a string: that type is reserved and announced).

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include <httplib.h>

#include "local_service/open_upload_batches.h"
#include "local_service/account_documents.h"
#include "local_service/features.h"
#include "local_service/object_store.h"

namespace vorqa::local {
namespace {

constexpr std::int64_t defaultPartSizeBytes = 16LL * 1024 * 1024;
constexpr std::int64_t defaultUrlLifetimeMs = 15LL * 60 * 1000;
// Exactly 1,900 MiB (1900 * 1,048,576). reserve() refuses sizes above it, so a file of just this
// size is still accepted.
constexpr std::int64_t maximumUploadBytes = 1'992'294'400;

// One uploaded file's way through the scan. By itself it goes from "waiting" to "checking" to
// "ready", one step per scanStatus() call; other states come from scanControl().
struct ScanItem {
    std::string uid;
    std::string projectId;
    std::string fileId;
    std::string fileName;
    std::string category;
    std::string state = "waiting";
    std::string reason;
    // Set by /_local/scan: the state no longer moves on by itself.
    bool pinned = false;
};

// What the uploads keep beside the object store's records.
struct UploadState {
    // Guards the containers below, including the map of completion locks, but not the work done
    // under one of those locks.
    std::mutex mutex;
    // batch id -> owner uid
    std::map<std::string, std::string> batches;
    // Ids that status() reports as "processing". uploadControl() adds them and a finished
    // complete() takes them out.
    std::set<std::string> processing;
    std::vector<ScanItem> scans;
    // One lock per upload: a completion retried while the first still runs waits for it, then
    // finds the upload complete.
    std::map<std::string, std::shared_ptr<std::mutex>> completing;

    // Holds the state's mutex just long enough to find or create the entry, so waiting for one
    // upload's completion doesn't block calls about others. The shared pointer keeps the mutex
    // alive for its holder whatever happens to the map entry.
    std::shared_ptr<std::mutex> completionLock(const std::string& fileId)
    {
        std::lock_guard lock(mutex);
        auto& slot = completing[fileId];
        if (!slot) slot = std::make_shared<std::mutex>();
        return slot;
    }
};

// Ends a call by throwing FunctionError. Being [[noreturn]], it lets callers use a checked value
// on the next line without an else branch.
[[noreturn]] void refuse(std::string message, int httpStatus = 400, std::string status = "INVALID_ARGUMENT")
{
    throw FunctionError{std::move(message), std::move(status), {}, httpStatus};
}

[[noreturn]] void uploadNotFound()
{
    refuse("Upload not found.", 404, "NOT_FOUND");
}

// Gives 16 hex digits from one 64-bit number, padded with leading zeros. The generator is shared
// by all threads and not thread-safe, hence the static mutex around it. The buffer has 17 places:
// 16 digits and the terminating zero.
std::string randomToken()
{
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// An empty string counts as missing, so callers can rely on getting at least one character.
std::string requiredText(const Json& data, std::string_view key)
{
    const std::optional<std::string> value = optString(data, key);
    if (!value || value->empty()) refuse("The request lacks \"" + std::string(key) + "\".");
    return *value;
}

// partCount stays 0 for a single upload. reserve() sets it to at least 1 for a multipart one, even
// when the whole file fits into one part.
bool isMultipart(const StoredObject& record)
{
    return record.partCount > 0;
}

// These categories take a different way through complete(): they are linked to their parent file
// and get no scan item.
bool isPreview(const std::string& category)
{
    return category == "preview" || category == "conversion_preview";
}

// The caller's own record, or "Upload not found." (another account's upload is nobody's business).
StoredObject ownRecord(ObjectStore& store, const FunctionCall& call)
{
    const std::optional<StoredObject> record = store.find(requiredText(call.data, "fileId"));
    if (!record || record->uid != call.caller->uid) uploadNotFound();
    return *record;
}

// Every part but the last has the agreed size, and the last takes the rest. With 40 MiB in parts
// of 16 MiB there are 3 parts: 16, 16 and 40 - 2 * 16 = 8 MiB. For a single upload `part` is
// ignored and the whole size is returned.
std::int64_t expectedPartBytes(const StoredObject& record, int part)
{
    if (!isMultipart(record)) return record.size;
    if (part < record.partCount) return record.partSize;
    return record.size - static_cast<std::int64_t>(record.partCount - 1) * record.partSize;
}

// Returns -1 when the size can't be read, for example because there is no such file. This keeps a
// missing file apart from an empty one, which gives 0.
std::int64_t fileBytes(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// Reads the config on each call, so a changed lifetime holds for the next address signed;
// addresses already given out keep their expiry.
std::chrono::milliseconds urlLifetime(LocalService& service)
{
    return std::chrono::milliseconds(
        optInt64(service.config(), "urlLifetimeMs").value_or(defaultUrlLifetimeMs));
}

// Applies `delta` to the account's usage and, with `stored`, to the collection's total.
void account(AccountDocuments& documents, const StoredObject& record, std::int64_t reservedDelta,
    std::int64_t storedDelta)
{
    documents.update(record.uid, [&](Json& document) {
        Json& usage = document["usage"];
        // A document without usage, or with something else in its place, starts from an empty
        // object, and the counters below then start at 0.
        if (!usage.is_object()) usage = Json::object();
        // Reserved bytes are held at 0 or above. For a 10-byte file, reserve() adds 10 here;
        // complete() then takes 10 off and adds 10 to the stored bytes.
        usage["reservedBytes"] = std::max<std::int64_t>(0, usage.value("reservedBytes", 0LL) + reservedDelta);
        usage["storedBytes"] = usage.value("storedBytes", 0LL) + storedDelta;
        // Reserving or giving back touches no stored bytes, so the project totals need no search.
        if (storedDelta == 0) return Json();
        // Both lists are searched to the end, so a project that appears in each of them gets its
        // total raised in both places.
        for (const char* list : {"projects", "personalProjects"}) {
            if (!document[list].is_array()) continue;
            for (Json& project : document[list]) {
                if (project.is_object() && project.value("id", Json()) == record.projectId) {
                    project["totalBytes"] = project.value("totalBytes", 0LL) + storedDelta;
                }
            }
        }
        return Json();
    });
}

// Creates the record and books its size as reserved before a byte has arrived. The record fixes
// the size, content type and parts that storePut() later holds each PUT to. A single upload gets
// its address at once; for a multipart one the caller asks partUrls() for addresses.
Json reserve(LocalService& service, const FunctionCall& call, bool multipart)
{
    const std::string projectId = requiredText(call.data, "projectId");
    const std::string fileName = requiredText(call.data, "fileName");
    const std::string category = requiredText(call.data, "category");
    std::string contentType = requiredText(call.data, "contentType");
    const std::optional<std::int64_t> size = optInt64(call.data, "size");
    // An empty file is allowed as a single upload. A multipart upload needs at least one byte, so
    // that none of its parts is empty.
    if (!size || *size < 0 || (multipart && *size < 1)) refuse("The request lacks a valid \"size\".");
    if (*size > maximumUploadBytes) refuse("Maximum 1,900 MiB per file (about 2 GB).");

    const Json config = service.config();
    const Json* announce = member(config, "announceContentType");
    // A configured string replaces the type the caller asked for before the record is made, so the
    // PUT must carry the configured one.
    if (announce && announce->is_string()) contentType = announce->get<std::string>();

    StoredObject record;
    record.uid = call.caller->uid;
    record.projectId = projectId;
    record.name = fileName;
    record.category = category;
    record.contentType = contentType;
    record.size = *size;
    record.parentFileId = optString(call.data, "parentFileId").value_or("");
    record.batchId = optString(call.data, "batchId").value_or("");
    if (multipart) {
        // At least 1, since the next line divides by it.
        record.partSize
            = std::max<std::int64_t>(1, optInt64(config, "partSizeBytes").value_or(defaultPartSizeBytes));
        // Rounds up without an extra part at exact multiples. With 16 MiB parts, 16 MiB gives 1
        // part and one byte more gives 2.
        record.partCount = static_cast<int>((*size - 1) / record.partSize + 1);
    }
    auto store = service.feature<ObjectStore>();
    // create() fills in the file id, so the returned record is the one to use from here on.
    record = store->create(std::move(record));
    account(*service.feature<AccountDocuments>(), record, record.size, 0);

    if (multipart)
        return Json{
            {"fileId", record.fileId}, {"partSize", record.partSize}, {"partCount", record.partCount}};
    Json reply{{"fileId", record.fileId},
        {"uploadUrl", store->presignUrl("PUT", record.fileId, std::nullopt, urlLifetime(service))}};
    // The type is announced for a configured string or for true. With false or no setting the
    // reply leaves it out, though the PUT is still checked against the reserved type.
    if (announce && (announce->is_string() || (announce->is_boolean() && announce->get<bool>()))) {
        reply["contentType"] = record.contentType;
    }
    return reply;
}

// Tells a client what has arrived so that it can resume. Multipart uploads are listed from the
// record; a single upload has no part entries, so its file on disk is shown as part 1.
Json status(LocalService& service, const FunctionCall& call)
{
    auto store = service.feature<ObjectStore>();
    const StoredObject record = ownRecord(*store, call);
    auto state = service.feature<UploadState>();
    Json reply = Json::object();
    if (record.completed) reply["completed"] = true;
    {
        std::lock_guard lock(state->mutex);
        if (state->processing.count(record.fileId)) reply["processing"] = true;
    }
    Json parts = Json::array();
    // complete() clears the stored parts, so a finished multipart upload gives an empty list
    // together with "completed".
    if (isMultipart(record)) {
        for (const auto& [number, bytes] : record.storedParts)
            parts.push_back({{"partNumber", number}, {"size", bytes}});
    } else if (const std::int64_t bytes = fileBytes(store->contentPath(record.fileId)); bytes >= 0) {
        parts.push_back({{"partNumber", 1}, {"size", bytes}});
    }
    reply["parts"] = parts;
    if (isMultipart(record)) {
        reply["partSize"] = record.partSize;
        reply["partCount"] = record.partCount;
    }
    return reply;
}

// Signs new addresses for the parts asked for, which also serves a client whose earlier ones have
// expired. One number out of range refuses the whole call.
Json partUrls(LocalService& service, const FunctionCall& call)
{
    auto store = service.feature<ObjectStore>();
    const StoredObject record = ownRecord(*store, call);
    if (record.completed) refuse("The upload is already complete.", 400, "FAILED_PRECONDITION");
    const std::optional<Json> numbers = optArray(call.data, "partNumbers");
    if (!numbers || numbers->empty()) refuse("The request lacks \"partNumbers\".");
    // A single upload counts as one part, so 1 is the one number accepted for it.
    const int count = isMultipart(record) ? record.partCount : 1;
    Json urls = Json::array();
    for (const Json& value : *numbers) {
        const std::int64_t number = toInt64(value, "partNumbers");
        if (number < 1 || number > count)
            refuse("Part " + std::to_string(number) + " is not part of the upload.");
        // A single upload's address has no part segment, and storePut() refuses one that does.
        const std::optional<int> part
            = isMultipart(record) ? std::optional<int>(static_cast<int>(number)) : std::nullopt;
        urls.push_back({{"partNumber", number},
            {"url", store->presignUrl("PUT", record.fileId, part, urlLifetime(service))}});
    }
    return Json{{"urls", urls}};
}

// Joins the parts in order into the object's content; false when one is missing or of the wrong size.
bool joinParts(ObjectStore& store, const StoredObject& record)
{
    // Checks all parts before writing anything. Each must be recorded, have its agreed size, and
    // still have that many bytes on disk, as a file may have gone since it was recorded.
    for (int part = 1; part <= record.partCount; ++part) {
        auto stored = record.storedParts.find(part);
        if (stored == record.storedParts.end() || stored->second != expectedPartBytes(record, part)
            || fileBytes(store.partPath(record.fileId, part)) != stored->second) {
            return false;
        }
    }
    const std::filesystem::path target = store.contentPath(record.fileId);
    // Joined under a neighbouring name and renamed at the end, so a join that breaks off never
    // leaves partial content at the object's own path.
    const std::filesystem::path joining = target.string() + ".joining";
    {
        std::ofstream out(joining, std::ios::binary | std::ios::trunc);
        for (int part = 1; part <= record.partCount && out; ++part) {
            std::ifstream in(store.partPath(record.fileId, part), std::ios::binary);
            // Inserting an empty stream buffer would set the fail bit. That can't happen for
            // intact parts, as each holds at least one byte.
            out << in.rdbuf();
        }
        if (!out) return false;
    }
    std::filesystem::rename(joining, target);
    std::error_code ignored;
    // Removes the whole directory that holds part 1, so partPath() must not put parts beside files
    // that are still needed. A failure here is ignored because the content is already in place.
    std::filesystem::remove_all(store.partPath(record.fileId, 1).parent_path(), ignored);
    return true;
}

// Turns an uploaded object into a completed one: check ownership, take the upload's lock, join the
// parts if there are any, compare the size, hash, then update the record, its parent, the usage
// and the scan list. A refusal on the way leaves the record open.
Json complete(LocalService& service, const FunctionCall& call, bool multipart)
{
    auto store = service.feature<ObjectStore>();
    auto state = service.feature<UploadState>();
    // Ownership is checked first, so unknown or foreign ids don't get a lock entry.
    const std::shared_ptr<std::mutex> completing = state->completionLock(ownRecord(*store, call).fileId);
    std::lock_guard serialised(*completing);
    // Read again under the lock: a concurrent completion may have finished meanwhile.
    const StoredObject record = ownRecord(*store, call);
    // A repeated completion succeeds with an empty reply and stops here; going on would book the
    // bytes twice and add a second scan item.
    if (record.completed) return Json::object();
    if (isMultipart(record) != multipart)
        refuse("The upload was made the other way.", 400, "FAILED_PRECONDITION");
    if (multipart && !joinParts(*store, record))
        refuse("The upload is missing parts.", 400, "FAILED_PRECONDITION");
    // For a single upload this is the check that the bytes arrived at all: a missing file gives
    // -1, which never equals a reserved size.
    if (fileBytes(store->contentPath(record.fileId)) != record.size) {
        refuse("The uploaded object does not have the reserved size.", 400, "FAILED_PRECONDITION");
    }
    // Hashed before update(), because its callback runs under the store's lock and reading a large
    // file there would hold up other users of the store.
    const std::string sha256 = store->contentSha256(record.fileId);
    store->update(record.fileId, [&](StoredObject& stored) {
        stored.completed = true;
        stored.sha256 = sha256;
        // joinParts() has removed the part files, so their entries go as well.
        stored.storedParts.clear();
        stored.awaitingScan = !isPreview(record.category);
    });
    // A stored preview or conversion becomes part of its file's listing.
    if (isPreview(record.category) && !record.parentFileId.empty()) {
        // With no such parent record, update() changes nothing and the completion still succeeds.
        store->update(record.parentFileId, [&](StoredObject& parent) {
            if (record.category == "preview")
                parent.previewFileId = record.fileId;
            else
                parent.conversionFallbackFileId = record.fileId;
        });
    }
    // Moves the bytes from reserved to stored. `record` is the copy read under the upload's lock,
    // so its size is the one that was reserved.
    account(*service.feature<AccountDocuments>(), record, -record.size, record.size);
    std::lock_guard lock(state->mutex);
    state->processing.erase(record.fileId);
    if (!isPreview(record.category)) {
        ScanItem item;
        item.uid = record.uid;
        item.projectId = record.projectId;
        item.fileId = record.fileId;
        item.fileName = record.name;
        item.category = record.category;
        state->scans.push_back(std::move(item));
    }
    return Json::object();
}

// Files whose scan is "ready" appear in the manifest from now on.
void releaseScanned(ObjectStore& store, const std::vector<std::string>& fileIds)
{
    for (const std::string& fileId : fileIds)
        store.update(fileId, [](StoredObject& stored) { stored.awaitingScan = false; });
}

// Lists the caller's items for one project and moves each unpinned one a step on. The reply shows
// the state from before the step: the first look says "waiting", the second "checking", the third
// "ready".
Json scanStatus(LocalService& service, const FunctionCall& call)
{
    const std::string projectId = requiredText(call.data, "projectId");
    auto state = service.feature<UploadState>();
    std::vector<std::string> ready;
    Json files = Json::array();
    {
        std::lock_guard lock(state->mutex);
        for (ScanItem& item : state->scans) {
            if (item.uid != call.caller->uid || item.projectId != projectId) continue;
            Json entry{{"id", item.fileId}, {"fileName", item.fileName}, {"category", item.category},
                {"state", item.state}};
            if (!item.reason.empty()) entry["reason"] = item.reason;
            files.push_back(std::move(entry));
            // One step of processing per look.
            if (!item.pinned && item.state == "waiting")
                item.state = "checking";
            else if (!item.pinned && item.state == "checking")
                item.state = "ready";
            // Tested after the step, so a file is released on the look that still reports
            // "checking". Items already "ready" are collected again each time, which changes
            // nothing.
            if (item.state == "ready") ready.push_back(item.fileId);
        }
    }
    releaseScanned(*service.feature<ObjectStore>(), ready);
    return Json{{"files", files}};
}

// Takes a failed item off the scan list; the stored object itself is left alone.
Json dismiss(LocalService& service, const FunctionCall& call)
{
    const std::string projectId = requiredText(call.data, "projectId");
    const std::string fileId = requiredText(call.data, "fileId");
    auto state = service.feature<UploadState>();
    std::lock_guard lock(state->mutex);
    auto it = std::find_if(state->scans.begin(), state->scans.end(), [&](const ScanItem& item) {
        return item.uid == call.caller->uid && item.projectId == projectId && item.fileId == fileId;
    });
    if (it == state->scans.end()) refuse("The upload was not found.", 404, "NOT_FOUND");
    // The steps in scanStatus() never lead to these two states, so an item gets here after
    // scanControl() has set one of them.
    if (it->state != "flagged" && it->state != "needs_attention") {
        refuse("Only a failed upload can be dismissed.", 400, "FAILED_PRECONDITION");
    }
    state->scans.erase(it);
    return Json::object();
}

void plain(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text, "text/plain");
}

// Answers after reading the body to its end, as object storage does: the client hears the status,
// not a connection closed under a request it is still sending.
void refuseBody(
    const httplib::ContentReader& reader, httplib::Response& response, int status, const std::string& text)
{
    // Accepts and throws away each piece; returning false would stop the reading early.
    reader([](const char*, std::size_t) { return true; });
    plain(response, status, text);
}

// Receives one body for a single upload or one part. All checks come before any file is made, the
// body goes into a temporary file, and a rename puts it in place once it is whole. Sending the
// same part again replaces the earlier one until the upload is completed.
void storePut(LocalService& service, const httplib::Request& request, httplib::Response& response,
    const httplib::ContentReader& reader)
{
    auto store = service.feature<ObjectStore>();
    const std::string fileId = request.matches[1];
    // The second group is the optional part number: /storage/abc/3 gives 3, /storage/abc gives no
    // value.
    const std::optional<int> part
        = request.matches[2].matched ? std::optional<int>(std::stoi(request.matches[2].str())) : std::nullopt;

    // Comes before the record lookup, so without a valid signature the reply doesn't tell whether
    // an upload exists.
    if (!store->verify(request))
        return refuseBody(reader, response, 403, "The address is expired or its signature is invalid.");
    if (request.has_header("Authorization"))
        return refuseBody(reader, response, 400, "Storage requests carry no Authorization.");
    if (request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
        return refuseBody(reader, response, 400, "Chunked bodies are refused.");
    }
    // Without a length there is no end to read up to.
    if (!request.has_header("Content-Length"))
        return plain(response, 400, "The request has no Content-Length.");
    const std::optional<StoredObject> record = store->find(fileId);
    // A completed upload takes no more bytes, which keeps its content in line with the recorded
    // hash. The address must also fit the kind of upload: a part number for multipart, none for
    // single.
    if (!record || record->completed || isMultipart(*record) != part.has_value()
        || (part && (*part < 1 || *part > record->partCount))) {
        return refuseBody(reader, response, 404, "No such upload.");
    }
    const std::int64_t expected = expectedPartBytes(*record, part.value_or(1));
    // Compared as text, so the header must be the plain decimal number; "010" does not pass for
    // 10.
    if (std::to_string(expected) != request.get_header_value("Content-Length")) {
        return refuseBody(reader, response, 400, "The Content-Length is not the reserved size.");
    }
    if (request.get_header_value("Content-Type") != record->contentType) {
        return refuseBody(reader, response, 400, "The Content-Type is not the one announced.");
    }

    // Asked for after the checks above, so a request refused by them takes no fault.
    const std::optional<StorageFault> fault
        = service.takeStorageFault("PUT", fileId, part ? std::optional<std::int64_t>(*part) : std::nullopt);
    if (fault && fault->status) {
        if (*fault->status >= 300 && *fault->status < 400) {
            response.set_header("Location", service.baseUrl() + "/redirected/" + fileId);
        }
        return refuseBody(
            reader, response, *fault->status, "Storage fault " + std::to_string(*fault->status) + ".");
    }

    const std::filesystem::path target = part ? store->partPath(fileId, *part) : store->contentPath(fileId);
    std::filesystem::create_directories(target.parent_path());
    // The random ending gives each request its own temporary file, so two PUTs of the same part at
    // once don't write into each other. The file lies in the target's directory, which makes the
    // later rename a plain move.
    const std::filesystem::path incoming = target.string() + ".incoming-" + randomToken();
    std::int64_t received = 0;
    bool complete = false;
    {
        std::ofstream out(incoming, std::ios::binary | std::ios::trunc);
        const std::optional<std::int64_t> cutAfter = fault ? fault->cutAfter : std::nullopt;
        complete = reader([&](const char* data, std::size_t length) {
            std::size_t take = length;
            // Takes no more than what is left up to the cut. With cutAfter 10 and pieces of 8
            // bytes, the first gives 8 and the second 2; as 2 is less than 8, the reading stops. A
            // cut at or beyond the body's length has no effect.
            if (cutAfter)
                take = static_cast<std::size_t>(std::clamp<std::int64_t>(*cutAfter - received, 0, length));
            out.write(data, static_cast<std::streamsize>(take));
            received += static_cast<std::int64_t>(take);
            // Returning false ends the reading, either at the cut or when the disk refuses a
            // write.
            return out.good() && take == length;
        });
        complete = complete && out.good();
    }
    // The stream was closed at the end of the block above, so the file can now be removed or
    // renamed.
    if (!complete || received != expected) {
        // Nothing of a broken-off body is kept.
        std::error_code ignored;
        std::filesystem::remove(incoming, ignored);
        return plain(response, 500, "The upload broke off.");
    }
    // Replaces an earlier upload to the same target, if there is one.
    std::filesystem::rename(incoming, target);
    if (part) {
        // Recorded after the rename, so a listed part has its file in place. Single uploads have
        // no entry here; status() and complete() read their size from disk.
        store->update(fileId, [&](StoredObject& stored) { stored.storedParts[*part] = received; });
    }
    // A single upload is numbered 1, the same as the first part of a multipart one.
    response.set_header("ETag", "\"" + fileId + "-" + std::to_string(part.value_or(1)) + "\"");
    plain(response, 200, "");
}

void sendJson(httplib::Response& response, int status, const Json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Changes an upload from outside, so that a client's recovery can be tried. The actions are
// checked one after the other and work with the record as it was read at the start.
void uploadControl(LocalService& service, const httplib::Request& request, httplib::Response& response)
{
    const Json body = parseObjectOrEmpty(request.body);
    auto store = service.feature<ObjectStore>();
    const std::string fileId = optString(body, "fileId").value_or("");
    const std::optional<StoredObject> record = store->find(fileId);
    if (!record) return sendJson(response, 404, {{"error", "No such upload."}});
    // A completed upload has nothing reserved any more, as complete() has already moved its bytes
    // to the stored total.
    if (isTrue(body, "forget")) {
        // The server gives the reservation back when it forgets an upload.
        if (!record->completed) account(*service.feature<AccountDocuments>(), *record, -record->size, 0);
        store->remove(fileId);
    }
    if (isTrue(body, "processing")) {
        auto state = service.feature<UploadState>();
        std::lock_guard lock(state->mutex);
        state->processing.insert(fileId);
    }
    if (const std::optional<Json> drop = optArray(body, "dropParts")) {
        for (const Json& value : *drop) {
            const int part = static_cast<int>(toInt64(value, "dropParts"));
            std::error_code ignored;
            // For multipart both the file and its entry go, so status() stops listing the part and
            // joinParts() refuses until it is sent again. A single upload has its whole content as
            // part 1; other numbers do nothing.
            if (isMultipart(*record)) {
                std::filesystem::remove(store->partPath(fileId, part), ignored);
                store->update(fileId, [&](StoredObject& stored) { stored.storedParts.erase(part); });
            } else if (part == 1) {
                std::filesystem::remove(store->contentPath(fileId), ignored);
            }
        }
    }
    sendJson(response, 200, {{"ok", true}});
}

// Sets a file's scan state by hand. Without "state" the current one is kept and just pinned;
// without "reason" an earlier reason is cleared.
void scanControl(LocalService& service, const httplib::Request& request, httplib::Response& response)
{
    const Json body = parseObjectOrEmpty(request.body);
    const std::string fileId = optString(body, "fileId").value_or("");
    auto state = service.feature<UploadState>();
    bool found = false;
    bool ready = false;
    {
        std::lock_guard lock(state->mutex);
        for (ScanItem& item : state->scans) {
            if (item.fileId != fileId) continue;
            item.state = optString(body, "state").value_or(item.state);
            item.reason = optString(body, "reason").value_or("");
            item.pinned = true;
            found = true;
            ready = item.state == "ready";
            break;
        }
    }
    if (!found) return sendJson(response, 404, {{"error", "No such scan item."}});
    // Done after the lock is released, as in scanStatus(). The file is let into the manifest at
    // once, without waiting for the next look.
    if (ready) releaseScanned(*service.feature<ObjectStore>(), {fileId});
    sendJson(response, 200, {{"ok", true}});
}

// Shows what is on disk next to what the record says. The size and hash come from the file itself,
// so they are also given before completion; without a file both are null.
void objectControl(LocalService& service, const httplib::Request& request, httplib::Response& response)
{
    auto store = service.feature<ObjectStore>();
    const std::optional<StoredObject> record = store->find(request.matches[1]);
    if (!record) return sendJson(response, 404, {{"error", "No such object."}});
    const std::int64_t size = fileBytes(store->contentPath(record->fileId));
    sendJson(response, 200,
        {{"size", size < 0 ? Json(nullptr) : Json(size)},
            {"sha256", size < 0 ? Json(nullptr) : Json(store->contentSha256(record->fileId))},
            {"contentType", record->contentType},
            {"parentFileId", record->parentFileId.empty() ? Json(nullptr) : Json(record->parentFileId)},
            {"batchId", record->batchId.empty() ? Json(nullptr) : Json(record->batchId)},
            {"completed", record->completed}});
}

} // namespace

void installObjectUploads(LocalService& service)
{
    // The handlers keep this pointer after the function returns, so the service must outlive them.
    LocalService* self = &service;
    // The handlers read call.caller->uid without a check, so each function is registered as
    // needing a token.
    const auto fn = [&service](const char* name, LocalService::FunctionHandler handler) {
        service.registerFunction(name, std::move(handler), /*needsToken=*/true);
    };

    fn("beginCreatorProjectUpload", [self](const FunctionCall& call) {
        const std::string projectId = requiredText(call.data, "projectId");
        auto state = self->feature<UploadState>();
        const std::string batchId = "batch-" + randomToken();
        std::lock_guard lock(state->mutex);
        // The owner is kept here for the check on closing, and the batch is also opened in
        // OpenUploadBatches. Both happen under one lock, so a close can't come between them.
        state->batches[batchId] = call.caller->uid;
        self->feature<OpenUploadBatches>()->open(batchId, call.caller->uid, projectId);
        return Json{{"batchId", batchId}};
    });
    fn("completeCreatorProjectUpload", [self](const FunctionCall& call) {
        requiredText(call.data, "projectId");
        // The batch id is optional: without one the call succeeds and closes nothing.
        if (const std::optional<std::string> batchId = optString(call.data, "batchId")) {
            auto state = self->feature<UploadState>();
            std::lock_guard lock(state->mutex);
            auto it = state->batches.find(*batchId);
            // Another account's batch gets the same answer as an unknown one. So does a batch
            // closed before, since closing erases its entry.
            if (it == state->batches.end() || it->second != call.caller->uid) {
                refuse("The upload batch was not found.", 404, "NOT_FOUND");
            }
            state->batches.erase(it);
            self->feature<OpenUploadBatches>()->close(*batchId);
        }
        return Json::object();
    });
    fn("createR2UploadUrl", [self](const FunctionCall& call) { return reserve(*self, call, false); });
    fn("createR2MultipartUpload", [self](const FunctionCall& call) { return reserve(*self, call, true); });
    fn("getR2MultipartUploadStatus", [self](const FunctionCall& call) { return status(*self, call); });
    fn("getR2MultipartUploadPartUrls", [self](const FunctionCall& call) { return partUrls(*self, call); });
    fn("completeR2Upload", [self](const FunctionCall& call) { return complete(*self, call, false); });
    fn("completeR2MultipartUpload", [self](const FunctionCall& call) { return complete(*self, call, true); });
    fn("getUploadScanStatus", [self](const FunctionCall& call) { return scanStatus(*self, call); });
    fn("dismissFailedUpload", [self](const FunctionCall& call) { return dismiss(*self, call); });

    // Added as a content route because storePut() needs the reader: it streams the body to disk
    // instead of having it in memory first.
    service.addContentRoute("PUT", R"(/storage/([^/?]+)(?:/(\d+))?)",
        [self](const httplib::Request& request, httplib::Response& response,
            const httplib::ContentReader& reader) { storePut(*self, request, response, reader); });
    service.addRoute(
        "POST", "/_local/upload", [self](const httplib::Request& request, httplib::Response& response) {
            uploadControl(*self, request, response);
        });
    service.addRoute(
        "POST", "/_local/scan", [self](const httplib::Request& request, httplib::Response& response) {
            scanControl(*self, request, response);
        });
    service.addRoute("GET", R"(/_local/objects/([^/]+))",
        [self](const httplib::Request& request, httplib::Response& response) {
            objectControl(*self, request, response);
        });
}

} // namespace vorqa::local
