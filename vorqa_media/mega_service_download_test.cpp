/*
 * Downloads listed files from a local service and checks the decrypted bytes, the reported
 * progress, the file permissions and what remains after a failure or a cancel. A test first lists
 * a folder to get a photo, then queues faults for the address request (route "g") or the transfer
 * (route "dl"), and awaits the download. Afterwards it looks at three shared traces: the clients
 * made for downloads, the service's request log and the reader's private folder. Those traces
 * gather over a test, so loops must reset them between rounds.
 */
#include "vorqa_media/mega_test_fixture.h"

#include <sys/stat.h>

#include <QDirIterator>
#include <QFileInfo>

namespace vorqa::test {
namespace {

class MegaDownload : public MegaReaderTest {
protected:
    // One folder with a photo of `size` seeded bytes; returns the photo as the reader lists it.
    RawPhotoPtr listedPhoto(std::size_t size, const std::string& name = "a.jpg", std::uint64_t seed = 7)
    {
        // The content follows from the seed and size alone, so a test can rebuild the expected
        // bytes with seeded() and needs no stored copy.
        const Json made = folder(dir("Root", Json::array({file(name, seed, size)})));
        const PhotoCollectionPtr tree = open(made["link"]);
        EXPECT_EQ(tree->photos.size(), 1u);
        // A wrong count does not end this function, because a fatal assertion cannot be used where
        // a value is returned; at() still checks the index.
        return tree->photos.at(0);
    }
    void fault(Json spec) { mega->addFault(local::MegaFault::fromJson(spec)); }

    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        // If the file cannot be opened the test is marked failed and the result is empty, so a
        // caller's comparison still runs.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
    static QByteArray seeded(std::uint64_t seed, std::size_t size)
    {
        return QByteArray::fromStdString(local::megaSeededBytes(seed, size));
    }
    // Files left in the reader's download folder.
    QStringList leftOver() const
    {
        QStringList names;
        // Before the first download has made the folder there is no path, and the list is empty.
        if (const auto folderPath = reader->downloadFolderPath()) {
            // Hidden and special entries are asked for as well, so that a leftover cannot escape
            // the check by its name or kind. Subfolders are not searched.
            for (QDirIterator it(*folderPath, QDir::Files | QDir::Hidden | QDir::System); it.hasNext();) {
                names << QFileInfo(it.next()).fileName();
            }
        }
        return names;
    }
    bool allClientsClosed() const
    {
        // This is also true when no client was made, so a test that depends on a client having
        // existed must check the count itself.
        return std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->isClosed(); });
    }
    std::vector<local::LoggedRequest> downloadRequests() const
    {
        std::vector<local::LoggedRequest> gets;
        for (const local::LoggedRequest& request : service.requests()) {
            // The log also holds the API posts; only paths that begin with the transfer prefix
            // count as downloads.
            if (request.path.rfind("/mega/dl/", 0) == 0) gets.push_back(request);
        }
        return gets;
    }
    std::size_t downloadGets() const { return downloadRequests().size(); }
};

