// The tuned decoders against the frozen ones they replaced: every layout, sampling, restart
// interval, progressive pass, odd size, hostile coefficient and broken byte must give the same
// pixels and the same errors.
#include "codec_guards/jpeg_image_writer.h"
#include "codec_guards/jpeg_kernels.h"
#include "codec_guards/reference/differential.h"
#include "codec_guards/reference/jpeg_kernels.h"
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using vorqa::reference::DecodeOutcome;
using vorqa::test::Bytes;
using vorqa::test::JpegColour;
using vorqa::test::JpegFixtureOptions;
using vorqa::test::Subsampling;

// One input file and the name that failure messages print. The name also steers a test:
// FullPathAsBefore leaves out cases with "progressive" in it.
struct Case {
    std::string name;
    Bytes bytes;
};

// Offset of the first segment with this marker (its FF byte), or 0.
std::size_t segmentAt(const Bytes& jpeg, std::uint8_t marker)
{
    // Zero can stand for "not found" because a JPEG begins with its two-byte start marker, so no
    // other segment begins at offset 0.
    const std::size_t at = vorqa::test::findMarker(jpeg, marker);
    return at == SIZE_MAX ? 0 : at;
}

// The frame header's sampling byte of component i rewritten (the scan data no longer fits it,
// which both decoders must read the same way).
Bytes withSampling(Bytes jpeg, int component, std::uint8_t sampling)
{
    std::size_t sof = segmentAt(jpeg, 0xC0);
    if (sof == 0) sof = segmentAt(jpeg, 0xC2);
    // The ten bytes are marker (2), length (2), precision (1), height (2), width (2) and component
    // count (1). Three bytes per component follow, of which the sampling byte is the second:
    // component 1 has it at sof + 14. With no SOF0 or SOF2 header, or a file too short, the bytes
    // go back unchanged.
    const std::size_t at = sof + 10 + 3 * static_cast<std::size_t>(component) + 1;
    if (sof != 0 && at < jpeg.size()) jpeg[at] = sampling;
    return jpeg;
}

