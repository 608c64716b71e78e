/*
 * Checks the listing values first as plain data and then through a backend talking to a scripted
 * local service. The first half feeds fields or JSON straight to the getters and readers. The
 * FileListingCalls half seeds files, runs the backend's coroutines to completion with runTask, and
 * inspects both the results and the requests the service recorded. Requests pile up within a test,
 * so a count is preceded by clearRequests.
 */
#include "vorqa_uploader/backend/desktop_download_file.h"

#include <ostream>

#include <gtest/gtest.h>

#include "platform/async.h"
#include "platform/errors.h"
#include "vorqa_media/photo_models.h"
#include "vorqa_uploader/backend/download_test_fixture.h"

namespace vorqa {
namespace {

using test::runTask;

// One row of the table: the inputs of a file and the two ids expected from it. The file's own id
// is not in the row because the test body fixes it to "F".
struct ImageCase {
    const char* label;
    const char* name;
    const char* category;
    const char* contentType;
    const char* previewId;
    const char* fallbackId;
    std::optional<QString> thumbnail;
    std::optional<QString> preview;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the row type's
// namespace; a failure then names the case by its label instead of dumping bytes.
void PrintTo(const ImageCase& row, std::ostream* out)
{
    *out << row.label;
}

class ImageIds : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageIds, ThumbnailAndPreviewComeFromTheFieldsAlone)
{
    const ImageCase& row = GetParam();
    DesktopDownloadFile file;
    file.id = QStringLiteral("F");
    file.name = QString::fromUtf8(row.name);
    file.category = QString::fromUtf8(row.category);
    file.contentType = QString::fromUtf8(row.contentType);
    file.previewFileId = QString::fromUtf8(row.previewId);
    file.conversionFallbackFileId = QString::fromUtf8(row.fallbackId);
    EXPECT_EQ(file.thumbnailFileId(), row.thumbnail);
    EXPECT_EQ(file.previewImageFileId(), row.preview);
}

// The expected ids: F is the file itself, while P and C equal the preview and fallback strings in
// the rows, so a result shows which field it came from.
const QString F = QStringLiteral("F");
const QString P = QStringLiteral("P");
const QString C = QStringLiteral("C");

// Rows differ in the branch they reach. With "x.webp" the thumbnail is P, since a preview id comes
// first, but the preview is F, since the file is displayable. "a.png" has a fitting name yet fails
// on its content type, ".jpg" fails because its only dot leads the name, and "a.gif" passes the
// type check but not the extension list.
INSTANTIATE_TEST_SUITE_P(
    Getters, ImageIds,
    ::testing::Values(
        ImageCase{"jpeg_upper_case", "IMG_0001.JPG", "raw_photos", "image/jpeg", "", "", F, F},
        ImageCase{"webp_with_preview", "x.webp", "signature_fb", "image/webp", "P", "C", P, F},
        ImageCase{"raw_preview_and_fallback", "a.CR2", "raw_photos", "image/x-canon-cr2", "P", "C", P, C},
        ImageCase{"raw_preview_only", "a.CR2", "raw_photos", "image/x-canon-cr2", "P", "", P, P},
        ImageCase{"raw_nothing", "a.CR2", "raw_photos", "image/x-canon-cr2", "", "", std::nullopt, std::nullopt},
        ImageCase{"raw_fallback_only", "a.CR2", "raw_photos", "image/x-canon-cr2", "", "C", std::nullopt, C},
        ImageCase{"raw_video_never_fallback", "clip.mov", "raw_videos", "video/quicktime", "P", "C", P, P},
        ImageCase{"png_not_image_type", "a.png", "signature_full", "application/octet-stream", "", "", std::nullopt,
                  std::nullopt},
        ImageCase{"only_leading_dot", ".jpg", "signature_full", "image/jpeg", "", "", std::nullopt, std::nullopt},
        ImageCase{"dot_in_folder_only", "x.jpg\\photo", "signature_full", "image/jpeg", "", "", std::nullopt,
                  std::nullopt},
        ImageCase{"gif_not_listed", "a.gif", "signature_full", "image/gif", "", "", std::nullopt, std::nullopt}));

TEST(FileListingValues, OriginalsAreTheRawCategories)
{
    DesktopDownloadFile file;
    for (const char* category : {"raw_photos", "raw_videos"}) {
        file.category = QString::fromUtf8(category);
        EXPECT_TRUE(file.isOriginal()) << category;
    }
    for (const char* category : {"signature_fb", "signature_full", "other"}) {
        file.category = QString::fromUtf8(category);
        EXPECT_FALSE(file.isOriginal()) << category;
    }
}

TEST(FileListingReader, DefaultsNullsAndNumbers)
{
    // The string and the 7 are dropped, leaving two files. A null counts as absent, so "b" gets
    // the default name and category; the size 12.9 is cut to 12, and a count written 12.0 is still
    // read as 12.
    const DesktopProjectContents contents = projectContentsFrom(Json::parse(R"({
        "files": [
            {"id": "a"},
            "not a map",
            7,
            {"id": "b", "name": null, "size": 12.9, "category": null, "contentType": "image/png",
             "previewFileId": "pb", "conversionFallbackFileId": "cb", "sha256": "ab"}
        ],
        "project": {"signatureEditCount": 3, "rawPhotoCount": 12.0, "rawVideoCount": null}
    })"));
    // A fatal assertion, because indexing below would run past the end of a shorter vector.
    ASSERT_EQ(contents.files.size(), 2u);
    const DesktopDownloadFile& a = contents.files[0];
    EXPECT_EQ(a.id, QStringLiteral("a"));
    EXPECT_EQ(a.name, QStringLiteral("File"));
    EXPECT_EQ(a.size, 0);
    EXPECT_EQ(a.category, QStringLiteral("raw_photos"));
    EXPECT_TRUE(a.contentType.isEmpty() && a.previewFileId.isEmpty() && a.conversionFallbackFileId.isEmpty()
                && a.sha256.isEmpty());
    const DesktopDownloadFile& b = contents.files[1];
    EXPECT_EQ(b.name, QStringLiteral("File"));
    EXPECT_EQ(b.size, 12);
    EXPECT_EQ(b.previewFileId, QStringLiteral("pb"));
    EXPECT_EQ(b.conversionFallbackFileId, QStringLiteral("cb"));
    EXPECT_EQ(b.sha256, QStringLiteral("ab"));
    EXPECT_EQ(contents.signatureEditCount, 3);
    EXPECT_EQ(contents.rawPhotoCount, 12);
    EXPECT_EQ(contents.rawVideoCount, std::nullopt);
}

TEST(FileListingReader, WithoutProjectOrAListThereIsNothing)
{
    const DesktopProjectContents none = projectContentsFrom(Json::object());
    EXPECT_TRUE(none.files.empty());
    EXPECT_FALSE(none.signatureEditCount || none.rawPhotoCount || none.rawVideoCount);
    const DesktopProjectContents notAMap = projectContentsFrom(Json::parse(R"({"project": [1, 2]})"));
    EXPECT_FALSE(notAMap.signatureEditCount || notAMap.rawPhotoCount || notAMap.rawVideoCount);
}

// Each reply holds one fault. In the first, a good entry precedes the bad one, which shows that
// files already read are not returned. Unlike a stray non-map entry, a map under "files" in place
// of the list is an error.
TEST(FileListingReader, AWrongTypeFailsTheWholeListing)
{
    for (const char* reply : {
             R"({"files": [{"id": "a"}, {"name": "no id"}]})",
             R"({"files": [{"id": 5}]})",
             R"({"files": [{"id": "a", "name": 5}]})",
             R"({"files": [{"id": "a", "size": "12"}]})",
             R"({"files": [{"id": "a", "sha256": false}]})",
             R"({"files": {"id": "a"}})",
             R"({"files": [], "project": {"rawPhotoCount": "12"}})",
         }) {
        EXPECT_THROW(projectContentsFrom(Json::parse(reply)), TypeError) << reply;
    }
}

TEST(FileListingReader, LinkedPhotosBecomeFiles)
{
    RawPhoto video;
    video.id = QStringLiteral("h1");
    video.name = QStringLiteral("clip.MP4");
    video.size = 99;
    // No category is given, so even a video lands in "raw_photos"; the content type is worked out
    // separately and still says video.
    const DesktopDownloadFile file = linkedDownloadFile(video, std::nullopt);
    EXPECT_EQ(file.id, QStringLiteral("h1"));
    EXPECT_EQ(file.category, QStringLiteral("raw_photos"));
    EXPECT_EQ(file.contentType, QStringLiteral("video/mp4"));
    // The copy differs from the video in its name alone, so the change to "image/jpeg" shows that
    // the type follows the name.
    RawPhoto photo = video;
    photo.name = QStringLiteral("a.CR2");
    EXPECT_EQ(linkedDownloadFile(photo, QStringLiteral("signature_full")).contentType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(linkedDownloadFile(photo, QStringLiteral("signature_full")).category, QStringLiteral("signature_full"));
}

class FileListingCalls : public test::DownloadFixture {};

TEST_F(FileListingCalls, ManifestIsReadInOrderWithCounts)
{
    const DesktopDownloadFile first = seed("b.jpg", "bb");
    const DesktopDownloadFile second = seed("a.mp4", "aaa", false, "raw_videos");
    const DesktopProjectContents contents = runTask(backend->projectContents(projectId));
    ASSERT_EQ(contents.files.size(), 2u);
    // The first file is compared field by field through the defaulted operator==; the second is
    // checked by id and by its empty sha256.
    EXPECT_EQ(contents.files[0], first);
    EXPECT_EQ(contents.files[1].id, second.id);
    EXPECT_TRUE(contents.files[1].sha256.isEmpty());
    EXPECT_EQ(contents.rawPhotoCount, 1);
    EXPECT_EQ(contents.rawVideoCount, 1);
    const Json sent = service.requestsTo("/getR2ProjectManifest").at(0).json().value();
    // Comparing the dumped text pins the whole body, so an extra or renamed key fails the test
    // too.
    EXPECT_EQ(sent.dump(), R"({"data":{"projectId":"p1"}})");
    EXPECT_EQ(runTask(backend->projectFiles(projectId)).size(), 2u);
}

TEST_F(FileListingCalls, ImageAddressesOrNone)
{
    const DesktopDownloadFile photo = seed("a.jpg", "jpeg bytes");
    const std::optional<QUrl> url = runTask(backend->projectFileThumbnailUrl(photo, projectId));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), QStringLiteral("/storage/") + photo.id);
    const Json sent = service.requestsTo("/getR2FileUrl").at(0).json().value();
    EXPECT_EQ(sent.dump(), R"({"data":{"projectId":"p1","fileId":")" + photo.id.toStdString() + R"("}})");

