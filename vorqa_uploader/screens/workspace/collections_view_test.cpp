/*
 * Checks the collections screen at two levels: table tests call the pure text, width and toolbar
 * rules directly, while the fixture tests drive a window against a scripted service. The window
 * tests share one pattern: seed data, open the projects view, act through a button or the state,
 * let events run, then read widgets, state or the request log. State written directly by a test
 * reaches the widgets through refreshNow, so that call comes before the widget checks. For the
 * create and edit flows, the order of backend calls is part of what is tested, and the request
 * count is taken before the first click.
 */
#include "vorqa_uploader/screens/workspace/workspace_test_fixture.h"

#include <QPushButton>
#include <QStackedWidget>

#include "platform/async.h"
#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"
#include "vorqa_uploader/screens/project_details_dialog.h"
#include "vorqa_uploader/screens/workspace/workspace_widgets.h"

namespace vorqa {
namespace {

using local::Reply;
using test::collection;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

// Takes the map by value, so the default id goes into a copy and the table row stays as written.
// Rows that don't care about the id can leave it out.
UploaderProject project(Json map)
{
    if (!map.contains("id")) map["id"] = "p";
    return projectFrom(map);
}

TEST(CollectionRules, LadderNumbersAndWidths)
{
    // The argument is a zero-based index: 0 gives "01". Padding is to at least two digits, so
    // index 99 becomes "100" rather than being cut.
    EXPECT_EQ(ladderNumber(0), "01");
    EXPECT_EQ(ladderNumber(8), "09");
    EXPECT_EQ(ladderNumber(98), "99");
    EXPECT_EQ(ladderNumber(99), "100");
    // A middle width gives 270 of 1000, or 27 percent. The same share would be 108 of 400 and 540
    // of 2000, so the outer two cases pin a lower bound of 160 and an upper bound of 330.
    EXPECT_EQ(ladderWidth(400), 160);
    EXPECT_EQ(ladderWidth(1000), 270);
    EXPECT_EQ(ladderWidth(2000), 330);
}

TEST(CollectionRules, LadderSubtitleTable)
{
    struct Row {
        Json map;
        QString subtitle;
    };
    // The client name is a fallback: it appears only when both date and location are missing,
    // which is why the first two rows carry a client but don't expect it. An empty project still
    // gets a fixed sentence instead of a blank line.
    const Row rows[] = {
        {{{"shootDate", "2024-03-05"}, {"location", "Lisbon"}, {"clientName", "Mira"}}, QString::fromUtf8("5 Mar 2024 · Lisbon")},
        {{{"location", "Lisbon"}, {"clientName", "Mira"}}, "Lisbon"},
        {{{"shootDate", "2024-03-05"}}, "5 Mar 2024"},
        {{{"clientName", "Mira"}}, "Mira"},
        {Json::object(), "Collection details not added"},
    };
    for (const Row& row : rows) EXPECT_EQ(ladderSubtitle(project(row.map)), row.subtitle) << row.map.dump();
}

TEST(CollectionRules, DetailChipTable)
{
    // One project checked against two outputs: the chips and the separate recipients line. They
    // are independent, since a row can have chips and no line, or a line and no chips.
    struct Row {
        const char* name;
        Json map;
        QStringList chips; // empty: the hint shows
        QString recipients;
    };
    // A sole model equal to the client, ignoring case and outer spaces, adds no "Recipients" chip;
    // a second or different name brings the chip back with the full list. The count chip reads "0
    // of 3" when nothing is shared, yet the recipients line is then empty. A shared count alone
    // fills the line but produces no chips.
    const Row rows[] = {
        {"modelsEqualTheClient", {{"clientName", "Mira Stone"}, {"models", {"  mira stone "}}, {"sharedRecipientCount", 1}},
         {"1 of 3 recipients"}, QString::fromUtf8("1 of 3 recipients · shared or invited")},
        {"twoModels", {{"clientName", "Mira Stone"}, {"models", {"Mira Stone", "Leo"}}},
         {"0 of 3 recipients", "Recipients: Mira Stone, Leo"}, {}},
        {"everything",
         {{"clientName", "Mira"}, {"shootDate", "2031-02-03"}, {"location", "Porto"}, {"models", {"Ana"}}, {"makeupArtist", "Rui"}},
         {"0 of 3 recipients", "3 Feb 2031", "Porto", "Recipients: Ana", "MUA: Rui"}, {}},
        {"onlySharedRecipients", {{"sharedRecipientCount", 2}}, {}, QString::fromUtf8("2 of 3 recipients · shared or invited")},
    };
    for (const Row& row : rows) {
        const UploaderProject p = project(row.map);
        QStringList texts;
        // The 3 is the recipient limit and becomes the "of 3" in the expected texts.
        for (const DetailChip& chip : detailChips(p, 3)) texts << chip.text;
        EXPECT_EQ(texts, row.chips) << row.name;
        EXPECT_EQ(recipientsLine(p, 3), row.recipients) << row.name;
    }
}

TEST(CollectionRules, ToolbarAndSegmentsOverBusyStates)
{
    struct Row {
        const char* name;
        // These three flags are the inputs; the four on the next line are the expected results.
        bool uploading, checking, deleting;
        bool edit, files, trash, segments;
    };
    // Uploading blocks the most: edit, files, trash and segments. Checking blocks trash and
    // segments, and deleting blocks only trash. Editing requests and sharing stay available in all
    // four rows, so they are asserted as constants below instead of having columns.
    const Row rows[] = {
        {"idle", false, false, false, true, true, true, true},
        {"checking", false, true, false, true, true, false, false},
        {"uploading", true, false, false, false, false, false, false},
        {"deleting", false, false, true, true, true, false, true},
    };
    for (const Row& row : rows) {
        const ToolbarState state = toolbarState(row.uploading, row.checking, row.deleting);
        EXPECT_EQ(state.edit, row.edit) << row.name;
        EXPECT_TRUE(state.editingRequests) << row.name;
        EXPECT_TRUE(state.sharing) << row.name;
        EXPECT_EQ(state.files, row.files) << row.name;
        EXPECT_EQ(state.trash, row.trash) << row.name;
        EXPECT_EQ(state.segments, row.segments) << row.name;
        // The RAW switch has no column of its own because it must follow the area segments in each
        // state.
        EXPECT_EQ(state.rawSwitch, row.segments) << row.name;
    }
}

class CollectionsViewTest : public test::WorkspaceFixture {
protected:
    // Switches the view by writing the state, not by clicking navigation, so the refresh is needed
    // before any collection widget is looked up.
    void openProjects()
    {
        open();
        state()->_creatorView = CreatorView::projects;
        state()->refreshNow();
    }
    // Returns "none" when nothing is selected, so a comparison fails with a readable value instead
    // of reading an empty optional.
    QString openId() const { return state()->_selectedProject ? state()->_selectedProject->id : QStringLiteral("none"); }
    // The dialog appears some time after the click, so this polls for it. The result is null if no
    // dialog was found, which is why callers assert on it before use.
    ProjectDetailsDialog* detailsDialog() const
    {
        ProjectDetailsDialog* found = nullptr;
        waitUntil([&] {
            found = window->findChild<ProjectDetailsDialog*>();
            return found && found->isVisible();
        });
        return found;
    }
    // Runs a submit that is expected to succeed and returns once the dialog is gone and the save
    // has ended. A submit that keeps the dialog open would fail the first wait here, so the
    // failed-create test calls the dialog directly.
    void submit(ProjectDetailsDialog* dialog, ProjectDraft draft)
    {
        // The dialog may be destroyed while the loop below is polling; the guarded pointer then
        // turns null, which counts as closed.
        QPointer<ProjectDetailsDialog> guard(dialog);
        // Started detached because the flow may pause on the invitation code, and the polling
        // below has to run meanwhile to press its button.
        startDetached(dialog->submit(std::move(draft)));
        ASSERT_TRUE(waitUntil([&] {
            // A contact without an account: the invitation code shows over the details dialog.
            auto* done = window->findChild<QPushButton*>(QStringLiteral("invitation-done"));
            if (done && done->isVisible()) done->click();
            return !guard || !guard->isVisible();
        }));
        // The saving flag is waited for separately, since a closed dialog alone does not show that
        // the work after it, such as the reload, has finished.
        ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject; }));
        processEvents(50ms);
        state()->refreshNow();
    }
    // The functions called after the screen opened, in order.
    std::vector<std::string> callsSince(std::size_t from) const
    {
        std::vector<std::string> names;
        const auto log = service.requests();
        for (std::size_t i = from; i < log.size(); ++i) {
            // Drops the leading slash, so a plain function path becomes its bare name and any
            // slash still left marks a nested route.
            const std::string name = log[i].path.substr(1);
            // Backend functions only: no sign-in, token or control routes.
            // The editing-request check follows loads while no request is known, the stored-files load
            // every load, a scan poll every opened collection and the sharing block notices reload after
            // each load; none is part of these flows.
            if (name.find('/') == std::string::npos && name.rfind('_', 0) != 0 &&
                name != "listMyCollectionEditingRequests" && name != "getR2ProjectManifest" &&
                name != "getUploadScanStatus" && name != "getUserConnections") {
                names.push_back(name);
            }
        }
        return names;
    }
};