// Every quantisation table replaced by 16-bit entries of one value: coefficients far beyond any
// real file, up to overflowing 32-bit arithmetic.
Bytes withQuantization(const Bytes& jpeg, std::uint16_t value)
{
    // The start marker has to stay first, so the new table segment goes in right behind its two
    // bytes, ahead of whatever the file had there.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    Bytes tables;
    for (int id = 0; id < 4; ++id) {
        // The high four bits, 1, announce 16-bit entries and the low four name the table. Each of
        // the four tables takes 1 + 64 * 2 = 129 bytes.
        tables.push_back(static_cast<std::uint8_t>(0x10 | id));
        for (int i = 0; i < 64; ++i) tables.insert(tables.end(), {std::uint8_t(value >> 8), std::uint8_t(value)});
    }
    // A JPEG segment length counts its own two bytes but not the marker: 4 * 129 + 2 = 518,
    // written as 02 06.
    const std::size_t length = tables.size() + 2;
    out.insert(out.end(), {0xFF, 0xDB, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), tables.begin(), tables.end());
    // Later DQT segments are dropped so the new tables hold.
    std::size_t at = 2;
    // The walk goes from segment to segment up to the start of scan. From there on the bytes are
    // entropy-coded and have no lengths to follow, so the rest of the file is copied as it stands.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t segment = 2 + ((std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xDB) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + segment);
        at += segment;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

// Bytes left over before each restart marker: where a bit reader stops in them decides where
// the next interval starts.
Bytes withPaddedRestarts(const Bytes& jpeg, std::size_t padding, std::uint8_t value)
{
    Bytes out;
    // The first scan header marks where to start looking. In a progressive file the restart
    // markers of later scans lie behind it as well, so they are padded too.
    const std::size_t scan = segmentAt(jpeg, 0xDA);
    for (std::size_t i = 0; i < jpeg.size(); ++i) {
        // Inside entropy-coded data a literal FF is followed by a stuffed 00, so FF with D0 to D7
        // behind it is a restart marker. The padding goes in before the FF, which keeps the marker
        // itself whole.
        if (i > scan && scan != 0 && jpeg[i] == 0xFF && i + 1 < jpeg.size() && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
            // The padding bytes differ from each other: value 0x11 with three bytes gives 11 36
            // 5B. The sum wraps at 256, so 0xFF gives FF 24 49.
            for (std::size_t k = 0; k < padding; ++k) out.push_back(static_cast<std::uint8_t>(value + k * 37));
        }
        out.push_back(jpeg[i]);
    }
    return out;
}

// A DC table whose symbols ask for 17 to 40 magnitude bits: the reader's buffer width shows.
Bytes withWideDcSymbols(Bytes jpeg, std::uint8_t add)
{
    std::size_t at = segmentAt(jpeg, 0xC4);
    while (at != 0 && at + 21 < jpeg.size()) {
        const std::size_t length = (std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        std::size_t p = at + 4;
        // One DHT segment may hold several tables back to back. Each is a class and id byte, 16
        // counts of codes per length, then as many symbols as the counts add up to, hence the step
        // of 17 + total.
        while (p + 17 <= at + 2 + length) {
            const bool dc = (jpeg[p] >> 4) == 0;
            std::size_t total = 0;
            for (int i = 0; i < 16; ++i) total += jpeg[p + 1 + i];
            if (dc) {
                // A DC symbol is the number of magnitude bits that follow its code, so raising it
                // changes how many bits are read while the code lengths stay valid: symbol 5 with
                // 20 added asks for 25 bits. AC tables are left alone, since their symbols also
                // pack a run length.
                for (std::size_t i = 0; i < total; ++i) jpeg[p + 17 + i] = static_cast<std::uint8_t>(jpeg[p + 17 + i] + add);
            }
            p += 17 + total;
        }
        at = vorqa::test::findMarker(jpeg, 0xC4, at + 2 + length);
        // Without this exit the loop test would let SIZE_MAX through: adding 21 wraps round to 20,
        // which is less than the size of the file.
        if (at == SIZE_MAX) break;
    }
    return jpeg;
}

// The generated set that four JPEG tests share. The nested loops below give the first 264 cases:
// 11 pairs of colour and subsampling, times baseline or progressive, three restart intervals and
// four sizes. The order is fixed, and damaged() picks from it by index.
std::vector<Case> jpegCases()
{
    std::vector<Case> cases;
    // Takes the options by value, so a caller can change one field afterwards and add the next
    // variant without touching the case already stored.
    auto add = [&](JpegFixtureOptions o) { cases.push_back({vorqa::test::describe(o), vorqa::test::makeJpegFixture(o)}); };
    for (const JpegColour colour : {JpegColour::gray, JpegColour::ycc, JpegColour::rgb, JpegColour::cmyk, JpegColour::ycck}) {
        for (const Subsampling s : {Subsampling::s444, Subsampling::s422, Subsampling::s420, Subsampling::s440}) {
            // Gray, RGB and CMYK run at 4:4:4 alone; the reduced samplings are for the two layouts
            // that have separate chroma components.
            if (s != Subsampling::s444 && colour != JpegColour::ycc && colour != JpegColour::ycck) continue;
            for (const bool progressive : {false, true}) {
                for (const int restart : {0, 1, 3}) {
                    // 37x23 fills neither its last block column nor its last block row, 1x1 is
                    // nearly all padding, 17x9 goes one sample past a block edge in both
                    // directions, and 64x48 is a whole number of 16x16 units.
                    for (const auto& [w, h] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{17, 9}, std::pair{64, 48}}) {
                        JpegFixtureOptions o;
                        o.colour = colour;
                        o.subsampling = s;
                        o.progressive = progressive;
                        o.restartInterval = restart;
                        o.width = w;
                        o.height = h;
                        o.seed = static_cast<std::uint32_t>(w * 31 + h + restart);
                        add(o);
                    }
                }
            }
        }
    }
    // EXIF orientations end at 8, so 9 is a value outside the range. The images are 35x19, not
    // square, so that a turn that swaps width and height shows in the result.
    for (const int orientation : {2, 3, 4, 5, 6, 7, 8, 9}) {
        for (const Subsampling s : {Subsampling::s444, Subsampling::s420}) {
            JpegFixtureOptions o;
            o.orientation = orientation;
            o.subsampling = s;
            o.width = 35;
            o.height = 19;
            add(o);
        }
    }
    for (const int quality : {5, 50, 100}) {
        JpegFixtureOptions o;
        o.quality = quality;
        o.width = 120;
        o.height = 72;
        add(o);
        o.flat = std::vector<std::uint8_t>{200, 30, 90};
        add(o);
    }
    // Samplings no encoder here writes, forced on the frame header.
    JpegFixtureOptions base;
    base.width = 67;
    base.height = 45;
    const Bytes plain = vorqa::test::makeJpegFixture(base);
    base.progressive = true;
    const Bytes progressive = vorqa::test::makeJpegFixture(base);
    // The high four bits are the horizontal factor and the low four the vertical one: 0x41 is four
    // across and one down. JPEG allows 1 to 4, so 0x00 and 0x50 are out of range, and both
    // decoders must treat them alike. Case names show the byte in decimal, so 0x41 appears as s65.
    for (const std::uint8_t sampling : {0x41, 0x14, 0x31, 0x13, 0x33, 0x44, 0x42, 0x24, 0x12, 0x21, 0x00, 0x50}) {
        for (int component = 0; component < 3; ++component) {
            cases.push_back({"plain-c" + std::to_string(component) + "-s" + std::to_string(sampling),
                             withSampling(plain, component, sampling)});
            cases.push_back({"progressive-c" + std::to_string(component) + "-s" + std::to_string(sampling),
                             withSampling(progressive, component, sampling)});
        }
    }
    for (const Subsampling s : {Subsampling::s444, Subsampling::s420}) {
        for (const bool progressive : {false, true}) {
            JpegFixtureOptions o;
            o.subsampling = s;
            o.progressive = progressive;
            o.restartInterval = 2;
            o.width = 75;
            o.height = 41;
            const Bytes file = vorqa::test::makeJpegFixture(o);
            for (std::size_t padding = 1; padding <= 9; ++padding) {
                cases.push_back({vorqa::test::describe(o) + "-pad" + std::to_string(padding),
                                 withPaddedRestarts(file, padding, static_cast<std::uint8_t>(0x11 * padding))});
            }
            // The first padding byte is FF with 24 behind it, so a bit reader meets what looks
            // like a marker before it reaches the real restart marker.
            cases.push_back({vorqa::test::describe(o) + "-padFF", withPaddedRestarts(file, 3, 0xFF)});
            for (const std::uint8_t add : {12, 16, 20, 24, 28, 32}) {
                cases.push_back({vorqa::test::describe(o) + "-dc" + std::to_string(add), withWideDcSymbols(file, add)});
            }
        }
    }
    // 255 is the largest value an 8-bit table could hold, 32767 the largest signed 16-bit one;
    // 32768 and 65535 turn negative when taken as signed 16-bit numbers.
    for (const std::uint16_t q : {255, 4096, 32767, 32768, 65535}) {
        cases.push_back({"plain-q" + std::to_string(q), withQuantization(plain, q)});
        cases.push_back({"progressive-q" + std::to_string(q), withQuantization(progressive, q)});
    }
    return cases;
}

// Cut short and bytes changed: what the bit readers do at the end of data, at markers and in
// damaged entropy data must not change either.
std::vector<Case> damaged(const std::vector<Case>& originals, std::size_t every, std::uint32_t seed)
{
    // Takes one original in `every` and makes twelve files of it: six cut at a random length and
    // six with bytes changed. The generator is seeded, and mt19937 gives the same sequence on
    // every platform, so a failing name stands for the same bytes in the next run.
    std::vector<Case> out;
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < originals.size(); i += every) {
        const Bytes& bytes = originals[i].bytes;
        if (bytes.size() < 16) continue;
        for (int k = 0; k < 6; ++k) {
            // The length is drawn from 0 up to one less than the size, so an entirely empty file
            // can come out too, and a cut file is always shorter than its original.
            Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(random() % bytes.size()));
            out.push_back({originals[i].name + "-cut" + std::to_string(cut.size()), std::move(cut)});
            Bytes changed = bytes;
            // Changes start a third of the way in, which spares the beginning of the file so that
            // more of the damaged files get past their headers. In a file of 600 bytes they fall
            // on offsets 200 to 599.
            const std::size_t from = changed.size() / 3;
            for (int n = 0; n < 1 + k; ++n) {
                const std::size_t at = from + random() % (changed.size() - from);
                // Even rounds write random bytes. Odd rounds write FF, the byte that begins a JPEG
                // marker, so markers appear in the middle of the data. Round k makes 1 + k
                // changes, which may hit the same place twice.
                changed[at] = k % 2 == 0 ? static_cast<std::uint8_t>(random()) : 0xFF;
            }
            out.push_back({originals[i].name + "-changed" + std::to_string(k), std::move(changed)});
        }
    }
    return out;
}

