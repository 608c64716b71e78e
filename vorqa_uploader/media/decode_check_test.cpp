// The decode check before upload: which road each file takes with which decoders present, and
// what it answers, with the real broker, FFmpeg and dcraw_emu.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/media/decode_check.h"
#include "vorqa_uploader/media/media_preview_test_support.h"
#include "vorqa_uploader/media/media_process_runner.h"

namespace vorqa {
namespace {

using test::Tools;

enum class Verdict { accepted, rawText, mediaText, imageText, brokerMissing, fileSystemError };

const char* verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::accepted: return "accepted";
    case Verdict::rawText: return "rawText";
    case Verdict::mediaText: return "mediaText";
    case Verdict::imageText: return "imageText";
    case Verdict::brokerMissing: return "brokerMissing";
    case Verdict::fileSystemError: return "fileSystemError";
    }
    return "?";
}

struct RoadCase {
    const char* name;     // test name
    const char* fixture;  // file name in the fixture set; empty: a file that does not exist
    Tools tools;
    UploadCategory category;
    Verdict verdict;
    bool symlink = false; // check a link to the fixture instead
};

void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

const RoadCase roadCases[] = {
    {"Jpeg", "photo.jpg", Tools::both, UploadCategory::rawPhotos, Verdict::accepted},
    {"Png", "photo.png", Tools::both, UploadCategory::rawPhotos, Verdict::accepted},
    {"Tiff", "photo.tiff", Tools::both, UploadCategory::rawPhotos, Verdict::accepted},
    {"Mp4", "clip.mp4", Tools::both, UploadCategory::rawVideos, Verdict::accepted},
    {"Mov", "clip.mov", Tools::both, UploadCategory::rawVideos, Verdict::accepted},
    {"AudioOnlyMp4", "audio.mp4", Tools::both, UploadCategory::rawVideos, Verdict::mediaText},
    // Debian's FFmpeg 5.1 has no HEIC decoder.
    {"HeicWithFfmpeg", "photo.heic", Tools::both, UploadCategory::rawPhotos, Verdict::mediaText},
    {"Dng", "shot.dng", Tools::both, UploadCategory::rawPhotos, Verdict::accepted},
    {"JunkNef", "junk.nef", Tools::both, UploadCategory::rawPhotos, Verdict::rawText},
    // RAW never falls to FFmpeg: without dcraw_emu it goes unchecked, extension in any case.
    {"NefWithoutDcrawEmu", "junk.NEF", Tools::ffmpegOnly, UploadCategory::rawPhotos, Verdict::accepted},
    {"RawWithoutAnyDecoder", "junk.nef", Tools::neither, UploadCategory::rawPhotos, Verdict::accepted},
    // An FFmpeg that fails "-version" is absent: the JPEG takes the in-process road.
    {"ExitOneFfmpegIsAbsent", "photo.jpg", Tools::exitOneFfmpeg, UploadCategory::rawPhotos, Verdict::accepted},
    {"ExitOneFfmpegWebp", "photo.webp", Tools::exitOneFfmpeg, UploadCategory::rawPhotos, Verdict::imageText},
    {"NoFfmpegJpeg", "photo.jpg", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::accepted},
    {"NoFfmpegPng", "photo.png", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::accepted},
    {"NoFfmpegWebp", "photo.webp", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::imageText},
    {"NoFfmpegTiff", "photo.tiff", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::imageText},
    {"NoFfmpegHeic", "photo.heic", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::imageText},
    {"NoFfmpegJunkAt128MiB", "junk-128.jpg", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::imageText},
    {"NoFfmpegJunkAbove128MiB", "junk-128plus.jpg", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::accepted},
    {"NoFfmpegRawVideoUnchecked", "audio.mp4", Tools::neither, UploadCategory::rawVideos, Verdict::accepted},
    {"NoFfmpegRawStillChecked", "junk.nef", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::rawText},
    {"NoFfmpegMissingFileRaises", "", Tools::dcrawEmuOnly, UploadCategory::rawPhotos, Verdict::fileSystemError},
    // Without the broker FFmpeg counts as absent, but dcraw_emu present means the RAW check must run.
    {"NoBrokerRawRaises", "shot.dng", Tools::noBroker, UploadCategory::rawPhotos, Verdict::brokerMissing},
    {"NoBrokerJpegInProcess", "photo.jpg", Tools::noBroker, UploadCategory::rawPhotos, Verdict::accepted},
    // The broker opens inputs without following links: it gets the resolved file.
    {"SymlinkedJpeg", "photo.jpg", Tools::both, UploadCategory::rawPhotos, Verdict::accepted, true},
    {"SymlinkedDng", "shot.dng", Tools::both, UploadCategory::rawPhotos, Verdict::accepted, true},
};

