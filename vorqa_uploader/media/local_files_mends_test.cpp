// Local files as a real user's disk holds them, through the real broker and decoders: files swapped
// after admission, JPEGs beyond the embedded search's step limit, links to oddly named targets and
// paths that are not UTF-8.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_media/bounded_decoding.h"
#include "vorqa_uploader/media/decode_check.h"
#include "vorqa_uploader/media/media_preview.h"
#include "vorqa_uploader/media/media_preview_test_support.h"
#include "vorqa_uploader/media/media_process_runner.h"
#include "vorqa_media/filename_rules.h"
#include "vorqa_uploader/media/media_validation.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using test::Tools;

constexpr UploadCategory photos = UploadCategory::rawPhotos;

// What a check's coroutine ended with: its answer or the text of what it raised.
template <typename Task>
std::string outcome(Task task)
{
    try {
        const auto answer = test::runTask(std::move(task), std::chrono::minutes(2));
        if constexpr (std::is_same_v<std::decay_t<decltype(answer)>, std::optional<QString>>) {
            return answer ? answer->toStdString() : "accepted";
        } else {
            return answer ? "preview" : "no preview";
        }
    } catch (const Error& error) {
        return error.toString();
    }
}

enum class Swap { fifo, devZero };

void PrintTo(Swap swap, std::ostream* out)
{
    *out << (swap == Swap::fifo ? "fifo" : "dev_zero");
}

// Replaces `path` by a FIFO nobody writes to, or by a link to /dev/zero.
void swapIn(const QString& path, Swap swap)
{
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::unlink(native.constData()), 0);
    if (swap == Swap::fifo) {
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    } else {
        ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0);
    }
}

class SwappedAfterAdmission : public ::testing::TestWithParam<Swap> {
protected:
    void SetUp() override
    {
        file = temp.path() + QStringLiteral("/vorqa-test-photo.png");
        ASSERT_TRUE(QFile::copy(test::fixture("photo.png"), file));
        ASSERT_TRUE(validateMediaHeaderNow(file, photos).accepted());
    }

    test::TemporaryFolderOverride temp;
    QString file;
};

// Without FFmpeg the check decodes in-process: it must neither wait on the FIFO for ever nor read
// /dev/zero until memory runs out. Neither is a real image.
TEST_P(SwappedAfterAdmission, TheDecodeCheckWithoutFfmpegRefusesAndEnds)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    const test::ToolHost host(Tools::dcrawEmuOnly);
    const MediaProcessRunner runner(host.path());
    swapIn(file, GetParam());
    EXPECT_EQ(outcome(verifyMediaCanBeDecoded(runner, file, photos)), imageBlockedText);
}

TEST_P(SwappedAfterAdmission, ThePreviewFailsAsAnUnreadableFileAndEnds)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    const test::ToolHost host(Tools::both);
    const MediaProcessRunner runner(host.path());
    MediaPreviewSeams seams;
    // Between the length check and the whole read.
    seams.beforeWholeRead = [&](const QString& path) { swapIn(path, GetParam()); };
    // A read failure of the source, as for any file that cannot be read.
    EXPECT_EQ(outcome(MediaPreviewMaker(runner, seams).createMediaPreview(file, photos)),
              "The file was replaced by something that is not a file: Invalid argument");
}

INSTANTIATE_TEST_SUITE_P(Table, SwappedAfterAdmission, ::testing::Values(Swap::fifo, Swap::devZero));

// 3300 x 2200 in 4:4:4 with a restart marker after every block row piece: over 100,000 markers,
// each a step of the embedded search's walk. A valid JPEG that is the input as a whole.
QString restartDenseJpeg(const QString& folder)
{
    test::JpegFixtureOptions options;
    options.width = 3300;
    options.height = 2200;
    options.subsampling = test::Subsampling::s444;
    options.restartInterval = 1;
    const QString path = folder + QStringLiteral("/vorqa-test-dense.jpg");
    test::writeBytes(path, test::toQBytes(test::makeJpegFixture(options)));
    return path;
}

TEST(EmbeddedSearchLimit, AWholeJpegBeyondTheWalksStepsIsStillAnImage)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    test::TemporaryFolderOverride temp;
    const QString file = restartDenseJpeg(temp.path());
    const QByteArray bytes = test::readBytes(file);
    const auto decoded = decodeBoundedImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                      static_cast<std::size_t>(bytes.size())));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width(), 3300u);

    const test::ToolHost withoutFfmpeg(Tools::dcrawEmuOnly);
    const MediaProcessRunner runner(withoutFfmpeg.path());
    EXPECT_EQ(outcome(verifyMediaCanBeDecoded(runner, file, photos)), "accepted");
    const auto prepared = test::runTask(MediaPreviewMaker(runner).createMediaPreview(file, photos), 2min);
    ASSERT_TRUE(prepared.has_value()) << "the in-process conversion refused its own input";
    EXPECT_EQ(test::jpegSize(prepared->preview), std::make_pair(1600, 1067));
    QFile::remove(prepared->preview);
}

