/*
 * Drives the workspace screen through its real widgets, found by object name, against a scripted
 * local service, and checks the pure layout and text rules directly. Screen tests seed the service
 * first and then call open(), which loads the workspace. After that they click, or write the
 * state's fields and call refreshNow() so that the widgets catch up. Work that stops at a dialog
 * or a pushed page is started detached, and the test then waits for the visible effect before
 * going on. The rule tests need no window and pin the values on both sides of each threshold.
 */
#include "vorqa_uploader/screens/workspace/workspace_test_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include "platform/async.h"
#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"
#include "vorqa_connections/editing_requests_screen.h"
#include "vorqa_uploader/screens/workspace/workspace_widgets.h"

namespace vorqa {
namespace {

using local::Reply;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

class WorkspaceFrameTest : public test::WorkspaceFixture {
protected:
    // The stack's current page is what the user sees, so tests tell the body states apart by this
    // widget's object name.
    QWidget* bodyPage() const { return find<QStackedWidget>(QStringLiteral("workspace-body"))->currentWidget(); }
    QToolButton* tool(const char* name) const { return find<QToolButton>(QString::fromUtf8(name)); }
};

struct AppBarRow {
    const char* name;
    const char* profileType;
    bool editing, home, avatarEnabled;
    const char* avatarTip;
};

// GoogleTest finds this overload by argument lookup and prints the row's name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const AppBarRow& row, std::ostream* out)
{
    *out << row.name;
}

class AppBarTest : public WorkspaceFrameTest, public ::testing::WithParamInterface<AppBarRow> {};

TEST_P(AppBarTest, TheActionsFollowTheKindOfAccount)
{
    const AppBarRow row = GetParam();
    // The profile type must be in place before open(), because the load inside open() is what
    // decides which actions appear.
    seed({{"profileType", row.profileType}});
    open();
    EXPECT_EQ(tool("editing-requests-button")->isVisible(), row.editing);
    EXPECT_EQ(tool("home-button")->isVisible(), row.home);
    auto* avatar = find<QAbstractButton>(QStringLiteral("avatar-button"));
    EXPECT_EQ(avatar->isEnabled(), row.avatarEnabled);
    EXPECT_EQ(avatar->toolTip(), row.avatarTip);
    // These two must be both visible and enabled for every kind of account. The recipient row
    // hides the editing and home buttons, so a rule that hid too much would show up here.
    for (const char* always : {"collection-trash-button", "refresh-button"}) {
        EXPECT_TRUE(tool(always)->isVisible()) << always;
        EXPECT_TRUE(tool(always)->isEnabled()) << always;
    }
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("sign-out-button"))->isVisible());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("help-and-legal"))->isVisible());
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("account-label"))->text(), "Ana Creator");
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("account-identifier"))->text(), "ana@example.test");
}

