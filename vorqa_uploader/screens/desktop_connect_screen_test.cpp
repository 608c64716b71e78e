/*
 * Drives the connect screen through its whole life against a local service whose replies can be
 * scripted, delayed or held. The fixture builds the real widget tree, and the tests then either
 * let the poll timer run or call _poll() and _start() themselves. Scripts and timings have to be
 * in place before the call they are meant to affect. The checks read the screen's public state,
 * its named child widgets, the number of service calls and the lines logged to stderr. The last
 * test checks separately which exceptions count as a suspended account.
 */
#include "vorqa_uploader/screens/gate_test_fixture.h"

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>

#include "platform/ui/app_lifecycle.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/qr_code_widget.h"
#include "testsupport/screenshot.h"
#include "vorqa_uploader/screens/account_suspension.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using local::Reply;
using test::runTask;
using test::waitUntil;

// The suffix ends in a non-ASCII ellipsis, so it is decoded explicitly as UTF-8.
const QString retrying = QString::fromUtf8(DesktopConnectScreen::retryingSuffix);

// The C locale keeps day and month names English on every machine, and the quoted GMT is copied
// literally instead of being read as format letters. The epoch, for instance, gives "Thu, 01 Jan
// 1970 00:00:00 GMT".
std::string httpDate(const QDateTime& time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toStdString();
}

class ConnectScreenTest : public test::GateFixture {
protected:
    // The connect screen with its first session shown.
    DesktopConnectScreen* started()
    {
        // The root creates the screen and its session asynchronously, so both have to be waited
        // for before a test may use the pointer.
        startRoot();
        EXPECT_TRUE(waitUntil([&] { return connectScreen() && connectScreen()->session(); }));
        return connectScreen();
    }

    // Polls only when the test says so.
    DesktopConnectScreen* startedWithoutTimer()
    {
        // Has to be set before the screen starts. The timer still gets armed, so isPolling() is
        // true, but its first tick is an hour away.
        timings().signInPoll = std::chrono::hours(1);
        return started();
    }

    void approve(const DesktopConnectScreen* screen, const std::string& uid = "local-user")
    {
        // This only informs the service. The screen learns of the approval from its next poll,
        // which a test without a running timer has to make itself.
        control("/_local/desktop-sign-in/approve", {{"code", screen->session()->code.toStdString()}, {"uid", uid}});
    }

    // A missing error becomes an empty string, so a failed comparison prints both texts instead of
    // reading an empty optional.
    QString errorText(DesktopConnectScreen* screen) const { return screen->errorMessage().value_or(QString()); }
};

TEST_F(ConnectScreenTest, EndToEndTheShownCodeSignsTheComputerIn)
{
    DesktopConnectScreen* screen = started();
    // The encoded form is needed because it is later compared, character by character, with what
    // the QR code contains.
    const QString link = screen->session()->connectionUri().toString(QUrl::FullyEncoded);
    EXPECT_TRUE(link.startsWith("vorqaworld://desktop-connect?code=")) << link.toStdString();
    EXPECT_EQ(screen->findChild<ui::PlainLabel*>(QStringLiteral("desktop-code"))->text(), screen->session()->code);

    const QString png = test::saveScreenshot(root.get(), QStringLiteral("connect-waiting"));
    ASSERT_FALSE(png.isEmpty());
    QProcess zbar;
    // Needs zbarimg on the path. The raw option leaves out the symbol type in front of the data,
    // and trimmed() below removes the final line break.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    // Also false when the program could not be started, so a missing tool fails here and not at
    // the text comparison.
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), link) << "the QR code on screen is the link";

    // The poll timer is running in this test, so the screen picks up the approval without further
    // help.
    approve(screen);
    ASSERT_TRUE(waitUntil([&] { return signedInUid() == "local-user"; }));
}

struct StatusCase {
    const char* name;
    Json reply;
    const char* message; // nullptr: still pending
};

