// Preview and conversion JPEGs: which source each file's JPEGs come from, their sizes and
// orientation, with the real broker, FFmpeg and dcraw_emu; libjpeg-turbo and exiv2 as oracles.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/media/media_preview.h"
#include "vorqa_uploader/media/media_preview_test_support.h"
#include "vorqa_uploader/media/media_process_runner.h"

namespace vorqa {
namespace {

using test::Tools;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

struct JpegExpectation {
    Size size;
    std::optional<int> orientation; // exiv2's IFD0 orientation, nothing: no tag
};

struct PreviewCase {
    const char* name;
    const char* fixture;
    Tools tools;
    UploadCategory category;
    std::optional<JpegExpectation> preview;    // nothing: no preview at all
    std::optional<JpegExpectation> conversion; // nothing: no conversion file
    const char* previewPrefix = "vorqa-preview";
};

void PrintTo(const PreviewCase& c, std::ostream* out) { *out << c.name; }

constexpr auto photos = UploadCategory::rawPhotos;
constexpr auto videos = UploadCategory::rawVideos;
JpegExpectation jpeg(int width, int height, std::optional<int> orientation = {})
{
    return JpegExpectation{Size{width, height}, orientation};
}

const PreviewCase previewCases[] = {
    // In-process: a JPEG original needs no conversion file, any other image gets one.
    {"JpegPreviewOnly", "photo.jpg", Tools::both, photos, jpeg(320, 240), {}},
    {"PngBoth", "photo.png", Tools::both, photos, jpeg(800, 600), jpeg(800, 600)},
    // Our decoders refuse SOF1; FFmpeg converts it, enlarged to fit 4096 x 4096.
    {"Sof1BothByFfmpeg", "sof1.jpg", Tools::both, photos, jpeg(1600, 1200), jpeg(4096, 3072)},
    // HEIC's stand-in: Debian's FFmpeg cannot decode HEIC, so a WebP shows FFmpeg alone converting.
    {"WebpWithoutDcrawEmu", "photo.webp", Tools::ffmpegOnly, photos, jpeg(1600, 1200), jpeg(4096, 3072)},
    {"Portrait", "portrait.jpg", Tools::both, photos, jpeg(1067, 1600), {}},
    {"Landscape", "landscape.jpg", Tools::both, photos, jpeg(1600, 1067), {}},
    {"PortraitAtLimitKept", "upright-1067.jpg", Tools::both, photos, jpeg(1067, 1600), {}},
    {"LandscapeAtLimitKept", "upright-1600.jpg", Tools::both, photos, jpeg(1600, 1067), {}},
    {"SquareAtLimitKept", "square.jpg", Tools::both, photos, jpeg(1600, 1600), {}},
    {"WideScaled", "wide.jpg", Tools::both, photos, jpeg(1600, 1506), {}},
    // Stored 400 x 300 with orientation 6: upright, the tag dropped.
    {"OrientationBaked", "oriented.jpg", Tools::both, photos, jpeg(300, 400), {}},
    // The camera's JPEG as conversion with the RAW's orientation; the preview upright with 1.
    {"CanonEmbedded", "canon.cr2", Tools::both, photos, jpeg(1067, 1600, 1), jpeg(2400, 1600, 6)},
    {"CanonEmbeddedAt160MiB", "canon-160.cr2", Tools::both, photos, jpeg(1067, 1600, 1), jpeg(2400, 1600, 6)},
    // Above 160 MiB the embedded search is skipped; the programs cannot develop it.
    {"CanonAbove160MiB", "canon-160plus.cr2", Tools::both, photos, {}, {}},
    // A 640 x 480 embedded JPEG is too small: dcraw_emu and FFmpeg develop the 64 x 64 mosaic.
    {"DngSmallEmbeddedByPrograms", "embedded.dng", Tools::both, photos, jpeg(1600, 1600), jpeg(4096, 4096)},
    {"DngWithoutPrograms", "embedded.dng", Tools::neither, photos, {}, {}},
    {"JunkNef", "junk.nef", Tools::both, photos, {}, {}},
    {"Heic", "photo.heic", Tools::both, photos, {}, {}},
    {"ClipMp4", "clip.mp4", Tools::both, videos, jpeg(1600, 1200), {}, "vorqa-video-preview"},
    {"ClipMov", "clip.mov", Tools::both, videos, jpeg(1600, 1200), {}, "vorqa-video-preview"},
    // No frame at 0.2 s.
    {"ClipShorterThanTheFrame", "short.mp4", Tools::both, videos, {}, {}},
    {"AudioOnly", "audio.mp4", Tools::both, videos, {}, {}},
    {"VideoWithoutFfmpeg", "clip.mp4", Tools::dcrawEmuOnly, videos, {}, {}},
};

void expectJpeg(const QString& path, const char* prefix, const JpegExpectation& expected, const QString& folder)
{
    SCOPED_TRACE(path.toStdString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1/%2-[0-9]+\\.jpg$")
                                       .arg(QRegularExpression::escape(folder), QString::fromLatin1(prefix)))
                    .match(path).hasMatch());
    const auto [width, height] = test::jpegSize(path);
    EXPECT_EQ((Size{width, height}), expected.size);
    EXPECT_EQ(test::jpegOrientation(path), expected.orientation);
}

class MediaPreviewSources : public ::testing::TestWithParam<PreviewCase> {
protected:
    test::TemporaryFolderOverride temp;
};

TEST_P(MediaPreviewSources, Outputs)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    const PreviewCase& c = GetParam();
    const QString file = test::fixture(c.fixture);
    const test::ToolHost host(c.tools);
    const MediaProcessRunner runner(host.path());
    const MediaPreviewMaker maker(runner);

