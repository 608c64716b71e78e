/*
 * Drives the file manager page through its buttons, tabs and dialogs against a local service with
 * scripted replies, then checks the requests that arrived and the state the page ended in. A test
 * seeds files and scripts its first replies before opening the page, because opening it starts the
 * first reload. Actions run as detached coroutines, so a test pumps events until a dialog, a flag
 * or an answer appears, and only then clicks or checks. Where nothing more may happen, events are
 * pumped for a fixed time before the check.
 */
#include "vorqa_uploader/screens/creator_file_manager.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>

#include "platform/async.h"
#include "platform/clock.h"
#include "vorqa_uploader/screens/file_screens_test_fixture.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::processEvents;
using test::runTask;
using test::saveScreenshot;
using test::waitUntil;
using namespace std::chrono_literals;

// 24 hours exactly, so expiry offsets built from it don't depend on calendar days or the time
// zone.
constexpr std::int64_t dayMs = 86'400'000;

// Holds one project, the files seeded for it and the open page. Tests refer to seeded files by
// their index, so the order of seeding matters.
class FileManagerTest : public test::FileScreens {
protected:
    void SetUp() override
    {
        FileScreens::SetUp();
        project.id = projectId;
        project.name = QStringLiteral("Lakeside wedding");
    }
    void TearDown() override
    {
        // One test pins the clock; clearing it here keeps that fixed time from leaking into the
        // tests that run after it.
        Clock::set(std::nullopt);
        FileScreens::TearDown();
    }

    // A001.CR3, a001.jpg, B002.jpg, C003.NEF, in this order.
    void seedFour()
    {
        // A001.CR3 and a001.jpg share the stem a001 and so form an original with its edit.
        // B002.jpg is an edit without an original, C003.NEF an original without an edit.
        files = {seed("A001.CR3", std::string(3000, 'a'), true, "raw_photos"),
                 seed("a001.jpg", std::string(1000, 'b'), true, "signature_insta"),
                 seed("B002.jpg", std::string(1200, 'c'), true, "signature_insta"),
                 seed("C003.NEF", std::string(4000, 'd'), true, "raw_photos")};
    }

    // Pushes a new page and returns once its first reload has ended. Replies for that reload must
    // be scripted before the call, and files seeded before it.
    CreatorFileManagerScreen* openScreen()
    {
        screen = new CreatorFileManagerScreen(backend, project);
        // The lambda captures nothing and takes all it needs as parameters: those are copied into
        // the coroutine's frame, while captures would die with the temporary lambda at the end of
        // this statement.
        startDetached([](ui::Navigator* nav, QWidget* page, QString title) -> QCoro::Task<void> {
            co_await nav->push(page, title);
        }(navigator, screen, project.name + QStringLiteral(" files")));
        // The pointer is tested first because it turns null if the page is deleted while events
        // are pumped. EXPECT is used since ASSERT can't return from a function with a result.
        EXPECT_TRUE(waitUntil([&] { return screen && !screen->_loadingFiles; }));
        return screen;
    }

    // The payloads of the move requests, in the order the service lists them. The arguments sit
    // under "data" in the request body.
    std::vector<Json> trashCalls() const
    {
        std::vector<Json> calls;
        for (const auto& request : service.requestsTo("/trashCreatorFile")) calls.push_back((*request.json())["data"]);
        return calls;
    }
    // Counts reloads from outside: a reload asks for the manifest once, so a difference of one
    // between two readings means one reload.
    std::size_t manifestCalls() const { return service.requestsTo("/getR2ProjectManifest").size(); }

