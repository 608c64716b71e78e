/*
 * Drives linked collections through the backend against a local service, from loading the
 * workspace to images, downloads and sign-out. The first group seeds a reply, runs the load and
 * reads the maps it left behind. The second builds on that through loadOne, since images and
 * downloads find their photos only in maps filled by a load. Tests of cancellation and overlap
 * start a task, act while it is pending and only then run it to its end. File contents are
 * compared with bytes made again from the same seed or picture size.
 */
#include "vorqa_uploader/backend/linked_test_fixture.h"

#include <sys/stat.h>

#include <QDirIterator>

#include "local_service/mega_fixture_crypto.h"
#include "testsupport/jpeg_fixture_builder.h"

namespace vorqa::test {

// Two subfolders behind one link become two projects, listed after the ordinary shared one. It
// also checks the fields derived from the folder and the two maps that later requests depend on.
TEST_F(LinkedBackend, LinkedCollectionsFollowTheSharedOnes)
{
    const Json folder = made(dir("Wedding", Json::array({dir("Ceremony", Json::array({file("a.cr2", 1, 300), file("b.mp4", 2, 50)}), 1700000000),
                                                         dir("Party", Json::array({file("c.jpg", 3, 70)}), 1600000000)})));
    // The entry's date of 5000 differs from both folder dates, so the check on createdAt below can
    // tell which one was used.
    seed({{"sharedProjects", Json::array({{{"id", "s1"}, {"createdAt", 3000}}})},
          {"linkedCollections", Json::array({{{"id", "L1"}, {"collectionUrl", folder["link"]}, {"createdAt", 5000}}})}});
    const UploaderWorkspacePtr w = runTask(backend->loadWorkspace());

    // One shared project plus Ceremony and Party.
    ASSERT_EQ(w->sharedProjects->size(), 3u);
    EXPECT_EQ((*w->sharedProjects)[0].id, u"s1"_qs);
    const std::vector<UploaderProject> linked = linkedOf(w);
    const QString ceremony = QString::fromStdString(folder["handles"]["Wedding/Ceremony"].get<std::string>());
    const QString party = QString::fromStdString(folder["handles"]["Wedding/Party"].get<std::string>());
    // The last part of the id is the folder's handle, not its name, which is used only when there
    // is no handle.
    EXPECT_EQ(ids(linked), (std::vector<QString>{u"linked:L1:"_qs + ceremony, u"linked:L1:"_qs + party}));
    const UploaderProject& first = linked.at(0);
    EXPECT_EQ(first.name, u"Ceremony"_qs);
    // 300 bytes of a.cr2 plus 50 of b.mp4.
    EXPECT_EQ(first.totalBytes, 350);
    // The entry names no creator, so this is the default.
    EXPECT_EQ(first.creatorName, u"Vorqa World"_qs);
    EXPECT_EQ(first.spaceType, u"creator"_qs);
    EXPECT_FALSE(first.privateCollection);
    ASSERT_TRUE(first.createdAt.has_value());
    // The folder's 1700000000 seconds, in milliseconds.
    EXPECT_EQ(first.createdAt->toMSecsSinceEpoch(), 1700000000000);
    EXPECT_TRUE(warnings().isEmpty());

    // The maps: photos per project, categories by kind.
    ASSERT_EQ(backend->_linkedPhotos.size(), 2u);
    EXPECT_EQ(backend->_linkedPhotos.at(first.id).size(), 2u);
    const auto& categories = backend->_linkedCategories.at(first.id);
    std::map<QString, QString> byName;
    // at() throws for a photo without a category, so this also proves that the category map covers
    // the ids in the photo map.
    for (const auto& [id, photo] : backend->_linkedPhotos.at(first.id)) byName[photo->name] = categories.at(id);
    EXPECT_EQ(byName, (std::map<QString, QString>{{u"a.cr2"_qs, u"raw_photos"_qs}, {u"b.mp4"_qs, u"raw_videos"_qs}}));
    EXPECT_EQ(backend->_linkedReader->cacheScope(), QString::fromLatin1(uid));
}

// Files in the edit folders belong to the same project as the raw ones and differ only in
// category. Four raw files and three edits make the seven names expected at the end.
TEST_F(LinkedBackend, SignatureEditsGetTheirCategories)
{
    const Json tree = dir("Shoot", Json::array({file("a.cr2", 1), file("b.cr2", 2), file("c.cr2", 3), file("d.cr2", 4),
                                               dir("vorqa", Json::array({dir("insta", Json::array({file("i.jpg", 5)})),
                                                                         dir("fb", Json::array({file("f.jpg", 6)})),
                                                                         dir("full", Json::array({file("u.jpg", 7)}))}))}));
    seedLinked(Json::array({{{"id", "L"}, {"collectionUrl", linkTo(tree)}, {"creatorName", "Ana"}}}));
    const std::vector<UploaderProject> linked = linkedOf(runTask(backend->loadWorkspace()));
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].creatorName, u"Ana"_qs);
    std::map<QString, QString> byName;
    const auto& categories = backend->_linkedCategories.at(linked[0].id);
    for (const auto& [id, photo] : backend->_linkedPhotos.at(linked[0].id)) byName[photo->name] = categories.at(id);
    EXPECT_EQ(byName.at(u"a.cr2"_qs), u"raw_photos"_qs);
    EXPECT_EQ(byName.at(u"i.jpg"_qs), u"signature_insta"_qs);
    // Reaches signature_fb through the fallback in categoryOfEdits, while the other two match a
    // name there.
    EXPECT_EQ(byName.at(u"f.jpg"_qs), u"signature_fb"_qs);
    EXPECT_EQ(byName.at(u"u.jpg"_qs), u"signature_full"_qs);
    EXPECT_EQ(byName.size(), 7u);
}

