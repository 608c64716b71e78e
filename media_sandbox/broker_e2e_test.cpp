// The real FFmpeg and dcraw_emu through the real broker, with the calls the application makes.
#include "media_sandbox/testing/broker_test_support.h"
#include "vorqa_uploader/media/ffmpeg_arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorqa::sandbox::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;


// Fits the picture into a 1600 by 1600 box, keeps its proportions and makes both sides even:
// 4000x3000 becomes 1600x1200.
const std::string kScale1600 = "scale=1600:1600:force_original_aspect_ratio=decrease:force_divisible_by=2";
const std::string kScale4096 = "scale=4096:4096:force_original_aspect_ratio=decrease:force_divisible_by=2";

fs::path fixture(const std::string& name)
{
    return fs::path(VORQA_BROKER_FIXTURES) / name;
}

// A file shorter than n gives a shorter string, so a comparison with a signature fails instead of
// reading past the end.
std::string head(const fs::path& path, std::size_t n)
{
    return readFile(path).substr(0, n);
}

class BrokerE2e : public ::testing::TestWithParam<BrokerVariant> {
protected:
    void SetUp() override
    {
        VORQA_REQUIRE_NAMESPACES(GetParam().user);
        // Held by pointer because it needs the test parameter and is made only after the namespace
        // check.
        run = std::make_unique<SandboxRun>(GetParam(), VORQA_BUNDLED_FFMPEG, VORQA_BUNDLED_DCRAW_EMU);
        fs::create_directories(run->dir / "media");
        // The media are copied into the run's folder before handOver(), so they are in place when
        // it is called. Workspaces made later have to be given to the user one by one.
        for (const char* name : {"photo.jpg", "video.mp4", "audio.mp4", "cfa.dng", "cfa-truncated.dng", "not-raw.dng"})
            copyFile(fixture(name), media(name));
        run->handOver();
    }

    fs::path media(const std::string& name) const { return run->dir / "media" / name; }

    // A fresh workspace for each decoder run, as the runner makes one.
    fs::path freshWorkspace()
    {
        // The counter gives vorqa-media-1, vorqa-media-2 and so on: distinct names that keep the
        // prefix the broker demands.
        const fs::path w = run->dir / ("work/vorqa-media-" + std::to_string(++runs));
        fs::create_directories(w);
        giveTo(w, run->variant.user);
        return w;
    }

    // Builds the command line in the order broker options, inputs, outputs, "--", decoder
    // arguments. Files appear twice, once declared to the broker and once in toolArgs, and both
    // must use the same path.
    ProcessResult decode(const fs::path& tool, const std::vector<fs::path>& inputs, const std::vector<fs::path>& outputs,
        std::vector<std::string> toolArgs, fs::path* workspace = nullptr)
    {
        const fs::path w = freshWorkspace();
        // Set before the run, so the caller can look into the workspace even when the decoder
        // fails.
        if (workspace)
            *workspace = w;
        std::vector<std::string> args{"--workspace", w.native(), "--tool", tool.native(), "--timeout-ms", "45000"};
        for (const auto& input : inputs)
            args.insert(args.end(), {"--input", input.native()});
        for (const auto& output : outputs)
            args.insert(args.end(), {"--output", output.native()});
        args.push_back("--");
        // These options are FFmpeg's own, so dcraw_emu must not get them.
        if (tool == run->tree.ffmpeg())
            args.insert(args.end(), ffmpegLeadingArguments.begin(), ffmpegLeadingArguments.end());
        args.insert(args.end(), toolArgs.begin(), toolArgs.end());
        return run->run(args, {}, 60s);
    }

    // Part of the upload check: decode one video frame into the null muxer.
    ProcessResult decodeCheck(const fs::path& file, fs::path* workspace = nullptr)
    {
        // "-map 0:v:0" demands a video stream, so a file with sound only fails. A still photo
        // passes because FFmpeg treats it as a video stream with one frame.
        return decode(run->tree.ffmpeg(), {file}, {},
            {"-v", "error", "-i", file.native(), "-map", "0:v:0", "-frames:v", "1", "-f", "null", "-y", "NUL"}, workspace);
    }

    std::unique_ptr<SandboxRun> run;
    int runs = 0;
};