TEST_F(CollectionsViewTest, TheLadderListsOwnCollectionsInOrderAndTheFirstIsOpen)
{
    openProjects();
    auto* first = find<LadderItem>(QStringLiteral("ladder-item-c1"));
    auto* last = find<LadderItem>(QStringLiteral("ladder-item-c3"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(first->number(), "01");
    EXPECT_EQ(last->number(), "03");
    // The connectors join neighbouring entries, so the first has none above and the last none
    // below.
    EXPECT_FALSE(first->hasUpperConnector());
    EXPECT_TRUE(first->hasLowerConnector());
    EXPECT_FALSE(last->hasLowerConnector());
    EXPECT_TRUE(first->isSelected());
    EXPECT_EQ(openId(), "c1");
    EXPECT_EQ(find<QWidget>(QStringLiteral("collection-ladder"))->width(), ladderWidth(1280));
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("collection-name"))->text(), "Wedding at the lake");
    EXPECT_TRUE(find<ui::PlainLabel>(QStringLiteral("collection-hint"))->isVisible());
    last->click();
    processEvents();
    state()->refreshNow();
    EXPECT_EQ(openId(), "c3");
    EXPECT_TRUE(last->isSelected());
    EXPECT_FALSE(first->isSelected());
}

TEST_F(CollectionsViewTest, AReloadUpdatesTheEntriesInPlaceAndATapOpensTheNewestObject)
{
    openProjects();
    auto* second = find<LadderItem>(QStringLiteral("ladder-item-c2"));
    ASSERT_NE(second, nullptr);
    // The new list keeps c2 with a location added and replaces c3 with c4, so one reload covers an
    // updated and a new entry.
    seed({{"projects", Json::array({collection("c1", "Wedding at the lake"),
                                    collection("c2", "Studio portraits", {{"location", "Porto"}}),
                                    collection("c4", "New third")})}});
    reload();
    // Compares pointers: the entry must be the same widget, changed in place, not a new one with
    // the same name.
    EXPECT_EQ(find<LadderItem>(QStringLiteral("ladder-item-c2")), second);
    EXPECT_EQ(second->subtitle(), "Porto");
    EXPECT_EQ(find<LadderItem>(QStringLiteral("ladder-item-c4"))->name(), "New third");
    second->click();
    processEvents();
    ASSERT_TRUE(state()->_selectedProject.has_value());
    // The location exists only in the reloaded data, so this fails if the click opens the project
    // object the entry was first built with.
    EXPECT_EQ(state()->_selectedProject->location, "Porto");
}

