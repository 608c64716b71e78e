// Preview generation on a 24 MP JPEG, a 6000 x 4000 DNG and a 4K video, beside their references:
// ImageMagick's two-step convert chain (one thread) for the JPEG; dcraw_emu and FFmpeg run directly
// with the same arguments, plus our preview step, for the DNG; FFmpeg run directly for the video.
// The direct decoder runs are measured twice: as they run on their own, and on two CPUs chosen as
// the broker chooses a decoder's (least busy, OMP_NUM_THREADS=2), which is what the sandbox's own
// cost is measured against. Wall time per case (Google Benchmark), then the host's peak resident rise
// (VmHWM after clear_refs) and the decoders' peak (RUSAGE_CHILDREN), each measured in a fresh child
// process; a closing table gives ours over each reference.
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
#include <map>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>

#include "media_sandbox/limits.h"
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
    QString video;
};

bool runDirect(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});

Inputs& inputs()
{
    static Inputs made = [] {
        Inputs in{PrivateFolder::create(QStringLiteral("vorqa-bench-preview-")), {}, {}, {}};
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
        in.video = in.folder.filePath(QStringLiteral("clip.mp4"));
        const std::string ffmpeg = (hostFolder + QStringLiteral("/native_tools/ffmpeg/ffmpeg")).toStdString();
        if (!runDirect({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=3840x2160:rate=25:duration=2", "-c:v", "mpeg4", "-q:v", "3", "-y",
                        in.video.toStdString()})) {
            std::fprintf(stderr, "could not make the video fixture\n");
        }
        return in;
    }();
    return made;
}

QString scratch(const char* name) { return inputs().folder.filePath(QString::fromLatin1(name)); }

// Runs a program directly and waits; false when it fails.
bool runDirect(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment)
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

// The decoders' own CPU share inside the broker: two CPUs, chosen as the broker chooses them (over
// a reading as long as its staging takes, before the clock starts), two OpenMP threads.
std::string twoCpus;

void chooseTwoCpus()
{
    const vorqa::sandbox::CpuTickTable before = vorqa::sandbox::readCpuTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const cpu_set_t chosen = vorqa::sandbox::decoderCpuSet(before);
    twoCpus.clear();
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &chosen)) twoCpus += (twoCpus.empty() ? "" : ",") + std::to_string(cpu);
    }
}

std::vector<std::string> onDecoderCpus(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"taskset", "-c", twoCpus});
    return argv;
}

const std::vector<std::string> twoThreads{"OMP_NUM_THREADS=2"};

std::string bundled(const char* tool)
{
    return (hostFolder + QStringLiteral("/native_tools/") + QString::fromLatin1(tool)).toStdString();
}

// dcraw_emu and FFmpeg as our programs road runs them, but directly.
bool dngDirectRuns(bool decoderCpus)
{
    const std::string tiff = scratch("out.tiff").toStdString(), conv = scratch("conv.jpg").toStdString();
    const std::string dcraw = bundled("libraw/dcraw_emu");
    const std::string ffmpeg = bundled("ffmpeg/ffmpeg");
    std::vector<std::string> convert{ffmpeg};
    for (std::string_view a : ffmpegLeadingArguments) convert.emplace_back(a);
    for (const char* a : {"-hide_banner", "-loglevel", "error", "-i"}) convert.emplace_back(a);
    convert.push_back(tiff);
    for (const char* a : {"-frames:v", "1", "-vf", "scale=4096:4096:force_original_aspect_ratio=decrease:force_divisible_by=2",
                          "-q:v", "2", "-y"}) {
        convert.emplace_back(a);
    }
    convert.push_back(conv);
    std::vector<std::string> develop{dcraw, "-w", "-q", "3", "-o", "1", "-T", "-Z", tiff, inputs().dng.toStdString()};
    if (decoderCpus) return runDirect(onDecoderCpus(develop), twoThreads) && runDirect(onDecoderCpus(convert), twoThreads);
    return runDirect(develop) && runDirect(convert);
}

