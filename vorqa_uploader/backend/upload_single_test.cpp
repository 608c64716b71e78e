#include <gtest/gtest.h>

#include <sys/stat.h>

#include "vorqa_uploader/backend/upload_test_backend.h"
#include "vorqa_uploader/media/media_formats.h"

namespace vorqa {
namespace {

using local::Reply;
using test::collapsed;
using test::MiB;
using test::runTask;
using Steps = std::vector<std::string>;

class UploadSingle : public test::UploadScenario {};

TEST_F(UploadSingle, SixteenMiBIsWhereMultipartBegins)
{
    const QString below = makeFile(QStringLiteral("below.mov"), 16'777'215, 1);
    const QString at = makeFile(QStringLiteral("at.mov"), 16'777'216, 2);
    const QString belowId = upload(below);
    EXPECT_EQ(sent("createR2UploadUrl").size(), 1u);
    EXPECT_EQ(sent("createR2MultipartUpload").size(), 0u);
    const QString atId = upload(at);
    EXPECT_EQ(sent("createR2UploadUrl").size(), 1u);
    ASSERT_EQ(sent("createR2MultipartUpload").size(), 1u);
    EXPECT_EQ(object(belowId).value("sha256", ""), fileSha256(below));
    EXPECT_EQ(object(atId).value("sha256", ""), fileSha256(at));
    EXPECT_EQ(sent("createR2UploadUrl").at(0).dump(),
              R"({"projectId":"p1","fileName":"below.mov","contentType":"video/quicktime","size":16777215,)"
              R"("category":"raw_photos"})");
}

TEST_F(UploadSingle, TheLimitIsExactlyNineteenHundredMiB)
{
    service.script("createR2MultipartUpload", Reply::error("Stop here.", "FAILED_PRECONDITION"));
    Heard heard;
    EXPECT_EQ(failure(makeSparse(QStringLiteral("limit.mp4"), 1'992'294'400), heard), "Bad state: Stop here.");
    ASSERT_EQ(sent("createR2MultipartUpload").size(), 1u);
    EXPECT_EQ(sent("createR2MultipartUpload").at(0).value("size", 0LL), 1'992'294'400LL);

    service.clearRequests();
    EXPECT_EQ(failure(makeSparse(QStringLiteral("over.mp4"), 1'992'294'401), heard),
              "Bad state: Maximum 1,900 MiB per file (about 2 GB).");
    EXPECT_TRUE(service.requests().empty()) << "nothing is sent";
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(UploadSingle, ContentTypeByExtension)
{
    const std::pair<const char*, const char*> rows[] = {
        {"a.jpg", "image/jpeg"},       {"a.JPEG", "image/jpeg"},       {"a.png", "image/png"},
        {"a.webp", "image/webp"},      {"a.heic", "image/heic"},       {"IMG.HEIF", "image/heic"},
        {"a.tif", "image/tiff"},       {"a.TIFF", "image/tiff"},       {"a.mp4", "video/mp4"},
        {"a.mov", "video/quicktime"},  {"a.m4v", "video/x-m4v"},       {"a.avi", "video/x-msvideo"},
        {"a.mkv", "video/x-matroska"}, {"a.webm", "video/webm"},       {"a.mts", "video/mp2t"},
        {"a.M2TS", "video/mp2t"},      {"a.3gp", "video/3gpp"},        {"IMG_1.CR3", "image/x-raw"},
        {"noext", "application/octet-stream"},                          {"a.tar.gz", "application/octet-stream"},
        {"/shots.jpg/raw", "application/octet-stream"},                 {"/x/photo.jpg", "image/jpeg"},
        {"a.gif", "application/octet-stream"},                          {"a.", "application/octet-stream"},
    };
    for (const auto& [path, type] : rows) {
        EXPECT_EQ(CreatorBackend::_contentType(QString::fromUtf8(path)), QString::fromLatin1(type)) << path;
    }
    ASSERT_EQ(cameraRawExtensions().size(), 28u);
    for (std::string_view raw : cameraRawExtensions()) {
        const QString name = QStringLiteral("shot") + QString::fromLatin1(raw.data(), raw.size()).toUpper();
        EXPECT_EQ(CreatorBackend::_contentType(name), QStringLiteral("image/x-raw")) << name.toStdString();
    }
}

// Each road's callbacks, in order; consecutive progress reports shown as their last value.
TEST_F(UploadSingle, CallbackSequencesByRoad)
{
    control("/_local/config", {{"partSizeBytes", 8 * MiB}});
    struct Row {
        const char* road;
        qint64 size;
        std::function<void(const QString& path)> before;  // a first, failed attempt and what follows it
        Steps expected;
    };
    const auto completionFailsOnce = [this](const char* function) {
        return [this, function](const QString& path) {
            service.script(function, Reply::error("Later.", "UNAVAILABLE"));
            Heard first;
            EXPECT_EQ(failure(path, first), "Bad state: Later.");
        };
    };
    const Row rows[] = {
        {"fresh single", 300'000, nullptr, {"reserved", "progress 1.00", "validating", "progress 1.00"}},
        {"single, transferred before", 300'000, completionFailsOnce("completeR2Upload"),
         {"reserved", "progress 1.00", "validating"}},
        {"fresh multipart", 20 * MiB, nullptr, {"reserved", "progress 1.00", "validating", "progress 1.00"}},
        {"multipart, processing", 20 * MiB,
         [&](const QString& path) {
             completionFailsOnce("completeR2MultipartUpload")(path);
             control("/_local/upload", {{"fileId", checkpoints().begin().value()["fileId"]}, {"processing", true}});
         },
         {"reserved", "progress 1.00", "validating"}},
        {"multipart, completed before", 20 * MiB,
         [&](const QString& path) {
             // Completed on the server, but the answer never came back: the entry is still there.
             completionFailsOnce("completeR2MultipartUpload")(path);
             runTask(backend->_call("completeR2MultipartUpload", {{"fileId", checkpoints().begin().value()["fileId"]}}));
         },
         {"reserved", "progress 1.00"}},
    };
    std::uint64_t seed = 100;
    for (const Row& row : rows) {
        UploadCheckpointStore::write(Json::object());
        const QString path = makeFile(QStringLiteral("road-%1.mp4").arg(seed), row.size, seed);
        ++seed;
        if (row.before) row.before(path);
        Heard heard;
        const QString fileId = upload(path, heard);
        EXPECT_EQ(collapsed(heard.events), row.expected) << row.road;
        EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path)) << row.road;
        EXPECT_EQ(checkpoints(), Json::object()) << row.road;
    }
}

TEST_F(UploadSingle, RedirectIsAFailureAndItsTargetSeesNothing)
{
    const QString path = makeFile(QStringLiteral("r.jpg"), 5000);
    storageFault({{"status", 307}});
    Heard heard;
    EXPECT_EQ(failure(path, heard), "Bad state: Upload failed with status 307.");
    ASSERT_EQ(heard.reserved.size(), 1u);
    EXPECT_TRUE(service.requestsTo("/redirected/" + heard.reserved[0].toStdString()).empty());
    const Json entries = checkpoints();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin().value().dump(), R"({"fileId":")" + heard.reserved[0].toStdString() +
                                                  R"(","transport":"single","transferred":false,"projectId":"p1",)"
                                                  R"("category":"raw_photos"})");
    EXPECT_EQ(heard.validating, 0);
}

TEST_F(UploadSingle, PlainHttpUploadAddressIsRefused)
{
    service.script("createR2UploadUrl",
                   Reply::result({{"fileId", "f-clear"}, {"uploadUrl", "http://storage.example.com/put?sig=1"}}));
    Heard heard;
    EXPECT_EQ(failure(makeFile(QStringLiteral("private.jpg"), 4000), heard),
              "FormatException: The media download address is not an approved secure storage provider.");
    EXPECT_TRUE(puts().empty());
    EXPECT_EQ(checkpoints().begin().value().value("fileId", ""), "f-clear") << "the reservation stays recorded";
}

TEST_F(UploadSingle, CutPutResumesWithTheWholeFileUnderTheSameId)
{
    const QString path = makeFile(QStringLiteral("cut.jpg"), 12 * MiB, 12);
    storageFault({{"cutAfter", 4 * MiB}});
    Heard first;
    EXPECT_FALSE(failure(path, first).empty());
    ASSERT_EQ(first.reserved.size(), 1u);
    EXPECT_EQ(object(first.reserved[0]).value("size", Json()), Json()) << "a cut body stores nothing";

    restarted();
    service.clearRequests();
    Heard second;
    const QString fileId = upload(path, second);
    EXPECT_EQ(fileId, first.reserved[0]);
    EXPECT_EQ(second.reserved, std::vector<QString>{fileId});
    EXPECT_EQ(sent("createR2UploadUrl").size(), 0u);
    ASSERT_EQ(sent("getR2MultipartUploadPartUrls").size(), 1u);
    EXPECT_EQ(sent("getR2MultipartUploadPartUrls").at(0).dump(),
              R"({"fileId":")" + fileId.toStdString() + R"(","partNumbers":[1]})");
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts().at(0).header("Content-Length"), std::to_string(12 * MiB));
    EXPECT_EQ(puts().at(0).header("Content-Type"), "image/jpeg");
    EXPECT_FALSE(puts().at(0).header("Authorization"));
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

TEST_F(UploadSingle, TransferredFileIsOnlyCompletedAgain)
{
    const QString path = makeFile(QStringLiteral("t.png"), 70'000);
    service.script("completeR2Upload", Reply::error("Later.", "UNAVAILABLE"));
    Heard first;
    EXPECT_EQ(failure(path, first), "Bad state: Later.");
    EXPECT_TRUE(isTrue(checkpoints().begin().value(), "transferred"));

    service.clearRequests();
    const QString fileId = upload(path);
    EXPECT_EQ(fileId, first.reserved.at(0));
    EXPECT_TRUE(puts().empty()) << "no byte is sent again";
    EXPECT_EQ(sent("completeR2Upload").size(), 1u);
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

TEST_F(UploadSingle, ForgottenOnResumeStartsAgainUnderANewId)
{
    const QString path = makeFile(QStringLiteral("f.jpg"), 50'000);
    storageFault({{"status", 500}});
    Heard first;
    EXPECT_EQ(failure(path, first), "Bad state: Upload failed with status 500.");
    control("/_local/upload", {{"fileId", first.reserved.at(0).toStdString()}, {"forget", true}});

    Heard second;
    const QString fileId = upload(path, second);
    EXPECT_NE(fileId, first.reserved.at(0));
    EXPECT_EQ(second.reserved, std::vector<QString>{fileId});
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

TEST_F(UploadSingle, EntryChecksComeBeforeAnyRequest)
{
    Heard heard;
    EXPECT_EQ(failure(makeFile(QStringLiteral("clock$.png"), 10), heard),
              "FormatException: Rename this file: this name is reserved by Windows.");
    runTask(auth->signOut());
    EXPECT_EQ(failure(makeFile(QStringLiteral("fine.png"), 10), heard), "Bad state: Sign in first.");
    EXPECT_EQ(sent("createR2UploadUrl").size(), 0u);
}

TEST_F(UploadSingle, TouchedFileIsANewUploadAndTheOldEntryStays)
{
    const QString path = makeFile(QStringLiteral("touch.jpg"), 6000);
    service.script("completeR2Upload", Reply::error("Later.", "UNAVAILABLE"));
    Heard first;
    failure(path, first);
    const Json before = checkpoints();
    ASSERT_EQ(before.size(), 1u);

    const QByteArray native = QFile::encodeName(path);
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    const QString fileId = upload(path);
    EXPECT_NE(fileId, first.reserved.at(0));
    EXPECT_EQ(checkpoints(), before) << "the old version's entry is left as it was";
}

} // namespace
} // namespace vorqa
