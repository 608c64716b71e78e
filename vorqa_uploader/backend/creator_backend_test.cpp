/*
 * Exercises the backend's request path, _call and _callWithServerTime, against a local service:
 * how replies become data or exceptions, what is sent, and when nothing may be sent. The central
 * rule is that a call belongs to one user; if that user changes or the backend is invalidated
 * while the call waits, it ends as a revocation whatever the server answers. To test this, calls
 * are started without awaiting them, stopped at a known point by a ReplyHold, and let go after the
 * change. The outcome is gathered in an Ended that the test polls while the event loop runs.
 */
#include "vorqa_uploader/backend/creator_backend.h"

#include <gtest/gtest.h>

#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "platform/suspended_account.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::runTask;
using test::waitUntil;
using Outcome = std::pair<Json, std::optional<QDateTime>>;

// How a call ended, for tables and timelines.
struct Ended {
    // Set last, once the call has filled either data or error; until then neither tells anything.
    bool done = false;
    std::optional<Json> data;
    std::exception_ptr error;
};

class BackendInvokerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The suspended user is shared by the whole process, so a value left by an earlier test is
        // cleared, and the event loop then runs to let pending work finish before this test
        // begins.
        suspendedAccountUid().set(std::nullopt);
        test::processEvents();
        service.start();
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        auth = std::make_unique<AuthClient>(config, std::make_shared<MemoryCredentialStore>());
        runTask(auth->waitRestored());
    }

    // Replaces the whole pairing flow: a token is minted for the uid and used at once. No desktop
    // claims are needed, as _call does not check them.
    void signIn(const std::string& uid)
    {
        runTask(auth->signInWithCustomToken(QString::fromStdString(service.tokens().mint(uid))));
    }

    // Binds to the user signed in now, or to nobody. Several tests depend on whether this comes
    // before or after signIn.
    std::shared_ptr<CreatorBackend> makeBackend() { return CreatorBackend::create(auth.get(), config); }

    // Starts a call that runs on by itself; `ended` tells how it finished.
    std::shared_ptr<Ended> start(std::shared_ptr<CreatorBackend> backend, const QString& name, bool withToken = true)
    {
        auto ended = std::make_shared<Ended>();
        // Captures nothing on purpose: the lambda object dies at the end of this statement while
        // the coroutine runs on, but parameters are copied into its frame. The backend parameter
        // also keeps the backend alive during the call.
        [](std::shared_ptr<CreatorBackend> backend, QString name, bool withToken,
           std::shared_ptr<Ended> ended) -> QCoro::Task<void> {
            // Nobody awaits this task, so an exception has to be stored here to reach the test.
            try {
                ended->data = co_await backend->_call(name, Json::object(), withToken);
            } catch (...) {
                ended->error = std::current_exception();
            }
            ended->done = true;
        }(std::move(backend), name, withToken, ended);
        return ended;
    }

    // Runs the event loop until the call has ended. If it does not end in time, a failure is
    // recorded and the unfinished result is returned.
    std::shared_ptr<Ended> finish(std::shared_ptr<Ended> ended)
    {
        EXPECT_TRUE(waitUntil([&] { return ended->done; }));
        return ended;
    }

    // False for a call that succeeded, has not ended or failed in another way, so expecting true
    // also rules out a plain transport error.
    static bool isRevoked(const Ended& ended)
    {
        if (!ended.error) return false;
        try {
            std::rethrow_exception(ended.error);
        } catch (const DesktopSessionRevokedException&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    // The auth client is declared after the service and is therefore destroyed before it.
    local::LocalService service;
    ServiceConfig config;
    std::unique_ptr<AuthClient> auth;
};

// One row for each form of reply, naming either the data that must come back or the kind of error.
// The rows go through one backend in turn, so they also show that a failed call does not spoil the
// next.
TEST_F(BackendInvokerTest, ReplyTable)
{
    enum class Kind { Data, ServerReply, Type };
    struct Row {
        const char* what;
        Reply reply;
        Kind kind;
        // Not compared for Type rows, which is why they leave it empty.
        const char* expected;  // the data as JSON text, or the error's message
    };
    // Must outlive the table: the rows keep pointers into this string and do not copy it.
    const std::string fixed = CreatorBackend::serviceFailedText;
    // A non-null error is looked at first, then a non-null result, then data. So
    // {"result":null,"data":{"c":3}} gives {"c":3}, but an empty result object gives {}. The byte
    // E9 read as Latin-1 comes back as the UTF-8 pair C3 A9; under application/json without a
    // charset it is bad UTF-8, and the reply counts as {}.
    const Row rows[] = {
        {"result object", Reply::result({{"a", 1}}), Kind::Data, R"({"a":1})"},
        {"data form", Reply::data({{"b", 2}}), Kind::Data, R"({"b":2})"},
        {"2xx not JSON", Reply::raw("hello", 200, "text/plain"), Kind::Data, "{}"},
        {"2xx JSON array", Reply::raw("[1,2]", 200, "application/json"), Kind::Data, "{}"},
        {"2xx empty object", Reply::raw("{}", 200, "application/json"), Kind::Data, "{}"},
        {"null result, data object", Reply::raw(R"({"result":null,"data":{"c":3}})", 200, "application/json"), Kind::Data, R"({"c":3})"},
        {"empty result wins over data", Reply::raw(R"({"result":{},"data":{"c":3}})", 200, "application/json"), Kind::Data, "{}"},
        {"null error is no error", Reply::raw(R"({"error":null,"result":{"d":4}})", 200, "application/json"), Kind::Data, R"({"d":4})"},
        {"result not an object", Reply::raw(R"({"result":"text"})", 200, "application/json"), Kind::Type, ""},
        {"null result, data an array", Reply::raw(R"({"result":null,"data":[1]})", 200, "application/json"), Kind::Type, ""},
        {"2xx with an error", Reply::raw(R"({"error":{"message":"Nope."},"result":{}})", 200, "application/json"), Kind::ServerReply, "Nope."},
        {"500 not JSON", Reply::raw("oops", 500, "text/plain"), Kind::ServerReply, fixed.c_str()},
        {"500 without error", Reply::raw(R"({"result":{"a":1}})", 500, "application/json"), Kind::ServerReply, fixed.c_str()},
        {"empty message", Reply::error("", "INTERNAL", {}, 400), Kind::ServerReply, fixed.c_str()},
        {"message a number", Reply::raw(R"({"error":{"message":42}})", 400, "application/json"), Kind::ServerReply, fixed.c_str()},
        {"error a string", Reply::raw(R"({"error":"broken"})", 400, "application/json"), Kind::ServerReply, fixed.c_str()},
        {"404 with message", Reply::error("Not here.", "NOT_FOUND", {}, 404), Kind::ServerReply, "Not here."},
        {"other reason", Reply::error("Other.", "FAILED_PRECONDITION", "something-else", 400), Kind::ServerReply, "Other."},
        {"details not an object", Reply::raw(R"({"error":{"message":"M","details":"account-suspended"}})", 400, "application/json"), Kind::ServerReply, "M"},
        {"Latin-1 by charset", Reply::raw("{\"result\":{\"n\":\"caf\xe9\"}}", 200, "application/json; charset=iso-8859-1"), Kind::Data, "{\"n\":\"caf\xc3\xa9\"}"},
        {"Latin-1 without JSON type", Reply::raw("{\"result\":{\"n\":\"caf\xe9\"}}", 200, "text/plain"), Kind::Data, "{\"n\":\"caf\xc3\xa9\"}"},
        {"UTF-8 for JSON", Reply::raw("{\"result\":{\"n\":\"caf\xc3\xa9\"}}", 200, "application/json"), Kind::Data, "{\"n\":\"caf\xc3\xa9\"}"},
        {"bad UTF-8", Reply::raw("{\"result\":{\"n\":\"caf\xe9\"}}", 200, "application/json"), Kind::Data, "{}"},
        {"unknown charset", Reply::raw(R"({"result":{"a":1}})", 200, "application/json; charset=x-nothing"), Kind::Data, "{}"},
    };
    signIn("user-1");
    auto backend = makeBackend();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        service.script("fn", row.reply);
        try {
            const Json data = runTask(backend->_call("fn"));
            // Each branch compares the kind as well, so a row that ends the wrong way fails even
            // though its exception is caught.
            EXPECT_EQ(row.kind, Kind::Data);
            EXPECT_EQ(data.dump(), row.expected);
        } catch (const ServerReplyError& e) {
            EXPECT_EQ(row.kind, Kind::ServerReply);
            EXPECT_EQ(e.message(), row.expected);
            EXPECT_EQ(e.toString(), std::string("Bad state: ") + row.expected);
        } catch (const TypeError&) {
            EXPECT_EQ(row.kind, Kind::Type);
        }
    }
    // Two rows come close to a suspension, one with another reason and one with
    // "account-suspended" as plain text instead of an object, and neither may mark the user.
    EXPECT_FALSE(suspendedAccountUid().value());
}