// The two creator types expect the same app bar. The recipient loses two buttons and keeps a
// visible avatar that can't be pressed, with a tooltip that offers no editing.
INSTANTIATE_TEST_SUITE_P(Accounts, AppBarTest,
                         ::testing::Values(AppBarRow{"creator", "photographer", true, true, true, "Edit profile"},
                                           AppBarRow{"videographer", "videographer", true, true, true, "Edit profile"},
                                           AppBarRow{"recipient", "client", false, false, false, "Profile"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceFrameTest, ABusyRunDisablesTheCollectionTrashAndHomeFollowsTheView)
{
    open();
    EXPECT_FALSE(tool("home-button")->isEnabled());
    // Writing the fields directly skips whatever a click would do, so refreshNow() is needed
    // before the buttons are read. The upload flag and the check flag are tried one at a time to
    // show that either alone disables the trash.
    state()->_creatorView = CreatorView::projects;
    state()->_uploading = true;
    state()->refreshNow();
    EXPECT_TRUE(tool("home-button")->isEnabled());
    EXPECT_FALSE(tool("collection-trash-button")->isEnabled());
    state()->_uploading = false;
    state()->_checking = true;
    state()->refreshNow();
    EXPECT_FALSE(tool("collection-trash-button")->isEnabled());
    // The title and the home button both lead home but treat an error differently: the title
    // leaves the message in place, while the home button clears it. The view goes back to projects
    // in between because the home button is disabled on the home page.
    state()->_lastError = QStringLiteral("kept");
    find<QAbstractButton>(QStringLiteral("workspace-title"))->click();
    processEvents();
    EXPECT_EQ(state()->_creatorView, CreatorView::home);
    EXPECT_EQ(state()->_lastError, "kept");
    state()->_creatorView = CreatorView::projects;
    state()->refreshNow();
    tool("home-button")->click();
    EXPECT_EQ(state()->_creatorView, CreatorView::home);
    EXPECT_FALSE(state()->_lastError.has_value());
}

TEST_F(WorkspaceFrameTest, AFailedFirstLoadShowsOnlyTheErrorAndRefreshRetries)
{
    service.script("getDesktopWorkspace", Reply::error("The workspace is resting."));
    open();
    EXPECT_EQ(bodyPage()->objectName(), "workspace-error");
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("workspace-error"))->text(), "The workspace is resting.");
    // The home page must not exist at all yet, not merely be hidden: after a failed first load
    // there is no snapshot to build it from.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("creator-home")), nullptr);
    test::saveScreenshot(window.get(), QStringLiteral("workspace_frame_error"), QSize(1280, 720));

    auto hold = std::make_shared<local::ReplyHold>();
    // The held reply keeps the second load in flight, so the loading page can be observed without
    // racing the service. The hold has to be released before the wait for _loading to end, or that
    // wait could not succeed.
    service.script("getDesktopWorkspace", Reply::pause().heldBy(hold));
    tool("refresh-button")->click();
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    state()->refreshNow();
    EXPECT_EQ(bodyPage()->objectName(), "workspace-loading");
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return !state()->_loading; }));
    state()->refreshNow();
    EXPECT_EQ(bodyPage()->objectName(), "creator-home");
}

TEST(WorkspaceRules, BodyChoiceTable)
{
    auto creator = std::make_shared<UploaderWorkspace>();
    creator->profileType = QStringLiteral("photographer");
    auto recipient = std::make_shared<UploaderWorkspace>();
    // Each row removes the condition that won before it. The first has loading, an error and a
    // workspace together, and loading wins. The fourth has an error beside a workspace and still
    // shows the creator's home, so a failed reload doesn't take away content already loaded.
    EXPECT_EQ(workspaceBody(true, true, creator.get(), CreatorView::home), WorkspaceBody::loading);
    EXPECT_EQ(workspaceBody(false, true, nullptr, CreatorView::home), WorkspaceBody::error);
    EXPECT_EQ(workspaceBody(false, false, nullptr, CreatorView::home), WorkspaceBody::nothing);
    EXPECT_EQ(workspaceBody(false, true, creator.get(), CreatorView::home), WorkspaceBody::creatorHome);
    EXPECT_EQ(workspaceBody(false, false, creator.get(), CreatorView::projects), WorkspaceBody::creatorProjects);
    EXPECT_EQ(workspaceBody(false, false, recipient.get(), CreatorView::projects), WorkspaceBody::recipient);
}

TEST(WorkspaceRules, SizesFollowTheWindow)
{
    EXPECT_EQ(accountBlockWidth(899), 170);
    EXPECT_EQ(accountBlockWidth(900), 300);
    EXPECT_EQ(landingCardWidth(719), 719);
    // From 720 the gap of 18 comes off first and the rest is halved: (720 - 18) / 2 = 351, and
    // (1000 - 18) / 2 = 491. At 719 the card still takes the whole row.
    EXPECT_EQ(landingCardWidth(720), 351);
    EXPECT_EQ(landingCardWidth(1000), 491);
}

