// The recipients' photo editing requests, kept in the account document's "editingRequests" list
// (newest first) as a test seeds them through /_local/account. Pages hold /_local/config's
// "editingPageSize" requests (20 by default); the cursor is the next page's offset.
#include "local_service/account_documents.h"

#include <algorithm>

#include "local_service/features.h"

namespace vorqa::local {
namespace {

// Asked again for each page, so a changed setting applies at once. A missing, non-integer, zero or
// negative value falls back to 20.
std::size_t pageSize(LocalService& service)
{
    // config() returns a copy, and the pointer below points into it, so the copy needs a name to
    // stay alive.
    const Json config = service.config();
    const Json* size = member(config, "editingPageSize");
    if (size && size->is_number_integer() && size->get<std::int64_t>() > 0) {
        return static_cast<std::size_t>(size->get<std::int64_t>());
    }
    return 20;
}

// A missing member or one that is not text counts as different and does not throw, since seeded
// documents may hold anything.
bool textEquals(const Json& object, const char* key, const std::string& value)
{
    const Json* member_ = member(object, key);
    return member_ && member_->is_string() && member_->get<std::string>() == value;
}

[[noreturn]] void notFound(const std::string& what)
{
    throw FunctionError{what + " was not found.", "NOT_FOUND", {}, 404};
}

} // namespace

void installEditingRequests(LocalService& service)
{
    auto documents = service.feature<AccountDocuments>();
    service.registerFunction(
        "listMyCollectionEditingRequests",
        [documents, &service](const FunctionCall& call) {
            const Json document = documents->read(call.caller->uid);
            Json reply = Json::object();
            const Json* requests = member(document, "editingRequests");
            if (isTrue(call.data, "latestOnly")) {
                // No requests is a normal state, answered with an empty object and no "latestId".
                if (!requests || !requests->is_array() || requests->empty()) return reply;
                const Json& newest = requests->front();
                // The id as seeded, whatever its type: the client decides what counts.
                if (newest.is_object() && newest.contains("id")) reply["latestId"] = newest["id"];
                return reply;
            }
            const auto projectId = optString(call.data, "projectId");
            std::vector<Json> matching;
            if (requests && requests->is_array()) {
                for (const Json& request : *requests) {
                    // Filtering comes before paging, so the cursor counts matching requests and
                    // not places in the stored list. Without a project id every request matches.
                    if (!projectId || textEquals(request, "projectId", *projectId)) matching.push_back(request);
                }
            }
            std::size_t start = 0;
            if (const auto cursor = optString(call.data, "cursor")) {
                try {
                    // Text that does not begin with a number and a number too large for the type
                    // both throw, and both answer 400.
                    start = static_cast<std::size_t>(std::stoull(*cursor));
                } catch (const std::exception&) {
                    throw FunctionError{"The cursor is not valid.", "INVALID_ARGUMENT", {}, 400};
                }
            }
            // A cursor past the end gives an empty page, not an error. This also keeps the loop
            // below inside the list.
            start = std::min(start, matching.size());
            const std::size_t end = std::min(matching.size(), start + pageSize(service));
            reply["requests"] = Json::array();
            for (std::size_t i = start; i < end; ++i) reply["requests"].push_back(matching[i]);
            // Sent only when more remain. With 45 matches and pages of 20 the cursors are "20" and
            // "40"; the third page holds 5 and has none.
            if (end < matching.size()) reply["cursor"] = std::to_string(end);
            return reply;
        },
        /*needsToken=*/true);

    service.registerFunction(
        "updateCollectionEditingPhotoStatus",
        [documents](const FunctionCall& call) {
            return documents->update(call.caller->uid, [&call](Json& document) {
                const std::string requestId = optString(call.data, "requestId").value_or("");
                const std::string photoId = optString(call.data, "photoId").value_or("");
                Json& requests = document["editingRequests"];
                if (!requests.is_array()) notFound("The editing request");
                for (Json& request : requests) {
                    if (!request.is_object() || !textEquals(request, "id", requestId)) continue;
                    // The ids and the statuses are parallel lists: a photo's place in "photoIds"
                    // is the place of its status.
                    const Json ids = request.value("photoIds", Json::array());
                    if (!request["photoStatuses"].is_array()) request["photoStatuses"] = Json::array();
                    Json& statuses = request["photoStatuses"];
                    if (!ids.is_array()) notFound("The photo");
                    std::size_t position = 0;
                    while (position < ids.size() && ids[position] != photoId) ++position;
                    if (position == ids.size()) notFound("The photo");
                    while (statuses.size() < ids.size()) statuses.push_back("pending");
                    // The list was filled up with "pending" above, so this index exists. With ids
                    // a, b, c and no statuses yet, completing b gives pending, completed, pending.
                    statuses[position] = optString(call.data, "status").value_or("pending");
                    // all_of is true for an empty list, but the list has at least one entry here
                    // because the photo was found.
                    const bool allCompleted = std::all_of(statuses.begin(), statuses.end(),
                                                          [](const Json& s) { return s == "completed"; });
                    // The request follows its photos: it completes with the last one and goes back
                    // to "inProgress" when a photo of a completed request is changed back. Any
                    // other status is left alone.
                    if (allCompleted) {
                        request["status"] = "completed";
                    } else if (request.value("status", Json()) == "completed") {
                        request["status"] = "inProgress";
                    }
                    return Json{{"photoStatuses", statuses}, {"status", request.value("status", Json("pending"))}};
                }
                // Reached when no request in the list has the id. notFound never returns, so the
                // lambda needs no value here.
                notFound("The editing request");
            });
        },
        /*needsToken=*/true);
}

} // namespace vorqa::local