// The server's time is an extra beside the data: a readable Date is passed on as UTC, and an
// unreadable one is dropped without failing the call.
TEST_F(BackendInvokerTest, ServerTimeComesFromTheDateHeader)
{
    signIn("user-1");
    auto backend = makeBackend();
    service.script("fn", Reply::result({}).withDate("Tue, 15 Nov 1994 08:12:31 GMT"));
    const Outcome dated = runTask(backend->_callWithServerTime("fn"));
    ASSERT_TRUE(dated.second);
    EXPECT_EQ(*dated.second, QDateTime(QDate(1994, 11, 15), QTime(8, 12, 31), Qt::UTC));

    service.script("fn", Reply::result({{"a", 1}}).withDate("yesterday at noon"));
    const Outcome undated = runTask(backend->_callWithServerTime("fn"));
    EXPECT_FALSE(undated.second);
    EXPECT_EQ(undated.first.dump(), R"({"a":1})");
}

TEST_F(BackendInvokerTest, RequestCarriesTheBodyTypeAndToken)
{
    // Sends back what the service understood: the uid from the token, empty without a caller, and
    // the data as it arrived.
    service.registerFunction("echo", [](const local::FunctionCall& call) -> Json {
        return {{"uid", call.caller ? call.caller->uid : ""}, {"data", call.data}};
    });
    signIn("user-1");
    auto backend = makeBackend();
    // The keys are deliberately out of alphabetical order, so the texts compared below also show
    // that their order is kept.
    const Json result = runTask(backend->_call("echo", {{"zeta", 1}, {"alpha", "x"}}));
    EXPECT_EQ(result.dump(), R"({"uid":"user-1","data":{"zeta":1,"alpha":"x"}})");

    const auto logged = service.requestsTo("/echo");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].header("Content-Type").value_or(""), "application/json; charset=utf-8");
    EXPECT_EQ(logged[0].body, R"({"data":{"zeta":1,"alpha":"x"}})");
    const std::string authorization = logged[0].header("Authorization").value_or("");
    // Looking for the prefix at position 0 tests how the header starts. It must hold before the
    // token is cut out after those 7 characters.
    ASSERT_EQ(authorization.rfind("Bearer ", 0), 0u);
    EXPECT_EQ(service.tokens().verifyIdToken(authorization.substr(7))->uid, "user-1");

    service.script("open", Reply::result({}));
    runTask(backend->_call("open", Json::object(), /*withToken=*/false));
    EXPECT_FALSE(service.requestsTo("/open").at(0).header("Authorization"));
}

