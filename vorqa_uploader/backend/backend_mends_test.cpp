// Faults of the account and session calls found from outside: odd records, out-of-range times, a
// missing client, and requests left in flight by a stalled service.
#include "vorqa_uploader/backend/creator_backend.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "platform/errors.h"
#include "platform/http_client.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/backend/desktop_version_service.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using local::Reply;
using test::runTask;
using test::waitUntil;

// Accepts connections and reads what arrives, but never answers: a stalled service.
class StalledServer {
public:
    StalledServer()
    {
        // No port is given, so the system picks a free one, which port() reports.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // Several connections may be waiting when the signal arrives, so the queue is emptied
            // each time.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++accepted_;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    // No handler here closes a socket, so during a test a disconnect means the
                    // client ended the connection. That is how the tests see that a request was
                    // really aborted.
                    ++closedByClient_;
                    // The socket is still emitting its signal, so deleting it at once would
                    // destroy the sender under its own handler.
                    socket->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int accepted() const { return accepted_; }
    int closedByClient() const { return closedByClient_; }

private:
    QTcpServer server_;
    int accepted_ = 0;
    int closedByClient_ = 0;
};

// Gives each test its own local service, a configuration pointing at it and an auth client whose
// credentials live in memory, so no sign-in carries over between tests.
class BackendMends : public ::testing::Test {
protected:
    void SetUp() override
    {
        local::installFeatures(service);
        service.start();
        // Built after start because it carries the port of the running service.
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        auth = std::make_unique<AuthClient>(config, std::make_shared<MemoryCredentialStore>());
        // Waits for the restore to finish so that it cannot overlap with a test's own sign-in.
        runTask(auth->waitRestored());
    }

    // Each backend is made on the fixture's one auth client, so a sign-in done on that client
    // counts for backends requested later.
    std::shared_ptr<CreatorBackend> backend() { return CreatorBackend::create(auth.get(), config); }

    void control(const std::string& path, const Json& body)
    {
        HttpClient client;
        const auto response = runTask(client.post(QUrl(QString::fromStdString(service.baseUrl() + path)),
                                                  QByteArray::fromStdString(body.dump()), "application/json"));
        // A fatal assertion needs a void function and leaves only this one: after a failed control
        // call the caller still carries on.
        ASSERT_EQ(response.status, 200) << path << " " << response.body.toStdString();
    }

    // Starts a pairing, approves it as the phone does, and polls once.
    QString pairOnce()
    {
        auto connecting = backend();
        const DesktopSession session = runTask(connecting->startDesktopSignIn());
        control("/_local/desktop-sign-in/approve", {{"code", session.code.toStdString()}, {"uid", "creator-1"}});
        // Gives back the poll's result, "approved" when the pairing worked. An error from the
        // sign-in behind it is thrown on to the caller.
        return runTask(connecting->pollDesktopSignIn(session, nullptr), 10s);
    }

    // Members are destroyed in reverse order, so the auth client goes before the service it talks
    // to.
    local::LocalService service;
    ServiceConfig config;
    std::unique_ptr<AuthClient> auth;
};

struct FlagCase {
    const char* name;
    // Held as Json so that a row can carry a value of the wrong kind, such as a number or a list.
    Json value;
    bool expected;
};

void PrintTo(const FlagCase& c, std::ostream* out)
{
    *out << c.name;
}

// Uses WithParamInterface because BackendMends already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class AccountFlags : public BackendMends, public ::testing::WithParamInterface<FlagCase> {};

// One odd record must not fail every session check: only JSON true counts.
TEST_P(AccountFlags, SessionCheckReadsThemAsJsonTrue)
{
    runTask(auth->signInWithCustomToken(
        QString::fromStdString(service.tokens().mint("creator-1", {{"desktopUploader", true}}))));
    // The same value goes into both flags, so one run checks how each of them is read.
    service.script("getDesktopSession",
                   Reply::result({{"uid", "creator-1"},
                                  {"hasCustomPhoto", GetParam().value},
                                  {"nameManagedByAdmin", GetParam().value}}));
    // An exception while reading the odd value would surface here and fail the test before the
    // flags are compared.
    const SharedDesktopAccount account = runTask(backend()->checkDesktopSession());
    EXPECT_EQ(account->hasCustomPhoto, GetParam().expected);
    EXPECT_EQ(account->nameManagedByAdmin, GetParam().expected);
}

// The string "true", the number 1 and the non-empty containers would pass a loose truth test, so
// expecting false for them rules such a conversion out.
INSTANTIATE_TEST_SUITE_P(Table, AccountFlags,
                         ::testing::Values(FlagCase{"json_true", true, true}, FlagCase{"json_false", false, false},
                                           FlagCase{"string_true", "true", false}, FlagCase{"one", 1, false},
                                           FlagCase{"object", Json{{"a", true}}, false},
                                           FlagCase{"list", Json::array({true}), false}));

struct ExpiryCase {
    const char* name;
    Json expiresAt;
    // When false, the reply is passed through withDate("") before it is scripted; when true, it
    // goes out as Reply::result made it.
    bool withDate;
    bool refused;
};

void PrintTo(const ExpiryCase& c, std::ostream* out)
{
    *out << c.name;
}

class SignInExpiry : public BackendMends, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(SignInExpiry, TimesBeyondTheRepresentableRangeAreRefused)
{
    Reply reply = Reply::result({{"sessionId", "s"}, {"verifier", "v"}, {"code", "ABCD2345"},
                                 {"expiresAt", GetParam().expiresAt}});
    // Only the chosen branch is evaluated, so reply is moved from once despite the two moves.
    service.script("startDesktopSignIn", GetParam().withDate ? std::move(reply) : std::move(reply).withDate(""));
    if (GetParam().refused) {
        try {
            runTask(backend()->startDesktopSignIn());
            // FAIL records the failure and returns without throwing, so the handler below sees
            // only what the call itself threw.
            FAIL() << "accepted";
        } catch (const TypeError& error) {
            EXPECT_EQ(error.message(), "\"expiresAt\" is outside the range of representable times.");
        }
    } else {
        const DesktopSession session = runTask(backend()->startDesktopSignIn());
        EXPECT_TRUE(session.expiresAt.isValid());
    }
}

// Both ends of the range are accepted and one step past the upper end is refused.
// 8640000000000001.0 lies below 2^53, so the double holds the extra 1 exactly and the row does not
// collapse into the limit. 1e300 fits no 64-bit integer, so converting it before checking the
// range would be undefined.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInExpiry,
    ::testing::Values(ExpiryCase{"far_future", 1e300, false, true}, ExpiryCase{"far_past_with_date", -1e300, true, true},
                      ExpiryCase{"int64_max", std::numeric_limits<std::int64_t>::max(), true, true},
                      ExpiryCase{"just_past_the_end", 8640000000000001.0, false, true},
                      ExpiryCase{"end_of_range", 8640000000000000, false, false},
                      ExpiryCase{"start_of_range_with_date", -8640000000000000, true, false}));

