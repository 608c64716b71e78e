/*
 * Runs the whole root screen against a local service and checks how the session guard reacts to
 * good, revoked, suspended, late and failing sessions. Most tests sign in through an approved
 * code, then change the service's state or script a reply and wait for the guard to show the
 * result. Intervals and limits come from shared timings: a short interval lets the timer find a
 * change, an hour leaves it to the test's own call. Call counts and the sign-out generation show
 * that things happen once. The last tests follow a refused token delete into later clients.
 */
#include "vorqa_uploader/screens/gate_test_fixture.h"

#include <QPushButton>

#include "platform/async.h"
#include "platform/ui/guarded_dialog.h"
#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"
#include "vorqa_auth/auth_session_operations.h"
#include "vorqa_uploader/screens/account_suspension.h"
#include "vorqa_uploader/screens/desktop_profile_gate.h"
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using local::Reply;
using test::runTask;
using test::waitUntil;

class SessionGuardTest : public test::GateFixture {
protected:
    // Set before the root starts, because the guard takes its interval when it is constructed. At
    // 200 ms the periodic checks become visible within a test; a test that wants none overrides it
    // before signing in.
    void SetUp() override
    {
        GateFixture::SetUp();
        timings().sessionCheckInterval = 200ms;
        // Long enough for a loaded machine; the time-out test shortens it to 300 ms.
        timings().sessionCheckLimit = 20s;
    }

    // Signed in as the phone would: a pending code approved, so the service knows the desktop session.
    void signInByApproval(const std::string& uid = "creator-1", Json account = Json::object())
    {
        startRoot();
        // The code exists only once the connect screen has its session, so approving has to wait
        // for it.
        ASSERT_TRUE(waitUntil([&] { return connectScreen() && connectScreen()->session(); }));
        Json approval{{"code", connectScreen()->session()->code.toStdString()}, {"uid", uid}};
        // An empty object is left out of the request, so the service keeps the account it would
        // use anyway.
        if (!account.empty()) approval["account"] = account;
        control("/_local/desktop-sign-in/approve", approval);
        // Returns as soon as the guard for this uid exists; its first check may still be running.
        // Tests that need the child wait for childShown() as well.
        ASSERT_TRUE(waitUntil([&] { return guard() != nullptr && guard()->uid() == QString::fromStdString(uid); }));
    }

    // Changes only the service. The guard learns of it from its next check or from another call
    // that fails.
    void revoke(const std::string& uid = "creator-1") { control("/_local/desktop-sessions/revoke", {{"uid", uid}}); }

    // Sign-outs through the backend: each cancels pending sign-ins once, and so does the gate when
    // the user goes.
    std::int64_t generation() { return AuthSessionOperations::_state(*auth())->generation; }

