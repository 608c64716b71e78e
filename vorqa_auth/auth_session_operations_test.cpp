/*
 * Runs the serialised sign-in against a local service whose replies can be held, so that each test
 * chooses what happens while a request is under way. The usual path is to script a hold, start a
 * sign-in without waiting for it, wait until the hold is reached, act (a second sign-in, a cancel,
 * a store failure), release, and wait for the shared Ended record. The hold must be scripted
 * before the sign-in starts, or the request could be answered straight away.
 */
#include "vorqa_auth/auth_session_operations.h"

#include <gtest/gtest.h>

#include <QUuid>

#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::runTask;
using test::waitUntil;

constexpr const char* signInPath = "identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken";

// How a started operation ended.
struct Ended {
    // Set last, so whoever sees it true can read uid and error.
    bool done = false;
    std::optional<QString> uid;
    std::exception_ptr error;

    // Rethrows the stored exception to reach its type. It also works when nothing failed, which
    // lets the tests stream it as the explanation of a wrong uid.
    std::string errorText() const
    {
        if (!error) return "no error";
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            return e.toString();
        } catch (...) {
            return "another exception";
        }
    }
};

class AuthOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the configuration takes its port from the started service, and
        // makeClient reads the configuration.
        service.start();
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        auth = makeClient(store);
    }

    std::unique_ptr<AuthClient> makeClient(std::shared_ptr<CredentialStore> credentials)
    {
        auto client = std::make_unique<AuthClient>(config, std::move(credentials));
        // Restoring is waited out here, so no test starts its sign-in in the middle of it.
        runTask(client->waitRestored());
        return client;
    }

    QString mint(const std::string& uid) { return QString::fromStdString(service.tokens().mint(uid)); }

    // A sign-in through signedOut, started and left running.
    std::shared_ptr<Ended> startSignIn(AuthClient& client, const QString& token)
    {
        // The lambda captures nothing and takes all it needs as parameters: those are kept in the
        // coroutine's frame, while captures would die with the temporary closure at the first
        // suspension. The client is still a reference and must outlive the run. The task itself is
        // dropped; the outcome arrives through the shared record.
        auto ended = std::make_shared<Ended>();
        [](AuthClient& client, QString token, std::shared_ptr<Ended> ended) -> QCoro::Task<void> {
            try {
                auto signIn = [&client, token] { return client.signInWithCustomToken(token); };
                const UserCredential credential = co_await AuthSessionOperations::signedOut(client, std::move(signIn));
                ended->uid = credential.user.uid;
            } catch (...) {
                ended->error = std::current_exception();
            }
            ended->done = true;
        }(client, token, ended);
        return ended;
    }

    std::shared_ptr<ReplyHold> holdNextSignIn()
    {
        // Shared between the scripted reply and the test, which asks it whether the request has
        // arrived and then lets it go.
        auto hold = std::make_shared<ReplyHold>();
        service.script(signInPath, Reply::pause().heldBy(hold));
        return hold;
    }

    // Declared before the client, so it is destroyed after it.
    local::LocalService service;
    ServiceConfig config;
    // Kept beside the client so that tests can look at the stored entries and make removals fail.
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::unique_ptr<AuthClient> auth;
};

// The first sign-in is pinned by the hold, so the second finds `running` set and throws inside
// startSignIn. The single counted request shows that the second one never got as far as the
// service.
TEST_F(AuthOperationsTest, SecondSignInFailsAtOnceWhileTheFirstRuns)
{
    auto hold = holdNextSignIn();
    auto first = startSignIn(*auth, mint("user-1"));
    auto second = startSignIn(*auth, mint("user-2"));
    // Failed before any event was processed: the test and the setting need no wait.
    ASSERT_TRUE(second->done);
    // The error carries an empty message, so the text ends with the space after the bracket.
    EXPECT_EQ(second->errorText(), "[firebase_auth/operation-in-progress] ");
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_EQ(first->uid.value_or(""), "user-1") << first->errorText();
    EXPECT_EQ(service.tokens().signInRequests(), 1);
    EXPECT_FALSE(AuthSessionOperations::_state(*auth)->running);
}

TEST_F(AuthOperationsTest, SignOutDuringASuccessfulSignInUndoesIt)
{
    auto hold = holdNextSignIn();
    auto ended = startSignIn(*auth, mint("user-1"));
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_TRUE(AuthSessionOperations::_state(*auth)->running);
    // Moves the generation from 0 to 1 while the sign-in runs under 0. After the release the
    // sign-in succeeds, _run sees the difference and signs out again.
    AuthSessionOperations::cancelForSignOut(*auth);
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return ended->done; }));

    EXPECT_EQ(ended->errorText(), "[firebase_auth/cancelled] ");
    EXPECT_FALSE(auth->currentUser());
    // The undoing sign-out has to remove the stored credential too, not just the current user.
    EXPECT_TRUE(store->entries.empty());
    EXPECT_FALSE(AuthSessionOperations::_state(*auth)->running);
    // A new sign-in may start.
    auto again = startSignIn(*auth, mint("user-1"));
    // This run starts and ends under generation 1, so the earlier cancel does not reach it.
    ASSERT_TRUE(waitUntil([&] { return again->done; }));
    EXPECT_EQ(again->uid.value_or(""), "user-1") << again->errorText();
}

