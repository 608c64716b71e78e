/*
 * Runs the profile gate against a local service and checks which page it settles on: the child,
 * the choice cards or the error. A test seeds the account or scripts a reply, calls open() to put
 * a fresh gate in a shown window, then spins the event loop until the gate stops being busy,
 * because its load finishes asynchronously. Page checks use widget visibility, so the window has
 * to be shown first. Counts of requests at the service prove that a choice is registered once and
 * that retrying only reloads.
 */
#include "vorqa_uploader/screens/gate_test_fixture.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"
#include "vorqa_uploader/screens/desktop_profile_gate.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using local::Reply;
using test::runTask;
using test::waitUntil;

// The workspace's stand-in: records the accounts it is handed.
class RecordingChild final : public AccountScreen {
public:
    RecordingChild() { setObjectName(QStringLiteral("recording-child")); }
    void setAccount(SharedDesktopAccount account) override { accounts.push_back(std::move(account)); }
    std::vector<SharedDesktopAccount> accounts;
};

// A signed-in backend and the gate alone in a window with a navigator.
class ProfileGateTest : public test::GateFixture {
protected:
    // The base fixture goes first because the client is built from its config, store and data
    // directory. The restore is awaited before the sign-in, so a late restore cannot interfere
    // with the new user.
    void SetUp() override
    {
        GateFixture::SetUp();
        auth = std::make_unique<AuthClient>(config, store, nullptr, dataHome->path());
        runTask(auth->waitRestored());
        runTask(auth->signInWithCustomToken(QString::fromStdString(tokenFor(uid))));
        backend = CreatorBackend::create(auth.get(), config);
    }

    // The window goes before the base fixture is torn down, and the 20 ms of event processing lets
    // work left over from the gate finish in between. A test that already deleted its window
    // leaves null here, which delete accepts.
    void TearDown() override
    {
        delete window;
        test::processEvents(20ms);
        GateFixture::TearDown();
    }

    // Sets the top-level "uid" itself, replacing one passed in. A nested "profile" object keeps
    // its own uid, which is how a foreign profile is seeded.
    void seed(Json members)
    {
        members["uid"] = uid;
        control("/_local/account", members);
    }

    // Overwrites window, gate and child, so a test that opens twice must delete the first window
    // itself. Seeding and scripted replies have to come before this call to affect the first load.
    DesktopProfileGate* open()
    {
        window = new ui::Navigator;
        window->resize(760, 620);
        child = new RecordingChild;
        gate = new DesktopProfileGate(backend, child, QString::fromLatin1(uid));
        window->addWidget(gate);
        window->show();
        return gate;
    }

    bool settled() const { return !gate->isBusy(); }
    QPushButton* button(const char* name) const { return gate->findChild<QPushButton*>(QString::fromLatin1(name)); }
    bool choiceShown() const { return gate->findChild<QWidget*>(QStringLiteral("profile-choice"))->isVisible(); }
    // Empty while the error page is hidden, so comparing the result with a text checks both that
    // the page is visible and what it says.
    QString errorShown() const
    {
        auto* view = gate->findChild<QWidget*>(QStringLiteral("profile-error"));
        return view->isVisible() ? gate->findChild<ui::PlainLabel*>(QStringLiteral("profile-error-text"))->text()
                                 : QString();
    }

    // The token, the seeded account and the gate share this uid; a profile carrying another one
    // counts as a failed load.
    static constexpr const char* uid = "creator-1";
    std::unique_ptr<AuthClient> auth;
    // Built on a raw pointer to auth. Declared after it, so this reference is dropped before the
    // client is destroyed.
    std::shared_ptr<CreatorBackend> backend;
    ui::Navigator* window = nullptr;
    DesktopProfileGate* gate = nullptr;
    RecordingChild* child = nullptr;
};

struct TypeCase {
    const char* name;
    Json members; // of the account's document
    bool ready;
};

// GoogleTest finds this through argument-dependent lookup and shows the case's name in its output
// instead of dumping the struct.
void PrintTo(const TypeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProfileTypes : public ProfileGateTest, public ::testing::WithParamInterface<TypeCase> {};

// The child and the choice are checked as opposites, so a gate showing both, or neither, fails.
TEST_P(ProfileTypes, KnownTypesGoThroughAndOthersChoose)
{
    seed(GetParam().members);
    open();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(gate->isReady(), GetParam().ready);
    EXPECT_EQ(child->isVisible(), GetParam().ready);
    EXPECT_EQ(choiceShown(), !GetParam().ready);
}

// In "unknown_type_known_role" the type "guest" is not known, so the role "photographer" decides
// and the gate opens. "Photographer" with a capital has no role to fall back on and leads to the
// choice, as does the number 3, which must not be treated as an error.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileTypes,
    ::testing::Values(TypeCase{"photographer", {{"profileType", "photographer"}}, true},
                      TypeCase{"videographer", {{"profileType", "videographer"}}, true},
                      TypeCase{"client", {{"profileType", "client"}}, true},
                      TypeCase{"creator_role_client", {{"creatorRole", "client"}}, true},
                      TypeCase{"unknown_type_known_role", {{"profileType", "guest"}, {"creatorRole", "photographer"}}, true},
                      TypeCase{"capitalised", {{"profileType", "Photographer"}}, false},
                      TypeCase{"guest", {{"profileType", "guest"}}, false},
                      TypeCase{"number", {{"profileType", 3}}, false},
                      TypeCase{"none", Json::object(), false}));