    bool childShown() const { return guard() && guard()->child() && guard()->child()->isVisible(); }
    // The profile read, and a workspace behind it loaded: no call of the child's own is left to meet
    // a revocation.
    bool childSettled() const
    {
        auto* profile = childShown() ? qobject_cast<DesktopProfileGate*>(guard()->child()) : nullptr;
        if (!profile || profile->isBusy()) return false;
        // A gate that is settled but not ready shows the choice, so there is no workspace load to
        // wait for.
        if (!profile->isReady()) return true;
        auto* workspace = qobject_cast<UploaderWorkspaceScreen*>(profile->child());
        if (!workspace) return false;
        const UploaderWorkspaceScreenState* state = workspace->state();
        // All three have to be idle: a workspace call still under way could meet the revocation
        // first and start the sign-out before the test's own call does.
        return !state->_loading && state->_loadToken == 0 && !state->_loadingStoredFiles;
    }
    // Visibility is what counts: the error page is built with the guard and exists from the start.
    bool errorShown() const { return guard() && guard()->findChild<QWidget*>(QStringLiteral("session-error"))->isVisible(); }
    QPushButton* guardButton(const char* name) const
    {
        return guard()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
};

TEST_F(SessionGuardTest, AGoodSessionGivesTheChildAndLaterChecksHandItTheAccount)
{
    signInByApproval("creator-1", {{"displayName", "Ann Lee"}, {"profileType", "photographer"}});
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
    AccountScreen* first = guard()->child();
    const auto firstAccount = guard()->account();
    EXPECT_EQ(firstAccount->label(), "Ann Lee");
    auto* profile = qobject_cast<DesktopProfileGate*>(first);
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(waitUntil([&] { return profile->isReady(); }));

    const std::size_t checks = calls("getDesktopSession");
    // Counted from a snapshot, so at least two further checks start after the child was shown.
    ASSERT_TRUE(waitUntil([&] { return calls("getDesktopSession") >= checks + 2; }));
    // Compares the shared pointers, not their contents: a later check delivers a new object even
    // when the account's data is the same.
    ASSERT_TRUE(waitUntil([&] { return guard()->account() != firstAccount; }));
    EXPECT_EQ(guard()->child(), first) << "the same profile gate takes the new account";
    EXPECT_EQ(calls("resolveMyAccountProfile"), 1u) << "no new profile gate";
    // The workspace behind the gates shows the account it was handed.
    auto* label = profile->child()->findChild<ui::PlainLabel*>(QStringLiteral("account-label"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(waitUntil([&] { return label->text() == "Ann Lee"; })) << label->text().toStdString();
}

TEST_F(SessionGuardTest, ARevokedSessionFoundByTheCheckSignsOutOnceWithoutAskingTheServer)
{
    signInByApproval();
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
    const std::int64_t before = generation();
    int signedOut = 0;
    // Counts only changes that leave no user. The client itself is the context object, so the
    // connection ends with it and not with the guard.
    QObject::connect(auth(), &AuthClient::currentUserChanged, auth(), [&] {
        if (!auth()->currentUser()) ++signedOut;
    });
    revoke();
    ASSERT_TRUE(waitUntil([&] { return connectScreen() != nullptr; }));
    // Longer than the 200 ms interval, so a timer that had kept running would have had time for
    // another check and a second sign-out.
    test::processEvents(300ms);
    EXPECT_EQ(signedOut, 1);
    EXPECT_EQ(generation() - before, 2) << "one backend sign-out, and the gate's cancel";
    // The service has already dropped this session, so the guard signs out without asking it to
    // end one.
    EXPECT_EQ(calls("endDesktopSession"), 0u);
    EXPECT_FALSE(suspendedAccountUid().value());
}

TEST_F(SessionGuardTest, ARevocationFoundByAnotherCallSignsOutOnceAndClosesTheChildsDialog)
{
    timings().sessionCheckInterval = std::chrono::hours(1); // only the call finds it
    signInByApproval();
    ASSERT_TRUE(waitUntil([&] { return childSettled(); }));
    // Keeps the backend alive past the guard, so that its state can still be examined after the
    // sign-out.
    const auto backend = authGate()->backend();
    const std::int64_t before = generation();

    // The child waits on a dialog, as a workspace would.
    std::optional<int> dialogResult;
    // A coroutine's parameters are copied into its frame, whereas captures stay in the lambda
    // object. Passing the widget and the result pointer keeps the coroutine independent of that
    // object; the result itself lives until the test ends.
    auto openDialog = [](QWidget* over, std::optional<int>* out) -> QCoro::Task<void> {
        *out = co_await ui::Navigator::showDialog(new ui::GuardedDialog(over));
    };
    startDetached(openDialog(guard()->child(), &dialogResult));
    test::processEvents(20ms);

    revoke();
    // What the guard is at the moment the failing call returns to its caller: flagged and stopped,
    // with nothing torn down inside the call.
    struct AtFailure {
        // The defaults are the opposite of what the test expects, so a value that was never
        // recorded cannot pass.
        bool revoked = false;
        bool signingOut = false;
        bool timerActive = true;
        bool childInPlace = false;
        bool dialogOpen = false;
    };
    auto callAsTheChild = [](std::shared_ptr<CreatorBackend> b, DesktopSessionGuard* g) -> QCoro::Task<AtFailure> {
        AtFailure seen;
        try {
            co_await b->resolveAccountProfile();
        } catch (const DesktopSessionRevokedException&) {
            seen.revoked = true;
        }
        // Read with no further await after the catch, so the event loop has had no turn in which
        // to run the queued sign-out. A teardown done inside the failing call would show up here.
        seen.signingOut = g->isSigningOut();
        seen.timerActive = g->isTimerActive();
        seen.childInPlace = g->child() != nullptr;
        seen.dialogOpen = g->findChild<ui::GuardedDialog*>() && g->findChild<ui::GuardedDialog*>()->isVisible();
        co_return seen;
    };
    const AtFailure seen = runTask(callAsTheChild(backend, guard()));
    EXPECT_TRUE(seen.revoked) << "the call still fails after the callback";
    EXPECT_TRUE(seen.signingOut);
    EXPECT_FALSE(seen.timerActive);
    EXPECT_TRUE(seen.childInPlace) << "the child is not torn down inside the call";
    EXPECT_TRUE(seen.dialogOpen) << "nor its dialog";
    ASSERT_TRUE(waitUntil([&] { return dialogResult.has_value(); }));
    // Closing the inner pages rejects the dialog rather than abandoning it, so the coroutine
    // waiting on it resumes and can finish.
    EXPECT_EQ(*dialogResult, QDialog::Rejected);
    ASSERT_TRUE(waitUntil([&] { return connectScreen() != nullptr; }));
    test::processEvents(100ms);
    EXPECT_EQ(generation() - before, 2) << "one backend sign-out, and the gate's cancel";
    EXPECT_EQ(calls("endDesktopSession"), 0u);
    EXPECT_TRUE(backend->_invalidated);
}

struct ClaimsCase {
    const char* name;
    Json claims;
};

void PrintTo(const ClaimsCase& c, std::ostream* out)
{
    *out << c.name;
}

class SessionGuardClaims : public SessionGuardTest, public ::testing::WithParamInterface<ClaimsCase> {};

TEST_P(SessionGuardClaims, ATokenThatIsNoDesktopSessionSignsOut)
{
    {
        // This client leaves a stored sign-in behind and is destroyed at the end of the block,
        // before the root starts on the same store and restores it. Going through the connect
        // screen would give a proper desktop session instead.
        AuthClient earlier(config, store);
        runTask(earlier.waitRestored());
        runTask(earlier.signInWithCustomToken(QString::fromStdString(tokenFor("creator-1", GetParam().claims))));
    }
    startRoot();
    int restored = 0;
    int signedOut = 0;
    QObject::connect(auth(), &AuthClient::currentUserChanged, auth(), [&] {
        // The conditional yields one of the two counters itself, so the increment goes to
        // whichever matches the new state.
        ++(auth()->currentUser() ? restored : signedOut);
    });
    ASSERT_TRUE(waitUntil([&] { return signedOut == 1 && connectScreen() != nullptr; }));
    EXPECT_EQ(restored, 1) << "the user was restored, then signed out by the guard";
    EXPECT_EQ(calls("getDesktopSession"), 0u) << "refused before asking the server";
    EXPECT_EQ(calls("endDesktopSession"), 0u);
}

// Both conditions matter: the uploader claim has to be present and true, and a password login is
// refused even when it is. The last case has the right uploader claim and fails on the other one
// alone.
INSTANTIATE_TEST_SUITE_P(Table, SessionGuardClaims,
                         ::testing::Values(ClaimsCase{"no_desktop_uploader", Json::object()},
                                           ClaimsCase{"uploader_false", {{"desktopUploader", false}}},
                                           ClaimsCase{"password_login",
                                                      {{"desktopUploader", true}, {"passwordLogin", true}}}));

TEST_F(SessionGuardTest, AHeldCheckShowsTheErrorAndItsLateSuccessIsDropped)
{
    timings().sessionCheckInterval = std::chrono::hours(1); // checks only when the test asks
    auto firstHold = std::make_shared<local::ReplyHold>();
    // Scripted before signing in, because the guard sends its first check as soon as it is built.
    service.script("getDesktopSession", Reply::pause().heldBy(firstHold));
    signInByApproval("creator-1", {{"profileType", "client"}});
    ASSERT_TRUE(waitUntil([&] { return firstHold->reached(); }));
    EXPECT_TRUE(guard()->findChild<QWidget*>(QStringLiteral("session-checking"))->isVisible());
    EXPECT_EQ(guard()->findChild<ui::PlainLabel*>(QStringLiteral("session-checking-text"))->text(),
              QString::fromUtf8("Checking your secure connection\u2026"));
    test::saveScreenshot(root.get(), QStringLiteral("session-checking"));
    firstHold->release();
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
    // Fixes the baseline at one profile read, so that the second one at the end can only come from
    // a newly built gate.
    ASSERT_TRUE(waitUntil([&] { return calls("resolveMyAccountProfile") == 1; }));

    // The limit is read at the start of a check, so shortening it now affects the next one and
    // leaves the finished first check alone.
    timings().sessionCheckLimit = 300ms;
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("getDesktopSession", Reply::pause().heldBy(hold));
    // Started detached because the check cannot finish until its limit passes, and the test has to
    // watch the page meanwhile.
    startDetached(guard()->_check());
    ASSERT_TRUE(waitUntil([&] { return errorShown(); })) << "the limit passed";
    EXPECT_EQ(guard()->child(), nullptr) << "the error page replaced the child";
    EXPECT_EQ(guard()->errorMessage().value_or(QString()), QString::fromUtf8(DesktopSessionGuard::checkFailedText));
    test::saveScreenshot(root.get(), QStringLiteral("session-error"));

    // Lets the service answer after the check has already failed. Applying that answer would clear
    // the error and build a child, which the following expectation would catch.
    hold->release();
    test::processEvents(150ms);
    EXPECT_TRUE(errorShown()) << "the late success is not applied";

    guardButton("session-try-again")->click();
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
    ASSERT_TRUE(waitUntil([&] { return calls("resolveMyAccountProfile") == 2; })) << "a fresh profile gate";
}

TEST_F(SessionGuardTest, TryAgainDuringACheckSendsNothingMore)
{
    timings().sessionCheckInterval = std::chrono::hours(1);
    // Fails the first check so that the error page, and with it the retry button, is on screen.
    service.script("getDesktopSession", Reply::error("down", "INTERNAL", {}, 500));
    signInByApproval();
    ASSERT_TRUE(waitUntil([&] { return errorShown(); }));
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("getDesktopSession", Reply::pause().heldBy(hold));
    const std::size_t before = calls("getDesktopSession");
    guardButton("session-try-again")->click();
    // Once the request has arrived, the check is certainly running, and the two further clicks
    // return on its running flag. Only the first click adds to the count.
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_TRUE(guardButton("session-try-again")->isEnabled()) << "always enabled";
    guardButton("session-try-again")->click();
    guardButton("session-try-again")->click();
    test::processEvents(50ms);
    EXPECT_EQ(calls("getDesktopSession"), before + 1);
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
}

TEST_F(SessionGuardTest, SigningOutFromTheErrorPageKeepsItsTextAndNoCheckBringsTheChildBack)
{
    timings().sessionCheckInterval = std::chrono::hours(1);
    service.script("getDesktopSession", Reply::error("down", "INTERNAL", {}, 500));
    signInByApproval();
    ASSERT_TRUE(waitUntil([&] { return errorShown(); }));
    // Turns null when the root removes the guard, whereas guard() would by then look for another
    // one.
    QPointer<DesktopSessionGuard> signingOut = guard();
    guardButton("session-sign-out")->click();
    // True straight after the click: the coroutine runs up to its first real wait before the click
    // returns, and the flag is set before that.
    EXPECT_TRUE(signingOut->isSigningOut());
    EXPECT_TRUE(errorShown()) << "the error text stays until the gate replaces the guard";
    // A check now does nothing: signing out has begun.
    const std::size_t checks = calls("getDesktopSession");
    // Returns on the sign-out flag before anything is sent, hence the unchanged count.
    runTask(signingOut->_check());
    EXPECT_EQ(calls("getDesktopSession"), checks);
    ASSERT_TRUE(waitUntil([&] { return connectScreen() != nullptr; }));
    EXPECT_EQ(calls("endDesktopSession"), 0u);
}

TEST_F(SessionGuardTest, TheSigningOutStateShowsItsText)
{
    timings().sessionCheckInterval = std::chrono::hours(1);
    signInByApproval();
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
    // Halfway: the flag and its redraw happen at once, the user change comes from the event loop.
    startDetached(guard()->_remoteSignOut());
    EXPECT_TRUE(guard()->isSigningOut());
    // The redraw at the start of the sign-out has already retired the child, so nothing of the
    // account is shown while the client is still signing out.
    EXPECT_EQ(guard()->child(), nullptr);
    EXPECT_EQ(guard()->findChild<ui::PlainLabel*>(QStringLiteral("session-checking-text"))->text(),
              QString::fromUtf8("Signing out this computer\u2026"));
    test::saveScreenshot(root.get(), QStringLiteral("session-signing-out"));
    ASSERT_TRUE(waitUntil([&] { return connectScreen() != nullptr; }));
}

TEST_F(SessionGuardTest, ASuspensionFoundByAnyCallShowsTheSuspensionScreen)
{
    timings().sessionCheckInterval = std::chrono::hours(1); // only the call finds it
    signInByApproval();
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
    QPointer<DesktopSessionGuard> shown = guard();

    // A foreign uid is ignored.
    suspendedAccountUid().set(QStringLiteral("someone-else"));
    // Gives the change a chance to be handled; the guard compares the value with the uid of the
    // signed-in user and ignores it.
    test::processEvents(50ms);
    EXPECT_FALSE(shown->isSuspended());

    // Any call: the backend reports the suspension through the process-wide value.
    control("/_local/account/suspend", {{"uid", "creator-1"}});
    // The caller gets its own failure as well as the guard being told, so the two paths work
    // independently of each other.
    EXPECT_THROW(runTask(authGate()->backend()->resolveAccountProfile()), StateError);
    ASSERT_TRUE(waitUntil([&] { return shown->isSuspended(); }));
    auto* screen = shown->findChild<AccountSuspendedScreen*>();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(shown->child(), nullptr);

    // A failing check under the suspension screen keeps it; the timer goes on.
    service.script("getDesktopSession", Reply::error("down", "INTERNAL", {}, 500));
    // Awaited to the end, so both effects can be checked directly: the message is recorded, but
    // the page does not change.
    runTask(shown->_check());
    EXPECT_TRUE(shown->errorMessage().has_value());
    EXPECT_TRUE(screen->isVisible()) << "suspension has precedence";
    EXPECT_TRUE(shown->isTimerActive());

    // "Sign out" there signs out remotely and forgets the suspension.
    EXPECT_EQ(screen->actionButton()->text(), "Sign out");
    screen->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return connectScreen() != nullptr; }));
    EXPECT_FALSE(suspendedAccountUid().value()) << "a later suspension of the same user is noticed again";
    EXPECT_EQ(calls("endDesktopSession"), 0u);
}

