/*
 * Exercises the upload panel by writing straight into the workspace state the fixture provides and
 * then reading back what the list or the widgets show. The helpers build the three kinds of list
 * input (local rows, scan entries, stored files) and turn the result into short strings to
 * compare. List-merging cases go through composeUploadList and need no window update, while widget
 * checks call refreshNow after changing a field, because a field write alone repaints nothing. The
 * later tests send drag events and scripted backend replies to cover intake and dismissal.
 */
#include "vorqa_uploader/screens/workspace/upload_test_fixture.h"

#include <QAbstractItemModel>
#include <QDragEnterEvent>
#include <QListView>
#include <QMimeData>
#include <QPushButton>

#include "platform/async.h"
#include "platform/ui/notice_bar.h"
#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

// The state picks the first part of the text, and an unknown or absent state falls back to "Needs
// attention". A non-empty reason follows after " · ", so waiting with "Queued" gives "Waiting for
// GPU processing · Queued". A flagged entry with the validation reason gets a sentence chosen by
// category instead, while needs_attention keeps its reason as sent.
TEST(ScanStatusRules, TextsByStateAndReason)
{
    struct Row {
        Json entry;
        QString text;
    };
    const Row rows[] = {
        {{{"state", "waiting"}}, "Waiting for GPU processing"},
        {{{"state", "checking"}}, "In GPU processing"},
        {{{"state", "ready"}}, "Ready for client"},
        {{{"state", "odd"}}, "Needs attention"},
        {Json::object(), "Needs attention"},
        {{{"state", "needs_attention"}, {"reason", ""}}, "Needs attention"},
        {{{"state", "waiting"}, {"reason", "Queued"}}, "Waiting for GPU processing · Queued"},
        {{{"state", "flagged"}, {"reason", "The file failed validation: x"}, {"category", "raw_videos"}},
         "Needs attention · Video processing failed. This file may be invalid or damaged."},
        {{{"state", "flagged"}, {"reason", "The file failed validation"}, {"category", "signature_insta"}},
         "Needs attention · Image processing failed. This file may be invalid or damaged."},
        {{{"state", "flagged"}, {"reason", "The file failed validation"}},
         "Needs attention · File processing failed. This file may be invalid or damaged."},
        {{{"state", "needs_attention"}, {"reason", "The file failed validation"}},
         "Needs attention · The file failed validation"},
        {{{"state", "flagged"}, {"reason", 42}}, "Needs attention · 42"},
    };
    // The rows have no names, so the dumped entry tells which one failed.
    for (const Row& row : rows) EXPECT_EQ(_scanStatus(row.entry), row.text) << row.entry.dump();
    EXPECT_TRUE(_isFailedScan({{"state", "flagged"}}));
    EXPECT_TRUE(_isFailedScan({{"state", "needs_attention"}}));
    // An unknown state reads "Needs attention" yet is not a failed scan, so the text alone must
    // not be used to decide failure.
    EXPECT_FALSE(_isFailedScan({{"state", "odd"}}));
}