    const std::optional<PreparedMediaPreview> prepared =
        test::runTask(maker.createMediaPreview(file, c.category), std::chrono::minutes(3));
    ASSERT_EQ(prepared.has_value(), c.preview.has_value());
    if (prepared) {
        expectJpeg(prepared->preview, c.previewPrefix, *c.preview, existingTemporaryFilesFolder());
        ASSERT_EQ(prepared->conversion.has_value(), c.conversion.has_value());
        if (prepared->conversion) {
            expectJpeg(*prepared->conversion, "vorqa-conversion", *c.conversion, existingTemporaryFilesFolder());
            QFile::remove(*prepared->conversion);
        }
        QFile::remove(prepared->preview);
    }
    // Nothing else is left: no TIFF, no failed output, no workspace.
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Table, MediaPreviewSources, ::testing::ValuesIn(previewCases),
                         [](const ::testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.name); });

// The orientation is applied to the pixels: the stored top-left red quadrant ends up top right.
TEST(MediaPreviewPixels, OrientationSixTurnsClockwise)
{
    test::TemporaryFolderOverride temp;
    const test::ToolHost host(Tools::neither);
    const MediaProcessRunner runner(host.path());
    const std::optional<PreparedMediaPreview> prepared =
        test::runTask(MediaPreviewMaker(runner).createMediaPreview(test::fixture("oriented.jpg"), photos));
    ASSERT_TRUE(prepared.has_value());
    const test::OracleImage image = test::oracleDecode(test::fromQBytes(test::readBytes(prepared->preview)));
    ASSERT_EQ(image.width, 300);
    auto red = [&](int x, int y) {
        const std::uint8_t* p = image.rgb.data() + (y * image.width + x) * 3;
        return p[0] > 180 && p[1] < 80;
    };
    EXPECT_TRUE(red(225, 100));
    EXPECT_FALSE(red(75, 100));
    EXPECT_FALSE(red(225, 300));
    QFile::remove(prepared->preview);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

// A Canon file's conversion is the camera's JPEG itself: the same pixels, only its EXIF added.
TEST(MediaPreviewPixels, CanonConversionIsTheEmbeddedJpeg)
{
    test::TemporaryFolderOverride temp;
    const test::ToolHost host(Tools::neither);
    const MediaProcessRunner runner(host.path());
    const std::optional<PreparedMediaPreview> prepared =
        test::runTask(MediaPreviewMaker(runner).createMediaPreview(test::fixture("canon.cr2"), photos));
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(prepared->conversion.has_value());
    const test::OracleImage conversion = test::oracleDecode(test::fromQBytes(test::readBytes(*prepared->conversion)));
    const test::OracleImage embedded = test::oracleDecode(test::gradientJpeg(2400, 1600));
    EXPECT_EQ(conversion.width, embedded.width);
    EXPECT_TRUE(conversion.rgb == embedded.rgb);
    QFile::remove(*prepared->conversion);
    QFile::remove(prepared->preview);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

// Only RAW photos and videos get previews; the others never start a program.
TEST(MediaPreviewCategories, OthersGetNothingAndRunNothing)
{
    test::TemporaryFolderOverride temp;
    const test::FakeHost host;
    const MediaProcessRunner runner(host.path());
    const MediaPreviewMaker maker(runner);
    for (const UploadCategoryInfo& info : uploadCategories) {
        if (info.category == photos || info.category == videos) continue;
        SCOPED_TRACE(std::string(info.memberName));
        EXPECT_EQ(test::runTask(maker.createMediaPreview(test::fixture("photo.png"), info.category)), std::nullopt);
    }
    EXPECT_TRUE(host.runs().empty());
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

// A photo above what the bounded decoder takes goes to the programs without being read whole.
TEST(MediaPreviewReads, HugeTiffGoesToTheProgramsUnread)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    test::TemporaryFolderOverride temp;
    const test::ToolHost host(Tools::both);
    const MediaProcessRunner runner(host.path());
    QStringList readWhole;
    MediaPreviewSeams seams;
    seams.beforeWholeRead = [&readWhole](const QString& path) { readWhole << path; };
    const QString file = test::fixture("huge.tiff");
    const std::optional<PreparedMediaPreview> prepared =
        test::runTask(MediaPreviewMaker(runner, seams).createMediaPreview(file, photos), std::chrono::minutes(3));
    EXPECT_EQ(readWhole, QStringList());
    // FFmpeg reads the TIFF and ignores the padding.
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(prepared->conversion.has_value());
    EXPECT_EQ(test::jpegSize(*prepared->conversion), std::make_pair(4096, 3072));
    QFile::remove(*prepared->conversion);
    QFile::remove(prepared->preview);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

// Temporary names never repeat, even when the clock stands still between two of them.
TEST(MediaPreviewTemporaryFiles, NamesAreUniqueAndFilesPrivate)
{
    test::TemporaryFolderOverride temp;
    QStringList names;
    for (int i = 0; i < 1000; ++i) names << temporaryJpegPath(QStringLiteral("vorqa-preview"));
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 1000);

    const QString folder = temporaryFilesFolder();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QLatin1String("vorqa-files-")));
    EXPECT_EQ(QFileInfo(folder).path(), temp.path());
    EXPECT_EQ(QFile(folder).permissions().toInt() & 0x0077, 0); // nothing for group or others
    const QString path = temporaryJpegPath(QStringLiteral("vorqa-conversion"));
    writeNewFile(path, std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(test::readBytes(path), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(QFile(path).permissions().toInt() & 0x0077, 0);
    // An existing file is never written over, nor deleted.
    EXPECT_THROW(writeNewFile(path, std::vector<std::uint8_t>{4}), FileSystemError);
    EXPECT_EQ(test::readBytes(path), QByteArray("\x01\x02\x03", 3));
    QFile::remove(path);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

} // namespace
} // namespace vorqa
