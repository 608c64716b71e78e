// 12,000 x 10,000 RGB with EXIF orientation 6 down to 1,600 wide by average: copyResize with the
// orientation folded into its sampling against bakeOrientation then copyResize. Time from
// Google Benchmark; peak memory each adds, from a forked child per run.
#include "codec_guards/image_transform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const vorqa::Image& source()
{
    static vorqa::Image image = [] {
        vorqa::Image i(12000, 10000, 3);
        // The product is taken in std::size_t and only bits 24 to 31 survive the cast, so
        // neighbouring bytes differ widely: k = 0 gives 0, k = 1 gives 0x9E.
        for (std::size_t k = 0; k < i.byteSize(); ++k) i.data()[k] = static_cast<std::uint8_t>(k * 2654435761u >> 24);
        i.exif.setOrientation(6);
        return i;
    }();
    return image;
}

vorqa::Image folded() { return vorqa::copyResize(source(), 1600, 0); }
vorqa::Image bakedFirst() { return vorqa::copyResize(vorqa::bakeOrientation(source()), 1600, 0); }

void BM_Folded(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(folded().data());
}
void BM_BakeThenResize(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(bakedFirst().data());
}

// The peak the system reports never falls, so a second run in the same process could hide behind
// the first; each run gets a fresh child. Returns -1 when the pipe fails or no figure arrives.
long peakGrowthKiB(vorqa::Image (*run)())
{
    // Built before the fork, so the child inherits the image; otherwise run() would build it and
    // its memory would count as growth.
    source();
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        benchmark::DoNotOptimize(run().data());
        ::getrusage(RUSAGE_SELF, &after);
        const long growth = after.ru_maxrss - before.ru_maxrss;
        // _exit leaves out the stdio flush, which would print output buffered by the parent a
        // second time.
        if (::write(fds[1], &growth, sizeof growth) != sizeof growth) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    long growth = -1;
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of an endless wait.
    if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return growth;
}

} // namespace

BENCHMARK(BM_Folded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BakeThenResize)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nPeak memory added (KiB): folded %ld, bake then resize %ld\n", peakGrowthKiB(folded),
                peakGrowthKiB(bakedFirst));
    return 0;
}
