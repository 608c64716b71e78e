/*
 * Exercises AuthClient against a local service and an in-memory credential store, running each
 * parameterised test once per Route. SetUp starts the service and chooses the configuration before
 * a client is built, because the client reads the emulator variable in its constructor. Coroutines
 * are run through runTask, while waitUntil and processEvents let the queued signals arrive. The
 * two plain tests at the end check the error mapping and the choice of endpoints from tables,
 * without a service.
 */
#include "platform/auth_client.h"

#include <gtest/gtest.h>

#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using test::runTask;
using test::waitUntil;

// Hands back the error so that a test can look at its code. If the task succeeds, the failure is
// recorded without stopping the test, and the code "none" makes the caller's comparison fail as
// well. Exceptions of other types pass through.
template <typename T>
AuthError expectAuthError(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const AuthError& e) {
        return e;
    }
    ADD_FAILURE() << "no AuthError";
    return AuthError("none", "");
}

// How the client finds the local service: through the local configuration, or through
// FIREBASE_AUTH_EMULATOR_HOST over the production configuration, as Firebase's own SDKs do.
enum class Route { LocalConfig, EmulatorVariable };

class AuthClientTest : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        // Comes first, since both routes need the port the service listens on.
        service.start();
        if (GetParam() == Route::EmulatorVariable) {
            config = ServiceConfig::production();
            qputenv("FIREBASE_AUTH_EMULATOR_HOST", QByteArray("127.0.0.1:") + QByteArray::number(service.port()));
        } else {
            config = ServiceConfig::local(static_cast<quint16>(service.port()));
            // An inherited value would override the endpoints of the local configuration.
            qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        }
    }
    // The variable belongs to the whole process and would otherwise reach later tests.
    void TearDown() override { qunsetenv("FIREBASE_AUTH_EMULATOR_HOST"); }

    // Returns once the restore is done, but its announcement may still be queued, so tests that
    // count changes drain the events first.
    std::unique_ptr<AuthClient> makeClient()
    {
        auto client = std::make_unique<AuthClient>(config, store);
        runTask(client->waitRestored());
        return client;
    }

    UserCredential signIn(AuthClient& client, const std::string& uid, const Json& claims = Json::object())
    {
        return runTask(client.signInWithCustomToken(QString::fromStdString(service.tokens().mint(uid, claims))));
    }

    local::LocalService service;
    ServiceConfig config;
    // Shared with the clients and kept by the fixture, so a second client on the same store stands
    // for a restart of the program.
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

TEST_P(AuthClientTest, CustomTokenSignInGivesTheUidAndClaims)
{
    auto client = makeClient();
    ASSERT_FALSE(client->currentUser());
    test::processEvents();  // the restore's own announcement
    int changes = 0;
    // True from the call until the sign-in has returned. A signal emitted directly from setSession
    // would fall into that span, a queued one comes after it.
    bool insideSignIn = false;
    bool announcedInside = false;
    QObject::connect(client.get(), &AuthClient::currentUserChanged, [&] {
        ++changes;
        announcedInside = announcedInside || insideSignIn;
    });

    const QString token = QString::fromStdString(service.tokens().mint("user-1", {{"desktopUploader", true}, {"passwordLogin", false}}));
    // A named lambda, because a coroutine lambda reaches its captures through the lambda object,
    // which has to live until the task ends.
    auto body = [&]() -> QCoro::Task<UserCredential> {
        insideSignIn = true;
        UserCredential credential = co_await client->signInWithCustomToken(token);
        insideSignIn = false;
        co_return credential;
    };
    const UserCredential credential = runTask(body());

    EXPECT_EQ(credential.user.uid, "user-1");
    ASSERT_TRUE(client->currentUser());
    EXPECT_EQ(client->currentUser()->uid, "user-1");
    const IdTokenResult result = runTask(client->getIdTokenResult());
    EXPECT_EQ(result.claims["desktopUploader"], true);
    EXPECT_EQ(result.claims["passwordLogin"], false);
    EXPECT_EQ(result.claims["user_id"], "user-1");
    // A lower bound with room to spare, since the expiry is computed from the clock at sign-in and
    // cannot be predicted exactly.
    EXPECT_GT(result.expirationTime, QDateTime::currentDateTimeUtc().addSecs(3000));
    // The token is one the service will accept for backend functions.
    const auto caller = service.tokens().verifyIdToken(result.token.toStdString());
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->uid, "user-1");

    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    EXPECT_FALSE(announcedInside);
    // The refresh token lives in the credential store only.
    ASSERT_EQ(store->entries.count(client->storeKey()), 1u);
    EXPECT_FALSE(parseObjectOrEmpty(store->entries[client->storeKey()].toStdString())["refreshToken"].get<std::string>().empty());
}