// The entry id alone decides whether RAW and Originals become separate projects or stay together
// as one.
TEST_F(LinkedBackend, VorqaWorldSplitsItsFolders)
{
    const std::string link = linkTo(dir("Root", Json::array({dir("RAW", Json::array({file("a.cr2")})),
                                                             dir("Originals", Json::array({file("b.cr2")}))})));
    // Both entries use the same link, so the id is the only thing that can cause a different
    // result.
    seedLinked(Json::array({{{"id", "vorqa-world"}, {"collectionUrl", link}}, {{"id", "other"}, {"collectionUrl", link}}}));
    const std::vector<UploaderProject> linked = linkedOf(runTask(backend->loadWorkspace()));
    std::size_t split = 0, whole = 0;
    for (const UploaderProject& project : linked) {
        if (project.id.startsWith(u"linked:vorqa-world:"_qs)) ++split;
        if (project.id.startsWith(u"linked:other:"_qs)) ++whole;
    }
    EXPECT_EQ(split, 2u);
    EXPECT_EQ(whole, 1u);
}

// Covers failures while opening the link and failures while reading the entry's fields. Either way
// the good entry beside it must survive.
TEST_F(LinkedBackend, AFailingEntryOnlyAddsItsWarning)
{
    const std::string good = linkTo(dir("Good", Json::array({file("a.cr2")})));
    struct Case {
        const char* what;
        Json entry;
    };
    const Case cases[] = {
        {"unknown folder", {{"id", "bad"}, {"collectionUrl", "https://mega.nz/folder/AAAAAAAA#AAAAAAAAAAAAAAAAAAAAAA"}}},
        {"not a link", {{"id", "bad"}, {"collectionUrl", "https://example.com/x"}}},
        {"no collectionUrl", {{"id", "bad"}}},
        {"collectionUrl a number", {{"id", "bad"}, {"collectionUrl", 7}}},
        {"id a number", {{"id", 12}, {"collectionUrl", good}}},
        {"id absent", {{"collectionUrl", good}}},
        {"creatorName a number", {{"id", "bad"}, {"collectionUrl", good}, {"creatorName", 5}}},
    };
    // The backend is kept between rounds, so the sizes of 1 also show that neither warnings nor
    // map entries pile up from load to load.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bad entry stands between a good one and a plain string. Just one warning is
        // expected, because the string is skipped silently.
        seedLinked(Json::array({{{"id", "ok"}, {"collectionUrl", good}}, c.entry, "not an object"}));
        const UploaderWorkspacePtr w = runTask(backend->loadWorkspace());
        const std::vector<UploaderProject> linked = linkedOf(w);
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_TRUE(linked[0].id.startsWith(u"linked:ok:"_qs));
        EXPECT_EQ(warnings(), QStringList{QString::fromLatin1(CreatorBackend::linkedWarningText)});
        ASSERT_EQ(w->linkedWarnings->size(), 1u);
        EXPECT_EQ(backend->_linkedPhotos.size(), 1u);
        EXPECT_EQ(backend->_linkedCategories.size(), 1u);
    }
}