// Reads the files of a folder below the source tree, whose path the build passes in as
// VORQA_SOURCE_DIR. The iterator throws if the folder does not exist, which fails the test that
// asked for it. Its order is unspecified, so nothing may depend on the position of a file.
std::vector<Case> filesIn(const std::string& folder)
{
    std::vector<Case> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VORQA_SOURCE_DIR) + "/" + folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.push_back({entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {})});
    }
    return out;
}

// The pixels are compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of both
// buffers on a mismatch; the summaries are short enough to print.
void expectSame(const DecodeOutcome& ours, const DecodeOutcome& reference, const std::string& name)
{
    EXPECT_EQ(ours.summary, reference.summary) << name;
    EXPECT_TRUE(ours.pixels == reference.pixels) << name << ": pixels differ";
}

// Both sides get the same bytes and the same second argument, so a difference can only come from
// the decoders.
void expectSameJpeg(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        expectSame(vorqa::reference::jpegOutcome(c.bytes, 4096), vorqa::reference::referenceJpegOutcome(c.bytes, 4096),
                   c.name);
    }
}

TEST(CodecSpeedJpeg, GeneratedFilesDecodeAsBefore)
{
    expectSameJpeg(jpegCases());
}

// A step of 3 through the four sizes reaches each of them: index 0 is 37x23 and 3 is 64x48 without
// restarts, 6 is 17x9 with interval 1, and 9 is 1x1 with interval 3. A step of 4 would stay on one
// size throughout the first 264 cases.
TEST(CodecSpeedJpeg, DamagedFilesDecodeAndFailAsBefore)
{
    expectSameJpeg(damaged(jpegCases(), 3, 1));
}

