/*
 * Drives the collection browser page through its real widgets against a scripted local service.
 * Typically a test scripts a manifest with serve(), opens the page with openBrowser(), then clicks
 * or types by object name and reads back the model's row keys and the label texts. The service is
 * the shared state: it hands out the scripted replies and logs requests, and that log is how the
 * tests show what was asked and how often. A manifest must therefore be scripted before the load
 * it should answer. Loads and previews finish asynchronously, so checks follow waitUntil, and a
 * check that nothing more happens first runs the event loop for a fixed time.
 */
#include "vorqa_uploader/screens/client_project_browser_screen.h"

#include <set>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include "platform/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "vorqa_uploader/screens/file_preview_dialog.h"
#include "vorqa_uploader/screens/file_screens_test_fixture.h"
#include "vorqa_uploader/screens/project_file_thumbnail.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::runTask;
using test::waitUntil;

// Manifest entries with ids of the test's choosing.
Json entry(const std::string& id, const std::string& name, const std::string& category, std::int64_t size = 10)
{
    // The content type is the same for raw photos and videos too, so any difference in where two
    // entries are listed comes from their category.
    return Json{{"id", id}, {"name", name}, {"category", category}, {"size", size}, {"contentType", "image/jpeg"}};
}

// Wraps the entries in the shape of a manifest reply. The project object can stay empty because
// the page gets its project from open().
Json manifest(Json files)
{
    return Json{{"files", std::move(files)}, {"project", Json::object()}};
}

// Fourteen files over the seven category wire names and one unknown one.
Json fourteen()
{
    const std::pair<const char*, int> kinds[] = {{"raw_photos", 2},   {"raw_videos", 2},         {"signature_insta", 2},
                                                 {"signature_fb", 2}, {"signature_full", 2},     {"preview", 2},
                                                 {"conversion_preview", 1}, {"weird", 1}};
    Json files = Json::array();
    // Counts on across categories, so ids stay unique and sizes are predictable: raw_videos gets
    // id2 and id3 with 102 and 103 bytes, conversion_preview gets id12 and the unknown category
    // id13 with 113 bytes.
    int n = 0;
    for (const auto& [category, count] : kinds) {
        for (int i = 0; i < count; ++i, ++n) {
            files.push_back(entry("id" + std::to_string(n), std::string(category) + "-" + std::to_string(i) + ".jpg",
                                  category, 100 + n));
        }
    }
    return files;
}

// Adds the page's own helpers to the file screen fixture. The helpers find widgets by object name,
// so renaming one in the page breaks them here.
class Browser : public test::FileScreens {
protected:
    // Overrides the space type project() would derive from its argument; empty keeps the derived
    // one. Set it before openBrowser(), which builds the project.
    QString spaceType;

    // Builds the project with markup in its name and with markup and outer blanks in the creator's
    // name, so tests can check that the first is shown literally and the second is trimmed as
    // well.
    UploaderProject project(bool privateCollection = false)
    {
        UploaderProject p;
        p.id = projectId;
        p.name = u"Summer <b>x</b><img src=\"file:///etc/passwd\">"_qs;
        p.creatorName = u"  Ana & <i>Co</i>  "_qs;
        p.privateCollection = privateCollection;
        p.spaceType = privateCollection ? u"personal"_qs : u"creator"_qs;
        if (!spaceType.isEmpty()) p.spaceType = spaceType;
        return p;
    }