// A reload without linked collections must clear what the previous load stored, not merely add
// nothing.
TEST_F(LinkedBackend, AReplyWithoutLinkedCollectionsEmptiesTheMaps)
{
    seedLinked(Json::array({{{"id", "ok"}, {"collectionUrl", linkTo(dir("Good", Json::array({file("a.cr2")})))}}}));
    runTask(backend->loadWorkspace());
    ASSERT_EQ(backend->_linkedPhotos.size(), 1u);
    // Planted by hand, so the check for no warnings fails unless the load itself clears the list.
    backend->_linkedWarnings = {u"old"_qs};
    seedLinked(nullptr);
    const UploaderWorkspacePtr w = runTask(backend->loadWorkspace());
    EXPECT_TRUE(linkedOf(w).empty());
    EXPECT_TRUE(warnings().isEmpty());
    EXPECT_TRUE(w->linkedWarnings->empty());
    EXPECT_TRUE(backend->_linkedPhotos.empty());
    EXPECT_TRUE(backend->_linkedCategories.empty());
}

// Covers a sign-out that arrives while the folder is still being opened. The load must finish
// normally, but with no linked project and nothing put into the maps.
TEST_F(LinkedBackend, SignOutWhileOpeningKeepsTheMapsEmpty)
{
    seedLinked(Json::array({{{"id", "ok"}, {"collectionUrl", linkTo(dir("Good", Json::array({file("a.cr2")})))}}}));
    // Holds back the folder reply, which leaves time to sign out before it arrives.
    mega->addFault(local::MegaFault::fromJson(Json{{"route", "f"}, {"hold", 800}}));
    auto load = backend->loadWorkspace();
    // Waits until the request has reached the service; signing out sooner would test a load that
    // hadn't begun to open the folder.
    ASSERT_TRUE(waitUntil([&] { return !service.requestsTo("/mega/cs").empty(); }));
    runTask(backend->signOut(/*remotely=*/true));
    const UploaderWorkspacePtr w = runTask(std::move(load));
    EXPECT_TRUE(linkedOf(w).empty());
    // The interrupted entry goes through the same catch as a broken one, hence the usual warning.
    EXPECT_EQ(warnings(), QStringList{QString::fromLatin1(CreatorBackend::linkedWarningText)});
    EXPECT_TRUE(backend->_linkedPhotos.empty());
    EXPECT_TRUE(backend->_linkedCategories.empty());
}


// ---- images and downloads ----