// The broker stages inputs by their extension and refuses "jp~g"; the link's own name passed
// admission, so the content decides.
TEST(LinkedInputs, ATargetNameTheBrokerRefusesIsJudgedByItsContent)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    test::TemporaryFolderOverride temp;
    const QString target = temp.path() + QStringLiteral("/vorqa-test-odd target.jp~g");
    ASSERT_TRUE(QFile::copy(test::fixture("photo.jpg"), target));
    const QString link = temp.path() + QStringLiteral("/vorqa-test-link.jpg");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(validateMediaHeaderNow(link, photos).accepted());

    const test::ToolHost host(Tools::both);
    const MediaProcessRunner runner(host.path());
    EXPECT_EQ(outcome(verifyMediaCanBeDecoded(runner, link, photos)), "accepted");
    const auto prepared = test::runTask(MediaPreviewMaker(runner).createMediaPreview(link, photos), 2min);
    ASSERT_TRUE(prepared.has_value());
    QFile::remove(prepared->preview);
    EXPECT_EQ(test::leftovers(temp), QStringList());

    // The same target under a junk body is still refused by its content.
    test::writeBytes(target, QByteArray(5000, 'x'));
    EXPECT_EQ(outcome(verifyMediaCanBeDecoded(runner, link, photos)), mediaBlockedText);
}

// What the README says Debian's FFmpeg 5.1 cannot decode, and the check therefore refuses.
TEST(FfmpegLimits, WhatTheReadmeNamesIsRefusedAsUnreadableMedia)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    test::TemporaryFolderOverride temp;
    test::JpegFixtureOptions arithmetic;
    arithmetic.arithmetic = true;
    const QString arithmeticJpeg = temp.path() + QStringLiteral("/vorqa-test-arithmetic.jpg");
    test::writeBytes(arithmeticJpeg, test::toQBytes(test::makeJpegFixture(arithmetic)));
    // 17,000 x 17,000 grey, every row zero: past FFmpeg's picture-size limit, yet a small file.
    const std::uint32_t side = 17000;
    test::Bytes huge(std::begin(test::pngSignature), std::end(test::pngSignature));
    for (const test::Bytes& chunk : {test::pngChunk("IHDR", test::ihdrData(side, side, 8, 0, 0)),
                                     test::pngChunk("IDAT", test::zlibZeros(std::uint64_t(side) * (side + 1))),
                                     test::pngChunk("IEND", {})}) {
        huge.insert(huge.end(), chunk.begin(), chunk.end());
    }
    const QString hugePng = temp.path() + QStringLiteral("/vorqa-test-huge.png");
    test::writeBytes(hugePng, test::toQBytes(huge));

    const test::ToolHost host(Tools::both);
    const MediaProcessRunner runner(host.path());
    for (const QString& file : {test::fixture("photo.heic"), arithmeticJpeg, hugePng}) {
        EXPECT_EQ(outcome(verifyMediaCanBeDecoded(runner, file, photos)), mediaBlockedText) << file.toStdString();
    }
}

// Names whose bytes are not UTF-8 reach us decoded with U+FFFD.
class UndecodablePaths : public ::testing::Test {
protected:
    // A real JPEG at `nativePath` (raw bytes under the temporary folder).
    void writeJpeg(const QByteArray& nativePath)
    {
        const QByteArray jpeg = test::readBytes(test::fixture("photo.jpg"));
        const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, jpeg.constData(), size_t(jpeg.size())), jpeg.size());
        ::close(fd);
    }

    test::TemporaryFolderOverride temp;
    const QByteArray root = QFile::encodeName(temp.path());
    const MediaValidationResult renameIt{false, invalidUnicodeFilenameText(), true};
};

TEST_F(UndecodablePaths, ANonUtf8NameBesideItsDecodedTwinIsRefusedAsARename)
{
    writeJpeg(root + "/caf\xe9.jpg");
    writeJpeg(root + "/caf\xef\xbf\xbd.jpg"); // a real U+FFFD
    // The decoded text names the twin: checking it would check (and upload) the wrong file.
    EXPECT_EQ(validateMediaHeaderNow(QFile::decodeName(root + "/caf\xe9.jpg"), photos), renameIt);
}

TEST_F(UndecodablePaths, AFileInsideANonUtf8FolderIsRefusedAsARename)
{
    ASSERT_EQ(::mkdir(root + "/Shoot \xff", 0700), 0);
    writeJpeg(root + "/Shoot \xff/photo.jpg");
    EXPECT_EQ(validateMediaHeaderNow(QFile::decodeName(root + "/Shoot \xff/photo.jpg"), photos), renameIt);
}

TEST_F(UndecodablePaths, ARealReplacementCharacterAloneIsAName)
{
    writeJpeg(root + "/caf\xef\xbf\xbd.jpg");
    EXPECT_TRUE(validateMediaHeaderNow(QFile::decodeName(root + "/caf\xef\xbf\xbd.jpg"), photos).accepted());
}

} // namespace
} // namespace vorqa