class UploadPanelTest : public test::UploadFixture {
protected:
    // A nullopt id is a row that has no server id yet. Rows come out checked, so transferred and
    // failed are what sets the cases apart.
    static std::shared_ptr<UploadRow> row(const char* file, std::optional<QString> id, bool transferred, bool failed)
    {
        auto made = std::make_shared<UploadRow>();
        made->file = QString::fromLatin1(file);
        made->fileId = std::move(id);
        made->transferred = transferred;
        made->failed = failed;
        made->checked = true;
        return made;
    }
    // The size of 2,400,000 bytes is what the mixed-list test later expects as "2.4 MB".
    static DesktopDownloadFile stored(const char* id, const char* category = "signature_insta", const char* name = "s.jpg")
    {
        DesktopDownloadFile file;
        file.id = QString::fromLatin1(id);
        file.category = QString::fromLatin1(category);
        file.name = QString::fromLatin1(name);
        file.contentType = QStringLiteral("image/jpeg");
        file.size = 2'400'000;
        return file;
    }
    // The id is taken as Json so that a case can pass the number 7 or the string "7", which the
    // list must keep apart.
    static Json scan(Json id, const char* state, const char* category = "signature_insta")
    {
        Json entry{{"state", state}, {"category", category}, {"fileName", "scan.jpg"}};
        // A null id leaves the key out altogether, which gives the entry without an id that two of
        // the merge cases need.
        if (!id.is_null()) entry["id"] = id;
        return entry;
    }
    // The list as "row:<file>", "scan:<id>" and "file:<id>".
    QStringList listed() const
    {
        QStringList out;
        for (const UploadListItem& item : composeUploadList(*state())) {
            if (item.kind == UploadListItem::Kind::row) out << "row:" + item.row->file;
            // Dumping keeps the JSON type visible: the string "7" prints with quotes, the number 7
            // without, and a missing id prints as null.
            if (item.kind == UploadListItem::Kind::scan) out << "scan:" + QString::fromStdString(item.scan.value("id", Json()).dump());
            if (item.kind == UploadListItem::Kind::stored) out << "file:" + item.stored.id;
        }
        return out;
    }
    // Reports what the user sees in the list box: the first visible progress or empty-state label,
    // else "list", else an empty string. Hidden labels are skipped, since a widget may exist
    // without being shown.
    QString boxText() const
    {
        for (const char* name : {"upload-panel-progress", "upload-empty-title"}) {
            for (auto* label : window->findChildren<QLabel*>(QString::fromLatin1(name))) {
                if (label->isVisible()) return label->text();
            }
        }
        if (auto* list = find<QListView>(QStringLiteral("upload-list")); list && list->isVisible()) return "list";
        return {};
    }
    QWidget* dropArea() const { return find<QWidget>(QStringLiteral("upload-drop-area")); }
    QString title() const { return find<QLabel>(QStringLiteral("upload-title"))->text(); }

    // Delivers the event directly to the drop area, so no real pointer or window system drag is
    // needed. A type other than DragEnter or DragLeave is sent as a drop.
    void sendDrag(QEvent::Type type, const QList<QUrl>& urls = {QUrl::fromLocalFile("/tmp/x.jpg")})
    {
        // The event holds just a pointer to this data. A stack object is enough because sendEvent
        // returns after the handler has run.
        QMimeData data;
        data.setUrls(urls);
        QWidget* target = dropArea();
        const QPoint at = target->rect().center();
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        } else if (type == QEvent::DragLeave) {
            QDragLeaveEvent event;
            QApplication::sendEvent(target, &event);
        } else {
            QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        }
        // Queued work gets a moment to run before the refresh, so callers can check labels right
        // after this returns.
        processEvents(20ms);
        state()->refreshNow();
    }
};

// Each case fills the three sources and compares the merged order: rows first, then scan entries,
// then stored files, with one tile per file.
TEST_F(UploadPanelTest, TheListMergesRowsPendingScansAndStoredFiles)
{
    openCollection();
    // The two defaulted members come last so that most cases can leave them out and mean a shared
    // collection in the Instagram category.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<UploadRow>> rows;
        std::vector<Json> scans;
        std::vector<DesktopDownloadFile> files;
        QStringList listed;
        bool privateCollection = false;
        UploadCategory category = UploadCategory::instagram;
    };
    // A row that is transferred and not failed gives way to its scan entry or stored file; a
    // failed or unfinished row stands in front of them. So f1 is listed as its scan, while f2,
    // with a row, a flagged scan and a stored file, is listed as the row alone.
    const std::vector<Case> cases = {
        {"a done row with its pending entry: the entry stands for it",
         {row("done.jpg", "f1", true, false)}, {scan("f1", "checking")}, {}, {"scan:\"f1\""}},
        {"a failed transferred row hides its stored file and its failed scan",
         {row("bad.jpg", "f2", true, true)}, {scan("f2", "flagged")}, {stored("f2")}, {"row:bad.jpg"}},
        {"a done row whose file is stored goes; ready entries never show",
         {row("done.jpg", "f3", true, false)}, {scan("f3", "ready")}, {stored("f3")}, {"file:f3"}},
        {"a numeric id is its own entry", {}, {scan(7, "waiting"), scan("7", "waiting")}, {}, {"scan:7", "scan:\"7\""}},
        {"other categories stay out", {}, {scan("x", "waiting", "raw_photos")}, {stored("y", "raw_photos")}, {}},
        {"a private collection lists every category",
         {}, {scan("x", "waiting", "raw_photos")}, {stored("y", "raw_videos")}, {"scan:\"x\"", "file:y"}, true},
        {"facebook and status share their files",
         {}, {scan("s", "waiting", "signature_fb")}, {stored("t", "signature_fb")}, {"scan:\"s\"", "file:t"}, false,
         UploadCategory::status},
        {"a repeated id keeps its first place and the later value",
         {}, {scan("d", "waiting"), scan("e", "waiting"), scan("d", "checking")}, {stored("g"), stored("h"), stored("g")},
         {"scan:\"d\"", "scan:\"e\"", "file:g", "file:h"}},
        {"rows without an id: entries without one wait behind them",
         {row("new.jpg", std::nullopt, false, false)}, {scan(nullptr, "waiting")}, {}, {"row:new.jpg"}},
        {"an entry without an id shows when no row lacks one", {}, {scan(nullptr, "waiting")}, {}, {"scan:null"}},
        {"a dismissed id hides its row", {row("gone.jpg", "dismissed", true, true)}, {}, {}, {}},
        {"an unfinished row stands for its stored file", {row("up.jpg", "f9", false, false)}, {}, {stored("f9")},
         {"row:up.jpg"}},
    };
    // Set once for all cases; it matters just for the case whose row carries this id.
    state()->_dismissedScanIds = {QStringLiteral("dismissed")};
    for (const Case& c : cases) {
        // Every input is replaced for each case, so a private collection or another category does
        // not leak into the next one. No refresh is needed because listed() composes from the
        // state itself.
        UploaderProject project = *state()->_selectedProject;
        project.privateCollection = c.privateCollection;
        state()->_selectedProject = project;
        state()->_selectedCategory = c.category;
        state()->_uploadRows = c.rows;
        state()->_scanEntries = c.scans;
        state()->_storedContents.files = c.files;
        EXPECT_EQ(listed(), c.listed) << c.name;
    }
}

