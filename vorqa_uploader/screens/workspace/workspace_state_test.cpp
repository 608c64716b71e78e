/*
 * Checks how the workspace screen's state reacts to reloads, vanished collections, editing request
 * notices, plan expiry and account changes, by setting its fields and running its tasks directly.
 * A test seeds the local service, calls open() for the first load, changes the seed or a field,
 * then runs a reload or a check and reads the state back. A seed must be in place before the
 * request it should affect, and state() needs open() first. Call counts include the requests made
 * by open().
 */
#include "vorqa_uploader/screens/workspace/workspace_test_fixture.h"

#include <QPushButton>

#include "platform/async.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"
#include "vorqa_connections/editing_requests_screen.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::collection;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

class WorkspaceStateTest : public test::WorkspaceFixture {
protected:
    // Copies a collection out of the current snapshot, or gives nullopt when the id is absent. It
    // dereferences the workspace, so the first load must have ended.
    std::optional<UploaderProject> own(const QString& id) const
    {
        for (const UploaderProject& project : *state()->_workspace->projects) {
            if (project.id == id) return project;
        }
        return std::nullopt;
    }
    // No selection reads as the text none, so a comparison does not dereference an empty optional.
    QString openId() const { return state()->_selectedProject ? state()->_selectedProject->id : QStringLiteral("none"); }
};

TEST_F(WorkspaceStateTest, OfTwoOverlappingLoadsTheSecondWinsAndTheFirstFailureIsDropped)
{
    open();
    auto hold = std::make_shared<ReplyHold>();
    // The error reply is held back until release(), which lets a newer load start and end in
    // between.
    service.script("getDesktopWorkspace", Reply::error("The first load failed.").heldBy(hold));
    startDetached(state()->_load());
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    seed({{"projects", Json::array({collection("c9", "Second snapshot")})}});
    // Runs to its end while the older load still waits for its reply.
    runTask(state()->_load(false));
    hold->release();
    // The three calls are the one from open(), the held one and the second load. The pause that
    // follows gives the late failure time to arrive; without it the checks could pass before the
    // failure was handled.
    ASSERT_TRUE(waitUntil([&] { return calls("getDesktopWorkspace") == 3; }));
    processEvents(200ms);

    EXPECT_FALSE(state()->_lastError.has_value());
    ASSERT_EQ(state()->_workspace->projects->size(), 1u);
    EXPECT_EQ(state()->_workspace->projects->front().name, "Second snapshot");
    // Zero means that no load is under way.
    EXPECT_EQ(state()->_loadToken, 0u);
    EXPECT_FALSE(state()->_loading);
}

TEST_F(WorkspaceStateTest, AnUploadKeepsTheDeletedCollectionAndItsRowsIdleFallsBackToTheFirst)
{
    open();
    // c2 is missing from the next seed, so the reload finds the open collection gone.
    state()->_setProject(own("c2"));
    auto row = std::make_shared<UploadRow>();
    state()->_uploadRows.push_back(row);
    state()->_uploading = true;
    seed({{"projects", Json::array({collection("c1", "Wedding at the lake"), collection("c3", "Harbour engagement")})}});
    reload();
    EXPECT_EQ(openId(), "c2");
    ASSERT_EQ(state()->_uploadRows.size(), 1u);
    // Compares pointers: the very same row object has to survive the reload, not a copy of it.
    EXPECT_EQ(state()->_uploadRows.front(), row);

    // The same while files are checked.
    state()->_uploading = false;
    state()->_checking = true;
    reload();
    EXPECT_EQ(openId(), "c2");
    EXPECT_EQ(state()->_uploadRows.size(), 1u);

    // With neither flag set the missing collection is let go: c1, the first of the new snapshot,
    // opens and the rows are dropped.
    state()->_checking = false;
    reload();
    EXPECT_EQ(openId(), "c1");
    EXPECT_TRUE(state()->_uploadRows.empty());

    seed({{"projects", Json::array()}});
    reload();
    EXPECT_EQ(openId(), "none");
}

