/*
 * Runs the image loads of MegaPublicFolderService against a local service that logs its requests
 * and can be told to delay or spoil an answer. Most tests list a small folder, ask for a thumbnail
 * or preview, and then compare the returned bytes, the number of requests sent and the files left
 * in the cache. Some call the memo, the slots, the cache naming or the attribute parser directly.
 * The cache lives in a temporary folder set through an environment variable before each test.
 * Because the memo and the disk can both answer a repeated ask, tests that need a new load first
 * clear the memo with a retry.
 */
#include "vorqa_media/mega_test_fixture.h"

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "testsupport/jpeg_fixture_builder.h"

namespace vorqa::test {
namespace {

using ImageResult = MegaPublicFolderService::ImageResult;

QByteArray toBytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::vector<std::uint8_t> toVector(const QByteArray& bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// One flat colour throughout, so tests that use it can judge sizes and exact bytes but not which
// way up the image is.
QByteArray jpeg(int width, int height, std::optional<int> orientation = std::nullopt)
{
    JpegFixtureOptions options;
    options.width = width;
    options.height = height;
    options.orientation = orientation;
    options.flat = std::vector<std::uint8_t>{90, 120, 150};
    options.colour = JpegColour::ycc;
    return toBytes(makeJpegFixture(options));
}

// Grey with a red top-left block, in stored orientation.
QByteArray cornerJpeg(int width, int height, int orientation)
{
    JpegFixtureOptions options;
    options.width = width;
    options.height = height;
    options.orientation = orientation;
    options.pixels.assign(std::size_t(width) * height * 3, 128);
    // The block covers an eighth of each side: 500 by 375 pixels in a 4000 by 3000 image, large
    // enough to be found after scaling down.
    for (int y = 0; y < height / 8; ++y) {
        for (int x = 0; x < width / 8; ++x) {
            std::uint8_t* px = options.pixels.data() + (std::size_t(y) * width + x) * 3;
            px[0] = 230, px[1] = 20, px[2] = 20;
        }
    }
    return toBytes(makeJpegFixture(options));
}

std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// A missing result is recorded as a failure and gives an empty image, so the size checks that
// follow fail without reading an empty optional.
OracleImage decoded(const ImageResult& bytes)
{
    EXPECT_TRUE(bytes.has_value());
    return bytes ? oracleDecode(toVector(*bytes)) : OracleImage{};
}

// Ends without suspending, so a memo load built on it is complete before _rememberImageRequest
// returns.
QCoro::Task<ImageResult> readyResult(ImageResult result) { co_return result; }
// The co_return after the throw is never reached, but it makes the function a coroutine. Without
// it the exception would leave the call itself instead of being held in the task.
QCoro::Task<ImageResult> failingResult() { throw MegaException("no"); co_return std::nullopt; }

// The mark is added only once the slot is owned, so the vector records the order of waking. It is
// reached through a pointer and has to outlive every waiting task.
QCoro::Task<void> acquireAndMark(std::shared_ptr<MegaPublicFolderService> reader, std::vector<int>* order, int mark)
{
    co_await reader->_acquireThumbnailSlot();
    order->push_back(mark);
}

} // namespace

// Adds a private cache folder for each test, shortcuts for listing files with given content, and
// counters over the service's request log.
class MegaImages : public MegaReaderTest {
protected:
    void SetUp() override
    {
        MegaReaderTest::SetUp();
        cacheHome = PrivateFolder::create(QStringLiteral("vorqa-cache-home-"));
        // On Linux, QStandardPaths takes the generic cache location from this variable, so the
        // reader's cache lands in the temporary folder and not in the home of whoever runs the
        // tests.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    }
    void TearDown() override
    {
        // The hook is static and may hold a lambda that refers to a local variable of the finished
        // test, so it is cleared before another test can trigger it.
        MegaPublicFolderService::onResizePreview = nullptr;
        MegaReaderTest::TearDown();
        qunsetenv("XDG_CACHE_HOME");
    }

    // A folder of these files, listed; the photos in name order.
    std::vector<RawPhotoPtr> listed(Json files)
    {
        const Json made = folder(dir("Root", std::move(files)));
        const PhotoCollectionPtr tree = open(made["link"]);
        return tree->photos;
    }
    RawPhotoPtr listedOne(Json spec) { return listed(Json::array({std::move(spec)})).at(0); }
    static Json withBytes(const std::string& name, const QByteArray& bytes)
    {
        return Json{{"name", name}, {"bytes", base64(bytes)}};
    }
    static Json withThumbnail(Json spec, const QByteArray& thumbnail)
    {
        spec["thumbnail"] = base64(thumbnail);
        return spec;
    }

    ImageResult thumbnail(const RawPhotoPtr& photo) { return runTask(reader->loadThumbnail(photo)); }
    ImageResult preview(const RawPhotoPtr& photo) { return runTask(reader->loadPreview(photo)); }

    // API commands of one kind ("g", "ufa") sent so far.
    std::size_t commands(const std::string& kind) const
    {
        std::size_t count = 0;
        for (const local::LoggedRequest& request : service.requests()) {
            if (request.path == "/mega/cs" && request.body.find("\"a\":\"" + kind + "\"") != std::string::npos) ++count;
        }
        return count;
    }
    // Counts downloads of file content and of thumbnail records together, but not API commands.
    std::size_t mediaRequests() const
    {
        std::size_t count = 0;
        for (const local::LoggedRequest& request : service.requests()) {
            if (request.path.rfind("/mega/dl/", 0) == 0 || request.path.rfind("/mega/fa/", 0) == 0) ++count;
        }
        return count;
    }
    // Looks in all subfolders and includes hidden and system entries, so a leftover temporary file
    // counts as well as a finished image.
    QStringList cacheFiles() const
    {
        QStringList names;
        for (QDirIterator it(cacheHome.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
             it.hasNext();) {
            names << it.next();
        }
        return names;
    }
    // The path depends on the reader's current scope, so a test that sets a scope has to do so
    // before calling this.
    QString cacheFileOf(const RawPhoto& photo, const char* kind) const
    {
        const auto path = reader->_imageCacheFile(photo, QString::fromLatin1(kind));
        EXPECT_TRUE(path.has_value());
        return path.value_or(QString());
    }
    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Uses lstat, so a link would show its own mode and not that of its target.
    static unsigned modeOf(const QString& path)
    {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    }

    PrivateFolder cacheHome;
};

// ---- memo ----

TEST_F(MegaImages, MemoSharesOneLoadBetweenTwoAsks)
{
    const QByteArray small = jpeg(64, 48);
    const RawPhotoPtr photo = listedOne(withThumbnail(withBytes("a.jpg", jpeg(300, 200)), small));
    // Both asks are made before either result is awaited. Without sharing, both would miss the
    // empty cache and send a command each; the single media request also shows that the file
    // itself was not fetched.
    auto first = reader->loadThumbnail(photo);
    auto second = reader->loadThumbnail(photo);
    EXPECT_EQ(runTask(std::move(first)), small);
    EXPECT_EQ(runTask(std::move(second)), small);
    EXPECT_EQ(commands("ufa"), 1u);
    EXPECT_EQ(mediaRequests(), 1u);
}

TEST_F(MegaImages, MemoEvictsTheLeastRecentlyAskedAndDropsFailures)
{
    MegaPublicFolderService::ImageMemo memo;
    int loads = 0;
    const auto ask = [&](const QString& id, ImageResult result = QByteArray("jpeg")) {
        return reader->_rememberImageRequest(memo, id, 96, [&loads, result] {
            ++loads;
            return readyResult(result);
        });
    };
    // Fills the memo exactly to its capacity of 96, with "0" as the oldest entry. Asking for "0"
    // again leaves "1" at the front, so adding "96" evicts "1".
    for (int i = 0; i < 96; ++i) ask(QString::number(i));
    EXPECT_EQ(memo.size(), 96u);
    EXPECT_EQ(loads, 96);
    ask(QStringLiteral("0")); // re-asked: moves to the newest end, no new load
    EXPECT_EQ(loads, 96);
    ask(QStringLiteral("96"));
    EXPECT_EQ(memo.size(), 96u);
    EXPECT_TRUE(memo.contains(QStringLiteral("0")));
    EXPECT_FALSE(memo.contains(QStringLiteral("1")));
    EXPECT_TRUE(memo.contains(QStringLiteral("96")));

    // The memo is full here, so "2" is evicted to make room before the load runs. The load gives
    // nothing and its entry is removed at once, which leaves 95. The returned future still carries
    // the empty result, though the memo no longer knows the id.
    const auto none = ask(QStringLiteral("none"), std::nullopt);
    EXPECT_FALSE(memo.contains(QStringLiteral("none")));
    EXPECT_FALSE(none->result().has_value());
    const auto failed = reader->_rememberImageRequest(memo, QStringLiteral("fails"), 96, [] { return failingResult(); });
    EXPECT_FALSE(memo.contains(QStringLiteral("fails")));
    EXPECT_FALSE(failed->result().has_value());
    // Asked again, a failed one loads again.
    ask(QStringLiteral("none"));
    EXPECT_TRUE(memo.contains(QStringLiteral("none")));
}

// ---- slots ----

TEST_F(MegaImages, SlotsLetThreeRunAndWakeTheNewestWaiterFirst)
{
    for (int i = 0; i < 3; ++i) runTask(reader->_acquireThumbnailSlot());
    EXPECT_EQ(reader->activeImageLoads(), 3);
    std::vector<int> order;
    std::vector<QCoro::Task<void>> waiting;
    for (int i = 1; i <= 5; ++i) waiting.push_back(acquireAndMark(reader, &order, i));
    processEvents();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(reader->waitingImageLoads(), 5u);
    // One release wakes one waiter, and waiting for each mark in turn keeps the order clear. The
    // active count is still 3 after five releases, because each slot was handed on; only the last
    // three releases, with no one waiting, bring it down to 0.
    for (int released = 1; released <= 5; ++released) {
        reader->_releaseThumbnailSlot();
        ASSERT_TRUE(waitUntil([&] { return order.size() == std::size_t(released); }));
    }
    EXPECT_EQ(order, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(reader->activeImageLoads(), 3);
    for (int i = 0; i < 3; ++i) reader->_releaseThumbnailSlot();
    EXPECT_EQ(reader->activeImageLoads(), 0);
}

// These files have no thumbnail record, so each load goes straight to the "g" command. Three
// delayed answers keep the slots busy long enough to see the fourth load waiting.
TEST_F(MegaImages, FourthMissWaitsForASlot)
{
    const std::vector<RawPhotoPtr> photos = listed(Json::array(
        {withBytes("a.jpg", jpeg(40, 30)), withBytes("b.jpg", jpeg(40, 30)), withBytes("c.jpg", jpeg(40, 30)),
         withBytes("d.jpg", jpeg(40, 30))}));
    // The first three hold in the API; the fourth cannot start.
    for (int i = 0; i < 3; ++i) mega->addFault(local::MegaFault::fromJson(Json{{"route", "g"}, {"hold", 600}}));
    std::vector<QCoro::Task<ImageResult>> loads;
    for (const RawPhotoPtr& photo : photos) loads.push_back(reader->loadThumbnail(photo));
    ASSERT_TRUE(waitUntil([&] { return reader->waitingImageLoads() == 1; }));
    EXPECT_EQ(reader->activeImageLoads(), 3);
    for (auto& load : loads) EXPECT_TRUE(runTask(std::move(load)).has_value());
    // Four commands for four photos: the waiting load ran once a slot came free, and none was sent
    // twice.
    EXPECT_EQ(commands("g"), 4u);
    EXPECT_EQ(reader->activeImageLoads(), 0);
}

// Holds all the slots so that a thumbnail and a preview, one from each memo, are both waiting when
// the retry comes.
TEST_F(MegaImages, AfterARetryWaitingLoadsGiveNothingAndWriteNothing)
{
    const std::vector<RawPhotoPtr> photos =
        listed(Json::array({withBytes("a.jpg", jpeg(40, 30)), withBytes("b.jpg", jpeg(40, 30))}));
    for (int i = 0; i < 3; ++i) runTask(reader->_acquireThumbnailSlot());
    auto first = reader->loadThumbnail(photos[0]);
    auto second = reader->loadPreview(photos[1]);
    ASSERT_TRUE(waitUntil([&] { return reader->waitingImageLoads() == 2; }));
    reader->retryInterruptedImageRequests();
    EXPECT_EQ(reader->thumbnailMemo().size(), 0u);
    EXPECT_EQ(reader->previewMemo().size(), 0u);
    // The first two releases hand slots to the outdated loads, which give them back unused, and
    // the third lowers the count directly. That is why the count ends at 0 with no "g" command
    // sent.
    for (int i = 0; i < 3; ++i) reader->_releaseThumbnailSlot();
    EXPECT_EQ(runTask(std::move(first)), std::nullopt);
    EXPECT_EQ(runTask(std::move(second)), std::nullopt);
    EXPECT_EQ(commands("g"), 0u);
    EXPECT_TRUE(cacheFiles().isEmpty()) << cacheFiles().join(u',').toStdString();
    EXPECT_EQ(reader->activeImageLoads(), 0);
    // The next ask starts afresh.
    EXPECT_TRUE(thumbnail(photos[0]).has_value());
}

// The retry comes while the download is held open by the service, after its one media request has
// been logged.
TEST_F(MegaImages, RetryAbortsARunningFetch)
{
    const RawPhotoPtr photo = listedOne(withBytes("a.jpg", jpeg(40, 30)));
    mega->addFault(local::MegaFault::fromJson(Json{{"route", "dl"}, {"hold", overLimitMs}}));
    auto load = reader->loadPreview(photo);
    ASSERT_TRUE(waitUntil([&] { return mediaRequests() == 1; }));
    reader->retryInterruptedImageRequests();
    // The time allowed is shorter than the hold, so the load can only pass by ending early through
    // the closed client, not by the service finally answering.
    EXPECT_EQ(runTask(std::move(load), std::chrono::milliseconds(overLimitMs - 500)), std::nullopt);
    EXPECT_TRUE(cacheFiles().isEmpty());
    EXPECT_TRUE(std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->isClosed(); }));
}

// The load waits for a slot throughout, so its memo entry stays there until something clears it.
// The unchanged scope leaves the entry alone, and the change to no scope removes it.
TEST_F(MegaImages, ChangingTheCacheScopeRetries)
{
    reader->setCacheScope(QStringLiteral("alice"));
    for (int i = 0; i < 3; ++i) runTask(reader->_acquireThumbnailSlot());
    const RawPhotoPtr photo = listedOne(withBytes("a.jpg", jpeg(40, 30)));
    auto load = reader->loadThumbnail(photo);
    ASSERT_TRUE(waitUntil([&] { return reader->waitingImageLoads() == 1; }));
    reader->setCacheScope(QStringLiteral("alice")); // unchanged: nothing happens
    EXPECT_EQ(reader->thumbnailMemo().size(), 1u);
    reader->setCacheScope(std::nullopt);
    EXPECT_EQ(reader->cacheScope(), QStringLiteral("signed-out"));
    EXPECT_EQ(reader->thumbnailMemo().size(), 0u);
    for (int i = 0; i < 3; ++i) reader->_releaseThumbnailSlot();
    EXPECT_EQ(runTask(std::move(load)), std::nullopt);
}

// ---- disk cache ----

TEST_F(MegaImages, CacheHitSendsNoRequestAcrossReaders)
{
    const QByteArray small = jpeg(64, 48);
    const RawPhotoPtr photo = listedOne(withThumbnail(withBytes("a.jpg", jpeg(300, 200)), small));
    reader->setCacheScope(QStringLiteral("user-1"));
    EXPECT_EQ(thumbnail(photo), small);
    const QString path = cacheFileOf(*photo, "thumbnail");
    EXPECT_EQ(contentOf(path), small);
    // Both folders are made with mkdir at 0700, and the 0600 of the file comes from its creation
    // as a temporary file that was then renamed.
    EXPECT_EQ(modeOf(QFileInfo(path).path()), 0700u);
    EXPECT_EQ(modeOf(QFileInfo(QFileInfo(path).path()).path()), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(QFileInfo(path).path(), cacheHome.path() + QStringLiteral("/Vorqa World/vorqa_image_cache"));

    const std::size_t before = service.requests().size();
    useLimits(MegaReaderLimits{shortLimit, shortLimit, shortLimit});
    // With the same scope set again the path is the same, so the file on disk answers and the
    // request count stays where it was. The next scope gives a different name, so that ask has to
    // go back to the service.
    reader->setCacheScope(QStringLiteral("user-1"));
    EXPECT_EQ(thumbnail(photo), small);
    EXPECT_EQ(service.requests().size(), before);
    // Another user's scope names another file.
    reader->setCacheScope(QStringLiteral("user-2"));
    EXPECT_EQ(thumbnail(photo), small);
    EXPECT_GT(service.requests().size(), before);
}

TEST_F(MegaImages, ShortOrForeignCacheFilesAreFetchedAgain)
{
    const QByteArray small = jpeg(64, 48);
    const RawPhotoPtr photo = listedOne(withThumbnail(withBytes("a.jpg", jpeg(300, 200)), small));
    // The first is only three bytes, one short of the minimum although it begins with FF D8. The
    // second is long enough but begins with other bytes.
    const QByteArray planted[] = {QByteArray("\xFF\xD8\xFF", 3), QByteArray("GIF89a not a jpeg")};
    for (const QByteArray& bytes : planted) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        // Empties the memo; otherwise the second round would get its image from there and never
        // read the planted file.
        reader->retryInterruptedImageRequests();
        const std::size_t before = commands("ufa");
        const QString path = cacheFileOf(*photo, "thumbnail");
        writeFile(path, bytes);
        QFile::setPermissions(QFileInfo(path).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(QFileInfo(QFileInfo(path).path()).path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(thumbnail(photo), small);
        EXPECT_EQ(commands("ufa"), before + 1);
        // The fetched image has taken the place of the planted bytes under the same name, so the
        // next reader finds a good file.
        EXPECT_EQ(contentOf(path), small);
    }
}

TEST_F(MegaImages, CacheNamesAreSafe)
{
    auto photo = std::make_shared<RawPhoto>();
    photo->id = QStringLiteral("node/1");
    photo->name = QStringLiteral("a.jpg");
    photo->size = 42;
    photo->date = QDateTime::fromMSecsSinceEpoch(1700000000123);
    photo->linkHandle = QStringLiteral("li\u00e9nk");
    // The emoji is two UTF-16 units and becomes two underscores, while the accented letter and the
    // slash in the id become one each. This gives "u__x", "li_nk" and "node_1" in the expected
    // name.
    reader->setCacheScope(QStringLiteral("u") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("x"));
    const QString name = QFileInfo(cacheFileOf(*photo, "thumbnail")).fileName();
    EXPECT_EQ(name, QStringLiteral("u__x_li_nk_node_1_42_1700000000123_thumbnail.jpg"));
    // Without a date the name carries 0 in its place, so the name still has the same number of
    // parts.
    photo->date.reset();
    EXPECT_EQ(QFileInfo(cacheFileOf(*photo, "preview")).fileName(),
              QStringLiteral("u__x_li_nk_node_1_42_0_preview.jpg"));
}

// Puts a link first where the image file belongs and then where the product folder belongs. In
// both cases the caller still gets the right thumbnail from the service.
TEST_F(MegaImages, PlantedLinksAreNotFollowed)
{
    const QByteArray small = jpeg(64, 48);
    const RawPhotoPtr photo = listedOne(withThumbnail(withBytes("a.jpg", jpeg(300, 200)), small));
    const QString path = cacheFileOf(*photo, "thumbnail");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    PrivateFolder elsewhere = PrivateFolder::create(QStringLiteral("vorqa-elsewhere-"));
    const QByteArray foreign = jpeg(20, 20);
    const QString target = elsewhere.filePath(QStringLiteral("planted.jpg"));
    writeFile(target, foreign);

    // A link in the file's place: not read, and the write does not go through it.
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_EQ(thumbnail(photo), small);
    EXPECT_EQ(contentOf(target), foreign);
    // The rename replaced the link with a regular file, which is why the target outside the cache
    // kept its own content.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(contentOf(path), small);

    // A link in the folder's place: the cache is off.
    reader->retryInterruptedImageRequests();
    const QString product = QFileInfo(QFileInfo(path).path()).path();
    removeTreeForcibly(product);
    ASSERT_TRUE(QFile::link(elsewhere.path(), product));
    EXPECT_EQ(thumbnail(photo), small);
    // The folder behind the link still holds only the planted file, so nothing was written through
    // it, not even a temporary file.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("planted.jpg")});
}

// ---- fetch paths ----

TEST_F(MegaImages, RawPreviewComesFromTheLargestJpegInTheHead)
{
    // Places a 1616 by 1080 JPEG 1 MiB into the file and a larger one after 5 MiB, past the 4 MiB
    // that are fetched.
    QByteArray raw(1 << 20, 'p');
    raw += jpeg(1616, 1080);
    raw.resize(5 << 20, 'q');
    raw += jpeg(6000, 4000); // beyond the fetched head
    const RawPhotoPtr photo = listedOne(withBytes("shot.cr2", raw));

    const OracleImage big = decoded(preview(photo));
    EXPECT_EQ(big.width, 1600);
    // The height tells which JPEG was used: 1080 × 1600 / 1616 is about 1069, while the 6000 by
    // 4000 one would give 1067. For the thumbnail the same sum gives 321 against 320.
    EXPECT_EQ(big.height, 1069);
    const OracleImage small = decoded(thumbnail(photo));
    EXPECT_EQ(small.width, 480);
    EXPECT_EQ(small.height, 321);
    // Only the head was asked for.
    for (const local::LoggedRequest& request : service.requests()) {
        if (request.path.rfind("/mega/dl/", 0) == 0) {
            EXPECT_TRUE(request.path.ends_with("/0-4194303")) << request.path;
        }
    }
    EXPECT_TRUE(QFileInfo::exists(cacheFileOf(*photo, "preview")));
}

TEST_F(MegaImages, JpegPreviewIsTheWholeOriginalAndItsThumbnailUpright)
{
    const QByteArray original = cornerJpeg(4000, 3000, 6);
    // The thumbnail is made from the file's head, so the whole original has to fit into those 4
    // MiB.
    ASSERT_LT(original.size(), 4 << 20);
    const RawPhotoPtr photo = listedOne(withBytes("portrait.jpg", original));
    // Equal byte for byte: the preview of a JPEG is not decoded or turned, so its orientation tag
    // is still in it.
    EXPECT_EQ(preview(photo), original);
    EXPECT_TRUE(QFileInfo::exists(cacheFileOf(*photo, "original_jpeg_v2")));

    const OracleImage upright = decoded(thumbnail(photo));
    // Orientation 6 turns the stored 4000 by 3000 into 3000 by 4000, and scaling the longer side
    // to 480 leaves a width of 360.
    EXPECT_EQ(upright.width, 360);
    EXPECT_EQ(upright.height, 480);
    // The red corner, top-left as stored, is top-right once turned.
    const auto pixel = [&](int x, int y) { return &upright.rgb[(std::size_t(y) * upright.width + x) * 3]; };
    // After the turn and the scaling by 0.12 the red block is 45 wide and 60 high in the top right
    // corner, so the point 5 pixels in from both edges lies well inside it. The top left is grey,
    // at about 128.
    EXPECT_GT(pixel(upright.width - 5, 5)[0], 180);
    EXPECT_LT(pixel(upright.width - 5, 5)[1], 80);
    EXPECT_LT(pixel(5, 5)[0], 180);
}

// Each case spoils one step of fetching a whole original: the length check, the JPEG check after
// decrypting, the size budget of 167772160 exceeded by one byte, the address, or the API answer.
// In each the preview is empty, no cache file appears and the memo forgets the failure.
TEST_F(MegaImages, JpegPreviewRefusals)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        std::vector<Json> faults;
    };
    const QByteArray good = jpeg(100, 80);
    const Case cases[] = {
        {"declared size longer than the body", good, {{{"route", "g"}, {"s", good.size() + 10}}}},
        {"no FF D8", QByteArray("this is not a jpeg, only text in a .jpg file"), {}},
        {"over the budget", good, {{{"route", "g"}, {"s", 167772161}}, {{"route", "dl"}, {"declaredLength", 167772161}}}},
        {"link refused", good, {{{"route", "g"}, {"gUrl", "https://storage.example.com/x"}}}},
        {"api error", good, {{{"route", "g"}, {"reply", "[-9]"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader->retryInterruptedImageRequests();
        const RawPhotoPtr photo = listedOne(withBytes("x.jpg", c.bytes));
        for (const Json& fault : c.faults) mega->addFault(local::MegaFault::fromJson(fault));
        EXPECT_EQ(preview(photo), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(cacheFileOf(*photo, "original_jpeg_v2")));
        EXPECT_EQ(reader->previewMemo().size(), 0u);
    }
}

TEST_F(MegaImages, ThumbnailRecordFallbacks)
{
    const QByteArray small = jpeg(64, 48);
    const QByteArray head = QByteArray(8, 'h');
    // Builds a record like the service's: 8 leading bytes, the length with its lowest byte first,
    // then filler. A length of 17 is written as 11 00 00 00.
    const auto record = [&](std::uint32_t length, int bodyBytes) {
        QByteArray bytes = head;
        for (int i = 0; i < 4; ++i) bytes.append(char((length >> (8 * i)) & 0xFF));
        return bytes + QByteArray(bodyBytes, 'z');
    };
    struct Case {
        const char* what;
        std::optional<QByteArray> reply; // of the thumbnail fetch
        bool embedded;                   // falls back to the file's own JPEG
        std::optional<int> status = std::nullopt;
    };
    // All cases but the first must fall back to the file's own JPEG. A length of 64 with 32 bytes
    // present needs 76 bytes where there are 44. A length of 32 passes the length checks, so that
    // case fails only after decrypting, when no JPEG is found.
    const Case cases[] = {
        {"the record", std::nullopt, false},
        {"length 0", record(0, 32), true},
        {"length 17", record(17, 32), true},
        {"longer than the body", record(64, 32), true},
        {"shorter than 12", QByteArray("short"), true},
        {"no JPEG inside", record(32, 32), true},
        {"status 404", std::nullopt, true, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader->retryInterruptedImageRequests();
        const RawPhotoPtr photo = listedOne(withThumbnail(withBytes("a.jpg", jpeg(1000, 800)), small));
        if (c.reply || c.status) {
            local::MegaFault fault;
            fault.route = "fa";
            if (c.reply) fault.reply = c.reply->toStdString();
            fault.status = c.status;
            mega->addFault(fault);
        }
        const ImageResult result = thumbnail(photo);
        if (!c.embedded) {
            EXPECT_EQ(result, small);
        } else {
            const OracleImage image = decoded(result);
            // The 1000 by 800 original scaled to 480 on its longer side has a height of 384, which
            // cannot be mistaken for the 64 by 48 record.
            EXPECT_EQ(image.width, 480);
            EXPECT_EQ(image.height, 384);
        }
    }
}

TEST_F(MegaImages, ThumbnailAttributeParsing)
{
    // Eleven Base64url characters carry 66 bits, enough for 8 bytes. The ten-character variant in
    // the cases below gives only 7 and is refused.
    const QString eight = QStringLiteral("AAECAwQFBgc"); // 8 bytes
    struct Case {
        const char* what;
        std::optional<QString> attributes;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"type 0", QStringLiteral("917:0*") + eight, eight},
        {"after a type-1 part", QStringLiteral("917:1*") + eight + QStringLiteral("/12:0*") + eight, eight},
        {"type 1 only", QStringLiteral("917:1*") + eight, std::nullopt},
        {"not 8 bytes", QStringLiteral("917:0*AAECAwQFBg"), std::nullopt},
        {"not decimal digits", QString::fromUtf8("\u0663:0*") + eight, std::nullopt},
        {"bad characters", QStringLiteral("917:0*AAEC+wQFBgc"), std::nullopt},
        {"first usable of two", QStringLiteral("1:0*AAEC/2:0*") + eight, eight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto attribute = MegaPublicFolderService::_thumbnailAttribute(c.attributes);
        ASSERT_EQ(attribute.has_value(), c.expected.has_value());
        if (attribute) {
            EXPECT_EQ(attribute->text, *c.expected);
            EXPECT_EQ(attribute->bytes.size(), 8);
        }
    }
}

// With no usable type 0 part the thumbnail command is skipped altogether, and the embedded JPEG is
// used at once.
TEST_F(MegaImages, TypeOneOnlyAttributeUsesTheEmbeddedJpeg)
{
    const RawPhotoPtr listedPhoto = listedOne(withBytes("b.jpg", jpeg(1200, 900)));
    auto photo = std::make_shared<RawPhoto>(*listedPhoto);
    photo->fileAttributes = QStringLiteral("917:1*AAECAwQFBgc");
    const OracleImage image = decoded(thumbnail(photo));
    EXPECT_EQ(image.width, 480);
    EXPECT_EQ(image.height, 360);
    EXPECT_EQ(commands("ufa"), 0u);
}

// The file is noise with a supported name, so both loads fetch the head and find no JPEG there.
// Neither the disk nor the memo keeps such an outcome.
TEST_F(MegaImages, NoJpegInTheHeadGivesNothing)
{
    const RawPhotoPtr photo = listedOne(Json{{"name", "noise.nef"}, {"seed", 3}, {"size", 300000}});
    EXPECT_EQ(thumbnail(photo), std::nullopt);
    EXPECT_EQ(preview(photo), std::nullopt);
    EXPECT_TRUE(cacheFiles().isEmpty());
    EXPECT_EQ(reader->thumbnailMemo().size(), 0u);
    // An unsupported name sends nothing.
    const std::size_t before = service.requests().size();
    auto text = std::make_shared<RawPhoto>(*photo);
    text->name = QStringLiteral("notes.txt");
    // The name is checked before the memo, the cache and the network are touched.
    EXPECT_EQ(thumbnail(text), std::nullopt);
    EXPECT_EQ(service.requests().size(), before);
}

// Needs ffmpeg at the path below to make a one-second clip. The preview equals the attached
// thumbnail exactly, and it is cached under the video's own kind.
TEST_F(MegaImages, VideoPreviewIsItsThumbnail)
{
    PrivateFolder work = PrivateFolder::create(QStringLiteral("vorqa-video-fixture-"));
    const QString mp4 = work.filePath(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc2=size=160x120:rate=10:duration=1"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), mp4});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QByteArray small = jpeg(96, 54);
    const RawPhotoPtr photo = listedOne(withThumbnail(withBytes("clip.mp4", contentOf(mp4)), small));
    EXPECT_EQ(preview(photo), small);
    EXPECT_EQ(contentOf(cacheFileOf(*photo, "video_preview_v1")), small);
    EXPECT_EQ(commands("ufa"), 1u);
}

// The image is below the limit of 480 and keeps its 200 by 150 pixels, but it still passes through
// decoding and encoding, so its bytes differ from the original.
TEST_F(MegaImages, SmallImageIsReencodedUnresizedOffTheUiThread)
{
    // Atomic because the hook writes it from the worker thread while the test reads it from its
    // own.
    std::atomic<QThread*> resizedOn{nullptr};
    MegaPublicFolderService::onResizePreview = [&resizedOn] { resizedOn = QThread::currentThread(); };
    const QByteArray original = cornerJpeg(200, 150, 1);
    const RawPhotoPtr photo = listedOne(withBytes("small.jpg", original));
    const ImageResult result = thumbnail(photo);
    const OracleImage image = decoded(result);
    EXPECT_EQ(image.width, 200);
    EXPECT_EQ(image.height, 150);
    EXPECT_NE(result, original);
    ASSERT_NE(resizedOn.load(), nullptr);
    EXPECT_NE(resizedOn.load(), QCoreApplication::instance()->thread());
}

} // namespace vorqa::test