    // Pumps events until a dialog of this name is shown. The result of the wait is dropped, so a
    // timeout returns null and the caller has to check for it.
    static QDialog* waitDialog(const QString& name)
    {
        QDialog* dialog = nullptr;
        waitUntil([&] { return (dialog = shown<QDialog>(name)) != nullptr; });
        return dialog;
    }
    // Searches the whole widget tree, hidden pages included, so the trash rows can be read while
    // the Files tab is in front.
    static QStringList texts(QWidget* root, const QString& name)
    {
        QStringList found;
        for (QLabel* label : root->findChildren<QLabel*>(name)) found << label->text();
        return found;
    }
    // An entry as the trash listing sends it; expiresAt is in milliseconds since the epoch.
    static Json trashEntry(const std::string& id, const std::string& name, std::int64_t bytes, std::int64_t expiresAt)
    {
        return Json{{"id", id}, {"rootName", name}, {"totalBytes", bytes}, {"expiresAt", expiresAt}};
    }

    UploaderProject project;
    std::vector<DesktopDownloadFile> files;
    // A guarded pointer: it becomes null when the page is destroyed, rather than dangling.
    QPointer<CreatorFileManagerScreen> screen;
};

TEST_F(FileManagerTest, DaysRemainingAreWholeDaysClampedToThirty)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000LL);
    // Pinned before the page opens, so the rows count their days from exactly the moment the
    // expiries below are built on.
    Clock::set(now);
    const std::int64_t at = now.toMSecsSinceEpoch();
    // Against the pinned time: 29 days and 23 hours is cut to 29, five seconds ago gives 0, 45
    // days is capped at 30, and an expiry of 0 lies in 1970 and gives 0.
    service.script("listCreatorTrash",
                   Reply::result({{"items", Json::array({trashEntry("t1", "Soon.CR3", 2048, at + 29 * dayMs + 23 * 3'600'000),
                                                         trashEntry("t2", "Past.CR3", 10, at - 5000),
                                                         trashEntry("t3", "Far.CR3", 1'500'000, at + 45 * dayMs),
                                                         trashEntry("t4", "Zero.CR3", 0, 0)})}}));
    seedFour();
    openScreen();
    ASSERT_EQ(screen->_trashItems.size(), 4u);
    const QStringList subtitles = texts(screen, QStringLiteral("trash-subtitle"));
    // Stops the test on a wrong row count, since the loop below indexes the list up to 3.
    ASSERT_EQ(subtitles.size(), 4);
    // In the order of the reply, so this also checks that the rows keep that order.
    const std::vector<int> expected{29, 0, 30, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(subtitles[i].endsWith(QStringLiteral(" \u00b7 ") + QString::number(expected[i]) +
                                          QStringLiteral(" days remaining")))
            << subtitles[i].toStdString();
    }
    // Sizes are decimal: 1,500,000 bytes read as 1.5 MB.
    EXPECT_TRUE(subtitles[2].startsWith(QStringLiteral("1.5 MB")));
    // A daylight-saving change between now and the expiry moves nothing: milliseconds are counted.
    EXPECT_EQ(CreatorFileManagerScreen::_daysRemaining(now.addMSecs(30 * dayMs - 1), now), 29);
    // An expiry that isn't a valid date counts as already due.
    EXPECT_EQ(CreatorFileManagerScreen::_daysRemaining(QDateTime(), now), 0);

    auto* tabs = screen->findChild<QTabBar*>(QStringLiteral("file-manager-tabs"));
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Trash \u00b7 30 days"));
    saveScreenshot(window.get(), QStringLiteral("file_manager_files"));
    tabs->setCurrentIndex(1);
    processEvents(30ms);
    saveScreenshot(window.get(), QStringLiteral("file_manager_trash"));
}

TEST_F(FileManagerTest, EmptyListsShowTheirTextsAndNoButtons)
{
    openScreen();
    EXPECT_TRUE(screen->findChild<QLabel*>(QStringLiteral("no-files"))->isVisible());
    EXPECT_FALSE(screen->findChild<QPushButton*>(QStringLiteral("move-all-button"))->isVisible());
    // A widget counts as visible only if its parents are too, so the Trash tab must be in front
    // before its text is checked.
    screen->findChild<QTabBar*>(QStringLiteral("file-manager-tabs"))->setCurrentIndex(1);
    EXPECT_TRUE(screen->findChild<QLabel*>(QStringLiteral("no-trash"))->isVisible());
    EXPECT_FALSE(screen->findChild<QPushButton*>(QStringLiteral("empty-trash-button"))->isVisible());
}