TEST_F(WorkspaceStateTest, TheSameIdKeepsRowsCategoryAndAreaAndTakesTheNewObject)
{
    open();
    state()->_setProject(own("c3"));
    state()->_selectedArea = ProjectArea::rawFiles;
    state()->_selectedCategory = UploadCategory::rawVideos;
    state()->_uploadRows.push_back(std::make_shared<UploadRow>());
    state()->_scanEntries.push_back(Json{{"id", "f1"}});
    state()->_statusMessage = QStringLiteral("RAW sharing enabled.");
    // Same id, new name: the name has to come from the new snapshot while the fields set above
    // stay as they are.
    seed({{"projects", Json::array({collection("c3", "Harbour engagement, renamed")})}});
    reload();
    EXPECT_EQ(openId(), "c3");
    EXPECT_EQ(state()->_selectedProject->name, "Harbour engagement, renamed");
    EXPECT_EQ(state()->_selectedArea, ProjectArea::rawFiles);
    EXPECT_EQ(state()->_selectedCategory, UploadCategory::rawVideos);
    EXPECT_EQ(state()->_uploadRows.size(), 1u);
    EXPECT_EQ(state()->_scanEntries.size(), 1u);
    EXPECT_EQ(state()->_statusMessage, "RAW sharing enabled.");
}

TEST_F(WorkspaceStateTest, ARecipientWhosePrivateCollectionWentFallsBackToOwnCollectionsOrNone)
{
    seed({{"profileType", "client"},
          {"projects", Json::array({collection("own1", "Own")})},
          {"personalProjects", Json::array({collection("p1", "Private", {{"privateCollection", true}})})}});
    open();
    state()->_setProject(*firstOrNull(*state()->_workspace->personalProjects));
    reload();
    EXPECT_EQ(openId(), "p1");
    // A seed replaces just the keys it is given, so projects still holds own1 and the selection
    // can fall back to it.
    seed({{"personalProjects", Json::array()}});
    reload();
    EXPECT_EQ(openId(), "own1");
    seed({{"projects", Json::array()}});
    // The selection is cleared first, so this reload starts with nothing chosen and finds nothing
    // to choose.
    state()->_setProject(std::nullopt);
    reload();
    EXPECT_EQ(openId(), "none");
}

TEST_F(WorkspaceStateTest, EditingRequestIdsAABEmptyGiveOneNoticeAndTheBadge)
{
    seed({{"editingRequests", Json::array({{{"id", "A"}}})}});
    open();
    // The first answer is stored silently.
    ASSERT_TRUE(waitUntil([&] { return state()->_latestEditingRequestId == QStringLiteral("A"); }));
    auto* bar = window->findChild<ui::NoticeBar*>();
    EXPECT_FALSE(bar->isVisible());
    // The same id a second time must raise neither the badge nor the notice.
    runTask(state()->_checkEditingRequests());
    EXPECT_FALSE(state()->_hasNewEditingRequest);
    EXPECT_FALSE(bar->isVisible());

    // B is placed ahead of A as the latest request, so the stored id A no longer matches.
    seed({{"editingRequests", Json::array({{{"id", "B"}}, {{"id", "A"}}})}});
    runTask(state()->_checkEditingRequests());
    EXPECT_TRUE(state()->_hasNewEditingRequest);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), "New photo editing request");
    EXPECT_TRUE(bar->isPersistent());
    state()->refreshNow();
    EXPECT_TRUE(find<QWidget>(QStringLiteral("editing-badge"))->isVisible());

    bar->dismiss();
    // An empty id is stored like other text but raises no notice. The optional has to hold a value
    // for the next check to pass, since an empty optional does not equal QString().
    seed({{"editingRequests", Json::array({{{"id", ""}}})}});
    runTask(state()->_checkEditingRequests());
    EXPECT_EQ(state()->_latestEditingRequestId, QString());
    EXPECT_FALSE(bar->isVisible());
    // One request came from open() and three from the explicit checks.
    EXPECT_EQ(calls("listMyCollectionEditingRequests"), 4u);
    for (const Json& data : sent("listMyCollectionEditingRequests")) EXPECT_EQ(data, (Json{{"latestOnly", true}}));
}