TEST_F(CollectionsViewTest, NoCollectionsShowsTheEmptyLadderAndTheCreatePrompt)
{
    seed({{"projects", Json::array()}});
    openProjects();
    EXPECT_TRUE(find<QWidget>(QStringLiteral("ladder-empty"))->isVisible());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("collection-create-prompt"))->isVisible());
    find<QPushButton>(QStringLiteral("panel-new-collection-button"))->click();
    ProjectDetailsDialog* dialog = detailsDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    // Cancelling also has to end the pending save, so the test waits for the flag to clear before
    // it finishes.
    ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject; }));
}

TEST_F(CollectionsViewTest, BusyPressesAreIgnoredAndIdleAreaSwitchesResetTheArea)
{
    openProjects();
    // Sets the flag directly, giving the busy state without running an upload.
    state()->_uploading = true;
    state()->refreshNow();
    auto* newCollection = find<QPushButton>(QStringLiteral("new-collection-button"));
    // The button stays enabled while uploading, so the press has to be ignored by its handler; the
    // short wait gives a wrongly opened dialog time to appear.
    EXPECT_TRUE(newCollection->isEnabled());
    newCollection->click();
    processEvents(50ms);
    EXPECT_EQ(window->findChild<ProjectDetailsDialog*>(), nullptr);
    // Calls the state directly, past the widgets, to show that the selection and area methods
    // refuse the change themselves and don't rely on disabled buttons.
    runTask(state()->_selectProject(state()->_workspace->projects->back()));
    EXPECT_EQ(openId(), "c1");
    state()->_selectProjectArea(ProjectArea::rawFiles);
    EXPECT_EQ(state()->_selectedArea, ProjectArea::signatureEdits);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("edit-collection-button"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("collection-editing-button"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("manage-sharing-button"))->isEnabled());
    EXPECT_FALSE(find<QWidget>(QStringLiteral("area-rawFiles"))->isEnabled());
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("collection-banner-text"))->text(),
              "You can add the recipient now. They will be notified only after the upload finishes.");

    state()->_uploading = false;
    // Leaves an upload row and an old error behind, so the switch below has something to clear.
    state()->_uploadRows.push_back(std::make_shared<UploadRow>());
    state()->_lastError = QStringLiteral("old");
    state()->refreshNow();
    find<QAbstractButton>(QStringLiteral("area-rawFiles"))->click();
    EXPECT_EQ(state()->_selectedArea, ProjectArea::rawFiles);
    // The category follows the area: raw files select rawPhotos, and going back to signature edits
    // selects instagram.
    EXPECT_EQ(state()->_selectedCategory, UploadCategory::rawPhotos);
    EXPECT_TRUE(state()->_uploadRows.empty());
    EXPECT_FALSE(state()->_lastError.has_value());
    find<QAbstractButton>(QStringLiteral("area-signatureEdits"))->click();
    EXPECT_EQ(state()->_selectedCategory, UploadCategory::instagram);
}

