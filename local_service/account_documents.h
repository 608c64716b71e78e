#pragma once
// One JSON document per uid: the account record and everything the workspace functions keep for it
// (profile type, plan, usage, recipients, collections, settings). Thread-safe. One instance per
// service: service.feature<AccountDocuments>().

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "local_service/local_service.h"

namespace vorqa::local {

class AccountDocuments {
public:
    // A copy of the uid's document; a new account's default one when it has none yet.
    Json read(const std::string& uid);
    // Runs `change` on the document under the lock and returns its answer.
    Json update(const std::string& uid, const std::function<Json(Json&)>& change);
    // Replaces each top-level member of the document by the patch's (any JSON, wrong types included).
    void merge(const std::string& uid, const Json& patch);

private:
    Json& documentLocked(const std::string& uid);

    std::mutex mutex_;
    std::map<std::string, Json> documents_;
};

} // namespace vorqa::local