// Calls _decodeFully on both versions directly. A thrown error's message takes the place of the
// image description, so two decoders agree when they give the same image or fail with the same
// words.
TEST(CodecSpeedJpeg, FullPathAsBefore)
{
    // The ordinary decode (progressive files and restarts take it anyway) on files that band.
    for (const Case& c : jpegCases()) {
        if (c.name.find("progressive") != std::string::npos) continue;
        std::string ours, reference;
        std::vector<std::uint8_t> ourPixels, referencePixels;
        try {
            vorqa::JpegData data(0);
            const vorqa::Image image = data._decodeFully(vorqa::shareBytes(Bytes(c.bytes)));
            ours = vorqa::reference::describeImage(image);
            // The pixels are copied out because the image dies with the try block. If the decode
            // throws, the vector stays empty.
            ourPixels.assign(image.data(), image.data() + image.byteSize());
        } catch (const std::exception& e) {
            ours = e.what();
        }
        try {
            vorqa::reference::JpegData data(0);
            const vorqa::Image image = data._decodeFully(vorqa::shareBytes(Bytes(c.bytes)));
            reference = vorqa::reference::describeImage(image);
            referencePixels.assign(image.data(), image.data() + image.byteSize());
        } catch (const std::exception& e) {
            reference = e.what();
        }
        EXPECT_EQ(ours, reference) << c.name;
        EXPECT_TRUE(ourPixels == referencePixels) << c.name;
    }
}

TEST(CodecSpeedJpeg, ScalarColourEqualsTheVectorOne)
{
    std::vector<Case> cases = jpegCases();
    // These widths leave 31, 0, 1, 31 and 2 pixels over after whole groups of 32, so the vector
    // loop's tail is tested nearly full, absent and nearly empty.
    for (const int width : {31, 32, 33, 95, 130}) {
        for (const Subsampling s : {Subsampling::s444, Subsampling::s422, Subsampling::s420}) {
            JpegFixtureOptions o;
            o.width = width;
            o.height = 18;
            o.subsampling = s;
            o.quality = 100; // strong colours: the clamps are reached
            cases.push_back({vorqa::test::describe(o), vorqa::test::makeJpegFixture(o)});
        }
    }
    for (const Case& c : cases) {
        // The switch is a global that the decoder reads, so it has to be back at false before the
        // second decode; otherwise the scalar path would be compared with itself and later tests
        // would run on it too.
        vorqa::yccScalarOnly = true;
        const DecodeOutcome scalar = vorqa::reference::jpegOutcome(c.bytes, 4096);
        vorqa::yccScalarOnly = false;
        expectSame(vorqa::reference::jpegOutcome(c.bytes, 4096), scalar, c.name);
    }
}

TEST(CodecSpeedJpeg, SuiteFixturesDecodeAsBefore)
{
    auto cases = filesIn("fuzz/seeds/jpeg_decoder");
    // The PNG fixture test reads this second folder as well, so a file of the other format has to
    // be turned down by both decoders in the same way.
    for (auto& c : filesIn("fuzz/corpus/bounded_decode")) cases.push_back(std::move(c));
    expectSameJpeg(cases);
}

