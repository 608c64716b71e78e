// Writes the small seed corpora of the codec fuzz targets from the test builders:
//   codec_seed_maker <fuzz folder>
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using vorqa::test::Bytes;

// Creates the folder first, since an output stream makes no folders of its own; a file of the same
// name is replaced.
void write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Describes one PNG. The one seed drives both filterSeed and the sample values, and entries stays
// 0 for every colour type but the palette one.
vorqa::test::PngSpec spec(int colorType, int depth, std::uint32_t w, std::uint32_t h, bool interlaced, std::uint32_t seed)
{
    vorqa::test::PngSpec s;
    s.width = w;
    s.height = h;
    s.colorType = colorType;
    s.bitDepth = depth;
    s.interlaced = interlaced;
    s.filterSeed = seed;
    int entries = 0;
    if (colorType == 3) {
        // The palette is capped at 8 entries: depth 4 gives 1 << 3 = 8 entries and 24 bytes,
        // though a 4-bit index could reach 15, so randomSamples is told the count. The two
        // transparency bytes are the alphas of entries 0 and 1.
        entries = 1 << std::min(depth, 3);
        s.palette = Bytes(entries * 3, 0x40);
        s.transparency = {0, 128};
    }
    // For truecolour, PNG transparency is one colour in three big-endian 16-bit samples, here 1,
    // 2, 3.
    if (colorType == 2) s.transparency = {0, 1, 0, 2, 0, 3};
    s.samples = vorqa::test::randomSamples(w, h, colorType, depth, seed, entries);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    const std::filesystem::path png = root / "corpus" / "png_decoder";
    const std::filesystem::path window = root / "corpus" / "decode_window";
    const std::filesystem::path webp = root / "corpus" / "webp_header";
    const std::filesystem::path bounded = root / "corpus" / "bounded_decode";

    // Pairs of colour type and bit depth. Each is built plain and interlaced, giving png_0 to
    // png_11, with odd numbers interlaced.
    const int shapes[][2] = {{0, 1}, {0, 16}, {2, 8}, {3, 4}, {4, 8}, {6, 16}};
    int n = 0;
    for (const auto& shape : shapes) {
        for (const bool interlaced : {false, true}) {
            auto s = spec(shape[0], shape[1], 7, 5, interlaced, 10 + n);
            // Hits n = 0, 3, 6 and 9, so two plain and two interlaced files get the piece size.
            if (n % 3 == 0) s.imageDataPieceSize = 7;
            if (n == 1) {
                // An iCCP chunk is a name, a zero terminator, a compression method byte (0) and
                // then the zlib stream, hence the two zeros.
                Bytes iccp = vorqa::test::textBytes("icc");
                iccp.push_back(0);
                iccp.push_back(0);
                const Bytes profile = vorqa::test::zlibCompress(Bytes(300, 7));
                iccp.insert(iccp.end(), profile.begin(), profile.end());
                // The explicit length 3 keeps the zero between k and v, where a plain C string
                // would end.
                s.beforeImageData = {{"iCCP", iccp}, {"tEXt", vorqa::test::textBytes(std::string("k\0v", 3))},
                                     {"gAMA", {0, 0, 0xB1, 0x8F}}};
            }
            const Bytes file = vorqa::test::buildPng(s);
            write(png, "png_" + std::to_string(n), file);
            if (n < 4) write(bounded, "png_" + std::to_string(n), file);
            ++n;
        }
    }

    // Window scripts: a script-length byte, the script, then a zlib stream.
    const Bytes scripts[] = {
        {0, 0, 0, 0x81, 0x82, 0x83, 4, 0xF1, 2, 3, 5, 0, 6, 0},
        {9, 0x41, 0x19, 0xFF, 0x22, 0x0B, 3, 0x13, 6, 4},
        {1, 2, 3, 4, 5, 6, 7, 0xFF, 0xFE, 0xFD},
    };
    Bytes data(20000);
    // The shift changes the pattern every 32 bytes: i = 40 gives 280 ^ 1 = 281, stored as 25.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    const Bytes streams[] = {vorqa::test::zlibCompress(data), vorqa::test::zlibZeros(1 << 20),
                             vorqa::test::zlibCompress(Bytes{1, 2, 3})};
    // Script s goes with stream s, so both arrays need an entry for every s counted here.
    for (int s = 0; s < 3; ++s) {
        // The length must fit in one byte, so a script may hold at most 255 operations; these hold
        // 14, 10 and 10.
        Bytes input = {static_cast<std::uint8_t>(scripts[s].size())};
        input.insert(input.end(), scripts[s].begin(), scripts[s].end());
        input.insert(input.end(), streams[s].begin(), streams[s].end());
        write(window, "window_" + std::to_string(s), input);
    }

    // WebP: libwebp's encoders and one hand-made animation.
    const Bytes rgb = vorqa::test::webpTestPixels(9, 7, 3, 1);
    const Bytes rgba = vorqa::test::webpTestPixels(9, 7, 4, 2);
    const Bytes webps[] = {
        vorqa::test::encodeWebP(rgb, 9, 7, 3, false),
        vorqa::test::encodeWebP(rgb, 9, 7, 3, true),
        vorqa::test::encodeWebP(rgba, 9, 7, 4, false),
        vorqa::test::encodeAnimatedWebP({rgba, vorqa::test::webpTestPixels(9, 7, 4, 3)}, 9, 7),
    };
    for (int i = 0; i < 4; ++i) {
        write(webp, "webp_" + std::to_string(i), webps[i]);
        write(bounded, "webp_" + std::to_string(i), webps[i]);
    }
    vorqa::test::JpegFixtureOptions jpeg;
    // 17 by 9 is one pixel past a multiple of 8 each way, so the right and bottom blocks are only
    // partly covered.
    jpeg.width = 17;
    jpeg.height = 9;
    write(bounded, "jpeg_0", vorqa::test::makeJpegFixture(jpeg));
    // The same options are reused, so jpeg_1 differs from jpeg_0 only in being progressive.
    jpeg.progressive = true;
    write(bounded, "jpeg_1", vorqa::test::makeJpegFixture(jpeg));
    return 0;
}