// _run compares generations only after the operation has returned a result. An exception leaves
// before that comparison, so the caller gets the operation's own error instead of "cancelled", and
// no sign-out is made.
TEST_F(AuthOperationsTest, SignOutDuringAFailingSignInPassesItsErrorAndUndoesNothing)
{
    // The sign-in itself is refused.
    auto hold = holdNextSignIn();
    service.tokens().failNext("INVALID_CUSTOM_TOKEN", "signIn");
    auto refused = startSignIn(*auth, mint("user-1"));
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    AuthSessionOperations::cancelForSignOut(*auth);
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return refused->done; }));
    // A match at position 0 is a prefix test: the code is fixed, the message after it is left
    // open.
    EXPECT_EQ(refused->errorText().rfind("[firebase_auth/invalid-custom-token] ", 0), 0u) << refused->errorText();
    EXPECT_FALSE(AuthSessionOperations::_state(*auth)->running);

    // An operation that signs in and then fails: nothing is signed out.
    hold = holdNextSignIn();
    bool finished = false;
    std::string failure;
    const QString token = mint("user-1");
    // A named local, because the coroutine reads its captures through this closure after each
    // suspension.
    auto run = [&]() -> QCoro::Task<void> {
        auto signInThenFail = [&]() -> QCoro::Task<int> {
            co_await auth->signInWithCustomToken(token);
            throw StateError("After the sign-in.");
        };
        try {
            co_await AuthSessionOperations::_run(*auth, std::move(signInThenFail));
        } catch (const Error& e) {
            failure = e.toString();
        }
        finished = true;
    };
    auto task = run();
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    AuthSessionOperations::cancelForSignOut(*auth);
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(failure, "Bad state: After the sign-in.");
    // The inner sign-in had succeeded before the error, and it stays in force.
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->uid, "user-1");
}

TEST_F(AuthOperationsTest, OperationThatThrowsOnTheCallFailsLikeItsResult)
{
    try {
        // There is no co_await or co_return in this lambda, so it is a plain function: it throws
        // on the call itself, before a task exists, and not through an awaited result.
        runTask(AuthSessionOperations::_run(*auth, []() -> QCoro::Task<int> {
            throw FormatError("Refused at once.");
        }));
        FAIL() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), "Refused at once.");
    }
    // The guard object in _run clears the flag while the exception unwinds.
    EXPECT_FALSE(AuthSessionOperations::_state(*auth)->running);
}

// Two idle cancels take the generation from 0 to 2. The sign-in then starts and ends under 2, so
// nothing is undone: only a change during a run counts.
TEST_F(AuthOperationsTest, CancelWhileIdleLeavesTheNextSignInAlone)
{
    EXPECT_EQ(AuthSessionOperations::cancelForSignOut(*auth), 0);
    EXPECT_EQ(AuthSessionOperations::_state(*auth)->generation, 1);
    EXPECT_EQ(AuthSessionOperations::cancelForSignOut(*auth), 1);
    auto ended = startSignIn(*auth, mint("user-1"));
    ASSERT_TRUE(waitUntil([&] { return ended->done; }));
    EXPECT_EQ(ended->uid.value_or(""), "user-1") << ended->errorText();
}

TEST_F(AuthOperationsTest, SignedInClientRefusesAtOnce)
{
    runTask(auth->signInWithCustomToken(mint("user-1")));
    bool called = false;
    // signedOut throws before it reaches _run, so the task is ready without an event loop and the
    // operation is never called.
    auto task = AuthSessionOperations::signedOut(*auth, [&]() -> QCoro::Task<int> {
        called = true;
        co_return 1;
    });
    ASSERT_TRUE(task.isReady());
    try {
        runTask(std::move(task));
        FAIL() << "no failure";
    } catch (const AuthError&) {
        // AuthError is what _run raises; the refusal has to come from signedOut's own check, as a
        // StateError.
        FAIL() << "not an authentication error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), AuthSessionOperations::signOutFirstText);
    }
    EXPECT_FALSE(called);
    EXPECT_FALSE(AuthSessionOperations::_state(*auth)->running);
}

TEST_F(AuthOperationsTest, TwoClientsNeverBlockEachOther)
{
    ServiceConfig otherConfig = config;
    otherConfig.firebase.appId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    AuthClient other(otherConfig, std::make_shared<MemoryCredentialStore>());
    runTask(other.waitRestored());

    auto firstHold = holdNextSignIn();
    auto secondHold = holdNextSignIn();
    auto first = startSignIn(*auth, mint("user-1"));
    auto second = startSignIn(other, mint("user-2"));
    // Both requests are held at the same moment, which a shared `running` flag would prevent.
    // Either request may take either hold, so the two are awaited and released together.
    ASSERT_TRUE(waitUntil([&] { return firstHold->reached() && secondHold->reached(); }));
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    firstHold->release();
    secondHold->release();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->uid.value_or(""), "user-1") << first->errorText();
    EXPECT_EQ(second->uid.value_or(""), "user-2") << second->errorText();
}

TEST_F(AuthOperationsTest, FailingUndoReplacesCancelledAndStillClearsRunning)
{
    auto hold = holdNextSignIn();
    auto ended = startSignIn(*auth, mint("user-1"));
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    AuthSessionOperations::cancelForSignOut(*auth);
    // Set before the release, because the removal happens in the undoing sign-out. Its error
    // leaves _run ahead of the "cancelled" throw and so replaces it.
    store->failRemoves = true;
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return ended->done; }));
    EXPECT_EQ(ended->errorText().rfind("[firebase_auth/keychain-error] ", 0), 0u) << ended->errorText();
    // The user is gone although the removal from the store failed.
    EXPECT_FALSE(auth->currentUser());
    EXPECT_FALSE(AuthSessionOperations::_state(*auth)->running);
}

} // namespace
} // namespace vorqa
