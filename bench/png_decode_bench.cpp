// Our PNG decoder against libpng on large generated files: time per decode (Google Benchmark)
// and peak memory beyond the input and the output image, measured in a forked child per
// decode. Goals: at most 1.5 x libpng's time; extra peak at most 1/8 of the inflated image data.
#include "codec_guards/png_decoder.h"
#include "testsupport/codec_fixtures.h"

#include <benchmark/benchmark.h>

#include "bench/proc_status.h"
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

// A gradient with mild noise: compresses like a photograph, not like a flat colour.
vorqa::test::PngSpec photoLike(std::uint32_t w, std::uint32_t h, int colorType, bool interlaced)
{
    vorqa::test::PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.colorType = colorType;
    spec.interlaced = interlaced;
    spec.filterSeed = 17;
    const int channels = vorqa::test::pngChannels(colorType);
    spec.samples.resize(static_cast<std::size_t>(w) * h * channels);
    std::minstd_rand random(5);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int base = static_cast<int>((x / 16 + y / 24 + c * 50) & 0xFF);
                spec.samples[i++] = static_cast<std::uint8_t>(base + static_cast<int>(random() % 7));
            }
        }
    }
    return spec;
}

Fixture makeFixture(const char* name, std::uint32_t w, std::uint32_t h, int colorType, bool interlaced)
{
    const auto spec = photoLike(w, h, colorType, interlaced);
    Fixture f{name, vorqa::test::buildPng(spec), nullptr};
    f.shared = vorqa::shareBytes(f.file);
    f.inflatedBytes = vorqa::test::pngImageData(spec).size();
    f.outputBytes = spec.samples.size();
    return f;
}

std::vector<Fixture>& fixtures()
{
    static std::vector<Fixture> all = [] {
        std::vector<Fixture> v;
        v.push_back(makeFixture("rgb_6000x4000", 6000, 4000, 2, false));
        v.push_back(makeFixture("gray_8000x8000", 8000, 8000, 0, false));
        v.push_back(makeFixture("rgba_4000x3000_interlaced", 4000, 3000, 6, true));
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

std::size_t decodeLibpng(const Bytes& file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Memory memory{&file};
    std::vector<png_bytep> rows;
    png_bytep pixels = nullptr;
    std::size_t size = 0;
    if (setjmp(png_jmpbuf(png))) {
        std::free(pixels);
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
    pixels = static_cast<png_bytep>(std::calloc(size, 1));
    for (std::uint32_t y = 0; y < height; ++y) rows.push_back(pixels + y * stride);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(pixels);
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

void decodeBench(benchmark::State& state, std::size_t index, bool ours)
{
    const Fixture& f = fixtures()[index];
    for (auto _ : state) {
        const std::size_t bytes = ours ? decodeOurs(f.shared) : decodeLibpng(f.file);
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
        for (const bool ours : {true, false}) {
            benchmark::RegisterBenchmark((std::string(ours ? "ours/" : "libpng/") + fixtures()[i].name).c_str(),
                                         [i, ours](benchmark::State& s) { decodeBench(s, i, ours); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
