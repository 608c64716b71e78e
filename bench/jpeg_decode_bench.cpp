// Our JPEG decoder against libjpeg-turbo (its defaults, RGB out) on large generated files:
// decode time from Google Benchmark with our throughput against libjpeg-turbo's per file (its
// output in a calloc block as an application gives it, and in a block allocated as our images
// are), nine repetitions interleaved at random, then
// the peak memory each decode adds, measured in a forked child per decode. Goals: libjpeg-turbo's
// throughput on baseline 4:2:0 and 4:4:4, 0.9 of it on progressive; a banded decode's peak
// beyond input and output at most 1/8 of the full path's.
#include "codec_guards/jpeg_decoder.h"
#include "codec_guards/libjpeg_errors.h"
#include "bench/ratio_report.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vorqa::test::JpegFixtureOptions;

struct File {
    const char* name;
    int width, height;
    bool progressive;
    vorqa::test::Subsampling subsampling;
    bool camera; // sensor-like noise and texture, not only a gradient
};
using vorqa::test::Subsampling;
const File files[] = {{"6000x4000-baseline-420", 6000, 4000, false, Subsampling::s420, false},
                      {"6000x4000-baseline-444", 6000, 4000, false, Subsampling::s444, false},
                      {"6000x4000-progressive-420", 6000, 4000, true, Subsampling::s420, false},
                      {"6000x4000-camera-420", 6000, 4000, false, Subsampling::s420, true},
                      {"8000x8000-baseline-420", 8000, 8000, false, Subsampling::s420, false}};
constexpr int fileCount = static_cast<int>(std::size(files));

// Shapes of several sizes with grain on top, as a photograph of a scene gives them.
std::vector<std::uint8_t> cameraPixels(int width, int height)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
    std::uint32_t noise = 12345;
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int shade = ((x / 97 + y / 61) % 5) * 40 + ((x * x / 7 + y * 3) >> 9) % 40;
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const int grain = int(noise >> 27) - 16;
                pixels[i++] = static_cast<std::uint8_t>(std::clamp(shade + c * 25 + grain, 0, 255));
            }
        }
    }
    return pixels;
}

const vorqa::SharedBytes& fixture(int index)
{
    static std::map<int, vorqa::SharedBytes> cache;
    auto& slot = cache[index];
    if (!slot) {
        JpegFixtureOptions o;
        o.width = files[index].width;
        o.height = files[index].height;
        o.progressive = files[index].progressive;
        o.subsampling = files[index].subsampling;
        if (files[index].camera) o.pixels = cameraPixels(o.width, o.height);
        o.quality = 90;
        slot = vorqa::shareBytes(vorqa::test::makeJpegFixture(o));
    }
    return slot;
}

// libjpeg-turbo with its default settings into one RGB buffer; returns false on its error.
bool libjpegDecode(const std::vector<std::uint8_t>& jpeg, unsigned char* out)
{
    jpeg_decompress_struct cinfo;
    vorqa::LibjpegErrorManager errors;
    cinfo.err = vorqa::installLibjpegErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

enum class Way { ours, oursFull, libjpeg, libjpegSameBuffer };

void decodeOnce(Way way, const vorqa::SharedBytes& bytes, std::size_t outputBytes)
{
    if (way == Way::libjpeg) {
        auto* out = static_cast<unsigned char*>(std::calloc(outputBytes, 1));
        benchmark::DoNotOptimize(libjpegDecode(*bytes, out));
        std::free(out);
    } else if (way == Way::libjpegSameBuffer) {
        vorqa::ZeroedBytes out(outputBytes); // as our images' pixels are allocated
        benchmark::DoNotOptimize(libjpegDecode(*bytes, out.data()));
    } else {
        vorqa::JpegData data(0);
        vorqa::Image image = way == Way::ours ? data.decodeImage(bytes) : data._decodeFully(bytes);
        benchmark::DoNotOptimize(image.data());
    }
}

void BM_Decode(benchmark::State& state, Way way, int index)
{
    const auto& bytes = fixture(index);
    const std::size_t pixels = std::size_t(files[index].width) * files[index].height;
    for (auto _ : state) decodeOnce(way, bytes, pixels * 3);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Peak resident memory a decode adds, beyond what the process held before it (the input
// included), in a child of its own so decodes do not share a high-water mark.
long peakGrowthKiB(Way way, int index)
{
    const auto& bytes = fixture(index);
    const std::size_t outputBytes = std::size_t(files[index].width) * files[index].height * 3;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        decodeOnce(way, bytes, outputBytes);
        ::getrusage(RUSAGE_SELF, &after);
        const long growth = after.ru_maxrss - before.ru_maxrss;
        if (::write(pipeFds[1], &growth, sizeof growth) != sizeof growth) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    long growth = -1;
    if (::read(pipeFds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return growth;
}

void reportMemory()
{
    std::printf("\nPeak memory added by one decode (KiB; output image = width x height x 3):\n");
    std::printf("%-28s %12s %14s %14s %14s %12s\n", "file", "output", "libjpeg", "ours banded", "ours full",
                "banded/full");
    for (int i = 0; i < fileCount; ++i) {
        const long output = long(std::size_t(files[i].width) * files[i].height * 3 / 1024);
        const long lib = peakGrowthKiB(Way::libjpeg, i);
        const long banded = peakGrowthKiB(Way::ours, i);
        const long full = peakGrowthKiB(Way::oursFull, i);
        const double ratio = full - output > 0 ? double(banded - output) / double(full - output) : 0.0;
        std::printf("%-28s %12ld %14ld %14ld %14ld %12.3f\n", files[i].name, output, lib, banded, full, ratio);
        std::printf("%-28s %12s %14ld %14ld %14ld   (beyond the output)\n", "", "", lib - output, banded - output,
                    full - output);
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 0; i < fileCount; ++i) {
        const std::string name = files[i].name;
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), BM_Decode, Way::ours, i)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libjpeg-turbo/" + name).c_str(), BM_Decode, Way::libjpeg, i)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libjpeg-turbo same buffer/" + name).c_str(), BM_Decode, Way::libjpegSameBuffer, i)
            ->Unit(benchmark::kMillisecond);
    }
    vorqa::bench::initializeWithRunDefaults(argc, argv);
    vorqa::bench::RatioReporter reporter("libjpeg-turbo");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    reportMemory();
    return 0;
}