TEST_F(BackendMends, ProfileResolutionWithoutAnAuthClientFailsAsNotConnected)
{
    auto detached = CreatorBackend::create(nullptr, config);
    try {
        runTask(detached->resolveAccountProfile());
        FAIL() << "resolved without a user";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), CreatorBackend::connectFirstText);
    }
    // The error alone is not enough: the missing client has to be noticed before a request goes
    // out.
    EXPECT_TRUE(service.requestsTo("/resolveMyAccountProfile").empty());
}

TEST_F(BackendMends, VersionCheckAbortsItsRequestAtTheLimit)
{
    StalledServer stalled;
    DesktopVersionService versions(ServiceConfig::local(stalled.port()), AppVersionText{"1.4.0", "27"});
    // Set before check() starts and far below the 10 s given to runTask, so the service's own
    // limit is the one that ends the call.
    versions.timeout = 300ms;
    try {
        runTask(versions.check(), 10s);
        FAIL() << "no time-out";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.message(), "The version check timed out.");
        EXPECT_EQ(error.duration(), 300ms);
    }
    // Exactly one connection: the timed-out check did not try again.
    EXPECT_EQ(stalled.accepted(), 1);
    // The close reaches the server through the event loop, some time after the error, so the count
    // is waited for, not read once.
    EXPECT_TRUE(waitUntil([&] { return stalled.closedByClient() == 1; }, 3s)) << "the POST was left in flight";
}

TEST_F(BackendMends, StalledSignInRequestFailsAsADroppedConnectionAndIsAborted)
{
    StalledServer stalled;
    AuthClient stalledAuth(ServiceConfig::local(stalled.port()), std::make_shared<MemoryCredentialStore>());
    runTask(stalledAuth.waitRestored());
    // Shortened only after the restore, so the limit applies to the sign-in alone.
    stalledAuth.requestLimit = 300ms;
    try {
        runTask(stalledAuth.signInWithCustomToken("token"), 10s);
        FAIL() << "signed in";
    } catch (const AuthError& error) {
        // The caller sees the code of a lost connection; the time limit does not show up as an
        // error of its own.
        EXPECT_EQ(error.code(), "network-request-failed");
    }
    EXPECT_TRUE(waitUntil([&] { return stalled.closedByClient() == 1; }, 3s)) << "the sign-in request was left open";
}

// A stalled sign-in used to keep the serialised operations busy, so every later pairing failed
// "operation-in-progress" until a restart.
TEST_F(BackendMends, AStalledPairingDoesNotBlockTheNextOne)
{
    auth->requestLimit = 300ms;
    auto hold = std::make_shared<local::ReplyHold>();
    // The hold keeps the sign-in's answer back until it is released and records that the request
    // arrived.
    service.script("identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken", Reply::pause().heldBy(hold));
    try {
        pairOnce();
        FAIL() << "the stalled sign-in succeeded";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.code(), "network-request-failed");
    }
    // Shows that the pairing got as far as the held request, so the error did not come from an
    // earlier step.
    EXPECT_TRUE(hold->reached());
    EXPECT_FALSE(auth->currentUser().has_value());

    // The first answer is still held here, so this pairing can succeed only if the time limit, not
    // a late reply, freed the client.
    EXPECT_EQ(pairOnce(), "approved");
    ASSERT_TRUE(auth->currentUser().has_value());
    EXPECT_EQ(auth->currentUser()->uid, "creator-1");
    hold->release();
}

} // namespace
} // namespace vorqa
