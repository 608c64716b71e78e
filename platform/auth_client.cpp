/*
 * Exchanges a custom token for a session over REST, keeps that session in memory and in the
 * credential store, and renews its ID token on demand. The constructor starts the restore, and
 * sign-in, sign-out and token reads wait on its latch first, so none of them acts on a store that
 * is still being read. Replies go through postJson, which turns transport failures and refusals
 * into AuthError, and then through sessionFrom, which builds the Session that becomes session_.
 * The client may be destroyed while a coroutine is suspended, so a coroutine that needs members
 * after a wait first checks its own copy of alive_. Listeners hear of a changed user through a
 * queued signal.
 */
#include "platform/auth_client.h"

#include <coroutine>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QUrlQuery>

#include <QDir>
#include <QFile>

#include "platform/app_data.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/http_client.h"

namespace vorqa {

namespace {

constexpr const char* networkFailedText =
    "A network error (such as timeout, interrupted connection or unreachable host) has occurred.";
constexpr const char* keychainText = "An error occurred when accessing the credential store: ";

struct CodeText {
    const char* rest;
    const char* code;
    const char* message;
};

// The REST interface's error names and the client's codes with their usual texts.
constexpr CodeText restCodes[] = {
    {"INVALID_CUSTOM_TOKEN", "invalid-custom-token", "The custom token format is incorrect. Please check the documentation."},
    {"CREDENTIAL_MISMATCH", "custom-token-mismatch", "The custom token corresponds to a different audience."},
    {"USER_DISABLED", "user-disabled", "The user account has been disabled by an administrator."},
    {"TOKEN_EXPIRED", "user-token-expired", "The user's credential is no longer valid. The user must sign in again."},
    {"INVALID_REFRESH_TOKEN", "invalid-user-token", "This user's credential isn't valid for this project. The user must sign in again."},
    {"INVALID_ID_TOKEN", "invalid-user-token", "This user's credential isn't valid for this project. The user must sign in again."},
    {"USER_NOT_FOUND", "user-not-found", "There is no user record corresponding to this identifier. The user may have been deleted."},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests", "We have blocked all requests from this device due to unusual activity. Try again later."},
};

// A refresh refused with one of these means the stored user is gone for good.
bool endsTheSession(const std::string& code)
{
    // Codes left out here, such as "too-many-requests" and "network-request-failed", keep the user
    // signed in, since the same refresh token may work on a later try.
    return code == "user-disabled" || code == "user-not-found" || code == "user-token-expired" ||
           code == "invalid-user-token";
}

QDateTime secondsToDate(std::optional<std::int64_t> seconds)
{
    // An absent time becomes an invalid QDateTime, which a reader can tell apart from the epoch.
    return seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC) : QDateTime();
}

// The payload of a JWT, or nullopt when it is not one.
std::optional<Json> jwtPayload(const QString& token)
{
    // split keeps empty parts, so "header.payload." still counts three, while an empty token gives
    // one part and therefore no payload.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    // JWT parts use the URL-safe Base64 alphabet and carry no padding.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (!decoded) return std::nullopt;
    auto payload = tryParse(decoded.decoded.toStdString());
    if (!payload || !payload->is_object()) return std::nullopt;
    return payload;
}

std::int64_t readSeconds(const Json& reply, std::string_view key)
{
    // The REST interface sends lifetimes as decimal strings.
    if (auto text = optString(reply, key)) return QString::fromStdString(*text).toLongLong();
    // A reply without the key, or with a value of another kind, falls back to one hour. Text that
    // is not a number has already become 0 above, which makes the token count as expired at once.
    return optInt64(reply, key).value_or(3600);
}

} // namespace

AuthEndpoints authEndpoints(const ServiceConfig& config, const QString& emulatorHost)
{
    AuthEndpoints endpoints{config.identityToolkitUrl, config.secureTokenUrl};
    const QString hostPort = emulatorHost.trimmed();
    if (hostPort.isEmpty()) return endpoints;
    const QUrl origin(QStringLiteral("http://") + hostPort);
    // The check looks at the host QUrl parsed, not at the text, so "127.0.0.1.example.com:1" does
    // not pass for loopback. A refused value leaves the configured endpoints as they are.
    if (!origin.isValid() || origin.host().isEmpty() || !isLoopbackHost(origin.host())) return endpoints;
    const QString base = QStringLiteral("http://") + hostPort;
    endpoints.identityToolkitUrl = QUrl(base + QStringLiteral("/identitytoolkit.googleapis.com"));
    endpoints.secureTokenUrl = QUrl(base + QStringLiteral("/securetoken.googleapis.com"));
    return endpoints;
}

