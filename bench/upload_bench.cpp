// Uploads of 8 MiB (one PUT) and 64 MiB, 256 MiB and 1 GiB (16 MiB parts, the local service's plan)
// through uploadFile, against `curl -T` of the same bytes to the same presigned storage addresses of
// the same local service (a child process), plus the completion call on both sides. curl's
// reservations and part addresses are made before its clock starts; ours are inside uploadFile, as a
// real upload makes them (one address request per five parts). Prints ours against curl per size.

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include "bench/service_child.h"

namespace {

using namespace vorqa;

bench::SignedInService* signedIn = nullptr;
bench::Timings timings;  // seconds: ours, the reference's
// Seconds of the bodies alone: ours from the first byte handed over to the completion request,
// curl's run; the difference to the totals is the bookkeeping around them.
bench::Timings bodies;

constexpr std::int64_t multipartFrom = 16 << 20;

// A file of `size` bytes that no compression or deduplication shortens.
QString sourceFile(std::int64_t size)
{
    const QString path = signedIn->scratch.filePath(QStringLiteral("upload-%1.bin").arg(size));
    if (QFileInfo(path).size() == size) return path;
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(static_cast<std::uint64_t>(size));
    std::vector<std::uint64_t> block((1 << 20) / 8);
    for (std::int64_t written = 0; written < size; written += 1 << 20) {
        for (std::uint64_t& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), std::min<std::int64_t>(1 << 20, size - written));
    }
    return path;
}

Json reservation(std::int64_t size)
{
    const char* function = size >= multipartFrom ? "createR2MultipartUpload" : "createR2UploadUrl";
    return test::runTask(signedIn->backend->_call(
        QString::fromLatin1(function), Json{{"projectId", "bench"}, {"fileName", "curl.bin"},
                                            {"contentType", "application/octet-stream"}, {"size", size},
                                            {"category", "raw_photos"}}));
}

void ours(benchmark::State& state)
{
    const std::int64_t size = state.range(0) << 20;
    const QString file = sourceFile(size);
    UploaderProject project;
    project.id = QStringLiteral("bench");
    double last = 0;
    for (auto _ : state) {
        std::optional<std::chrono::steady_clock::time_point> firstByte, validating;
        const auto started = std::chrono::steady_clock::now();
        const QString id = test::runTask(
            signedIn->backend->uploadFile(
                std::nullopt, UploadCategory::rawPhotos, file,
                [&](double fraction) {
                    if (fraction > 0 && !firstByte) firstByte = std::chrono::steady_clock::now();
                    last = fraction;
                },
                project, {}, [&] { validating = std::chrono::steady_clock::now(); }),
            std::chrono::minutes(30));
        bench::keepBest(timings[size].first, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (firstByte && validating) {
            bench::keepBest(bodies[size].first, std::chrono::duration<double>(*validating - *firstByte).count());
        }
        if (id.isEmpty() || last != 1.0) state.SkipWithError("the upload did not finish");
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void reference(benchmark::State& state)
{
    const std::int64_t size = state.range(0) << 20;
    const QString file = sourceFile(size);
    for (auto _ : state) {
        state.PauseTiming();
        const Json reserved = reservation(size);
        const std::string fileId = reserved["fileId"].get<std::string>();
        std::vector<std::string> args = {"curl", "-s", "-f", "-o", "/dev/null", "-H",
                                         "Content-Type: application/octet-stream", "-H", "Expect:"};
        std::vector<QString> pieces;
        if (size < multipartFrom) {
            args.insert(args.end(), {"-T", file.toStdString(), reserved["uploadUrl"].get<std::string>()});
        } else {
            // curl sends whole files: the parts are cut out before the clock.
            const std::int64_t partSize = reserved["partSize"].get<std::int64_t>();
            const int partCount = reserved["partCount"].get<int>();
            std::vector<int> numbers;
            for (int n = 1; n <= partCount; ++n) numbers.push_back(n);
            const Json urls = test::runTask(signedIn->backend->_call(
                QStringLiteral("getR2MultipartUploadPartUrls"), Json{{"fileId", fileId}, {"partNumbers", numbers}}));
            std::ifstream in(file.toStdString(), std::ios::binary);
            std::vector<char> buffer(static_cast<std::size_t>(partSize));
            for (const Json& entry : urls["urls"]) {
                const int n = entry["partNumber"].get<int>();
                const std::int64_t length = std::min(partSize, size - (n - 1) * partSize);
                in.seekg((n - 1) * partSize);
                in.read(buffer.data(), length);
                const QString piece = signedIn->scratch.filePath(QStringLiteral("part-%1").arg(n));
                std::ofstream(piece.toStdString(), std::ios::binary | std::ios::trunc).write(buffer.data(), length);
                pieces.push_back(piece);
                args.insert(args.end(), {"-T", piece.toStdString(), entry["url"].get<std::string>()});
            }
        }
        const std::string log = signedIn->scratch.filePath(QStringLiteral("curl.txt")).toStdString();
        const auto started = std::chrono::steady_clock::now();
        state.ResumeTiming();
        const bench::ChildRun curl = bench::runProgram(args, log);
        bench::keepBest(bodies[size].second, curl.seconds);
        test::runTask(signedIn->backend->_call(
            QString::fromLatin1(size < multipartFrom ? "completeR2Upload" : "completeR2MultipartUpload"),
            Json{{"fileId", fileId}}));
        state.PauseTiming();
        bench::keepBest(timings[size].second, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!curl.ok) state.SkipWithError("curl failed");
        for (const QString& piece : pieces) QFile::remove(piece);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

} // namespace

int main(int argc, char** argv)
{
    // The checkpoint file goes where this run's scratch data lives, not into the user's own.
    const PrivateFolder home = PrivateFolder::create(QStringLiteral("vorqa-bench-home-"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::SignedInService service;
    signedIn = &service;

    // Three rounds, each size's pair side by side; the table keeps each side's best (the machine is
    // shared, and the first upload of a process also makes the checkpoint folder).
    for (int round = 0; round < 3; ++round)
    for (const std::int64_t mib : {8, 64, 256, 1024}) {
        benchmark::RegisterBenchmark("uploadFile", ours)->Arg(mib)->Iterations(1)->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("curl_T+completion", reference)->Arg(mib)->Iterations(1)->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bench::printComparison(timings, "curl");
    std::printf("\nThe bodies alone (ours: first byte to the completion request; curl: its run):");
    bench::printComparison(bodies, "curl");
    signedIn = nullptr;
    return 0;
}