// Pins the breakpoint from both sides: 499 pixels stacks the cards above the drop area, 500 puts
// them beside it.
TEST_F(UploadPanelTest, CardsStandBesideTheDropAreaFrom500Wide)
{
    openCollection();
    // A separate panel, owned by the test, can be resized to the exact pixel without the window's
    // own layout interfering.
    std::unique_ptr<QWidget> panel(state()->_uploadWorkspace(QColor(0xD6, 0x29, 0x76),
                                                             {UploadCategory::instagram, UploadCategory::facebook}));
    panel->resize(499, 700);
    panel->show();
    // The geometry is meaningful only after the pending layout events have run, here and after the
    // second resize.
    processEvents(20ms);
    auto* cards = panel->findChild<QWidget*>(QStringLiteral("upload-cards"));
    auto* drop = panel->findChild<QWidget*>(QStringLiteral("upload-drop-area"));
    EXPECT_FALSE(panel->property("wide").toBool());
    EXPECT_LT(cards->geometry().bottom(), drop->geometry().top());
    panel->resize(500, 700);
    processEvents(20ms);
    EXPECT_TRUE(panel->property("wide").toBool());
    EXPECT_EQ(cards->width(), 216);
    // QRect::right() is the last pixel inside, one less than left plus width, hence the extra 1.
    // Cards from 0 with width 216 end at 215, so a drop area at 230 leaves 230 - 215 - 1 = 14.
    EXPECT_EQ(drop->geometry().left() - cards->geometry().right() - 1, 14);
}

// Follows one drop area through idle, highlighted, busy and idle again, ending with a drop that
// really starts an intake.
TEST_F(UploadPanelTest, DraggingHighlightsOnlyWhenIdleAndADropStartsTheIntake)
{
    openCollection();
    processEvents(100ms);
    test::saveScreenshot(window.get(), QStringLiteral("upload_panel_empty"));
    EXPECT_EQ(boxText(), "Drag files or folders here");
    EXPECT_EQ(title(), "INSTAGRAM UPLOAD");

    sendDrag(QEvent::DragEnter);
    EXPECT_TRUE(state()->_dragging);
    EXPECT_EQ(title(), "DROP TO UPLOAD");
    EXPECT_EQ(boxText(), "Release to start uploading");
    processEvents(200ms);
    test::saveScreenshot(window.get(), QStringLiteral("upload_panel_drag"));
    sendDrag(QEvent::DragLeave);
    EXPECT_FALSE(state()->_dragging);

    // The flag is set by hand, so the panel is busy without any transfer running that could end
    // midway through the checks.
    state()->_uploading = true;
    state()->refreshNow();
    sendDrag(QEvent::DragEnter);
    EXPECT_FALSE(state()->_dragging) << "busy: a drag entering is ignored";
    const QString photo = copyFixture("photo.jpg");
    sendDrag(QEvent::Drop, {QUrl::fromLocalFile(photo)});
    // This backend call serves as the sign that an intake began; a count of zero shows the drop
    // went no further.
    EXPECT_EQ(calls("getAcceptableUseStatus"), 0u) << "busy: a drop is ignored";
    state()->_uploading = false;
    state()->refreshNow();

    sendDrag(QEvent::DragEnter);
    sendDrag(QEvent::Drop, {QUrl::fromLocalFile(photo)});
    EXPECT_FALSE(state()->_dragging);
    // Both flags are already false before the intake gets going, so the check for a row is what
    // keeps this wait from ending at once.
    ASSERT_TRUE(waitUntil([&] { return !state()->_checking && !state()->_uploading && !state()->_uploadRows.empty(); }, 120s));
    EXPECT_EQ(state()->_uploadRows.front()->file, photo);
}