// Invalidation drops the callback, closes the client and may be repeated. Calls made afterwards
// are refused with and without a token.
TEST_F(BackendInvokerTest, InvalidatedBackendSendsNothing)
{
    signIn("user-1");
    auto backend = makeBackend();
    // Set just so that its removal by the invalidation can be seen.
    backend->onSessionRevoked = [] {};
    backend->invalidateAccountContext();
    backend->invalidateAccountContext();  // harmless
    EXPECT_FALSE(backend->onSessionRevoked);
    EXPECT_TRUE(backend->_client->isClosed());
    for (bool withToken : {true, false}) {
        EXPECT_TRUE(isRevoked(*finish(start(backend, "fn", withToken))));
    }
    EXPECT_TRUE(service.requestsTo("/fn").empty());
}

TEST_F(BackendInvokerTest, TokenWantedAndNobodySignedIn)
{
    auto backend = makeBackend();
    // Made with nobody signed in, so the refusal below comes from the missing user and not from a
    // mismatch with a bound one.
    EXPECT_FALSE(backend->_boundUid);
    auto ended = finish(start(backend, "fn"));
    try {
        std::rethrow_exception(ended->error);
    } catch (const ServerReplyError&) {
        // Caught ahead of StateError, so that an answer from the server cannot pass for the local
        // refusal.
        ADD_FAILURE() << "not a server reply";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), CreatorBackend::connectFirstText);
    }
    EXPECT_TRUE(service.requestsTo("/fn").empty());
    // Without a token there is no user check at all.
    service.script("fn", Reply::result({{"ok", true}}));
    EXPECT_EQ(finish(start(backend, "fn", false))->data.value_or(Json()).dump(), R"({"ok":true})");
}