// One block through both transforms: random coefficients at a magnitude, with or without AC.
TEST(CodecSpeedKernels, InverseTransformAsBefore)
{
    // Magnitudes go from nothing up to the limits of 16 bits for coefficients and table entries
    // alike, so their products range from 0 to beyond 2^29, and each pair of magnitudes gets 300
    // blocks, 75 of each zero pattern.
    std::mt19937 random(7);
    for (const int magnitude : {0, 1, 16, 256, 1024, 2048, 4096, 16384, 32767}) {
        for (const int tableMagnitude : {1, 16, 255, 4096, 32767}) {
            for (int round = 0; round < 300; ++round) {
                alignas(32) std::array<std::int16_t, 64> table{}, block{};
                const int zeros = round % 4; // 0: dense; 1: DC only; 2: first row and column; 3: sparse
                for (int i = 0; i < 64; ++i) {
                    // The remainder has 2 * tableMagnitude + 1 possible values, so the entry lies
                    // between minus and plus the magnitude. For 32767 that stops at -32767, which
                    // still fits the 16-bit type.
                    table[i] = static_cast<std::int16_t>(int(random() % (2 * tableMagnitude + 1)) - tableMagnitude);
                    const bool keep = zeros == 0 || i == 0 || (zeros == 2 && (i < 8 || i % 8 == 0)) ||
                                      (zeros == 3 && random() % 9 == 0);
                    if (keep && magnitude > 0) block[i] = static_cast<std::int16_t>(int(random() % (2 * magnitude + 1)) - magnitude);
                }
                alignas(32) std::array<std::uint8_t, 64> ours{}, reference{};
                // Scratch space handed to both transforms in turn: the second starts with whatever
                // the first left in it, so neither may count on finding zeros.
                std::array<std::int32_t, 64> work{};
                vorqa::quantizeAndInverse(table, block.data(), ours.data(), work.data());
                vorqa::reference::quantizeAndInverse(table, block.data(), reference.data(), work.data());
                ASSERT_EQ(ours, reference) << "magnitude " << magnitude << " table " << tableMagnitude << " round " << round;
            }
        }
    }
}

// Within the fast limit the 32-bit lanes, scalar and AVX2, give what the exact transform gives,
// also with whole rows and columns of zeros (where the transform takes its shortcut).
TEST(CodecSpeedKernels, FastTransformsEqualTheExactOne)
{
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        alignas(32) std::array<std::int32_t, 64> work{};
        // A third of the rounds use the full range in which the fast transforms must be exact. The
        // others use small ranges, where more results stay clear of the clamps at 0 and 255 and a
        // rounding difference would show.
        const int limit = round % 3 == 0 ? vorqa::inverseFastLimit : round % 3 == 1 ? 64 : 2048;
        for (int i = 0; i < 64; ++i) {
            // Picks rows and columns to leave at zero, in patterns that move on every 4 and every
            // 16 rounds. In round 4, for example, the rows with index 1 modulo 5 are cleared,
            // which are 1 and 6, and the columns with index 0 modulo 7, which are 0 and 7.
            const bool zeroRow = (round >> 2) % 5 == (i / 8) % 5, zeroColumn = (round >> 4) % 7 == (i % 8) % 7;
            if (!zeroRow && !zeroColumn && random() % 3 != 0) work[i] = int(random() % (2 * limit + 1)) - limit;
        }
        // Puts the DC value exactly on the limit, even if its row or column was cleared: round 0
        // gives the negative limit and round 11 the positive one.
        if (round % 11 == 0) work[0] = round % 2 ? vorqa::inverseFastLimit : -vorqa::inverseFastLimit;
        std::array<std::uint8_t, 64> exact{}, scalar{}, lanes{};
        vorqa::inverseBlockExact(work.data(), exact.data(), 8);
        vorqa::inverseBlockScalar32(work.data(), scalar.data(), 8);
        ASSERT_EQ(scalar, exact) << "round " << round;
        // The AVX2 transform reports whether it ran, and its output counts only then; otherwise
        // the round checks the scalar one alone.
        if (vorqa::inverseBlockAvx2(work.data(), lanes.data(), 8)) ASSERT_EQ(lanes, exact) << "round " << round;
    }
}