TEST_F(SessionGuardTest, ASuspensionFoundByTheCheckItself)
{
    signInByApproval();
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
    QPointer<DesktopSessionGuard> shown = guard();
    control("/_local/account/suspend", {{"uid", "creator-1"}});
    // No call is made by the test; the 200 ms timer's check finds the suspension.
    ASSERT_TRUE(waitUntil([&] { return shown->isSuspended(); }));
    EXPECT_TRUE(shown->findChild<AccountSuspendedScreen*>()->isVisible());
    control("/_local/account/suspend", {{"uid", "creator-1"}, {"suspended", false}});
    // About two intervals, time for checks to succeed again. A success resets the error and the
    // account but never the suspended flag.
    test::processEvents(400ms);
    EXPECT_TRUE(shown->isSuspended()) << "left only by signing out";
}

TEST_F(SessionGuardTest, ARefusedDeleteLeavesAMarkSoTheNextStartRestoresNobody)
{
    // Makes the store refuse deletions from the start, so the sign-out after the revocation cannot
    // remove its entry.
    store->failRemoves = true;
    signInByApproval("creator-1", {{"profileType", "photographer"}});
    ASSERT_TRUE(waitUntil([&] { return childShown(); }));
    ASSERT_EQ(store->entries.size(), 1u);
    revoke();
    ASSERT_TRUE(waitUntil([&] { return connectScreen() != nullptr; })) << "signed out although the store refused";
    EXPECT_EQ(store->entries.size(), 1u) << "the entry is still there";
    const QString mark = QDir(dataHome->path()).filePath(QStringLiteral("Vorqa World/sign-out-mark"));
    ASSERT_TRUE(QFile::exists(mark));
    // Masks the group and other read bits; an empty result means that only the owner may have read
    // access to the mark.
    EXPECT_EQ(QFile(mark).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QFile markFile(mark);
    ASSERT_TRUE(markFile.open(QIODevice::ReadOnly));
    const QByteArray digest = markFile.readAll();
    EXPECT_EQ(digest.size(), 64);
    // The stored entry holds the token, so a mark copied from it would be found inside the entry.
    EXPECT_FALSE(store->entries.begin()->second.contains(digest)) << "a digest, not the token";
    // The running root has to be gone before the next clients use the same store and directory, as
    // they would after a restart.
    root.reset();

    {
        // Given the directory that holds the mark; without it the client could not know that the
        // remaining entry was signed out. The store still refuses deletions here, so the entry
        // stays and only the mark protects it.
        AuthClient next(config, store, nullptr, QDir(dataHome->path()).filePath(QStringLiteral("Vorqa World")));
        runTask(next.waitRestored());
        EXPECT_FALSE(next.currentUser()) << "the mark keeps the entry signed out";
        EXPECT_EQ(store->entries.size(), 1u);
    }
    store->failRemoves = false;
    {
        // The same start again, now with a store that allows the delete: entry and mark both
        // disappear, so later starts have nothing left to ignore.
        AuthClient next(config, store, nullptr, QDir(dataHome->path()).filePath(QStringLiteral("Vorqa World")));
        runTask(next.waitRestored());
        EXPECT_FALSE(next.currentUser());
        EXPECT_TRUE(store->entries.empty()) << "deleted once the store allows it";
        EXPECT_FALSE(QFile::exists(mark)) << "a delete that succeeds removes the mark";
    }
}

TEST_F(SessionGuardTest, ASignOutErrorStillReachesTheCallerAndANewSignInIsKept)
{
    store->failRemoves = true;
    AuthClient client(config, store, nullptr, dataHome->path());
    runTask(client.waitRestored());
    runTask(client.signInWithCustomToken(QString::fromStdString(tokenFor("creator-1"))));
    try {
        // Called on the client directly. The guard swallows this error in its own sign-out, while
        // a direct caller has to see that the token could not be removed.
        runTask(client.signOut());
        FAIL() << "no error";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.code(), "keychain-error");
    }
    // The user is gone in memory even though the delete failed; the error reports the leftover
    // entry, not a failed sign-out.
    EXPECT_FALSE(client.currentUser());
    // Another sign-in writes a new entry with another refresh token: the old mark does not match it.
    store->failRemoves = false;
    runTask(client.signInWithCustomToken(QString::fromStdString(tokenFor("creator-2"))));
    // Reads the same store and directory as a restart would, so it would meet a mark left from the
    // first user. The second user must be restored all the same.
    AuthClient next(config, store, nullptr, dataHome->path());
    runTask(next.waitRestored());
    ASSERT_TRUE(next.currentUser());
    EXPECT_EQ(next.currentUser()->uid, "creator-2");
}

} // namespace
} // namespace vorqa
