#pragma once
// Our client of the Firebase Authentication REST interface: custom-token sign-in, ID tokens renewed
// only when they are about to expire, claims read from the ID token, and the signed-in user kept in
// a CredentialStore between runs. Every change of the current user is announced queued, after the
// operation that made it has returned, never from inside it.

#include <chrono>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QCoroTask>

#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/service_config.h"

namespace vorqa {

class HttpClient;

struct AuthUser {
    QString uid;
    bool operator==(const AuthUser&) const = default;
};

struct UserCredential {
    AuthUser user;
};

struct IdTokenResult {
    QString token;
    // The ID token's payload; custom claims ("desktopUploader", "passwordLogin") sit at top level.
    Json claims = Json::object();
    QDateTime expirationTime;
    QDateTime issuedAtTime;
};

// Where the two REST interfaces answer.
struct AuthEndpoints {
    QUrl identityToolkitUrl;
    QUrl secureTokenUrl;
};

// The configuration's endpoints, or the emulator's when `emulatorHost` ("host:port", as in
// FIREBASE_AUTH_EMULATOR_HOST) names a loopback host; any other host is ignored so that tokens
// never travel in clear.
AuthEndpoints authEndpoints(const ServiceConfig& config, const QString& emulatorHost);

// The AuthError for a refused REST request: the code from "error.message" (up to any " : "), or
// "unavailable" for status 503.
AuthError authErrorFromReply(int status, const QByteArray& body);

class AuthClient final : public QObject {
    Q_OBJECT
public:
    // Renewal starts this long before a token expires.
    static constexpr std::chrono::minutes renewalMargin{5};
    // Every request to the identity service ends within this; a stalled one is aborted and fails
    // "network-request-failed", as a dropped connection does.
    std::chrono::milliseconds requestLimit{30000};

    // Starts restoring the stored user at once; currentUserChanged follows when that has finished.
    // `markFolder` keeps the sign-out mark (empty: appDataFolder()).
    AuthClient(const ServiceConfig& config, std::shared_ptr<CredentialStore> store, QObject* parent = nullptr,
               QString markFolder = {});
    ~AuthClient() override;

    // The signed-in user, or none (also until the restore has finished). Read it anew after every wait.
    std::optional<AuthUser> currentUser() const;
    bool isRestored() const { return restored_; }
    // Completes once the stored user has been restored (or found absent).
    QCoro::Task<void> waitRestored();

    // The current user's ID token, renewed only when expired or about to expire (or when forced).
    // Several callers waiting for a renewal share one refresh request.
    QCoro::Task<QString> getIdToken(bool forceRefresh = false);
    QCoro::Task<IdTokenResult> getIdTokenResult(bool forceRefresh = false);

    QCoro::Task<UserCredential> signInWithCustomToken(QString token);
    // Forgets the user here and in the store; completes once nobody is signed in. When the store
    // refuses to forget, a sign-out mark (the SHA-256 of the entry's refresh token) keeps the next
    // start from restoring the entry, and "keychain-error" is raised.
    QCoro::Task<void> signOut();

    // The file that names an entry signed out here but still in the store.
    static constexpr const char* signOutMarkName = "sign-out-mark";
    QString signOutMarkPath() const;

    const AuthEndpoints& endpoints() const { return endpoints_; }
    // The store entry of this project and app.
    QString storeKey() const;

signals:
    // Delivered queued; read currentUser() for the new state.
    void currentUserChanged();

private:
    struct Session;
    struct Refresh;
    struct Latch;

    QCoro::Task<void> restore();
    QCoro::Task<void> runRefresh(std::shared_ptr<Refresh> refresh, std::shared_ptr<Session> session);
    QCoro::Task<Json> postJson(QUrl url, QByteArray body, QByteArray contentType);
    QCoro::Task<void> persist(const Session& session, bool reportFailure);
    void setSession(std::shared_ptr<Session> session);
    void announceChange();
    // Best effort: a mark that cannot be read counts as none, one that cannot be written or removed
    // changes nothing.
    std::optional<QString> readSignOutMark() const;
    void writeSignOutMark(const QString& refreshToken) const;
    void removeSignOutMark() const;

    ServiceConfig config_;
    AuthEndpoints endpoints_;
    std::shared_ptr<CredentialStore> store_;
    QString markFolder_;
    std::unique_ptr<HttpClient> http_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<Refresh> refresh_;
    bool restored_ = false;
    std::unique_ptr<Latch> restoreLatch_;
    std::shared_ptr<bool> alive_;
};

} // namespace vorqa