    // No usable image id: none, and no call.
    DesktopDownloadFile raw = photo;
    // With this name and type the photo is no longer displayable, and it has no preview or
    // fallback id to use instead, so both getters give nullopt before a request is made.
    raw.name = QStringLiteral("a.CR2");
    raw.contentType = QStringLiteral("image/x-canon-cr2");
    // Drops the request made for the first thumbnail, which would otherwise be counted below.
    service.clearRequests();
    EXPECT_EQ(runTask(backend->projectFileThumbnailUrl(raw, projectId)), std::nullopt);
    EXPECT_EQ(runTask(backend->projectFilePreviewUrl(raw, projectId)), std::nullopt);
    EXPECT_EQ(urlCalls(), 0u);

    // Replies without a usable address.
    for (const Json& reply : {Json::object(), Json{{"url", nullptr}}, Json{{"url", ""}}, Json{{"url", "http://[::1"}},
                              Json{{"url", "https://files.example.com/a.jpg"}}, Json{{"url", "/storage/relative"}}}) {
        // A well-formed address on another host and a relative path are turned down just like a
        // missing, null, empty or unparsable one: the caller gets nullopt, not an exception.
        service.script("getR2FileUrl", local::Reply::result(reply));
        EXPECT_EQ(runTask(backend->projectFilePreviewUrl(photo, projectId)), std::nullopt) << reply.dump();
    }
    // A value of the wrong type is a broken reply rather than a missing address, so it throws.
    service.script("getR2FileUrl", local::Reply::result(Json{{"url", 5}}));
    EXPECT_THROW(runTask(backend->projectFilePreviewUrl(photo, projectId)), TypeError);
}

// A screen may drop the last hold on the backend while its image address is asked for.
TEST_F(FileListingCalls, AnAddressArrivesAfterTheBackendsLastOwnerLetGo)
{
    const DesktopDownloadFile photo = seed("a.jpg", "jpeg bytes");
    // Fetches an address the backend is known to accept, to be replayed as the held reply below.
    const std::optional<QUrl> url = runTask(backend->projectFileThumbnailUrl(photo, projectId));
    ASSERT_TRUE(url);
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "thumbnail");
        // The hold keeps the reply back until release(), leaving a window in which the request is
        // under way and the owner can be dropped.
        auto hold = std::make_shared<local::ReplyHold>();
        service.script("getR2FileUrl", local::Reply::result(Json{{"url", url->toString().toStdString()}}).heldBy(hold));
        // A backend of its own, because the fixture keeps its reference to the shared one and that
        // one would not expire.
        std::shared_ptr<CreatorBackend> owner = CreatorBackend::create(auth.get(), config);
        // The outer optional tells whether the task has finished, the inner one is its result, so
        // a nullopt answer is not mistaken for no answer yet.
        std::optional<std::optional<QUrl>> answer;
        // The lambda takes parameters instead of capturing: they are moved into the coroutine
        // frame, while captures would die with the temporary closure at the end of this statement,
        // before the coroutine resumes.
        startDetached([](QCoro::Task<std::optional<QUrl>> task, std::optional<std::optional<QUrl>>* out) -> QCoro::Task<void> {
            *out = co_await std::move(task);
        }(preview ? owner->projectFilePreviewUrl(photo, projectId) : owner->projectFileThumbnailUrl(photo, projectId),
          &answer));
        // The owner may go only after the request has reached the service; earlier, the test would
        // not cover a call in flight.
        ASSERT_TRUE(test::waitUntil([&] { return hold->reached(); }));
        // A weak pointer observes the backend without keeping it alive.
        const std::weak_ptr<CreatorBackend> watched = owner;
        owner.reset();
        hold->release();
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, url);
        // Waits instead of checking once, since the answer is stored before the coroutine frame,
        // and the task inside it, are destroyed.
        EXPECT_TRUE(test::waitUntil([&] { return watched.expired(); })) << "the request let the backend go";
    }
}