std::vector<Case> pngCases()
{
    using vorqa::test::PngSpec;
    std::vector<Case> cases;
    // Pairs of colour type and bit depth: the fifteen that the PNG standard permits.
    const std::pair<int, int> shapes[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                          {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    std::uint32_t seed = 1;
    for (const auto& [colorType, depth] : shapes) {
        for (const bool interlaced : {false, true}) {
            for (const bool transparency : {false, true}) {
                // At one bit per pixel, 37 pixels take 5 bytes with 3 spare bits at the end.
                // Interlaced, the 1x1 image has its pixel in the first pass and leaves the other
                // six empty.
                for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{37u, 23u}, std::pair{5u, 130u}}) {
                    PngSpec spec;
                    spec.width = w;
                    spec.height = h;
                    spec.colorType = colorType;
                    spec.bitDepth = depth;
                    spec.interlaced = interlaced;
                    spec.filterSeed = ++seed;
                    // The seed goes up once per size and there are three sizes, so the split into
                    // 17-byte IDAT chunks falls on the 37x23 image each time.
                    spec.imageDataPieceSize = seed % 3 == 0 ? 17 : 0;
                    spec.samples = vorqa::test::randomSamples(w, h, colorType, depth, seed, colorType == 3 ? 7 : 0);
                    if (colorType == 3) {
                        // 21 bytes make seven RGB entries, matching the 7 passed to randomSamples
                        // above.
                        for (int i = 0; i < 21; ++i) spec.palette.push_back(static_cast<std::uint8_t>(i * 11));
                    }
                    if (transparency) {
                        // The form of tRNS depends on the colour type: alpha values for the first
                        // three palette entries, one 16-bit gray level, or one 16-bit RGB colour.
                        // At 8 bits that colour is the first pixel's own, so at least one pixel
                        // matches it. Types 4 and 6 carry an alpha channel and may not have the
                        // chunk, so they are skipped.
                        if (colorType == 3) spec.transparency = {0, 128, 255};
                        else if (colorType == 0) spec.transparency = {0, 1};
                        else if (colorType == 2) spec.transparency = {0, spec.samples[0], 0, spec.samples[1], 0, spec.samples[2]};
                        else continue;
                    }
                    cases.push_back({"png-" + std::to_string(colorType) + "-" + std::to_string(depth) + "-" +
                                         std::to_string(interlaced) + std::to_string(transparency) + "-" +
                                         std::to_string(w) + "x" + std::to_string(h),
                                     vorqa::test::buildPng(spec)});
                }
            }
        }
    }
    // Large and flat: the inflated data of one input piece is far more than a row.
    PngSpec flat;
    flat.width = 3000;
    flat.height = 2000;
    flat.colorType = 2;
    flat.samples.assign(std::size_t(3000) * 2000 * 3, 90);
    flat.compressionLevel = 9;
    cases.push_back({"png-flat", vorqa::test::buildPng(flat)});
    PngSpec photo;
    photo.width = 700;
    photo.height = 500;
    photo.colorType = 6;
    photo.filterSeed = 3;
    photo.samples = vorqa::test::randomSamples(700, 500, 6, 8, 3);
    // Noise of 0 to 15 on a ramp of 0 to 96 stays at 111 or below, so the byte does not wrap. The
    // ramp's period of 97 is no multiple of the four channels, so it shifts from one pixel to the
    // next.
    for (std::size_t i = 0; i < photo.samples.size(); ++i) photo.samples[i] = static_cast<std::uint8_t>(photo.samples[i] / 16 + i % 97);
    cases.push_back({"png-photo", vorqa::test::buildPng(photo)});
    return cases;
}

void expectSamePng(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        expectSame(vorqa::reference::pngOutcome(c.bytes), vorqa::reference::referencePngOutcome(c.bytes), c.name);
    }
}

TEST(CodecSpeedPng, GeneratedFilesDecodeAsBefore)
{
    expectSamePng(pngCases());
}

