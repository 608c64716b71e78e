/*
 * Exercises the recipient's workspace screen end to end: real widgets in a window, driven against
 * a service whose data and replies the tests control. Each test starts from the seeded data, calls
 * open() to load it, then presses buttons or writes the state's fields directly. After a direct
 * write comes refreshNow(), because the widgets are checked against the state as last refreshed.
 * Widgets are found by object name, often ending in the collection id, so those names are a
 * contract with the screen. What reached the service is checked through sent() and calls().
 */
#include "vorqa_uploader/screens/workspace/workspace_test_fixture.h"

#include <cstdlib>
#include <ctime>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTest>

#include "platform/async.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"

namespace vorqa {
namespace {

using local::Reply;
using test::collection;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

// 5 March 2025, 12:00 UTC.
constexpr std::int64_t march5 = 1741176000000;
// Milliseconds, like march5, so the two can be added: 24 * 60 * 60 * 1000 = 86400000.
constexpr std::int64_t day = 86400000;

// The plan carries no expiry and no provider, and its limit is far above the bytes seeded here, so
// saving and creating are allowed. Tests that need another plan seed the "subscription" key again
// before open().
Json activePlan()
{
    return Json{{"active", true}, {"storageLimitBytes", 10'000'000'000LL}, {"storageLabel", "10 GB"}};
}

class RecipientTest : public test::WorkspaceFixture {
protected:
    void SetUp() override
    {
        // The dates on the cards depend on the local zone, so it is pinned before the base class
        // sets anything up. march5 is noon UTC; in a zone twelve hours ahead it would already read
        // as 6 March and the check for "5/3/2025" would fail. tzset() makes the C library take up
        // the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        WorkspaceFixture::SetUp();
        // The common starting point is a client account with a plan and no collections. Later
        // seed() calls add keys on top of this one, which is why a test can change the
        // subscription after seedEveryKind() and still see the collections.
        seed({{"profileType", "client"}, {"projects", Json::array()}, {"clients", Json::array()},
              {"subscription", activePlan()}});
    }

    // A private collection, a saved copy and a hosted shared collection.
    void seedEveryKind(bool withLinked = true)
    {
        // Both personal entries have spaceType "personal"; the privateCollection flag is what sets
        // pv1 apart from the saved copy sv1. The creation times are staggered so that newest-first
        // order can be checked: pv1 on 5 March, sh1 on 3 March, sv1 on 23 February and the linked
        // one on 3 February. The spaces around sh1's creator name are deliberate, since the card
        // matrix expects it trimmed.
        seed({{"personalProjects",
               Json::array({collection("pv1", "My own shots",
                                       {{"privateCollection", true}, {"spaceType", "personal"}, {"createdAt", march5},
                                        {"totalBytes", 2048}}),
                            collection("sv1", "Saved wedding",
                                       {{"spaceType", "personal"}, {"sourceCreatorName", "Ana Lens"}, {"createdAt", march5 - 10 * day},
                                        {"totalBytes", 4096}})})},
              {"sharedProjects", Json::array({collection("sh1", "Harbour day",
                                                         {{"creatorName", "  Ana Lens  "}, {"createdAt", march5 - 2 * day},
                                                          {"totalBytes", 1500000}})})}});
        // The linked collection is a folder link to one 300-byte file. Tests about saving or about
        // the private page pass false, as they never look at it.
        if (withLinked) {
            seedLinked(Json::array(
                {{{"id", "L1"}, {"collectionUrl", linkTo(test::dir("Beach", Json::array({test::file("a.jpg", 1, 300)})))},
                  {"createdAt", march5 - 30 * day}}}));
        }
    }

    // Null when no such card exists, which several tests use to tell whether a collection is
    // listed.
    QWidget* card(const QString& id) const { return find<QWidget>(QStringLiteral("client-project-") + id); }
    QPushButton* button(const QString& name) const { return find<QPushButton>(name); }
    // The same line names occur in many cards, so the search stays inside the given card. A null
    // card gives a null line, so a missing card shows up as a missing line.
    ui::PlainLabel* line(QWidget* in, const char* name) const
    {
        return in ? in->findChild<ui::PlainLabel*>(QString::fromLatin1(name)) : nullptr;
    }
    // Looks the linked collection up by its source instead of assuming which id it gets in the
    // workspace. It reads the loaded workspace, so it must come after open(), and it gives an
    // empty string when no linked collection was loaded.
    QString linkedId() const
    {
        for (const UploaderProject& project : state()->_workspace->collections()) {
            if (project.source == u"mega") return project.id;
        }
        return {};
    }
    // Both conditions count, because the page may exist while the list is the one being shown.
    bool onPrivatePage() const
    {
        auto* page = find<QWidget>(QStringLiteral("private-collection-page"));
        return page && page->isVisible();
    }
};

// ---- The card matrix ----

enum class Busy { idle, pending, downloading, saving, deleting };

// An empty string means the button must not exist at all. A bare "on" or "off" checks the enabled
// state and leaves the label unchecked; text after a colon is compared with the label exactly.
struct Expected {
    const char* browse;   // "on", "off"
    const char* open;     // "", "on", "off"
    const char* download; // "" or "on:<label>" / "off:<label>"
    const char* save;
    const char* trash;
};

// The name becomes the last part of the test's name, so it has to be unique and limited to
// letters, digits and underscores. A kind other than the first three is treated as the linked
// collection.
struct CardRow {
    const char* name;
    const char* kind; // private, saved, shared, mega
    Busy busy;
    Expected expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of CardRow.
// Failures then print the row's name instead of its raw bytes.
void PrintTo(const CardRow& row, std::ostream* out)
{
    *out << row.name;
}

class CardMatrix : public RecipientTest, public ::testing::WithParamInterface<CardRow> {};

// Splits at the first colon: "off:Saving…" gives "off", so the button must be disabled, and
// "Saving…" must be its text. Without a colon, substr(0, npos) is the whole string. A failing
// ASSERT leaves just this function, so the remaining buttons of the card are still checked.
void expectButton(QPushButton* button, const std::string& expected, const std::string& what)
{
    if (expected.empty()) {
        EXPECT_EQ(button, nullptr) << what;
        return;
    }
    ASSERT_NE(button, nullptr) << what;
    const auto colon = expected.find(':');
    EXPECT_EQ(button->isEnabled(), expected.substr(0, colon) == "on") << what;
    if (colon != std::string::npos) EXPECT_EQ(button->text().toStdString(), expected.substr(colon + 1)) << what;
}

TEST_P(CardMatrix, LinesAndButtonsFollowTheKindAndWhatRuns)
{
    const CardRow& row = GetParam();
    seedEveryKind();
    open();
    const std::string kind = row.kind;
    const QString id = kind == "private"  ? QStringLiteral("pv1")
                       : kind == "saved"  ? QStringLiteral("sv1")
                       : kind == "shared" ? QStringLiteral("sh1")
                                          : linkedId();
    // Stops here if the linked collection did not load; an empty id would otherwise be used as a
    // key in the state below.
    ASSERT_FALSE(id.isEmpty());
    auto download = std::make_shared<ProjectDownload>();
    switch (row.busy) {
    case Busy::idle:
        break;
    case Busy::pending:
        // A pending download is an entry whose started flag has not been set. Its presence in the
        // map is enough to disable the buttons that depend on downloads.
        state()->_downloads[id] = download;
        break;
    case Busy::downloading:
        download->started = true;
        download->progress = 0.25;
        download->statusText = QStringLiteral("a.jpg");
        state()->_downloads[id] = download;
        break;
    case Busy::saving:
        // The id is inserted for kinds without a save button too, which shows that their cards
        // ignore it.
        state()->_savingProjectIds.insert(id);
        break;
    case Busy::deleting:
        state()->_deletingProjectIds.insert(id);
        break;
    }
    // The state was changed behind the screen's back, so the card has to be refreshed before its
    // buttons are looked up.
    state()->refreshNow();
    QWidget* shown = card(id);
    ASSERT_NE(shown, nullptr);

    expectButton(button("browse-project-" + id), row.expected.browse, "browse");
    expectButton(button("open-project-" + id), row.expected.open, "open");
    expectButton(button("download-project-" + id), row.expected.download, "download");
    expectButton(button("save-project-" + id), row.expected.save, "save");
    expectButton(button("delete-project-" + id), row.expected.trash, "trash");
    // isVisibleTo(save) tells whether the spinner would show if the button did, so the answer does
    // not depend on the card being on screen. The spinner must exist even when idle.
    if (auto* save = button("save-project-" + id)) {
        auto* spinner = save->findChild<ui::BusyIndicator*>();
        ASSERT_NE(spinner, nullptr);
        EXPECT_EQ(spinner->isVisibleTo(save), row.busy == Busy::saving);
    }
    if (auto* trash = button("delete-project-" + id)) {
        EXPECT_EQ(trash->findChild<ui::BusyIndicator*>()->isVisibleTo(trash), row.busy == Busy::deleting);
    }

    // Lines of the kind.
    auto* sharedBy = line(shown, "project-shared-by");
    if (kind == "private") {
        EXPECT_EQ(sharedBy, nullptr);
    } else {
        ASSERT_NE(sharedBy, nullptr);
        EXPECT_EQ(sharedBy->text(), kind == "mega" ? "Shared by: Vorqa World" : "Shared by: Ana Lens");
    }
    // The line must be absent on the other kinds, not just hidden.
    EXPECT_EQ(line(shown, "project-saved-copy") != nullptr, kind == "saved");

    // Under the buttons: the download's bar and status, else the message.
    auto* bar = find<QProgressBar>("project-download-progress-" + id);
    // The bar is expected on every kind, even the private card that has no download button, and is
    // merely hidden when nothing downloads.
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->isVisibleTo(shown), row.busy == Busy::downloading);
    auto* status = line(shown, "project-status");
    if (row.busy == Busy::downloading) {
        // The bar counts in thousandths: a progress of 0.25 reads as 250.
        EXPECT_EQ(bar->value(), 250);
        EXPECT_EQ(status->text(), "a.jpg");
    } else if (row.busy == Busy::pending) {
        EXPECT_EQ(status->text(), QString::fromUtf8("Choose a download folder…"));
    }
    // Saving and deleting are shown on their own buttons, so they leave the status line hidden.
    EXPECT_EQ(status->isVisibleTo(shown), row.busy == Busy::pending || row.busy == Busy::downloading);
}

// These are macros and not constants because the table joins them to a prefix as adjacent
// literals: "off:" PEND becomes one string that expectButton() can split again.
#define PEND "Download pending\u2026"
#define DOWN "Downloading\u2026"
#define DTC "Download to computer"
#define SAVE "Save to Personal Space"
#define SAVING "Saving\u2026"
#define TRASH "Move collection to Trash"

// Four kinds times five activities give twenty rows. Deleting turns off browsing, opening and
// downloading; a pending or running download turns off the trash button. Saving touches nothing
// but the save button of a shared collection, and that button stays enabled during a download or a
// deletion.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CardMatrix,
    ::testing::Values(
        CardRow{"private_idle", "private", Busy::idle, {"on", "on", "", "", "on:" TRASH}},
        CardRow{"private_pending", "private", Busy::pending, {"on", "on", "", "", "off"}},
        CardRow{"private_downloading", "private", Busy::downloading, {"on", "on", "", "", "off"}},
        CardRow{"private_saving", "private", Busy::saving, {"on", "on", "", "", "on"}},
        CardRow{"private_deleting", "private", Busy::deleting, {"off", "off", "", "", "off:" TRASH}},
        CardRow{"saved_idle", "saved", Busy::idle, {"on", "", "on:" DTC, "", "on"}},
        CardRow{"saved_pending", "saved", Busy::pending, {"on", "", "off:" PEND, "", "off"}},
        CardRow{"saved_downloading", "saved", Busy::downloading, {"on", "", "off:" DOWN, "", "off"}},
        CardRow{"saved_saving", "saved", Busy::saving, {"on", "", "on:" DTC, "", "on"}},
        CardRow{"saved_deleting", "saved", Busy::deleting, {"off", "", "off:" DTC, "", "off"}},
        CardRow{"shared_idle", "shared", Busy::idle, {"on", "", "on:" DTC, "on:" SAVE, ""}},
        CardRow{"shared_pending", "shared", Busy::pending, {"on", "", "off:" PEND, "on:" SAVE, ""}},
        CardRow{"shared_downloading", "shared", Busy::downloading, {"on", "", "off:" DOWN, "on:" SAVE, ""}},
        CardRow{"shared_saving", "shared", Busy::saving, {"on", "", "on:" DTC, "off:" SAVING, ""}},
        CardRow{"shared_deleting", "shared", Busy::deleting, {"off", "", "off:" DTC, "on:" SAVE, ""}},
        CardRow{"mega_idle", "mega", Busy::idle, {"on", "", "on:" DTC, "", ""}},
        CardRow{"mega_pending", "mega", Busy::pending, {"on", "", "off:" PEND, "", ""}},
        CardRow{"mega_downloading", "mega", Busy::downloading, {"on", "", "off:" DOWN, "", ""}},
        CardRow{"mega_saving", "mega", Busy::saving, {"on", "", "on:" DTC, "", ""}},
        CardRow{"mega_deleting", "mega", Busy::deleting, {"off", "", "off:" DTC, "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The list ----

TEST_F(RecipientTest, TheListHoldsEveryKindInOrderAndKeepsItsCardsAcrossReloads)
{
    seedEveryKind();
    open();
    auto* view = find<QWidget>(QStringLiteral("client-workspace"));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(find<QWidget>(QStringLiteral("storage-summary")), nullptr);
    ASSERT_NE(button(QStringLiteral("professional-pool-button")), nullptr);
    EXPECT_EQ(button(QStringLiteral("create-private-collection-button"))->text(), "Create private collection");
    EXPECT_FALSE(find<QWidget>(QStringLiteral("shared-empty"))->isVisibleTo(view));
    // The date is written day first, without leading zeros.
    EXPECT_EQ(line(card("pv1"), "project-created")->text(), "Created 5/3/2025");
    EXPECT_EQ(line(card("pv1"), "project-size")->text(), _formatBytes(2048));
    EXPECT_EQ(line(card("sh1"), "project-size")->text(), _formatBytes(1500000));

    // Shared section in collections() order: newest first.
    QWidget* shared = card("sh1");
    QWidget* saved = card("sv1");
    QWidget* linked = card(linkedId());
    ASSERT_TRUE(shared && saved && linked);
    // Positions are compared next, and the layout assigns them while events are processed.
    processEvents(30ms);
    // Reading order for cards that may wrap into rows: the higher one comes first, and within one
    // row the one further left. x() and y() are relative to the parent, so this works just for
    // cards in the same container.
    const auto before = [](QWidget* a, QWidget* b) {
        return a->y() < b->y() || (a->y() == b->y() && a->x() < b->x());
    };
    EXPECT_TRUE(before(shared, saved)) << shared->x() << "," << shared->y() << " " << saved->x() << "," << saved->y() << " " << linked->x() << "," << linked->y();
    EXPECT_TRUE(before(saved, linked));
    // The private card is measured in the view's coordinates because its container may differ from
    // that of the shared cards. Its section has to stand above theirs.
    EXPECT_LT(card("pv1")->mapTo(view, QPoint()).y(), shared->mapTo(view, QPoint()).y());

    // A reload keeps the same card objects and updates them.
    seed({{"sharedProjects", Json::array({collection("sh1", "Harbour day, renamed", {{"createdAt", march5 - 2 * day}, {"creatorName", "Ana Lens"}}),
                                          collection("sh2", "Newest", {{"createdAt", march5 + day}, {"creatorName", "Bo Field"}, {"totalBytes", 734003200}})})}});
    reload(false);
    // Pointer equality is the point here: a screen that rebuilt its cards would fail, even if the
    // new card looked the same. The later checks go on using the old pointer.
    EXPECT_EQ(card("sh1"), shared);
    EXPECT_EQ(line(shared, "project-name")->text(), "Harbour day, renamed");
    ASSERT_NE(card("sh2"), nullptr);
    processEvents(30ms);
    // sh2 dates from 6 March and sh1 from 3 March, so the new card has to be placed in front of
    // the existing one rather than appended.
    EXPECT_TRUE(before(card("sh2"), shared));

    // With a download running: the list as a user sees it.
    auto running = std::make_shared<ProjectDownload>();
    running->started = true;
    running->progress = 0.6;
    running->statusText = QStringLiteral("Downloading a.jpg");
    state()->_downloads[QStringLiteral("sh1")] = running;
    // A message shows on a card without a download; the matrix covers the case where a download's
    // status takes that line.
    state()->_projectMessages[QStringLiteral("sv1")] = QStringLiteral("Download complete");
    state()->refreshNow();
    EXPECT_EQ(line(saved, "project-status")->text(), "Download complete");
    processEvents(30ms);
    // Scrolled to the shared collections, where the download runs.
    find<QScrollArea>(QStringLiteral("client-collections"))->ensureWidgetVisible(shared, 0, 0);
    test::saveScreenshot(window.get(), QStringLiteral("recipient_list"), QSize(1280, 720));
}

TEST_F(RecipientTest, OnlyPrivateCollectionsSayNothingIsShared)
{
    // The collection has no createdAt, so its card must hide the created line instead of showing a
    // date made up from zero. The notice concerns shared collections, and a private one must not
    // suppress it.
    seed({{"personalProjects", Json::array({collection("pv1", "Mine", {{"privateCollection", true},
                                                                       {"spaceType", "personal"}})})}});
    open();
    auto* view = find<QWidget>(QStringLiteral("client-workspace"));
    auto* empty = find<ui::PlainLabel>(QStringLiteral("shared-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisibleTo(view));
    EXPECT_EQ(empty->text(), "No collections have been shared with this account yet.");
    EXPECT_NE(card("pv1"), nullptr);
    EXPECT_FALSE(line(card("pv1"), "project-created")->isVisibleTo(card("pv1")));
}

TEST_F(RecipientTest, NothingAtAllStillSaysSo)
{
    open();
    EXPECT_TRUE(find<QWidget>(QStringLiteral("shared-empty"))->isVisibleTo(find<QWidget>(QStringLiteral("client-workspace"))));
    // Matches by prefix, so a card with any id would be found.
    EXPECT_EQ(window->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^client-project-"))).size(), 0);
}

TEST_F(RecipientTest, WarningsAndOutsideTextsShowLiterally)
{
    // Names and creators come from other people and must never be rendered as markup. The
    // malformed link is there to produce exactly one warning.
    seed({{"sharedProjects",
           Json::array({collection("sh1", "<b>x</b>", {{"creatorName", "<i>Ana</i>"}})})},
          {"linkedCollections", Json::array({{{"id", "L9"}, {"collectionUrl", "not a folder link"}}})}});
    open();
    ASSERT_FALSE(state()->_workspace->linkedWarnings->empty());
    const auto warnings = window->findChildren<ui::PlainLabel*>(QStringLiteral("linked-warning"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0]->text(), state()->_workspace->linkedWarnings->front());
    EXPECT_TRUE(warnings[0]->isVisible());
    auto* name = line(card("sh1"), "project-name");
    EXPECT_EQ(name->text(), "<b>x</b>");
    // text() returns the raw string whatever the format, so the comparison above would pass for a
    // label that renders markup. The format is what proves the text is shown literally.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(line(card("sh1"), "project-shared-by")->text(), "Shared by: <i>Ana</i>");

    state()->_lastError = QStringLiteral("<b>bad</b>");
    state()->refreshNow();
    auto* error = find<ui::PlainLabel>(QStringLiteral("recipient-error"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "<b>bad</b>");
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
}

// ---- Saving to Personal Space ----

TEST_F(RecipientTest, ATrialPlanBuysStorageInsteadOfSaving)
{
    seedEveryKind(false);
    // The plan is active, so the purchase label cannot come from a missing plan. This seed follows
    // seedEveryKind() and changes the subscription alone.
    seed({{"subscription", {{"active", true}, {"storageLimitBytes", 1000000}, {"provider", "vorqa_trial"}}}});
    open();
    QPushButton* save = button(QStringLiteral("save-project-sh1"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "Buy storage to save");
    EXPECT_TRUE(save->isEnabled());
    save->click();
    QDialog* plans = waitForDialog(QStringLiteral("storage-plans-dialog"));
    ASSERT_NE(plans, nullptr);
    // Dismissing the dialog must end the action it interrupted. Events are processed so that the
    // waiting task can resume and release its flags before they are checked.
    plans->reject();
    processEvents(20ms);
    EXPECT_TRUE(sent("copySharedProjectToPersonalSpace").empty());
    EXPECT_TRUE(state()->_savingProjectIds.isEmpty());

    // Creating asks for a plan too.
    button(QStringLiteral("create-private-collection-button"))->click();
    plans = waitForDialog(QStringLiteral("storage-plans-dialog"));
    ASSERT_NE(plans, nullptr);
    plans->reject();
    processEvents(20ms);
    // Leaving this flag set would keep the create button busy.
    EXPECT_FALSE(state()->_savingProject);
    EXPECT_TRUE(sent("createCreatorProject").empty());
}

TEST_F(RecipientTest, SavingShowsItsProgressAndTheDefaultNameAfterwards)
{
    seedEveryKind(false);
    open();
    // The hold keeps the reply back until release(), and reached() tells when the request has
    // arrived. Between the two, the busy state can be checked without racing the answer.
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("copySharedProjectToPersonalSpace", Reply::result(Json::object()).heldBy(hold));
    // A leftover error that the new save has to clear as it starts.
    state()->_lastError = QStringLiteral("old");
    button(QStringLiteral("save-project-sh1"))->click();
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    state()->refreshNow();
    EXPECT_FALSE(state()->_lastError.has_value());
    EXPECT_EQ(button(QStringLiteral("save-project-sh1"))->text(), QString::fromUtf8("Saving…"));
    EXPECT_FALSE(button(QStringLiteral("save-project-sh1"))->isEnabled());
    // A second press while it runs sends nothing more.
    runTask(state()->_saveProject(state()->_workspace->sharedProjects->front()));
    // Counted before the release, so that the difference afterwards is exactly the one reload that
    // follows a successful save.
    const std::size_t loads = calls("getDesktopWorkspace");
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return state()->_savingProjectIds.isEmpty(); }));
    state()->refreshNow();
    EXPECT_EQ(sent("copySharedProjectToPersonalSpace").size(), 1u);
    EXPECT_EQ(sent("copySharedProjectToPersonalSpace")[0], (Json{{"projectId", "sh1"}}));
    EXPECT_EQ(calls("getDesktopWorkspace"), loads + 1);
    // The scripted reply is an empty object without a name, so the message falls back to "Saved
    // project". The next test gets a real name back and shows "Harbour day".
    EXPECT_EQ(line(card("sh1"), "project-status")->text(), "Saved project is saved in Personal Space.");
    EXPECT_TRUE(button(QStringLiteral("save-project-sh1"))->isEnabled());
}

TEST_F(RecipientTest, AFailedSaveShowsTheErrorAndTheButtonWorksAgain)
{
    seedEveryKind(false);
    open();
    // The scripted error answers one call; the second press below gets the service's ordinary
    // copy.
    service.script("copySharedProjectToPersonalSpace", Reply::error("The copy was refused."));
    button(QStringLiteral("save-project-sh1"))->click();
    // Waits for both, because the error alone does not mean that the collection has left the
    // saving set and its button can be used again.
    ASSERT_TRUE(waitUntil([&] { return state()->_lastError.has_value() && state()->_savingProjectIds.isEmpty(); }));
    state()->refreshNow();
    EXPECT_EQ(*state()->_lastError, "The copy was refused.");
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("recipient-error"))->text(), "The copy was refused.");
    EXPECT_TRUE(button(QStringLiteral("save-project-sh1"))->isEnabled());
    EXPECT_EQ(state()->_projectMessages.count(QStringLiteral("sh1")), 0u);

    // The real copy then goes through and lists a saved copy.
    button(QStringLiteral("save-project-sh1"))->click();
    ASSERT_TRUE(waitUntil([&] { return state()->_projectMessages.count(QStringLiteral("sh1")) == 1 &&
                                       state()->_savingProjectIds.isEmpty(); }));
    state()->refreshNow();
    EXPECT_EQ(state()->_projectMessages[QStringLiteral("sh1")], "Harbour day is saved in Personal Space.");
    EXPECT_FALSE(state()->_lastError.has_value());
    // Two seeded personal collections, pv1 and sv1, plus the new copy.
    EXPECT_EQ(state()->_workspace->personalProjects->size(), 3u);
}

// ---- Creating a private collection ----

class CreateTest : public RecipientTest {
protected:
    QDialog* openDialog()
    {
        button(QStringLiteral("create-private-collection-button"))->click();
        return waitForDialog(QStringLiteral("create-private-collection-dialog"));
    }
    QLineEdit* field(QDialog* dialog) { return dialog->findChild<QLineEdit*>(QStringLiteral("collection-name-field")); }
    QPushButton* create(QDialog* dialog)
    {
        return dialog->findChild<QPushButton*>(QStringLiteral("create-collection-confirm"));
    }
};

TEST_F(CreateTest, BlanksKeepCreateDisabledAndTheNameIsCutAt160Characters)
{
    open();
    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Create private collection");
    state()->refreshNow();
    // The flag covers the time the dialog is open, before any request is sent, so the button
    // behind it is already busy.
    EXPECT_TRUE(state()->_savingProject);
    EXPECT_EQ(button(QStringLiteral("create-private-collection-button"))->text(), QString::fromUtf8("Creating collection…"));
    EXPECT_FALSE(button(QStringLiteral("create-private-collection-button"))->isEnabled());
    QLineEdit* name = field(dialog);
    ASSERT_NE(name, nullptr);
    // Focus arrives through the event loop after the dialog is shown, so it is awaited rather than
    // checked at once.
    EXPECT_TRUE(waitUntil([&] { return name->hasFocus(); }));
    name->setText(QStringLiteral("   \t "));
    EXPECT_FALSE(create(dialog)->isEnabled());
    // Return must not get round the disabled button: with a blank name the dialog stays open.
    QTest::keyClick(name, Qt::Key_Return);
    processEvents(20ms);
    EXPECT_TRUE(dialog->isVisible());

    QString thumbs;
    // The limit counts characters as a reader sees them. This thumb with a skin tone is one such
    // character but two code points and four UTF-16 units, so 161 of them make 644 units and the
    // 160 kept make 640. A limit counted in QChar units would keep just 40.
    for (int i = 0; i < 161; ++i) thumbs += QString::fromUtf8("👍🏽");
    name->setText(thumbs);
    QString kept;
    for (int i = 0; i < 160; ++i) kept += QString::fromUtf8("👍🏽");
    EXPECT_EQ(name->text(), kept);
    auto* counter = dialog->findChild<ui::PlainLabel*>(QStringLiteral("grapheme-counter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(), "160/160");
    EXPECT_TRUE(create(dialog)->isEnabled());
    processEvents(30ms);
    test::saveScreenshot(window.get(), QStringLiteral("recipient_create_dialog_window"), QSize(1280, 720));
    test::saveScreenshot(dialog, QStringLiteral("recipient_create_dialog"));

    dialog->findChild<QPushButton*>(QStringLiteral("create-collection-cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject; }));
    EXPECT_TRUE(sent("createCreatorProject").empty());
}

TEST_F(CreateTest, EnterCreatesTheTrimmedNameAndOpensItsPage)
{
    open();
    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    field(dialog)->setText(QStringLiteral("  Summer trip  "));
    QTest::keyClick(field(dialog), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject; }));
    state()->refreshNow();
    // Asserted and not just expected, since the lines below index the first request.
    ASSERT_EQ(sent("createCreatorProject").size(), 1u);
    EXPECT_EQ(sent("createCreatorProject")[0]["name"], "Summer trip");
    EXPECT_EQ(sent("createCreatorProject")[0]["privateCollection"], true);
    ASSERT_TRUE(state()->_selectedProject.has_value());
    EXPECT_EQ(state()->_selectedProject->name, "Summer trip");
    EXPECT_TRUE(onPrivatePage());
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("private-collection-name"))->text(), "Summer trip");
    processEvents(30ms);
    test::saveScreenshot(window.get(), QStringLiteral("recipient_private_page"), QSize(1280, 720));

    // Back to the list.
    button(QStringLiteral("private-back-button"))->click();
    ASSERT_TRUE(waitUntil([&] { return !state()->_selectedProject.has_value(); }));
    state()->refreshNow();
    EXPECT_FALSE(onPrivatePage());
    // The account started without personal collections, so the front one is the one just created,
    // under the id it was given on creation.
    EXPECT_NE(card(state()->_workspace->personalProjects->front().id), nullptr);
}

TEST_F(CreateTest, AReloadThatDoesNotListItYetKeepsTheList)
{
    open();
    // Scripted after open(), so the first load is not affected and this reply goes to the reload
    // that follows the creation. That reload leaves the new collection out, so there is nothing to
    // select: the request has been sent, yet the list stays and no error page or empty page opens.
    service.script("getDesktopWorkspace",
                   Reply::result(Json{{"profileType", "client"}, {"subscription", activePlan()},
                                      {"personalProjects", Json::array()}}));
    QDialog* dialog = openDialog();
    field(dialog)->setText(QStringLiteral("Later"));
    create(dialog)->click();
    ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject; }));
    state()->refreshNow();
    EXPECT_EQ(sent("createCreatorProject").size(), 1u);
    EXPECT_FALSE(state()->_selectedProject.has_value());
    EXPECT_FALSE(onPrivatePage());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("client-collections"))->isVisible());
}

TEST_F(CreateTest, AHeldCreationKeepsTheButtonBusyAndAFailureShows)
{
    open();
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("createCreatorProject", Reply::error("No room left.").heldBy(hold));
    QDialog* dialog = openDialog();
    field(dialog)->setText(QStringLiteral("Held"));
    create(dialog)->click();
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    state()->refreshNow();
    EXPECT_EQ(button(QStringLiteral("create-private-collection-button"))->text(), QString::fromUtf8("Creating collection…"));
    EXPECT_FALSE(button(QStringLiteral("create-private-collection-button"))->isEnabled());
    // A second press while it runs opens nothing.
    runTask(state()->_createPrivateCollection(state()->_workspace));
    EXPECT_EQ(window->findChildren<QDialog*>(QStringLiteral("create-private-collection-dialog")).size(), 0);
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject; }));
    state()->refreshNow();
    EXPECT_EQ(state()->_lastError, "No room left.");
    EXPECT_TRUE(button(QStringLiteral("create-private-collection-button"))->isEnabled());
    EXPECT_EQ(button(QStringLiteral("create-private-collection-button"))->text(), "Create private collection");
}