AuthError authErrorFromReply(int status, const QByteArray& body)
{
    // A body that is not a JSON object is handled as an empty one, so an HTML error page leaves
    // `rest` empty and the status decides the outcome.
    const Json reply = parseObjectOrEmpty(body.toStdString());
    std::string rest;
    if (const Json* error = member(reply, "error"); error && error->is_object()) {
        if (const Json* message = member(*error, "message"); message && message->is_string()) {
            rest = message->get<std::string>();
        }
    }
    // "TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled ..."
    const std::string name = rest.substr(0, rest.find(" : "));
    // Names are compared before the status is looked at, so "USER_DISABLED" sent with status 503
    // gives "user-disabled", not "unavailable".
    for (const CodeText& entry : restCodes) {
        if (name == entry.rest) return AuthError(entry.code, entry.message);
    }
    if (status == 503) return AuthError("unavailable", "The service is currently unavailable.");
    // An unknown name is kept as the message, so the service's own wording is not lost behind the
    // general code.
    return AuthError("internal-error",
                     rest.empty() ? "An internal error has occurred (status " + std::to_string(status) + ")." : rest);
}

// Waiters resume from the event loop once the latch opens, never inside the code that opens it.
struct AuthClient::Latch {
    // Stays true once set, so a coroutine that arrives later passes straight through without
    // suspending.
    bool open = false;
    std::vector<std::coroutine_handle<>> waiters;

