/*
 * Drives whole-collection downloads through the real workspace screen and backend against a local
 * service, and checks their order, messages, requests and saved bytes. A test starts
 * _downloadProject detached, waits until the held folder picker has been asked, answers it by
 * title, and then polls the state's entry map until the entry is gone. Storage faults slow, refuse
 * or cut chosen files so that a download can be observed halfway. Two of the tests go below a
 * single screen's queue: one calls the backend directly, the other runs two workspaces at once.
 * Nothing moves between steps unless the event loop runs, which the waiting helpers see to.
 */
#include "vorqa_uploader/screens/workspace/workspace_test_fixture.h"

#include <QFile>
#include <QPushButton>
#include <QPromise>
#include <QCoroFuture>

#include "local_service/object_store.h"
#include "platform/async.h"
#include "platform/temp.h"
#include "platform/ui/file_picker.h"
#include "testsupport/screenshot.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/download_destination.h"

namespace vorqa {
namespace {

using local::Reply;
using test::collection;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

// A folder picker the test answers by title, in any order.
class HeldFolderPicker final : public ui::FilePicker {
public:
    // The downloads here ask for folders only, so a request for files gets an empty list at once.
    QCoro::Task<QStringList> openFiles(QString, QStringList, bool) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> openFolder(QString title) override
    {
        // The promise is shared between the map and this coroutine's frame, so answer() can drop
        // the map's reference while the caller is still suspended here. Requests are keyed by
        // title alone: a second request with the same title would replace the first, which could
        // then no longer be answered.
        auto answer = std::make_shared<QPromise<std::optional<QString>>>();
        answer->start();
        waiting[title] = answer;
        QFuture<std::optional<QString>> future = answer->future();
        co_await future;
        co_return future.result();
    }
    // True from the moment a folder is asked for until answer() is called, so the same title can
    // be waited for again in a later download.
    bool asked(const QString& title) const { return waiting.count(title) > 0; }
    void answer(const QString& title, std::optional<QString> folder)
    {
        auto found = waiting.find(title);
        // A fatal assertion ends only this function, not the calling test; the caller then carries
        // on and fails at its next wait.
        ASSERT_NE(found, waiting.end()) << title.toStdString();
        // The pointer is copied before the erase, which invalidates the iterator. The entry goes
        // before the promise finishes, so by the time the download resumes the title already
        // counts as unasked.
        const auto promise = found->second;
        waiting.erase(found);
        // The result has to be added before finish(), as a finished promise accepts no more
        // results and future.result() in openFolder would have nothing to return. A nullopt stands
        // for a cancelled picker.
        promise->addResult(folder);
        promise->finish();
    }
    std::map<QString, std::shared_ptr<QPromise<std::optional<QString>>>> waiting;
};

// These must equal the title that _downloadProject builds from its fixed prefix and the project's
// name, since the picker finds its requests by exact text.
const QString alphaTitle = QStringLiteral("Choose where to save Alpha");
const QString betaTitle = QStringLiteral("Choose where to save Beta");
// The message that _downloadProject leaves on the card when its catch branch runs.
const QString failed = QStringLiteral("Download could not be completed. Try again to resume.");

// Makes repeatable content whose pattern repeats every 251 bytes. With seed 'a' (97) the first
// offsets are 0, 138 and 25, giving the byte values 97, 235 and 122. The period does not divide
// the chunk sizes used here (16384 leaves a remainder of 69), so a chunk that is lost, doubled or
// written at the wrong place changes the bytes and fails the comparison.
std::string patterned(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7919 % 251));
    return bytes;
}