// Walks the box through its states one flag at a time, refreshing after each change. Files that
// are already stored take precedence over the checking text.
TEST_F(UploadPanelTest, TheListBoxTellsWhatItWaitsFor)
{
    openCollection();
    state()->_checking = true;
    state()->refreshNow();
    EXPECT_EQ(boxText(), "Checking file compatibility…");
    EXPECT_EQ(find<QLabel>(QStringLiteral("upload-busy-text"))->text(), "Checking files…");
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("upload-choose-files"))->isEnabled());
    state()->_storedContents.files = {stored("s1")};
    state()->refreshNow();
    EXPECT_EQ(boxText(), "list") << "stored files stay listed while checking";
    state()->_checking = false;
    // The stored file has to go first, so that the loading text is tried on an empty list.
    state()->_storedContents.files.clear();
    state()->_loadingStoredFiles = true;
    state()->refreshNow();
    EXPECT_EQ(boxText(), "Loading uploaded files…");
    state()->_loadingStoredFiles = false;
    state()->_lastError = QStringLiteral("Something failed.");
    state()->refreshNow();
    // The error has its own label outside the list box, and it does not block choosing files
    // again.
    EXPECT_EQ(find<QLabel>(QStringLiteral("upload-error"))->text(), "Something failed.");
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("upload-choose-files"))->isEnabled());
}

// File names may contain markup, so they must reach the screen as typed, in the tile as well as in
// the tooltip.
TEST_F(UploadPanelTest, AMixedListShowsNamesLiterallyAndPlainSubtitles)
{
    openCollection();
    // The name holds both a tag and an entity; rendering it as rich text would change either one.
    auto failed = row("/tmp/<b>x&amp;.jpg", "f1", false, true);
    failed->status = QStringLiteral("Needs attention");
    failed->detail = QStringLiteral("No room left.");
    auto uploading = row("/tmp/progress.jpg", "f2", false, false);
    uploading->status = QStringLiteral("Uploading");
    uploading->progress = 0.45;
    auto done = row("/tmp/done.jpg", "f3", true, false);
    done->status = QStringLiteral("Waiting for GPU processing");
    state()->_uploadRows = {failed, uploading, done};
    state()->_scanEntries = {scan("f4", "flagged"), scan(5, "needs_attention")};
    // Changed on the copy inside the state, since scan() has no reason parameter.
    state()->_scanEntries[0]["reason"] = "The file failed validation";
    state()->_storedContents.files = {stored("f6", "signature_insta", "<b>x</b>.jpg")};
    state()->refreshNow();
    auto* list = find<QListView>(QStringLiteral("upload-list"));
    QAbstractItemModel* model = list->model();
    // No two inputs share an id, so nothing merges: three rows at 0 to 2, two scans at 3 and 4,
    // the stored file at 5.
    ASSERT_EQ(model->rowCount(), 6);
    // Role 11 past UserRole carries the name, 12 the subtitle and 13 the progress. The name is the
    // last path component without "/tmp/".
    EXPECT_EQ(model->index(0, 0).data(Qt::UserRole + 11).toString(), "<b>x&amp;.jpg");
    EXPECT_EQ(model->index(0, 0).data(Qt::UserRole + 12).toString(), "Needs attention · No room left.");
    EXPECT_EQ(model->index(3, 0).data(Qt::UserRole + 12).toString(),
              "Needs attention · Image processing failed. This file may be invalid or damaged.");
    EXPECT_EQ(model->index(5, 0).data(Qt::UserRole + 11).toString(), "<b>x</b>.jpg");
    // Qt renders a tooltip that looks like HTML as rich text, so this role holds the escaped form
    // while the name role stays raw.
    EXPECT_EQ(model->index(5, 0).data(Qt::ToolTipRole).toString(), ui::plainToolTip("<b>x</b>.jpg"));
    EXPECT_TRUE(model->index(5, 0).data(Qt::ToolTipRole).toString().contains("&lt;b&gt;x"));
    EXPECT_EQ(model->index(5, 0).data(Qt::UserRole + 12).toString(), "Ready for share · 2.4 MB");
    // The dismiss button is named after the scan's string id, which is how a test or caller can
    // tell several apart.
    EXPECT_NE(find<QPushButton>(QStringLiteral("scan-dismiss-f4")), nullptr);
    EXPECT_EQ(window->findChildren<QPushButton*>(QStringLiteral("upload-row-dismiss")).size(), 1)
        << "the failed row's own Dismiss; the numeric id gets none";

    // Progress changes the same tiles in place.
    const QPersistentModelIndex second = model->index(1, 0);
    // The state holds the same shared row object, so this write is visible there without assigning
    // the list again.
    uploading->progress = 0.8;
    state()->refreshNow();
    EXPECT_TRUE(second.isValid());
    EXPECT_DOUBLE_EQ(second.data(Qt::UserRole + 13).toDouble(), 0.8);
    test::saveScreenshot(window.get(), QStringLiteral("upload_panel_mixed_list"));

    find<QPushButton>(QStringLiteral("upload-row-dismiss"))->click();
    state()->refreshNow();
    EXPECT_EQ(state()->_uploadRows.size(), 2u);
}