// Image data changed with the checksums mended, so the inflater (not the CRC) meets the damage;
// and image data cut short.
TEST(CodecSpeedPng, DamagedImageDataAsBefore)
{
    std::vector<Case> cases;
    std::mt19937 random(5);
    for (const Case& c : pngCases()) {
        for (int k = 0; k < 4; ++k) {
            Bytes changed = c.bytes;
            // Walk to the first IDAT chunk, change a byte of its data and write its CRC again.
            std::size_t at = 8;
            while (at + 12 <= changed.size()) {
                // A PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte
                // CRC, so the next one starts length + 12 bytes further on. The first follows the
                // 8-byte signature.
                const std::size_t length = (std::size_t(changed[at]) << 24) | (std::size_t(changed[at + 1]) << 16) |
                                           (std::size_t(changed[at + 2]) << 8) | changed[at + 3];
                if (std::memcmp(changed.data() + at + 4, "IDAT", 4) == 0 && length > 0) {
                    // Round 0 takes the chunk's last byte, which belongs to the Adler-32 trailer
                    // when the image data is in one chunk. The other rounds hit any byte of it.
                    const std::size_t where = at + 8 + (k == 0 ? length - 1 : random() % length);
                    // Flipping one bit guarantees a change, where writing a random byte could put
                    // back the old value.
                    changed[where] = static_cast<std::uint8_t>(changed[where] ^ (1u << (random() % 8)));
                    // The rebuilt chunk has the same length as the old one, so it can be copied
                    // over it in place and the chunks behind it do not move.
                    const Bytes chunk = vorqa::test::pngChunk(
                        "IDAT", std::span<const std::uint8_t>(changed.data() + at + 8, length));
                    std::copy(chunk.begin(), chunk.end(), changed.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                }
                at += length + 12;
            }
            cases.push_back({c.name + "-changed" + std::to_string(k), std::move(changed)});
        }
    }
    // These files keep their old CRCs, so a changed byte inside a chunk can already be caught by
    // the chunk check.
    for (auto& c : damaged(pngCases(), 5, 2)) cases.push_back(std::move(c));
    expectSamePng(cases);
}

// Every filter, pixel size and row length around the vector steps, first rows (no previous) too,
// on random bytes and on bytes at the ends of their range, where Paeth's ties fall.
TEST(CodecSpeedPng, UnfilteringAsBefore)
{
    std::minstd_rand random(21);
    // The whole-byte pixel sizes PNG filters work with; pixels below 8 bits count as 1. Row
    // lengths are not rounded to them, so a row may be shorter than one pixel, such as 1 byte with
    // a pixel size of 8.
    for (const std::size_t bpp : {1, 2, 3, 4, 6, 8}) {
        for (std::size_t length = 1; length <= 90; ++length) {
            for (int round = 0; round < 12; ++round) {
                Bytes row(length), previous(length);
                for (std::size_t i = 0; i < length; ++i) {
                    row[i] = static_cast<std::uint8_t>(random());
                    // The later rounds draw the previous row from 0, 127 and 254. The bytes above
                    // and above-left are then equal about one time in three, which makes Paeth's
                    // estimate exactly the left byte.
                    previous[i] = static_cast<std::uint8_t>(round < 6 ? random() : (random() % 3) * 127);
                }
                for (int filter = 0; filter <= 4; ++filter) {
                    for (const bool first : {false, true}) {
                        // Unfiltering overwrites the row it is given, so both sides start from a
                        // fresh copy of the same filtered bytes.
                        Bytes ours = row, theirs = row;
                        vorqa::unfilterPngRow(filter, bpp, ours.data(), first ? nullptr : previous.data(), length);
                        vorqa::reference::unfilterPngRow(filter, bpp, theirs.data(), first ? nullptr : previous.data(), length);
                        ASSERT_EQ(ours, theirs) << "filter " << filter << " bpp " << bpp << " length " << length
                                                << (first ? " first row" : "");
                    }
                }
            }
        }
    }
    Bytes row(8, 0);
    // PNG defines filters 0 to 4; the next number must be refused with an exception.
    EXPECT_THROW(vorqa::unfilterPngRow(5, 1, row.data(), nullptr, row.size()), std::runtime_error);
}

// A zlib stream of stored blocks, so that every byte's place is known: header, blocks of at most
// 65,535 bytes, and the Adler-32 trailer (plus `adlerChange`, 0 for the true sum).
Bytes storedZlib(const Bytes& raw, std::uint8_t cmf, std::uint8_t flg, std::uint32_t adlerChange)
{
    Bytes out{cmf, flg};
    std::size_t at = 0;
    // The body runs once even for empty data, because a deflate stream needs at least one block
    // marked as final.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        out.push_back(at + n == raw.size() ? 1 : 0);
        // The block length and its complement, both low byte first: 60,000 is 0xEA60 and gives 60
        // EA 9F 15. The inflater checks one against the other.
        out.insert(out.end(), {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n), std::uint8_t(~n >> 8)});
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // The change is applied by exclusive or, so 0 keeps the true sum and 0x100 flips the lowest
    // bit of the third trailer byte. The trailer is stored high byte first.
    vorqa::test::appendBe32(out, static_cast<std::uint32_t>(adler32_z(1, raw.data(), raw.size())) ^ adlerChange);
    return out;
}

// A gray 8-bit PNG whose image data is `stream`, split into IDAT chunks at `cuts`.
Bytes grayPngOf(std::uint32_t width, std::uint32_t height, const Bytes& stream, std::vector<std::size_t> cuts)
{
    Bytes png(std::begin(vorqa::test::pngSignature), std::end(vorqa::test::pngSignature));
    auto put = [&png](const Bytes& chunk) { png.insert(png.end(), chunk.begin(), chunk.end()); };
    put(vorqa::test::pngChunk("IHDR", vorqa::test::ihdrData(width, height, 8, 0, 0)));
    // The end of the stream becomes the last cut. Cuts must be in ascending order and within the
    // stream; one that already lies at its end leaves an empty IDAT chunk behind it.
    cuts.push_back(stream.size());
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        put(vorqa::test::pngChunk("IDAT", std::span<const std::uint8_t>(stream).subspan(from, cut - from)));
        from = cut;
    }
    put(vorqa::test::pngChunk("IEND", {}));
    return png;
}

