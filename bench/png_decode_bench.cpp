// Our PNG decoder against libpng on large generated files: time per decode (Google Benchmark,
// nine repetitions interleaved at random), our throughput against libpng's per file (its output
// in a calloc block as an application gives it, and in a block allocated as our images are),
// and peak memory beyond the input and the output
// image, measured in a forked child per decode. Goals: 1.2 x libpng's throughput on every file;
// extra peak at most 1/8 of the inflated image data, and below 2 MB on the flat image.
#include "codec_guards/png_decoder.h"
#include "testsupport/codec_fixtures.h"

#include <benchmark/benchmark.h>

#include "bench/proc_status.h"
#include "bench/ratio_report.h"
#include <png.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

using vorqa::test::Bytes;

struct Fixture {
    const char* name;
    Bytes file;
    vorqa::SharedBytes shared; // the same bytes as the decoder takes them, made before measuring
    std::size_t inflatedBytes = 0;
    std::size_t outputBytes = 0;
};

// A gradient with mild noise: compresses like a photograph, not like a flat colour. Samples of
// 16 bits repeat the 8-bit value in both bytes with noise in the low one; a palette image's
// samples are indices into a 256-entry palette.
vorqa::test::PngSpec photoLike(std::uint32_t w, std::uint32_t h, int colorType, int bitDepth, bool interlaced)
{
    vorqa::test::PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.colorType = colorType;
    spec.bitDepth = bitDepth;
    spec.interlaced = interlaced;
    spec.filterSeed = 17;
    const int channels = vorqa::test::pngChannels(colorType);
    const int bytesPerSample = bitDepth / 8;
    spec.samples.resize(static_cast<std::size_t>(w) * h * channels * bytesPerSample);
    std::minstd_rand random(5);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int base = static_cast<int>((x / 16 + y / 24 + c * 50) & 0xFF);
                const auto value = static_cast<std::uint8_t>(base + static_cast<int>(random() % 7));
                spec.samples[i++] = value;
                if (bytesPerSample == 2) spec.samples[i++] = static_cast<std::uint8_t>(random());
            }
        }
    }
    if (colorType == 3) {
        for (int k = 0; k < 256; ++k) spec.palette.insert(spec.palette.end(), {std::uint8_t(k), std::uint8_t(255 - k), std::uint8_t(k * 7)});
    }
    return spec;
}

Fixture makeFixture(const char* name, const vorqa::test::PngSpec& spec)
{
    Fixture f{name, vorqa::test::buildPng(spec), nullptr};
    f.shared = vorqa::shareBytes(f.file);
    f.inflatedBytes = vorqa::test::pngImageData(spec).size();
    f.outputBytes = spec.samples.size();
    return f;
}

// One gray value everywhere: deflate packs about a thousand bytes into one, so one 64 KiB input
// piece stands for tens of megabytes of rows.
vorqa::test::PngSpec flat(std::uint32_t side)
{
    vorqa::test::PngSpec spec;
    spec.width = side;
    spec.height = side;
    spec.colorType = 0;
    spec.samples.assign(static_cast<std::size_t>(side) * side, 77);
    spec.compressionLevel = 9;
    return spec;
}

std::vector<Fixture>& fixtures()
{
    static std::vector<Fixture> all = [] {
        std::vector<Fixture> v;
        v.push_back(makeFixture("rgb8_6000x4000", photoLike(6000, 4000, 2, 8, false)));
        v.push_back(makeFixture("rgba8_4000x3000", photoLike(4000, 3000, 6, 8, false)));
        v.push_back(makeFixture("palette8_4000x3000", photoLike(4000, 3000, 3, 8, false)));
        v.push_back(makeFixture("rgb16_3000x2000", photoLike(3000, 2000, 2, 16, false)));
        v.push_back(makeFixture("rgba8_adam7_4000x3000", photoLike(4000, 3000, 6, 8, true)));
        v.push_back(makeFixture("gray8_8000x8000", photoLike(8000, 8000, 0, 8, false)));
        v.push_back(makeFixture("flat_gray8_16384x16384", flat(16384)));
        return v;
    }();
    return all;
}