TEST_P(BrokerE2e, FfmpegAnswersVersion)
{
    const ProcessResult result = decode(run->tree.ffmpeg(), {}, {}, {"-version"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::StartsWith("ffmpeg version "));
}

TEST_P(BrokerE2e, DecodeCheckPassesPhotoAndVideoNotAudio)
{
    for (const auto& [name, passes] : {std::pair{"photo.jpg", true}, {"video.mp4", true}, {"audio.mp4", false}}) {
        SCOPED_TRACE(name);
        fs::path workspace;
        const ProcessResult result = decodeCheck(media(name), &workspace);
        if (passes)
            EXPECT_EQ(result.exitCode, 0) << result.err;
        else
            EXPECT_NE(result.exitCode, 0);
        // The null muxer writes no file, so "NUL" must stay a mere word on the command line and
        // not turn up in either folder.
        EXPECT_FALSE(fs::exists(workspace / "output/NUL"));
        EXPECT_FALSE(fs::exists(run->dir / "NUL"));
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, BrokerE2e, ::testing::ValuesIn(brokerVariants(true)),
    [](const auto& info) { return info.param.name + "_" + info.param.user.name; });

// A suite of its own, so these tests can run with a different set of variants. The tests of
// BrokerE2e are not repeated here, since GoogleTest ties them to that suite's name.
class BrokerE2eChains : public BrokerE2e {};

TEST_P(BrokerE2eChains, VideoPreviewIsAJpeg)
{
    const fs::path preview = run->dir / "preview.jpg";
    // Placed before -i, "-ss 0.2" seeks in the input, so the preview is the frame at 0.2 seconds.
    const ProcessResult result = decode(run->tree.ffmpeg(), {media("video.mp4")}, {preview},
        {"-hide_banner", "-loglevel", "error", "-ss", "0.2", "-i", media("video.mp4").native(), "-frames:v", "1", "-vf",
            kScale1600, "-q:v", "3", "-y", preview.native()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Stops the test here if there is no file, before its content is read.
    ASSERT_TRUE(fs::exists(preview));
    // A JPEG starts with FF D8, followed by the FF of the next marker.
    EXPECT_EQ(head(preview, 3), "\xFF\xD8\xFF");
}

TEST_P(BrokerE2eChains, RawChainMakesAJpeg)
{
    // Output of the first run and input of the second. The two runs have separate workspaces, so
    // the TIFF must have been delivered to this path outside them.
    const fs::path tiff = run->dir / "conversion.tiff";
    const ProcessResult developed = decode(run->tree.dcrawEmu(), {media("cfa.dng")}, {tiff},
        {"-w", "-q", "3", "-o", "1", "-T", "-Z", tiff.native(), media("cfa.dng").native()});
    EXPECT_EQ(developed.exitCode, 0) << developed.err;
    ASSERT_TRUE(fs::exists(tiff));
    const fs::path jpeg = run->dir / "conversion.jpg";
    const ProcessResult converted = decode(run->tree.ffmpeg(), {tiff}, {jpeg},
        {"-hide_banner", "-loglevel", "error", "-i", tiff.native(), "-frames:v", "1", "-vf", kScale4096, "-q:v", "2", "-y",
            jpeg.native()});
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    ASSERT_TRUE(fs::exists(jpeg));
    EXPECT_EQ(head(jpeg, 3), "\xFF\xD8\xFF");
}

TEST_P(BrokerE2eChains, RawAdmissionCall)
{
    // dcraw_emu exits 0 without a file when LibRaw refuses: no file is the answer, not a failure.
    for (const auto& [name, makesTiff] : {std::pair{"cfa.dng", true}, {"cfa-truncated.dng", false}, {"not-raw.dng", false}}) {
        SCOPED_TRACE(name);
        // Each input gets its own output name, such as "cfa.dng.tiff", so a file from an earlier
        // round cannot pass for the result of this one.
        const fs::path out = run->dir / (std::string(name) + ".tiff");
        // Half size and the simplest interpolation (-h, -q 0) keep this cheap: the question is
        // whether LibRaw can develop the file, not how good it looks.
        const ProcessResult result = decode(run->tree.dcrawEmu(), {media(name)}, {out},
            {"-h", "-q", "0", "-T", "-Z", out.native(), media(name).native()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(fs::exists(out), makesTiff);
        if (makesTiff) {
            // The signature of a little-endian TIFF ends in a NUL, so the length is given; without
            // it the string would stop after three characters.
            EXPECT_EQ(head(out, 4), std::string("II*\0", 4));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Users, BrokerE2eChains, ::testing::ValuesIn(brokerVariants(false)),
    [](const auto& info) { return info.param.name + "_" + info.param.user.name; });

} // namespace
} // namespace vorqa::sandbox::test
