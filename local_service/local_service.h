#pragma once
// The loopback stand-in for the service: backend functions over the callable-function protocol,
// scripted replies for tests, a request log and /_local controls. Tests start it in-process on an
// ephemeral port; vorqa_local_service runs it as a program. It listens on 127.0.0.1 only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

namespace vorqa::local {

class TokenService;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Lets a test keep a reply back until it says so. Thread-safe.
class ReplyHold {
public:
    void release();
    // Whether a request has reached the hold and is waiting on it.
    bool reached() const;
    bool released() const;

private:
    friend class LocalService;
    // Waits until released; false when the service stops first.
    bool wait(const std::function<bool()>& stopping);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

// One answer of the service: a callable-function reply, or any raw body.
struct Reply {
    int httpStatus = 200;
    // The body as sent; built by the factories below.
    std::string body;
    std::string contentType = "application/json";
    Headers headers;
    // A Date header of the caller's choosing (the service sends the real time otherwise; an empty
    // text sends none).
    std::optional<std::string> date;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<ReplyHold> hold;
    // Only waits (delay, hold), then the request is served as if nothing were scripted.
    bool passThrough = false;

    // {"result": value}
    static Reply result(const Json& value);
    // {"data": value}, the other success form the client accepts.
    static Reply data(const Json& value);
    // {"error": {"message", "status", "details": {"reason"}}}; details only with a reason.
    static Reply error(std::string message, std::string status = "FAILED_PRECONDITION", std::string reason = {},
                       int httpStatus = 400);
    static Reply raw(std::string body, int httpStatus = 200, std::string contentType = "text/plain");
    // Holds or delays the next request, then serves it normally.
    static Reply pause();

    Reply&& withStatus(int status) &&;
    Reply&& withDate(std::string value) &&;
    Reply&& withHeader(std::string name, std::string value) &&;
    Reply&& withDelay(std::chrono::milliseconds value) &&;
    Reply&& heldBy(std::shared_ptr<ReplyHold> value) &&;
};

// A handler's refusal; answered as the error form.
struct FunctionError {
    std::string message;
    std::string status = "FAILED_PRECONDITION";
    std::string reason;
    int httpStatus = 400;
};

// Who sent a request, as the bearer verifier established.
struct Caller {
    std::string uid;
    Json claims = Json::object();
};

struct FunctionCall {
    std::string name;
    Json data;
    std::optional<Caller> caller;
    Headers headers;
};

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query;
    // As received; look-ups ignore case.
    Headers headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    // The body parsed as JSON (key order kept), or nullopt.
    std::optional<Json> json() const;
};

// A fault for the object-storage routes, as posted to /_local/storage-fault.
struct StorageFault {
    std::string method;
    std::optional<std::string> fileId;
    std::optional<std::int64_t> partNumber;
    std::optional<std::int64_t> cutAfter;
    std::optional<int> status;
    int count = 1;
    Json extra = Json::object();
};

struct LocalServiceOptions {
    // 0 picks a free port.
    int port = 0;
    // Where functions keep state that outlives a run; empty keeps everything in memory.
    std::filesystem::path dataDir;
};

class LocalService {
public:
    using FunctionHandler = std::function<Json(const FunctionCall&)>;
    // Returns the caller for a bearer token, or nullopt to refuse it.
    using BearerVerifier = std::function<std::optional<Caller>(const std::string& token)>;
    using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // A route that reads the request body itself, piece by piece (uploads of any size).
    using ContentRouteHandler =
        std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

    explicit LocalService(LocalServiceOptions options = {});
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // Binds 127.0.0.1 and serves from a thread of its own; returns once it accepts connections.
    void start();
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;
    const LocalServiceOptions& options() const { return options_; }
    // True once stop() began: long-running replies (stalls, slow bodies) end early.
    bool stopping() const { return stopping_; }

