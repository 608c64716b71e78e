/*
 * Runs the whole root against a scripted service and checks what the version gate shows for each
 * kind of policy answer. A test scripts the reply first, because startRoot sets the first check
 * going, and then waits for the expected state. Widgets are looked up by object name. Later checks
 * in a test come from running _check directly or from a click on "Check again", so they meet the
 * state that the earlier ones left behind.
 */
#include "vorqa_uploader/screens/gate_test_fixture.h"

#include <QPushButton>

#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using local::Reply;
using test::runTask;
using test::waitUntil;

// Installed: 1.0.0, build 5.
Json policy(const char* latest, const char* minimum, const char* message = "")
{
    // Both builds are 0, so the version texts decide the outcome: against 1.0.0 a minimum of
    // "1.1.0" demands an update, while "0.0.0" demands none and leaves a newer latest version as a
    // mere offer.
    return Json{{"enabled", true},
                {"latestVersion", latest},
                {"latestBuild", 0},
                {"minimumVersion", minimum},
                {"minimumBuild", 0},
                {"updateUrl", "https://vorqaworld.com/download?platform=linux"},
                {"message", message}};
}

class VersionGateTest : public test::GateFixture {
protected:
    // A dialog that was closed may still be a child of root until it is deleted, so hidden ones
    // are left out; an empty list means that no offer is on screen.
    QList<QDialog*> updateDialogs() const
    {
        QList<QDialog*> shown;
        for (auto* dialog : root->findChildren<QDialog*>(QStringLiteral("update-available"))) {
            if (dialog->isVisible()) shown.append(dialog);
        }
        return shown;
    }
    bool requiredShown() const { return versionGate()->requiredPage()->isVisible(); }
    QString pageText(const char* name) const
    {
        auto* label = versionGate()->requiredPage()->findChild<ui::PlainLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    QPushButton* pageButton(const char* name) const
    {
        return versionGate()->requiredPage()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Used before checks that something did not appear: the event loop gets 100 ms in which a late
    // dialog or page could still show up.
    void settle() { test::processEvents(100ms); }
};

TEST_F(VersionGateTest, MinimumNewerShowsOnlyThePage)
{
    setPolicy(policy("1.2.0", "1.1.0", "  This version can no longer upload to your collections. Please update to keep working with Vorqa World.  "));
    startRoot();
    ASSERT_NE(versionGate()->child(), nullptr) << "the child is shown while the check runs";
    ASSERT_TRUE(waitUntil([&] { return requiredShown(); }));
    settle();
    EXPECT_EQ(versionGate()->child(), nullptr) << "the chain ends";
    EXPECT_TRUE(updateDialogs().isEmpty()) << "required beats available";
    EXPECT_EQ(pageText("update-required-message"),
              "This version can no longer upload to your collections. Please update to keep working with Vorqa World.");
    EXPECT_EQ(pageText("update-required-versions"), QString::fromUtf8("Installed 1.0.0 \u00B7 Latest 1.2.0"));
    test::saveScreenshot(root.get(), QStringLiteral("update-required"));
}

// After the dialog was dismissed once, a requirement comes and goes, and the offer must not return
// even though the policy is again the one that gave the dialog.
TEST_F(VersionGateTest, LatestNewerOffersTheDialogOncePerGate)
{
    setPolicy(policy("1.1.0", "0.0.0"));
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return updateDialogs().size() == 1; }));
    QDialog* dialog = updateDialogs().first();
    auto* text = dialog->findChild<ui::PlainLabel*>(QStringLiteral("update-available-text"));
    EXPECT_EQ(text->text(), "Version 1.1.0 is ready to download.") << "a blank message gives the built-in text";
    EXPECT_FALSE(requiredShown());
    EXPECT_NE(versionGate()->child(), nullptr);
    test::saveScreenshot(dialog, QStringLiteral("update-available"));
    dialog->findChild<QPushButton*>(QStringLiteral("update-later"))->click();
    ASSERT_TRUE(waitUntil([&] { return updateDialogs().isEmpty(); }));
    EXPECT_TRUE(launcher->opened.isEmpty());

    // Later checks of the same gate: required, then "Check again" back to available.
    setPolicy(policy("1.1.0", "1.1.0"));
    runTask(versionGate()->_check());
    ASSERT_TRUE(requiredShown());
    setPolicy(policy("1.1.0", "0.0.0"));
    pageButton("update-check-again")->click();
    // Both halves are needed: the child is null while the page replaces it, and the check has to
    // be over before the absence of a dialog says anything.
    ASSERT_TRUE(waitUntil([&] { return versionGate()->child() != nullptr && !versionGate()->isChecking(); }));
    settle();
    EXPECT_TRUE(updateDialogs().isEmpty()) << "offered once per gate";
}

TEST_F(VersionGateTest, UpdateOpensTheLinkAndAFailedLaunchGivesTheNotice)
{
    setPolicy(policy("1.1.0", "0.0.0", "Faster uploads."));
    // The launch is answered with false here; further down the launcher throws instead, and both
    // must end in the same notice.
    launcher->fallback = false;
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return updateDialogs().size() == 1; }));
    EXPECT_EQ(updateDialogs().first()->findChild<ui::PlainLabel*>(QStringLiteral("update-available-text"))->text(),
              "Faster uploads.");
    updateDialogs().first()->findChild<QPushButton*>(QStringLiteral("update-open"))->click();
    ASSERT_TRUE(waitUntil([&] { return notices()->isVisible(); }));
    EXPECT_TRUE(updateDialogs().isEmpty()) << "closed before the launch";
    EXPECT_EQ(notices()->text(), "The update page could not be opened.");
    ASSERT_EQ(launcher->opened.size(), 1);
    EXPECT_EQ(launcher->opened.first().toString(), "https://vorqaworld.com/download?platform=linux");

    // Dismissed so that the wait after the second click cannot be met by the first notice.
    notices()->dismiss();
    setPolicy(policy("1.1.0", "1.1.0"));
    runTask(versionGate()->_check());
    ASSERT_TRUE(requiredShown());
    launcher->answer(test::FakeUrlLauncher::Throw{});
    pageButton("update-required-open")->click();
    ASSERT_TRUE(waitUntil([&] { return notices()->isVisible(); }));
    EXPECT_EQ(notices()->text(), "The update page could not be opened.");
    EXPECT_TRUE(requiredShown()) << "the page stays";
}

