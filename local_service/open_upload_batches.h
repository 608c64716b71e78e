#pragma once
// The upload batches open right now, by the collection they belong to: sharing answers
// "uploadInProgress" while one of the collection's batches is open.

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace vorqa::local {

struct OpenUploadBatches {
    std::mutex mutex;
    // batch id -> (owner uid, collection id)
    std::map<std::string, std::pair<std::string, std::string>> batches;

    void open(const std::string& batchId, const std::string& uid, const std::string& projectId)
    {
        std::lock_guard lock(mutex);
        batches[batchId] = {uid, projectId};
    }
    void close(const std::string& batchId)
    {
        std::lock_guard lock(mutex);
        batches.erase(batchId);
    }
    bool anyFor(const std::string& uid, const std::string& projectId)
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, owner] : batches) {
            if (owner.first == uid && owner.second == projectId) return true;
        }
        return false;
    }
};

} // namespace vorqa::local