    // Pushes the page and waits for its first load.
    ClientProjectBrowserScreen* openBrowser(bool privateCollection = false)
    {
        // The task returned by open() completes only when the page is popped, so it is detached
        // here; awaiting it would keep the test from ever reaching the page.
        startDetached(ClientProjectBrowserScreen::open(home, backend, project(privateCollection),
                                                       u"Shared collections"_qs));
        ClientProjectBrowserScreen* screen = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (screen = navigator->findChild<ClientProjectBrowserScreen*>()); }));
        if (!screen) return nullptr;
        // The loading flag starts out true, so this cannot pass before the first load has ended,
        // whether it succeeded or failed.
        EXPECT_TRUE(waitUntil([&] { return !screen->_loading(); }));
        processEvents(std::chrono::milliseconds(30));
        return screen;
    }

    // Scripts one successful manifest reply. Tests that load again call it again before the
    // refresh or retry.
    void serve(Json files) { service.script("getR2ProjectManifest", local::Reply::result(manifest(std::move(files)))); }

    // Row keys of the current view in display order, read from the model, so rows scrolled out of
    // sight count too. A hidden view gives an empty list, which keeps leftover rows from passing
    // as shown when a message has taken its place.
    static QStringList keys(ClientProjectBrowserScreen* screen)
    {
        auto* view = screen->_gridView() ? screen->findChild<QListView*>(u"browser-grid"_qs)
                                         : screen->findChild<QListView*>(u"browser-list"_qs);
        QStringList out;
        if (!view->isVisibleTo(screen)) return out;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            out << view->model()->index(row, 0).data(thumbnail_roles::key).toString();
        }
        return out;
    }

    // Clicks a row as a user would. Mouse events of an item view go to its viewport, and
    // visualRect() is in viewport coordinates, so the row is scrolled into view first; otherwise
    // the click could land outside the visible area.
    static void tap(ClientProjectBrowserScreen* screen, const QString& key)
    {
        auto* view = screen->_gridView() ? screen->findChild<QListView*>(u"browser-grid"_qs)
                                         : screen->findChild<QListView*>(u"browser-list"_qs);
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (index.data(thumbnail_roles::key).toString() != key) continue;
            view->scrollTo(index);
            const QRect rect = view->visualRect(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
            return;
        }
        ADD_FAILURE() << "no row " << key.toStdString();
    }

    // Looks through titleActions() rather than the page's children, because the actions are handed
    // to the navigator's bar.
    static QToolButton* refreshOf(ClientProjectBrowserScreen* screen)
    {
        for (QWidget* action : screen->titleActions()) {
            if (action->objectName() == u"browser-refresh") return qobject_cast<QToolButton*>(action);
        }
        ADD_FAILURE() << "no refresh action";
        return nullptr;
    }

    // The text of a label, or "<hidden>" when it is missing or not visible within root, so a
    // hidden label never passes for one with the expected text. Visibility is judged relative to
    // root, whatever the state of the windows above it.
    static QString label(QWidget* root, const QString& name)
    {
        auto* widget = root->findChild<QLabel*>(name);
        return widget && widget->isVisibleTo(root) ? widget->text() : u"<hidden>"_qs;
    }

    // setText() emits textChanged but not textEdited, so the page follows this helper only through
    // the former.
    static void search(ClientProjectBrowserScreen* screen, const QString& text)
    {
        screen->findChild<QLineEdit*>(u"browser-search"_qs)->setText(text);
    }

    // Waits for the dialog, since it opens from a coroutine after the click. Returns null after
    // recording a failure, which is why callers assert the result before using it.
    ProjectFilePreviewDialog* previewShown()
    {
        ProjectFilePreviewDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (dialog = shown<ProjectFilePreviewDialog>()); }));
        return dialog;
    }

    // Counts address requests for ids that start with "p-"; rfind with position 0 tests only the
    // start. In the paging test this leaves out "q-x", whose thumbnail may be asked for as well.
    std::size_t previewRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : service.requestsTo("/getR2FileUrl")) {
            if (request.json() && (*request.json())["data"]["fileId"].get<std::string>().rfind("p-", 0) == 0) ++count;
        }
        return count;
    }
};