// GoogleTest finds this by the argument's namespace. Without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConnectStatus : public ConnectScreenTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ConnectStatus, EachAnswerEndsOrKeepsTheSession)
{
    DesktopConnectScreen* screen = startedWithoutTimer();
    // Holding the pointer keeps the old session alive, so its address cannot be reused and the
    // identity check below stays meaningful.
    const auto session = screen->session();
    service.script("pollDesktopSignIn", Reply::result(GetParam().reply));
    runTask(screen->_poll(session));
    // An ending answer must clear the session and stop both timers together, or a leftover tick
    // could act on a session that is gone.
    if (GetParam().message) {
        EXPECT_EQ(screen->session(), nullptr);
        EXPECT_EQ(errorText(screen), QString::fromUtf8(GetParam().message));
        EXPECT_FALSE(screen->isPolling());
        EXPECT_FALSE(screen->isExpiryArmed());
        EXPECT_TRUE(screen->findChild<QPushButton*>(QStringLiteral("connect-generate"))->isVisible());
    } else {
        // Pending has to keep the very same session object; an equal copy would not pass.
        EXPECT_EQ(screen->session(), session);
        EXPECT_FALSE(screen->errorMessage());
        EXPECT_TRUE(screen->isPolling());
    }
}

// Only recognised endings close the session. A missing or unfamiliar status counts as pending, so
// a new intermediate state on the service does not throw the user's code away. Cancellation is
// accepted in two shapes, as a boolean flag and as a status.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectStatus,
    ::testing::Values(StatusCase{"pending", {{"status", "pending"}}, nullptr},
                      StatusCase{"empty", {{"status", ""}}, nullptr},
                      StatusCase{"unknown", {{"status", "waiting-for-phone"}}, nullptr},
                      StatusCase{"missing", Json::object(), nullptr},
                      StatusCase{"expired", {{"status", "expired"}}, DesktopConnectScreen::expiredText},
                      StatusCase{"cancelled", {{"cancelled", true}}, DesktopConnectScreen::cancelledText},
                      StatusCase{"cancelled_status", {{"status", "cancelled"}}, DesktopConnectScreen::cancelledText},
                      StatusCase{"consumed", {{"status", "consumed"}}, DesktopConnectScreen::unavailableText},
                      StatusCase{"revoked", {{"status", "revoked"}}, DesktopConnectScreen::unavailableText},
                      StatusCase{"signed_out", {{"status", "signed_out"}}, DesktopConnectScreen::unavailableText}));

TEST_F(ConnectScreenTest, ApprovalShowsProgressAndApprovedStopsBothTimers)
{
    DesktopConnectScreen* screen = startedWithoutTimer();
    auto hold = std::make_shared<local::ReplyHold>();
    // Holds back the reply to the token exchange, the step after an approved poll, so the
    // approving state lasts long enough to be inspected.
    service.script("identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken", Reply::pause().heldBy(hold));
    approve(screen);
    // What the screen is at the moment its poll ends: the gate replaces it only afterwards.
    std::optional<std::pair<bool, bool>> timersAtAnswer;
    // The coroutine takes parameters and captures nothing: the lambda object dies at the end of
    // this statement, while parameters are copied into the coroutine frame and survive its
    // suspensions.
    auto poll = [](DesktopConnectScreen* s, std::optional<std::pair<bool, bool>>* out) -> QCoro::Task<void> {
        // Signing in makes the gate replace this screen, possibly while the coroutine is
        // suspended. QPointer turns null then, so the read below is skipped.
        const QPointer<DesktopConnectScreen> alive = s;
        co_await s->_poll(s->session());
        if (alive) *out = std::pair(s->isPolling(), s->isExpiryArmed());
    }(screen, &timersAtAnswer);
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_TRUE(screen->isApproving());
    EXPECT_FALSE(screen->errorMessage());
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("connect-approving"))->isVisible());
    test::saveScreenshot(root.get(), QStringLiteral("connect-approving"));
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return signedInUid() == "local-user"; }));
    // A value here also proves that the screen still existed when its poll finished.
    ASSERT_TRUE(timersAtAnswer.has_value());
    EXPECT_EQ(*timersAtAnswer, std::pair(false, false));
}

TEST_F(ConnectScreenTest, AnExpiryAlreadyPastEndsTheSessionWithoutAPoll)
{
    // The server's clock an hour ahead: its ten minutes are long gone on ours.
    const QDateTime serverNow = QDateTime::currentDateTimeUtc().addSecs(3600);
    // With our clock at 12:00, the reply is dated 13:00 and the expiry is 12:10. By the server's
    // clock the code ran out 50 minutes ago, which is 11:10 on ours, although the raw expiry still
    // looks ten minutes away.
    service.script("startDesktopSignIn",
                   Reply::result({{"sessionId", "s"}, {"verifier", "v"}, {"code", "PASTCODE"},
                                  {"expiresAt", QDateTime::currentDateTimeUtc().addSecs(600).toMSecsSinceEpoch()}})
                       .withDate(httpDate(serverNow)));
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return connectScreen() && connectScreen()->errorMessage(); }));
    EXPECT_EQ(errorText(connectScreen()), DesktopConnectScreen::expiredText);
    EXPECT_FALSE(connectScreen()->isPolling());
    EXPECT_FALSE(connectScreen()->isExpiryArmed());
    // Leaves time for a wrongly armed timer to tick before the calls are counted.
    test::processEvents(200ms);
    EXPECT_EQ(calls("pollDesktopSignIn"), 0u);
    test::saveScreenshot(root.get(), QStringLiteral("connect-error"));
}