TEST_P(AuthClientTest, FreshTokenIsNotRenewed)
{
    auto client = makeClient();
    signIn(*client, "user-1");
    const QString first = runTask(client->getIdToken());
    EXPECT_EQ(runTask(client->getIdToken()), first);
    // Counted at the service: equal tokens alone would not prove that no request was sent.
    EXPECT_EQ(service.tokens().refreshRequests(), 0);
    // Forced, it is.
    EXPECT_NE(runTask(client->getIdToken(true)), first);
    EXPECT_EQ(service.tokens().refreshRequests(), 1);
}

TEST_P(AuthClientTest, ConcurrentCallersOnAnExpiredTokenShareOneRefresh)
{
    // Set before the sign-in, so the token it brings is already expired: its renewal time lies
    // five minutes in the past and getIdToken has to refresh.
    service.mergeConfig({{"idTokenLifetimeMs", 0}});
    auto client = makeClient();
    signIn(*client, "user-1");
    // The renewed token has no lifetime either, so the callers below need a refresh again, and
    // `earlier` lets them show that they did not get this one.
    const QString earlier = runTask(client->getIdTokenResult()).token;  // expired: this refreshes once
    const int before = service.tokens().refreshRequests();
    ASSERT_EQ(before, 1);

    std::vector<QString> tokens(5);
    int done = 0;
    std::vector<QCoro::Task<void>> callers;
    // `i` is a by-value parameter and so is copied into the coroutine's frame; the loop variable
    // changes while the calls are suspended.
    auto call = [&](int i) -> QCoro::Task<void> {
        tokens[i] = co_await client->getIdToken();
        ++done;
    };
    // The first call starts the refresh and suspends on its latch. The other four find refresh_
    // set for the same session and join it, so the count goes from 1 to 2, not to 6.
    for (int i = 0; i < 5; ++i) callers.push_back(call(i));
    ASSERT_TRUE(waitUntil([&] { return done == 5; }));

    EXPECT_EQ(service.tokens().refreshRequests(), before + 1);
    for (const QString& token : tokens) {
        EXPECT_EQ(token, tokens[0]);
        EXPECT_NE(token, earlier);
    }
}

TEST_P(AuthClientTest, RefreshRefusalsThatEndTheSessionSignOut)
{
    struct Row {
        const char* restError;
        const char* code;
        bool signsOut;
    };
    // The last row is the counterexample: a refusal that passes with time must keep the user. Its
    // text after " : " also shows that only the part before it is matched.
    for (const Row& row : {Row{"USER_DISABLED", "user-disabled", true}, Row{"TOKEN_EXPIRED", "user-token-expired", true},
                           Row{"USER_NOT_FOUND", "user-not-found", true},
                           Row{"INVALID_REFRESH_TOKEN", "invalid-user-token", true},
                           Row{"TOO_MANY_ATTEMPTS_TRY_LATER : Try again later.", "too-many-requests", false}}) {
        SCOPED_TRACE(row.restError);
        // Each row starts without a stored user, so the outcome of the row before cannot be
        // restored into it.
        store->entries.clear();
        service.mergeConfig({{"idTokenLifetimeMs", 0}});
        auto client = makeClient();
        signIn(*client, "user-1");
        int changes = 0;
        QObject::connect(client.get(), &AuthClient::currentUserChanged, [&] { ++changes; });
        // Delivers what the restore and the sign-in have queued, so that after the reset below
        // only changes caused by the refusal are counted.
        test::processEvents();
        changes = 0;

        // The expired token makes the next getIdToken send a refresh, and that request meets this
        // refusal.
        service.tokens().failNext(row.restError, "refresh");
        const AuthError error = expectAuthError(client->getIdToken());
        EXPECT_EQ(error.code(), row.code);
        // rfind with position 0 tests for a prefix, as it can match only at the start.
        EXPECT_EQ(error.toString().rfind(std::string("[firebase_auth/") + row.code + "] ", 0), 0u) << error.toString();
        if (row.signsOut) {
            EXPECT_FALSE(client->currentUser());
            // The store must forget too, or the next start would restore a user the service has
            // refused.
            EXPECT_EQ(store->entries.count(client->storeKey()), 0u);
            EXPECT_TRUE(waitUntil([&] { return changes == 1; }));
        } else {
            EXPECT_TRUE(client->currentUser());
            // A signal that should not come cannot be waited for, so the event loop gets a short
            // while in which a wrong one would show.
            test::processEvents(std::chrono::milliseconds(20));
            EXPECT_EQ(changes, 0);
        }
    }
}

