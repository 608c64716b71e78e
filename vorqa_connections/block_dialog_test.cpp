// The block dialog and the sharing block notices over the local service.
#include "vorqa_connections/block_dialog.h"
#include "vorqa_connections/sharing_block_notices.h"

#include <QPushButton>

#include "local_service/account_documents.h"
#include "platform/errors.h"
#include "platform/ui/plain_label.h"
#include "vorqa_connections/testing/screens_fixture.h"

namespace vorqa::test {
namespace {

// Builds one project entry of a preview reply. The defaults describe a hosted collection, and
// `extra` is merged last, so it can add keys such as "unavailable" or replace them: hosted("l1",
// 0, {{"sourceType", "mega"}}) gives a linked collection still named "Collection l1".
Json hosted(const std::string& id, std::int64_t bytes, Json extra = Json::object())
{
    Json project{{"id", id}, {"name", "Collection " + id}, {"sourceType", "r2"}, {"requiredBytes", bytes}};
    project.update(extra);
    return project;
}

// Fixture that opens the dialog over the local service and records what comes back: the dialog's
// result code and the calls of its two callbacks. Tests usually seed the account, fetch or
// hand-write a preview, open the dialog, click by object name, then wait on a visible effect
// before reading the requests sent.
class BlockDialogs : public ConnectionScreens {
protected:
    void SetUp() override
    {
        ConnectionScreens::SetUp();
        // The same id as in seedShared(), and the "connectionId" that the block requests are
        // checked for.
        connection.id = u"conn-1"_qs;
        connection.displayName = u"Ada"_qs;
    }