// A backend stays with its first user even though the auth client goes on to another. The refusal
// has to come before any token of the second user is fetched.
TEST_F(BackendInvokerTest, BackendBoundToAnotherUserRefusesBeforeTheTokenFetch)
{
    service.mergeConfig({{"idTokenLifetimeMs", 0}});  // any token fetch would refresh
    signIn("user-1");
    auto backend = makeBackend();
    EXPECT_EQ(backend->_boundUid.value_or(""), "user-1");
    runTask(auth->signOut());
    signIn("user-2");
    // Taken after the second sign-in, so a difference further down could come just from the call
    // under test.
    const int refreshes = service.tokens().refreshRequests();
    EXPECT_TRUE(isRevoked(*finish(start(backend, "fn"))));
    EXPECT_EQ(service.tokens().refreshRequests(), refreshes);
    EXPECT_TRUE(service.requestsTo("/fn").empty());
}

// Even when the server answers with success, and not with the closed client's transport error.
TEST_F(BackendInvokerTest, ChangesWhileTheReplyIsHeldEndInRevocation)
{
    // Runs once for each kind of change, as the two end the waiting call in different ways.
    for (bool invalidate : {true, false}) {
        SCOPED_TRACE(invalidate ? "invalidated" : "signed out");
        signIn("user-1");
        auto backend = makeBackend();
        auto hold = std::make_shared<ReplyHold>();
        service.script("fn", Reply::result({{"ok", true}}).heldBy(hold));
        auto ended = start(backend, "fn");
        // The change must come while the request is at the server; without this wait it could take
        // place before anything was sent.
        ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
        if (invalidate) {
            // Closes the client, which ends the call while the reply is still held; the hold is
            // released afterwards.
            backend->invalidateAccountContext();
            EXPECT_TRUE(isRevoked(*finish(ended)));
            hold->release();
        } else {
            // Leaves the client open, so the call goes on waiting. The reply has to be released
            // before the call can notice that its user is gone.
            runTask(auth->signOut());
            hold->release();
            EXPECT_TRUE(isRevoked(*finish(ended)));
        }
    }
}

