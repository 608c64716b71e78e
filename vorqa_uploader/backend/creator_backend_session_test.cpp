/*
 * Runs CreatorBackend's pairing, session check and sign-out against a local service inside the
 * test process. Each test gets its own service, credential store and auth client, and the backends
 * it makes share that auth client, so a sign-in through one is seen by the next. Replies come
 * either from the service's own features, steered through its control paths, or from a script for
 * one function name. Tests then look at the returned value or exception, at the signed-in user and
 * at the requests the service logged.
 */
#include "vorqa_uploader/backend/creator_backend.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using local::Reply;
using test::runTask;

// The C locale keeps day and month names English on every machine. The time is turned into UTC
// first because the format writes GMT as fixed text.
std::string httpDate(const QDateTime& time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toStdString();
}

class DesktopSessionTest : public ::testing::Test {
protected:
    // The order matters: the port is read after the service has started, and the auth client needs
    // the configuration made from it. Waiting for the restore lets a test begin with a settled
    // user state.
    void SetUp() override
    {
        local::installFeatures(service);
        service.start();
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        store = std::make_shared<MemoryCredentialStore>();
        auth = std::make_unique<AuthClient>(config, store);
        runTask(auth->waitRestored());
    }

    // A new backend over the shared auth client at each call. Whoever is signed in at that moment
    // is the user it is bound to.
    std::shared_ptr<CreatorBackend> backend() { return CreatorBackend::create(auth.get(), config); }

    // Plays the part of the server side or of another device by posting to the service directly,
    // past CreatorBackend. A status other than 200 is recorded as a failure but the test goes on,
    // since a fatal assertion cannot be used in a function that returns a value.
    Json control(const std::string& path, const Json& body)
    {
        HttpClient client;
        const auto response = runTask(client.post(QUrl(QString::fromStdString(service.baseUrl() + path)),
                                                  QByteArray::fromStdString(body.dump()), "application/json"));
        EXPECT_EQ(response.status, 200) << path << " " << response.body.toStdString();
        return parseObjectOrEmpty(response.body.toStdString());
    }

    // A shortcut past pairing: the token is minted with just the claims given, so a test can also
    // sign in with claims that the session check refuses.
    void signInWith(const Json& claims, const std::string& uid = "creator-1")
    {
        runTask(auth->signInWithCustomToken(QString::fromStdString(service.tokens().mint(uid, claims))));
    }

    // Counts from the start of the service, so a test that signs out several times compares
    // running totals.
    std::size_t calls(const std::string& name) { return service.requestsTo("/" + name).size(); }

    // Declared first and so destroyed last: the auth client is gone before the service it talks
    // to.
    local::LocalService service;
    ServiceConfig config;
    std::shared_ptr<MemoryCredentialStore> store;
    std::unique_ptr<AuthClient> auth;
};

TEST_F(DesktopSessionTest, PairingEndToEnd)
{
    // Nobody is signed in yet, so this backend is bound to no user.
    auto connecting = backend();
    const DesktopSession session = runTask(connecting->startDesktopSignIn());
    EXPECT_EQ(session.code.size(), 8);
    EXPECT_GT(session.expiresAt, QDateTime::currentDateTime().addSecs(60));
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(session, nullptr)), "pending");
    const auto started = service.requestsTo("/startDesktopSignIn");
    ASSERT_EQ(started.size(), 1u);
    // The device has no user at this point, so the request must go out without a token.
    EXPECT_FALSE(started[0].header("Authorization").has_value());
    EXPECT_EQ(started[0].json().value()["data"]["deviceName"],
              desktopDeviceName().toStdString());

    // Approves the code as the creator would from elsewhere; the next poll picks it up.
    control("/_local/desktop-sign-in/approve",
            {{"code", session.code.toStdString()}, {"uid", "creator-1"}, {"account", {{"displayName", "Ann Lee"}}}});
    bool approvedSeen = false;
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(session, [&] { approvedSeen = true; })), "approved");
    EXPECT_TRUE(approvedSeen);
    ASSERT_TRUE(auth->currentUser().has_value());
    EXPECT_EQ(auth->currentUser()->uid, "creator-1");
    // An approval can be used once. The status is no longer "approved", so the poll returns before
    // the check that would throw for a user already signed in.
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(session, nullptr)), "consumed");

    auto signedIn = backend();
    const SharedDesktopAccount account = runTask(signedIn->checkDesktopSession());
    EXPECT_EQ(account->uid, "creator-1");
    EXPECT_EQ(account->label(), "Ann Lee");
}

