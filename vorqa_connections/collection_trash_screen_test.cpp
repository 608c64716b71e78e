/*
 * Runs the trash page against a scripted service and checks loading, restoring, failures and the
 * display of odd items. Data seeded or replies scripted before open() are met by the first load,
 * which starts as soon as the page is constructed; replies scripted later act on the requests that
 * follow. A ReplyHold stops a request midway so that the state in between can be checked. Results
 * are awaited with waitUntil, because the page's work continues in coroutines after a click
 * returns.
 */
#include "vorqa_connections/collection_trash_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "platform/async.h"
#include "vorqa_uploader/screens/settings_test_fixture.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::waitUntil;

// Builds one entry for seedTrash, with the collection's fields nested under "project". A null name
// or size leaves the key out instead of storing null, so trashed("c", nullptr, nullptr) carries
// just its id.
Json trashed(const std::string& id, Json name, Json totalBytes)
{
    Json project{{"id", id}};
    if (!name.is_null()) project["name"] = std::move(name);
    if (!totalBytes.is_null()) project["totalBytes"] = std::move(totalBytes);
    return Json{{"list", "projects"}, {"project", project}};
}

class CollectionTrash : public test::SettingsScreens {
protected:
    // Pushes the page as the workspace does and waits for its first load.
    CollectionTrashScreen* open()
    {
        auto* screen = new CollectionTrashScreen(backend->collectionTrashGateway());
        // The lambda captures nothing and takes the pointers as parameters. A coroutine copies its
        // parameters into its frame, whereas captures would live in the temporary lambda, which is
        // gone after this statement.
        startDetached([](ui::Navigator* navigator, CollectionTrashScreen* page) -> QCoro::Task<void> {
            co_await navigator->push(page, QStringLiteral("Collection Trash"));
        }(navigator, screen));
        // loading_ is true from construction on, so this wait cannot pass before the first load
        // has ended. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(waitUntil([&] { return !screen->_loading(); }));
        processEvents(std::chrono::milliseconds(20));
        return screen;
    }

    // The button is looked up anew for each check, since a reload replaces the cards and a kept
    // pointer could outlive its button.
    static QPushButton* restoreOf(CollectionTrashScreen* screen, const QString& id)
    {
        return screen->findChild<QPushButton*>(QStringLiteral("restore-collection-") + id);
    }

    static QStringList names(CollectionTrashScreen* screen)
    {
        QStringList out;
        for (auto* label : screen->findChildren<QLabel*>(QStringLiteral("trashed-collection-name"))) {
            // Visibility is asked relative to the page, so the answer does not depend on the
            // window being on screen.
            if (label->isVisibleTo(screen)) out << label->text();
        }
        return out;
    }

    // Has to run before open() if the first load is to find these entries.
    void seedTrash(Json entries) { seed(Json{{"trashedCollections", std::move(entries)}}); }
};

// 999 bytes are 0.000999 MB and round to 0.00. The string "12" is not parsed as a number, and
// 5000000000 stays in MB because this text has no larger unit.
TEST(CollectionTrashSize, MegabytesWithTwoDecimalsAndZeroForWhatIsNoNumber)
{
    const std::pair<Json, QString> rows[] = {
        {Json{{"totalBytes", 1234567}}, QStringLiteral("1.23 MB · retained in storage")},
        {Json{{"totalBytes", 999}}, QStringLiteral("0.00 MB · retained in storage")},
        {Json::object(), QStringLiteral("0.00 MB · retained in storage")},
        {Json{{"totalBytes", "12"}}, QStringLiteral("0.00 MB · retained in storage")},
        {Json{{"totalBytes", 5000000000.0}}, QStringLiteral("5000.00 MB · retained in storage")},
    };
    for (const auto& [item, text] : rows) EXPECT_EQ(trashedCollectionSize(item), text) << item.dump();
    EXPECT_EQ(trashedCollectionName(Json::object()), QStringLiteral("Collection"));
    EXPECT_EQ(trashedCollectionName(Json{{"name", 7}}), QStringLiteral("Collection"));
}

