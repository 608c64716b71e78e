/*
 * Drives the workspace's _upload, _refreshScans and the backend's uploadFile against the scripted
 * service, and checks row statuses, recorded calls and leftover files. Upload tests put ready rows
 * straight into the state, script replies before starting, then run the upload to its end or stop
 * it at a held reply. Poll tests store a file through the backend, pin its scan state and poll by
 * hand. Scripted replies to one function are taken in call order, so the order of the script lines
 * decides which request gets which answer.
 */
#include "vorqa_uploader/screens/workspace/upload_test_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/async.h"
#include "vorqa_uploader/backend/upload_checkpoints.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

class UploadRunTest : public test::UploadFixture {
protected:
    // Puts a row straight into the state as if its compatibility check had passed, so a test
    // starts at _upload without running the intake. The returned pointer is shared with the state
    // and stays readable after the run, even if the state drops its rows.
    std::shared_ptr<UploadRow> checkedRow(const QString& file, UploadCategory category)
    {
        auto row = std::make_shared<UploadRow>();
        row->file = file;
        row->category = category;
        row->checked = true;
        row->status = QStringLiteral("Compatibility check passed");
        state()->_uploadRows.push_back(row);
        return row;
    }

    // The statuses a row passed, each with the progress it had when it took it.
    void follow(const std::shared_ptr<UploadRow>& row)
    {
        // Recording hangs on the changed signal, so a status that comes and goes between two
        // refreshes is not seen. The state is also the connection's context: the lambda is cut off
        // when the state is destroyed, while the fixture it captures lives on.
        QObject::connect(state(), &UploaderWorkspaceScreenState::changed, state(), [this, row] {
            if (row->status == u"Compatibility check passed") return;
            // Repeats of the latest status collapse into one entry, while the progress list below
            // takes a value at each signal. Uploading at 0.1 and then at 0.4 gives one entry in
            // seen, holding 0.1, and two in progress.
            if (seen.empty() || seen.back().first != row->status) seen.emplace_back(row->status, row->progress);
            progress.push_back(row->progress);
        });
    }

    void run() { runTask(state()->_upload(), 180s); }

    std::vector<Json> completions() const { return sent("completeCreatorProjectUpload"); }

    std::vector<std::pair<QString, double>> seen;
    std::vector<double> progress;
};

TEST_F(UploadRunTest, ARawPhotoPassesEveryStepAndItsPreviewsHangOffIt)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    openCollection();
    state()->_selectedCategory = UploadCategory::rawPhotos;
    auto row = checkedRow(copyFixture("shot.dng"), UploadCategory::rawPhotos);
    follow(row);
    run();

    QStringList statuses;
    for (const auto& [status, at] : seen) statuses << status;
    ASSERT_GE(statuses.size(), 4) << statuses.join(" > ").toStdString();
    // Just the first three statuses and the last one are fixed. "Almost done" may pass between two
    // signals, so the loop below checks its progress if it was seen and does not demand it.
    EXPECT_EQ(statuses.mid(0, 3), (QStringList{"Uploading", "Finishing upload", "Preparing preview"}))
        << statuses.join(" > ").toStdString();
    EXPECT_EQ(statuses.back(), "Waiting for GPU processing");
    for (const auto& [status, at] : seen) {
        if (status == u"Preparing preview") EXPECT_DOUBLE_EQ(at, 0.90);
        if (status == u"Almost done") EXPECT_DOUBLE_EQ(at, 0.95);
    }
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(row->transferred);
    EXPECT_DOUBLE_EQ(row->progress, 1.0);
    ASSERT_TRUE(row->fileId);

    // Previews name their original; once scanned, the manifest lists the original with them.
    const std::vector<Json> reserved = sent("createR2UploadUrl");
    // The first reservation is for the original and the next for a preview, so fewer than two
    // would make reserved[1] an out-of-range read. That is why this is an ASSERT.
    ASSERT_GE(reserved.size(), 2u);
    EXPECT_EQ(reserved[1].value("category", ""), "preview");
    EXPECT_EQ(reserved[1].value("parentFileId", ""), row->fileId->toStdString());
    ASSERT_EQ(completions().size(), 1u);
    // The fallback is the opposite of the expected value, so a completion without the field fails
    // here too.
    EXPECT_EQ(completions().front().value("successful", false), true);
    const DesktopProjectContents before = runTask(backend->projectContents("c1"));
    EXPECT_TRUE(before.files.empty()) << "listed before its scan";
    control("/_local/scan", {{"fileId", row->fileId->toStdString()}, {"state", "ready"}});
    const DesktopProjectContents after = runTask(backend->projectContents("c1"));
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_FALSE(after.files.front().previewFileId.isEmpty());
    EXPECT_TRUE(test::leftovers(*temp).isEmpty()) << test::leftovers(*temp).join(", ").toStdString();
}