TEST_F(CreateTest, AForcedCloseAnswersNoName)
{
    open();
    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    field(dialog)->setText(QStringLiteral("Never sent"));
    // Closes the dialog through the navigator, without its cancel or confirm button. Although a
    // valid name has been typed, this must count as a cancel: no request, no error, and the busy
    // flag released.
    navigator->popToFirst();
    ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject; }));
    processEvents(20ms);
    EXPECT_TRUE(sent("createCreatorProject").empty());
    EXPECT_FALSE(state()->_lastError.has_value());
}

// ---- The page of a private collection ----

TEST_F(RecipientTest, ThePrivatePageLocksWhileFilesAreCheckedAndFollowsThePlan)
{
    seedEveryKind(false);
    // The plan lapses 1.5 seconds after seeding. The checks up to the wait for the manage button
    // expect a valid plan, so they have to finish within that time; slow steps added before it
    // call for a longer span.
    seed({{"subscription", {{"active", true}, {"storageLimitBytes", 1000000}, {"expiresAt", test::msFromNow(1500ms)}}}});
    open();
    button(QStringLiteral("open-project-pv1"))->click();
    ASSERT_TRUE(waitUntil([&] { return state()->_selectedProject.has_value(); }));
    state()->refreshNow();
    ASSERT_TRUE(onPrivatePage());
    QPushButton* back = button(QStringLiteral("private-back-button"));
    QPushButton* trash = button(QStringLiteral("private-trash-button"));
    QPushButton* manage = button(QStringLiteral("manage-storage-button"));
    ASSERT_TRUE(back && trash && manage);
    EXPECT_TRUE(back->isEnabled());
    EXPECT_TRUE(trash->isEnabled());
    EXPECT_FALSE(manage->isVisible());
    // Looks the drop area up afresh on each call, because the page may remove it when the plan
    // lapses. A missing area counts as not shown.
    const auto panel = [&] {
        auto* page = find<QWidget>(QStringLiteral("private-collection-page"));
        auto* drop = page->findChild<QWidget*>(QStringLiteral("upload-drop-area"));
        return drop && drop->isVisible();
    };
    EXPECT_TRUE(panel());

    // Checking files locks both leaving and deleting. A running deletion, tried next, locks the
    // trash button alone and lets the user go back.
    state()->_checking = true;
    state()->refreshNow();
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(trash->isEnabled());
    state()->_checking = false;
    state()->_deletingProjectIds.insert(QStringLiteral("pv1"));
    state()->refreshNow();
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(trash->isEnabled());
    state()->_deletingProjectIds.clear();
    state()->refreshNow();

    // The plan runs out while the page is shown: no reload, the page offers the plan instead.
    const std::size_t loads = calls("getDesktopWorkspace");
    // No refreshNow() comes first: the page has to notice the expiry by itself. The 5 seconds
    // leave ample room beyond the plan's 1.5.
    ASSERT_TRUE(waitUntil([&] { return manage->isVisible(); }, 5000ms));
    EXPECT_EQ(manage->text(), "Manage storage plan to upload files");
    EXPECT_EQ(calls("getDesktopWorkspace"), loads);
    EXPECT_TRUE(waitUntil([&] { return !panel(); }));
    processEvents(30ms);
    test::saveScreenshot(window.get(), QStringLiteral("recipient_private_page_without_plan"), QSize(1280, 720));
    manage->click();
    QDialog* plans = waitForDialog(QStringLiteral("storage-plans-dialog"));
    ASSERT_NE(plans, nullptr);
    plans->reject();
    processEvents(20ms);

    // And the list's save button reads as a purchase now.
    back->click();
    ASSERT_TRUE(waitUntil([&] { return !state()->_selectedProject.has_value(); }));
    state()->refreshNow();
    // The save button follows the lapsed plan just as it follows a trial.
    EXPECT_EQ(button(QStringLiteral("save-project-sh1"))->text(), "Buy storage to save");
}

TEST_F(RecipientTest, ThePageOpensOnlyForPrivateCollections)
{
    seedEveryKind(false);
    open();
    // The card of a shared collection has no open button, so the selection is made directly to
    // show that the page itself is kept for private collections.
    runTask(state()->_selectProject(state()->_workspace->sharedProjects->front()));
    state()->refreshNow();
    EXPECT_FALSE(onPrivatePage());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("client-collections"))->isVisible());
}

} // namespace
} // namespace vorqa
