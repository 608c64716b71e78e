// "getAppVersionPolicy": one policy per platform. By default the Linux one is enabled and reports the
// caller's own version as the latest; /_local/version-policy {"platform", "policy"} replaces one.
#include <map>
#include <memory>
#include <mutex>

#include <httplib.h>

#include "local_service/features.h"

namespace vorqa::local {

void installVersionPolicy(LocalService& service)
{
    struct Policies {
        std::mutex mutex;
        std::map<std::string, Json> byPlatform;
    };
    // Both handlers capture this pointer, so the policies live as long as either handler does,
    // well after this function has returned.
    auto policies = std::make_shared<Policies>();

    service.registerFunction(
        "getAppVersionPolicy",
        [policies](const FunctionCall& call) -> Json {
            const std::string platform = optString(call.data, "platform").value_or("");
            {
                std::lock_guard lock(policies->mutex);
                // A stored policy wins for every platform, Linux included. It is returned by value
                // while the lock is held, so a replacement arriving at the same time cannot change
                // it halfway through the copy.
                auto it = policies->byPlatform.find(platform);
                if (it != policies->byPlatform.end()) return it->second;
            }
            if (platform != "linux") return Json{{"enabled", false}};
            const std::string version = optString(call.data, "currentVersion").value_or("0.0.0");
            const std::string buildText = optString(call.data, "currentBuild").value_or("0");
            std::int64_t build = 0;
            // "42" gives 42 and "12abc" gives 12, since stoll stops at the first non-digit. Text
            // without a leading number, or a number too large for 64 bits, throws and counts as
            // build 0.
            try {
                build = std::stoll(buildText);
            } catch (const std::exception&) {
                build = 0;
            }
            // The latest version equals the caller's own and the minimums are zero, so by default
            // no caller is told that it is outdated.
            return Json{{"enabled", true},
                        {"latestVersion", version},
                        {"latestBuild", build},
                        {"minimumVersion", "0.0.0"},
                        {"minimumBuild", 0},
                        {"updateUrl", "https://vorqaworld.com/download?platform=linux"},
                        {"message", ""}};
        },
        /*needsToken=*/false);

    service.addRoute("POST", "/_local/version-policy",
                     [policies](const httplib::Request& request, httplib::Response& response) {
                         const Json body = parseObjectOrEmpty(request.body);
                         const auto platform = optString(body, "platform");
                         const Json* policy = member(body, "policy");
                         if (!platform || !policy) {
                             response.status = 400;
                             response.set_content(R"({"error":"platform and policy are required"})",
                                                  "application/json");
                             return;
                         }
                         std::lock_guard lock(policies->mutex);
                         // The policy is stored just as it was sent and replaces the earlier one
                         // whole: members left out of the new one are not carried over from the
                         // old one or from the Linux default.
                         policies->byPlatform[*platform] = *policy;
                         response.set_content("{}", "application/json");
                     });
}

} // namespace vorqa::local
