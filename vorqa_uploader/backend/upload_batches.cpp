// The thin calls that frame an upload run and report the server's scan results.

#include "vorqa_uploader/backend/creator_backend.h"

#include "vorqa_auth/backend_functions.h"

namespace vorqa {

namespace fn = backend_functions;

// The id returned is meant to be handed on to completeProjectUpload. A reply without batchId, or
// with null, gives nullopt; an id of another type throws.
QCoro::Task<std::optional<QString>> CreatorBackend::beginProjectUpload(QString projectId)
{
    const Json result = co_await _call(
        fn::beginCreatorProjectUpload, Json{{"projectId", projectId.toStdString()}, {"scanBatch", true}});
    const std::optional<std::string> batchId = optString(result, "batchId");
    co_return batchId ? std::optional<QString>(QString::fromStdString(*batchId)) : std::nullopt;
}

QCoro::Task<void> CreatorBackend::completeProjectUpload(
    QString projectId, std::optional<QString> batchId, bool successful)
{
    Json request{{"projectId", projectId.toStdString()}, {"successful", successful}};
    // Without an id the key is left out altogether, not sent as null.
    if (batchId) request["batchId"] = batchId->toStdString();
    co_await _call(fn::completeCreatorProjectUpload, std::move(request));
}

QCoro::Task<std::vector<Json>> CreatorBackend::uploadScanStatus(QString projectId)
{
    const Json result = co_await _call(fn::getUploadScanStatus, Json{{"projectId", projectId.toStdString()}});
    std::vector<Json> items;
    // Absent or null files leave the list empty, while files of another type throw.
    if (const std::optional<Json> files = optArray(result, "files")) {
        for (const Json& item : *files) {
            // Entries that are not objects are dropped: [1,{"id":"a"},"x"] gives one item. The
            // rest are passed on unchanged.
            if (item.is_object()) items.push_back(item);
        }
    }
    co_return items;
}

// Nothing is returned, so a refusal by the server reaches the caller only as the exception from
// the call.
QCoro::Task<void> CreatorBackend::dismissFailedUpload(QString projectId, QString fileId)
{
    co_await _call(fn::dismissFailedUpload,
        Json{{"projectId", projectId.toStdString()}, {"fileId", fileId.toStdString()}});
}

} // namespace vorqa