TEST_P(AuthClientTest, SignInFailuresCarryTheirCodes)
{
    auto client = makeClient();
    const QString good = QString::fromStdString(service.tokens().mint("user-1"));

    // The same valid token is used throughout, so the codes come from the scripted refusals and
    // not from the token.
    service.tokens().failNext("INVALID_CUSTOM_TOKEN", "signIn");
    EXPECT_EQ(expectAuthError(client->signInWithCustomToken(good)).code(), "invalid-custom-token");
    service.tokens().failNext("USER_DISABLED", "signIn");
    EXPECT_EQ(expectAuthError(client->signInWithCustomToken(good)).code(), "user-disabled");
    // A token the service never minted.
    EXPECT_EQ(expectAuthError(client->signInWithCustomToken("eyJhbGciOiJub25lIn0.e30.")).code(), "invalid-custom-token");
    // An HTML body holds no error name, so this takes the path on which status 503 alone decides.
    service.script("identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken",
                   local::Reply::raw("<html>down</html>", 503, "text/html"));
    EXPECT_EQ(expectAuthError(client->signInWithCustomToken(good)).code(), "unavailable");
    EXPECT_FALSE(client->currentUser());

    // With nobody listening the request fails in transport, before there is any status or body to
    // map.
    service.stop();
    const AuthError offline = expectAuthError(client->signInWithCustomToken(good));
    EXPECT_EQ(offline.code(), "network-request-failed");
    EXPECT_FALSE(client->currentUser());
}

TEST_P(AuthClientTest, AStoreThatRefusesTheWriteFailsTheSignIn)
{
    auto client = makeClient();
    // Set after the restore, so the exchange with the service succeeds and only the write is
    // refused. As the client persists before it sets the session, nobody may be signed in
    // afterwards.
    store->failWrites = true;
    const AuthError error = expectAuthError(client->signInWithCustomToken(QString::fromStdString(service.tokens().mint("user-1"))));
    EXPECT_EQ(error.code(), "keychain-error");
    EXPECT_FALSE(client->currentUser());
}

TEST_P(AuthClientTest, StoredUserIsRestoredAndSignOutForgetsIt)
{
    {
        // The inner scope destroys this client and leaves the entry in the store, as the end of a
        // run does.
        auto first = makeClient();
        signIn(*first, "user-1");
    }
    // Built without makeClient, so that the listener is connected before the event loop delivers
    // the announcement of the restore.
    auto second = std::make_unique<AuthClient>(config, store);
    int changes = 0;
    QObject::connect(second.get(), &AuthClient::currentUserChanged, [&] { ++changes; });
    // The first announcement comes once the restore has finished.
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    ASSERT_TRUE(second->currentUser());
    EXPECT_EQ(second->currentUser()->uid, "user-1");
    // The stored refresh token still works.
    const QString token = runTask(second->getIdToken(/*forceRefresh=*/true));
    EXPECT_EQ(service.tokens().refreshRequests(), 1);
    const auto caller = service.tokens().verifyIdToken(token.toStdString());
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->uid, "user-1");

    runTask(second->signOut());
    EXPECT_FALSE(second->currentUser());
    EXPECT_TRUE(store->entries.empty());
    EXPECT_EQ(expectAuthError(second->getIdToken()).code(), "no-current-user");
    // A third start shows that the sign-out reached the store and not just the client's memory.
    auto third = makeClient();
    EXPECT_FALSE(third->currentUser());
}