TEST_F(MegaDownload, DecryptsByteExactWithRisingProgress)
{
    // The 17 extra bytes make the length 3145745, which is no multiple of 16, so the last cipher
    // block is a partial one.
    const std::size_t size = 3 * 1024 * 1024 + 17;
    const RawPhotoPtr photo = listedPhoto(size);
    std::vector<double> progress;
    const QString path = runTask(reader->downloadFile(photo, [&](double fraction) { progress.push_back(fraction); }));

    EXPECT_EQ(contentOf(path), seeded(7, size));
    ASSERT_FALSE(progress.empty());
    // Equal neighbours pass this check; progress may pause but must not fall back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_TRUE(clients[0]->isClosed());

    // The range asked for, and identity encoding.
    const auto gets = downloadRequests();
    ASSERT_EQ(gets.size(), 1u);
    // The range is inclusive, so its end is size - 1: here the path ends in /0-3145744.
    EXPECT_TRUE(QString::fromStdString(gets[0].path).endsWith(QStringLiteral("/0-%1").arg(size - 1)));
    EXPECT_EQ(gets[0].header("Accept-Encoding"), "identity");

    // A private file in a private folder of this reader's own.
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path would fail the regular-file
    // check below.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    const QString folderPath = QFileInfo(path).absolutePath();
    ASSERT_EQ(::lstat(QFile::encodeName(folderPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(folderPath).fileName().startsWith(QStringLiteral("vorqa-raw-delivery-")));
    // The id comes first and a dash follows the name; what comes after the dash differs for each
    // download, as the test with two downloads of one photo shows.
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(photo->id + QStringLiteral("_a.jpg-")));

    // The folder goes with the reader, with what the caller left in it.
    reader.reset();
    // The caller never removed its file, so this also shows that the folder is deleted with
    // content in it.
    EXPECT_FALSE(QFileInfo::exists(folderPath));
}

TEST_F(MegaDownload, FailuresLeaveNoFileAndCloseTheClient)
{
    struct Case {
        const char* what;
        std::vector<Json> faults;
        std::size_t size;       // of the listed file
        std::string expected;   // "ok:<bytes>" for a download that succeeds
        // False for rows that must fail before any transfer starts, at the address request or at
        // the check of the address it returned.
        bool getSent = true;
        // Changes the photo after it was listed, for values that the listing itself would not
        // give.
        std::function<RawPhotoPtr(RawPhotoPtr)> edit = nullptr;
    };
    // Edits a copy, because the listed photo is an object shared with its tree.
    const auto withKey = [](QByteArray key) {
        return [key](RawPhotoPtr photo) {
            auto edited = std::make_shared<RawPhoto>(*photo);
            edited->key = key;
            return RawPhotoPtr(edited);
        };
    };
    const auto withSize = [](std::int64_t size) {
        return [size](RawPhotoPtr photo) {
            auto edited = std::make_shared<RawPhoto>(*photo);
            edited->size = size;
            return RawPhotoPtr(edited);
        };
    };
    // The s of the address reply outranks the listed size. With s at 60 the 100-byte file ends as
    // 60 bytes and counts as complete; with s at 150 the same 100 bytes are an interrupted
    // download. Without s the listed size takes over, so the photo edited to 150 fails in the same
    // way. The 16-byte key is rejected only after the transfer was requested, so its row still
    // expects one.
    const Case cases[] = {
        {"no g", {{{"route", "g"}, {"gUrl", nullptr}}}, 100,
         "Mega: The media service could not prepare this file for download.", false},
        {"g not a string", {{{"route", "g"}, {"gUrl", 5}}}, 100,
         "Mega: The media service could not prepare this file for download.", false},
        {"api error", {{{"route", "g"}, {"reply", "[-9]"}}}, 100, "Mega: This folder is no longer available.", false},
        {"api held", {{{"route", "g"}, {"hold", overLimitMs}}}, 100, "Timeout: The photo service did not respond in time.", false},
        {"s absent: the listed size counts", {{{"route", "g"}, {"s", nullptr}}}, 100, "ok:100"},
        {"s absent, listed size too large", {{{"route", "g"}, {"s", nullptr}}}, 100,
         "Mega: The download was interrupted. Please retry.", true, withSize(150)},
        {"s differing: s counts", {{{"route", "g"}, {"s", 60}}}, 100, "ok:60"},
        {"s larger than the file", {{{"route", "g"}, {"s", 150}}}, 100,
         "Mega: The download was interrupted. Please retry."},
        {"off-list host", {{{"route", "g"}, {"gUrl", "https://storage.example.com/dl/x"}}}, 100,
         "Format: The media download address is not an approved secure storage provider.", false},
        {"http on a listed host", {{{"route", "g"}, {"gUrl", "http://mega.nz/dl/x"}}}, 100,
         "Format: The media download address is not an approved secure storage provider.", false},
        {"509", {{{"route", "dl"}, {"status", 509}}}, 100, "Mega: The transfer limit has been reached. Try again later."},
        {"302", {{{"route", "dl"}, {"status", 302}}}, 100, "Mega: The media file could not be downloaded."},
        {"404", {{{"route", "dl"}, {"status", 404}}}, 100, "Mega: The media file could not be downloaded."},
        {"head stalls", {{{"route", "dl"}, {"hold", overLimitMs}}}, 100, "Timeout: The media service did not respond in time."},
        {"body stalls", {{{"route", "dl"}, {"stallAfter", 10}, {"stall", overLimitMs}}}, 100,
         "Timeout: The download stopped receiving data."},
        {"short", {{{"route", "dl"}, {"cutAfter", 50}}}, 100, "Mega: The download was interrupted. Please retry."},
        {"one byte more", {{{"route", "dl"}, {"extraBytes", 1}}}, 100, "Mega: The file exceeded its declared size."},
        {"16-byte key", {}, 100, "Format: Invalid file key", true, withKey(QByteArray(16, 'k'))},
        {"size 0, no bytes", {}, 0, "ok:0"},
        {"size 0, one byte", {{{"route", "dl"}, {"extraBytes", 1}}}, 0, "Mega: The file exceeded its declared size."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The listing runs before the faults are queued and the traces are cleared, so neither the
        // faults nor the counts below involve it.
        RawPhotoPtr photo = listedPhoto(c.size);
        if (c.edit) photo = c.edit(photo);
        for (const Json& spec : c.faults) fault(spec);
        // Clients of earlier rows must go, or the count of exactly one below would fail from the
        // second row on.
        clients.clear();
        service.clearRequests();
        std::vector<double> progress;
        QString path;
        std::string outcome;
        try {
            path = runTask(reader->downloadFile(photo, [&](double f) { progress.push_back(f); }));
            // The byte count is part of the outcome, so a file of the wrong length fails here even
            // if its content is a correct beginning.
            outcome = "ok:" + std::to_string(contentOf(path).size());
        } catch (...) {
            outcome = describe(std::current_exception());
        }
        EXPECT_EQ(outcome, c.expected);
        if (c.getSent && c.size == 0 && c.faults.empty()) {
            // Qt resends on its own a GET whose connection closes before a body byte came.
            EXPECT_GE(downloadGets(), 1u);
        } else {
            EXPECT_EQ(downloadGets(), c.getSent ? 1u : 0u);
        }
        // One client is expected in rows without a transfer too: the address request already goes
        // through the download's own client, and that one must be closed on failure.
        ASSERT_EQ(clients.size(), 1u);
        EXPECT_TRUE(clients[0]->isClosed());
        if (!path.isEmpty()) {
            // Compares with the beginning of the seeded bytes, as the row with s at 60 yields only
            // the first 60 of 100.
            EXPECT_EQ(contentOf(path), seeded(7, c.size).left(contentOf(path).size()));
            // A file of size 0 has no fraction to report, so the callback must not be called at
            // all.
            if (c.size == 0) EXPECT_TRUE(progress.empty());
            // A finished file belongs to the caller. Once it is removed, whatever the next check
            // finds was left by the reader.
            QFile::remove(path);
        }
        EXPECT_EQ(leftOver(), QStringList());
    }
}

TEST_F(MegaDownload, UnsupportedFilesNeedNoClient)
{
    RawPhoto photo;
    photo.id = QStringLiteral("x");
    photo.name = QStringLiteral("a.png");
    // The key has the length of a proper file key, which leaves the .png ending as the reason for
    // the refusal.
    photo.key = QByteArray(32, 'k');
    EXPECT_EQ(failureOf(reader->downloadFile(std::make_shared<RawPhoto>(photo))), "Mega: This file type is not supported.");
    EXPECT_TRUE(clients.empty());
    // The refusal comes before the private folder is made, so there is still no path.
    EXPECT_FALSE(reader->downloadFolderPath());
}

TEST_F(MegaDownload, ABrokenConnectionPassesTheClientError)
{
    const RawPhotoPtr photo = listedPhoto(100);
    // The response promises 200 bytes for a file of 100, so the connection ends inside the body
    // and the client itself reports the error. In the table above, the cut after 50 bytes shows up
    // as an interrupted download instead.
    fault({{"route", "dl"}, {"declaredLength", 200}});
    EXPECT_EQ(failureOf(reader->downloadFile(photo)).rfind("Transport: ", 0), 0u);
    EXPECT_TRUE(allClientsClosed());
    EXPECT_EQ(leftOver(), QStringList());
}

TEST_F(MegaDownload, CancelWhileTheAddressIsAsked)
{
    const RawPhotoPtr photo = listedPhoto(100);
    fault({{"route", "g"}, {"hold", overLimitMs}});
    service.clearRequests();
    // The default limits of 30 seconds keep a timeout from ending the download before the cancel
    // does.
    useLimits(MegaReaderLimits{});
    // A QCoro task starts running when it is created, so the address request goes out although
    // nothing awaits it yet.
    QCoro::Task<QString> download = reader->downloadFile(photo);
    // Cancelling earlier would test a download that has not reached the service.
    ASSERT_TRUE(waitUntil([&] { return service.requestsTo("/mega/cs").size() == 1; }));
    reader->cancelDownload(photo->id);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(std::move(download)), "Mega: Download cancelled.");
    // The service holds its reply for overLimitMs. Ending at least 200 ms before that shows that
    // the cancel broke off the wait, not that the reply came in.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(overLimitMs - 200));
    EXPECT_TRUE(allClientsClosed());
    EXPECT_EQ(downloadGets(), 0u);
}

TEST_F(MegaDownload, CancelWhileTheBodyStreams)
{
    const RawPhotoPtr photo = listedPhoto(300000);
    // The stall keeps most of the 300000 bytes outstanding, so the download is still running when
    // the first progress arrives.
    fault({{"route", "dl"}, {"stallAfter", 1000}, {"stall", 1000}});
    useLimits(MegaReaderLimits{});
    bool cancelled = false;
    const std::string outcome = failureOf(reader->downloadFile(photo, [&](double) {
        // Cancels from inside the progress callback, so the reader has to cope with being called
        // back while it handles a chunk. The exchange makes sure that only the first call cancels.
        if (!std::exchange(cancelled, true)) reader->cancelDownload(photo->id);
    }));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(outcome, "Mega: Download cancelled.");
    EXPECT_TRUE(allClientsClosed());
    EXPECT_EQ(leftOver(), QStringList());
}

// Runs several downloads at once; each outcome is the path or the failure.
QCoro::Task<std::vector<std::string>> downloadAll(std::shared_ptr<MegaPublicFolderService> reader,
                                                  std::vector<RawPhotoPtr> photos, std::function<void()> started)
{
    std::vector<QCoro::Task<QString>> running;
    // All tasks are started before the first one is awaited; that is what makes the downloads
    // overlap. Awaiting them in order later only collects the results.
    for (const RawPhotoPtr& photo : photos) running.push_back(reader->downloadFile(photo));
    started();
    std::vector<std::string> outcomes;
    for (QCoro::Task<QString>& task : running) {
        try {
            outcomes.push_back("ok:" + (co_await std::move(task)).toStdString());
        } catch (const Error& e) {
            // The message has no kind in front, so a cancel reads "Download cancelled." here and
            // not "Mega: Download cancelled.".
            outcomes.push_back(e.message());
        }
    }
    co_return outcomes;
}

TEST_F(MegaDownload, TwoDownloadsOfOnePhotoKeepTheirOwnFiles)
{
    const RawPhotoPtr photo = listedPhoto(200000, "same.jpg", 3);
    // One fault for each transfer: both pause after 100 bytes, which keeps the two files open side
    // by side.
    for (int i = 0; i < 2; ++i) fault({{"route", "dl"}, {"stallAfter", 100}, {"stall", 100}});
    const auto outcomes = runTask(downloadAll(reader, {photo, photo}, [] {}));
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[0].starts_with("ok:") && outcomes[1].starts_with("ok:")) << outcomes[0] << " " << outcomes[1];
    const QString first = QString::fromStdString(outcomes[0].substr(3));
    const QString second = QString::fromStdString(outcomes[1].substr(3));
    EXPECT_NE(first, second);
    EXPECT_EQ(contentOf(first), seeded(3, 200000));
    EXPECT_EQ(contentOf(second), seeded(3, 200000));
}