TEST_F(VersionGateTest, BlankMessageOnThePageGivesTheBuiltInText)
{
    setPolicy(policy("2.0.0", "2.0.0", "   "));
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return requiredShown(); }));
    EXPECT_EQ(pageText("update-required-message"), "Install the latest Vorqa World version to continue.");
}

struct NoPolicyCase {
    const char* name;
    // A function, so that the reply is made while the test runs and not when the table is set up.
    std::function<Reply()> reply;
};

void PrintTo(const NoPolicyCase& c, std::ostream* out)
{
    *out << c.name;
}

class VersionGateNoPolicy : public VersionGateTest, public ::testing::WithParamInterface<NoPolicyCase> {};

TEST_P(VersionGateNoPolicy, TheApplicationRunsAsIfCurrent)
{
    service.script("getAppVersionPolicy", GetParam().reply());
    startRoot();
    // The call count alone could be met while the reply is still being handled, and isChecking
    // starts out true, so the two together mark the end of the first check.
    ASSERT_TRUE(waitUntil([&] { return calls("getAppVersionPolicy") == 1 && !versionGate()->isChecking(); }));
    settle();
    EXPECT_FALSE(requiredShown());
    EXPECT_TRUE(updateDialogs().isEmpty());
    ASSERT_NE(versionGate()->child(), nullptr);
    EXPECT_TRUE(versionGate()->child()->isVisible());
}

// The first two rows carry a minimum of 3.0.0, which would block 1.0.0 if the policy were taken,
// so the page staying away shows that the whole policy was dropped. The other two give no usable
// policy at all.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionGateNoPolicy,
    ::testing::Values(
        NoPolicyCase{"disabled", [] {
                         Json p = policy("3.0.0", "3.0.0");
                         p["enabled"] = false;
                         return Reply::result(p);
                     }},
        NoPolicyCase{"http_link", [] {
                         Json p = policy("3.0.0", "3.0.0");
                         p["updateUrl"] = "http://vorqaworld.com/download";
                         return Reply::result(p);
                     }},
        NoPolicyCase{"status_500", [] { return Reply::error("down", "INTERNAL", {}, 500); }},
        NoPolicyCase{"bad_json", [] { return Reply::raw("{not json", 200, "application/json"); }}));

TEST_F(VersionGateTest, AHeldCheckNeverHoldsTheChildBack)
{
    auto hold = std::make_shared<local::ReplyHold>();
    setPolicy(policy("3.0.0", "3.0.0"));
    service.script("getAppVersionPolicy", Reply::pause().heldBy(hold));
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    ASSERT_TRUE(waitUntil([&] { return connectScreen() != nullptr; })) << "the chain runs while the check waits";
    EXPECT_TRUE(versionGate()->isChecking());
    EXPECT_FALSE(requiredShown());

    // A gate that goes while its check waits drops the answer.
    QPointer<DesktopVersionGate> gate = versionGate();
    // The root goes before the hold is released, so the answer comes when there is no gate to take
    // it; the 100 ms give a wrongly resumed check time to run.
    root.reset();
    hold->release();
    test::processEvents(100ms);
    EXPECT_TRUE(gate.isNull());
}

TEST_F(VersionGateTest, CheckAgainAfterARequirementBuildsAFreshChain)
{
    auto hold = std::make_shared<local::ReplyHold>();
    // The first check is held open so that a user can sign in and the first chain can be built
    // before the requirement arrives.
    service.script("getAppVersionPolicy", Reply::pause().heldBy(hold));
    persistUser("user-a");
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return signedInUid() == "user-a"; }));
    QPointer<DesktopAuthenticationGate> firstGate = authGate();
    const auto firstBackend = authGate()->backend();

    setPolicy(policy("1.1.0", "1.1.0"));
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return requiredShown(); }));
    EXPECT_TRUE(firstBackend->_invalidated) << "a removed gate leaves no backend working unseen";
    ASSERT_TRUE(waitUntil([&] { return firstGate.isNull(); }));
    EXPECT_TRUE(auth()->currentUser().has_value()) << "nothing signed out";
    EXPECT_EQ(calls("endDesktopSession"), 0u);

    service.script("getAppVersionPolicy", Reply::error("down", "INTERNAL", {}, 500));
    QPushButton* again = pageButton("update-check-again");
    again->click();
    // Read straight after click() with no event processing, so the button must be disabled within
    // the click itself.
    EXPECT_FALSE(again->isEnabled()) << "disabled while checking";
    ASSERT_TRUE(waitUntil([&] { return signedInUid() == "user-a"; })) << "a failed check lets the application through";
    EXPECT_NE(authGate(), firstGate.data());
    EXPECT_NE(authGate()->backend(), firstBackend) << "one backend per user: the fresh gate made its own";
    EXPECT_FALSE(authGate()->backend()->_invalidated);
}

} // namespace
} // namespace vorqa