TEST_F(CollectionsViewTest, CreateWithoutAContactReloadsAndOpensTheNewCollection)
{
    openProjects();
    const std::size_t from = service.requests().size();
    find<QPushButton>(QStringLiteral("new-collection-button"))->click();
    ProjectDetailsDialog* dialog = detailsDialog();
    ASSERT_NE(dialog, nullptr);
    // The draft is filled by position: name, contact id, location, shoot date, models, makeup
    // artist. Fields left empty are still sent, as "" or an empty array, as the payload check
    // shows.
    submit(dialog, ProjectDraft{QStringLiteral("Autumn fair"), {}, QStringLiteral("Braga"), QStringLiteral("2031-02-03"), {},
                                QStringLiteral("Rui")});
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"createCreatorProject", "getDesktopWorkspace"}));
    const Json data = sent("createCreatorProject").back();
    EXPECT_TRUE(test::sameMembers(data, Json{{"clientId", ""}, {"location", "Braga"}, {"makeupArtist", "Rui"},
                                             {"models", Json::array()}, {"name", "Autumn fair"},
                                             {"shootDate", "2031-02-03"}}))
        << data.dump();
    EXPECT_EQ(state()->_selectedProject->name, "Autumn fair");
    EXPECT_EQ(state()->_creatorView, CreatorView::projects);
}