class DecodeCheckRoads : public ::testing::TestWithParam<RoadCase> {
protected:
    test::TemporaryFolderOverride temp;
};

TEST_P(DecodeCheckRoads, Verdict)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    const RoadCase& c = GetParam();
    QString file = *c.fixture ? test::fixture(c.fixture) : temp.path() + QStringLiteral("/vorqa-test-missing.jpg");
    if (c.symlink) {
        const QString link = temp.path() + QStringLiteral("/vorqa-test-link.") + QFileInfo(file).suffix();
        ASSERT_TRUE(QFile::link(file, link));
        file = link;
    }
    const test::ToolHost host(c.tools);
    const MediaProcessRunner runner(host.path());

    std::optional<QString> answer;
    std::optional<Verdict> raised;
    std::string raisedText;
    try {
        answer = test::runTask(verifyMediaCanBeDecoded(runner, file, c.category), std::chrono::minutes(3));
    } catch (const FileSystemError& error) {
        raisedText = error.what();
        raised = raisedText == "The protected media decoder is missing. Reinstall Vorqa World."
                     ? Verdict::brokerMissing
                     : Verdict::fileSystemError;
    }
    Verdict verdict = Verdict::accepted;
    if (raised) verdict = *raised;
    else if (answer == QString::fromLatin1(rawBlockedText)) verdict = Verdict::rawText;
    else if (answer == QString::fromLatin1(mediaBlockedText)) verdict = Verdict::mediaText;
    else if (answer == QString::fromLatin1(imageBlockedText)) verdict = Verdict::imageText;
    else EXPECT_FALSE(answer.has_value()) << answer->toStdString();
    EXPECT_STREQ(verdictName(verdict), verdictName(c.verdict)) << raisedText;
    EXPECT_EQ(test::leftovers(temp), QStringList()) << "tools: " << test::toolsName(c.tools);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeCheckRoads, ::testing::ValuesIn(roadCases),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// FFmpeg's null muxer takes "NUL" as a name and opens nothing: the arguments leave no file behind,
// wherever FFmpeg runs.
TEST(DecodeCheckNullMuxer, NulOpensNoFile)
{
    const PrivateFolder folder = PrivateFolder::create(QStringLiteral("vorqa-test-nul-"));
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(folder.path());
    ffmpeg.start(test::systemFfmpeg(), ffmpegDecodeCheckArguments(test::fixture("photo.jpg")));
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(ffmpegDecodeCheckArguments(QStringLiteral("/a b/c.mp4")),
              (QStringList{"-v", "error", "-i", "/a b/c.mp4", "-map", "0:v:0", "-frames:v", "1", "-f", "null", "-y",
                           "NUL"}));
}

// The probe is asked anew on every call: FFmpeg that appears or breaks between calls is seen.
TEST(DecodeCheckProbe, AskedAnewEachCall)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    test::TemporaryFolderOverride temp;
    const test::ToolHost host(Tools::both);
    const MediaProcessRunner runner(host.path());
    EXPECT_EQ(test::runTask(findFfmpeg(runner)), runner.ffmpegPath());
    test::copyProgram(test::exitOnePath(), runner.ffmpegPath());
    EXPECT_EQ(test::runTask(findFfmpeg(runner)), std::nullopt);
    QFile::remove(runner.ffmpegPath());
    EXPECT_EQ(test::runTask(findFfmpeg(runner)), std::nullopt);
    EXPECT_EQ(findDcrawEmu(runner), runner.dcrawEmuPath());
    QFile::remove(runner.dcrawEmuPath());
    EXPECT_EQ(findDcrawEmu(runner), std::nullopt);
}

} // namespace
} // namespace vorqa