TEST_F(UploadRunTest, SignatureRowsSkipThePreviewAndNoBatchMeansReadyForClient)
{
    openCollection();
    auto row = checkedRow(copyFixture("photo.jpg"), UploadCategory::instagram);
    follow(row);
    // An empty object stands for a begin reply without a batch id. The upload must still go
    // through, and its completion must leave batchId out rather than send an empty one.
    service.script("beginCreatorProjectUpload", Reply::result(Json::object()));
    run();
    QStringList statuses;
    for (const auto& [status, at] : seen) statuses << status;
    EXPECT_EQ(statuses, (QStringList{"Uploading", "Finishing upload", "Ready for client"}));
    EXPECT_EQ(calls("createR2UploadUrl"), 1u);
    ASSERT_EQ(completions().size(), 1u);
    EXPECT_FALSE(completions().front().contains("batchId"));
}

TEST_F(UploadRunTest, AFailingPreviewUploadStillCompletesTheBatchAndLeavesNoJpeg)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    openCollection();
    auto row = checkedRow(copyFixture("shot.dng"), UploadCategory::rawPhotos);
    // The pause without a hold uses up the first reservation, the original's, and lets it succeed.
    // The error on the next line therefore meets the preview's reservation. With the two lines
    // swapped, the original itself would fail.
    service.script("createR2UploadUrl", Reply::pause());
    service.script("createR2UploadUrl", Reply::error("Preview storage is full."));
    run();
    EXPECT_TRUE(row->failed);
    EXPECT_TRUE(row->transferred);
    EXPECT_EQ(row->status, "Needs attention");
    EXPECT_EQ(row->detail, "Original transferred. Preview could not be prepared: Preview storage is full.");
    ASSERT_EQ(completions().size(), 1u);
    // The batch counts as successful because the original arrived, although the row itself is
    // marked failed for its preview.
    EXPECT_EQ(completions().front().value("successful", false), true);
    EXPECT_TRUE(test::leftovers(*temp).isEmpty()) << test::leftovers(*temp).join(", ").toStdString();
}

TEST_F(UploadRunTest, AFailingOriginalFailsTheBatchAndTheNextRowStillGoes)
{
    openCollection();
    auto first = checkedRow(copyFixture("photo.jpg"), UploadCategory::instagram);
    auto second = checkedRow(copyFixture("photo.png"), UploadCategory::instagram);
    // One scripted error covers one call: the first row takes it, and the second row's reservation
    // gets the service's ordinary answer.
    service.script("createR2UploadUrl", Reply::error("No room left."));
    run();
    EXPECT_TRUE(first->failed);
    EXPECT_FALSE(first->transferred);
    EXPECT_EQ(first->detail, "No room left.");
    EXPECT_TRUE(second->transferred);
    EXPECT_FALSE(second->failed);
    ASSERT_EQ(completions().size(), 1u);
    EXPECT_EQ(completions().front().value("successful", true), false);
}

TEST_F(UploadRunTest, AFileThatGrewPastTheLimitWhileTheBatchOpenedFails)
{
    openCollection();
    const QString file = copyFixture("photo.jpg");
    auto row = checkedRow(file, UploadCategory::instagram);
    auto hold = std::make_shared<ReplyHold>();
    // Holding the begin reply stops the upload after the batch was asked for and before any file
    // is reserved, which is the gap in which the file has to grow.
    service.script("beginCreatorProjectUpload", Reply::pause().heldBy(hold));
    bool done = false;
    // The coroutine takes its pointers as parameters, since those are copied into its frame.
    // Captures would belong to the temporary lambda, which is gone at the end of this statement
    // while the coroutine is still suspended.
    startDetached([](UploaderWorkspaceScreenState* s, bool* d) -> QCoro::Task<void> {
        co_await s->_upload();
        *d = true;
    }(state(), &done));
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_TRUE(state()->_uploading);
    // truncate also lengthens a file. 1,900 MiB is 1900 × 1,048,576 = 1,992,294,400 bytes, so this
    // size is one byte over the limit. On a file system with sparse files the added range takes
    // hardly any disk space.
    ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), 1'992'294'401), 0);
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return done; }, 60s));
    EXPECT_TRUE(row->failed);
    EXPECT_EQ(row->detail, "Maximum 1,900 MiB per file (about 2 GB).");
    // No reservation at all shows that the size was read again before the service was asked for an
    // upload address.
    EXPECT_EQ(calls("createR2UploadUrl"), 0u);
}