// Four files give three requests: a001.jpg travels with A001.CR3, whose request asks for the
// edits, and gets none of its own.
TEST_F(FileManagerTest, MoveAllSendsOriginalsWithTheirEditsUnderOneGroup)
{
    seedFour();
    openScreen();
    ASSERT_EQ(screen->_files.size(), 4u);
    click(screen, QStringLiteral("move-all-button"));
    QDialog* dialog = waitDialog(QStringLiteral("move-all-dialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(texts(dialog, QStringLiteral("choice-text"))
                    .first()
                    .startsWith(QStringLiteral("4 files will be removed from the recipient gallery")));
    click(dialog, QStringLiteral("confirm-yes"));
    // The third request arriving isn't the end: the page still has to drop its busy key and finish
    // the reload before its lists can be checked.
    ASSERT_TRUE(waitUntil([&] {
        return trashCalls().size() == 3 && !screen->_busyKeys.contains(QStringLiteral("move-all")) && !screen->_loadingFiles;
    }));

    const std::vector<Json> calls = trashCalls();
    ASSERT_EQ(calls.size(), 3u);
    // An original asks for its edits even if it has none, as C003.NEF does. B002.jpg, an edit on
    // its own, goes with the flag off.
    const std::vector<std::pair<QString, bool>> expected{{files[0].id, true}, {files[2].id, false}, {files[3].id, true}};
    // Read with an empty default, so a missing group fails the checks below instead of throwing.
    const std::string group = calls[0].value("notificationGroupId", std::string());
    EXPECT_TRUE(QString::fromStdString(group).startsWith(QStringLiteral("folder_p1_"))) << group;
    // Demands at least 16 digits after the prefix; a count in milliseconds has 13 and would fail.
    EXPECT_GT(group.size(), std::string("folder_p1_").size() + 15) << "microseconds since the epoch";
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(QString::fromStdString(calls[i]["fileId"].get<std::string>()), expected[i].first) << i;
        EXPECT_EQ(calls[i]["includeSignatureEdits"].get<bool>(), expected[i].second) << i;
        EXPECT_EQ(calls[i].value("notificationGroupId", std::string()), group) << i;
    }
    // Three items for four files: the edit lies in the same trash item as its original.
    EXPECT_EQ(screen->_trashItems.size(), 3u);
}

TEST_F(FileManagerTest, MoveAllStopsAtTheFirstFailureThenReloadsAndShowsIt)
{
    files = {seed("A.CR3", "aaaa", true, "raw_photos"), seed("B.CR3", "bbbb", true, "raw_photos"),
             seed("C.CR3", "cccc", true, "raw_photos")};
    openScreen();
    // Replies are used up in the order scripted: the first move goes through after the pause, the
    // second fails.
    service.script("trashCreatorFile", Reply::pause());
    service.script("trashCreatorFile", Reply::error("The file is locked."));
    // Opening the page has already asked for the manifest, so only the increase from here on
    // counts.
    const std::size_t loadsBefore = manifestCalls();
    click(screen, QStringLiteral("move-all-button"));
    click(waitDialog(QStringLiteral("move-all-dialog")), QStringLiteral("confirm-yes"));
    ASSERT_TRUE(waitUntil([&] { return screen->_loadError.has_value(); }));
    EXPECT_FALSE(screen->_busyKeys.contains(QStringLiteral("move-all")));
    // Leaves time for a wrongly sent third request to arrive before the requests are counted.
    processEvents(100ms);
    EXPECT_EQ(trashCalls().size(), 2u) << "the third is not sent";
    EXPECT_EQ(manifestCalls(), loadsBefore + 1);
    ASSERT_EQ(screen->_files.size(), 2u) << "the first moved, the reload shows it";
    EXPECT_EQ(screen->_loadError, std::optional<QString>(QStringLiteral("The file is locked.")));
    auto* banner = screen->findChild<QLabel*>(QStringLiteral("file-manager-error"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), QStringLiteral("The file is locked."));
}

