// Hosted downloads against the local service's object store: transfers with faults, and whole
// collections into their folders.

#include <random>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "vorqa_uploader/backend/download_test_fixture.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// The fixed seed repeats the same bytes on every run, and noise makes a shifted or missing piece
// show in a comparison.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Stands before the last attempt's own error once the attempts are used up. An error that ends the
// download without retries comes without it, so the tests can tell the two apart.
const std::string pausedText = "Bad state: Download paused after repeated connection errors. ";

// Downloads one seeded file of 300 KiB in this process. A test queues its faults first, then reads
// the outcome from the request log, the recorded waits and the folder.
class HostedTransfer : public test::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // Bounds how long a silent transfer can hold up a test; the stall tests lower it further.
        backend->downloadInactivityLimit = 2s;
        bytes = randomBytes(300 * 1024, 7);
        file = seed("photo.jpg", bytes);
        target = root + QStringLiteral("/photo.jpg");
    }

    // Throws when the download fails. The reported fractions pile up across calls, since nothing
    // clears them between two downloads in one test.
    void download(bool overwrite = false)
    {
        runTask(backend->downloadProjectFile(projectId, file, target, overwrite,
                                             [this](double value) { fractions.push_back(value); }));
    }

    // The error text of a download that must fail.
    std::string failure()
    {
        try {
            download();
        } catch (const Error& error) {
            return error.toString();
        }
        // ADD_FAILURE and not FAIL, because FAIL returns without a value and this function has to
        // return a string.
        ADD_FAILURE() << "the download succeeded";
        return {};
    }

    // One entry for each GET of the file, in the order logged. An empty optional is a GET without
    // a Range header, which asks for the whole file.
    std::vector<std::optional<std::string>> ranges() const
    {
        std::vector<std::optional<std::string>> found;
        for (const auto& request : objectGets(file)) found.push_back(request.header("Range"));
        return found;
    }

    QString partial() const { return backend->_destinationFor(projectId, file, target).partial(); }
    // A missing target reads as empty content, so it can never pass for the 300 KiB expected here.
    bool targetIsExact() const { return contentOf(target) == QByteArray::fromStdString(bytes); }

    std::string bytes;
    DesktopDownloadFile file;
    QString target;
    std::vector<double> fractions;
};

// The body of 307200 bytes is cut at 102400. Those bytes must be kept, and the last GET must ask
// for "bytes=102400-".
TEST_F(HostedTransfer, CutAtOneThirdThenResumesByAppending)
{
    const std::int64_t third = static_cast<std::int64_t>(bytes.size() / 3);
    fault(file, {{"cutAfter", third}});
    download();
    EXPECT_TRUE(targetIsExact());
    // Qt's HTTP stack sometimes resends a GET whose connection closed early on its own, so the
    // count of unranged GETs is not fixed; the resumption is the last one.
    const auto sent = ranges();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_FALSE(sent.front());
    EXPECT_EQ(sent.back(), "bytes=" + std::to_string(third) + "-");
    // One failed attempt costs one wait, and the retry asks for a new address instead of reusing
    // the first, hence two address calls.
    EXPECT_EQ(*sleeps, std::vector<qint64>({1000}));
    EXPECT_EQ(urlCalls(), 2u);
    EXPECT_FALSE(QFileInfo::exists(partial()));
    ASSERT_FALSE(fractions.empty());
    // Resuming must not make the progress fall back.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
}

// The first attempt leaves 306200 bytes, and the retry is then answered with the whole file.
// Appending that would give 613400 bytes, so the partial has to be written again from 0.
TEST_F(HostedTransfer, IgnoredRangeRewritesFromTheStart)
{
    // A short body leaves a partial to resume (a cut connection may be resent by Qt on its own).
    fault(file, {{"lengthDelta", -1000}});
    // Faults are spent in the order they were queued: the first GET gets the short body, the
    // second has its range ignored.
    fault(file, {{"ignoreRange", true}});
    download();
    EXPECT_TRUE(targetIsExact());
    const std::string resumeAt = "bytes=" + std::to_string(bytes.size() - 1000) + "-";
    EXPECT_EQ(ranges(), (std::vector<std::optional<std::string>>{std::nullopt, resumeAt}));
    EXPECT_EQ(urlCalls(), 2u);
}