// Holds two collections with known bytes, a real folder to save into and the record of the
// backend's waits, and offers helpers that compare the service's request log and the disk with
// them.
class DownloadQueueTest : public test::WorkspaceFixture {
protected:
    void SetUp() override
    {
        // The base class comes first: the seeding below uses its service, uid and backend.
        WorkspaceFixture::SetUp();
        ui::setFilePicker(picker);
        seed({{"profileType", "photographer"},
              {"projects", Json::array({collection("c1", "Alpha"), collection("c2", "Beta")})}});
        // Two hosted collections of three files, SHA-256 listed; Beta's last one 4 MiB.
        alpha = {stored("c1", "one.jpg", patterned(70'000, 'a')), stored("c1", "two.jpg", patterned(90'000, 'b')),
                 stored("c1", "three.jpg", patterned(50'000, 'c'))};
        // The 4 MiB file comes last and is 16 chunks of 262144 bytes, long enough to keep Beta
        // running while a test does something else.
        beta = {stored("c2", "four.jpg", patterned(30'000, 'd')), stored("c2", "five.jpg", patterned(40'000, 'e')),
                stored("c2", "big.jpg", patterned(4 << 20, 'f'))};
        folder = PrivateFolder::create(QStringLiteral("vorqa-queue-test-"));
        // canonicalFilePath() resolves symbolic links, which temporary folders often lie behind,
        // and returns an empty string for a path that does not exist, so the folder has to be
        // created first.
        root = QFileInfo(folder.path()).canonicalFilePath();
        quiet(backend);
    }
    void TearDown() override
    {
        // The observer is set for the whole process, and one test's observer holds a reference to
        // a local vector. It is cleared here so that it does not carry over into the next test.
        DownloadDestination::setStepObserver({});
        WorkspaceFixture::TearDown();
        ui::setFilePicker(nullptr);
    }

    // Replaces the backend's waiting with a recorder, so retries go on at once and a test can
    // still see that they would have waited. The hook belongs to one backend object, so a newly
    // created backend needs this call again. The lambda holds its own shared pointer to the
    // record, which therefore lasts as long as the hook does.
    void quiet(const std::shared_ptr<CreatorBackend>& target)
    {
        target->sleep = [sleeps = sleeps](std::chrono::milliseconds wait) -> QCoro::Task<void> {
            sleeps->push_back(wait.count());
            co_return;
        };
    }

    // Puts one file into the service's object store and returns its record paired with the bytes
    // expected on disk. The record is the one the store hands back, as the tests need its fileId
    // to set faults and to find requests.
    std::pair<local::StoredObject, std::string> stored(const std::string& projectId, const std::string& name,
                                                       std::string bytes)
    {
        local::StoredObject record;
        record.uid = uid;
        record.projectId = projectId;
        record.name = name;
        record.category = "raw_photos";
        record.contentType = "image/jpeg";
        return {service.feature<local::ObjectStore>()->seedBytes(record, bytes, true), bytes};
    }

    // Sets a fault on GETs of one file so that its body goes out in small delayed chunks. Smaller
    // chunks mean more of them: 70,000 bytes are 5 chunks of at most 16384 bytes, but 9 of at most
    // 8192. Call it before the download starts.
    void slow(const local::StoredObject& object, int delayMs = 20, int chunkBytes = 262144)
    {
        local::StorageFault fault;
        fault.method = "GET";
        fault.fileId = object.fileId;
        fault.count = 10;
        fault.extra = Json{{"slow", true}, {"chunkBytes", chunkBytes}, {"delayMs", delayMs}};
        service.addStorageFault(fault);
    }

    // Copies the project out of the open screen's loaded workspace, so open() must have run. An
    // unknown id records a failure and returns a default project, because a fatal assertion cannot
    // be used in a function that returns a value.
    UploaderProject project(const QString& id) const
    {
        for (const UploaderProject& p : *state()->_workspace->projects) {
            if (p.id == id) return p;
        }
        ADD_FAILURE() << "no " << id.toStdString();
        return {};
    }

    // GETs of a file's body for a download (named for saving); thumbnails of the open panel are not.
    std::vector<local::LoggedRequest> downloadGets(const local::StoredObject& object) const
    {
        std::vector<local::LoggedRequest> gets;
        for (const auto& request : service.requestsTo("/storage/" + object.fileId)) {
            if (request.method == "GET" && request.query.find("name=") != std::string::npos) gets.push_back(request);
        }
        return gets;
    }
    std::size_t bodyGets(const local::StoredObject& object) const { return downloadGets(object).size(); }
    // A file that cannot be opened reads as empty. As none of the stored files is empty, a missing
    // file still fails the comparison.
    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Compares each file byte for byte under root/name/Originals/Photos, where name is the
    // collection's. It looks only for the files it is given and does not notice extra ones.
    void expectFiles(const QString& name, const std::vector<std::pair<local::StoredObject, std::string>>& files) const
    {
        for (const auto& [object, bytes] : files) {
            const QString path = root + QLatin1Char('/') + name + QStringLiteral("/Originals/Photos/") +
                                 QString::fromStdString(object.name);
            EXPECT_EQ(contentOf(path), QByteArray::fromStdString(bytes)) << path.toStdString();
        }
    }
    // Uses find() rather than operator[], which would insert a null entry and make the download
    // look alive. Without an entry the result is a null string, which matches none of the texts
    // the tests wait for.
    QString entryText(const QString& id) const
    {
        const auto found = state()->_downloads.find(id);
        return found == state()->_downloads.end() ? QString() : found->second->statusText;
    }
    // Also true before a download has begun, so wait for the picker or the entry first.
    bool ended(const QString& id) const { return !state()->_downloads.count(id); }

    std::shared_ptr<HeldFolderPicker> picker = std::make_shared<HeldFolderPicker>();
    std::vector<std::pair<local::StoredObject, std::string>> alpha;
    std::vector<std::pair<local::StoredObject, std::string>> beta;
    std::shared_ptr<std::vector<qint64>> sleeps = std::make_shared<std::vector<qint64>>();
    PrivateFolder folder;
    QString root;
};

// What the card sees of each entry, as it changes.
struct Trace {
    std::vector<std::pair<QString, QString>> texts; // (collection id, status text), changes only
    std::vector<QString> startOrder;
    std::shared_ptr<ProjectDownload> alphaEntry; // kept past its removal
};

// Records all current entries whenever the state signals a change. The state is also the
// connection's context object, so the connection ends with it.
void follow(UploaderWorkspaceScreenState* state, Trace& trace)
{
    QObject::connect(state, &UploaderWorkspaceScreenState::changed, state, [state, &trace] {
        for (const auto& [id, entry] : state->_downloads) {
            // Only the latest pair is compared. While two entries exist, each one's text follows
            // the other's, so unchanged texts can be appended again; search this list, but do not
            // count in it.
            if (trace.texts.empty() || trace.texts.back() != std::make_pair(id, entry->statusText)) {
                trace.texts.emplace_back(id, entry->statusText);
            }
            // An id is added once, the first time its entry is seen as started. As one download
            // starts only after the one before it has ended, this gives the order of the queue.
            if (entry->started &&
                std::find(trace.startOrder.begin(), trace.startOrder.end(), id) == trace.startOrder.end()) {
                trace.startOrder.push_back(id);
            }
            if (id == u"c1") trace.alphaEntry = entry;
        }
    });
}

TEST_F(DownloadQueueTest, ASecondCollectionWaitsForTheFirstThenRuns)
{
    // Alpha's first file is sent slowly so that Alpha is still running when Beta's folder is
    // chosen.
    slow(alpha[0].first, 40, 16384);
    open();
    Trace trace;
    follow(state(), trace);
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle); }));
    // _downloadProject sets no text before it opens the picker, so this is the text a new entry
    // begins with.
    EXPECT_EQ(entryText(u"c1"_qs), QStringLiteral("Choose a download folder\u2026"));
    picker->answer(alphaTitle, root);
    // count() guards the operator[] after it, which would otherwise insert a null entry and then
    // read through it.
    ASSERT_TRUE(waitUntil([&] { return state()->_downloads.count(u"c1"_qs) && state()->_downloads[u"c1"_qs]->started; }));
    startDetached(state()->_downloadProject(project(u"c2"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(betaTitle); }));
    picker->answer(betaTitle, root);
    // Beta has taken its place behind Alpha and now waits on Alpha's future; started turns true
    // only after that wait.
    ASSERT_TRUE(waitUntil([&] { return entryText(u"c2"_qs) == QStringLiteral("Queued for download"); }));
    EXPECT_FALSE(state()->_downloads[u"c2"_qs]->started) << "Download pending\u2026";
    EXPECT_TRUE(state()->_downloads.count(u"c1"_qs)) << "A still runs";

    ASSERT_TRUE(waitUntil([&] { return ended(u"c1"_qs) && ended(u"c2"_qs); }, 30s));
    EXPECT_EQ(trace.startOrder, (std::vector<QString>{u"c1"_qs, u"c2"_qs}));
    const auto preparingBeta = std::find(trace.texts.begin(), trace.texts.end(),
                                         std::make_pair(u"c2"_qs, QStringLiteral("Preparing Beta\u2026")));
    EXPECT_NE(preparingBeta, trace.texts.end());
    // The last progress call is followed by the message.
    ASSERT_TRUE(trace.alphaEntry);
    // _downloadProject writes this text to _projectMessages and not to the entry, so here it must
    // have come through the backend's progress callback. The entry is already out of the map and
    // is read through the trace's own pointer.
    EXPECT_EQ(trace.alphaEntry->statusText, QStringLiteral("Download complete"));
    EXPECT_DOUBLE_EQ(trace.alphaEntry->progress, 1.0);
    EXPECT_EQ(state()->_projectMessages[u"c1"_qs], QStringLiteral("Download complete"));
    EXPECT_EQ(state()->_projectMessages[u"c2"_qs], QStringLiteral("Download complete"));
    EXPECT_FALSE(state()->_lastError);
    expectFiles(u"Alpha"_qs, alpha);
    expectFiles(u"Beta"_qs, beta);
}