TEST_F(MegaDownload, CancellingAnIdCancelsAllOfItsDownloadsOnly)
{
    // Different seeds give the two files different content, so a mix-up of x and y would show in
    // the bytes.
    const Json made = folder(dir("Root", Json::array({file("x.jpg", 1, 200000), file("y.jpg", 2, 200000)})));
    const PhotoCollectionPtr tree = open(made["link"]);
    ASSERT_EQ(tree->photos.size(), 2u);
    const RawPhotoPtr x = tree->photos[0];
    const RawPhotoPtr y = tree->photos[1];
    useLimits(MegaReaderLimits{});
    for (int i = 0; i < 3; ++i) fault({{"route", "dl"}, {"stallAfter", 1000}, {"stall", 600}});
    const auto outcomes = runTask(downloadAll(reader, {x, y, x}, [&] {
        // The cancel waits for all three transfers to reach the service, so both downloads of x
        // are under way when it strikes.
        waitUntil([&] { return downloadGets() >= 3; });
        reader->cancelDownload(x->id);
    }));
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], "Download cancelled.");
    EXPECT_EQ(outcomes[2], "Download cancelled.");
    // The download of y was started between the two of x and must finish in spite of the cancel.
    ASSERT_TRUE(outcomes[1].starts_with("ok:")) << outcomes[1];
    EXPECT_EQ(contentOf(QString::fromStdString(outcomes[1].substr(3))), seeded(2, 200000));
    // The one file left is the finished y; both partial files of x must be gone.
    EXPECT_EQ(leftOver().size(), 1);
    EXPECT_TRUE(allClientsClosed());
}

TEST_F(MegaDownload, LongNamesStillGetAFile)
{
    // The name has 255 characters, the usual limit for one file name, so with the id and a suffix
    // added it would no longer fit.
    const std::string name = std::string(251, 'n') + ".jpg";
    const RawPhotoPtr photo = listedPhoto(10, name);
    const QString path = runTask(reader->downloadFile(photo));
    EXPECT_EQ(contentOf(path), seeded(7, 10));
    // The id and name together are cut to 200 characters, and the suffix adds 7, which makes 207.
    EXPECT_EQ(QFileInfo(path).fileName().size(), 200 + 7);
}

} // namespace
} // namespace vorqa::test
