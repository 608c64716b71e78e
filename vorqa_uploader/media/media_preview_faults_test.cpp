// Preview generation under faults: whatever fails, the call leaves no file behind, and a failed
// first program stage never blocks the second.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/media/media_preview.h"
#include "vorqa_uploader/media/media_preview_test_support.h"
#include "vorqa_uploader/media/media_process_runner.h"

namespace vorqa {
namespace {

using test::Tools;

struct FaultCase {
    const char* name;
    const char* fixture;
    int failingWrite = 0;       // the n-th temporary JPEG write fails; 0: none
    const char* failingStage = ""; // this worker throws; empty: none
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const FaultCase faultCases[] = {
    {"PngConversionWriteFails", "photo.png", 1},
    // The full-size conversion is on disk when the preview's write fails.
    {"PngPreviewWriteFails", "photo.png", 2},
    {"ProgramConversionPreviewWriteFails", "sof1.jpg", 1},
    {"JpegPreviewWriteFails", "photo.jpg", 1},
    {"ConversionWorkerThrows", "photo.png", 0, "conversion"},
    {"PreviewWorkerThrowsAfterConversionWritten", "photo.png", 0, "preview"},
    {"ReadBackOfProgramConversionThrows", "sof1.jpg", 0, "read-back"},
    {"PreviewWorkerThrowsAfterProgramConversion", "sof1.jpg", 0, "preview"},
    {"EmbeddedSearchThrows", "canon.cr2", 0, "embedded"},
    {"UsabilityWorkerThrows", "canon.cr2", 0, "usability"},
    {"CanonPreviewWorkerThrows", "canon.cr2", 0, "preview"},
};

class MediaPreviewFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    test::TemporaryFolderOverride temp;
};

TEST_P(MediaPreviewFaults, RaiseAndLeaveNothing)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    const FaultCase& c = GetParam();
    const test::ToolHost host(Tools::both);
    const MediaProcessRunner runner(host.path());
    int writes = 0;
    bool stageReached = false;
    MediaPreviewSeams seams;
    seams.beforeWrite = [&writes, &c](const QString& path) {
        if (++writes == c.failingWrite) throw FileSystemError("No space left on device.", path.toStdString(), ENOSPC);
    };
    seams.inWorker = [&stageReached, &c](std::string_view stage) {
        if (stage != c.failingStage) return;
        stageReached = true;
        throw ImageException("worker failed");
    };
    const MediaPreviewMaker maker(runner, seams);
    try {
        test::runTask(maker.createMediaPreview(test::fixture(c.fixture), UploadCategory::rawPhotos),
                      std::chrono::minutes(3));
        ADD_FAILURE() << "nothing raised";
    } catch (const FileSystemError& error) {
        EXPECT_GT(c.failingWrite, 0) << error.what();
        EXPECT_EQ(writes, c.failingWrite);
    } catch (const ImageException& error) {
        EXPECT_TRUE(stageReached) << error.what();
    }
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Table, MediaPreviewFaults, ::testing::ValuesIn(faultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

class MediaPreviewPrograms : public ::testing::Test {
protected:
    test::TemporaryFolderOverride temp;
};

// dcraw_emu's TIFF comes back as an empty JPEG from FFmpeg: that stage fails and clears its output,
// so FFmpeg alone converts the RAW file at the same path.
TEST_F(MediaPreviewPrograms, FailedLibRawStageLeavesThePathToFfmpeg)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    const test::ToolHost host(Tools::fakeFfmpeg);
    const MediaProcessRunner runner(host.path());
    const MediaPreviewMaker maker(runner);

    const QString output = temporaryJpegPath(QStringLiteral("vorqa-conversion"));
    EXPECT_FALSE(test::runTask(maker._createLibRawJpeg(test::fixture("shot.dng"), output)));
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_EQ(test::leftovers(temp), QStringList());

    const std::optional<PreparedMediaPreview> prepared =
        test::runTask(maker.createMediaPreview(test::fixture("shot.dng"), UploadCategory::rawPhotos));
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(prepared->conversion.has_value());
    EXPECT_EQ(test::jpegSize(*prepared->conversion), std::make_pair(64, 48)); // the stand-in's JPEG
    EXPECT_EQ(test::jpegSize(prepared->preview), std::make_pair(64, 48));
    QFile::remove(*prepared->conversion);
    QFile::remove(prepared->preview);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

// FFmpeg's "-version" runs beside the decoder runs that need it, but its answer still decides: an
// FFmpeg that fails it gives no video preview although its frame would have come out, and the RAW
// road's dcraw_emu TIFF is dropped.
TEST_F(MediaPreviewPrograms, FfmpegFailingItsVersionCountsAsAbsentBesideItsRuns)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    {
        const test::ToolHost answering(Tools::fakeFfmpeg);
        const MediaProcessRunner runner(answering.path());
        const std::optional<QString> frame =
            test::runTask(MediaPreviewMaker(runner)._createVideoThumbnail(test::fixture("clip.mp4")));
        ASSERT_TRUE(frame.has_value()) << "the stand-in makes a frame when it answers";
        QFile::remove(*frame);
    }
    const test::ToolHost host(Tools::fakeFfmpegWithoutVersion);
    const MediaProcessRunner runner(host.path());
    const MediaPreviewMaker maker(runner);
    EXPECT_EQ(test::runTask(maker._createVideoThumbnail(test::fixture("clip.mp4"))), std::nullopt);
    EXPECT_EQ(test::leftovers(temp), QStringList());
    const QString output = temporaryJpegPath(QStringLiteral("vorqa-conversion"));
    EXPECT_FALSE(test::runTask(maker._createLibRawJpeg(test::fixture("shot.dng"), output)));
    EXPECT_EQ(test::runTask(maker.createMediaPreview(test::fixture("shot.dng"), UploadCategory::rawPhotos)),
              std::nullopt);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

// Runs that exit 0 with an empty JPEG answer nothing and leave nothing.
TEST_F(MediaPreviewPrograms, EmptyOutputsAreDeleted)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    const test::ToolHost host(Tools::fakeFfmpeg);
    const MediaProcessRunner runner(host.path());
    const MediaPreviewMaker maker(runner);
    const QString tiff = test::fixture("photo.tiff"); // the stand-in answers a TIFF with an empty JPEG
    EXPECT_EQ(test::runTask(maker._createVideoThumbnail(tiff)), std::nullopt);
    EXPECT_EQ(test::leftovers(temp), QStringList());
    EXPECT_EQ(test::runTask(maker._createPlatformJpeg(tiff)), std::nullopt);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

// A run that raises after its JPEG came back (here: the workspace cannot be removed) leaves no JPEG.
TEST_F(MediaPreviewPrograms, RaisingRunsLeaveNoOutput)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    const test::ToolHost host(Tools::ffmpegOnly);
    auto failOnceAJpegCameBack = [](PrivateFolder& folder) {
        // FFmpeg's "-version" run (no input staged) may end beside the frame's: it is not the run
        // that raises here.
        const bool probe = QDir(folder.path() + QStringLiteral("/input")).isEmpty();
        folder.remove();
        if (probe) return;
        const QString own = existingTemporaryFilesFolder();
        if (!own.isEmpty() && !QDir(own).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty()) {
            throw FileSystemError("Could not remove the temporary folder.");
        }
    };
    const MediaProcessRunner runner(host.path(), MediaProcessLimits{}, failOnceAJpegCameBack);
    const MediaPreviewMaker maker(runner);
    EXPECT_THROW(test::runTask(maker._createVideoThumbnail(test::fixture("clip.mp4"))), FileSystemError);
    EXPECT_EQ(test::leftovers(temp), QStringList());
    EXPECT_THROW(test::runTask(maker._createPlatformJpeg(test::fixture("photo.webp"))), FileSystemError);
    EXPECT_EQ(test::leftovers(temp), QStringList());
    EXPECT_THROW(test::runTask(maker.createMediaPreview(test::fixture("clip.mov"), UploadCategory::rawVideos)),
                 FileSystemError);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

} // namespace
} // namespace vorqa
