// Preview generation on a 24 MP JPEG and a 6000 x 4000 DNG, beside their references: ImageMagick's
// two-step convert chain (one thread) for the JPEG; dcraw_emu and FFmpeg run directly with the same
// arguments, plus our preview step, for the DNG. Wall time per case (Google Benchmark), then the
// host's peak resident rise (VmHWM after clear_refs) and the decoders' peak (RUSAGE_CHILDREN), each
// measured in a fresh child process. Goals: JPEG within 1.5 x its reference, DNG within 1.3 x the
// direct runs plus our preview step, host peak rise under 160 MiB for both.
#include <benchmark/benchmark.h>

#include "bench/proc_status.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>

#include "platform/temp.h"
#include "testsupport/dng_builder.h"
#include "testsupport/jpeg_fixture_builder.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/media/decode_check.h"
#include "vorqa_uploader/media/local_file.h"
#include "vorqa_uploader/media/ffmpeg_arguments.h"
#include "vorqa_uploader/media/media_preview.h"
#include "vorqa_uploader/media/media_process_runner.h"

extern char** environ;

namespace {

using namespace vorqa;

const QString hostFolder = QStringLiteral(VORQA_BENCH_HOST);

struct Inputs {
    PrivateFolder folder;
    QString jpeg;
    QString dng;
};

Inputs& inputs()
{
    static Inputs made = [] {
        Inputs in{PrivateFolder::create(QStringLiteral("vorqa-bench-preview-")), {}, {}};
        test::JpegFixtureOptions options;
        options.width = 6000;
        options.height = 4000;
        options.quality = 92;
        const std::vector<std::uint8_t> jpeg = test::makeJpegFixture(options);
        in.jpeg = in.folder.filePath(QStringLiteral("photo.jpg"));
        writeNewFile(in.jpeg, jpeg);
        in.dng = in.folder.filePath(QStringLiteral("shot.dng"));
        test::TestDngOptions dng;
        dng.width = 6000;
        dng.height = 4000;
        test::writeTestDng(in.dng.toStdString(), dng);
        return in;
    }();
    return made;
}

QString scratch(const char* name) { return inputs().folder.filePath(QString::fromLatin1(name)); }

// Runs a program directly and waits; false when it fails.
bool runDirect(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {})
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void removeScratch()
{
    for (const char* name : {"conv.jpg", "prev.jpg", "out.tiff"}) QFile::remove(scratch(name));
}

// ImageMagick's chain: the conversion at 4096, then the preview from it at 1600.
bool jpegReference()
{
    const std::vector<std::string> thread{"MAGICK_THREAD_LIMIT=1"};
    const std::string in = inputs().jpeg.toStdString(), conv = scratch("conv.jpg").toStdString(),
                      prev = scratch("prev.jpg").toStdString();
    const bool ok = runDirect({"convert", in, "-auto-orient", "-resize", "4096x4096>", "-quality", "95", conv}, thread)
                    && runDirect({"convert", conv, "-auto-orient", "-resize", "1600x1600>", "-quality", "86", prev},
                                 thread);
    removeScratch();
    return ok;
}

// dcraw_emu and FFmpeg as our programs road runs them, but directly.
bool dngDirectRuns()
{
    const std::string tiff = scratch("out.tiff").toStdString(), conv = scratch("conv.jpg").toStdString();
    const std::string dcraw = (hostFolder + QStringLiteral("/native_tools/libraw/dcraw_emu")).toStdString();
    const std::string ffmpeg = (hostFolder + QStringLiteral("/native_tools/ffmpeg/ffmpeg")).toStdString();
    std::vector<std::string> convert{ffmpeg};
    for (std::string_view a : ffmpegLeadingArguments) convert.emplace_back(a);
    for (const char* a : {"-hide_banner", "-loglevel", "error", "-i"}) convert.emplace_back(a);
    convert.push_back(tiff);
    for (const char* a : {"-frames:v", "1", "-vf", "scale=4096:4096:force_original_aspect_ratio=decrease:force_divisible_by=2",
                          "-q:v", "2", "-y"}) {
        convert.emplace_back(a);
    }
    convert.push_back(conv);
    const bool ok = runDirect({dcraw, "-w", "-q", "3", "-o", "1", "-T", "-Z", tiff, inputs().dng.toStdString()})
                    && runDirect(convert);
    return ok;
}

// Our preview step on the direct runs' conversion, for the DNG goal.
bool previewStep()
{
    const auto conversion = readBoundedLocalFile(scratch("conv.jpg"), 1LL << 30);
    return conversion && _preparePreviewJpeg(*conversion, false).has_value();
}

bool ours(const QString& file)
{
    const MediaProcessRunner runner(hostFolder);
    const MediaPreviewMaker maker(runner);
    const std::optional<PreparedMediaPreview> prepared =
        test::runTask(maker.createMediaPreview(file, UploadCategory::rawPhotos), std::chrono::minutes(5));
    if (!prepared) return false;
    QFile::remove(prepared->preview);
    if (prepared->conversion) QFile::remove(*prepared->conversion);
    return true;
}

struct Case {
    const char* name;
    std::function<bool()> run;
};

std::vector<Case> cases()
{
    return {
        {"jpeg_24mp/ours", [] { return ours(inputs().jpeg); }},
        {"jpeg_24mp/imagemagick", jpegReference},
        {"dng_6000x4000/ours", [] { return ours(inputs().dng); }},
        {"dng_6000x4000/direct_runs", [] {
             const bool ok = dngDirectRuns();
             removeScratch();
             return ok;
         }},
        {"dng_6000x4000/direct_runs_plus_preview_step", [] {
             const bool ok = dngDirectRuns() && previewStep();
             removeScratch();
             return ok;
         }},
    };
}

using vorqa::bench::statusKb;

// In a fresh child (its own Qt application): the host's resident rise and the decoders' peak.
void reportMemory(int argc, char** argv)
{
    std::printf("%-46s %16s %16s\n", "case", "host rise MiB", "decoder peak MiB");
    for (const Case& c : cases()) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            QCoreApplication app(argc, argv);
            std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
            const std::size_t before = statusKb("VmRSS:");
            const bool ok = c.run();
            const std::size_t peak = statusKb("VmHWM:");
            rusage children{};
            getrusage(RUSAGE_CHILDREN, &children);
            const double result[3] = {ok ? 1.0 : 0.0, (peak > before ? peak - before : 0) / 1024.0,
                                      static_cast<double>(children.ru_maxrss) / 1024.0};
            (void)!write(fds[1], result, sizeof result);
            _exit(0);
        }
        close(fds[1]);
        double result[3] = {0, 0, 0};
        (void)!read(fds[0], result, sizeof result);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        std::printf("%-46s %16.1f %16.1f%s\n", c.name, result[1], result[2], result[0] == 1.0 ? "" : "  (failed)");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    inputs(); // made once, before the measurements fork
    // Before any Qt thread exists: each measurement forks.
    reportMemory(argc, argv);
    QCoreApplication app(argc, argv);
    for (const Case& c : cases()) {
        benchmark::RegisterBenchmark(c.name, [run = c.run](benchmark::State& state) {
            for (auto _ : state) {
                if (!run()) state.SkipWithError("the case failed");
            }
        })->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