TEST_F(ConnectScreenTest, ResumingPastTheExpiryEndsTheSession)
{
    DesktopConnectScreen* screen = startedWithoutTimer();
    const auto session = screen->session();
    // Resuming alone must not end a session; only the clock change below makes the difference.
    ui::AppLifecycle::instance().simulateResumed();
    EXPECT_EQ(screen->session(), session) << "not yet expired";
    // Jumps one second past the expiry without waiting for it, so the resume handler has to
    // compare the time itself.
    Clock::set(session->expiresAt.addSecs(1));
    ui::AppLifecycle::instance().simulateResumed();
    EXPECT_EQ(screen->session(), nullptr);
    EXPECT_EQ(errorText(screen), DesktopConnectScreen::expiredText);
}

TEST_F(ConnectScreenTest, APollPastTheExpiryEndsTheSessionWithoutAsking)
{
    DesktopConnectScreen* screen = startedWithoutTimer();
    // Exactly the expiry, not a moment later: the boundary itself already counts as expired.
    Clock::set(screen->session()->expiresAt);
    runTask(screen->_poll(screen->session()));
    EXPECT_EQ(errorText(screen), DesktopConnectScreen::expiredText);
    // Zero calls show that the time is checked before the request goes out.
    EXPECT_EQ(calls("pollDesktopSignIn"), 0u);
}

TEST_F(ConnectScreenTest, OnePollInFlightPerSession)
{
    // Scripted before the screen starts, because its timer may send the first poll soon
    // afterwards.
    service.script("pollDesktopSignIn", Reply::pause().withDelay(200ms));
    DesktopConnectScreen* screen = started();
    ASSERT_TRUE(waitUntil([&] { return calls("pollDesktopSignIn") == 1; }));
    test::processEvents(150ms); // three ticks pass while the first answer waits
    EXPECT_EQ(calls("pollDesktopSignIn"), 1u);
    // A second call shows that the in-flight mark is cleared once the answer arrives; otherwise
    // polling would stop after one request.
    ASSERT_TRUE(waitUntil([&] { return calls("pollDesktopSignIn") >= 2; })) << "polling goes on after the answer";
    EXPECT_NE(screen->session(), nullptr);
}

TEST_F(ConnectScreenTest, ANewCodeDuringASlowPollIgnoresItsAnswer)
{
    DesktopConnectScreen* screen = startedWithoutTimer();
    const auto first = screen->session();
    // The delay leaves room to start a second session and poll it before this answer lands.
    service.script("pollDesktopSignIn", Reply::result({{"status", "expired"}}).withDelay(300ms));
    bool answered = false;
    auto slow = [](DesktopConnectScreen* s, std::shared_ptr<const DesktopSession> session,
                   bool* done) -> QCoro::Task<void> {
        co_await s->_poll(session);
        *done = true;
    }(screen, first, &answered);
    // The first poll has to reach the service before anything else happens, so that it and not the
    // second session's poll takes the scripted "expired".
    ASSERT_TRUE(waitUntil([&] { return calls("pollDesktopSignIn") == 1; }));

    runTask(screen->_start());
    const auto second = screen->session();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    // The old poll does not hold the new session's polls back.
    runTask(screen->_poll(second));
    // The first request is still waiting here. If one flag served all sessions, the count would
    // have stayed at 1.
    EXPECT_EQ(calls("pollDesktopSignIn"), 2u);
    // Without this wait the checks below could pass simply because the late answer had not come
    // yet.
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(screen->session(), second) << "the old \"expired\" does not touch the new code";
    EXPECT_FALSE(screen->errorMessage());
    EXPECT_TRUE(screen->isPolling());
}