// Makes the same two changes one step earlier, while the ID token is being refreshed, so the
// function's own request must not be sent at all.
TEST_F(BackendInvokerTest, ChangesDuringTheTokenWaitEndInRevocation)
{
    for (bool invalidate : {true, false}) {
        SCOPED_TRACE(invalidate ? "invalidated" : "signed out");
        // With a lifetime of 0 the ID token has expired as soon as it is issued, which forces the
        // call to stop for a refresh.
        service.mergeConfig({{"idTokenLifetimeMs", 0}});
        signIn("user-1");
        auto backend = makeBackend();
        auto hold = std::make_shared<ReplyHold>();
        // The hold sits on the token request here and not on the function's.
        service.script("securetoken.googleapis.com/v1/token", Reply::pause().heldBy(hold));
        auto ended = start(backend, "fn");
        ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
        if (invalidate) {
            backend->invalidateAccountContext();
        } else {
            runTask(auth->signOut());
        }
        hold->release();
        EXPECT_TRUE(isRevoked(*finish(ended)));
        EXPECT_TRUE(service.requestsTo("/fn").empty());
        // Invalidating a backend leaves the user signed in, so this clears the user before the
        // next round signs in again.
        runTask(auth->signOut());
    }
}

// A backend made before any sign-in takes the user it finds when a call starts, but that user must
// still be there when the reply comes.
TEST_F(BackendInvokerTest, UnboundBackendServesWhoeverSignsInButNotAChange)
{
    auto backend = makeBackend();
    signIn("user-1");
    service.script("fn", Reply::result({{"n", 1}}));
    EXPECT_EQ(finish(start(backend, "fn"))->data.value_or(Json()).dump(), R"({"n":1})");

    auto hold = std::make_shared<ReplyHold>();
    service.script("fn", Reply::result({{"n", 2}}).heldBy(hold));
    // This call starts as user-1. When its reply is let go user-2 is signed in, so it must not be
    // handed over, even though the backend is bound to neither.
    auto ended = start(backend, "fn");
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    runTask(auth->signOut());
    signIn("user-2");
    hold->release();
    EXPECT_TRUE(isRevoked(*finish(ended)));
}

TEST_F(BackendInvokerTest, TransportFailureReachesTheCallerUnchanged)
{
    signIn("user-1");
    auto backend = makeBackend();
    // Fetches the token while the service still runs, so that the failure comes from the
    // function's request and not from a refresh.
    runTask(auth->getIdToken());
    service.stop();
    auto ended = finish(start(backend, "fn"));
    try {
        std::rethrow_exception(ended->error);
    } catch (const HttpTransportError& e) {
        // Tells a connection that failed by itself from one cut off because the backend closed its
        // client.
        EXPECT_FALSE(e.closedClient());
    } catch (...) {
        ADD_FAILURE() << "another failure";
    }
}

TEST_F(BackendInvokerTest, RunningRequestKeepsItsBackendAlive)
{
    signIn("user-1");
    auto backend = makeBackend();
    // Watches the backend without keeping it alive, so the test can tell when the last owner lets
    // go.
    std::weak_ptr<CreatorBackend> watch = backend;
    auto hold = std::make_shared<ReplyHold>();
    service.script("fn", Reply::result({{"kept", true}}).heldBy(hold));
    // Moves the test's own pointer in, which leaves the running call as the one thing that keeps
    // the backend.
    auto ended = start(std::move(backend), "fn");
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_FALSE(watch.expired());
    hold->release();
    EXPECT_EQ(finish(ended)->data.value_or(Json()).dump(), R"({"kept":true})");
    // Waited for instead of checked at once, because done is set just before the call's frame and
    // its pointer are destroyed.
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
}