// Takes one flagged file through a disabled button, a failed dismissal, a failure that arrives
// after switching collections, and a successful one.
TEST_F(UploadPanelTest, DismissingAFailedScanRemovesItOrTellsWhy)
{
    openCollection();
    const QString file = copyFixture("photo.jpg");
    // Uploading through the backend directly leaves no local row in the state, so the scan entry
    // is the sole trace of the file.
    const QString id = runTask(backend->uploadFile(std::nullopt, UploadCategory::instagram, file, [](double) {},
                                                   *state()->_selectedProject));
    control("/_local/scan", {{"fileId", id.toStdString()}, {"state", "flagged"}, {"reason", "Bad"}});
    runTask(state()->_refreshScans());
    ASSERT_EQ(state()->_scanEntries.size(), 1u);

    // Busy: the button is disabled.
    state()->_uploading = true;
    state()->refreshNow();
    EXPECT_FALSE(find<QPushButton>("scan-dismiss-" + id)->isEnabled());
    state()->_uploading = false;

    // Failure: the notice only while the same collection is open.
    service.script("dismissFailedUpload", Reply::error("Try later."));
    runTask(state()->_dismissFailedScan(id));
    auto* notice = window->findChild<ui::NoticeBar*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Could not dismiss the upload. Try later.");
    // The id must leave the in-progress set after a failure too, or the user could not try again.
    EXPECT_FALSE(state()->_dismissingScanIds.contains(id));
    auto hold = std::make_shared<ReplyHold>();
    service.script("dismissFailedUpload", Reply::error("Elsewhere.").heldBy(hold));
    // Started detached because the reply is held back; runTask would wait for an answer that comes
    // only after the release below.
    startDetached(state()->_dismissFailedScan(id));
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    state()->_setProject(state()->_workspace->projects->at(1));
    hold->release();
    // The id leaving the set marks that the late failure has been handled, so the notice can be
    // compared without a fixed delay.
    ASSERT_TRUE(waitUntil([&] { return !state()->_dismissingScanIds.contains(id); }));
    // The earlier text still stands, so "Elsewhere." was not shown over the other collection.
    EXPECT_EQ(notice->text(), "Could not dismiss the upload. Try later.");

    // Success: gone, and the next poll keeps it out.
    state()->_setProject(state()->_workspace->projects->at(0));
    runTask(state()->_refreshScans());
    runTask(state()->_dismissFailedScan(id));
    EXPECT_TRUE(state()->_dismissedScanIds.contains(id));
    EXPECT_TRUE(state()->_scanEntries.empty());
    // _refreshScans filters its reply against the dismissed ids, so a further poll must not bring
    // the entry back.
    runTask(state()->_refreshScans());
    EXPECT_TRUE(state()->_scanEntries.empty());
}

} // namespace
} // namespace vorqa