TEST_F(ProfileGateTest, AForeignOrMissingProfileIsALoadError)
{
    // The first profile has a valid type but belongs to another uid; the second is a string
    // instead of an object. Neither may lead to the choice page, where the user could register
    // over a profile that was merely not read.
    for (const Json& profile : {Json{{"uid", "someone-else"}, {"profileType", "photographer"}}, Json("not a map")}) {
        seed({{"profile", profile}});
        open();
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        EXPECT_FALSE(gate->isReady());
        EXPECT_EQ(errorShown(), DesktopProfileGate::loadFailedText) << profile.dump();
        delete window;
        // Keeps TearDown from deleting the last window a second time.
        window = nullptr;
    }
}

TEST_F(ProfileGateTest, ChoosingRegistersOnceThenLooksAgain)
{
    open();
    ASSERT_TRUE(waitUntil([&] { return settled() && choiceShown(); }));
    test::saveScreenshot(window, QStringLiteral("profile-choice"));
    QPushButton* professional = button("profile-professional");
    EXPECT_EQ(professional->accessibleName(), "Photo & Video Professional");
    professional->click();
    professional->click(); // ignored: a choice is being saved
    EXPECT_FALSE(professional->isVisible()) << "the cards are hidden while busy";
    ASSERT_TRUE(waitUntil([&] { return gate->isReady(); }));
    ASSERT_EQ(service.requestsTo("/registerAccountProfile").size(), 1u);
    EXPECT_EQ(service.requestsTo("/registerAccountProfile")[0].json().value()["data"],
              (Json{{"profileType", "photographer"}}));
    // One read when the gate opened and one after the registration: readiness comes from what the
    // service then reports, not from the click.
    EXPECT_EQ(calls("resolveMyAccountProfile"), 2u);
    EXPECT_TRUE(child->isVisible());

    auto account = std::make_shared<const DesktopAccount>(DesktopAccount{});
    gate->setAccount(account);
    // Exactly one entry also shows that the gate handed the child no account of its own while
    // loading.
    ASSERT_EQ(child->accounts.size(), 1u);
    EXPECT_EQ(child->accounts[0], account) << "forwarded to the child";
}

TEST_F(ProfileGateTest, AFailedSaveAndAFailedLoadAfterASaveSayDifferentThings)
{
    open();
    ASSERT_TRUE(waitUntil([&] { return settled() && choiceShown(); }));
    service.script("registerAccountProfile", Reply::error("down", "INTERNAL", {}, 500));
    button("profile-recipient")->click();
    // A click marks the gate busy before it returns, so this wait cannot pass on the settled state
    // from before the click.
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(errorShown(), DesktopProfileGate::saveFailedText);

    // "Try again" reloads; it does not register again.
    button("profile-try-again")->click();
    ASSERT_TRUE(waitUntil([&] { return settled() && choiceShown(); }));
    EXPECT_EQ(service.requestsTo("/registerAccountProfile").size(), 1u);

    service.script("resolveMyAccountProfile", Reply::error("down", "INTERNAL", {}, 500));
    button("profile-recipient")->click();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The failed attempt and the successful one. The scripted error answered only the first, so
    // this time the failure comes from the read that follows the save.
    EXPECT_EQ(service.requestsTo("/registerAccountProfile").size(), 2u);
    EXPECT_EQ(errorShown(), DesktopProfileGate::loadFailedText) << "the load after a good save failed";
    test::saveScreenshot(window, QStringLiteral("profile-load-error"));
    button("profile-try-again")->click();
    ASSERT_TRUE(waitUntil([&] { return gate->isReady(); })) << "the saved choice is found";
}

TEST_F(ProfileGateTest, SignOutWaitsForTheLoadAndThenEndsTheSession)
{
    auto hold = std::make_shared<local::ReplyHold>();
    // Holding the reply keeps the gate busy for as long as the test needs to look at the button.
    service.script("resolveMyAccountProfile", Reply::pause().heldBy(hold));
    open();
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    QPushButton* signOut = button("profile-sign-out");
    EXPECT_FALSE(signOut->isEnabled());
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    ASSERT_TRUE(signOut->isEnabled());
    signOut->click();
    ASSERT_TRUE(waitUntil([&] { return !auth->currentUser(); }));
    EXPECT_EQ(calls("endDesktopSession"), 1u) << "a local sign-out ends the session on the server";
}

} // namespace
} // namespace vorqa