// FFmpeg's video frame as our video road runs it, but directly.
bool videoDirectRun(bool decoderCpus)
{
    std::vector<std::string> grab{bundled("ffmpeg/ffmpeg")};
    for (std::string_view a : ffmpegLeadingArguments) grab.emplace_back(a);
    for (const char* a : {"-hide_banner", "-loglevel", "error", "-ss", "0.2", "-i"}) grab.emplace_back(a);
    grab.push_back(inputs().video.toStdString());
    for (const char* a : {"-frames:v", "1", "-vf", "scale=1600:1600:force_original_aspect_ratio=decrease:force_divisible_by=2",
                          "-q:v", "3", "-y"}) {
        grab.emplace_back(a);
    }
    grab.push_back(scratch("prev.jpg").toStdString());
    const bool ok = decoderCpus ? runDirect(onDecoderCpus(grab), twoThreads) : runDirect(grab);
    removeScratch();
    return ok;
}

// Our preview step on the direct runs' conversion, for the DNG goal.
bool previewStep()
{
    const auto conversion = readBoundedLocalFile(scratch("conv.jpg"), 1LL << 30);
    return conversion && _preparePreviewJpeg(*conversion, false).has_value();
}

bool ours(const QString& file, UploadCategory category = UploadCategory::rawPhotos)
{
    const MediaProcessRunner runner(hostFolder);
    const MediaPreviewMaker maker(runner);
    const std::optional<PreparedMediaPreview> prepared =
        test::runTask(maker.createMediaPreview(file, category), std::chrono::minutes(5));
    if (!prepared) return false;
    QFile::remove(prepared->preview);
    if (prepared->conversion) QFile::remove(*prepared->conversion);
    return true;
}

struct Case {
    const char* name;
    std::function<bool()> run;
    std::function<void()> beforeClock = [] {};
};

std::vector<Case> cases()
{
    return {
        {"jpeg_24mp/ours", [] { return ours(inputs().jpeg); }},
        {"jpeg_24mp/imagemagick", jpegReference},
        {"dng_6000x4000/ours", [] { return ours(inputs().dng); }},
        {"dng_6000x4000/direct_runs_plus_preview_step", [] {
             const bool ok = dngDirectRuns(false) && previewStep();
             removeScratch();
             return ok;
         }},
        {"dng_6000x4000/direct_runs_on_two_cpus_plus_preview_step", [] {
             const bool ok = dngDirectRuns(true) && previewStep();
             removeScratch();
             return ok;
         }, chooseTwoCpus},
        {"video_4k/ours", [] { return ours(inputs().video, UploadCategory::rawVideos); }},
        {"video_4k/direct_run", [] { return videoDirectRun(false); }},
        {"video_4k/direct_run_on_two_cpus", [] { return videoDirectRun(true); }, chooseTwoCpus},
    };
}

using vorqa::bench::statusKb;

std::map<std::string, double> bestSeconds;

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
            c.beforeClock();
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
    // Five rounds of every case, so that ours and its references take turns while the machine's
    // load changes; the table keeps each case's best.
    for (int round = 0; round < 5; ++round)
    for (const Case& c : cases()) {
        benchmark::RegisterBenchmark(c.name, [c, name = std::string(c.name)](benchmark::State& state) {
            for (auto _ : state) {
                state.PauseTiming();
                c.beforeClock();
                state.ResumeTiming();
                const auto started = std::chrono::steady_clock::now();
                if (!c.run()) state.SkipWithError("the case failed");
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                double& best = bestSeconds[name];
                best = best > 0 ? std::min(best, seconds) : seconds;
            }
        })->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Best of the rounds on both sides: the machine is shared.
    std::printf("\n%-14s %-44s %10s %10s %8s\n", "case", "reference", "ours s", "ref s", "ours/ref");
    for (const auto& [ours, reference] : std::vector<std::pair<std::string, std::string>>{
             {"jpeg_24mp/ours", "jpeg_24mp/imagemagick"},
             {"dng_6000x4000/ours", "dng_6000x4000/direct_runs_plus_preview_step"},
             {"dng_6000x4000/ours", "dng_6000x4000/direct_runs_on_two_cpus_plus_preview_step"},
             {"video_4k/ours", "video_4k/direct_run"},
             {"video_4k/ours", "video_4k/direct_run_on_two_cpus"}}) {
        const double a = bestSeconds[ours], b = bestSeconds[reference];
        if (a <= 0 || b <= 0) continue;
        std::printf("%-14s %-44s %10.3f %10.3f %8.2f\n", ours.substr(0, ours.find('/')).c_str(),
                    reference.substr(reference.find('/') + 1).c_str(), a, b, a / b);
    }
    return 0;
}