// The server's clock runs 600 s ahead and the code lives 300 s by that clock, so the raw expiry
// lies 900 s ahead of ours.
TEST_F(DesktopSessionTest, ExpiryIsCorrectedForTheServersClock)
{
    const QDateTime serverNow = QDateTime::currentDateTimeUtc().addSecs(600);
    const Json reply{{"sessionId", "s"}, {"verifier", "v"}, {"code", "ABCD2345"},
                     {"expiresAt", serverNow.addSecs(300).toMSecsSinceEpoch()}};
    // With the Date header the lead is taken off: 900 - 600 = 300 s. The tolerance of 5 s covers
    // the header's whole seconds and the time the call takes.
    service.script("startDesktopSignIn", Reply::result(reply).withDate(httpDate(serverNow)));
    const auto skewed = runTask(backend()->startDesktopSignIn());
    EXPECT_NEAR(QDateTime::currentDateTime().secsTo(skewed.expiresAt), 300, 5);

    // An empty Date gives no server time to correct with, so the expiry must come back exactly as
    // sent.
    service.script("startDesktopSignIn", Reply::result(reply).withDate(""));
    const auto asSent = runTask(backend()->startDesktopSignIn());
    EXPECT_EQ(asSent.expiresAt.toMSecsSinceEpoch(), serverNow.addSecs(300).toMSecsSinceEpoch());

    // First the expiry is missing, then the session id; either one must end in a TypeError and not
    // in a half-filled session.
    service.script("startDesktopSignIn", Reply::result({{"sessionId", "s"}, {"verifier", "v"}, {"code", "c"}}));
    EXPECT_THROW(runTask(backend()->startDesktopSignIn()), TypeError);
    service.script("startDesktopSignIn", Reply::result({{"verifier", "v"}, {"code", "c"}, {"expiresAt", 1}}));
    EXPECT_THROW(runTask(backend()->startDesktopSignIn()), TypeError);
}

TEST_F(DesktopSessionTest, PollReplies)
{
    // The values are arbitrary, because the polls here are answered from the script and not
    // checked by the service.
    const DesktopSession session{"s", "v", "c", QDateTime::currentDateTime().addSecs(60)};
    auto connecting = backend();

    // Carries an approval and a token as well, to show that the cancellation wins over both.
    service.script("pollDesktopSignIn", Reply::result({{"cancelled", true}, {"status", "approved"}, {"customToken", "x"}}));
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(session, nullptr)), "cancelled");
    EXPECT_FALSE(auth->currentUser().has_value());

    // A reply without a status counts as still pending, while a status of the wrong type further
    // down is an error.
    service.script("pollDesktopSignIn", Reply::result(Json::object()));
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(session, nullptr)), "pending");
    service.script("pollDesktopSignIn", Reply::result({{"status", "expired"}}));
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(session, nullptr)), "expired");
    service.script("pollDesktopSignIn", Reply::result({{"status", 5}}));
    EXPECT_THROW(runTask(connecting->pollDesktopSignIn(session, nullptr)), TypeError);

    // Passes the status check and fails later, inside the sign-in operation, which is where the
    // token is read.
    service.script("pollDesktopSignIn", Reply::result({{"status", "approved"}}));
    EXPECT_THROW(runTask(connecting->pollDesktopSignIn(session, nullptr)), TypeError) << "no customToken";
    EXPECT_FALSE(auth->currentUser().has_value());

    // The failed sign-in left nothing running: a good approval goes through.
    const std::string token = service.tokens().mint("creator-2", {{"desktopUploader", true}});
    service.script("pollDesktopSignIn", Reply::result({{"status", "approved"}, {"customToken", token}}));
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(session, nullptr)), "approved");
    EXPECT_EQ(auth->currentUser()->uid, "creator-2");

    // A user is signed in now: another approval is refused and signs nobody in.
    service.script("pollDesktopSignIn", Reply::result({{"status", "approved"}, {"customToken", token}}));
    EXPECT_THROW(runTask(connecting->pollDesktopSignIn(session, nullptr)), DesktopSessionRevokedException);
    // No reply is scripted for the poll after this: an invalidated backend refuses before it
    // sends, even for calls without a token.
    connecting->invalidateAccountContext();
    EXPECT_THROW(runTask(connecting->pollDesktopSignIn(session, nullptr)), DesktopSessionRevokedException);
}