TEST_F(ConnectScreenTest, AFailedPollRetriesAndAPendingAnswerClearsTheError)
{
    DesktopConnectScreen* screen = startedWithoutTimer();
    const auto session = screen->session();
    service.script("pollDesktopSignIn", Reply::error("The service is busy.", "INTERNAL", {}, 500));
    ::testing::internal::CaptureStderr();
    runTask(screen->_poll(session));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Exactly one line is expected. The log carries the "Bad state: " prefix, while the text on
    // the screen below does not.
    EXPECT_EQ(test::linesStarting(printed, "Desktop sign-in"),
              std::vector<std::string>{"Desktop sign-in failed: Bad state: The service is busy."});
    EXPECT_EQ(errorText(screen), "The service is busy." + retrying);
    EXPECT_EQ(screen->session(), session) << "shown together with the error";
    EXPECT_TRUE(screen->isPolling());
    test::saveScreenshot(root.get(), QStringLiteral("connect-retrying"));

    // The scripted failure served one call only. This poll gets the service's normal answer, which
    // is pending because nobody approved the code.
    runTask(screen->_poll(session));
    EXPECT_FALSE(screen->errorMessage());
}

TEST_F(ConnectScreenTest, AFarExpiryNeitherFiresNorOverflows)
{
    // A date near the end of the range (about 273,000 years on) whose wait, counted in the steady
    // clock's nanoseconds, would wrap to a negative count and so fire at once.
    timings().signInPoll = std::chrono::hours(1);
    // The factor after 467.75 is 2^64 nanoseconds written in milliseconds. The 467 whole turns
    // vanish in a 64-bit count, and the remaining 0.75 of a turn reads as -0.25 when signed, a
    // wait of about minus 146 years.
    const qint64 wrapsNegative = QDateTime::currentMSecsSinceEpoch() + qint64(467.75 * 18446744073709.551616);
    // Past this limit the code would be refused on arrival, as in the second half, and the timer
    // would not be tested at all.
    ASSERT_LT(wrapsNegative, maxEpochMs);
    service.script("startDesktopSignIn", Reply::result({{"sessionId", "s"}, {"verifier", "v"}, {"code", "FARAWAY1"},
                                                        {"expiresAt", wrapsNegative}})
                                             .withDate(""));
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return connectScreen() && connectScreen()->session(); }));
    EXPECT_TRUE(connectScreen()->isExpiryArmed());
    // A wait that had wrapped to a negative count would fire during this time.
    test::processEvents(150ms);
    EXPECT_NE(connectScreen()->session(), nullptr);
    EXPECT_FALSE(connectScreen()->errorMessage());

    // 2^53 ms lies past any date: the code is refused as it arrives, and nothing waits on it.
    service.script("startDesktopSignIn", Reply::result({{"sessionId", "s"}, {"verifier", "v"}, {"code", "FARAWAY2"},
                                                        {"expiresAt", std::int64_t{1} << 53}})
                                             .withDate(""));
    // The first session is still live with both timers armed, so the checks below also show that a
    // failed start leaves nothing of it running.
    runTask(connectScreen()->_start());
    EXPECT_EQ(connectScreen()->session(), nullptr);
    EXPECT_EQ(errorText(connectScreen()), "\"expiresAt\" is outside the range of representable times.");
    EXPECT_FALSE(connectScreen()->isExpiryArmed());
    EXPECT_FALSE(connectScreen()->isPolling());
}

TEST_F(ConnectScreenTest, SetupFailureShowsTheErrorAndTheButtonStartsAgain)
{
    // Applies to one call, so the click on the button further down gets a normal session.
    service.script("startDesktopSignIn", Reply::error("Sign-in is paused.", "UNAVAILABLE", {}, 503));
    ::testing::internal::CaptureStderr();
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return connectScreen() && connectScreen()->errorMessage(); }));
    EXPECT_EQ(test::linesStarting(::testing::internal::GetCapturedStderr(), "Desktop sign-in"),
              std::vector<std::string>{"Desktop sign-in setup failed: Bad state: Sign-in is paused."});
    EXPECT_EQ(errorText(connectScreen()), "Sign-in is paused.");
    // With no session there is nothing to poll, so a setup failure waits for the button instead of
    // retrying by itself.
    EXPECT_FALSE(connectScreen()->isPolling());
    connectScreen()->findChild<QPushButton*>(QStringLiteral("connect-generate"))->click();
    ASSERT_TRUE(waitUntil([&] { return connectScreen()->session() != nullptr; }));
    EXPECT_FALSE(connectScreen()->errorMessage());
}