// The zlib wrapper at its edges: the trailer whole, wrong in any byte, cut short, split across
// IDAT chunks and across the inflater's 64 KiB input pieces, data after it; headers with a
// preset dictionary, a bad check, another method or too wide a window.
TEST(CodecSpeedPng, ZlibHeaderAndTrailerAsBefore)
{
    std::vector<Case> cases;
    const std::uint32_t width = 99, height = 600; // 60,000 bytes of rows
    Bytes raw;
    std::minstd_rand random(9);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter number, going through 0 to 4 in turn, and has 99 pixels
        // behind it, 100 bytes in all.
        raw.push_back(static_cast<std::uint8_t>(y % 5));
        for (std::uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<std::uint8_t>(random()));
    }
    int images = 0, refused = 0;
    // Stream lengths (60,011 + extra in one stored block) put the trailer before, across and
    // after the first 65,536 input bytes; the last has two blocks.
    for (const std::size_t extra : {0, 5525, 5526, 5527, 5528, 5529, 5600}) {
        // With 5525 extra bytes the stream is 65,536 long and the trailer ends exactly with the
        // first input piece. 5526 to 5528 push one, two and three of its bytes into the next
        // piece, and 5529 all four.
        Bytes data = raw;
        data.insert(data.end(), extra, 7); // inflated data beyond the rows is allowed
        for (const std::uint32_t change : {0u, 1u, 0x100u, 0x10000u, 0x1000000u}) {
            const Bytes stream = storedZlib(data, 0x78, 0x01, change);
            const std::string name = "zlib-" + std::to_string(stream.size()) + "-" + std::to_string(change);
            // Splits one to three bytes from the end tear the trailer apart, four puts it in a
            // chunk of its own, five and six take some data along with it, and zero leaves the
            // last chunk empty.
            for (std::size_t back = 0; back <= 6; ++back) {
                cases.push_back({name + "-split" + std::to_string(back), grayPngOf(width, height, stream, {stream.size() - back})});
            }
            cases.push_back({name + "-whole", grayPngOf(width, height, stream, {})});
            // The first four cuts take trailer bytes away, and the fifth also takes the last byte
            // of the stored data.
            for (std::size_t cut = 1; cut <= 5; ++cut) {
                const Bytes shorter(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(cut));
                cases.push_back({name + "-cut" + std::to_string(cut), grayPngOf(width, height, shorter, {})});
            }
            Bytes longer = stream;
            longer.insert(longer.end(), {1, 2, 3, 4, 5});
            // The second chunk holds the trailer's last two bytes and the five that follow the
            // stream, so the end of the stream falls inside a chunk.
            cases.push_back({name + "-after", grayPngOf(width, height, longer, {stream.size() - 2})});
        }
    }
    // The two header bytes, read as one big-endian number, must divide by 31: 0x7801 is 991 * 31,
    // while 0x7802 leaves a remainder. 0x881C divides too, but its upper four bits, 8, ask for a
    // 64 KiB window, twice the most that zlib allows.
    for (const auto& [cmf, flg] : {std::pair{0x78, 0x01}, std::pair{0x78, 0x20 | 0x1B}, std::pair{0x78, 0x02},
                                   std::pair{0x77, 0x1F}, std::pair{0x88, 0x1C}, std::pair{0x08, 0x1D}}) {
        const Bytes stream = storedZlib(raw, static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg), 0);
        // The splits fall between the two header bytes, behind the block's type byte, and before
        // the last byte of the complemented length.
        for (const std::size_t split : {std::size_t(1), std::size_t(3), std::size_t(6)}) {
            cases.push_back({"header-" + std::to_string(cmf) + "-" + std::to_string(flg) + "-" + std::to_string(split),
                             grayPngOf(width, height, stream, {split})});
        }
    }
    for (const Case& c : cases) {
        const DecodeOutcome ours = vorqa::reference::pngOutcome(c.bytes);
        expectSame(ours, vorqa::reference::referencePngOutcome(c.bytes), c.name);
        (ours.pixels.empty() ? refused : images) += 1;
    }
    // Two decoders that refused everything would also agree, so both outcomes must occur in
    // quantity among the 508 cases.
    EXPECT_GT(images, 50);
    EXPECT_GT(refused, 50);
}

TEST(CodecSpeedPng, SuiteFixturesDecodeAsBefore)
{
    auto cases = filesIn("fuzz/corpus/png_decoder");
    for (auto& c : filesIn("fuzz/corpus/bounded_decode")) cases.push_back(std::move(c));
    expectSamePng(cases);
}

} // namespace
