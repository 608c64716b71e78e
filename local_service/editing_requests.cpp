// The recipients' photo editing requests, kept in the account document's "editingRequests" list
// (newest first) as a test seeds them through /_local/account.
#include "local_service/account_documents.h"

#include "local_service/features.h"

namespace vorqa::local {

void installEditingRequests(LocalService& service)
{
    auto documents = service.feature<AccountDocuments>();
    service.registerFunction(
        "listMyCollectionEditingRequests",
        [documents](const FunctionCall& call) {
            const Json document = documents->read(call.caller->uid);
            Json reply = Json::object();
            if (!isTrue(call.data, "latestOnly")) return reply;
            const Json* requests = member(document, "editingRequests");
            if (!requests || !requests->is_array() || requests->empty()) return reply;
            const Json& newest = requests->front();
            // The id as seeded, whatever its type: the client decides what counts.
            if (newest.is_object() && newest.contains("id")) reply["latestId"] = newest["id"];
            return reply;
        },
        /*needsToken=*/true);
}

} // namespace vorqa::local