TEST_F(DownloadQueueTest, AFailureReleasesTheNextAtOnce)
{
    local::StorageFault refused;
    refused.method = "GET";
    refused.fileId = alpha[1].first.fileId;
    refused.status = 500;
    // A high count, so that the refusal outlasts the backend's retries and Alpha really fails.
    refused.count = 100;
    service.addStorageFault(refused);
    open();
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle); }));
    picker->answer(alphaTitle, root);
    // Beta is started before the event loop runs again. Starting a download clears _lastError, so
    // if Alpha had already failed by then, the error checked below would be lost.
    startDetached(state()->_downloadProject(project(u"c2"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(betaTitle); }));
    picker->answer(betaTitle, root);
    ASSERT_TRUE(waitUntil([&] { return ended(u"c1"_qs) && ended(u"c2"_qs); }, 30s));
    EXPECT_EQ(state()->_projectMessages[u"c1"_qs], failed);
    ASSERT_TRUE(state()->_lastError);
    // The catch branch puts the project's name and a colon before the cleaned error.
    EXPECT_TRUE(state()->_lastError->startsWith(QStringLiteral("Alpha: "))) << state()->_lastError->toStdString();
    EXPECT_EQ(state()->_projectMessages[u"c2"_qs], QStringLiteral("Download complete"));
    expectFiles(u"Beta"_qs, beta);
}

