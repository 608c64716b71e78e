#include "local_service/local_service.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <strings.h>

#include <httplib.h>

#include "local_service/token_service.h"

namespace vorqa::local {

namespace {

// The sizes are compared first because a string_view need not end in a null byte, and the shared
// size bounds the comparison.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// httplib passes the peer's and its own address as pseudo-headers; they were never sent.
bool isPseudoHeader(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// IMF-fixdate, written by hand: strftime follows the process locale, which Qt sets from the user's.
std::string httpDateNow()
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r writes to the caller's buffer. Several server threads may format a date at once,
    // and gmtime would have them share one.
    gmtime_r(&now, &tm);
    char text[40];
    // Weekdays count from Sunday as 0, months from January as 0 and years from 1900. Time 0 has
    // weekday 4, month 0 and year 70, which gives "Thu, 01 Jan 1970 00:00:00 GMT". That is 29
    // characters, so the buffer has room to spare.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

Json errorBody(const std::string& message, const std::string& status, const std::string& reason)
{
    Json error = {{"message", message}, {"status", status}};
    // Clients find the reason at error.details.reason; without a reason there is no "details"
    // member at all.
    if (!reason.empty()) error["details"] = {{"reason", reason}};
    return {{"error", error}};
}

void sendJson(httplib::Response& response, int status, const Json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

} // namespace

// Lets the waiting reply go and stays released, so a later reply with the same hold does not wait.
void ReplyHold::release()
{
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    // Notified after the lock is dropped, so the woken thread does not run straight into a locked
    // mutex.
    changed_.notify_all();
}

// True once a request has arrived at the hold. A test can wait for this before it acts while the
// reply is still out.
bool ReplyHold::reached() const
{
    std::lock_guard lock(mutex_);
    return reached_;
}

bool ReplyHold::released() const
{
    std::lock_guard lock(mutex_);
    return released_;
}

// Blocks the server thread until release() and returns true, or returns false when the service is
// stopping.
bool ReplyHold::wait(const std::function<bool()>& stopping)
{
    std::unique_lock lock(mutex_);
    reached_ = true;
    while (!released_) {
        if (stopping()) return false;
        // release() wakes this at once. Stopping does not notify it, so the wait is cut into steps
        // of 20 ms to look at the flag again. The loop also absorbs wakeups without a cause.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

Reply Reply::result(const Json& value)
{
    Reply reply;
    reply.body = Json{{"result", value}}.dump();
    return reply;
}

// The same as result() but under "data". handleFunction wraps a handler's value with result(), so
// a function answers in this shape when it is scripted to.
Reply Reply::data(const Json& value)
{
    Reply reply;
    reply.body = Json{{"data", value}}.dump();
    return reply;
}

Reply Reply::error(std::string message, std::string status, std::string reason, int httpStatus)
{
    Reply reply;
    reply.httpStatus = httpStatus;
    reply.body = errorBody(message, status, reason).dump();
    return reply;
}

Reply Reply::raw(std::string body, int httpStatus, std::string contentType)
{
    Reply reply;
    reply.httpStatus = httpStatus;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

// A reply that is never sent: its delay and hold are served, then the request goes on to the real
// handler.
Reply Reply::pause()
{
    Reply reply;
    reply.passThrough = true;
    return reply;
}

// The with... methods and heldBy work on a temporary, so they can be chained, as in
// Reply::result(value).withStatus(503).withDelay(...). They return a reference to that temporary,
// so the result must be stored as a Reply in the same expression.
Reply&& Reply::withStatus(int status) &&
{
    httpStatus = status;
    return std::move(*this);
}

Reply&& Reply::withDate(std::string value) &&
{
    date = std::move(value);
    return std::move(*this);
}

Reply&& Reply::withHeader(std::string name, std::string value) &&
{
    // Appends, so two calls with the same name keep both headers.
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

Reply&& Reply::withDelay(std::chrono::milliseconds value) &&
{
    delay = value;
    return std::move(*this);
}

Reply&& Reply::heldBy(std::shared_ptr<ReplyHold> value) &&
{
    // Shared ownership: the test keeps its own pointer to release the hold while the reply is
    // waiting on it.
    hold = std::move(value);
    return std::move(*this);
}

// Returns the first header of that name, in any letter case, or nothing when it was not sent.
std::optional<std::string> LoggedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<Json> LoggedRequest::json() const
{
    return tryParse(body);
}

LocalService::LocalService(LocalServiceOptions options)
    : options_(std::move(options)), tokens_(new TokenService(*this))
{
}

LocalService::~LocalService()
{
    // The listening thread must be joined before the members go, because destroying a std::thread
    // that is still joinable ends the program.
    stop();
}

// Meaningful after start() only: with port 0 in the options the number is not known before that.
std::string LocalService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LocalService::start()
{
    // A second start() of a running service does nothing.
    if (server_) return;
    if (!options_.dataDir.empty()) std::filesystem::create_directories(options_.dataDir);
    stopping_ = false;
    server_ = std::make_unique<httplib::Server>();
    // stop() waits for idle keep-alive connections; a short timeout keeps it quick.
    server_->set_keep_alive_timeout(1);
    // One request per connection: a client that reuses a connection the server is just closing
    // sends its request again, and a scripted reply would be taken twice.
    server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_header("Connection", "close");
    });
    // Works on copies of the registered routes, so a route added after this point is served only
    // after the next start. Functions are looked up at each request and can be added at any time.
    installRoutes();
    // Port 0 lets the system choose a free port. A failed bind gives -1 on both paths. Binding
    // here and not on the thread makes the port known before start() returns.
    port_ = options_.port == 0 ? server_->bind_to_any_port("127.0.0.1")
                               : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
    if (port_ <= 0) {
        // Without this a later start() would take the service for a running one and return.
        server_.reset();
        throw std::runtime_error("The local service could not listen on 127.0.0.1:" + std::to_string(options_.port));
    }
    // The thread gets the plain pointer; stop() joins the thread before it destroys the server, so
    // the pointer stays good while it is in use.
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // cpp-httplib 0.11 has no wait_until_ready: poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Returning only when the server runs means the caller's first request finds it ready. The
    // deadline ends the wait if listening fails on the thread.
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("The local service did not start.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LocalService::stop()
{
    if (!server_) return;
    // Set before the server is stopped: delayed and held replies watch this flag, and without it
    // the join below could wait for them without end.
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void LocalService::registerFunction(const std::string& name, FunctionHandler handler, bool needsToken)
{
    std::lock_guard lock(mutex_);
    // Registering a name again replaces its handler and its token rule.
    functions_[name] = Function{std::move(handler), needsToken};
}

void LocalService::setBearerVerifier(BearerVerifier verifier)
{
    std::lock_guard lock(mutex_);
    verifier_ = std::move(verifier);
}

// Takes the token's text as the user id, so "Bearer u7" calls as user u7. The caller has no
// claims, so checks that look for one find nothing.
void LocalService::acceptAnyBearer()
{
    setBearerVerifier([](const std::string& token) -> std::optional<Caller> {
        if (token.empty()) return std::nullopt;
        return Caller{token, Json::object()};
    });
}

// The name is the request path without its leading slash. Replies for one name queue up and are
// used in the order they were added, one per request.
void LocalService::script(const std::string& name, Reply reply)
{
    std::lock_guard lock(mutex_);
    scripts_[name].push_back(std::move(reply));
}

void LocalService::clearScripts()
{
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

// Returns a copy, since other requests may add to the log while the caller reads it.
std::vector<LoggedRequest> LocalService::requests() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

// Takes the path with its leading slash, as it was logged, unlike the names used for scripts.
std::vector<LoggedRequest> LocalService::requestsTo(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    std::vector<LoggedRequest> found;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(found),
                 [&](const LoggedRequest& r) { return r.path == path; });
    return found;
}

void LocalService::clearRequests()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

void LocalService::addStorageFault(StorageFault fault)
{
    std::lock_guard lock(mutex_);
    storageFaults_.push_back(std::move(fault));
}

// Finds the first fault, in the order they were added, that fits the request, and uses up one of
// its counts.
std::optional<StorageFault> LocalService::takeStorageFault(const std::string& method, const std::string& fileId,
                                                           std::optional<std::int64_t> partNumber)
{
    std::lock_guard lock(mutex_);
    for (auto it = storageFaults_.begin(); it != storageFaults_.end(); ++it) {
        if (!equalsIgnoringCase(it->method, method)) continue;
        // A fault without a file id fits every file; the part number below works the same way.
        if (it->fileId && *it->fileId != fileId) continue;
        // A request without a part number does not fit a fault that names one, because an empty
        // optional differs from any value.
        if (it->partNumber && it->partNumber != partNumber) continue;
        // Copied first, because the erase below would destroy it. A fault with count 2 is returned
        // twice: the first time the count falls to 1, the second time to 0 and it is removed.
        StorageFault taken = *it;
        if (--it->count <= 0) storageFaults_.erase(it);
        return taken;
    }
    return std::nullopt;
}

void LocalService::clearStorageFaults()
{
    std::lock_guard lock(mutex_);
    storageFaults_.clear();
}

// Takes effect at the user's next function call, since handleFunction looks at this set each time.
void LocalService::setSuspended(const std::string& uid, bool suspended)
{
    std::lock_guard lock(mutex_);
    if (suspended) {
        suspended_.insert(uid);
    } else {
        suspended_.erase(uid);
    }
}

Json LocalService::config() const
{
    std::lock_guard lock(mutex_);
    return config_;
}

// Merges the top level only: a nested object replaces the old one as a whole, and null removes the
// setting. Anything but an object is ignored.
void LocalService::mergeConfig(const Json& settings)
{
    if (!settings.is_object()) return;
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : settings.items()) {
        if (value.is_null()) {
            config_.erase(key);
        } else {
            config_[key] = value;
        }
    }
}

// Has to be called before start(), which copies this list into the server.
void LocalService::addRoute(const std::string& method, const std::string& pattern, RouteHandler handler)
{
    std::lock_guard lock(mutex_);
    extraRoutes_.emplace_back(method, pattern, std::move(handler));
}

void LocalService::addContentRoute(const std::string& method, const std::string& pattern,
                                   ContentRouteHandler handler)
{
    std::lock_guard lock(mutex_);
    contentRoutes_.emplace_back(method, pattern, std::move(handler));
}

std::optional<Caller> LocalService::verifyBearer(const httplib::Request& request) const
{
    const std::string authorization = request.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    // The scheme may be in any letter case. A header with nothing after "Bearer " is refused here
    // too, so the verifier gets at least one character.
    if (authorization.size() <= prefix.size() || !equalsIgnoringCase(authorization.substr(0, prefix.size()), prefix)) {
        return std::nullopt;
    }
    BearerVerifier verifier;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that it runs without the lock; it may then call methods of this service,
        // which take the same mutex.
        verifier = verifier_;
    }
    // Until a verifier is set, no token is accepted.
    if (!verifier) return std::nullopt;
    return verifier(authorization.substr(prefix.size()));
}

void LocalService::logRequest(const httplib::Request& request)
{
    LoggedRequest entry;
    entry.method = request.method;
    entry.path = request.path;
    for (const auto& [key, value] : request.params) {
        // Rebuilt from the parsed parameters, which are decoded and sorted by name: "b=2&a=1" is
        // logged as "a=1&b=2". It can therefore differ from the text that was sent.
        entry.query += (entry.query.empty() ? "" : "&") + key + "=" + value;
    }
    for (const auto& [key, value] : request.headers) {
        if (!isPseudoHeader(key)) entry.headers.emplace_back(key, value);
    }
    entry.body = request.body;
    // The entry is built before locking, so copying a large body does not hold up other requests.
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
}

std::optional<Reply> LocalService::takeScript(const std::string& name)
{
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(name);
    // A used-up queue stays in the map, so an empty one has to be treated like a missing one.
    if (it == scripts_.end() || it->second.empty()) return std::nullopt;
    // Taken and removed under one lock, so two requests at once cannot get the same scripted
    // reply.
    Reply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
}

// Serves the delay first, then the hold. Returns false when the service is stopping, and callers
// then leave the response as it is.
bool LocalService::pause(const Reply& reply)
{
    if (reply.delay.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + reply.delay;
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            // Sleeps in short steps so that a long delay does not keep stop() waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (reply.hold && !reply.hold->wait([this] { return stopping_.load(); })) return false;
    return !stopping_;
}

void LocalService::answer(const Reply& reply, const httplib::Request& request, httplib::Response& response)
{
    if (!pause(reply)) return;
    // Left unset, cpp-httplib answers a Range request for the body with 206 and the slice asked for.
    response.status = reply.httpStatus == 200 && !request.ranges.empty() ? -1 : reply.httpStatus;
    // An empty scripted date sends no Date header at all.
    if (!reply.date || !reply.date->empty()) response.set_header("Date", reply.date.value_or(httpDateNow()));
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body, reply.contentType);
}

// A check lets the call pass by returning and refuses it by throwing FunctionError, which
// handleFunction turns into the answer.
void LocalService::addCallerCheck(std::function<void(const Caller&)> check)
{
    std::lock_guard lock(mutex_);
    callerChecks_.push_back(std::move(check));
}

// Checks run in a fixed order and the first failure answers: unknown function, missing token,
// suspended account, caller checks, missing "data". A test that expects one of the later errors
// must satisfy the earlier ones.
void LocalService::handleFunction(const std::string& name, const httplib::Request& request,
                                  httplib::Response& response)
{
    Function function;
    {
        std::lock_guard lock(mutex_);
        auto it = functions_.find(name);
        if (it == functions_.end()) {
            answer(Reply::error("Function " + name + " does not exist.", "NOT_FOUND", {}, 404), request, response);
            return;
        }
        // Copied so that the handler runs without mutex_. Handlers call back into the service, for
        // example config() for the page size of editing requests, and would deadlock if it were
        // held.
        function = it->second;
    }
    FunctionCall call;
    call.name = name;
    // A token is read even where none is needed, so a suspended user who sends one is refused by
    // those functions too. A bad token there counts as no token.
    call.caller = verifyBearer(request);
    if (function.needsToken && !call.caller) {
        answer(Reply::error("The request was not authenticated.", "UNAUTHENTICATED", {}, 401), request, response);
        return;
    }
    bool suspended = false;
    if (call.caller) {
        std::lock_guard lock(mutex_);
        // Only the lookup is under the lock; the answer below goes out after it is dropped.
        suspended = suspended_.count(call.caller->uid) > 0;
    }
    if (suspended) {
        answer(Reply::error("This account has been suspended.", "PERMISSION_DENIED", "account-suspended", 403),
               request, response);
        return;
    }
    if (call.caller) {
        std::vector<std::function<void(const Caller&)>> checks;
        {
            std::lock_guard lock(mutex_);
            // Copied for the same reason as the handler: a check may use the service or take locks
            // of its own.
            checks = callerChecks_;
        }
        try {
            for (const auto& check : checks) check(*call.caller);
        } catch (const FunctionError& e) {
            answer(Reply::error(e.message, e.status, e.reason, e.httpStatus), request, response);
            return;
        }
    }
    const Json body = parseObjectOrEmpty(request.body);
    // The member must exist but may be null; the handler then sees null data.
    if (!body.contains("data")) {
        answer(Reply::error("The request has no data.", "INVALID_ARGUMENT", {}, 400), request, response);
        return;
    }
    call.data = body["data"];
    for (const auto& [key, value] : request.headers) {
        if (!isPseudoHeader(key)) call.headers.emplace_back(key, value);
    }
    Reply reply;
    try {
        reply = Reply::result(function.handler(call));
    } catch (const FunctionError& e) {
        reply = Reply::error(e.message, e.status, e.reason, e.httpStatus);
    } catch (const std::exception&) {
        // The exception's text may name the service's own files; callers get a fixed text.
        reply = Reply::error("The service could not complete this request.", "INTERNAL", {}, 500);
    }
    answer(reply, request, response);
}

void LocalService::handleScriptedPath(const httplib::Request& request, httplib::Response& response)
{
    // Logged before any script is applied, so a request that is being held already shows in the
    // log.
    logRequest(request);
    // "/startDesktopSignIn" becomes "startDesktopSignIn", which serves as both the script name and
    // the function name. The path "/" gives an empty name.
    const std::string name = request.path.size() > 1 ? request.path.substr(1) : std::string();
    if (auto scripted = takeScript(name)) {
        if (!scripted->passThrough) {
            answer(*scripted, request, response);
            return;
        }
        if (!pause(*scripted)) return;
    }
    // Functions are called by POST and their names hold no slash, so any other request without a
    // scripted reply ends in the 404 below.
    if (request.method == "POST" && name.find('/') == std::string::npos) {
        handleFunction(name, request, response);
        return;
    }
    answer(Reply::error("Nothing is served at " + request.path + ".", "NOT_FOUND", {}, 404), request, response);
}

// Called by start() once the server object exists and before it listens. Throws for a method it
// cannot register.
void LocalService::installRoutes()
{
    httplib::Server& server = *server_;

    server.Get("/_local/health", [](const httplib::Request&, httplib::Response& response) {
        sendJson(response, 200, {{"ok", true}});
    });
    server.Get("/_local/requests", [this](const httplib::Request&, httplib::Response& response) {
        Json list = Json::array();
        for (const LoggedRequest& entry : requests()) {
            Json headers = Json::array();
            for (const auto& [key, value] : entry.headers) headers.push_back({key, value});
            // The body appears as parsed JSON, or null when it is not JSON; "bodyBytes" still
            // gives its size then.
            list.push_back({{"method", entry.method},
                            {"path", entry.path},
                            {"query", entry.query},
                            {"headers", headers},
                            {"bodyBytes", entry.body.size()},
                            {"body", entry.json().value_or(Json(nullptr))}});
        }
        sendJson(response, 200, {{"requests", list}});
    });
    server.Delete("/_local/requests", [this](const httplib::Request&, httplib::Response& response) {
        clearRequests();
        sendJson(response, 200, {{"ok", true}});
    });
    // {"function", "result"|"data"|"error": {"message","status","reason"}|"raw", "httpStatus", "date", "delayMs"}
    server.Post("/_local/script", [this](const httplib::Request& request, httplib::Response& response) {
        try {
            const Json body = parseObjectOrEmpty(request.body);
            const std::string name = requireString(body, "function");
            Reply reply;
            // The first form present wins, in the order result, data, error. With none of them the
            // reply is raw text, empty unless "raw" is given.
            if (member(body, "result")) {
                reply = Reply::result(body["result"]);
            } else if (member(body, "data")) {
                reply = Reply::data(body["data"]);
            } else if (auto error = optObject(body, "error")) {
                reply = Reply::error(requireString(*error, "message"),
                                     optString(*error, "status").value_or("FAILED_PRECONDITION"),
                                     optString(*error, "reason").value_or(""));
            } else {
                reply = Reply::raw(optString(body, "raw").value_or(""));
            }
            // Applied after the reply is built, so it overrides the status that goes with any of
            // the forms, including an error's.
            if (auto status = optInt64(body, "httpStatus")) reply.httpStatus = static_cast<int>(*status);
            if (auto date = optString(body, "date")) reply.date = *date;
            if (auto delay = optInt64(body, "delayMs")) reply.delay = std::chrono::milliseconds(*delay);
            script(name, std::move(reply));
            sendJson(response, 200, {{"ok", true}});
        } catch (const std::exception& e) {
            sendJson(response, 400, errorBody(e.what(), "INVALID_ARGUMENT", {}));
        }
    });
    server.Post("/_local/storage-fault", [this](const httplib::Request& request, httplib::Response& response) {
        try {
            const Json body = parseObjectOrEmpty(request.body);
            StorageFault fault;
            fault.method = requireString(body, "method");
            fault.fileId = optString(body, "fileId");
            fault.partNumber = optInt64(body, "partNumber");
            fault.cutAfter = optInt64(body, "cutAfter");
            if (auto status = optInt64(body, "status")) fault.status = static_cast<int>(*status);
            // One request is affected unless the body asks for more.
            fault.count = static_cast<int>(optInt64(body, "count").value_or(1));
            for (const auto& [key, value] : body.items()) {
                static const char* const known[] = {"method", "fileId", "partNumber", "cutAfter", "status", "count"};
                // Members not known here are kept and not refused, so the code that takes the
                // fault can read settings of its own.
                if (std::find(std::begin(known), std::end(known), key) == std::end(known)) fault.extra[key] = value;
            }
            addStorageFault(std::move(fault));
            sendJson(response, 200, {{"ok", true}});
        } catch (const std::exception& e) {
            sendJson(response, 400, errorBody(e.what(), "INVALID_ARGUMENT", {}));
        }
    });
    // {"uid", "suspended": true by default}
    server.Post("/_local/account/suspend", [this](const httplib::Request& request, httplib::Response& response) {
        const Json body = parseObjectOrEmpty(request.body);
        const std::string uid = optString(body, "uid").value_or("");
        if (uid.empty()) return sendJson(response, 400, errorBody("The request names no uid.", "INVALID_ARGUMENT", {}));
        // Leaving "suspended" out suspends the account; an explicit false lifts it.
        setSuspended(uid, !member(body, "suspended") || isTrue(body, "suspended"));
        sendJson(response, 200, {{"ok", true}});
    });
    server.Get("/_local/config", [this](const httplib::Request&, httplib::Response& response) {
        sendJson(response, 200, config());
    });
    server.Post("/_local/config", [this](const httplib::Request& request, httplib::Response& response) {
        mergeConfig(parseObjectOrEmpty(request.body));
        // Answers with all settings after the merge, not just the ones sent.
        sendJson(response, 200, config());
    });

    std::vector<std::tuple<std::string, std::string, RouteHandler>> extra;
    {
        std::lock_guard lock(mutex_);
        // Copied so that registering below does not hold the lock.
        extra = extraRoutes_;
    }
    for (auto& [method, pattern, routeHandler] : extra) {
        // Scripted replies win here too, so tests can hold or replace any route's answer.
        auto logged = [this, handler = routeHandler](const httplib::Request& request, httplib::Response& response) {
            // Control routes skip the log and the scripts, so a test's own control calls do not
            // appear among the requests it inspects.
            if (request.path.rfind("/_local/", 0) == 0) return handler(request, response);
            logRequest(request);
            // The script name is the whole path without its first slash, so "/a/b" is scripted as
            // "a/b".
            if (auto scripted = takeScript(request.path.substr(1))) {
                if (!scripted->passThrough) return answer(*scripted, request, response);
                // The scripted pause is over and the real handler answers, unless the service is
                // stopping.
                if (!pause(*scripted)) return;
            }
            // answer() sets the date for scripted replies; a handler's reply does not go through
            // it, so the date is set here.
            response.set_header("Date", httpDateNow());
            handler(request, response);
        };
        if (method == "GET") server.Get(pattern, logged);
        else if (method == "POST") server.Post(pattern, logged);
        else if (method == "PUT") server.Put(pattern, logged);
        else if (method == "DELETE") server.Delete(pattern, logged);
        else if (method == "PATCH") server.Patch(pattern, logged);
        else throw std::invalid_argument("Unsupported method " + method);
    }

    std::vector<std::tuple<std::string, std::string, ContentRouteHandler>> content;
    {
        std::lock_guard lock(mutex_);
        content = contentRoutes_;
    }
    for (auto& [method, pattern, routeHandler] : content) {
        auto logged = [this, handler = routeHandler](const httplib::Request& request, httplib::Response& response,
                                                     const httplib::ContentReader& reader) {
            // The body has not been read at this point, since the handler takes it from the
            // reader. The log entry of a streamed request therefore has an empty body.
            logRequest(request);
            if (auto scripted = takeScript(request.path.substr(1))) {
                if (!scripted->passThrough) return answer(*scripted, request, response);
                if (!pause(*scripted)) return;
            }
            response.set_header("Date", httpDateNow());
            handler(request, response, reader);
        };
        // Streamed bodies are supported for PUT and POST; another method makes start() throw.
        if (method == "PUT") server.Put(pattern, logged);
        else if (method == "POST") server.Post(pattern, logged);
        else throw std::invalid_argument("Unsupported method for a streamed body " + method);
    }

    // Everything else: a scripted reply, a backend function, or 404.
    auto scripted = [this](const httplib::Request& request, httplib::Response& response) {
        handleScriptedPath(request, response);
    };
    // These patterns match every path and the server takes the first match, so they have to be
    // registered after the specific routes.
    server.Get("/.*", scripted);
    server.Post("/.*", scripted);
    server.Put("/.*", scripted);
    server.Delete("/.*", scripted);
    server.Patch("/.*", scripted);
    server.Options("/.*", scripted);
}

} // namespace vorqa::local