    // The pool's account: a connection sharing `shared` (id, bytes) with the user.
    void seedShared(const std::vector<std::pair<std::string, std::int64_t>>& shared, std::int64_t limit = 10'000'000'000)
    {
        // Both arrays are filled from one list, so every id the connection shares has a matching
        // project record.
        Json ids = Json::array();
        Json projects = Json::array();
        for (const auto& [id, bytes] : shared) {
            ids.push_back(id);
            projects.push_back(Json{{"id", id}, {"name", "Collection " + id}, {"totalBytes", bytes}, {"sourceType", "r2"}});
        }
        // Stored plus reserved bytes make 1'500'000, which the dialog shows as "1.5 MB" used. With
        // the default limit that leaves ample room; a limit of 2'000'000 leaves 500'000 free, too
        // little for a 4'000'000 byte collection.
        seed({{"connections", Json::array({Json{{"id", "conn-1"}, {"displayName", "Ada"}, {"sharedProjectIds", ids}}})},
              {"sharedProjects", projects},
              {"usage", {{"storedBytes", 1'000'000}, {"reservedBytes", 500'000}}},
              {"subscription", {{"active", true}, {"storageLimitBytes", limit}}}});
    }

    // Goes through the service, so it counts as one "getBlockPreservationPreview" request. Seed
    // the account, and make any earlier copies, before calling it.
    Json servicePreview() { return runTask(gateway().preview(connection)); }

    ConnectionsGateway gateway() { return backend->connectionsGateway(); }

    // Shows a dialog and returns while it is still open; its outcome arrives later in `result`.
    // Both callbacks read fixture members when they are called, so a test may set `onPlans` or
    // `openFails` after opening.
    BlockDialog* open(Json preview)
    {
        // Without this, the outcome of an earlier dialog in the same test would satisfy the next
        // wait on `result` at once.
        result.reset();
        auto* dialog = new BlockDialog(
            gateway(), connection, std::move(preview),
            [this]() -> QCoro::Task<void> {
                ++plansShown;
                // Runs before the callback's task completes, so whatever it seeds is in place when
                // the dialog asks for a fresh preview.
                if (onPlans) onPlans();
                co_return;
            },
            [this](SharedCollectionRef ref) -> QCoro::Task<void> {
                opened.push_back(ref.id);
                // Thrown inside a coroutine, so the error reaches the dialog where it awaits the
                // task.
                if (openFails) throw StateError("This collection is no longer available.");
                co_return;
            },
            home);
        // Detached because show() finishes when the dialog closes, and the test has to go on and
        // click in it meanwhile.
        startDetached(show(dialog));
        // EXPECT rather than ASSERT: the fatal form returns without a value, which does not
        // compile in a function returning a pointer.
        EXPECT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        return dialog;
    }

    // `result` stays empty until the awaited dialog has closed, so has_value() is the tests' sign
    // that it is over.
    QCoro::Task<void> show(BlockDialog* dialog) { result = co_await ui::Navigator::showDialog(dialog); }

    // A missing label and an empty one both give an empty string. Checks with isEmpty() therefore
    // accept either, and cannot tell them apart.
    static QString text(QWidget* root, const QString& name)
    {
        auto* label = root->findChild<ui::PlainLabel*>(name);
        return label ? label->text() : QString();
    }

    // Tests also use this to check that a button is absent, taking a null result as "not there".
    static QPushButton* button(QWidget* root, const QString& name) { return child<QPushButton>(root, name); }

    // Presses "Block now" in the confirmation that the plain block asks.
    void confirmBlock()
    {
        QWidget* confirm = nullptr;
        // The assignment inside the condition keeps the widget that ended the wait. A failed
        // ASSERT leaves this helper alone, so the calling test still runs on to its own next wait.
        ASSERT_TRUE(waitUntil([&] { return (confirm = shownTopLevel<QDialog>("confirm-block-dialog")); }));
        click(confirm, "confirm-block");
    }

    // Counts what the account document really holds, not the copy requests sent, so a refused copy
    // does not count. An account without the key counts as 0.
    std::size_t personalCopies()
    {
        const Json document = service.feature<local::AccountDocuments>()->read(uid);
        return document.value("personalProjects", Json::array()).size();
    }

    SharingConnection connection;
    // Empty while a dialog is open, then the QDialog code it closed with.
    std::optional<int> result;
    int plansShown = 0;
    std::function<void()> onPlans;
    std::vector<QString> opened;
    bool openFails = false;
};

// With nothing shared there is nothing to save or download, so those buttons are missing and the
// remaining one reads "Block account" instead of "Block without saving".
TEST_F(BlockDialogs, PreviewWithoutCollections)
{
    seedShared({});
    auto* dialog = open(servicePreview());
    EXPECT_EQ(dialog->windowTitle(), u"Block Ada?"_qs);
    EXPECT_EQ(text(dialog, "block-lead"), u"Sharing and notifications will stop in both directions. Your own "
                                          "collections and independent saved copies remain available."_qs);
    EXPECT_FALSE(button(dialog, "save-then-block"));
    EXPECT_FALSE(button(dialog, "download-manually"));
    EXPECT_EQ(button(dialog, "block-without-saving")->text(), u"Block account"_qs);
    click(dialog, "block-without-saving");
    QDialog* confirm = nullptr;
    // Looked up here and not through confirmBlock(), because the title has to be read before the
    // click closes the confirmation.
    ASSERT_TRUE(waitUntil([&] { return (confirm = shownTopLevel<QDialog>("confirm-block-dialog")); }));
    EXPECT_EQ(confirm->windowTitle(), u"Block this account?"_qs);
    click(confirm, "confirm-block");
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, QDialog::Accepted);
    // Compares the whole list, so it also proves that exactly one block request went out. The road
    // without saving sends requireSaved as false.
    EXPECT_EQ(sent("setUserBlock"), (std::vector<Json>{{{"connectionId", "conn-1"}, {"blocked", true}, {"requireSaved", false}}}));
}

// Feeds hand-written previews straight to the dialog, so shapes such as a non-boolean flag or a
// stray number can be tried without the service.
TEST_F(BlockDialogs, PreviewTable)
{
    struct Row {
        const char* name;
        Json preview;
        bool saveEnabled;
        const char* note; // empty: none
        bool upgrade;
        std::vector<bool> openEnabled;
    };
    const char* notEnough = "There is not enough Personal Space. Free space, purchase a larger plan, or download the files manually.";
    const char* linkedNote = "Linked collections currently need to be downloaded manually before blocking. Personal Space saving is available for hosted collections.";
    const char* unavailableNote = "Some collections are no longer shared with your account. They cannot be saved or downloaded now.";
    // The notes have an order: unavailable comes before linked, and linked before lack of space. A
    // "canSave" of "yes" is not the boolean true and leaves saving disabled. In the last row
    // canSave is true, so saving stays enabled despite the note, and the 7 is no map, leaving two
    // entries: the first cannot be opened, the second can. The upgrade button is missing in both
    // rows with a linked collection.
    const std::vector<Row> rows = {
        {"can save", Json{{"projects", {hosted("p1", 5)}}, {"canSave", true}, {"requiredBytes", 5}}, true, "", true, {true}},
        {"canSave false", Json{{"projects", {hosted("p1", 5)}}, {"canSave", "yes"}, {"requiredBytes", 5}}, false,
         notEnough, true, {true}},
        {"linked", Json{{"projects", {hosted("p1", 5), hosted("l1", 0, {{"sourceType", "mega"}})}}, {"canSave", false},
                        {"requiredBytes", 5}},
         false, linkedNote, false, {true, true}},
        {"unavailable + linked",
         Json{{"projects", {hosted("p1", 0, {{"unavailable", true}}), hosted("l1", 0, {{"sourceType", "mega"}}), 7}},
              {"canSave", true},
              {"requiredBytes", 9}},
         true, unavailableNote, false, {false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* dialog = open(row.preview);
        EXPECT_EQ(button(dialog, "save-then-block")->isEnabled(), row.saveEnabled);
        EXPECT_EQ(text(dialog, "block-note"), QString::fromUtf8(row.note));
        // Compares presence, not the enabled state: the button is left out altogether where a row
        // says false.
        EXPECT_EQ(button(dialog, "upgrade-storage") != nullptr, row.upgrade);
        EXPECT_EQ(button(dialog, "block-without-saving")->text(), u"Block without saving"_qs);
        click(dialog, "download-manually");
        EXPECT_FALSE(text(dialog, "manual-line").isEmpty());
        for (std::size_t i = 0; i < row.openEnabled.size(); ++i) {
            auto* open = button(dialog, QStringLiteral("open-collection-%1").arg(i));
            ASSERT_TRUE(open);
            EXPECT_EQ(open->isEnabled(), row.openEnabled[i]) << i;
        }
        // One index past the expected list. In the last row this is open-collection-2, which would
        // exist if the 7 had been taken for a collection.
        EXPECT_FALSE(button(dialog, QStringLiteral("open-collection-%1").arg(row.openEnabled.size())))
            << "entries that are no map are skipped";
        // The same button toggles, so a second click takes the manual section away again.
        click(dialog, "download-manually");
        EXPECT_TRUE(text(dialog, "manual-line").isEmpty());
        click(dialog, "cancel-block");
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, QDialog::Rejected);
    }
    // Covers all rows together: opening, unfolding and cancelling must not send a block.
    EXPECT_TRUE(sent("setUserBlock").empty());
}

TEST_F(BlockDialogs, SaveThenBlockSkipsSavedCollection)
{
    // p2 is already in Personal Space, so the service asks 0 bytes for it.
    seedShared({{"p1", 4'000'000}, {"p2", 2'000'000}});
    // Has to come before the preview is fetched, so that the preview already knows p2 as saved. It
    // is also the first of the two copy requests counted at the end.
    runTask(gateway().copy(u"p2"_qs));
    const Json preview = servicePreview();
    auto* dialog = open(preview);
    // The 4.0 MB is p1 alone; p2 adds nothing. The 1.5 MB is the seeded 1'000'000 stored plus
    // 500'000 reserved bytes.
    EXPECT_EQ(text(dialog, "block-storage"),
              u"Additional space needed: 4.0 MB. Personal storage: 1.5 MB of 10.00 GB used."_qs);
    auto hold = std::make_shared<local::ReplyHold>();
    // Holding the reply freezes the dialog in the middle of saving, so its busy state can be
    // examined. It must be scripted before the click that sends the request.
    service.script("copySharedProjectToPersonalSpace", local::Reply::pause().heldBy(hold));
    click(dialog, "save-then-block");
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    // The total counts collections still to be copied, so it is 1 although two are shared.
    EXPECT_EQ(text(dialog, "block-progress"), u"Saving collection 1 of 1…"_qs);
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(button(dialog, "cancel-block")->isEnabled());
    EXPECT_FALSE(button(dialog, "block-without-saving")->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible()) << "busy refuses Escape and reject";
    saveScreenshot(dialog, u"block_dialog_saving"_qs);
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, QDialog::Accepted);
    EXPECT_FALSE(shownTopLevel<QDialog>("confirm-block-dialog")) << "no confirmation on this road";
    EXPECT_EQ(sent("copySharedProjectToPersonalSpace").size(), 2u) << "the seeding copy and p1";
    EXPECT_EQ(sent("copySharedProjectToPersonalSpace").back(), (Json{{"projectId", "p1"}}));
    // After saving, the request carries requireSaved as true, unlike the plain block.
    EXPECT_EQ(sent("setUserBlock").back(), (Json{{"connectionId", "conn-1"}, {"blocked", true}, {"requireSaved", true}}));
}

// The detail under an error depends on whether a block request was attempted, not on which step
// failed last. The test fails a copy, then the block, then a preview, all in the same dialog.
TEST_F(BlockDialogs, ErrorLines)
{
    seedShared({{"p1", 4'000'000}});
    auto* dialog = open(servicePreview());
    service.script("copySharedProjectToPersonalSpace", local::Reply::error("Copy refused."));
    click(dialog, "save-then-block");
    ASSERT_TRUE(waitUntil([&] { return !text(dialog, "block-error").isEmpty(); }));
    EXPECT_EQ(text(dialog, "block-error"), u"Copy refused."_qs);
    EXPECT_EQ(text(dialog, "block-error-detail"),
              u"Blocking has not completed. Your independent saved copies are kept; you can retry."_qs);
    // A failed copy ends the run before the block, so no connection is blocked with a collection
    // left unsaved.
    EXPECT_TRUE(sent("setUserBlock").empty());
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_TRUE(text(dialog, "block-progress").isEmpty());

    service.script("setUserBlock", local::Reply::error("Block refused."));
    click(dialog, "block-without-saving");
    confirmBlock();
    // Waits for the exact text, since the "Copy refused." line from before could satisfy a mere
    // check for a non-empty error.
    ASSERT_TRUE(waitUntil([&] { return text(dialog, "block-error") == u"Block refused."_qs; }));
    EXPECT_EQ(text(dialog, "block-error-detail"), u"The block could not be confirmed. Refresh your pool to check its "
                                                  "status. Saved copies remain available."_qs);
    processEvents(std::chrono::milliseconds(30));
    saveScreenshot(dialog, u"block_dialog_error"_qs);

    // Sticky: a later failure of another kind still says the block was attempted.
    service.script("getBlockPreservationPreview", local::Reply::error("Preview down."));
    // `onPlans` is unset here, so the plans callback returns straight away and the scripted
    // failure hits the preview fetched after it.
    click(dialog, "upgrade-storage");
    ASSERT_TRUE(waitUntil([&] { return text(dialog, "block-error") == u"Preview down."_qs; }));
    EXPECT_TRUE(dialog->blockAttempted());
    EXPECT_EQ(text(dialog, "block-error-detail"), u"The block could not be confirmed. Refresh your pool to check its "
                                                  "status. Saved copies remain available."_qs);
}

// Retries in the same dialog, with the same preview, after one of two copies succeeded. The
// preview still lists p1 as unsaved, so the dialog's own record of copied ids has to keep it from
// being copied twice.
TEST_F(BlockDialogs, RetryCopiesOnlyWhatIsMissing)
{
    seedShared({{"p1", 4'000'000}, {"p2", 3'000'000}});
    auto* dialog = open(servicePreview());
    // The first copy goes through, the second fails.
    service.script("copySharedProjectToPersonalSpace", local::Reply::pause());
    // Scripted replies are used up in order: the pause goes to p1, this error to p2.
    service.script("copySharedProjectToPersonalSpace", local::Reply::error("Copy refused."));
    click(dialog, "save-then-block");
    ASSERT_TRUE(waitUntil([&] { return !text(dialog, "block-error").isEmpty(); }));
    ASSERT_EQ(sent("copySharedProjectToPersonalSpace").size(), 2u);
    EXPECT_EQ(personalCopies(), 1u);

    auto hold = std::make_shared<local::ReplyHold>();
    service.script("copySharedProjectToPersonalSpace", local::Reply::pause().heldBy(hold));
    click(dialog, "save-then-block");
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    // "1 of 1" and not "1 of 2": p1 is already out of the count.
    EXPECT_EQ(text(dialog, "block-progress"), u"Saving collection 1 of 1…"_qs);
    EXPECT_TRUE(text(dialog, "block-error").isEmpty()) << "the attempt clears the old text";
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    const auto copies = sent("copySharedProjectToPersonalSpace");
    // Two requests from the first run plus one from the retry. ASSERT, because copies[2] below
    // would be out of range with fewer.
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[2], (Json{{"projectId", "p2"}}));
    EXPECT_EQ(personalCopies(), 2u) << "one Personal Space copy per collection";
    EXPECT_EQ(sent("setUserBlock").back()["requireSaved"], true);
}

// The limit of 2'000'000 less 1'500'000 used leaves 500'000 bytes, short of the 4'000'000 needed,
// so saving starts out disabled. Raising the limit on the plans page must enable it in the same
// dialog.
TEST_F(BlockDialogs, UpgradeShowsNewNumbers)
{
    seedShared({{"p1", 4'000'000}}, 2'000'000);
    auto* dialog = open(servicePreview());
    EXPECT_FALSE(button(dialog, "save-then-block")->isEnabled());
    // Seeds the subscription alone; the usage stays, as the unchanged 1.5 MB below shows.
    onPlans = [this] { seed({{"subscription", {{"active", true}, {"storageLimitBytes", 2'000'000'000}}}}); };
    click(dialog, "upgrade-storage");
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_EQ(plansShown, 1);
    // One request from servicePreview() above and one from the dialog after the plans page.
    EXPECT_EQ(sent("getBlockPreservationPreview").size(), 2u);
    EXPECT_TRUE(button(dialog, "save-then-block")->isEnabled());
    EXPECT_EQ(text(dialog, "block-storage"),
              u"Additional space needed: 4.0 MB. Personal storage: 1.5 MB of 2.00 GB used."_qs);
    EXPECT_TRUE(text(dialog, "block-note").isEmpty());
}

// Builds its first dialog by hand because the opener must push a real page onto the navigator,
// which the callback in open() does not do.
TEST_F(BlockDialogs, ManualOpen)
{
    seedShared({{"p1", 4'000'000}});
    bool pageClicked = false;
    auto* dialog = new BlockDialog(
        gateway(), connection, servicePreview(), []() -> QCoro::Task<void> { co_return; },
        [this, &pageClicked](SharedCollectionRef ref) -> QCoro::Task<void> {
            auto* page = new QWidget;
            auto* press = new QPushButton(ref.name, page);
            press->setObjectName("page-button");
            QObject::connect(press, &QPushButton::clicked, [&pageClicked] { pageClicked = true; });
            // Awaiting the push keeps the opener's task running for as long as the page is up, so
            // the dialog can come back when the page is popped.
            co_await navigator->push(page, ref.name);
        },
        home);
    startDetached(show(dialog));
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    click(dialog, "download-manually");
    click(dialog, "open-collection-0");
    QPushButton* press = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (press = window->findChild<QPushButton*>("page-button")) && press->isVisible(); }));
    EXPECT_FALSE(dialog->isVisible()) << "the page stands over the dialog";
    // A mouse press on the page itself shows that it takes input while the dialog is still waiting
    // underneath.
    QTest::mouseClick(press, Qt::LeftButton);
    EXPECT_TRUE(pageClicked);
    EXPECT_FALSE(dialog->isBusy()) << "opening does not set busy";
    navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));

    // A failing opener: its text, nothing else.
    dialog->closeWith(QDialog::Rejected);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // Takes effect for the second dialog, whose opener comes from open() and throws.
    openFails = true;
    auto* second = open(servicePreview());
    click(second, "download-manually");
    click(second, "open-collection-0");
    ASSERT_TRUE(waitUntil([&] { return !text(second, "block-error").isEmpty(); }));
    EXPECT_EQ(text(second, "block-error"), u"This collection is no longer available."_qs);
    EXPECT_TRUE(second->isVisible());
}

// Reuses the seeding, gateway and button helpers for the notices widget, which is placed in the
// home page instead of being shown as a dialog.
class Notices : public BlockDialogs {
protected:
    // Meant for one call per test: it gives `home` its layout, and QWidget::setLayout() does not
    // replace a layout that is already there.
    SharingBlockNotices* make(quint64 token)
    {
        auto* notices = new SharingBlockNotices(gateway(), token, [this]() -> QCoro::Task<void> {
            ++poolOpened;
            co_return;
        }, home);
        home->setLayout(new QVBoxLayout);
        home->layout()->addWidget(notices);
        // The stretch takes the spare height, so the notices are not pulled to fill the page. The
        // cast is needed because addStretch() belongs to QBoxLayout, not QLayout.
        static_cast<QVBoxLayout*>(home->layout())->addStretch(1);
        return notices;
    }

    int poolOpened = 0;
};

// Follows one widget through first load, repeated token, new token, failure and retry, counting
// requests along the way.
TEST_F(Notices, TokenFailureAndLines)
{
    // Three cases: a blank blockedByOtherName falls back to the display name "Ada", a connection
    // blocked by the user alone gives no line, and a filled blockedByOtherName ("Cy Studio") wins
    // over the display name "Cy".
    seed({{"connections", Json::array({Json{{"id", "c1"}, {"displayName", "Ada"}, {"blockedByOther", true},
                                            {"blockedByOtherName", "   "}},
                                       Json{{"id", "c2"}, {"displayName", "Bo"}, {"blockedByMe", true}},
                                       Json{{"id", "c3"}, {"displayName", "Cy"}, {"blockedByOther", true},
                                            {"blockedByOtherName", "Cy Studio"}}})}});
    auto* notices = make(1);
    // notices() has no value until the first load has succeeded, which is different from a loaded
    // but empty list.
    ASSERT_TRUE(waitUntil([&] { return notices->notices().has_value(); }));
    QStringList lines;
    for (auto* label : notices->findChildren<ui::PlainLabel*>("blocked-by-line")) lines << label->text();
    EXPECT_EQ(lines, QStringList({u"Ada has blocked you."_qs, u"Cy Studio has blocked you."_qs}));
    EXPECT_EQ(sent("getUserConnections").size(), 1u);
    processEvents(std::chrono::milliseconds(30));
    saveScreenshot(window.get(), u"sharing_block_notices"_qs);
    click(notices, "view-sharing-pool");
    ASSERT_TRUE(waitUntil([&] { return poolOpened == 1; }));

    notices->setRefreshToken(1);
    // There is no event to wait for when nothing should happen, so a fixed pause gives an unwanted
    // request time to show up in the count.
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(sent("getUserConnections").size(), 1u) << "the same token loads nothing";

    // A new token loads once; the old outcome stays while it runs; a failure turns into Retry.
    auto hold = std::make_shared<local::ReplyHold>();
    // Both held and failing: the request stays open until release() and then ends in the error, so
    // the lines can be checked before and after.
    service.script("getUserConnections", local::Reply::error("down").heldBy(hold));
    notices->setRefreshToken(2);
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_EQ(notices->findChildren<ui::PlainLabel*>("blocked-by-line").size(), 2);
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return notices->failed(); }));
    EXPECT_EQ(sent("getUserConnections").size(), 2u);
    EXPECT_TRUE(notices->findChildren<ui::PlainLabel*>("blocked-by-line").isEmpty());
    auto* retry = button(notices, "retry-sharing-updates");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), u"Retry sharing updates"_qs);
    processEvents(std::chrono::milliseconds(30));
    saveScreenshot(window.get(), u"sharing_block_notices_retry"_qs);
    retry->click();
    // The scripted error is used up, so the retry gets the service's normal answer and both lines
    // return without a new token.
    ASSERT_TRUE(waitUntil([&] { return !notices->failed(); }));
    EXPECT_EQ(notices->findChildren<ui::PlainLabel*>("blocked-by-line").size(), 2);
}