// A reply that starts at another offset must not be appended. The attempt fails but the partial
// stays as it was, so the third GET asks for the same offset as the second.
TEST_F(HostedTransfer, RangeFromTheWrongPlaceIsRetriedWithANewAddress)
{
    fault(file, {{"lengthDelta", -1000}});
    fault(file, {{"wrongRange", true}});
    download();
    EXPECT_TRUE(targetIsExact());
    const std::string resumeAt = "bytes=" + std::to_string(bytes.size() - 1000) + "-";
    EXPECT_EQ(ranges(), (std::vector<std::optional<std::string>>{std::nullopt, resumeAt, resumeAt}));
    // Three attempts have only two gaps between them, and the second wait is longer than the
    // first.
    EXPECT_EQ(*sleeps, std::vector<qint64>({1000, 2000}));
    EXPECT_EQ(urlCalls(), 3u);
}

TEST_F(HostedTransfer, BodyLongerOrShorterThanListed)
{
    // Longer: the oversized partial is dropped and the next attempt starts from 0.
    fault(file, {{"lengthDelta", 10}});
    download();
    EXPECT_TRUE(targetIsExact());
    EXPECT_EQ(ranges(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

    // Shorter: the attempt fails as interrupted and the next one resumes.
    QFile::remove(target);
    // The log and the waits are cumulative. Cleared here, they make ranges().at(1) below mean the
    // second GET of this half.
    service.clearRequests();
    sleeps->clear();
    fault(file, {{"lengthDelta", -10}, {"count", 1}});
    try {
        runTask(backend->downloadProjectFile(projectId, file, target, false, {}));
    } catch (const Error& error) {
        FAIL() << error.toString();
    }
    EXPECT_TRUE(targetIsExact());
    // Ten bytes short of 307200 leaves 307190 on disk, so the retry asks for "bytes=307190-".
    EXPECT_EQ(ranges().at(1), "bytes=" + std::to_string(bytes.size() - 10) + "-");
}

// A failed hash uses up an attempt just as a lost connection does, but it also discards the
// partial, since resuming would build on bad bytes.
TEST_F(HostedTransfer, CorruptThreeTimesPausesWithTheIntegrityError)
{
    fault(file, {{"corruptAt", 5000}}, 3);
    EXPECT_EQ(failure(), pausedText + "Bad state: Downloaded file failed its integrity check. Please retry.");
    // No wait follows the third failure: the download gives up there.
    EXPECT_EQ(*sleeps, std::vector<qint64>({1000, 2000}));
    EXPECT_EQ(urlCalls(), 3u);
    EXPECT_FALSE(QFileInfo::exists(partial()));
    EXPECT_FALSE(QFileInfo::exists(target));
    // Every attempt started over: the corrupt partial was gone.
    EXPECT_EQ(ranges(), (std::vector<std::optional<std::string>>(3, std::nullopt)));
}

TEST_F(HostedTransfer, ServerErrorsAndRedirectsFailTheAttempt)
{
    fault(file, {{"status", 500}}, 3);
    EXPECT_EQ(failure(), pausedText + "Bad state: Download failed with status 500.");
    // Looks for the receipt beside the partial, named by the destination's key. It was written
    // during preparation and must outlive the failed attempts.
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(partial()).path() + "/" + backend->_destinationFor(projectId, file, target)._key() + ".json"));

    service.clearRequests();
    sleeps->clear();
    // The redirect counts as a failed attempt and is not followed. The retry meets no fault and
    // finishes the file.
    fault(file, {{"status", 302}});
    download();
    EXPECT_TRUE(targetIsExact());
    EXPECT_EQ(*sleeps, std::vector<qint64>({1000}));
    EXPECT_TRUE(service.requestsTo("/redirected/" + file.id.toStdString()).empty());
}

// Two refusals still leave the third attempt. Each attempt takes its own address and sends one
// GET, so both counts come to 3.
TEST_F(HostedTransfer, TwoFailuresThenSuccess)
{
    fault(file, {{"status", 403}}, 2);
    download();
    EXPECT_TRUE(targetIsExact());
    EXPECT_EQ(*sleeps, std::vector<qint64>({1000, 2000}));
    EXPECT_EQ(urlCalls(), 3u);
    EXPECT_EQ(objectGets(file).size(), 3u);
}