TEST_F(FileListingCalls, LinkedIdsNeedTheLinkedMaps)
{
    // Caught by hand because the message text is checked as well as the type.
    try {
        runTask(backend->projectFiles(QStringLiteral("linked:gone")));
        FAIL() << "no refusal";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "This collection is no longer available. Refresh Collections.");
    }
    auto photo = std::make_shared<RawPhoto>();
    photo->id = QStringLiteral("h1");
    photo->name = QStringLiteral("a.CR2");
    photo->size = 10;
    auto other = std::make_shared<RawPhoto>(*photo);
    other->id = QStringLiteral("h2");
    other->name = QStringLiteral("b.jpg");
    const QString id = QStringLiteral("linked:x");
    // The linked maps are filled directly, keyed by collection id and then photo id. Only h2 has a
    // category, so h1 shows the fallback to "raw_photos".
    backend->_linkedPhotos[id] = {{photo->id, photo}, {other->id, other}};
    backend->_linkedCategories[id] = {{QStringLiteral("h2"), QStringLiteral("signature_insta")}};
    service.clearRequests();
    const std::vector<DesktopDownloadFile> files = runTask(backend->projectFiles(id));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].category, QStringLiteral("raw_photos"));
    EXPECT_EQ(files[1].category, QStringLiteral("signature_insta"));
    // A linked collection is listed from these maps alone, without asking the service.
    EXPECT_TRUE(service.requests().empty());
    // "b.jpg" is displayable and would give an image id, so the nullopt comes from the collection
    // being linked. An unknown linked id also gives nullopt here, whereas projectFiles throws for
    // it.
    EXPECT_EQ(runTask(backend->projectFileThumbnailUrl(files[1], id)), std::nullopt);
    EXPECT_EQ(runTask(backend->projectFilePreviewUrl(files[1], QStringLiteral("linked:gone"))), std::nullopt);
}

} // namespace
} // namespace vorqa