// Walks down and up the folder hierarchy, then checks how the categories are divided. A parent
// such as "signature" shows its subfolder tiles and not the files, although _folderFiles() counts
// those files for it.
TEST_F(Browser, FoldersLeadFromTheRootToTheFilesAndOtherHoldsWhatNoFolderLists)
{
    serve(Json::array({entry("a", "a.jpg", "signature_insta"), entry("b", "b.jpg", "signature_insta")}));
    auto* screen = openBrowser();
    EXPECT_EQ(keys(screen), QStringList{u"browser-folder-signature"_qs});
    tap(screen, u"browser-folder-signature"_qs);
    EXPECT_EQ(keys(screen), QStringList{u"browser-folder-instagram"_qs});
    EXPECT_EQ(label(screen, u"browser-crumb-current"_qs), u"Signature Edits"_qs);
    tap(screen, u"browser-folder-instagram"_qs);
    EXPECT_EQ(keys(screen), (QStringList{u"browser-file-a"_qs, u"browser-file-b"_qs}));
    EXPECT_EQ(screen->_folderId(), u"instagram"_qs);
    EXPECT_TRUE(screen->findChild<QToolButton*>(u"browser-crumb-parent"_qs)->isVisibleTo(screen));
    // Up goes to the parent, then to the root.
    screen->findChild<QToolButton*>(u"browser-up"_qs)->click();
    EXPECT_EQ(screen->_folderId(), u"signature"_qs);
    screen->findChild<QToolButton*>(u"browser-up"_qs)->click();
    EXPECT_EQ(screen->_folderId(), std::nullopt);
    EXPECT_FALSE(screen->findChild<QToolButton*>(u"browser-up"_qs)->isEnabled());

    // The fourteen: "other" holds previews, conversions and the unknown category, and only those.
    serve(fourteen());
    refreshOf(screen)->click();
    // The size is part of the condition so that the wait ends only once the new manifest has
    // replaced the two earlier files.
    ASSERT_TRUE(waitUntil([&] { return !screen->_loading() && screen->_files().size() == 14; }));
    EXPECT_EQ(keys(screen), (QStringList{u"browser-folder-signature"_qs, u"browser-folder-raw"_qs,
                                         u"browser-folder-other"_qs}));
    tap(screen, u"browser-folder-other"_qs);
    // Sorted by name, not id: "conversion_preview-0" (id12) comes before "preview-0" and
    // "preview-1" (id10, id11), and "weird-0" (id13) is last.
    EXPECT_EQ(keys(screen), (QStringList{u"browser-file-id12"_qs, u"browser-file-id10"_qs, u"browser-file-id11"_qs,
                                         u"browser-file-id13"_qs}));
    for (const char* folder : {"signature", "raw", "instagram", "facebook", "full", "photos", "videos"}) {
        for (const DesktopDownloadFile& file : screen->_folderFiles(QString::fromUtf8(folder))) {
            EXPECT_FALSE(inClientFolder(file, u"other"_qs)) << folder;
        }
    }
    // The three top folders divide the fourteen without overlap: signature has 2 + 2 + 2, raw has
    // 2 + 2, and other has 2 previews, 1 conversion and 1 unknown.
    EXPECT_EQ(screen->_folderFiles(u"signature"_qs).size(), 6u);
    EXPECT_EQ(screen->_folderFiles(u"raw"_qs).size(), 4u);
    EXPECT_EQ(screen->_folderFiles(u"other"_qs).size(), 4u);

    // Every folder has a glyph in the icon font (an unknown name would draw nothing).
    for (const ClientFolder& folder : clientFolders()) {
        EXPECT_FALSE(ui::icon(folder.icon, 24).isNull()) << folder.icon.toStdString();
    }

    // The space label leads back to the page that opened the browser.
    auto* space = screen->findChild<QToolButton*>(u"browser-crumb-space"_qs);
    EXPECT_EQ(space->text(), u"Shared collections"_qs);
    space->click();
    EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 0; }));
}

// Searching from the root reaches files in subfolders, and the surrounding blanks and capitals of
// the search text do not matter.
TEST_F(Browser, ASearchHidesTheFoldersAndTheTreeClearsIt)
{
    serve(fourteen());
    auto* screen = openBrowser();
    search(screen, u"  RAW_VIDEOS "_qs);
    EXPECT_EQ(keys(screen), (QStringList{u"browser-file-id2"_qs, u"browser-file-id3"_qs}));
    EXPECT_EQ(label(screen, u"browser-count"_qs), u"2 matching files · "_qs + _formatBytes(102 + 103));
    search(screen, u"nothing like it"_qs);
    EXPECT_EQ(label(screen, u"browser-empty"_qs), u"No files match your search."_qs);

    auto* tree = screen->findChild<QWidget*>(u"browser-tree"_qs);
    // Relies on the fixture's window giving the page at least treeMinimumBodyWidth. The tree stays
    // usable while a search matches nothing, so it offers a way out.
    ASSERT_TRUE(tree->isVisibleTo(screen));
    auto* videos = tree->findChild<QToolButton*>(u"browser-tree-videos"_qs);
    ASSERT_TRUE(videos->isVisibleTo(tree));
    videos->click();
    EXPECT_EQ(screen->findChild<QLineEdit*>(u"browser-search"_qs)->text(), QString());
    EXPECT_EQ(screen->_folderId(), u"videos"_qs);
    EXPECT_TRUE(videos->isChecked());
    EXPECT_FALSE(tree->findChild<QToolButton*>(u"browser-tree-root"_qs)->isChecked());
}