TEST_F(DownloadQueueTest, ACancelledPickerLeavesNoEntryAndNoMessage)
{
    open();
    // An outcome left from an earlier try, which starting the download has to remove even before a
    // folder is chosen.
    state()->_projectMessages[u"c1"_qs] = failed;
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle); }));
    EXPECT_FALSE(state()->_projectMessages.count(u"c1"_qs)) << "a new download clears the old outcome";
    // A second press while the picker is open is ignored.
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    EXPECT_EQ(picker->waiting.size(), 1u);
    // A cancelled picker returns before the download takes a turn, so the queue's tail stays as it
    // was and nothing later waits for it.
    picker->answer(alphaTitle, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended(u"c1"_qs); }));
    EXPECT_FALSE(state()->_projectMessages.count(u"c1"_qs));
    EXPECT_FALSE(state()->_lastError);
    EXPECT_EQ(calls("getR2FileUrl"), 0u) << "nothing was downloaded";
}

TEST_F(DownloadQueueTest, TheFolderChosenFirstRunsFirst)
{
    open();
    Trace trace;
    follow(state(), trace);
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    startDetached(state()->_downloadProject(project(u"c2"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle) && picker->asked(betaTitle); }));
    picker->answer(betaTitle, root);
    // Gives Beta's coroutine time to resume and take its place in the queue before Alpha is
    // answered. Both were pressed in the opposite order, so the result shows that the folder
    // choice decides.
    processEvents(20ms);
    picker->answer(alphaTitle, root);
    ASSERT_TRUE(waitUntil([&] { return ended(u"c1"_qs) && ended(u"c2"_qs); }, 30s));
    EXPECT_EQ(trace.startOrder, (std::vector<QString>{u"c2"_qs, u"c1"_qs}));
}