TEST_F(CollectionsViewTest, CreateWithAContactSendsItAndOpensTheNewCollection)
{
    openProjects();
    find<QPushButton>(QStringLiteral("new-collection-button"))->click();
    ProjectDetailsDialog* dialog = detailsDialog();
    ASSERT_NE(dialog, nullptr);
    submit(dialog, ProjectDraft{QStringLiteral("Mira's portraits"), QStringLiteral("k1"), {}, {},
                                {QStringLiteral("Mira Stone")}, {}});
    const Json data = sent("createCreatorProject").back();
    EXPECT_EQ(data["clientId"], "k1");
    EXPECT_EQ(data["models"], Json::array({"Mira Stone"}));
    ASSERT_TRUE(state()->_selectedProject.has_value());
    EXPECT_EQ(state()->_selectedProject->name, "Mira's portraits");
    EXPECT_EQ(state()->_selectedProject->clientName, "Mira Stone");
}

TEST_F(CollectionsViewTest, ACreateWhoseReloadFailedReloadsOnceOpensItAndKeepsTheFailure)
{
    openProjects();
    const std::size_t loads = calls("getDesktopWorkspace");
    // Only one failure is scripted, so the first load after the create fails and the next one gets
    // a normal answer.
    service.script("getDesktopWorkspace", Reply::error("The list could not be read."));
    find<QPushButton>(QStringLiteral("new-collection-button"))->click();
    ProjectDetailsDialog* dialog = detailsDialog();
    ASSERT_NE(dialog, nullptr);
    submit(dialog, ProjectDraft{QStringLiteral("Late listing"), {}, {}, {}, {}, {}});
    // Two loads: the failed one and a single retry. The retry finds and opens the new collection,
    // but its success must not erase the first error.
    EXPECT_EQ(calls("getDesktopWorkspace"), loads + 2);
    ASSERT_TRUE(state()->_selectedProject.has_value());
    EXPECT_EQ(state()->_selectedProject->name, "Late listing");
    EXPECT_EQ(state()->_lastError, "The list could not be read.");
}

TEST_F(CollectionsViewTest, ACreateNeverListedKeepsTheOpenCollectionAndTheFailure)
{
    openProjects();
    service.script("getDesktopWorkspace", Reply::error("The list could not be read."));
    // Both the reload and its retry fail with different texts, so the final check can tell that
    // the first error is the one kept. With no listing to open, c1 stays selected.
    service.script("getDesktopWorkspace", Reply::error("Still unreadable."));
    find<QPushButton>(QStringLiteral("new-collection-button"))->click();
    ProjectDetailsDialog* dialog = detailsDialog();
    ASSERT_NE(dialog, nullptr);
    submit(dialog, ProjectDraft{QStringLiteral("Never listed"), {}, {}, {}, {}, {}});
    EXPECT_EQ(openId(), "c1");
    EXPECT_EQ(state()->_lastError, "The list could not be read.");
}