TEST(WorkspaceRules, CardSubtitlesForNoneOneAndTwo)
{
    EXPECT_EQ(collectionsCardSubtitle(0), QString::fromUtf8("0 collections · Upload and deliver your work"));
    EXPECT_EQ(collectionsCardSubtitle(1), QString::fromUtf8("1 collections · Upload and deliver your work"));
    EXPECT_EQ(collectionsCardSubtitle(2), QString::fromUtf8("2 collections · Upload and deliver your work"));
    EXPECT_EQ(poolCardSubtitle(0), QString::fromUtf8("0 people · Manage everyone you share with"));
    EXPECT_EQ(poolCardSubtitle(1), QString::fromUtf8("1 person · Manage everyone you share with"));
    EXPECT_EQ(poolCardSubtitle(2), QString::fromUtf8("2 people · Manage everyone you share with"));
    EXPECT_EQ(avatarInitial(QStringLiteral("ana")), "A");
    // The second label starts with a plain e followed by a combining acute accent, two code points
    // that form one letter. Taking only the first character would lose the accent.
    EXPECT_EQ(avatarInitial(QString::fromUtf8("e\u0301va")), QString::fromUtf8("E\u0301"));
}

TEST_F(WorkspaceFrameTest, TheAccountBlockAndTheCardsFollowTheWindowWidth)
{
    open(QSize(899, 720));
    EXPECT_EQ(find<QWidget>(QStringLiteral("account-block"))->maximumWidth(), 170);
    window->resize(900, 720);
    // The resize has to be processed before refreshNow(), which then works out the account block
    // from the new window width.
    processEvents(20ms);
    state()->refreshNow();
    EXPECT_EQ(find<QWidget>(QStringLiteral("account-block"))->maximumWidth(), 300);

    // 900 wide leaves 900 - 2 * 36 - the scroll bar for the cards: two to a row.
    processEvents(20ms);
    auto* flow = find<QWidget>(QStringLiteral("landing-cards"));
    auto* card = find<QAbstractButton>(QStringLiteral("landing-card-collections"));
    // The expected width is derived from the live container, not written as a number, because the
    // scroll bar's width depends on the style. The second check proves that the card really is in
    // the two-column layout.
    EXPECT_EQ(card->width(), landingCardWidth(flow->width()));
    EXPECT_LT(card->width(), flow->width());
    // At 700 the margins leave at most 700 - 72 = 628, which is below 720, so the card fills the
    // row.
    window->resize(700, 720);
    processEvents(20ms);
    EXPECT_EQ(card->width(), flow->width());
}

TEST_F(WorkspaceFrameTest, TheCardsCountCollectionsAndContactsAndNameThemselves)
{
    seed({{"projects", Json::array({test::collection("c1", "One")})}, {"clients", Json::array()}});
    open();
    auto* collections = find<LandingCard>(QStringLiteral("landing-card-collections"));
    auto* pool = find<LandingCard>(QStringLiteral("landing-card-pool"));
    EXPECT_EQ(collections->subtitle(), collectionsCardSubtitle(1));
    EXPECT_EQ(collections->accessibleName(), QStringLiteral("Collections. ") + collectionsCardSubtitle(1));
    EXPECT_EQ(pool->subtitle(), poolCardSubtitle(0));
    seed({{"clients", Json::array({test::contact("k1", "A"), test::contact("k2", "B")})}});
    // The card pointers taken before the reload are used again after it. This also pins that a
    // reload updates the existing cards and does not rebuild them.
    reload();
    EXPECT_EQ(pool->subtitle(), poolCardSubtitle(2));
    collections->click();
    processEvents();
    EXPECT_EQ(state()->_creatorView, CreatorView::projects);
}