TEST_F(FileManagerTest, TheCheckBoxIsOfferedForOriginalsOnlyAndDecliningSendsNothing)
{
    seedFour();
    openScreen();
    // A Signature Edit: no check box; Cancel answers false and sends nothing.
    std::optional<bool> answer;
    // The empty optional means the task is still running. The task writes through a pointer to
    // this local, so the test waits for the answer before going on.
    startDetached([](auto ctx, auto be, auto file, auto* out) -> QCoro::Task<void> {
        *out = co_await _confirmAndTrashFile(ctx, be, file, QStringLiteral("p1"));
    }(screen->context(), backend, files[1], &answer));
    QDialog* edit = waitDialog(QStringLiteral("trash-file-dialog"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->findChild<QCheckBox*>(), nullptr);
    EXPECT_EQ(texts(edit, QStringLiteral("choice-text")).first(),
              QStringLiteral("a001.jpg and its preview files will remain recoverable for 30 days."));
    click(edit, QStringLiteral("confirm-cancel"));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(trashCalls().empty());

    // An original: the box, unchecked; checking it sends the edits along.
    answer.reset();
    startDetached([](auto ctx, auto be, auto file, auto* out) -> QCoro::Task<void> {
        *out = co_await _confirmAndTrashFile(ctx, be, file, QStringLiteral("p1"));
    }(screen->context(), backend, files[0], &answer));
    QDialog* original = waitDialog(QStringLiteral("trash-file-dialog"));
    ASSERT_TRUE(original);
    auto* box = original->findChild<QCheckBox*>(QStringLiteral("include-signature-edits"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->text(), QStringLiteral("Also move matching Signature Edits"));
    processEvents(30ms);
    saveScreenshot(original, QStringLiteral("file_manager_trash_original"));
    box->setChecked(true);
    click(original, QStringLiteral("confirm-yes"));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    const std::vector<Json> calls = trashCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(QString::fromStdString(calls[0]["fileId"].get<std::string>()), files[0].id);
    EXPECT_TRUE(calls[0]["includeSignatureEdits"].get<bool>());
    // A single move belongs to no group, so the field is left out altogether.
    EXPECT_FALSE(calls[0].contains("notificationGroupId"));
}

TEST_F(FileManagerTest, AGoneContextAnswersFalse)
{
    // A context over no widget stands for a page that has gone. The call must end by itself with
    // false, as no dialog is there to be answered.
    auto context = ui::UiContext::create(nullptr);
    DesktopDownloadFile file;
    file.id = QStringLiteral("f1");
    EXPECT_FALSE(runTask(_confirmAndTrashFile(context, backend, file, projectId)));
    EXPECT_TRUE(trashCalls().empty());
}

TEST_F(FileManagerTest, MovingFromThePreviewRefusesABusyFileAndPassesFailuresOn)
{
    seedFour();
    openScreen();
    const DesktopDownloadFile file = files[2];
    // The file's id is its busy key. Setting it by hand imitates an action already running on this
    // file, which must be refused before a dialog opens.
    screen->_busyKeys.insert(file.id);
    EXPECT_FALSE(runTask(screen->_moveToTrash(file, true))) << "busy";
    EXPECT_TRUE(trashCalls().empty());
    screen->_busyKeys.remove(file.id);

    service.script("trashCreatorFile", Reply::error("Storage is busy."));
    std::optional<std::string> failure;
    // Started from the preview, the move rethrows its failure. Success would store an empty
    // string, so the wait ends either way and the text check below tells them apart.
    startDetached([](CreatorFileManagerScreen* s, DesktopDownloadFile f, auto* out) -> QCoro::Task<void> {
        try {
            co_await s->_moveToTrash(f, true);
            *out = "";
        } catch (const std::exception& error) {
            *out = error.what();
        }
    }(screen, file, &failure));
    // The key is already held while the question is open, so a second action on the file is
    // refused before the first is answered.
    ASSERT_TRUE(waitUntil([&] { return screen->_busyKeys.contains(file.id) && shown<QDialog>(u"trash-file-dialog"_qs); }));
    click(shown<QDialog>(u"trash-file-dialog"_qs), QStringLiteral("confirm-yes"));
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_NE(failure->find("Storage is busy."), std::string::npos) << *failure;
    EXPECT_FALSE(screen->_loadError) << "the preview shows it, not the banner";
    EXPECT_FALSE(screen->_busyKeys.contains(file.id));

    // From the list the same failure goes to the banner.
    service.script("trashCreatorFile", Reply::error("Storage is busy."));
    // Started from the list, the move catches the failure itself: the caller gets false and the
    // text goes to the page's load error.
    std::optional<bool> answer;
    startDetached([](CreatorFileManagerScreen* s, DesktopDownloadFile f, auto* out) -> QCoro::Task<void> {
        *out = co_await s->_moveToTrash(f);
    }(screen, file, &answer));
    click(waitDialog(u"trash-file-dialog"_qs), QStringLiteral("confirm-yes"));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(screen->_loadError, std::optional<QString>(QStringLiteral("Storage is busy.")));
}

TEST_F(FileManagerTest, TrashDialogsWriteSizesWithFormatBytes)
{
    service.script("listCreatorTrash",
                   Reply::result({{"items", Json::array({trashEntry("t1", "Ceremony.CR3", 1'500'000, 0),
                                                         trashEntry("t2", "Vows.CR3", 2'000'000, 0)})}}));
    openScreen();
    ASSERT_EQ(screen->_trashItems.size(), 2u);
    startDetached(screen->_deletePermanently(screen->_trashItems[0]));
    QDialog* remove = waitDialog(u"delete-permanently-dialog"_qs);
    ASSERT_TRUE(remove);
    const QString text = texts(remove, QStringLiteral("choice-text")).first();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Ceremony.CR3 cannot be recovered after this action.")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("1.5 MB will be freed only after R2 confirms deletion."))) << text.toStdString();
    click(remove, QStringLiteral("confirm-cancel"));
    // The first dialog must be gone before the second action starts, so the two questions never
    // overlap.
    ASSERT_TRUE(waitUntil([&] { return !shown<QDialog>(u"delete-permanently-dialog"_qs); }));

    startDetached(screen->_emptyTrash());
    QDialog* empty = waitDialog(u"empty-trash-dialog"_qs);
    ASSERT_TRUE(empty);
    // The total is summed over the items: 1.5 MB and 2.0 MB make 3.5 MB.
    EXPECT_EQ(texts(empty, QStringLiteral("choice-text")).first(),
              QStringLiteral("2 Trash items will be permanently deleted and cannot be recovered. Recipients can no "
                             "longer save them to Personal Space. 3.5 MB will be freed after R2 confirms every deletion."));
    click(empty, QStringLiteral("confirm-cancel"));
    // Gives the cancelled action time to run on, so a request sent by mistake would show up below.
    processEvents(30ms);
    EXPECT_TRUE(service.requestsTo("/permanentlyDeleteCreatorTrashItem").empty());
    EXPECT_TRUE(service.requestsTo("/emptyCreatorTrash").empty());
}

TEST_F(FileManagerTest, RestoreBringsTheFileBack)
{
    seedFour();
    openScreen();
    // Moves the file behind the page's back, so the page learns of it only through the reload that
    // follows.
    runTask(backend->trashCreatorFile(files[3].id, false, projectId));
    runTask(screen->_load());
    ASSERT_EQ(screen->_trashItems.size(), 1u);
    EXPECT_EQ(screen->_files.size(), 3u);
    screen->findChild<QTabBar*>(QStringLiteral("file-manager-tabs"))->setCurrentIndex(1);
    click(screen, QStringLiteral("restore-button"));
    // The trash list empties only through the reload after the restore, so all three conditions
    // together mark the end.
    ASSERT_TRUE(waitUntil([&] { return screen->_busyKeys.isEmpty() && !screen->_loadingFiles && screen->_trashItems.empty(); }));
    EXPECT_EQ(screen->_files.size(), 4u);
}

// Two reloads answering in reverse order: the older one changes nothing and never ends the loading
// of the newer one.
TEST_F(FileManagerTest, OnlyTheNewestReloadIsShown)
{
    seedFour();
    openScreen();
    auto first = std::make_shared<ReplyHold>();
    auto second = std::make_shared<ReplyHold>();
    service.script("getR2ProjectManifest", Reply::pause().heldBy(first));
    service.script("getR2ProjectManifest", Reply::pause().heldBy(second));
    startDetached(screen->_load());
    // The older request must have reached its hold before another reload starts; otherwise the two
    // could take each other's scripted reply.
    ASSERT_TRUE(waitUntil([&] { return first->reached(); }));
    runTask(backend->trashCreatorFile(files[2].id, false, projectId));
    startDetached(screen->_load());
    ASSERT_TRUE(waitUntil([&] { return second->reached(); }));
    second->release();
    ASSERT_TRUE(waitUntil([&] { return !screen->_loadingFiles; }));
    EXPECT_EQ(screen->_files.size(), 3u);
    EXPECT_EQ(screen->_trashItems.size(), 1u);
    // Puts the file back before the older reload may answer. Applied by mistake, that reload would
    // show four files, so three below proves it was dropped.
    runTask(backend->restoreCreatorTrashItem(screen->_trashItems[0].trashId));
    first->release();
    processEvents(200ms);
    EXPECT_EQ(screen->_files.size(), 3u) << "the older answer is dropped";
    EXPECT_FALSE(screen->_loadingFiles);
}

// While the older reload still runs, the newer one answering first leaves the older one without say.
TEST_F(FileManagerTest, AnOlderReloadEndingFirstKeepsTheNewerOneLoading)
{
    seedFour();
    openScreen();
    auto first = std::make_shared<ReplyHold>();
    auto second = std::make_shared<ReplyHold>();
    service.script("getR2ProjectManifest", Reply::pause().heldBy(first));
    service.script("getR2ProjectManifest", Reply::pause().heldBy(second));
    startDetached(screen->_load());
    ASSERT_TRUE(waitUntil([&] { return first->reached(); }));
    startDetached(screen->_load());
    ASSERT_TRUE(waitUntil([&] { return second->reached(); }));
    // Here the older reload ends first. It must leave the loading flag alone, which belongs to the
    // newer one still held.
    first->release();
    processEvents(200ms);
    EXPECT_TRUE(screen->_loadingFiles);
    second->release();
    ASSERT_TRUE(waitUntil([&] { return !screen->_loadingFiles; }));
    EXPECT_EQ(screen->_files.size(), 4u);
}

// A plain TEST without the fixture: both functions are static and need neither page nor service.
TEST(FileManagerRules, StemsAndCategoryLabels)
{
    struct Case {
        const char* name;
        const char* stem;
    };
    // Only the last dot counts, so archive.tar.gz keeps ".tar". A dot at the start cuts nothing,
    // while one at the end is dropped with the empty extension after it.
    for (const Case& c : {Case{"A001.CR3", "a001"}, Case{"a001.jpg", "a001"}, Case{"archive.tar.gz", "archive.tar"},
                          Case{"README", "readme"}, Case{".hidden", ".hidden"}, Case{"x.", "x"}}) {
        EXPECT_EQ(CreatorFileManagerScreen::_stem(QString::fromUtf8(c.name)), QString::fromUtf8(c.stem)) << c.name;
    }
    EXPECT_EQ(CreatorFileManagerScreen::_categoryLabel(u"raw_photos"_qs), u"Original photo"_qs);
    EXPECT_EQ(CreatorFileManagerScreen::_categoryLabel(u"signature_fb"_qs), u"Facebook & Status"_qs);
    // A category without a label of its own falls back to a general one.
    EXPECT_EQ(CreatorFileManagerScreen::_categoryLabel(u"other"_qs), u"File"_qs);
}

} // namespace
} // namespace vorqa