namespace {

// Equal sizes must give equal bytes, since a test builds the expected picture with a second call.
QByteArray smallJpeg(int width, int height)
{
    JpegFixtureOptions options;
    options.width = width;
    options.height = height;
    const std::vector<std::uint8_t> bytes = makeJpegFixture(options);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// An unreadable file gives an empty array, which then fails the comparison with the expected
// bytes.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Remakes the content the service sends for a file with this seed and size, so no copy has to be
// kept.
QByteArray seeded(std::uint64_t seed, std::size_t size)
{
    return QByteArray::fromStdString(local::megaSeededBytes(seed, size));
}

} // namespace

// Adds what the transfer tests share: loading a single collection, finding its files, looking into
// the reader's folder and turning a failed task into text.
class LinkedTransfers : public LinkedBackend {
protected:
    // One linked collection "Shoot" of these files, loaded; its project.
    UploaderProject loadOne(Json files)
    {
        seedLinked(Json::array({{{"id", "L"}, {"collectionUrl", linkTo(dir("Shoot", std::move(files)))}}}));
        const std::vector<UploaderProject> linked = linkedOf(runTask(backend->loadWorkspace()));
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one. With no project, at(0) then throws.
        EXPECT_EQ(linked.size(), 1u);
        return linked.at(0);
    }
    // Goes through projectFiles, so tests use the same file objects that the backend hands out. A
    // missing name fails the test and gives an empty file.
    DesktopDownloadFile fileNamed(const UploaderProject& project, const QString& name)
    {
        for (const DesktopDownloadFile& file : runTask(backend->projectFiles(project.id))) {
            if (file.name == name) return file;
        }
        ADD_FAILURE() << "no file " << name.toStdString();
        return {};
    }
    // Lists what is left in the reader's download folder, hidden files included. An empty list at
    // the end of a test shows that the decrypted copies were removed. It is also empty when there
    // is no reader or no folder yet.
    QStringList readerFiles() const
    {
        QStringList names;
        if (!backend->_linkedReader) return names;
        if (const auto folder = backend->_linkedReader->downloadFolderPath()) {
            for (QDirIterator it(*folder, QDir::Files | QDir::Hidden | QDir::System); it.hasNext();) names << it.next();
        }
        return names;
    }
    // Gives "ok" or the text of an Error, so a test can compare the outcome as a string. Other
    // exception types pass through and fail the test.
    std::string failureOf(QCoro::Task<void> task)
    {
        try {
            runTask(std::move(task));
        } catch (const Error& e) {
            return e.toString();
        }
        return "ok";
    }
    // Separate from the reader's own folder, so targets don't show up in readerFiles().
    PrivateFolder downloads = PrivateFolder::create(QStringLiteral("vorqa-linked-downloads-"));
};

// Follows the preview folder from the first request to sign-out: two files per photo, access for
// the owner only, replacement as a whole on the next request, and removal at the end.
TEST_F(LinkedTransfers, ThumbnailAndPreviewAreTwoPrivateFilesRewrittenOnTheNextAsk)
{
    // Smaller than the 300 by 200 picture, so mixing up thumbnail and preview would show in the
    // content.
    const QByteArray thumbnail = smallJpeg(64, 48);
    Json photo{{"name", "a.jpg"}, {"bytes", smallJpeg(300, 200).toBase64().toStdString()},
               {"thumbnail", thumbnail.toBase64().toStdString()}};
    const UploaderProject project = loadOne(Json::array({photo}));
    const DesktopDownloadFile file = fileNamed(project, u"a.jpg"_qs);

    const std::optional<QUrl> small = runTask(backend->projectFileThumbnailUrl(file, project.id));
    const std::optional<QUrl> large = runTask(backend->projectFilePreviewUrl(file, project.id));
    ASSERT_TRUE(small && large);
    ASSERT_TRUE(small->isLocalFile() && large->isLocalFile());
    const QString smallPath = small->toLocalFile();
    EXPECT_NE(smallPath, large->toLocalFile());
    EXPECT_EQ(contentOf(smallPath), thumbnail);
    EXPECT_EQ(contentOf(large->toLocalFile()), smallJpeg(300, 200));
    // Rebuilds the name by hand from project id, file id and "false" for the thumbnail, which
    // fixes the format used by _linkedImage.
    EXPECT_EQ(QFileInfo(smallPath).fileName(),
              sha256Hex((project.id + u":"_qs + file.id + u":false"_qs).toUtf8()) + u".jpg"_qs);
    const QString folder = QFileInfo(smallPath).path();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(u"vorqa-preview-"_qs));
    EXPECT_EQ(backend->_previewCacheDirectory, folder);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    // No access for group or others, checked with lstat so that a symbolic link in its place would
    // not be followed.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(smallPath).constData(), &info), 0);
    // Remembered because name and content stay the same on a rewrite; only the inode tells a
    // replaced file from one overwritten in place.
    const ino_t firstInode = info.st_ino;