INSTANTIATE_TEST_SUITE_P(Routes, AuthClientTest, ::testing::Values(Route::LocalConfig, Route::EmulatorVariable),
                         [](const auto& info) {
                             // Names the instances by route, so a failure reads
                             // ".../EmulatorVariable" instead of ".../1".
                             return std::string(info.param == Route::LocalConfig ? "LocalConfig" : "EmulatorVariable");
                         });

TEST(AuthErrorFromReply, MapsTheRestErrorNames)
{
    struct Row {
        int status;
        const char* body;
        const char* code;
    };
    // The last rows cover bodies without a usable name: an array is not an object, and an "error"
    // that is plain text is not searched, so even "USER_DISABLED" there gives "internal-error".
    const Row rows[] = {
        {400, R"({"error":{"code":400,"message":"INVALID_CUSTOM_TOKEN"}})", "invalid-custom-token"},
        {400, R"({"error":{"message":"CREDENTIAL_MISMATCH"}})", "custom-token-mismatch"},
        {400, R"({"error":{"message":"USER_DISABLED"}})", "user-disabled"},
        {400, R"({"error":{"message":"TOKEN_EXPIRED"}})", "user-token-expired"},
        {400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", "invalid-user-token"},
        {400, R"({"error":{"message":"INVALID_ID_TOKEN"}})", "invalid-user-token"},
        {400, R"({"error":{"message":"USER_NOT_FOUND"}})", "user-not-found"},
        {400, R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER : Access has been blocked."}})", "too-many-requests"},
        {503, R"({"error":{"message":"BACKEND_DOWN"}})", "unavailable"},
        {503, "not json", "unavailable"},
        // A known name wins over the status.
        {503, R"({"error":{"message":"USER_DISABLED"}})", "user-disabled"},
        {400, R"({"error":{"message":"SOMETHING_NEW"}})", "internal-error"},
        {500, "[]", "internal-error"},
        {400, R"({"error":"USER_DISABLED"})", "internal-error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const AuthError error = authErrorFromReply(row.status, row.body);
        EXPECT_EQ(error.code(), row.code);
        // Ties the printed form to the code and the message, whatever text the mapping chose.
        EXPECT_EQ(error.toString(), "[firebase_auth/" + std::string(row.code) + "] " + error.message());
        EXPECT_EQ(error.plugin(), "firebase_auth");
    }
}

TEST(AuthEndpoints, EmulatorHostIsHonouredOnlyForLoopback)
{
    const ServiceConfig production = ServiceConfig::production();
    struct Row {
        const char* host;
        const char* identityToolkit;
        const char* secureToken;
    };
    // The refused hosts must leave the https endpoints untouched: a public name, a private but not
    // loopback address, and a name that merely begins like 127.0.0.1. The IPv6 row checks that the
    // brackets survive in the built URL.
    const Row rows[] = {
        {"127.0.0.1:9099", "http://127.0.0.1:9099/identitytoolkit.googleapis.com", "http://127.0.0.1:9099/securetoken.googleapis.com"},
        {"localhost:9099", "http://localhost:9099/identitytoolkit.googleapis.com", "http://localhost:9099/securetoken.googleapis.com"},
        {"[::1]:9099", "http://[::1]:9099/identitytoolkit.googleapis.com", "http://[::1]:9099/securetoken.googleapis.com"},
        {"example.com:9099", "https://identitytoolkit.googleapis.com", "https://securetoken.googleapis.com"},
        {"10.0.0.2:9099", "https://identitytoolkit.googleapis.com", "https://securetoken.googleapis.com"},
        {"127.0.0.1.example.com:1", "https://identitytoolkit.googleapis.com", "https://securetoken.googleapis.com"},
        {"", "https://identitytoolkit.googleapis.com", "https://securetoken.googleapis.com"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        const AuthEndpoints endpoints = authEndpoints(production, QString::fromLatin1(row.host));
        EXPECT_EQ(endpoints.identityToolkitUrl.toString(), row.identityToolkit);
        EXPECT_EQ(endpoints.secureTokenUrl.toString(), row.secureToken);
    }
}

} // namespace
} // namespace vorqa