TEST_F(Browser, TheTreeNeedsAThousandPixels)
{
    serve(fourteen());
    auto* screen = openBrowser();
    auto* tree = screen->findChild<QWidget*>(u"browser-tree"_qs);
    // Tests both sides of the limit: 999 hides the tree and 1000 already shows it. Going from
    // narrow to wide also proves that a hidden tree comes back.
    for (const auto& [width, visible] : {std::pair{999, false}, std::pair{1000, true}, std::pair{1280, true}}) {
        window->resize(width, 720);
        processEvents(std::chrono::milliseconds(20));
        // Makes sure the resize took full effect on the page; otherwise the visibility below would
        // be judged at some other width.
        ASSERT_EQ(screen->width(), width);
        EXPECT_EQ(tree->isVisibleTo(screen), visible) << width;
    }
    // Empty folders have no entry; the root entry always shows.
    for (const char* folder : {"signature", "raw", "other", "photos", "videos", "instagram", "facebook", "full"}) {
        EXPECT_TRUE(tree->findChild<QToolButton*>(u"browser-tree-"_qs + QString::fromUtf8(folder))->isVisibleTo(tree))
            << folder;
    }
}

// Makes the older of two overlapping refreshes answer last, and checks that its late reply does
// not overwrite the newer files.
TEST_F(Browser, OnlyTheLatestOfTwoRefreshesApplies)
{
    serve(Json::array());
    auto* screen = openBrowser();
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("getR2ProjectManifest",
                   local::Reply::result(manifest(Json::array({entry("old", "old.jpg", "raw_photos")}))).heldBy(hold));
    service.script("getR2ProjectManifest",
                   local::Reply::result(manifest(Json::array({entry("new", "new.jpg", "raw_photos")}))));
    auto* refresh = refreshOf(screen);
    refresh->click();
    // The second click must wait until the held reply has been reached. This ties "old" to the
    // first refresh and leaves "new" for the second.
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    refresh->click();
    ASSERT_TRUE(waitUntil([&] { return !screen->_loading(); }));
    // One generation for the opening load and one for each click, so a load can tell that it has
    // been overtaken.
    EXPECT_EQ(screen->_loadGeneration(), 3);
    hold->release();
    // Three requests are the opening load and both refreshes. The pause after it gives the
    // released reply time to arrive and, if it were wrongly applied, to replace "new".
    ASSERT_TRUE(waitUntil([&] { return service.requestsTo("/getR2ProjectManifest").size() == 3; }));
    processEvents(std::chrono::milliseconds(200));
    ASSERT_EQ(screen->_files().size(), 1u);
    EXPECT_EQ(screen->_files()[0].id, u"new"_qs);
    EXPECT_FALSE(screen->_loading());

    // A failed load shows its cleaned message with Try again; the count line stays.
    service.script("getR2ProjectManifest", local::Reply::error("The manifest is not ready."));
    refresh->click();
    ASSERT_TRUE(waitUntil([&] { return screen->_errorMessage().has_value(); }));
    EXPECT_EQ(label(screen, u"browser-error"_qs), u"The manifest is not ready."_qs);
    // The load before had one file, so a zero count shows that a failure does not leave the
    // earlier totals standing.
    EXPECT_EQ(label(screen, u"browser-count"_qs), u"0 files · 0 B"_qs);
    EXPECT_FALSE(screen->findChild<QWidget*>(u"browser-tree"_qs)->isVisibleTo(screen));
    serve(Json::array({entry("n", "n.jpg", "raw_photos")}));
    screen->findChild<QPushButton*>(u"browser-retry"_qs)->click();
    ASSERT_TRUE(waitUntil([&] { return !screen->_loading() && screen->_files().size() == 1; }));
    EXPECT_EQ(screen->_errorMessage(), std::nullopt);
}