TEST_F(WorkspaceFrameTest, TheBadgeIsClearedByViewTheAppBarAndTheCardButNotTheToolbarEntry)
{
    open();
    // Raises the badge flag, triggers one way in and reports whether the flag was lowered by the
    // time the page was up. The flag is read before the pop so that closing the page can't
    // influence the answer. The last wait lets the opening finish, so that the next round doesn't
    // start while _openingEditingRequests is still set.
    auto openAndClose = [&](const std::function<void()>& press) {
        state()->_hasNewEditingRequest = true;
        press();
        EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
        const bool cleared = !state()->_hasNewEditingRequest;
        navigator->pop();
        EXPECT_TRUE(waitUntil([&] { return !state()->_openingEditingRequests; }));
        return cleared;
    };
    EXPECT_TRUE(openAndClose([&] { tool("editing-requests-button")->click(); }));
    EXPECT_TRUE(openAndClose([&] { find<QAbstractButton>(QStringLiteral("landing-card-editing"))->click(); }));
    EXPECT_TRUE(openAndClose([&] {
        ui::NoticeBar::of(screen)->show(QStringLiteral("New photo editing request"),
                                        {QStringLiteral("View"), [&] { startDetached(state()->_openEditingRequests()); }},
                                        true);
        find<QPushButton>(QStringLiteral("notice-action"))->click();
    }));
    // The collection toolbar's entry opens one collection's requests and leaves the badge.
    state()->_creatorView = CreatorView::projects;
    // The toolbar entry acts on the open collection, so one has to be chosen and drawn before its
    // button can be pressed.
    state()->_setProject(state()->_workspace->projects->front());
    state()->refreshNow();
    EXPECT_FALSE(openAndClose([&] { find<QPushButton>(QStringLiteral("collection-editing-button"))->click(); }));
    // The single call is the one made by open(): going in and out of the requests four times must
    // not reload the workspace.
    EXPECT_EQ(calls("getDesktopWorkspace"), 1u);
}

TEST_F(WorkspaceFrameTest, TheWorldReferenceWithTwoLinkedCollectionsAsksWhichOne)
{
    const std::string first = linkTo(test::dir("Linked wedding", Json::array({test::file("a.jpg")})));
    const std::string second = linkTo(test::dir("Linked studio", Json::array({test::file("b.jpg", 2)})));
    seedLinked(Json::array({{{"id", "e1"}, {"collectionUrl", first}}, {{"id", "e2"}, {"collectionUrl", second}}}));
    open();
    SharedCollectionRef ref;
    ref.id = QStringLiteral("vorqa-world");
    ref.name = QStringLiteral("Vorqa World");
    // The task can't finish until the user picks a collection, so it is started detached. Running
    // it to completion here would wait for a choice that the test has not made yet.
    startDetached(state()->_openSharedCollection(ref));
    QDialog* chooser = waitForDialog(QStringLiteral("choose-collection-dialog"));
    ASSERT_NE(chooser, nullptr);
    QStringList names;
    for (auto* button : chooser->findChildren<QPushButton*>()) names << button->text();
    // Sorting keeps the button order out of the check. The comparison still demands exactly these
    // two push buttons in the dialog.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Linked studio"), QStringLiteral("Linked wedding")}));
    chooser->findChild<QPushButton*>(QStringLiteral("choose-collection-0"))->click();
    EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    navigator->pop();

    ref.id = QStringLiteral("nothing-like-it");
    // An id that matches no collection ends in a StateError, and runTask passes it on to the
    // caller.
    EXPECT_THROW(runTask(state()->_openSharedCollection(ref)), StateError);
}