TEST_F(DownloadQueueTest, TrashAndDownloadExcludeEachOther)
{
    open();
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle); }));
    // Runs to its end without an answer from anyone, because the download's entry alone, with its
    // picker still open, is enough to stop the deletion.
    runTask(state()->_deletePersonalProject(project(u"c1"_qs)));
    EXPECT_EQ(modal(), nullptr) << "no trash confirmation with a download entry";
    EXPECT_FALSE(state()->_deletingProjectIds.contains(u"c1"_qs));
    picker->answer(alphaTitle, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended(u"c1"_qs); }));

    // Marks the deletion as running without going through its dialog. _downloadProject then
    // returns before it asks for a folder, so runTask has nothing to wait for.
    state()->_deletingProjectIds.insert(u"c2"_qs);
    runTask(state()->_downloadProject(project(u"c2"_qs)));
    EXPECT_FALSE(picker->asked(betaTitle));
    EXPECT_TRUE(ended(u"c2"_qs));
}

TEST_F(DownloadQueueTest, ClosingTheScreenReleasesTheQueueWithoutStartingTheNext)
{
    slow(alpha[0].first, 60, 8192);
    open();
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle); }));
    picker->answer(alphaTitle, root);
    ASSERT_TRUE(waitUntil([&] { return state()->_downloads.count(u"c1"_qs) && state()->_downloads[u"c1"_qs]->started; }));
    startDetached(state()->_downloadProject(project(u"c2"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(betaTitle); }));
    picker->answer(betaTitle, root);
    ASSERT_TRUE(waitUntil([&] { return entryText(u"c2"_qs) == QStringLiteral("Queued for download"); }));
    // Copied before the window goes, as state() cannot be used after that. Beta joined last, so
    // this is Beta's own turn, and it finishes only once Alpha's turn is over too.
    const QFuture<void> tail = state()->_downloadQueue;
    EXPECT_FALSE(tail.isFinished());
    // From here context->mounted() is false. Alpha's coroutine holds its own pointer to the
    // backend and goes on, while Beta returns after its wait and its QueueTurn finishes on the way
    // out.
    window.reset();
    // A runs to its end untouched; B's turn then finishes without a transfer.
    ASSERT_TRUE(waitUntil([&] { return tail.isFinished(); }, 30s));
    // Leaves time for a request that Beta might still send, so that the zero counts below mean
    // something.
    processEvents(100ms);
    std::size_t betaAddresses = 0;
    // Each comparison adds 0 or 1; a request without a projectId counts as 0.
    for (const Json& data : sent("getR2FileUrl")) betaAddresses += data.value("projectId", std::string()) == "c2";
    EXPECT_EQ(betaAddresses, 0u) << "B never started";
    for (const auto& [object, bytes] : beta) EXPECT_EQ(bodyGets(object), 0u);
    expectFiles(u"Alpha"_qs, alpha);
}