    // Asked again: the same name, written anew (a new file put in place, never cut in place).
    const std::optional<QUrl> again = runTask(backend->projectFileThumbnailUrl(file, project.id));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->toLocalFile(), smallPath);
    ASSERT_EQ(::lstat(QFile::encodeName(smallPath).constData(), &info), 0);
    // The new file is written while the old one still exists, so the two can't share an inode.
    EXPECT_NE(info.st_ino, firstInode);
    EXPECT_EQ(contentOf(smallPath), thumbnail);
    // The thumbnail and the preview; the repeated request left no further visible file behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);

    // An unknown file, and any ask once invalidated, give none.
    DesktopDownloadFile unknown = file;
    unknown.id = u"nope"_qs;
    EXPECT_EQ(runTask(backend->projectFileThumbnailUrl(unknown, project.id)), std::nullopt);
    // Sign-out reaches _releaseLinkedWork, which deletes the folder with both images in it.
    runTask(backend->signOut(/*remotely=*/true));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(runTask(backend->projectFileThumbnailUrl(file, project.id)), std::nullopt);
}

// One request pays for the lost folder with an empty result, and the one after it recovers by
// itself.
TEST_F(LinkedTransfers, AnUnwritablePreviewFolderIsForgottenAndReplaced)
{
    const UploaderProject project = loadOne(Json::array({Json{{"name", "a.jpg"}, {"bytes", smallJpeg(80, 60).toBase64().toStdString()}}}));
    const DesktopDownloadFile file = fileNamed(project, u"a.jpg"_qs);
    ASSERT_TRUE(runTask(backend->projectFilePreviewUrl(file, project.id)));
    const QString first = *backend->_previewCacheDirectory;
    // The folder vanished underneath (a cleaner, the user): the write fails, the next ask makes a new one.
    removeTreeForcibly(first);
    // The backend still has the old path recorded, so it doesn't create a folder and fails on the
    // write. That failure is what makes it forget the path.
    EXPECT_EQ(runTask(backend->projectFilePreviewUrl(file, project.id)), std::nullopt);
    EXPECT_FALSE(backend->_previewCacheDirectory.has_value());
    const std::optional<QUrl> url = runTask(backend->projectFilePreviewUrl(file, project.id));
    ASSERT_TRUE(url);
    // A different path shows that a new folder was made instead of the old one being created
    // again.
    EXPECT_NE(QFileInfo(url->toLocalFile()).path(), first);
}

// Joins the category map to the layout on disk: raw_photos ends up in Originals/Photos and
// raw_videos in Originals/Videos, below a folder named after the collection.
TEST_F(LinkedTransfers, CollectionDownloadFillsTheCategoryFolders)
{
    const UploaderProject project = loadOne(Json::array({file("a.cr2", 1, 3000), file("b.mp4", 2, 5000)}));
    std::vector<std::pair<QString, double>> progress;
    runTask(backend->downloadProject(downloads.path(), [&](QString name, double fraction) { progress.emplace_back(name, fraction); },
                                     project));
    const QString collection = downloads.path() + u"/Shoot"_qs;
    EXPECT_EQ(contentOf(collection + u"/Originals/Photos/a.cr2"_qs), seeded(1, 3000));
    EXPECT_EQ(contentOf(collection + u"/Originals/Videos/b.mp4"_qs), seeded(2, 5000));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back().second, 1.0);
    // The fraction covers the whole collection, so it must not fall back when the second file
    // starts.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].second, progress[i - 1].second);
    EXPECT_TRUE(readerFiles().isEmpty()) << readerFiles().join(u',').toStdString();
    EXPECT_TRUE(backend->_activeLinkedDownloads.empty());
}

