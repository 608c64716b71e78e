// A hosted download of a large object: downloadProjectFile against `curl -o` + `openssl dgst -sha256`
// fetching the same object from the same local service (a child process seeded with generated
// objects of 256 MiB, 1 GiB and 2 GiB: the last shows the memory does not grow with the file).
// Prints MiB/s, the peak RSS rise and both SHA-256s, then ours against the reference per size.

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "bench/proc_status.h"
#include "bench/service_child.h"

namespace {

using namespace vorqa;

using bench::runProgram;
using bench::statusKb;

// Not owned: it points at a local of main. Google Benchmark passes the functions below only a
// State, so they reach the service through this pointer, which is set only while main's service
// object lives.
bench::SignedInService* signedIn = nullptr;

// Seconds per size, ours and the reference's.
bench::Timings timings;  // seconds: ours, the reference's

// Asks the service to seed an object of the given number of bytes and builds the file record from
// its reply. The id and SHA-256 come from that reply, so the hash is the listed value both
// benchmarks compare their result with. Both call it before their loop, which keeps seeding out of
// the measured time.
DesktopDownloadFile seedObject(std::int64_t size)
{
    const Json seeded = signedIn->service.post("/_local/storage/seed", {{"projectId", "bench"},
                                                                      {"uid", "bench-user"},
                                                                      {"name", "big.bin"},
                                                                      {"contentType", "application/octet-stream"},
                                                                      {"seed", 7},
                                                                      {"size", size}});
    DesktopDownloadFile file;
    file.id = QString::fromStdString(seeded["fileId"].get<std::string>());
    file.name = QStringLiteral("big.bin");
    file.size = size;
    file.sha256 = QString::fromStdString(seeded["sha256"].get<std::string>());
    return file;
}

void ours(benchmark::State& state)
{
    // The argument is in MiB: 256 << 20 is 268,435,456 bytes. The byte count is also the key into
    // timings, so both sides must derive it alike to land in one row.
    const std::int64_t size = state.range(0) << 20;
    const DesktopDownloadFile file = seedObject(size);
    const QString folder = signedIn->scratch.path();
    std::string resultSha;
    std::size_t rise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = folder + QStringLiteral("/ours.bin");
        QFile::remove(target);
        // Clears leftovers along with the old target, so that a second round of the same size
        // starts from the same state as the first.
        QDir(folder + QStringLiteral("/.vorqa-downloads")).removeRecursively();
        // Writing 5 resets the kernel's peak (VmHWM) to the current resident size. The temporary
        // stream closes at the end of the statement, so the reset has happened before VmRSS is
        // read.
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t before = statusKb("VmRSS:");
        const auto started = std::chrono::steady_clock::now();
        std::string steps;
        DownloadDestination::setStepObserver([&](std::string_view step) {
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Keeps five characters of the seconds: 1.234567 becomes 1.234, and 12.345678 becomes
            // 12.34.
            steps += " " + std::string(step) + "@" + std::to_string(at).substr(0, 5);
        });
        state.ResumeTiming();
        test::runTask(signedIn->backend->downloadProjectFile(QStringLiteral("bench"), file, target, false, {}),
                      std::chrono::minutes(30));
        state.PauseTiming();
        // The observer refers to steps and started, locals of this iteration, so it must be gone
        // before they are.
        DownloadDestination::setStepObserver(nullptr);
        std::printf("steps of %lld MiB:%s\n", static_cast<long long>(size >> 20), steps.c_str());
        bench::keepBest(timings[size].first, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        // Read before the result is hashed, so that sha256OfFile cannot raise the peak.
        const std::size_t peak = statusKb("VmHWM:");
        // The sizes are unsigned, so a peak below the start would wrap to a huge number; it counts
        // as 0. A start of 50,000 kB and a peak of 58,192 kB give 8,192, reported as 8 MiB.
        rise = peak > before ? peak - before : 0;
        resultSha = sha256OfFile(target).toStdString();
        QFile::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_rise_MiB"] = static_cast<double>(rise) / 1024.0;
    state.SetLabel("sha256 " + resultSha + (resultSha == file.sha256.toStdString() ? " (listed)" : " (DIFFERS)"));
}

void reference(benchmark::State& state)
{
    const std::int64_t size = state.range(0) << 20;
    const DesktopDownloadFile file = seedObject(size);
    std::string resultSha;
    long peakKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The URL is fetched while the timer is paused and before started is taken, so neither
        // clock includes it.
        const Json reply = test::runTask(signedIn->backend->_call(
            QStringLiteral("getR2FileUrl"), Json{{"projectId", "bench"}, {"fileId", file.id.toStdString()}}));
        const std::string url = reply["url"].get<std::string>();
        const std::string target = signedIn->scratch.filePath(QStringLiteral("reference.bin")).toStdString();
        const std::string log = signedIn->scratch.filePath(QStringLiteral("reference.txt")).toStdString();
        const auto started = std::chrono::steady_clock::now();
        state.ResumeTiming();
        const bench::ChildRun curl = runProgram({"curl", "-s", "-o", target, url}, log);
        const bench::ChildRun hash = runProgram({"openssl", "dgst", "-sha256", "-r", target}, log);
        state.PauseTiming();
        bench::keepBest(timings[size].second, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!curl.ok || !hash.ok) state.SkipWithError("curl or openssl failed");
        // The programs run one after the other, so their peaks do not add up; the larger one
        // counts.
        peakKb = std::max(curl.maxRssKb, hash.maxRssKb);
        // With -r the digest comes first on the line: 32 bytes as 64 hex digits.
        resultSha = hash.output.substr(0, 64);
        ::unlink(target.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKb) / 1024.0;
    state.SetLabel("sha256 " + resultSha + (resultSha == file.sha256.toStdString() ? " (listed)" : " (DIFFERS)"));
}

} // namespace

int main(int argc, char** argv)
{
    // Constructed before the service, and therefore destroyed after it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::SignedInService service;
    signedIn = &service;

    // Two rounds, each size's pair side by side; the table keeps each side's best.
    for (int round = 0; round < 2; ++round)
    for (const std::int64_t mib : {256, 1024, 2048}) {
        // Real time is needed because the reference's work happens in child processes, whose CPU
        // time is not this process's own. One iteration makes each registration a single transfer.
        benchmark::RegisterBenchmark("downloadProjectFile", ours)->Arg(mib)->Iterations(1)->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("curl+openssl_dgst", reference)->Arg(mib)->Iterations(1)->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bench::printComparison(timings, "curl+openssl");
    signedIn = nullptr;
    return 0;
}