TEST_F(CollectionsViewTest, EditWithTheSameContactOnlyReloads)
{
    // The seeded contact k1 matches the one in the draft, so the edit needs no call beyond saving
    // the details and reloading. The payload carries no contact id.
    seed({{"projects", Json::array({collection("c1", "Wedding", {{"clientId", "k1"}, {"clientName", "Mira Stone"}})})}});
    openProjects();
    const std::size_t from = service.requests().size();
    find<QPushButton>(QStringLiteral("edit-collection-button"))->click();
    ProjectDetailsDialog* dialog = detailsDialog();
    ASSERT_NE(dialog, nullptr);
    submit(dialog, ProjectDraft{QStringLiteral("Wedding, edited"), QStringLiteral("k1"), QStringLiteral("Faro"), {},
                                {QStringLiteral("Mira Stone")}, {}});
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"updateCreatorProjectDetails", "getDesktopWorkspace"}));
    EXPECT_TRUE(test::sameMembers(sent("updateCreatorProjectDetails").back(),
                                  Json{{"location", "Faro"}, {"makeupArtist", ""}, {"models", {"Mira Stone"}},
                                       {"name", "Wedding, edited"}, {"projectId", "c1"}, {"shootDate", ""}}));
    EXPECT_EQ(state()->_selectedProject->name, "Wedding, edited");
}

TEST_F(CollectionsViewTest, EditWithAnotherContactSavesTheDetailsFirst)
{
    seed({{"clients", Json::array({test::contact("k1", "Mira Stone"), test::contact("k2", "Leo Sol")})}});
    openProjects();
    const std::size_t from = service.requests().size();
    find<QPushButton>(QStringLiteral("edit-collection-button"))->click();
    ProjectDetailsDialog* dialog = detailsDialog();
    ASSERT_NE(dialog, nullptr);
    submit(dialog, ProjectDraft{QStringLiteral("Wedding at the lake"), QStringLiteral("k2"), {}, {},
                                {QStringLiteral("Leo Sol")}, {}});
    const std::vector<std::string> after = callsSince(from);
    ASSERT_FALSE(after.empty());
    // Only the first call is pinned: the details are saved before anything is done about the
    // changed contact. The emptiness check above must come first, as front() on an empty vector is
    // undefined.
    EXPECT_EQ(after.front(), "updateCreatorProjectDetails");
    EXPECT_EQ(sent("updateCreatorProjectDetails").back()["models"], Json::array({"Leo Sol"}));
}

TEST_F(CollectionsViewTest, AFailedCreateStaysInTheDialog)
{
    openProjects();
    service.script("createCreatorProject", Reply::error("That name is taken."));
    find<QPushButton>(QStringLiteral("new-collection-button"))->click();
    ProjectDetailsDialog* dialog = detailsDialog();
    ASSERT_NE(dialog, nullptr);
    runTask(dialog->submit(ProjectDraft{QStringLiteral("Taken"), {}, {}, {}, {}, {}}));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<ui::PlainLabel*>(QStringLiteral("project-details-error"))->text(), "That name is taken.");
    // The save counts as running for as long as the dialog is open, even after a refused create;
    // rejecting the dialog is what ends it.
    EXPECT_TRUE(state()->_savingProject);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject; }));
}

TEST_F(CollectionsViewTest, OpenCollectionScreenshot)
{
    seed({{"projects",
           Json::array({collection("c1", "Wedding at the lake",
                                   {{"clientName", "Mira Stone"}, {"shootDate", "2031-02-03"}, {"location", "Braga"},
                                    {"models", {"Mira Stone", "Leo Sol"}}, {"makeupArtist", "Rui"},
                                    {"sharedRecipientCount", 2}, {"signatureEditCount", 12}, {"rawPhotoCount", 40}}),
                        collection("c2", "Studio portraits", {{"location", "Porto"}}),
                        collection("c3", "Harbour engagement")})}});
    openProjects();
    state()->_statusMessage = QStringLiteral("RAW sharing enabled.");
    state()->refreshNow();
    processEvents(250ms);
    // Checks only that an image was saved, not what it looks like.
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("collections_view_open"), QSize(1280, 720)).isEmpty());
    window->resize(900, 720);
    // Lets the resize reach the widgets before the refresh, then runs events again so the narrow
    // layout is in place when the picture is taken.
    processEvents(50ms);
    state()->refreshNow();
    processEvents(50ms);
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("collections_view_narrow"), QSize(900, 720)).isEmpty());
}

} // namespace
} // namespace vorqa