// Two transfers of one file to one target: the second waits for the first's commit, then finds the
// file complete and fetches nothing.
TEST_F(DownloadQueueTest, OneTransferPerDestination)
{
    const auto& [object, bytes] = alpha[1];
    slow(object, 20);
    std::vector<std::string> steps;
    // Collects the step names in the order in which both transfers reach them.
    DownloadDestination::setStepObserver([&steps](std::string_view step) { steps.emplace_back(step); });
    DesktopDownloadFile file;
    file.id = QString::fromStdString(object.fileId);
    file.name = QString::fromStdString(object.name);
    file.size = object.size;
    file.category = QString::fromStdString(object.category);
    file.sha256 = QString::fromStdString(object.sha256);
    const QString target = root + u"/two.jpg"_qs;
    int done = 0;
    for (int i = 0; i < 2; ++i) {
        // The lambda captures nothing and takes its values as parameters. These are copied into
        // the coroutine's frame, whereas captures would live in the temporary lambda, which is
        // gone before the detached coroutine resumes. The counter is passed by pointer and
        // outlives both calls, as the test waits for them.
        startDetached([](std::shared_ptr<CreatorBackend> b, DesktopDownloadFile f, QString t, int* d) -> QCoro::Task<void> {
            co_await b->downloadProjectFile(u"c1"_qs, f, t, false, {});
            ++*d;
        }(backend, file, target, &done));
    }
    ASSERT_TRUE(waitUntil([&] { return done == 2; }, 30s));
    EXPECT_EQ(bodyGets(object), 1u);
    EXPECT_EQ(contentOf(target), QByteArray::fromStdString(bytes));
    const auto firstDone = std::find(steps.begin(), steps.end(), "commit:done");
    ASSERT_NE(firstDone, steps.end());
    const auto secondPrepare = std::find(steps.begin() + 1, steps.end(), "prepare:begin");
    ASSERT_NE(std::find(steps.begin(), steps.end(), "prepare:begin"), steps.end());
    // The first prepare, then the whole first commit, then the second prepare.
    EXPECT_GT(std::find(firstDone, steps.end(), "prepare:begin") - steps.begin(), firstDone - steps.begin());
    // Had the two transfers overlapped, both would have begun to prepare before the first commit,
    // and this count would be 2.
    EXPECT_EQ(std::count(steps.begin(), firstDone, std::string("prepare:begin")), 1) << "the second waited";
    (void)secondPrepare;
}

// A session check rebuilds the workspace while its download runs on; the new one starts the same
// collection into the same folder.
TEST_F(DownloadQueueTest, ARebuiltWorkspaceDownloadingAgainFetchesNothingTwice)
{
    // The slow 4 MiB file keeps the first download going while the second workspace loads.
    slow(beta[2].first, 10);
    open();
    startDetached(state()->_downloadProject(project(u"c2"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(betaTitle); }));
    picker->answer(betaTitle, root);
    ASSERT_TRUE(waitUntil([&] { return state()->_downloads.count(u"c2"_qs) && state()->_downloads[u"c2"_qs]->started; }));
    // Taken before the second screen is added, because both states are checked at the end.
    UploaderWorkspaceScreenState* old = state();
    // Queue and entries are members of each screen's state, so the second screen neither sees the
    // first one's entry nor waits for its turn. That no file is fetched twice has to come from the
    // backend, which both use.
    auto* second = new UploaderWorkspaceScreen(backend, accountWith("1"));
    navigator->addWidget(second);
    ASSERT_TRUE(waitUntil([&] { return !second->state()->_loading && second->state()->_loadToken == 0; }));
    startDetached(second->state()->_downloadProject(project(u"c2"_qs)));
    // The title can be asked for again because the first answer removed it from the picker's map.
    ASSERT_TRUE(waitUntil([&] { return picker->asked(betaTitle); }));
    picker->answer(betaTitle, root);
    ASSERT_TRUE(waitUntil([&] { return !old->_downloads.count(u"c2"_qs) && !second->state()->_downloads.count(u"c2"_qs); },
                          60s));
    EXPECT_EQ(old->_projectMessages[u"c2"_qs], QStringLiteral("Download complete"));
    EXPECT_EQ(second->state()->_projectMessages[u"c2"_qs], QStringLiteral("Download complete"));
    for (const auto& [object, bytes] : beta) EXPECT_EQ(bodyGets(object), 1u) << object.name;
    expectFiles(u"Beta"_qs, beta);
}