// One row of the claims table: the claims put into the token, and whether checkDesktopSession
// should accept them.
struct ClaimsCase {
    const char* name;
    Json claims;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ClaimsCase& c, std::ostream* out)
{
    *out << c.name;
}

class DesktopSessionClaims : public DesktopSessionTest, public ::testing::WithParamInterface<ClaimsCase> {};

// The request count matters in the refused cases: the exception alone would not tell whether the
// claims or the server turned the session down.
TEST_P(DesktopSessionClaims, DesktopUploaderAndNoPasswordLogin)
{
    signInWith(GetParam().claims);
    auto signedIn = backend();
    if (GetParam().valid) {
        EXPECT_EQ(runTask(signedIn->checkDesktopSession())->uid, "creator-1");
    } else {
        EXPECT_THROW(runTask(signedIn->checkDesktopSession()), DesktopSessionRevokedException);
        EXPECT_EQ(calls("getDesktopSession"), 0u) << "refused before asking the server";
    }
}

// The flags must be JSON booleans: the text "true" does not make a desktop session, and a
// passwordLogin of false is as good as none.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopSessionClaims,
    ::testing::Values(ClaimsCase{"uploader", {{"desktopUploader", true}}, true},
                      ClaimsCase{"uploader_string", {{"desktopUploader", "true"}}, false},
                      ClaimsCase{"absent", Json::object(), false},
                      ClaimsCase{"password_login", {{"desktopUploader", true}, {"passwordLogin", true}}, false},
                      ClaimsCase{"password_login_false", {{"desktopUploader", true}, {"passwordLogin", false}}, true}));

// Covers two ways to the same exception: with no user it is thrown locally, and after a revocation
// on the server it follows a request.
TEST_F(DesktopSessionTest, NoUserOrARevokedSessionIsRevocation)
{
    EXPECT_THROW(runTask(backend()->checkDesktopSession()), DesktopSessionRevokedException);
    EXPECT_TRUE(service.requests().empty()) << "nothing is sent without a user";

    auto connecting = backend();
    const auto session = runTask(connecting->startDesktopSignIn());
    control("/_local/desktop-sign-in/approve", {{"code", session.code.toStdString()}, {"uid", "creator-1"}});
    ASSERT_EQ(runTask(connecting->pollDesktopSignIn(session, nullptr)), "approved");
    auto signedIn = backend();
    // Passes once before the revocation, so the failure below can be put down to the revocation
    // and not to the pairing.
    runTask(signedIn->checkDesktopSession());

    control("/_local/desktop-sessions/revoke", {{"uid", "creator-1"}});
    bool revokedCallback = false;
    // The claim checks throw without running this callback, so a true flag shows that the refusal
    // did not come from them.
    signedIn->onSessionRevoked = [&] { revokedCallback = true; };
    EXPECT_THROW(runTask(signedIn->checkDesktopSession()), DesktopSessionRevokedException);
    EXPECT_TRUE(revokedCallback);
}

class DesktopSignOut : public DesktopSessionTest {
protected:
    std::shared_ptr<CreatorBackend> signedInBackend()
    {
        // Signs in before the backend is made, so that it is bound to this user from the start.
        signInWith({{"desktopUploader", true}});
        return backend();
    }
};

