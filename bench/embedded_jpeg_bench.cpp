// largestDisplayJpeg on hostile buffers: 10,000 candidates leading into one FF-free 60 MiB
// stretch of scan data, and 10,000 candidates leading into 1,000,000 FF 00 pairs (each walk
// enters them after a different number of steps). Goal: under 1 s each. The plain walk (inspectDisplayJpeg per candidate) runs on 100
// candidates for comparison.
#include "vorqa_media/embedded_jpeg.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Candidates that all lead into the same stretch: each unit is an SOI and a comment segment
// whose body covers the next unit's SOI, so the walk from every unit hops through the later ones
// and then meets one frame header and one scan header.
Bytes chainedCandidates(std::size_t candidates)
{
    Bytes b;
    for (std::size_t i = 0; i < candidates; ++i) b.insert(b.end(), {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 0x00, 0x00});
    const Bytes frameAndScan{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 10, 0, 10, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0,
                             0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0};
    b.insert(b.end(), frameAndScan.begin(), frameAndScan.end()); // the last comment covers this SOI
    return b;
}

Bytes longStretch(std::size_t candidates)
{
    Bytes b = chainedCandidates(candidates);
    b.insert(b.end(), std::size_t(60) << 20, 0x42);
    return b;
}

Bytes stuffedPairs(std::size_t candidates)
{
    Bytes b = chainedCandidates(candidates);
    for (std::size_t i = 0; i < 1000000; ++i) b.insert(b.end(), {0xFF, 0x00});
    return b;
}

std::size_t plainLargest(const Bytes& b, std::size_t limit)
{
    std::size_t found = 0, seen = 0;
    for (std::size_t c = 0; c + 1 < b.size() && seen < limit; ++c) {
        if (b[c] != 0xFF || b[c + 1] != 0xD8) continue;
        ++seen;
        found += vorqa::inspectDisplayJpeg(b, c).has_value();
    }
    return found;
}

void BM_IndexedLongStretch(benchmark::State& state)
{
    const Bytes b = longStretch(10000);
    for (auto _ : state) benchmark::DoNotOptimize(vorqa::largestDisplayJpeg(b));
}
void BM_PlainLongStretch100(benchmark::State& state)
{
    const Bytes b = longStretch(10000);
    for (auto _ : state) benchmark::DoNotOptimize(plainLargest(b, 100));
}
void BM_IndexedStuffedPairs(benchmark::State& state)
{
    const Bytes b = stuffedPairs(10000);
    for (auto _ : state) benchmark::DoNotOptimize(vorqa::largestDisplayJpeg(b));
}
void BM_PlainStuffedPairs100(benchmark::State& state)
{
    const Bytes b = stuffedPairs(10000);
    for (auto _ : state) benchmark::DoNotOptimize(plainLargest(b, 100));
}

BENCHMARK(BM_IndexedLongStretch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainLongStretch100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexedStuffedPairs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainStuffedPairs100)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