TEST_F(HostedTransfer, AddressesTheGuardRefusesSendNothing)
{
    // Every attempt asks for an address again, so a whole run needs three scripted replies.
    for (int i = 0; i < 3; ++i) {
        service.script("getR2FileUrl", local::Reply::result({{"url", "https://downloads.example.com/" + file.id.toStdString()}}));
    }
    EXPECT_EQ(failure(),
              pausedText + "FormatException: The media download address is not an approved secure storage provider.");
    EXPECT_TRUE(objectGets(file).empty());
    EXPECT_EQ(*sleeps, std::vector<qint64>({1000, 2000}));

    for (int i = 0; i < 3; ++i) service.script("getR2FileUrl", local::Reply::result({{"url", 42}}));
    const std::string text = failure();
    // A number in place of the address text: the exact wording is left open, but the error must
    // follow the pause text and name the field.
    EXPECT_EQ(text.rfind(pausedText, 0), 0u) << text;
    EXPECT_NE(text.find("\"url\""), std::string::npos) << text;
    EXPECT_TRUE(objectGets(file).empty());
}

// This call comes before any preparation, and its failure is not retried: no waits and no pause
// text. A reply whose address is then refused, as in the test above, does go through the retries.
TEST_F(HostedTransfer, FirstAddressCallFailingEndsAtOnce)
{
    service.script("getR2FileUrl", local::Reply::error("No such file.", "NOT_FOUND", {}, 404));
    EXPECT_EQ(failure(), "Bad state: No such file.");
    EXPECT_TRUE(sleeps->empty());
    EXPECT_TRUE(objectGets(file).empty());
    // Nothing was prepared: no staging folder.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/.vorqa-downloads")));
}

// Plays a run that received every byte but ended before its commit. The next run has to notice
// that nothing remains to be fetched.
TEST_F(HostedTransfer, FullPartialIsCommittedWithoutARequest)
{
    DownloadDestination destination = backend->_destinationFor(projectId, file, target);
    // Preparing comes first because it makes the staging folder that the partial is written into.
    ASSERT_FALSE(runTask(destination.prepare()));
    QFile partialFile(destination.partial());
    ASSERT_TRUE(partialFile.open(QIODevice::WriteOnly));
    partialFile.write(QByteArray::fromStdString(bytes));
    partialFile.close();
    download();
    EXPECT_TRUE(targetIsExact());
    EXPECT_TRUE(objectGets(file).empty());
    // One address is still asked for, since that happens before the staging files are looked at.
    EXPECT_EQ(urlCalls(), 1u);
}

// The limit applies to the silence between chunks, not to the length of the whole transfer; the
// two halves show each side of that.
TEST_F(HostedTransfer, StallFailsTheAttemptSlowServingDoesNot)
{
    backend->downloadInactivityLimit = 300ms;
    // Silence of 5 s against a limit of 300 ms: the attempt is given up, and the 50000 bytes
    // already received are kept for the resume.
    fault(file, {{"stallAfter", 50000}, {"stallMs", 5000}});
    download();
    EXPECT_TRUE(targetIsExact());
    EXPECT_EQ(*sleeps, std::vector<qint64>({1000}));
    EXPECT_EQ(ranges().at(1), "bytes=50000-");

    // 16 KiB every 60 ms: far longer than the limit in all, never that long between chunks.
    QFile::remove(target);
    service.clearRequests();
    sleeps->clear();
    fault(file, {{"slow", true}, {"chunkBytes", 16384}, {"delayMs", 60}});
    const auto started = std::chrono::steady_clock::now();
    download();
    // 307200 bytes in chunks of 16384 make 19 chunks, so at 60 ms apart the transfer takes about
    // 1.1 s. The check proves that the slow fault really applied.
    EXPECT_GT(std::chrono::steady_clock::now() - started, 600ms);
    EXPECT_TRUE(targetIsExact());
    EXPECT_TRUE(sleeps->empty());
    EXPECT_EQ(objectGets(file).size(), 1u);
}