TEST_F(Browser, NamesSortByLowerCaseThenIdAndZToAReversesBoth)
{
    // Lower-cased, "B.jpg" and "b.jpg" tie, so id 1 goes before id 2. The accented name sorts by
    // its UTF-16 unit, 0xE9, which is above every ASCII letter, so it comes last despite having
    // the lowest id.
    serve(Json::array({entry("2", "B.jpg", "raw_photos"), entry("1", "b.jpg", "raw_photos"),
                       entry("3", "a.jpg", "raw_photos"), entry("0", "\u00e9.jpg", "raw_photos")}));
    auto* screen = openBrowser(/*privateCollection=*/true);
    EXPECT_EQ(keys(screen), (QStringList{u"browser-file-3"_qs, u"browser-file-1"_qs, u"browser-file-2"_qs,
                                         u"browser-file-0"_qs}));
    auto* sort = screen->findChild<QPushButton*>(u"browser-sort"_qs);
    EXPECT_EQ(sort->text(), u"Name: A–Z"_qs);
    sort->click();
    EXPECT_EQ(sort->text(), u"Name: Z–A"_qs);
    // The exact mirror of 3, 1, 2, 0. Sorting downwards by name alone would have kept 1 before 2
    // within the tie.
    EXPECT_EQ(keys(screen), (QStringList{u"browser-file-0"_qs, u"browser-file-2"_qs, u"browser-file-1"_qs,
                                         u"browser-file-3"_qs}));
    // The list view lists the same order.
    screen->findChild<QToolButton*>(u"browser-list-view"_qs)->click();
    EXPECT_FALSE(screen->_gridView());
    EXPECT_TRUE(screen->findChild<QListView*>(u"browser-list"_qs)->isVisibleTo(screen));
    EXPECT_EQ(keys(screen).front(), u"browser-file-0"_qs);
}

// The dialog must page through the list as it was when the file was opened: ten matches of the
// search, not the eleven files of the collection.
TEST_F(Browser, ThePreviewPagesThroughTheListAsShown)
{
    Json files = Json::array();
    for (int i = 0; i < 10; ++i) files.push_back(entry("p-" + std::to_string(i), "photo " + std::to_string(i) + ".jpg", "raw_photos"));
    files.push_back(entry("q-x", "other.jpg", "raw_photos"));
    serve(files);
    auto* screen = openBrowser(/*privateCollection=*/true);
    search(screen, u"photo"_qs);
    // Only the preview's own asks count from here.
    ASSERT_TRUE(waitUntil([&] { return service.requestsTo("/getR2FileUrl").size() >= 10; }));
    processEvents(std::chrono::milliseconds(200));
    service.clearRequests();
    tap(screen, u"browser-file-p-2"_qs);
    ProjectFilePreviewDialog* dialog = previewShown();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->content()->objectName(), u"file-preview-p-2"_qs);
    EXPECT_TRUE(label(dialog, u"preview-info"_qs).startsWith(u"3 of 10 · "_qs));
    EXPECT_EQ(dialog->findChild<QWidget*>(u"preview-shared-by"_qs), nullptr) << "a private collection";

    // The arrows follow the filtered, sorted order; the ends have no action.
    QTest::keyClick(dialog, Qt::Key_Right);
    processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(dialog->content()->objectName(), u"file-preview-p-3"_qs);
    // More presses than needed: six go from p-3 to p-9, and the other six must do nothing rather
    // than wrap round to the start.
    for (int i = 0; i < 12; ++i) QTest::keyClick(dialog, Qt::Key_Right);
    processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(dialog->content()->objectName(), u"file-preview-p-9"_qs);
    EXPECT_TRUE(label(dialog, u"preview-info"_qs).startsWith(u"10 of 10 · "_qs));
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u"preview-next"_qs)->isEnabled());
    // A search behind the dialog changes nothing of its list.
    search(screen, QString());
    for (int i = 0; i < 12; ++i) QTest::keyClick(dialog, Qt::Key_Left);
    processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(dialog->content()->objectName(), u"file-preview-p-0"_qs);
    EXPECT_TRUE(label(dialog, u"preview-info"_qs).startsWith(u"1 of 10 · "_qs));
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u"preview-previous"_qs)->isEnabled());

    // Ten files shown, ten preview addresses asked: paging back asked nothing.
    ASSERT_TRUE(waitUntil([&] { return previewRequests() >= 10; }));
    processEvents(std::chrono::milliseconds(100));
    // Going right asks for p-2 to p-9, eight addresses, and going left adds only p-1 and p-0. The
    // pause before lets any surplus request show up.
    EXPECT_EQ(previewRequests(), 10u);
    dialog->reject();
}