TEST_F(WorkspaceStateTest, ViewOnTheNoticeOpensTheEditingRequestsOnce)
{
    seed({{"editingRequests", Json::array({{{"id", "A"}}})}});
    open();
    ASSERT_TRUE(waitUntil([&] { return state()->_latestEditingRequestId.has_value(); }));
    seed({{"editingRequests", Json::array({{{"id", "B"}}})}});
    runTask(state()->_checkEditingRequests());
    auto* view = find<QPushButton>(QStringLiteral("notice-action"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->text(), "View");
    view->click();
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    // A second request while the page is open is ignored.
    startDetached(state()->_openEditingRequests());
    // The short wait gives a second page time to appear, which would make the depth 2.
    processEvents(50ms);
    EXPECT_EQ(navigator->depth(), 1);
    auto* page = window->findChild<EditingRequestsScreen*>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->projectId().has_value());
    EXPECT_FALSE(state()->_hasNewEditingRequest);
    navigator->pop();
    // The flag that blocks a second opening stays set while the page is open and falls after the
    // pop.
    ASSERT_TRUE(waitUntil([&] { return !state()->_openingEditingRequests; }));
}

TEST_F(WorkspaceStateTest, AnIdThatIsNotTextIsNoAnswerAndTheNextLoadAsksAgain)
{
    seed({{"editingRequests", Json::array({{{"id", 42}}})}});
    open();
    ASSERT_TRUE(waitUntil([&] { return calls("listMyCollectionEditingRequests") == 1; }));
    // The request may be counted before its reply is handled, so the pause is needed before
    // checking that nothing was stored.
    processEvents(50ms);
    EXPECT_FALSE(state()->_latestEditingRequestId.has_value());
    reload();
    EXPECT_TRUE(waitUntil([&] { return calls("listMyCollectionEditingRequests") == 2; }));
}

// One case of the expiry test: the plan to seed, whether the timer should run right after open(),
// and how many plan refreshes 2.5 seconds should bring.
struct PlanRow {
    const char* name;
    std::optional<std::chrono::milliseconds> expiresIn; // none: no expiry
    bool active;
    bool armed;
    std::size_t refreshesWithin2500ms;
};

// GoogleTest finds this through argument-dependent lookup and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const PlanRow& row, std::ostream* out)
{
    *out << row.name;
}

// Adds the parameter interface alone: the fixture already derives from ::testing::Test, and
// TestWithParam would bring in a second copy of that base.
class PlanExpiryTest : public WorkspaceStateTest, public ::testing::WithParamInterface<PlanRow> {};