TEST_F(Notices, NothingToTellTakesNoRoom)
{
    seed({{"connections", Json::array({Json{{"id", "c2"}, {"displayName", "Bo"}, {"blockedByMe", true}}})}});
    auto* notices = make(7);
    ASSERT_TRUE(waitUntil([&] { return notices->notices().has_value(); }));
    // Loaded and empty: the wait above has ruled out that the list is merely still on its way.
    EXPECT_TRUE(notices->notices()->empty());
    EXPECT_FALSE(notices->isVisible());
}

TEST_F(BlockDialogs, Screenshots)
{
    seedShared({{"p1", 4'000'000}});
    // Carries just an empty project list, so the dialog also has to cope with the flags and byte
    // counts being absent.
    auto* plain = open(Json{{"projects", Json::array()}});
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(saveScreenshot(plain, u"block_dialog_plain"_qs).isEmpty());
    plain->closeWith(QDialog::Rejected);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // Names come from other people's accounts, so markup in them must appear letter by letter and
    // not be rendered, nor make the label load an image.
    connection.displayName = u"<b>Ada</b><img src=\"file:///etc/x.png\">"_qs;
    auto* dialog = open(Json{{"projects", {hosted("p1", 4'000'000, {{"name", "<i>Wedding</i>"}}),
                                           hosted("l1", 0, {{"sourceType", "mega"}})}},
                             {"canSave", false},
                             {"requiredBytes", 4'000'000},
                             {"storedBytes", 1'500'000'000},
                             {"storageLimitBytes", 2'000'000'000}});
    click(dialog, "download-manually");
    EXPECT_EQ(text(dialog, "block-title"), u"Block <b>Ada</b><img src=\"file:///etc/x.png\">?"_qs);
    // QLabel guesses the format by default and would treat such a name as rich text; the plain
    // format has to be set explicitly.
    EXPECT_EQ(dialog->findChild<ui::PlainLabel*>("block-title")->textFormat(), Qt::PlainText);
    EXPECT_EQ(button(dialog, "open-collection-0")->text(), u"<i>Wedding</i>"_qs);
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(saveScreenshot(dialog, u"block_dialog_manual"_qs).isEmpty());
}

} // namespace
} // namespace vorqa::test