TEST_F(Browser, CountLinesAndTheEmptyFolder)
{
    serve(Json::array());
    auto* screen = openBrowser();
    EXPECT_EQ(label(screen, u"browser-count"_qs), u"0 files · 0 B"_qs);
    EXPECT_EQ(label(screen, u"browser-empty"_qs), u"This folder has no files yet."_qs);

    serve(Json::array({entry("a", "a.jpg", "raw_photos", 1500), entry("b", "b.jpg", "signature_fb", 25)}));
    refreshOf(screen)->click();
    ASSERT_TRUE(waitUntil([&] { return !screen->_loading() && screen->_files().size() == 2; }));
    // 1525 bytes here and 1500 in the raw folder both round to 1.5 KB, so it is the file count
    // that tells the two lines apart.
    EXPECT_EQ(label(screen, u"browser-count"_qs), u"2 files · 1.5 KB"_qs);
    tap(screen, u"browser-folder-raw"_qs);
    EXPECT_EQ(label(screen, u"browser-count"_qs), u"1 file · 1.5 KB"_qs);
    search(screen, u"b"_qs);
    EXPECT_EQ(label(screen, u"browser-count"_qs), u"0 matching files · 0 B"_qs) << "a search looks in the open folder";
    search(screen, u"A"_qs);
    EXPECT_EQ(label(screen, u"browser-count"_qs), u"1 matching file · 1.5 KB"_qs);
    screen->_openFolder(std::nullopt);
    // At the root the search covers both files again, and the extension is part of the name it
    // matches.
    search(screen, u"b.JPG"_qs);
    EXPECT_EQ(label(screen, u"browser-count"_qs), u"1 matching file · 25 B"_qs);
    EXPECT_EQ(clientCountText(1, 0, true), u"1 matching file · 0 B"_qs);
}

TEST_F(Browser, APrivateCollectionIsOneFlatListWithoutSharedByCrumbsOrTree)
{
    serve(fourteen());
    auto* screen = openBrowser(/*privateCollection=*/true);
    // These two widgets are not created at all for a private collection, whereas the tree exists
    // and is merely hidden, hence the different checks.
    EXPECT_EQ(screen->findChild<QWidget*>(u"browser-shared-by"_qs), nullptr);
    EXPECT_EQ(screen->findChild<QWidget*>(u"browser-crumb-root"_qs), nullptr);
    EXPECT_FALSE(screen->findChild<QWidget*>(u"browser-tree"_qs)->isVisibleTo(screen));
    const QStringList shown = keys(screen);
    EXPECT_EQ(shown.size(), 14);
    EXPECT_FALSE(shown.join(u' ').contains(u"folder"_qs));
    // Opening a folder must have no effect here: a flat page has no crumbs or tree to lead back
    // out of it.
    screen->_openFolder(u"raw"_qs);
    EXPECT_EQ(screen->_folderId(), std::nullopt);
}

TEST_F(Browser, ACopyInPersonalSpaceIsNamedSoInTheCrumbs)
{
    serve(fourteen());
    // Only the space type differs from an ordinary shared project. It replaces the label passed to
    // open() in the crumbs, while the tree still depends on the private flag.
    spaceType = u"personal"_qs;
    auto* screen = openBrowser();
    EXPECT_EQ(screen->findChild<QToolButton*>(u"browser-crumb-space"_qs)->text(), u"Personal Space"_qs);
    EXPECT_TRUE(screen->findChild<QWidget*>(u"browser-tree"_qs)->isVisibleTo(screen)) << "shared, not private";
}

TEST_F(Browser, OutsideTextIsShownAsItStands)
{
    serve(Json::array({entry("a", "<b>x</b><img src=\"file:///etc/passwd\">.jpg", "raw_photos")}));
    auto* screen = openBrowser();
    for (QLabel* shown : screen->findChildren<QLabel*>()) {
        // With Qt's default AutoText a label renders text that looks like HTML, so a file or
        // creator name could change the page or pull in a local image. Each label with text must
        // therefore be set to plain text.
        if (!shown->text().isEmpty()) EXPECT_EQ(shown->textFormat(), Qt::PlainText)
                << shown->objectName().toStdString() << " " << shown->text().toStdString();
    }
    EXPECT_EQ(label(screen, u"browser-shared-by"_qs), u"Shared by: Ana & <i>Co</i>"_qs);
    // The crumbs are buttons, which the loop over labels does not reach, so their text is compared
    // directly.
    EXPECT_EQ(screen->findChild<QToolButton*>(u"browser-crumb-root"_qs)->text(),
              u"Summer <b>x</b><img src=\"file:///etc/passwd\">"_qs);
    tap(screen, u"browser-folder-raw"_qs);
    tap(screen, u"browser-folder-photos"_qs);
    tap(screen, u"browser-file-a"_qs);
    ProjectFilePreviewDialog* dialog = previewShown();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(label(dialog, u"preview-title"_qs), u"<b>x</b><img src=\"file:///etc/passwd\">.jpg"_qs);
    EXPECT_EQ(label(dialog, u"preview-shared-by"_qs), u"Shared by: Ana & <i>Co</i>"_qs);
    for (QLabel* shown : dialog->findChildren<QLabel*>()) {
        if (!shown->text().isEmpty()) EXPECT_EQ(shown->textFormat(), Qt::PlainText)
                << shown->objectName().toStdString() << " " << shown->text().toStdString();
    }
    dialog->reject();
}