    void release(QObject* context)
    {
        open = true;
        QPointer<QObject> guard = context;
        // The exchange empties the list before anything is posted, so a handle is queued for one
        // resumption only. The calls are posted to `context`, and Qt discards those still queued
        // when that object is destroyed.
        for (auto handle : std::exchange(waiters, {})) {
            QMetaObject::invokeMethod(guard.data(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    // Holds the latch by reference, so whoever awaits must see to it that the latch outlives the
    // wait.
    struct Awaiter {
        Latch& latch;
        bool await_ready() const noexcept { return latch.open; }
        void await_suspend(std::coroutine_handle<> handle) { latch.waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

// Not changed once it has become session_: a renewal or a new sign-in installs another object.
// That is why comparing pointers is enough to learn whether the session was replaced during a
// wait.
struct AuthClient::Session {
    QString uid;
    QString idToken;
    QString refreshToken;
    QDateTime expiresAt;
    Json claims = Json::object();

    IdTokenResult result() const
    {
        // The issue time is the service's own "iat" claim, whereas expiresAt was computed from
        // this computer's clock when the reply came in.
        return IdTokenResult{idToken, claims, expiresAt, secondsToDate(optInt64(claims, "iat"))};
    }
};

// One renewal shared by its waiters. `from` tells which session it renews, and runRefresh stores
// `error` or `result` before it opens the latch, so a resumed waiter can read them at once.
struct AuthClient::Refresh {
    std::shared_ptr<Session> from;
    Latch latch;
    std::exception_ptr error;
    IdTokenResult result;
};

namespace {

// A session from a sign-in or refresh reply; the uid falls back to the ID token's own.
template <typename Session>
std::shared_ptr<Session> sessionFrom(const QString& idToken, const QString& refreshToken, std::int64_t expiresIn,
                                     std::optional<std::string> uid)
{
    // The callers pass an empty string for a token the reply lacks, and such a reply ends here as
    // "internal-error".
    auto payload = jwtPayload(idToken);
    if (!payload) throw AuthError("internal-error", "The identity service sent an ID token that cannot be read.");
    // The reply's own uid comes first, then the "user_id" claim, then the standard "sub". A
    // session is built only with both a uid and a refresh token, as restore() also demands of a
    // stored entry.
    if (!uid || uid->empty()) uid = optString(*payload, "user_id");
    if (!uid || uid->empty()) uid = optString(*payload, "sub");
    if (!uid || uid->empty() || refreshToken.isEmpty()) {
        throw AuthError("internal-error", "The identity service's reply names no user.");
    }
    // Session is a template parameter because the real type is private to AuthClient and cannot be
    // named by a free function.
    auto session = std::make_shared<Session>();
    session->uid = QString::fromStdString(*uid);
    session->idToken = idToken;
    session->refreshToken = refreshToken;
    // A lifetime of 3600 received at 12:00 gives 13:00, and with the margin of five minutes
    // getIdTokenResult renews from 12:55 on.
    session->expiresAt = QDateTime::currentDateTimeUtc().addSecs(expiresIn);
    session->claims = *payload;
    return session;
}

} // namespace

AuthClient::AuthClient(const ServiceConfig& config, std::shared_ptr<CredentialStore> store, QObject* parent,
                       QString markFolder)
    : QObject(parent),
      config_(config),
      endpoints_(authEndpoints(config, qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST"))),
      store_(std::move(store)),
      markFolder_(std::move(markFolder)),
      http_(std::make_unique<HttpClient>()),
      restoreLatch_(std::make_unique<Latch>()),
      alive_(std::make_shared<bool>(true))
{
    // Must come last: the coroutine starts running at once, up to its first suspension, and
    // already uses alive_, store_ and the latch. Its announcement is queued, so a listener
    // connected right after construction still receives it.
    restore();
}

// Suspended coroutines hold copies of the flag, so they can still read it after the members are
// gone.
AuthClient::~AuthClient()
{
    *alive_ = false;
}

QString AuthClient::storeKey() const
{
    // The two-argument form of arg() fills both places in one pass, so a "%2" inside the project
    // id would not be replaced.
    return QStringLiteral("firebase_auth:%1:%2").arg(config_.firebase.projectId, config_.firebase.appId);
}

std::optional<AuthUser> AuthClient::currentUser() const
{
    if (!session_) return std::nullopt;
    return AuthUser{session_->uid};
}

QCoro::Task<void> AuthClient::waitRestored()
{
    co_await Latch::Awaiter{*restoreLatch_};
}

void AuthClient::announceChange()
{
    // The listener sees the state at delivery: two changes made before the event loop runs give
    // two signals that both read the later user.
    QMetaObject::invokeMethod(this, [this] { emit currentUserChanged(); }, Qt::QueuedConnection);
}

void AuthClient::setSession(std::shared_ptr<Session> session)
{
    // Only the identity counts. Signing in "user-1" again replaces the tokens silently, while
    // going from "user-1" to nobody is announced.
    const bool changed = (session_ ? session_->uid : QString()) != (session ? session->uid : QString()) ||
                         bool(session_) != bool(session);
    session_ = std::move(session);
    if (changed) announceChange();
}

QCoro::Task<void> AuthClient::restore()
{
    // The copies live in the coroutine's frame, so the flag and the store outlast the client if it
    // is destroyed during a wait.
    const auto alive = alive_;
    const auto store = store_;
    std::optional<QByteArray> stored;
    try {
        stored = co_await store->read(storeKey());
    } catch (const CredentialStoreError&) {
        // An unreadable store leaves nobody signed in; there is no caller to tell.
    }
    if (!*alive) co_return;
    if (stored) {
        const Json entry = parseObjectOrEmpty(stored->toStdString());
        try {
            auto session = std::make_shared<Session>();
            session->uid = QString::fromStdString(requireString(entry, "uid"));
            session->refreshToken = QString::fromStdString(requireString(entry, "refreshToken"));
            // The ID token and its expiry may be missing. The expiry then becomes the epoch, so
            // the first token request renews with the refresh token.
            session->idToken = QString::fromStdString(optString(entry, "idToken").value_or(""));
            session->expiresAt = QDateTime::fromMSecsSinceEpoch(optInt64(entry, "expiresAtMs").value_or(0), Qt::UTC);
            session->claims = jwtPayload(session->idToken).value_or(Json::object());
            // Assigned directly instead of through setSession, because the end of the restore
            // makes its one announcement whether or not a user was found.
            if (!session->uid.isEmpty() && !session->refreshToken.isEmpty()) session_ = std::move(session);
        } catch (const TypeError&) {
            // A damaged entry counts as absent.
        }
    }
    // An entry this computer signed out of but could not delete stays signed out: delete it again.
    if (session_ && readSignOutMark() == sha256Hex(session_->refreshToken.toUtf8())) {
        // The digest ties the mark to one refresh token, so a mark left from an earlier entry does
        // not sign out a user who signed in later with another token.
        session_.reset();
        try {
            co_await store->remove(storeKey());
            if (!*alive) co_return;
            removeSignOutMark();
        } catch (const CredentialStoreError&) {
            // Still refused: the mark stays and keeps the entry signed out.
        }
        if (!*alive) co_return;
    }
    // Reached after a failed read or a damaged entry too, otherwise the coroutines waiting on the
    // latch would hang. The announcement is queued before their resumptions, so listeners run
    // first.
    restored_ = true;
    announceChange();
    restoreLatch_->release(this);
}

QCoro::Task<void> AuthClient::persist(const Session& session, bool reportFailure)
{
    // Built before the first suspension; `session` is a reference and is not read after the wait.
    const Json entry = {{"uid", session.uid.toStdString()},
                        {"refreshToken", session.refreshToken.toStdString()},
                        {"idToken", session.idToken.toStdString()},
                        {"expiresAtMs", session.expiresAt.toMSecsSinceEpoch()}};
    const auto store = store_;
    try {
        // false: no Secret Service, so the user is simply not kept.
        co_await store->write(storeKey(), QByteArray::fromStdString(entry.dump()));
    } catch (const CredentialStoreError& e) {
        // A sign-in reports the failure and is abandoned. A renewal passes false and goes on with
        // the tokens in memory.
        if (reportFailure) throw AuthError("keychain-error", keychainText + e.message());
    }
}

QCoro::Task<Json> AuthClient::postJson(QUrl url, QByteArray body, QByteArray contentType)
{
    QUrlQuery query(url);
    // Added to whatever query the URL already has, as the key identifies the project to both
    // interfaces.
    query.addQueryItem(QStringLiteral("key"), config_.firebase.apiKey);
    url.setQuery(query);
    HttpClient& http = *http_;
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.append({"Content-Type", std::move(contentType)});
    request.body = std::move(body);
    request.timeLimit = requestLimit;
    HttpResponse response;
    try {
        // After this wait only locals are used, so the alive check is left to the callers.
        response = co_await http.send(std::move(request));
    } catch (const HttpTransportError&) {
        throw AuthError("network-request-failed", networkFailedText);
    }
    if (response.status < 200 || response.status > 299) throw authErrorFromReply(response.status, response.body);
    auto reply = tryParse(response.body.toStdString());
    if (!reply || !reply->is_object()) {
        throw AuthError("internal-error", "The identity service sent a reply that cannot be read.");
    }
    co_return *reply;
}

QCoro::Task<UserCredential> AuthClient::signInWithCustomToken(QString token)
{
    const auto alive = alive_;
    co_await waitRestored();
    if (!*alive) throw AuthError("internal-error", "The authentication client was closed.");
    const Json request = {{"token", token.toStdString()}, {"returnSecureToken", true}};
    const Json reply = co_await postJson(
        QUrl(endpoints_.identityToolkitUrl.toString() + QStringLiteral("/v1/accounts:signInWithCustomToken")),
        QByteArray::fromStdString(request.dump()), "application/json");
    if (!*alive) throw AuthError("internal-error", "The authentication client was closed.");
    auto session = sessionFrom<Session>(QString::fromStdString(optString(reply, "idToken").value_or("")),
                                        QString::fromStdString(optString(reply, "refreshToken").value_or("")),
                                        readSeconds(reply, "expiresIn"), optString(reply, "localId"));
    // The store comes before the memory: if the write is refused, this throws and the current user
    // stays what it was.
    co_await persist(*session, /*reportFailure=*/true);
    if (!*alive) throw AuthError("internal-error", "The authentication client was closed.");
    // Taken before the move below, which empties `session`.
    const UserCredential credential{AuthUser{session->uid}};
    setSession(std::move(session));
    co_return credential;
}

QCoro::Task<void> AuthClient::signOut()
{
    const auto alive = alive_;
    co_await waitRestored();
    if (!*alive) co_return;
    // Read before setSession drops the session, since the mark needs it if the store refuses.
    const QString refreshToken = session_ ? session_->refreshToken : QString();
    // The user is gone from memory before the store is asked, so nobody is signed in even when the
    // delete fails.
    setSession(nullptr);
    const auto store = store_;
    try {
        co_await store->remove(storeKey());
    } catch (const CredentialStoreError& e) {
        // The entry stays; without the mark the next start would sign this computer in again.
        if (*alive && !refreshToken.isEmpty()) writeSignOutMark(refreshToken);
        throw AuthError("keychain-error", keychainText + e.message());
    }
    // With the entry deleted, a mark left by an earlier refusal has nothing more to hold back.
    if (*alive) removeSignOutMark();
}

QString AuthClient::signOutMarkPath() const
{
    const QString folder = markFolder_.isEmpty() ? appDataFolder() : markFolder_;
    return QDir(folder).filePath(QString::fromLatin1(signOutMarkName));
}

std::optional<QString> AuthClient::readSignOutMark() const
{
    try {
        QFile file(signOutMarkPath());
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        // A SHA-256 digest in hex has 64 characters, so 128 bytes hold a whole mark and bound the
        // read if the file contains something else.
        return QString::fromLatin1(file.read(128)).trimmed();
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

void AuthClient::writeSignOutMark(const QString& refreshToken) const
{
    try {
        // A digest only: the token itself never leaves the store.
        writeFileAtomically(signOutMarkPath(), sha256Hex(refreshToken.toUtf8()).toLatin1());
    } catch (const FileSystemError&) {
        // Nowhere to keep it: the caller still hears of the refused delete.
    }
}

void AuthClient::removeSignOutMark() const
{
    try {
        QFile::remove(signOutMarkPath());
    } catch (const FileSystemError&) {
        // No data folder, so no mark either.
    }
}

QCoro::Task<QString> AuthClient::getIdToken(bool forceRefresh)
{
    const IdTokenResult result = co_await getIdTokenResult(forceRefresh);
    co_return result.token;
}

QCoro::Task<IdTokenResult> AuthClient::getIdTokenResult(bool forceRefresh)
{
    const auto alive = alive_;
    co_await waitRestored();
    if (!*alive || !session_) throw AuthError("no-current-user", "No user is currently signed in.");
    const std::shared_ptr<Session> session = session_;
    // With an expiry at 13:00, a call at 12:54 returns the token in hand and one at 12:55 renews
    // it. A lifetime of 0 puts this moment in the past, so each call needs a renewal.
    const QDateTime renewFrom = session->expiresAt.addSecs(-std::chrono::seconds(renewalMargin).count());
    if (!forceRefresh && !session->idToken.isEmpty() && QDateTime::currentDateTimeUtc() < renewFrom) {
        co_return session->result();
    }
    // A running renewal is joined, also by forced callers, only if it began from this very
    // session. After a new sign-in the older one is of no use and another is started.
    if (!refresh_ || refresh_->from != session) {
        refresh_ = std::make_shared<Refresh>();
        refresh_->from = session;
        runRefresh(refresh_, session);
    }
    // An own reference, because runRefresh resets refresh_ before it opens the latch, and the
    // latch has to outlive the wait.
    const std::shared_ptr<Refresh> refresh = refresh_;
    co_await Latch::Awaiter{refresh->latch};
    // From here on only the shared Refresh is read and no member, so alive_ need not be checked.
    if (refresh->error) std::rethrow_exception(refresh->error);
    // A copy: QCoro 0.8 moves from a non-const lvalue handed to co_return, and others share it.
    co_return IdTokenResult(refresh->result);
}

QCoro::Task<void> AuthClient::runRefresh(std::shared_ptr<Refresh> refresh, std::shared_ptr<Session> session)
{
    const auto alive = alive_;
    // Carries the verdict out of the handler, since C++ does not allow co_await inside a catch
    // block and the store must be awaited.
    bool signedOutByServer = false;
    try {
        // The token is a form value: a raw "+" would be read as a space and "&" would end the
        // value, so "a+b" is sent as "a%2Bb".
        const QByteArray form = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(session->refreshToken);
        const Json reply = co_await postJson(QUrl(endpoints_.secureTokenUrl.toString() + QStringLiteral("/v1/token")),
                                             form, "application/x-www-form-urlencoded");
        if (!*alive) co_return;
        auto renewed = sessionFrom<Session>(QString::fromStdString(optString(reply, "id_token").value_or("")),
                                            QString::fromStdString(optString(reply, "refresh_token").value_or("")),
                                            readSeconds(reply, "expires_in"), optString(reply, "user_id"));
        // Set before the session check, so callers who asked for this user's token get it even if
        // somebody else has signed in meanwhile.
        refresh->result = renewed->result();
        // Applied only while the same user is still signed in.
        if (session_ == session && renewed->uid == session->uid) {
            // The uid is the same, so nothing is announced. The reply's refresh token may differ
            // from the stored one, which is why the entry is written again.
            session_ = renewed;
            co_await persist(*renewed, /*reportFailure=*/false);
            if (!*alive) co_return;
        }
    } catch (const AuthError& e) {
        refresh->error = std::current_exception();
        signedOutByServer = endsTheSession(e.code());
    } catch (...) {
        refresh->error = std::current_exception();
    }
    if (!*alive) co_return;
    // A session replaced during the request is left alone, for the refusal concerned the older
    // refresh token.
    if (signedOutByServer && session_ == session) {
        setSession(nullptr);
        const auto store = store_;
        try {
            co_await store->remove(storeKey());
        } catch (const CredentialStoreError&) {
            // The refusal is what the caller needs to hear.
        }
        if (!*alive) co_return;
    }
    // Cleared before the latch opens, so a caller resumed by it can start another renewal, for
    // instance after a network failure. The comparison spares a newer refresh that has taken this
    // one's place.
    if (refresh_ == refresh) refresh_.reset();
    refresh->latch.release(this);
}

} // namespace vorqa