// The reader's own fractions must reach the caller of a single download, and a second request for
// a finished file must cost no traffic.
TEST_F(LinkedTransfers, SingleFileProgressPassesTheReadersFractions)
{
    // 3145733 bytes: copyOverPartial reads three full chunks of 1 MiB and then one of 5 bytes, so
    // a lost tail would show.
    const std::size_t size = 3 * 1024 * 1024 + 5;
    const UploaderProject project = loadOne(Json::array({file("big.cr2", 4, size)}));
    const DesktopDownloadFile big = fileNamed(project, u"big.cr2"_qs);
    std::vector<double> progress;
    const QString target = downloads.filePath(u"big.cr2"_qs);
    runTask(backend->downloadProjectFile(project.id, big, target, false, [&](double f) { progress.push_back(f); }));
    EXPECT_EQ(contentOf(target), seeded(4, size));
    ASSERT_GE(progress.size(), 3u);
    // The first report lies strictly between 0 and 1, so progress isn't merely announced at the
    // end.
    EXPECT_GT(progress.front(), 0.0);
    EXPECT_LT(progress.front(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    // Complete already: nothing is fetched again.
    const std::size_t gets = service.requestsTo("/mega/cs").size();
    progress.clear();
    runTask(backend->downloadProjectFile(project.id, big, target, false, [&](double f) { progress.push_back(f); }));
    EXPECT_EQ(service.requestsTo("/mega/cs").size(), gets);
    EXPECT_EQ(progress.back(), 1.0);
}

// A download cut off by sign-out must end with an error and leave neither a target, nor a
// decrypted copy, nor a running count.
TEST_F(LinkedTransfers, SignOutMidDownloadCancelsIt)
{
    const UploaderProject project = loadOne(Json::array({file("a.cr2", 5, 200000)}));
    const DesktopDownloadFile a = fileNamed(project, u"a.cr2"_qs);
    // Stops the transfer after 1000 of the 200000 bytes, so the download is surely unfinished when
    // sign-out comes.
    mega->addFault(local::MegaFault::fromJson(Json{{"route", "dl"}, {"stallAfter", 1000}, {"stall", 3000}}));
    auto download = backend->downloadProjectFile(project.id, a, downloads.filePath(u"a.cr2"_qs), false, {});
    // A file in the reader's folder shows that the transfer has begun, so there is something to
    // cancel.
    ASSERT_TRUE(waitUntil([&] { return !readerFiles().isEmpty(); }));
    EXPECT_EQ(backend->_activeLinkedDownloads.count(a.id), 1u);
    runTask(backend->signOut(/*remotely=*/true));
    // The reader's own message, not "Signed out.": the cancelled downloadFile throws before the
    // check that follows it.
    EXPECT_EQ(failureOf(std::move(download)), "Download cancelled.");
    EXPECT_TRUE(readerFiles().isEmpty());
    EXPECT_TRUE(backend->_activeLinkedDownloads.empty());
    EXPECT_FALSE(QFileInfo::exists(downloads.filePath(u"a.cr2"_qs)));
}

// The fetch succeeds and the destination refuses, so a decrypted copy exists at the moment of
// failure and the cleanup after the catch has to remove it.
TEST_F(LinkedTransfers, AFailedCommitLeavesNoTemporaryFile)
{
    const UploaderProject project = loadOne(Json::array({file("a.cr2", 6, 100)}));
    const DesktopDownloadFile a = fileNamed(project, u"a.cr2"_qs);
    // The service sends fewer bytes than listed, consistently: the reader succeeds, the destination's
    // size check refuses.
    mega->addFault(local::MegaFault::fromJson(Json{{"route", "g"}, {"s", 60}}));
    // 100 bytes are listed and 60 arrive.
    const std::string failure = failureOf(backend->downloadProjectFile(project.id, a, downloads.filePath(u"a.cr2"_qs), false, {}));
    EXPECT_EQ(failure, "Bad state: The download is incomplete.");
    EXPECT_TRUE(readerFiles().isEmpty()) << failure;
    EXPECT_TRUE(backend->_activeLinkedDownloads.empty());
    EXPECT_FALSE(QFileInfo::exists(downloads.filePath(u"a.cr2"_qs)));
}

// First two targets, where both downloads must succeed, then a single one, where the lock on the
// destination has to keep the two writers apart.
TEST_F(LinkedTransfers, OnePhotoTwiceAtOnce)
{
    // Two chunks of 1 MiB and a last one of 3 bytes, so the copy takes several writes and mixed
    // output would have room to appear.
    const std::size_t size = 2 * 1024 * 1024 + 3;
    const UploaderProject project = loadOne(Json::array({file("a.cr2", 7, size)}));
    const DesktopDownloadFile a = fileNamed(project, u"a.cr2"_qs);

    // Queue and dialog into two targets: both byte-exact, the id counted twice while both run.
    const QString first = downloads.filePath(u"one.cr2"_qs);
    const QString second = downloads.filePath(u"two.cr2"_qs);
    auto queue = backend->downloadProjectFile(project.id, a, first, false, {});
    auto dialog = backend->downloadProjectFile(project.id, a, second, false, {});
    // Read before either task is run to its end, so both calls must already have passed the
    // counter.
    EXPECT_EQ(backend->_activeLinkedDownloads.at(a.id), 2);
    runTask(std::move(queue));
    runTask(std::move(dialog));
    EXPECT_EQ(contentOf(first), seeded(7, size));
    EXPECT_EQ(contentOf(second), seeded(7, size));
    EXPECT_TRUE(backend->_activeLinkedDownloads.empty());

    // Into one target: whatever the second is told, the file is never a mix.
    const QString same = downloads.filePath(u"same.cr2"_qs);
    // Overwrite is on for both, so a target that already exists is no reason to refuse.
    auto one = backend->downloadProjectFile(project.id, a, same, true, {});
    auto two = backend->downloadProjectFile(project.id, a, same, true, {});
    const std::string firstOutcome = failureOf(std::move(one));
    const std::string secondOutcome = failureOf(std::move(two));
    // One of the two may fail, but not both, and the content must be exact in either case.
    EXPECT_TRUE(firstOutcome == "ok" || secondOutcome == "ok") << firstOutcome << " / " << secondOutcome;
    EXPECT_EQ(contentOf(same), seeded(7, size));
    EXPECT_TRUE(readerFiles().isEmpty());
    EXPECT_TRUE(backend->_activeLinkedDownloads.empty());
}

// Keeps three orders apart: the service sends c, a, b, sorting by handle would give b, c, a, and
// the expected list is a, b, c.
TEST_F(LinkedTransfers, FilesListInTheFoldersOrderNotByHandle)
{
    Json a = file("a.cr2", 1), b = file("b.cr2", 2), c = file("c.cr2", 3);
    a["h"] = "zzzzzzzz";
    b["h"] = "aaaaaaaa";
    c["h"] = "mmmmmmmm";
    const UploaderProject project = loadOne(Json::array({c, a, b}));
    QStringList names;
    for (const DesktopDownloadFile& listed : runTask(backend->projectFiles(project.id))) names << listed.name;
    EXPECT_EQ(names, (QStringList{u"a.cr2"_qs, u"b.cr2"_qs, u"c.cr2"_qs}));
}

// A file that isn't in the maps and a backend that is no longer valid are refused with the same
// message.
TEST_F(LinkedTransfers, GoneOrInvalidatedRefuses)
{
    const UploaderProject project = loadOne(Json::array({file("a.cr2", 1, 10)}));
    DesktopDownloadFile a = fileNamed(project, u"a.cr2"_qs);
    DesktopDownloadFile missing = a;
    missing.id = u"nope"_qs;
    EXPECT_EQ(failureOf(backend->downloadProjectFile(project.id, missing, downloads.filePath(u"x"_qs), false, {})),
              "Bad state: This collection is no longer available.");
    // Invalidates without signing out; the file is still the one that was listed, so the refusal
    // comes from the flag alone.
    backend->invalidateAccountContext();
    EXPECT_EQ(failureOf(backend->downloadProjectFile(project.id, a, downloads.filePath(u"x"_qs), false, {})),
              "Bad state: This collection is no longer available.");
    // Both refusals come before the reader is used, so no download request was sent.
    EXPECT_TRUE(service.requestsTo("/mega/dl").empty());
}

} // namespace vorqa::test