std::size_t decodeOurs(const vorqa::SharedBytes& file)
{
    vorqa::PngDecoder decoder;
    if (!decoder.startDecode(file)) return 0;
    const auto image = decoder.decodeFrame(0);
    return image ? image->byteSize() : 0;
}

struct Memory {
    const Bytes* bytes;
    std::size_t at = 0;
};

// libpng into a calloc block, as an application gives it, or (sameBuffer) into a block allocated
// as our images' pixels are.
std::size_t decodeLibpng(const Bytes& file, bool sameBuffer = false)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Memory memory{&file};
    std::vector<png_bytep> rows;
    png_bytep pixels = nullptr;
    vorqa::ZeroedBytes block;
    std::size_t size = 0;
    if (setjmp(png_jmpbuf(png))) {
        if (!sameBuffer) std::free(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_set_read_fn(png, &memory, [](png_structp p, png_bytep data, png_size_t n) {
        auto* m = static_cast<Memory*>(png_get_io_ptr(p));
        if (m->at + n > m->bytes->size()) png_error(p, "short read");
        std::memcpy(data, m->bytes->data() + m->at, n);
        m->at += n;
    });
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t stride = png_get_rowbytes(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    size = stride * height;
    if (sameBuffer) {
        block = vorqa::ZeroedBytes(size);
        pixels = block.data();
    } else {
        pixels = static_cast<png_bytep>(std::calloc(size, 1));
    }
    for (std::uint32_t y = 0; y < height; ++y) rows.push_back(pixels + y * stride);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!sameBuffer) std::free(pixels);
    return size;
}

using vorqa::bench::statusKb;

// Peak resident memory of one decode beyond what the process held before it, in a fresh child.
std::size_t peakOfDecode(const std::function<std::size_t()>& decode)
{
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
        const std::size_t before = statusKb("VmRSS:");
        decode();
        const std::size_t peak = statusKb("VmHWM:");
        const std::size_t grown = peak > before ? (peak - before) * 1024 : 0;
        (void)!write(fds[1], &grown, sizeof grown);
        _exit(0);
    }
    close(fds[1]);
    std::size_t grown = 0;
    (void)!read(fds[0], &grown, sizeof grown);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return grown;
}

void reportMemory()
{
    std::printf("%-28s %10s %14s %14s %14s %8s\n", "file", "decoder", "inflated", "output", "extra peak",
                "extra/inflated");
    for (const Fixture& f : fixtures()) {
        for (const bool ours : {true, false}) {
            const std::size_t grown = peakOfDecode([&] { return ours ? decodeOurs(f.shared) : decodeLibpng(f.file); });
            const std::size_t extra = grown > f.outputBytes ? grown - f.outputBytes : 0;
            std::printf("%-28s %10s %14zu %14zu %14zu %8.4f\n", f.name, ours ? "ours" : "libpng", f.inflatedBytes,
                        f.outputBytes, extra, static_cast<double>(extra) / f.inflatedBytes);
        }
    }
    std::fflush(stdout);
}

enum class Way { ours, libpng, libpngSameBuffer };

void decodeBench(benchmark::State& state, std::size_t index, Way way)
{
    const Fixture& f = fixtures()[index];
    for (auto _ : state) {
        const std::size_t bytes = way == Way::ours ? decodeOurs(f.shared) : decodeLibpng(f.file, way == Way::libpngSameBuffer);
        if (bytes != f.outputBytes) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.inflatedBytes));
}

} // namespace

int main(int argc, char** argv)
{
    reportMemory();
    for (std::size_t i = 0; i < fixtures().size(); ++i) {
        for (const auto& [way, prefix] : {std::pair{Way::ours, "ours/"}, std::pair{Way::libpng, "libpng/"},
                                          std::pair{Way::libpngSameBuffer, "libpng same buffer/"}}) {
            benchmark::RegisterBenchmark((prefix + std::string(fixtures()[i].name)).c_str(),
                                         [i, w = way](benchmark::State& s) { decodeBench(s, i, w); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    vorqa::bench::initializeWithRunDefaults(argc, argv);
    vorqa::bench::RatioReporter reporter("libpng");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