TEST_F(WorkspaceFrameTest, SignOutNamesTheAccountAndAConfirmedOneEndsTheSession)
{
    // The account carries only a uid, with no name or address, so the dialog text has to fall back
    // to a general description of the account.
    open(QSize(1280, 720), std::make_shared<const DesktopAccount>(DesktopAccount::fromJson(Json{{"uid", uid}})));
    startDetached(state()->_confirmSignOut());
    QDialog* dialog = waitForDialog(QStringLiteral("sign-out-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<ui::PlainLabel*>(QStringLiteral("choice-text"))->text(),
              "Vorqa World account will be signed out on this computer. Uploads and downloads will stop. Files "
              "already downloaded to this computer will remain.");
    dialog->findChild<QPushButton*>(QStringLiteral("sign-out-cancel"))->click();
    // A call that must not happen can't be waited for, so the test gives the event loop a short
    // while and then checks that the count is still zero.
    processEvents(50ms);
    EXPECT_EQ(calls("endDesktopSession"), 0u);

    startDetached(state()->_confirmSignOut());
    dialog = waitForDialog(QStringLiteral("sign-out-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("sign-out-confirm"))->click();
    // The service call and the local sign-out are awaited separately, since the backend may still
    // count as signed in when the request arrives.
    EXPECT_TRUE(waitUntil([&] { return calls("endDesktopSession") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !backend->isSignedIn(); }));
}

TEST_F(WorkspaceFrameTest, TheStoragePlanDialogRefreshesOnlyOnRefreshStorage)
{
    open();
    // The count is taken after open() so that the first load is left out. Closing must leave it
    // unchanged and the refresh button must raise it by exactly one.
    const std::size_t before = calls("getDesktopWorkspace");
    startDetached(state()->_showStoragePlans());
    QDialog* dialog = waitForDialog(QStringLiteral("storage-plans-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<ui::PlainLabel*>(QStringLiteral("choice-text"))->text().startsWith("Choose 15 GB"));
    test::saveScreenshot(dialog, QStringLiteral("workspace_frame_storage_plans"));
    dialog->findChild<QPushButton*>(QStringLiteral("storage-plans-close"))->click();
    processEvents(50ms);
    EXPECT_EQ(calls("getDesktopWorkspace"), before);
    startDetached(state()->_showStoragePlans());
    dialog = waitForDialog(QStringLiteral("storage-plans-dialog"));
    dialog->findChild<QPushButton*>(QStringLiteral("storage-plans-refresh"))->click();
    EXPECT_TRUE(waitUntil([&] { return calls("getDesktopWorkspace") == before + 1; }));
}

TEST_F(WorkspaceFrameTest, TheAvatarShowsTheSavedPhotoAndKeepsTheInitialWhenOneFails)
{
    QImage photo(64, 64, QImage::Format_RGB32);
    photo.fill(QColor(0x2A, 0x9D, 0x8F));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(photo.save(&buffer, "PNG"));
    const SharedDesktopAccount saved = runTask(backend->saveProfilePhoto(accountWith("1"), png, std::nullopt, false));
    ASSERT_FALSE(saved->photoUrl.isEmpty());
    open(QSize(1280, 720), saved);
    auto* avatar = find<AvatarButton>(QStringLiteral("avatar-button"));
    // The photo arrives asynchronously after the screen opens, so the test polls for it.
    EXPECT_TRUE(waitUntil([&] { return avatar->hasPhoto(); }));

    // A copy is changed so that the saved account stays as it was. Only the address differs: uid
    // and photo version are equal, so the avatar has to notice the new address itself and drop the
    // old picture.
    auto missing = std::make_shared<DesktopAccount>(*saved);
    missing->photoUrl = QString::fromStdString(service.baseUrl() + "/_local/profile-photo/nobody");
    screen->setAccount(missing);
    processEvents(300ms);
    state()->refreshNow();
    EXPECT_FALSE(avatar->hasPhoto());
}

TEST_F(WorkspaceFrameTest, HomeScreenshot)
{
    open();
    processEvents(50ms);
    // These checks only require that a screenshot was produced; nothing here compares pixels. The
    // second size, 860, lies below 900 and so captures the narrow account block.
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("workspace_frame_home"), QSize(1280, 720)).isEmpty());
    window->resize(860, 720);
    processEvents(20ms);
    state()->refreshNow();
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("workspace_frame_home_narrow"), QSize(860, 720)).isEmpty());
}

} // namespace
} // namespace vorqa