// All three attempts stall, so the timeout's own text ends the message. Unlike the other failures
// here it carries no "Bad state: " of its own.
TEST_F(HostedTransfer, StalledTextIsTheTimeoutText)
{
    backend->downloadInactivityLimit = 200ms;
    fault(file, {{"stallAfter", 1000}, {"stallMs", 5000}}, 3);
    EXPECT_EQ(failure(), pausedText + "The download stopped receiving data.");
    // The abandoned read ends from the event loop once its stream is aborted: let it.
    test::processEvents(200ms);
}

// With a size of 0 there is nothing to request, yet the commit, the final progress report and the
// hash check must still take place.
TEST_F(HostedTransfer, EmptyFileIsCommittedAndStillChecked)
{
    const DesktopDownloadFile empty = seed("empty.jpg", "");
    const QString emptyTarget = root + QStringLiteral("/empty.jpg");
    std::vector<double> seen;
    runTask(backend->downloadProjectFile(projectId, empty, emptyTarget, false, [&](double v) { seen.push_back(v); }));
    EXPECT_TRUE(QFileInfo(emptyTarget).isFile());
    EXPECT_EQ(QFileInfo(emptyTarget).size(), 0);
    EXPECT_TRUE(objectGets(empty).empty());
    EXPECT_EQ(seen.back(), 1.0);

    DesktopDownloadFile wrong = seed("wrong.jpg", "");
    // The hash of "x" cannot match an empty file, so this fails only if the check is really made.
    wrong.sha256 = sha256Hex(QByteArray("x"));
    try {
        runTask(backend->downloadProjectFile(projectId, wrong, root + QStringLiteral("/wrong.jpg"), false, {}));
        FAIL() << "no integrity failure";
    } catch (const StateError& error) {
        EXPECT_EQ(error.toString(), pausedText + "Bad state: Downloaded file failed its integrity check. Please retry.");
    }
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/wrong.jpg")));
}

TEST_F(HostedTransfer, InvalidationStopsTheTransferAndKeepsTheStagingFiles)
{
    // Served slowly so that the invalidation falls in the middle of the body: a tenth of the file
    // is 30720 bytes, which lies inside the second chunk.
    fault(file, {{"slow", true}, {"chunkBytes", 16384}, {"delayMs", 40}});
    bool invalidated = false;
    try {
        runTask(backend->downloadProjectFile(projectId, file, target, false, [&](double value) {
            // The flag keeps a later progress report from invalidating again, and shows afterwards
            // that the callback got this far.
            if (value > 0.1 && !invalidated) {
                invalidated = true;
                backend->invalidateAccountContext();
            }
        }));
        FAIL() << "the download went on";
    } catch (const DesktopSessionRevokedException&) {
    }
    EXPECT_TRUE(invalidated);
    // A revoked session is no reason to retry: no wait and no second address, while the bytes
    // received stay in the partial.
    EXPECT_TRUE(sleeps->empty());
    EXPECT_EQ(urlCalls(), 1u);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_GT(QFileInfo(partial()).size(), 0);
}

// The name sent is the one the user saves under, not the listed photo.jpg, and it travels as
// UTF-8, where é is the two bytes C3 A9.
TEST_F(HostedTransfer, ExportFileNameIsTheTargetsName)
{
    target = root + QStringLiteral("/Saved As é.jpg");
    download();
    EXPECT_TRUE(targetIsExact());
    const Json sent = service.requestsTo("/getR2FileUrl").at(0).json().value();
    EXPECT_EQ(sent["data"]["exportFileName"], "Saved As \xc3\xa9.jpg");
    // Pins the number of fields, so an extra one in the request would show up here.
    EXPECT_EQ(sent["data"].size(), 3u);
    const auto get = objectGets(file).at(0);
    EXPECT_NE(get.query.find("name=Saved As \xc3\xa9.jpg"), std::string::npos) << get.query;
    // Without content encoding, lengths and Range offsets count the file's own bytes.
    EXPECT_EQ(get.header("Accept-Encoding"), "identity");
    // The user's sign-in must not travel to the storage address.
    EXPECT_FALSE(get.header("Authorization"));
}