TEST_F(UploadRunTest, ACompletionFailureStaysVisibleAfterTheReload)
{
    openCollection();
    checkedRow(copyFixture("photo.jpg"), UploadCategory::instagram);
    service.script("completeCreatorProjectUpload", Reply::error("The batch could not be closed."));
    run();
    EXPECT_FALSE(state()->_uploading);
    // _load clears _lastError when it begins, so a message that was merely set before a reload
    // would be missing here.
    EXPECT_EQ(state()->_lastError, "The batch could not be closed.");
}

TEST_F(UploadRunTest, TheScreenGoneDuringThePreviewLeavesNoJpegAndNoConversion)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    openCollection();
    checkedRow(copyFixture("shot.dng"), UploadCategory::rawPhotos);
    auto hold = std::make_shared<ReplyHold>();
    // The first reservation, for the original, passes; the second, for a preview, stops at the
    // hold. Reaching the hold therefore means that a preview had already been prepared.
    service.script("createR2UploadUrl", Reply::pause());
    service.script("createR2UploadUrl", Reply::pause().heldBy(hold));
    startDetached(state()->_upload());
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }, 120s));
    // The window goes before the reply is released, so the suspended upload wakes up with its
    // screen already gone.
    window.reset();
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return test::leftovers(*temp).isEmpty(); }, 60s))
        << test::leftovers(*temp).join(", ").toStdString();
    // The counts below must not rise, and waiting for a condition cannot show that. Half a second
    // of event processing gives a late call the time to appear.
    processEvents(500ms);
    EXPECT_EQ(calls("createR2UploadUrl"), 2u) << "no conversion after the screen went";
    EXPECT_EQ(calls("completeCreatorProjectUpload"), 0u) << "the batch stays open";
}

class ScanPollTest : public UploadRunTest {
protected:
    // One stored upload of the open collection with a scan item; its id.
    QString uploaded()
    {
        const QString file = copyFixture("photo.jpg");
        UploaderProject project = *state()->_selectedProject;
        // Goes through the backend and not through _upload, so the state gets no row and learns of
        // the file from a later poll.
        return runTask(backend->uploadFile(std::nullopt, UploadCategory::instagram, file, [](double) {}, project));
    }
    void pin(const QString& id, const char* scan)
    {
        control("/_local/scan", {{"fileId", id.toStdString()}, {"state", scan}});
    }
    void poll()
    {
        // The fixture sets the scan timer to one hour, so polls happen when a test asks for them
        // and call counts stay exact.
        runTask(state()->_refreshScans());
        state()->refreshNow();
    }
};

TEST_F(ScanPollTest, ThreeReadyPollsLoadTheStoredFilesOnce)
{
    openCollection();
    const QString id = uploaded();
    pin(id, "ready");
    // Opening the collection can already have fetched the manifest, so the test compares with the
    // count at this point instead of expecting a total of 1.
    const std::size_t before = calls("getR2ProjectManifest");
    poll();
    poll();
    poll();
    EXPECT_EQ(calls("getR2ProjectManifest") - before, 1u);
    ASSERT_EQ(state()->_storedContents.files.size(), 1u);
    EXPECT_EQ(state()->_storedContents.files.front().id, id);
}

TEST_F(ScanPollTest, AHeldPollBlocksASecondAndTheHomePagePollsNothing)
{
    openCollection();
    auto hold = std::make_shared<ReplyHold>();
    service.script("getUploadScanStatus", Reply::pause().heldBy(hold));
    startDetached(state()->_refreshScans());
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    // Returns at once because the first poll is still held. Had it asked the service as well, the
    // count below would be 2.
    runTask(state()->_refreshScans());
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return state()->_scanToken == 0; }));
    EXPECT_EQ(calls("getUploadScanStatus"), 1u);

    // The same call that polled in the collections view must send nothing from the home view, so
    // the count stays at 1.
    state()->_creatorView = CreatorView::home;
    poll();
    EXPECT_EQ(calls("getUploadScanStatus"), 1u);
}