TEST_P(PlanExpiryTest, TheExpiryTimerRefreshesThePlanOnlyWhenItIsDue)
{
    const PlanRow row = GetParam();
    Json plan{{"active", row.active}, {"storageLimitBytes", 15'000'000'000LL}, {"storageLabel", "15 GB"},
              {"provider", "store"}};
    plan["expiresAt"] = row.expiresIn ? Json(test::msFromNow(*row.expiresIn)) : Json(nullptr);
    // The name is a char pointer, so it is compared through std::string; == on two pointers would
    // compare addresses. The 0 ms in this row is overwritten here.
    if (row.name == std::string("year2100")) {
        plan["expiresAt"] = QDateTime(QDate(2100, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    }
    seed({{"subscription", plan}});
    open();
    EXPECT_EQ(state()->_subscriptionExpiryTimer.isActive(), row.armed);
    // Long enough for the one-second plan to fall due: one refresh goes out at about 1000 ms, and
    // the plan it brings back has already expired, so no second one follows.
    processEvents(2500ms);
    EXPECT_EQ(calls("getCreatorEntitlement"), row.refreshesWithin2500ms);
}

// The year 2100 lies far beyond the roughly 24.8 days that a signed 32-bit count of milliseconds
// can hold, so an interval that wrapped around could show up as an early refresh. The names become
// test name suffixes, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Plans, PlanExpiryTest,
                         ::testing::Values(PlanRow{"oneSecond", 1000ms, true, true, 1},
                                           PlanRow{"year2100", 0ms, true, true, 0},
                                           PlanRow{"expired", -60000ms, true, false, 0},
                                           PlanRow{"inactive", 1000ms, false, false, 0},
                                           PlanRow{"noExpiry", std::nullopt, true, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceStateTest, AnExpiredPlanIsRefreshedOnceWhenTheApplicationResumes)
{
    seed({{"subscription", {{"active", true}, {"storageLimitBytes", 1000}, {"expiresAt", test::msFromNow(-60000ms)}}}});
    open();
    EXPECT_FALSE(state()->_subscriptionExpiryTimer.isActive());
    // Kept for a pointer comparison: a refresh puts a new snapshot in place instead of changing
    // this one.
    const UploaderWorkspacePtr before = state()->_workspace;
    // The limit of 2000 tells the refreshed plan from the old one, and an expiry one hour ahead
    // arms the timer again.
    seed({{"subscription", {{"active", true}, {"storageLimitBytes", 2000}, {"expiresAt", test::msFromNow(3600000ms)}}}});
    ui::AppLifecycle::instance().simulateResumed();
    ASSERT_TRUE(waitUntil([&] { return state()->_workspace != before; }));
    // Leaves time for a surplus refresh to show up in the count.
    processEvents(100ms);
    EXPECT_EQ(calls("getCreatorEntitlement"), 1u);
    EXPECT_EQ(state()->_workspace->storageLimitBytes, 2000);
    EXPECT_TRUE(state()->_subscriptionExpiryTimer.isActive());
    EXPECT_FALSE(state()->_refreshingSubscription);
}

TEST_F(WorkspaceStateTest, ANewSharingRevisionClosesTheOpenDialogAndReloadsInPlace)
{
    open();
    startDetached(state()->_showStoragePlans());
    ASSERT_NE(waitForDialog(QStringLiteral("storage-plans-dialog")), nullptr);
    const std::size_t before = calls("getDesktopWorkspace");

    // Same revision, new name: the label changes, but there is no load and the dialog stays open.
    screen->setAccount(accountWith("1", 0, "Ana Renamed"));
    processEvents(100ms);
    EXPECT_EQ(calls("getDesktopWorkspace"), before);
    EXPECT_NE(modal(), nullptr);
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("account-label"))->text(), "Ana Renamed");

    // A changed revision brings one load and closes the dialog. The load runs without the loading
    // state, so _loading is checked on the way and again once the token is back at zero.
    screen->setAccount(accountWith("2"));
    ASSERT_TRUE(waitUntil([&] { return calls("getDesktopWorkspace") == before + 1; }));
    EXPECT_TRUE(waitUntil([&] { return modal() == nullptr; }));
    EXPECT_FALSE(state()->_loading);
    ASSERT_TRUE(waitUntil([&] { return state()->_loadToken == 0; }));
    EXPECT_FALSE(state()->_loading);
}

TEST_F(WorkspaceStateTest, AnEditedProfileStaysUntilTheSessionsPhotoVersionCatchesUp)
{
    open(QSize(1280, 720), accountWith("1", 2));
    // The edit has photo version 3, ahead of the session's 2, so it is shown. Once the session
    // also reports 3, the session's account wins.
    state()->_editedAccount = accountWith("1", 3, "Edited name");
    screen->setAccount(accountWith("1", 2, "Session name"));
    EXPECT_EQ(state()->_currentAccount()->displayName, "Edited name");
    screen->setAccount(accountWith("1", 3, "Session name"));
    EXPECT_EQ(state()->_currentAccount()->displayName, "Session name");
}

TEST(WorkspaceRules, CurrentAccountTable)
{
    auto make = [](const char* uid, qint64 version) {
        return std::make_shared<const DesktopAccount>(
            DesktopAccount::fromJson(Json{{"uid", uid}, {"photoVersion", version}}));
    };
    // The accounts are compared as shared pointers, so the checks tell which object was returned,
    // not whether the contents match.
    const SharedDesktopAccount screen = make("u", 2);
    EXPECT_EQ(currentAccount(screen, nullptr), screen);
    EXPECT_EQ(currentAccount(screen, make("u", 2)), screen);
    const SharedDesktopAccount ahead = make("u", 3);
    EXPECT_EQ(currentAccount(screen, ahead), ahead);
    // Another uid loses even with version 9: versions are weighed only within one account.
    EXPECT_EQ(currentAccount(screen, make("other", 9)), screen);
}

TEST_F(WorkspaceStateTest, TokensComeFromOneCounterAndTheNoticesTokenFollowsEverySnapshot)
{
    open();
    const quint64 first = state()->_noticesToken();
    reload(false);
    const quint64 second = state()->_noticesToken();
    EXPECT_NE(first, second);
    const quint64 a = state()->_newToken();
    const quint64 b = state()->_newToken();
    // Zero stands for no load in _loadToken, so the counter must not hand it out as a token.
    EXPECT_NE(a, 0u);
    EXPECT_GT(b, a);
    test::saveScreenshot(window.get(), QStringLiteral("workspace_state_home"), QSize(1280, 720));
}

} // namespace
} // namespace vorqa
