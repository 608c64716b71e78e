#pragma once
// The sign-in token service at the Authentication emulator's paths: it accepts the custom tokens it
// minted itself (unsigned JWTs in the Admin SDK's form: payload with "uid" and "claims"), issues
// unsigned ID tokens and refresh tokens, rotates them on refresh and verifies the bearer tokens of
// backend functions. Tests can make it refuse the next requests and read how often it refreshed.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/json.h"

namespace vorqa::local {

class LocalService;
struct Caller;

// Every LocalService has exactly one, made with it: reach it through LocalService::tokens().
class TokenService {
public:

    // A custom token for `uid` carrying `claims`, valid for an hour.
    std::string mint(const std::string& uid, const Json& claims = Json::object());
    // The caller of a live ID token this service issued, or nullopt.
    std::optional<Caller> verifyIdToken(const std::string& token) const;
    // The next `count` requests of `endpoint` ("signIn", "refresh" or "any") are refused with the
    // REST error `name` (e.g. "USER_DISABLED", "TOKEN_EXPIRED", "INVALID_CUSTOM_TOKEN").
    void failNext(std::string name, std::string endpoint = "any", int count = 1);
    int refreshRequests() const;
    int signInRequests() const;

private:
    friend class LocalService;
    // Registers its routes and becomes the service's bearer verifier.
    explicit TokenService(LocalService& service);

    struct Grant {
        std::string uid;
        Json claims;
    };
    struct IssuedToken {
        Grant grant;
        std::int64_t expiresAtMs;
    };
    struct Failure {
        std::string name;
        std::string endpoint;
        int count;
    };
    struct Issued {
        std::string idToken;
        std::string refreshToken;
        std::int64_t lifetimeMs;
    };

    std::optional<std::string> takeFailure(const std::string& endpoint);
    Issued issue(const Grant& grant);
    std::int64_t idTokenLifetimeMs() const;

    LocalService& service_;
    mutable std::mutex mutex_;
    std::set<std::string> minted_;
    std::map<std::string, IssuedToken> idTokens_;
    std::map<std::string, Grant> refreshTokens_;
    std::vector<Failure> failures_;
    int refreshRequests_ = 0;
    int signInRequests_ = 0;
};

} // namespace vorqa::local
