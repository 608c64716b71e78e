// Desktop pairing as the service plays it: "startDesktopSignIn" opens a short-lived session with a
// code, the phone's approval (/_local/desktop-sign-in/approve) mints a custom token that the next
// poll hands over once, and the desktop session then lives until it is ended or revoked; any token
// function of an ended session answers the reason "desktop-session-revoked".
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include <httplib.h>
#include <openssl/rand.h>

#include "local_service/account_documents.h"
#include "local_service/features.h"
#include "local_service/token_service.h"

namespace vorqa::local {
namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Draws one byte per character and takes it modulo the alphabet's size, so the alphabet must not
// be empty. With the 34 characters used for codes, byte 70 gives index 2, which is 'C'.
std::string randomText(std::size_t length, std::string_view alphabet)
{
    std::string bytes(length, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    std::string text;
    for (unsigned char byte : bytes) text += alphabet[byte % alphabet.size()];
    return text;
}

void replyJson(httplib::Response& response, int status, const Json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// One pairing from start to end. The status goes from pending to approved by the phone, to
// consumed by the poll that collects the token, and to signed_out or revoked at the end.
struct PairingSession {
    // Goes only to the client that started the session. A poll must send it with the session id,
    // so knowing the code is not enough to collect the token.
    std::string verifier;
    std::string code;
    std::string deviceName;
    std::int64_t expiresAtMs = 0;
    std::string status = "pending"; // pending, approved, consumed, cancelled, revoked, signed_out
    // Cancelling sets this flag and leaves the status as it was, so code that reads the status has
    // to look here as well.
    bool cancelled = false;
    std::string customToken;
    // Empty until approval; revoking finds a user's sessions by it.
    std::string uid;
};

// State shared by the functions, the routes and the caller check, with the mutex guarding both
// members. Sessions stay in the map after they end, because the caller check must find them there
// to refuse their tokens.
class DesktopSignIn {
public:
    std::mutex mutex;
    std::map<std::string, PairingSession> sessions; // by session id
    std::string newest;                             // the last session started

    // Returns a pointer into the map, or null when no session has the code. The caller must hold
    // the mutex for as long as it uses the pointer. Sessions of any status are found, so callers
    // check that themselves.
    PairingSession* byCode(const std::string& code)
    {
        for (auto& [id, session] : sessions) {
            if (session.code == code) return &session;
        }
        return nullptr;
    }

    // "consumed" is not an end: it is the normal state of a desktop that is signed in.
    static bool ended(const PairingSession& session)
    {
        return session.status == "revoked" || session.status == "signed_out";
    }
};

// The account record's members, as "getDesktopSession" answers them. The record lives in the
// account's document, which the profile functions change too.
constexpr const char* accountRecordKeys[] = {"uid",         "sharingRevision", "hasCustomPhoto",
                                             "photoUrl",    "photoVersion",    "displayName",
                                             "editableDisplayName", "nameManagedByAdmin", "email"};

} // namespace

void installDesktopSignIn(LocalService& service)
{
    auto state = service.feature<DesktopSignIn>();
    TokenService* tokens = &service.tokens();
    // The handlers keep plain pointers to the service, which is sound as long as they live inside
    // it and go with it.
    LocalService* owner = &service;
    auto documents = service.feature<AccountDocuments>();

    // Runs before each function called with a valid token. The token itself does not change when a
    // session ends, so this lookup is what stops it. Tokens without the claim, or with an unknown
    // session id, pass.
    service.addCallerCheck([state](const Caller& caller) {
        const auto sessionId = optString(caller.claims, "desktopSessionId");
        if (!sessionId) return;
        std::lock_guard lock(state->mutex);
        auto it = state->sessions.find(*sessionId);
        if (it != state->sessions.end() && DesktopSignIn::ended(it->second)) {
            throw FunctionError{"This desktop session has ended.", "PERMISSION_DENIED", "desktop-session-revoked", 403};
        }
    });

    service.registerFunction(
        "startDesktopSignIn",
        [state, owner](const FunctionCall& call) -> Json {
            // Read when a session starts, so a changed setting affects later sessions only. The
            // default is 600,000 ms, ten minutes.
            const auto lifetime = optInt64(owner->config(), "signInLifetimeMs").value_or(10 * 60 * 1000);
            PairingSession session;
            session.verifier = randomText(32, "abcdefghijklmnopqrstuvwxyz0123456789");
            session.code = randomText(8, "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789");
            session.deviceName = optString(call.data, "deviceName").value_or("");
            session.expiresAtMs = nowMs() + lifetime;
            const std::string sessionId = randomText(20, "abcdefghijklmnopqrstuvwxyz0123456789");
            Json reply{{"sessionId", sessionId},
                       {"verifier", session.verifier},
                       {"code", session.code},
                       {"expiresAt", session.expiresAtMs}};
            {
                std::lock_guard lock(state->mutex);
                // The map gets a copy, so the lines printed below can read the local session after
                // the lock is dropped.
                state->sessions[sessionId] = session;
                // Approving or cancelling without a code acts on this session.
                state->newest = sessionId;
            }
            if (isTrue(owner->config(), "announceSignIns")) {
                std::printf("Desktop sign-in code %s for \"%s\". Approve it as the phone would:\n"
                            "  curl -X POST -d '{\"code\":\"%s\"}' %s/_local/desktop-sign-in/approve\n",
                            session.code.c_str(), session.deviceName.c_str(), session.code.c_str(),
                            owner->baseUrl().c_str());
                // Output to a pipe or file is buffered, and without the flush the code could stay
                // unseen while someone waits for it.
                std::fflush(stdout);
            }
            return reply;
        },
        /*needsToken=*/false);

    service.registerFunction(
        "pollDesktopSignIn",
        [state](const FunctionCall& call) -> Json {
            const std::string sessionId = optString(call.data, "sessionId").value_or("");
            const std::string verifier = optString(call.data, "verifier").value_or("");
            std::lock_guard lock(state->mutex);
            auto it = state->sessions.find(sessionId);
            // A wrong verifier gets the same answer as an unknown session, so a reply does not
            // show which ids exist.
            if (it == state->sessions.end() || it->second.verifier != verifier) {
                throw FunctionError{"This sign-in session does not exist.", "NOT_FOUND", {}, 404};
            }
            PairingSession& session = it->second;
            // Must come before the status checks, since a cancelled session may still read
            // "pending".
            if (session.cancelled) return Json{{"cancelled", true}, {"status", "cancelled"}};
            // Expiry is worked out at each poll and not stored. It applies to pending sessions
            // only, so an approved one still hands its token over.
            if (session.status == "pending" && nowMs() >= session.expiresAtMs) return Json{{"status", "expired"}};
            if (session.status == "approved") {
                // The change happens under the lock, so of two polls at once one receives the
                // token and the other sees "consumed".
                session.status = "consumed";
                return Json{{"status", "approved"}, {"customToken", session.customToken}};
            }
            return Json{{"status", session.status}};
        },
        /*needsToken=*/false);

    service.registerFunction("getDesktopSession", [documents](const FunctionCall& call) -> Json {
        const Json document = documents->read(call.caller->uid);
        Json record = Json::object();
        // Copies the listed members that exist. A missing one is left out, not sent as null, and
        // the document's other content stays out of the answer.
        for (const char* key : accountRecordKeys) {
            if (document.contains(key)) record[key] = document[key];
        }
        return record;
    });

    service.registerFunction("endDesktopSession", [state](const FunctionCall& call) -> Json {
        // The session comes from the token's claims and not from the request, so a caller can end
        // only its own. Without the claim the call still succeeds and changes nothing.
        const auto sessionId = optString(call.caller->claims, "desktopSessionId");
        std::lock_guard lock(state->mutex);
        if (sessionId) {
            auto it = state->sessions.find(*sessionId);
            if (it != state->sessions.end()) it->second.status = "signed_out";
        }
        return Json::object();
    });

    service.addRoute("POST", "/_local/desktop-sign-in/approve",
                     [state, tokens, documents](const httplib::Request& request, httplib::Response& response) {
        const Json body = parseObjectOrEmpty(request.body);
        const std::string uid = optString(body, "uid").value_or("local-user");
        // Held to the end, so a poll cannot see the approval without its token. The merge and the
        // mint run under it and must not call back into anything that takes this mutex.
        std::lock_guard lock(state->mutex);
        PairingSession* session = nullptr;
        std::string sessionId;
        if (const auto code = optString(body, "code")) {
            // A code that matches nothing leaves the session null; it does not fall back to the
            // newest one.
            session = state->byCode(*code);
        } else if (auto it = state->sessions.find(state->newest); it != state->sessions.end()) {
            session = &it->second;
        }
        // The lookup gives the session without its id, so the map key is found by comparing
        // addresses.
        for (auto& [id, candidate] : state->sessions) {
            if (&candidate == session) sessionId = id;
        }
        // Requiring "pending" also refuses a second approval, which would replace the token and
        // the user.
        if (!session || session->status != "pending" || session->cancelled) {
            return replyJson(response, 404, Json{{"error", "no pending sign-in with that code"}});
        }
        Json claims{{"desktopUploader", true}, {"desktopSessionId", sessionId}};
        // Members given here replace the two defaults when the names are the same.
        if (const Json* extra = member(body, "claims"); extra && extra->is_object()) claims.update(*extra);
        if (const Json* given = member(body, "account"); given && given->is_object()) documents->merge(uid, *given);
        session->uid = uid;
        session->customToken = tokens->mint(uid, claims);
        session->status = "approved";
        replyJson(response, 200, Json{{"sessionId", sessionId}, {"uid", uid}});
    });

    service.addRoute("POST", "/_local/desktop-sign-in/cancel",
                     [state](const httplib::Request& request, httplib::Response& response) {
        const Json body = parseObjectOrEmpty(request.body);
        std::lock_guard lock(state->mutex);
        PairingSession* session = nullptr;
        if (const auto code = optString(body, "code")) {
            session = state->byCode(*code);
        } else if (auto it = state->sessions.find(state->newest); it != state->sessions.end()) {
            session = &it->second;
        }
        if (!session) return replyJson(response, 404, Json{{"error", "no sign-in with that code"}});
        session->cancelled = true;
        replyJson(response, 200, Json::object());
    });

    service.addRoute("POST", "/_local/desktop-sessions/revoke",
                     [state](const httplib::Request& request, httplib::Response& response) {
        const std::string uid = optString(parseObjectOrEmpty(request.body), "uid").value_or("");
        int revoked = 0;
        std::lock_guard lock(state->mutex);
        for (auto& [id, session] : state->sessions) {
            // Sessions that were signed out keep that status and are not counted: one consumed and
            // one signed out session of a user give 1.
            if (session.uid == uid && (session.status == "approved" || session.status == "consumed")) {
                session.status = "revoked";
                ++revoked;
            }
        }
        replyJson(response, 200, Json{{"revoked", revoked}});
    });
}

} // namespace vorqa::local