// Address requests are cached per file: changing view, order, search or size reuses them, and only
// a new load asks again. The log is not cleared, so six files give 6 and then 12.
TEST_F(Browser, ThumbnailAddressesAreAskedOncePerFilePerLoad)
{
    Json files = Json::array();
    for (int i = 0; i < 6; ++i) {
        files.push_back(entry("t-" + std::to_string(i), "t" + std::to_string(i) + ".jpg", "signature_full"));
    }
    serve(files);
    auto* screen = openBrowser(/*privateCollection=*/true);
    auto asked = [&] { return service.requestsTo("/getR2FileUrl").size(); };
    ASSERT_TRUE(waitUntil([&] { return asked() == 6; }));
    screen->findChild<QToolButton*>(u"browser-list-view"_qs)->click();
    screen->findChild<QPushButton*>(u"browser-sort"_qs)->click();
    search(screen, u"t1"_qs);
    search(screen, QString());
    screen->findChild<QToolButton*>(u"browser-grid-view"_qs)->click();
    window->resize(900, 700);
    processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(asked(), 6u);

    serve(files);
    refreshOf(screen)->click();
    ASSERT_TRUE(waitUntil([&] { return asked() == 12; }));
    processEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(asked(), 12u);
}

TEST_F(Browser, TwoThousandFilesAskOnlyForWhatIsShownAndNeverTwice)
{
    Json files = Json::array();
    for (int i = 0; i < 2000; ++i) {
        // Starting at 10000 gives every id and name five digits, so text order equals numeric
        // order.
        files.push_back(entry("t-" + std::to_string(10000 + i), "shot " + std::to_string(10000 + i) + ".jpg",
                              "signature_full"));
    }
    serve(files);
    auto* screen = openBrowser(/*privateCollection=*/true);
    auto asked = [&] { return service.requestsTo("/getR2FileUrl").size(); };
    ASSERT_TRUE(waitUntil([&] { return asked() > 0; }));
    processEvents(std::chrono::milliseconds(300));
    RecordProperty("askedBeforeScrolling", int(asked()));
    // A bound rather than an exact number, since how many tiles are on show depends on the layout;
    // it is far below 2000, which asking for every file would reach.
    EXPECT_LT(asked(), 50u) << "before scrolling";

    // Both views, both orders and a scroll to the end: each file asked once at most.
    screen->findChild<QToolButton*>(u"browser-list-view"_qs)->click();
    processEvents(std::chrono::milliseconds(100));
    // Jumps straight to the end, so the rows in between are not shown and should cost no request.
    screen->findChild<QListView*>(u"browser-list"_qs)->scrollToBottom();
    processEvents(std::chrono::milliseconds(100));
    screen->findChild<QPushButton*>(u"browser-sort"_qs)->click();
    screen->findChild<QToolButton*>(u"browser-grid-view"_qs)->click();
    processEvents(std::chrono::milliseconds(100));
    screen->findChild<QListView*>(u"browser-grid"_qs)->scrollToBottom();
    processEvents(std::chrono::milliseconds(300));
    std::set<std::string> ids;
    for (const auto& request : service.requestsTo("/getR2FileUrl")) ids.insert((*request.json())["data"]["fileId"]);
    RecordProperty("askedAfterBothViewsAndScrolls", int(asked()));
    // The set drops repeated ids, so equal sizes mean that no id occurs twice in the log.
    EXPECT_EQ(ids.size(), asked()) << "no file asked twice";
    EXPECT_LT(asked(), 200u);
}