// A suspension must give the fixed message and also record whose account it is: the user of the
// call, or the current user when the call carried no token.
TEST_F(BackendInvokerTest, SuspensionIsReportedForTheRightUser)
{
    signIn("user-1");
    auto backend = makeBackend();
    auto expectSuspended = [&](const std::shared_ptr<Ended>& ended) {
        try {
            std::rethrow_exception(ended->error);
        } catch (const ServerReplyError& e) {
            EXPECT_EQ(e.message(), CreatorBackend::suspendedText);
        } catch (...) {
            ADD_FAILURE() << "another failure";
        }
    };
    // The error in the body decides and not the HTTP status, so a 200 with this error counts as a
    // suspension too.
    for (int status : {200, 403}) {
        SCOPED_TRACE(status);
        // Cleared in each round, or the value from the first would make the second pass.
        suspendedAccountUid().set(std::nullopt);
        service.script("fn", Reply::error("Suspended.", "PERMISSION_DENIED", "account-suspended", status));
        expectSuspended(finish(start(backend, "fn")));
        EXPECT_EQ(suspendedAccountUid().value().value_or(""), "user-1");
    }

    // The service's own suspension of the account, through a real function.
    suspendedAccountUid().set(std::nullopt);
    service.registerFunction("getThing", [](const local::FunctionCall&) -> Json { return Json::object(); });
    service.setSuspended("user-1");
    // Uses a function that would succeed, so the error can come just from the service's suspension
    // of user-1.
    expectSuspended(finish(start(backend, "getThing")));
    EXPECT_EQ(suspendedAccountUid().value().value_or(""), "user-1");

    // Without a token: the current user, or none.
    suspendedAccountUid().set(QStringLiteral("someone"));
    service.script("open", Reply::error("Suspended.", "PERMISSION_DENIED", "account-suspended", 403));
    expectSuspended(finish(start(backend, "open", false)));
    EXPECT_EQ(suspendedAccountUid().value().value_or(""), "user-1");
    // The recorded uid is still user-1 here; a suspension reported with nobody signed in must
    // replace it with none.
    runTask(auth->signOut());
    auto unbound = makeBackend();
    service.script("open", Reply::error("Suspended.", "PERMISSION_DENIED", "account-suspended", 403));
    expectSuspended(finish(start(unbound, "open", false)));
    EXPECT_FALSE(suspendedAccountUid().value());
}

// The callback must have run by the time the caller sees the exception. The order list records
// both events as they happen.
TEST_F(BackendInvokerTest, RevocationCallbackRunsBeforeTheException)
{
    signIn("user-1");
    auto backend = makeBackend();
    std::vector<std::string> order;
    // Captured by reference, and still empty until start returns, so the callback tests the
    // pointer before it reads done.
    std::shared_ptr<Ended> ended;
    // Holds the backend weakly: a strong pointer inside a callback that the backend owns would
    // form a cycle and keep both alive.
    backend->onSessionRevoked = [&order, &ended, weak = std::weak_ptr<CreatorBackend>(backend)] {
        order.push_back(ended && ended->done ? "callback after the end" : "callback");
        // A callback that removes itself is safe: the invoker runs a copy.
        if (auto self = weak.lock()) self->onSessionRevoked = nullptr;
    };
    service.script("fn", Reply::error("Revoked.", "PERMISSION_DENIED", "desktop-session-revoked", 403));
    ended = start(backend, "fn");
    ASSERT_TRUE(waitUntil([&] { return ended->done; }));
    if (isRevoked(*ended)) order.push_back("exception");
    EXPECT_EQ(order, (std::vector<std::string>{"callback", "exception"}));
    EXPECT_FALSE(backend->onSessionRevoked);

    // Without a callback the exception alone.
    service.script("fn", Reply::error("Revoked.", "PERMISSION_DENIED", "desktop-session-revoked", 200));
    EXPECT_TRUE(isRevoked(*finish(start(backend, "fn"))));
    // A revocation reported by the server does not invalidate the backend by itself; the callback
    // or the caller has to act on it.
    EXPECT_FALSE(backend->_invalidated);
}

} // namespace
} // namespace vorqa