TEST_F(DownloadQueueTest, AnInterruptedDownloadResumesByRangeOnANewBackend)
{
    local::StorageFault cut;
    cut.method = "GET";
    cut.fileId = alpha[1].first.fileId;
    // Far less than the file's 90,000 bytes: even if three attempts added 10,000 each, only 30,000
    // would have arrived, so the first run cannot complete.
    cut.cutAfter = 10'000;
    // Qt resends a GET on its own when its connection closes before any reply byte, so the cut
    // lasts until it is lifted rather than for a count of attempts.
    cut.count = 1000;
    service.addStorageFault(cut);
    open();
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle); }));
    picker->answer(alphaTitle, root);
    ASSERT_TRUE(waitUntil([&] { return ended(u"c1"_qs); }, 30s));
    EXPECT_EQ(state()->_projectMessages[u"c1"_qs], failed);
    const std::size_t cutGets = bodyGets(alpha[1].first);
    // At least, not exactly, because Qt's own resends are logged as well.
    EXPECT_GE(cutGets, 3u) << "three attempts, each cut";
    EXPECT_FALSE(sleeps->empty()) << "the retries waited (recorded, not slept)";

    // As after a restart: a new backend and a new workspace, the same folder.
    service.clearStorageFaults();
    window.reset();
    processEvents(30ms);
    backend = CreatorBackend::create(auth.get(), config);
    // The new backend comes with its own sleep hook, so it has to be quieted again.
    quiet(backend);
    open();
    startDetached(state()->_downloadProject(project(u"c1"_qs)));
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle); }));
    picker->answer(alphaTitle, root);
    ASSERT_TRUE(waitUntil([&] { return ended(u"c1"_qs); }, 30s));
    EXPECT_EQ(state()->_projectMessages[u"c1"_qs], QStringLiteral("Download complete"));
    const auto gets = downloadGets(alpha[1].first);
    // The log still holds the first run's requests, so a larger count shows that the last one,
    // examined below, belongs to the second run.
    ASSERT_GT(gets.size(), cutGets);
    const std::optional<std::string> range = gets.back().header("Range");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->rfind("bytes=", 0), 0u) << *range;
    // A start other than zero means that the bytes saved before the cut are kept and only the rest
    // is asked for.
    EXPECT_NE(*range, "bytes=0-");
    expectFiles(u"Alpha"_qs, alpha);
    // The count covers both runs: the file was fetched in the first and found complete in the
    // second.
    EXPECT_EQ(bodyGets(alpha[0].first), 1u) << "the complete file is not fetched again";
}

// A recipient's card while its collection downloads: the button, the status line and the bar.
TEST_F(DownloadQueueTest, TheCardShowsTheRunningDownload)
{
    // Replaces the photographer's account from SetUp with a client's. The total of 210000 is the
    // sum of Alpha's three files: 70,000, 90,000 and 50,000 bytes.
    seed({{"profileType", "client"},
          {"projects", Json::array()},
          {"personalProjects", Json::array({collection("c1", "Alpha", {{"spaceType", "personal"}, {"totalBytes", 210000}})})}});
    // 90,000 bytes in chunks of 8192 make 11 chunks, which leaves time to catch the card in the
    // middle of the transfer.
    slow(alpha[1].first, 80, 8192);
    open(QSize(1280, 960));
    auto* download = find<QPushButton>(u"download-project-c1"_qs);
    ASSERT_TRUE(download);
    download->click();
    ASSERT_TRUE(waitUntil([&] { return picker->asked(alphaTitle); }));
    picker->answer(alphaTitle, root);
    // The progress callback puts the current file's name into the status text, so this text shows
    // that the slow second file is the one being reported.
    ASSERT_TRUE(waitUntil([&] { return entryText(u"c1"_qs) == u"two.jpg"_qs; }, 20s));
    // Brings the card up to date at once, so that the button and the screenshot show the running
    // entry.
    state()->refreshNow();
    processEvents(50ms);
    EXPECT_FALSE(download->isEnabled());
    test::saveScreenshot(window.get(), u"download_queue_card_running"_qs, QSize(1280, 960));
    ASSERT_TRUE(waitUntil([&] { return ended(u"c1"_qs); }, 30s));
    EXPECT_EQ(state()->_projectMessages[u"c1"_qs], QStringLiteral("Download complete"));
}

} // namespace
} // namespace vorqa