// Leaves the page while a preview and a save dialog are both open on top of it. Both must go with
// the page, and no transfer may have started.
TEST_F(Browser, HomeClosesThePreviewAndSaveAsAbove)
{
    // CON is a reserved device name on Windows; downloading this file brings up the save dialog,
    // which gives the test its second open dialog.
    const DesktopDownloadFile con = image("CON.jpg", test::jpegBytes(64, 64), "raw_photos");
    auto* screen = openBrowser();
    tap(screen, u"browser-folder-raw"_qs);
    tap(screen, u"browser-folder-photos"_qs);
    tap(screen, u"browser-file-"_qs + con.id);
    ProjectFilePreviewDialog* dialog = previewShown();
    ASSERT_TRUE(dialog);
    // The folder answer has to be in place before the click, because the download asks the picker
    // for it.
    picker->answerFolder(root);
    click(dialog, u"preview-download"_qs);
    ASSERT_TRUE(waitUntil([&] { return shown<SaveFilenameDialog>() != nullptr; }));
    EXPECT_TRUE(dialog->isBusy());

    // Closing may also delete the dialogs. A QPointer turns null in that case, so the checks below
    // accept either a deleted or a hidden dialog.
    QPointer<QDialog> preview = dialog;
    QPointer<QDialog> saveAs = shown<SaveFilenameDialog>();
    // Home is the second title action, after help and legal; the name check guards against a
    // change of that order.
    auto* homeButton = qobject_cast<QToolButton*>(screen->titleActions().at(1));
    ASSERT_TRUE(homeButton);
    EXPECT_EQ(homeButton->objectName(), u"browser-home"_qs);
    // click() triggers the button directly, so it works even with a modal dialog in front.
    homeButton->click();
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 0; }));
    processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(!preview || !preview->isVisible());
    EXPECT_TRUE(!saveAs || !saveAs->isVisible());
    EXPECT_EQ(shown<QDialog>(), nullptr);
    EXPECT_EQ(transfers(), 0u);
}

// Saves pictures of the root, grid, list and preview. It checks only that each was written, not
// what it looks like.
TEST_F(Browser, Snapshots)
{
    Json files = Json::array();
    const char* names[] = {"Golden hour.jpg", "Portrait — studio B.jpg", "Beach walk with a very long name that wraps.jpg",
                           "Close-up.jpg", "Wide.jpg", "Detail.jpg"};
    for (int i = 0; i < 6; ++i) {
        // These six have real image data behind their ids, so thumbnails and the preview can draw;
        // the raw and video entries added later are listed by manifest alone.
        const DesktopDownloadFile shot =
            image(names[i], test::jpegBytes(640, 420, std::uint32_t(i + 2)), "signature_insta");
        files.push_back(entry(shot.id.toStdString(), shot.name.toStdString(), "signature_insta", shot.size));
        files.back()["contentType"] = "image/jpeg";
    }
    files.push_back(entry("raw-1", "IMG_0001.CR3", "raw_photos", 48'000'000));
    files.push_back(entry("vid-1", "Clip.mov", "raw_videos", 812'000'000));
    serve(files);
    auto* screen = openBrowser();
    EXPECT_FALSE(test::saveScreenshot(window.get(), u"file_browser_root"_qs, QSize(1280, 720)).isEmpty());
    tap(screen, u"browser-folder-signature"_qs);
    tap(screen, u"browser-folder-instagram"_qs);
    // Waits for the first picture's data to be requested, not just its address; the pause after it
    // leaves time for the thumbnails to be decoded and painted.
    ASSERT_TRUE(waitUntil([&] { return service.requestsTo("/storage/" + files[0]["id"].get<std::string>()).size() > 0; }));
    processEvents(std::chrono::milliseconds(600));
    EXPECT_FALSE(test::saveScreenshot(window.get(), u"file_browser_grid"_qs, QSize(1280, 720)).isEmpty());
    screen->findChild<QToolButton*>(u"browser-list-view"_qs)->click();
    processEvents(std::chrono::milliseconds(200));
    EXPECT_FALSE(test::saveScreenshot(window.get(), u"file_browser_list"_qs, QSize(1280, 720)).isEmpty());

    tap(screen, u"browser-file-"_qs + QString::fromStdString(files[0]["id"].get<std::string>()));
    ProjectFilePreviewDialog* dialog = previewShown();
    ASSERT_TRUE(dialog);
    // The dialog is visible before its picture has arrived, so a snapshot taken without this wait
    // could miss the image.
    ASSERT_TRUE(waitUntil([&] { return dialog->content()->viewer()->hasImage(); }));
    processEvents(std::chrono::milliseconds(100));
    EXPECT_FALSE(test::saveScreenshot(dialog, u"file_preview"_qs).isEmpty());
    dialog->reject();
}

} // namespace
} // namespace vorqa