TEST_F(ConnectScreenTest, ARejectedTokenShowsTheVerificationText)
{
    DesktopConnectScreen* screen = startedWithoutTimer();
    // The approval itself succeeds; it is the token exchange after it that fails.
    control("/_local/auth/fail-next", {{"error", "INVALID_CUSTOM_TOKEN"}, {"endpoint", "signIn"}});
    approve(screen);
    runTask(screen->_poll(screen->session()));
    // A rejected token is handled like a failed poll: the message carries the retry suffix.
    EXPECT_EQ(errorText(screen),
              "The secure connection code could not be verified. Generate a new QR code and try again." + retrying);
    EXPECT_FALSE(screen->isApproving());
    EXPECT_FALSE(auth()->currentUser());
    test::saveScreenshot(root.get(), QStringLiteral("connect-rejected"));
}

// The two ways to learn of a suspension: the sign-in endpoint refuses a disabled user after
// approval, or the service refuses the poll itself, in which case no approval is needed.
struct SuspendedCase {
    const char* name;
    bool userDisabled; // else the service's "account-suspended"
};

void PrintTo(const SuspendedCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConnectSuspended : public ConnectScreenTest, public ::testing::WithParamInterface<SuspendedCase> {};

TEST_P(ConnectSuspended, TheSuspensionScreenThenBackToANewCode)
{
    DesktopConnectScreen* screen = startedWithoutTimer();
    if (GetParam().userDisabled) {
        control("/_local/auth/fail-next", {{"error", "USER_DISABLED"}, {"endpoint", "signIn"}});
        approve(screen);
    } else {
        service.script("pollDesktopSignIn", Reply::error("Suspended.", "PERMISSION_DENIED", "account-suspended", 403));
    }
    runTask(screen->_poll(screen->session()));
    ASSERT_TRUE(screen->isSuspended());
    EXPECT_FALSE(screen->isPolling());
    auto* suspended = screen->findChild<AccountSuspendedScreen*>();
    ASSERT_NE(suspended, nullptr);
    EXPECT_TRUE(suspended->isVisible());
    if (!GetParam().userDisabled) test::saveScreenshot(root.get(), QStringLiteral("connect-suspended"));

    // With the fallback off, the notice with the address appears, although the launcher still
    // records one attempt.
    launcher->fallback = false;
    suspended->contactButton()->click();
    ASSERT_TRUE(waitUntil([&] { return notices()->isVisible(); }));
    EXPECT_EQ(notices()->text(), "Email support@vorqaworld.com for help.");
    // Has to stop the test on failure, since first() must not be called on an empty list.
    ASSERT_EQ(launcher->opened.size(), 1);
    EXPECT_EQ(launcher->opened.first().toString(), "mailto:support@vorqaworld.com");

    EXPECT_EQ(suspended->actionButton()->text(), "Back");
    suspended->actionButton()->click();
    EXPECT_FALSE(screen->isSuspended());
    // One call came from the initial start and the second from Back, so leaving the suspension
    // screen requests a new code.
    ASSERT_TRUE(waitUntil([&] { return screen->session() != nullptr && calls("startDesktopSignIn") == 2; }));
    EXPECT_FALSE(suspended->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectSuspended,
                         ::testing::Values(SuspendedCase{"user_disabled", true},
                                           SuspendedCase{"account_suspended", false}));

TEST(AccountSuspension, WhichFailuresMeanASuspendedAccount)
{
    // Taking the error by value as auto keeps its concrete type inside the exception pointer, and
    // the answer depends on that type.
    auto of = [](auto error) { return isAccountSuspended(std::make_exception_ptr(error)); };
    EXPECT_TRUE(of(AuthError("user-disabled", "disabled")));
    EXPECT_FALSE(of(AuthError("user-not-found", "gone")));
    EXPECT_TRUE(of(StateError(CreatorBackend::suspendedText)));
    EXPECT_TRUE(of(ServerReplyError(CreatorBackend::suspendedText)));
    // The text has to match exactly; one trailing space is enough to make it an ordinary failure.
    EXPECT_FALSE(of(StateError(std::string(CreatorBackend::suspendedText) + " ")));
    // The right text in the wrong exception type does not count either.
    EXPECT_FALSE(of(FormatError(CreatorBackend::suspendedText)));
    EXPECT_FALSE(of(DesktopSessionRevokedException()));
    // Rethrowing a null exception pointer is undefined behaviour, so null needs an answer of its
    // own.
    EXPECT_FALSE(isAccountSuspended(nullptr));
}

} // namespace
} // namespace vorqa