    // A backend function answered at POST /<name>. With needsToken, requests without a bearer the
    // verifier accepts get 401 "UNAUTHENTICATED".
    void registerFunction(const std::string& name, FunctionHandler handler, bool needsToken = true);
    void setBearerVerifier(BearerVerifier verifier);
    // Runs for every verified caller before its function; throwing FunctionError refuses the call
    // (the desktop sessions refuse ended ones this way).
    void addCallerCheck(std::function<void(const Caller&)> check);
    // Test hook: every non-empty bearer is accepted, its text taken as the uid.
    void acceptAnyBearer();

    // Queues a reply for the next request to /<name> (any method, any route outside /_local, <name>
    // being the path without its leading slash); scripted replies come first, in order.
    void script(const std::string& name, Reply reply);
    void clearScripts();

    // Requests in arrival order.
    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requestsTo(const std::string& path) const;
    void clearRequests();

    // Faults for the storage routes: the first match is used and counted down.
    void addStorageFault(StorageFault fault);
    std::optional<StorageFault> takeStorageFault(const std::string& method, const std::string& fileId,
                                                 std::optional<std::int64_t> partNumber);
    void clearStorageFaults();

    // The sign-in token service (the default bearer verifier).
    TokenService& tokens() { return *tokens_; }
    // Later backend calls of a suspended uid answer the reason "account-suspended".
    void setSuspended(const std::string& uid, bool suspended = true);

    // Settings merged by /_local/config (e.g. "idTokenLifetimeMs").
    Json config() const;
    void mergeConfig(const Json& settings);

    // For the features that add routes of their own (registered before start()).
    void addRoute(const std::string& method, const std::string& pattern, RouteHandler handler);
    // The same for PUT and POST routes that stream their body; logged without it.
    void addContentRoute(const std::string& method, const std::string& pattern, ContentRouteHandler handler);

    // The one instance of a feature's state for this service, made on first use (from the service
    // when T takes a LocalService&). Features that share state (the token service, the account
    // documents, the object store) find each other through it.
    template <typename T>
    std::shared_ptr<T> feature()
    {
        std::lock_guard lock(featuresMutex_);
        auto& slot = features_[std::type_index(typeid(T))];
        if (!slot) {
            if constexpr (std::is_constructible_v<T, LocalService&>) {
                slot = std::make_shared<T>(*this);
            } else {
                slot = std::make_shared<T>();
            }
        }
        return std::static_pointer_cast<T>(slot);
    }
    // The verified caller of a request, or nullopt.
    std::optional<Caller> verifyBearer(const httplib::Request& request) const;

private:
    struct Function {
        FunctionHandler handler;
        bool needsToken;
    };

    void installRoutes();
    void logRequest(const httplib::Request& request);
    std::optional<Reply> takeScript(const std::string& name);
    // Waits out a reply's delay and hold; false when the service stops meanwhile.
    bool pause(const Reply& reply);
    void answer(const Reply& reply, const httplib::Request& request, httplib::Response& response);
    void handleFunction(const std::string& name, const httplib::Request& request, httplib::Response& response);
    void handleScriptedPath(const httplib::Request& request, httplib::Response& response);

    LocalServiceOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::map<std::string, Function> functions_;
    std::map<std::string, std::deque<Reply>> scripts_;
    std::vector<std::shared_ptr<ReplyHold>> holds_;
    std::vector<LoggedRequest> log_;
    std::vector<StorageFault> storageFaults_;
    BearerVerifier verifier_;
    Json config_ = Json::object();
    std::vector<std::tuple<std::string, std::string, RouteHandler>> extraRoutes_;
    std::vector<std::tuple<std::string, std::string, ContentRouteHandler>> contentRoutes_;
    std::vector<std::function<void(const Caller&)>> callerChecks_;
    std::recursive_mutex featuresMutex_;
    std::map<std::type_index, std::shared_ptr<void>> features_;
    std::set<std::string> suspended_;
    std::unique_ptr<TokenService> tokens_;
};

} // namespace vorqa::local