TEST_F(CollectionTrash, NamelessItemShowsCollectionOnItsCardAndInTheNotice)
{
    // The items in a reply are flat, without the "project" level that seeded entries have, because
    // this is the form the page itself reads.
    service.script("listTrashedCollections",
                   local::Reply::result(Json{{"items", Json::array({Json{{"id", "n1"}, {"totalBytes", 1234567}}})}}));
    service.script("restoreTrashedCollection", local::Reply::result(Json::object()));
    CollectionTrashScreen* screen = open();
    EXPECT_EQ(names(screen), QStringList{QStringLiteral("Collection")});
    EXPECT_EQ(test::SettingsScreens::shownText(screen, QStringLiteral("trashed-collection-size")),
              QStringLiteral("1.23 MB · retained in storage"));

    click(screen, QStringLiteral("restore-collection-n1"));
    ASSERT_TRUE(waitUntil([&] { return notices->text() == QStringLiteral("Collection restored."); }));
    // The notice appears before the reload starts, so it alone does not mean that the cards are up
    // to date.
    ASSERT_TRUE(waitUntil([&] { return screen->_restoring().empty() && !screen->_loading(); }));
    // The item's "id" goes out under the key "projectId", and the click leads to exactly one
    // request.
    EXPECT_EQ(sent("restoreTrashedCollection"), (std::vector<Json>{Json{{"projectId", "n1"}}}));
    // The reload asks the service, whose trash is empty.
    EXPECT_TRUE(names(screen).isEmpty());
    EXPECT_EQ(shownText(screen, QStringLiteral("collection-trash-empty")), QStringLiteral("Collection Trash is empty."));
}

TEST_F(CollectionTrash, HeldRestoreDisablesOnlyItsCardAndTheListReloadsWithoutIt)
{
    seedTrash(Json::array({trashed("a", "Alpha", 1000000), trashed("b", "Beta", 2000000)}));
    auto hold = std::make_shared<local::ReplyHold>();
    // The reply waits until release(), which keeps the first card in its busy state for as long as
    // the checks need.
    service.script("restoreTrashedCollection", local::Reply::pause().heldBy(hold));
    CollectionTrashScreen* screen = open();
    ASSERT_EQ(names(screen), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));

    click(screen, QStringLiteral("restore-collection-a"));
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_EQ(restoreOf(screen, u"a"_qs)->text(), QStringLiteral("Restoring…"));
    EXPECT_FALSE(restoreOf(screen, u"a"_qs)->isEnabled());
    EXPECT_EQ(restoreOf(screen, u"b"_qs)->text(), QStringLiteral("Restore"));
    EXPECT_TRUE(restoreOf(screen, u"b"_qs)->isEnabled());
    // A load may run beside the restore.
    EXPECT_TRUE(barAction(QStringLiteral("collection-trash-refresh"))->isEnabled());

    hold->release();
    // The waits follow the order of work in _restore: first the notice, then the reloaded list,
    // and last the removal of the id from restoring_.
    ASSERT_TRUE(waitUntil([&] { return notices->text() == QStringLiteral("Alpha restored."); }));
    ASSERT_TRUE(waitUntil([&] { return names(screen) == QStringList{QStringLiteral("Beta")}; }));
    ASSERT_TRUE(waitUntil([&] { return screen->_restoring().empty(); }));
    EXPECT_EQ(restoreOf(screen, u"b"_qs)->text(), QStringLiteral("Restore"));
}

TEST_F(CollectionTrash, FailedRestoreShowsTheWholeTextWithRetryAndTheCardStaysUsable)
{
    seedTrash(Json::array({trashed("a", "Alpha", 10)}));
    service.script("restoreTrashedCollection", local::Reply::error("The collection is locked."));
    CollectionTrashScreen* screen = open();
    click(screen, QStringLiteral("restore-collection-a"));
    ASSERT_TRUE(waitUntil([&] { return screen->_errorText().has_value() && screen->_restoring().empty(); }));
    // The page shows the error's text with its "Bad state: " prefix, so the prefix belongs to the
    // expected text.
    EXPECT_EQ(shownText(screen, QStringLiteral("collection-trash-error")),
              QStringLiteral("Bad state: The collection is locked."));
    EXPECT_TRUE(find<QPushButton>(screen, QStringLiteral("collection-trash-retry"))->isVisibleTo(screen));
    // A failed restore does not reload, so this is still the card built by the first load.
    EXPECT_EQ(names(screen), QStringList{QStringLiteral("Alpha")});
    EXPECT_TRUE(restoreOf(screen, u"a"_qs)->isEnabled());
    EXPECT_EQ(restoreOf(screen, u"a"_qs)->text(), QStringLiteral("Restore"));
    EXPECT_TRUE(notices->text().isEmpty() || !notices->isVisible());

    // Retry loads again and clears the text.
    click(screen, QStringLiteral("collection-trash-retry"));
    // A load clears the error at its start and loading_ at its end, so both conditions together
    // mean that the retry has finished without a new error.
    ASSERT_TRUE(waitUntil([&] { return !screen->_loading() && !screen->_errorText(); }));
    // The label is not hidden by itself; it disappears because the row around it is hidden.
    EXPECT_EQ(shownText(screen, QStringLiteral("collection-trash-error")), QStringLiteral("<hidden>"));
}