// The refusal comes without the pause text because trying again could not help. The same call with
// overwrite then goes through.
TEST_F(HostedTransfer, ExistingDifferentFileNeedsOverwrite)
{
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    const std::string text = failure();
    EXPECT_EQ(text, "Bad state: A different file already exists at " + target.toStdString()
                        + ". Choose another folder or open this photo and confirm Replace.");
    EXPECT_EQ(contentOf(target), QByteArray("mine"));
    download(/*overwrite=*/true);
    EXPECT_TRUE(targetIsExact());
}

// Collections.

class CollectionDownload : public test::DownloadFixture {
protected:
    // Uses the id that seed() files its objects under, and the name that collection() expects as
    // the folder.
    UploaderProject project(bool privateCollection = false)
    {
        UploaderProject value;
        value.id = projectId;
        value.name = QStringLiteral("Wedding");
        value.privateCollection = privateCollection;
        return value;
    }

    // Passes the chosen folder, not the collection's: the download adds the collection's folder
    // itself. Reports gather across calls until a test clears them.
    void download(const UploaderProject& value)
    {
        runTask(backend->downloadProject(root, [this](QString name, double fraction) {
            reports.emplace_back(std::move(name), fraction);
        }, value));
    }

    std::string failure(const UploaderProject& value)
    {
        try {
            download(value);
        } catch (const Error& error) {
            return error.toString();
        }
        ADD_FAILURE() << "the download succeeded";
        return {};
    }

    QString collection() const { return root + QStringLiteral("/Wedding"); }

    std::vector<std::pair<QString, double>> reports;
};