// The three sign-outs share one service, so the count of endDesktopSession requests must reach 1
// with the first and stay there.
TEST_F(DesktopSignOut, LocalEndsTheSessionRemoteAndInvalidatedDoNot)
{
    auto local = signedInBackend();
    runTask(local->signOut());
    EXPECT_EQ(calls("endDesktopSession"), 1u);
    EXPECT_TRUE(local->_invalidated);
    EXPECT_FALSE(auth->currentUser().has_value());
    // A signed-out backend stays closed for good; using the account again takes a new one, as the
    // lines below do.
    EXPECT_THROW(runTask(local->_call("getDesktopSession")), DesktopSessionRevokedException);

    auto remote = signedInBackend();
    runTask(remote->signOut(/*remotely=*/true));
    auto invalidated = signedInBackend();
    invalidated->invalidateAccountContext();
    runTask(invalidated->signOut());
    EXPECT_EQ(calls("endDesktopSession"), 1u);
    EXPECT_FALSE(auth->currentUser().has_value());
}

TEST_F(DesktopSignOut, AServerThatDoesNotAnswerIsLeftBehindAtTheLimit)
{
    auto held = signedInBackend();
    auto hold = std::make_shared<local::ReplyHold>();
    // The request arrives but its reply is kept back until the hold is released, so just the time
    // limit can end the wait.
    service.script("endDesktopSession", Reply::result(Json::object()).heldBy(hold));
    held->endDesktopSessionLimit = 200ms;
    const auto started = std::chrono::steady_clock::now();
    runTask(held->signOut());
    // Far above the 200 ms limit, to leave room for a slow machine while still catching a sign-out
    // that waits for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(auth->currentUser().has_value());
    hold->release();
    // The request left behind ends from the event loop (its client is closed): let it, so no
    // suspended frame outlives the test.
    test::processEvents(200ms);
}

// Checks both halves of the error order in signOut: a release error is raised after the user is
// signed out, and it gives way when the identity sign-out fails too.
TEST_F(DesktopSignOut, ReleaseErrorsComeAfterTheSignOutAndItsOwnErrorWins)
{
    auto failingRelease = signedInBackend();
    failingRelease->_releaseLinkedCollections = [] { throw FileSystemError("Could not delete the preview cache."); };
    try {
        // The handler expects this very message, which shows that the stored exception is passed
        // on unchanged.
        runTask(failingRelease->signOut());
        FAIL() << "the release error is raised";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.message(), "Could not delete the preview cache.");
    }
    EXPECT_FALSE(auth->currentUser().has_value()) << "signed out all the same";
    EXPECT_TRUE(failingRelease->_invalidated);

    auto refusingStore = signedInBackend();
    refusingStore->_releaseLinkedCollections = [] { throw FileSystemError("release"); };
    // Makes the store refuse to delete the saved credentials, so the auth client's own sign-out
    // fails after the release has already failed.
    store->failRemoves = true;
    try {
        runTask(refusingStore->signOut());
        FAIL() << "the sign-out error is raised";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.code(), "keychain-error") << "the identity sign-out's error wins over the release's";
    }
    // The flag is set before the identity sign-out is tried, so its failure does not bring the
    // backend back into use.
    EXPECT_TRUE(refusingStore->_invalidated);
}

// Checks the local service itself, so that the other tests can lean on its cancelling, expiry and
// verifier rules.
TEST_F(DesktopSessionTest, LocalServiceDesktopControls)
{
    auto connecting = backend();
    const auto first = runTask(connecting->startDesktopSignIn());
    control("/_local/desktop-sign-in/cancel", {{"code", first.code.toStdString()}});
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(first, nullptr)), "cancelled");

    // A code made after this lives 1 ms, so the 20 ms of event processing below are enough to
    // outlast it.
    service.mergeConfig({{"signInLifetimeMs", 1}});
    const auto expiring = runTask(connecting->startDesktopSignIn());
    test::processEvents(20ms);
    EXPECT_EQ(runTask(connecting->pollDesktopSignIn(expiring, nullptr)), "expired");

    // Has a real session id with a wrong verifier. The session was cancelled, so "cancelled" as an
    // answer would mean the verifier went unchecked.
    DesktopSession forged = first;
    forged.verifier = QStringLiteral("wrong");
    EXPECT_THROW(runTask(connecting->pollDesktopSignIn(forged, nullptr)), ServerReplyError);
}

} // namespace
} // namespace vorqa