TEST_F(CollectionTrash, EmptyAnswerShowsTheEmptyTextAndNoCard)
{
    // Nothing is seeded or scripted, so the first load receives an empty list.
    CollectionTrashScreen* screen = open();
    EXPECT_EQ(shownText(screen, QStringLiteral("collection-trash-empty")), QStringLiteral("Collection Trash is empty."));
    EXPECT_TRUE(names(screen).isEmpty());
    EXPECT_FALSE(find<QWidget>(screen, QStringLiteral("collection-trash-progress"))->isVisibleTo(screen));
}

TEST_F(CollectionTrash, RefreshIsLockedWhileLoadingAndALoadClearsTheEarlierErrorButKeepsTheItems)
{
    seedTrash(Json::array({trashed("a", "Alpha", 10)}));
    CollectionTrashScreen* screen = open();
    // Scripted after open(), so that the first load fills the page and the refresh is what fails.
    service.script("listTrashedCollections", local::Reply::error("Try later."));
    barAction(QStringLiteral("collection-trash-refresh"))->click();
    ASSERT_TRUE(waitUntil([&] { return !screen->_loading() && screen->_errorText(); }));
    EXPECT_EQ(*screen->_errorText(), QStringLiteral("Bad state: Try later."));
    EXPECT_EQ(names(screen), QStringList{QStringLiteral("Alpha")}) << "the last loaded items stay";
    EXPECT_EQ(shownText(screen, QStringLiteral("collection-trash-empty")), QStringLiteral("<hidden>"));

    auto hold = std::make_shared<local::ReplyHold>();
    service.script("listTrashedCollections", local::Reply::pause().heldBy(hold));
    barAction(QStringLiteral("collection-trash-refresh"))->click();
    // By the time the request reaches the hold, _load has already cleared the error and redrawn,
    // so the checks below see the loading state.
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_FALSE(barAction(QStringLiteral("collection-trash-refresh"))->isEnabled());
    EXPECT_TRUE(find<QWidget>(screen, QStringLiteral("collection-trash-progress"))->isVisibleTo(screen));
    EXPECT_EQ(shownText(screen, QStringLiteral("collection-trash-error")), QStringLiteral("<hidden>"));
    EXPECT_TRUE(restoreOf(screen, u"a"_qs)->isEnabled()) << "cards stay usable while loading";
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return !screen->_loading(); }));
    EXPECT_TRUE(barAction(QStringLiteral("collection-trash-refresh"))->isEnabled());
}

TEST_F(CollectionTrash, PlainNamesShowMarkupLiterally)
{
    seedTrash(Json::array({trashed("a", test::markupName.toStdString(), 10)}));
    CollectionTrashScreen* screen = open();
    auto* label = find<QLabel>(screen, QStringLiteral("trashed-collection-name"));
    ASSERT_TRUE(label);
    // The format is checked as well, because text() returns markup unchanged even when the label
    // would render it.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), test::markupName);
}

TEST_F(CollectionTrash, Screenshots)
{
    // The entries cover a name with accents, one too long for its card, and one with neither name
    // nor size; the failed restore adds the error row to the picture.
    seedTrash(Json::array({trashed("a", "Wedding · Ana & João", 1234567),
                           trashed("b", "A very long collection name that needs two lines to be shown on its card "
                                        "in the collection trash, and then some more words to be cut",
                                   999),
                           trashed("c", nullptr, nullptr)}));
    service.script("restoreTrashedCollection", local::Reply::error("The collection is locked."));
    CollectionTrashScreen* screen = open();
    click(screen, QStringLiteral("restore-collection-a"));
    ASSERT_TRUE(waitUntil([&] { return screen->_errorText().has_value() && screen->_restoring().empty(); }));
    // Only a result that is not empty is required; the picture is not compared with another one
    // here.
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("collection_trash_screen")).isEmpty());
}

TEST_F(CollectionTrash, EmptyScreenshot)
{
    open();
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("collection_trash_screen_empty")).isEmpty());
}

} // namespace
} // namespace vorqa