// The last category is one the download does not know; such a file goes to "Files" instead of
// being dropped.
TEST_F(CollectionDownload, FilesLandInTheirCategoryFolders)
{
    const std::pair<const char*, const char*> layout[] = {
        {"raw_photos", "Originals/Photos"},
        {"raw_videos", "Originals/Videos"},
        {"signature_fb", "Signature Edits/Facebook & Status"},
        {"signature_insta", "Signature Edits/Instagram"},
        {"signature_full", "Signature Edits/Full Quality"},
        {"something_new", "Files"},
    };
    std::vector<std::string> contents;
    for (const auto& [category, folderName] : layout) {
        // Size and seed both follow the index (2000 bytes with seed 0, 2001 with seed 1), so a
        // file that landed in the wrong folder would not match.
        contents.push_back(randomBytes(2000 + contents.size(), static_cast<unsigned>(contents.size())));
        seed(std::string(category) + ".jpg", contents.back(), true, category);
    }
    download(project());
    for (std::size_t i = 0; i < std::size(layout); ++i) {
        const QString path = collection() + '/' + layout[i].second + '/' + layout[i].first + ".jpg";
        EXPECT_EQ(contentOf(path), QByteArray::fromStdString(contents[i])) << path.toStdString();
    }
    QDir check(collection());
    // Hidden entries have to be asked for, as the scratch folder's name starts with a dot.
    EXPECT_TRUE(check.entryList({QStringLiteral(".vorqa-name-check-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Files of two categories land side by side in the collection's own folder.
TEST_F(CollectionDownload, PrivateCollectionsHaveNoCategoryFolders)
{
    seed("a.jpg", "aaa", true, "raw_photos");
    seed("b.jpg", "bbb", true, "signature_full");
    download(project(true));
    EXPECT_EQ(contentOf(collection() + "/a.jpg"), QByteArray("aaa"));
    EXPECT_EQ(contentOf(collection() + "/b.jpg"), QByteArray("bbb"));
}

TEST_F(CollectionDownload, CompleteFilesAreNotFetchedAgainAndProgressOnlyRises)
{
    seed("a.jpg", randomBytes(150000, 1));
    // Seeded without a listed hash, so the second run has to recognize this file as complete
    // without one.
    seed("b.jpg", randomBytes(50000, 2), false);
    seed("c.jpg", randomBytes(100000, 3), true, "signature_fb");
    download(project());
    ASSERT_FALSE(reports.empty());
    // The fraction covers the whole collection, so it must not drop when the next file begins.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].second, reports[i - 1].second);
    EXPECT_EQ(reports.back(), std::make_pair(QStringLiteral("Download complete"), 1.0));
    EXPECT_EQ(reports.front().first, QStringLiteral("a.jpg"));

    service.clearRequests();
    reports.clear();
    download(project());
    EXPECT_TRUE(service.requestsTo("/storage/" + store->projectObjects("p1").at(0).fileId).empty());
    std::size_t gets = 0;
    // rfind with position 0 matches only at the start of the path, and the comparison adds 1 or 0
    // to the count.
    for (const auto& request : service.requests()) gets += request.path.rfind("/storage/", 0) == 0;
    EXPECT_EQ(gets, 0u);
    // A complete file still costs one address call each, though none of its bytes are fetched.
    EXPECT_EQ(urlCalls(), 3u);
    EXPECT_EQ(reports.back().second, 1.0);
}

TEST_F(CollectionDownload, NameClashesAreRefusedBeforeAnyTransfer)
{
    // Equal names in one category meet in the name-check folder.
    seed("a.jpg", "one");
    seed("a.jpg", "two");
    EXPECT_EQ(failure(project()),
              "Bad state: Two filenames refer to the same local file. Download them individually using Save As.");
    // No address was asked for, which shows that the names are settled before the first file is
    // begun.
    EXPECT_EQ(urlCalls(), 0u);
    QDir check(collection());
    // The scratch folder must go when the check fails, not only after a good run.
    EXPECT_TRUE(check.entryList({QStringLiteral(".vorqa-name-check-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Both names can exist on such a disk, so creating them would reveal no clash. The names
// themselves have to be compared, and the message differs from the one above.
TEST_F(CollectionDownload, CaseOnlyDifferencesAreRefusedOnACaseSensitiveFileSystem)
{
    seed("A.jpg", "one");
    seed("a.jpg", "two");
    EXPECT_EQ(failure(project()),
              "Bad state: Two files have equivalent download names. Download them individually using Save As.");
    EXPECT_EQ(urlCalls(), 0u);
}

// Without category folders both files would have the same path. In an ordinary collection they
// would lie apart, in "Originals/Photos" and "Signature Edits/Full Quality".
TEST_F(CollectionDownload, PrivateDuplicateAcrossCategoriesIsRefused)
{
    seed("a.jpg", "photo", true, "raw_photos");
    seed("a.jpg", "edit", true, "signature_full");
    EXPECT_EQ(failure(project(true)),
              "Bad state: Two files have equivalent download names. Download them individually using Save As.");
    EXPECT_EQ(urlCalls(), 0u);
}

// Only b.jpg is blocked, but a.jpg must not arrive either: all targets are checked before the
// first transfer, so a refused collection is not left half downloaded.
TEST_F(CollectionDownload, ExistingDifferentFileStopsBeforeAnyTransfer)
{
    seed("a.jpg", "new one");
    seed("b.jpg", "other", true, "signature_fb");
    ASSERT_TRUE(QDir().mkpath(collection() + "/Signature Edits/Facebook & Status"));
    QFile mine(collection() + "/Signature Edits/Facebook & Status/b.jpg");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    const std::string text = failure(project());
    EXPECT_EQ(text.rfind("Bad state: A different file already exists at ", 0), 0u) << text;
    EXPECT_EQ(urlCalls(), 0u);
    EXPECT_FALSE(QFileInfo::exists(collection() + "/Originals/Photos/a.jpg"));
    EXPECT_EQ(contentOf(collection() + "/Signature Edits/Facebook & Status/b.jpg"), QByteArray("mine"));
}

TEST_F(CollectionDownload, EmptyCollectionAndBadNames)
{
    // Has to run before the first seed(), while the collection is still empty.
    EXPECT_EQ(failure(project()), "Bad state: This project has no downloadable files.");

    seed("bad:name.jpg", "x");
    const std::string suffix =
        " The existing collection/file has not been renamed. Download it individually with a compatible Save As name.";
    std::string text = failure(project());
    // Only the beginning and the end of the text are pinned; the part that tells what is wrong
    // with the name is left open.
    EXPECT_EQ(text.rfind("FormatException: ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);

    UploaderProject badCollection = project();
    // CON is a reserved device name on Windows, so a folder of that name could not be used there.
    badCollection.name = QStringLiteral("CON");
    text = failure(badCollection);
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    EXPECT_EQ(urlCalls(), 0u);
}

TEST_F(CollectionDownload, SymbolicLinksBelowTheChosenFolderAreRefused)
{
    seed("a.jpg", "aaa");
    // The collection folder itself a link.
    ASSERT_TRUE(QDir().mkpath(root + "/elsewhere"));
    // The link leads to a folder inside the chosen one, so it is refused for being a link and not
    // for leading outside.
    ASSERT_TRUE(QFile::link(root + "/elsewhere", collection()));
    EXPECT_EQ(failure(project()), "Bad state: Choose a download folder without symbolic links.");
    // Removing a link leaves the folder it points to, and makes room for a real collection folder.
    ASSERT_TRUE(QFile::remove(collection()));

    // A category folder linked to a folder inside the chosen one.
    ASSERT_TRUE(QDir().mkpath(collection()));
    // With this folder in place, "Originals/Photos" would resolve through the link, and a download
    // that followed it would put a.jpg there.
    ASSERT_TRUE(QDir().mkpath(root + "/elsewhere/Photos"));
    ASSERT_TRUE(QFile::link(root + "/elsewhere", collection() + "/Originals"));
    const std::string text = failure(project());
    EXPECT_NE(text.find("without symbolic links."), std::string::npos) << text;
    EXPECT_FALSE(QFileInfo::exists(root + "/elsewhere/Photos/a.jpg"));
    EXPECT_EQ(urlCalls(), 0u);
}

// A collection with a source, or a project id starting with "linked:", takes another path, which
// must never ask this service for an address.
TEST_F(CollectionDownload, LinkedFilesGoThroughTheLinkedSeam)
{
    seed("a.jpg", "aaa");
    UploaderProject linked = project();
    linked.source = QStringLiteral("mega");
    // A photo the linked maps do not hold: the linked download's own refusal.
    EXPECT_EQ(failure(linked), "Bad state: This collection is no longer available.");
    EXPECT_EQ(urlCalls(), 0u);

    DesktopDownloadFile file;
    file.id = QStringLiteral("h1");
    file.size = 3;
    try {
        // The single-file call reaches the same refusal by the id alone. message() gives the text
        // without the "Bad state: " that toString() puts before it.
        runTask(backend->downloadProjectFile(QStringLiteral("linked:x"), file, root + QStringLiteral("/a.jpg"), false, {}));
        FAIL() << "no refusal";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "This collection is no longer available.");
    }
    EXPECT_EQ(urlCalls(), 0u);
}

TEST(DownloadPaths, InsideMeansWholeComponents)
{
    // "bc" begins with the text "b" but is a sibling of it, so comparing the paths as plain text
    // would wrongly accept it.
    EXPECT_THROW(CreatorBackend::_rejectSymlinks(QStringLiteral("/nonexistent-a/bc"), QStringLiteral("/nonexistent-a/b")),
                 StateError);
    // The selected folder does not count as lying inside itself.
    EXPECT_THROW(CreatorBackend::_rejectSymlinks(QStringLiteral("/nonexistent-a/b"), QStringLiteral("/nonexistent-a/b")),
                 StateError);
    // Its text begins with the selected folder, but the path leads to /nonexistent-a/c, which is
    // outside.
    EXPECT_THROW(CreatorBackend::_rejectSymlinks(QStringLiteral("/nonexistent-a/b/../c"), QStringLiteral("/nonexistent-a/b")),
                 StateError);
    // A slash at the end of the folder makes no difference, and components that do not exist are
    // no error.
    EXPECT_NO_THROW(CreatorBackend::_rejectSymlinks(QStringLiteral("/nonexistent-a/b/c/d"), QStringLiteral("/nonexistent-a/b/")));
    // The first case again for its message, since EXPECT_THROW looks only at the type.
    try {
        CreatorBackend::_rejectSymlinks(QStringLiteral("/nonexistent-a/bc"), QStringLiteral("/nonexistent-a/b"));
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "The download destination is outside the selected folder.");
    }
}

} // namespace
} // namespace vorqa