TEST_F(ScanPollTest, AnUnreadableStatusKeepsTheEntriesAndNamesTheErrorKind)
{
    openCollection();
    const QString id = uploaded();
    poll();
    const std::vector<Json> before = state()->_scanEntries;
    ASSERT_EQ(before.size(), 1u);
    service.script("getUploadScanStatus", Reply::error("Scans are resting."));
    // The console line, caught on the way to stderr.
    char path[] = "/tmp/vorqa-test-stderr-XXXXXX";
    const int capture = ::mkstemp(path);
    ASSERT_GE(capture, 0);
    // Keeps a second descriptor for the real stderr. Descriptor 2 is redirected next, and without
    // this copy it could not be put back after the poll.
    const int saved = ::dup(2);
    ::dup2(capture, 2);
    poll();
    // Flushes while descriptor 2 still points to the temporary file, so buffered text lands there
    // and not on the restored stderr.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Opened again by name to read from the start; the capture descriptor shares its offset with
    // the redirected stderr and stands at the end of what was written.
    QFile written(QString::fromLatin1(path));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray console = written.readAll();
    ::close(capture);
    ::unlink(path);
    // The line break right after the kind is part of the check: the service's own message must not
    // follow it on the console line.
    EXPECT_TRUE(console.contains("Upload scan status unavailable: ServerReplyError\n")) << console.toStdString();
    EXPECT_EQ(state()->_scanEntries, before);
    EXPECT_EQ(state()->_scanToken, 0u);
    (void)id;
}

TEST_F(ScanPollTest, AFailedStoredFilesLoadRetriesANewlyReadyEntryNextTime)
{
    openCollection();
    const QString id = uploaded();
    pin(id, "ready");
    // One failure is scripted, so the first poll's load fails and the second poll gets the real
    // manifest.
    service.script("getR2ProjectManifest", Reply::error("The list is not available."));
    poll();
    EXPECT_TRUE(state()->_scanEntries.empty()) << "a ready entry never seen before stays out";
    EXPECT_EQ(state()->_lastError, "The list is not available.");
    poll();
    ASSERT_EQ(state()->_scanEntries.size(), 1u);
    EXPECT_EQ(state()->_scanEntries.front().value("state", ""), "ready");
    ASSERT_EQ(state()->_storedContents.files.size(), 1u);
}

TEST_F(ScanPollTest, AFailedStoredFilesLoadKeepsTheLastStateOfAKnownEntry)
{
    openCollection();
    const QString id = uploaded();
    pin(id, "waiting");
    poll();
    ASSERT_EQ(state()->_scanEntries.size(), 1u);
    pin(id, "ready");
    service.script("getR2ProjectManifest", Reply::error("The list is not available."));
    // The entry was already known as waiting. With the file list unavailable it must neither
    // vanish nor turn ready, because the files it would announce are not loaded.
    poll();
    ASSERT_EQ(state()->_scanEntries.size(), 1u);
    EXPECT_EQ(state()->_scanEntries.front().value("state", ""), "waiting");
}

class CheckpointRaceTest : public test::UploadFixture {};

TEST_F(CheckpointRaceTest, TwoUploadsSideBySideKeepBothResumeEntries)
{
    openCollection();
    const QString one = copyFixture("photo.jpg", "one.jpg");
    const QString two = copyFixture("photo.png", "two.png");
    auto hold = std::make_shared<ReplyHold>();
    auto secondHold = std::make_shared<ReplyHold>();
    // Each upload makes one completion call and takes one hold. Which upload gets which does not
    // matter, since the test waits for both and later releases both.
    service.script("completeR2Upload", Reply::pause().heldBy(hold));
    service.script("completeR2Upload", Reply::pause().heldBy(secondHold));
    const UploaderProject project = *state()->_selectedProject;
    int finished = 0;
    const auto start = [&](QString file) {
        // Everything the coroutine needs after its suspension is passed by value, except the
        // counter. That is a local of the test, so the test has to wait for both uploads before it
        // returns.
        startDetached([](std::shared_ptr<CreatorBackend> b, QString f, UploaderProject p, int* n) -> QCoro::Task<void> {
            co_await b->uploadFile(std::nullopt, UploadCategory::instagram, f, [](double) {}, p);
            ++*n;
        }(backend, file, project, &finished));
    };
    start(one);
    start(two);
    ASSERT_TRUE(waitUntil([&] { return hold->reached() && secondHold->reached(); }, 60s));
    // Both uploads now stand just before completion, when each must have its resume entry on disk.
    // If one had written back a copy read before the other's write, one key would be missing.
    const Json checkpoints = UploadCheckpointStore::read();
    const auto key = [&](const QString& file) {
        return UploadCheckpointStore::key(QString::fromStdString(uid), project.id, "signature_insta", file).toStdString();
    };
    EXPECT_TRUE(checkpoints.contains(key(one))) << checkpoints.dump();
    EXPECT_TRUE(checkpoints.contains(key(two))) << checkpoints.dump();
    hold->release();
    secondHold->release();
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }, 60s));
    // Each finished upload removes its own entry, so an empty object remains; an entry brought
    // back by the other upload would show here.
    EXPECT_EQ(UploadCheckpointStore::read(), Json::object());
}

} // namespace
} // namespace vorqa
