/*
 * Checks the JPEG decoding kernels against results worked out by hand or by a slower reference.
 * The inverse transform is compared with a floating-point one, the nonzero mask with a bit-by-bit
 * loop, and the Huffman lookup with codes whose symbols follow from their number of leading ones.
 * The bit reader gets short hand-made byte strings that reach stuffed bytes, markers and the end
 * of the data. chain builds the tables for two of the lookup tests and for the tree-walk test.
 */
#include "codec_guards/jpeg_kernels.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vorqa {
namespace {

// A table of ones leaves the coefficients as they are, so the expected samples depend on the
// transform alone.
std::array<std::int16_t, 64> ones()
{
    std::array<std::int16_t, 64> t;
    t.fill(1);
    return t;
}

std::array<std::uint8_t, 64> transform(const std::array<std::int16_t, 64>& coefficients,
                                       const std::array<std::int16_t, 64>& table = ones())
{
    std::array<std::uint8_t, 64> samples{};
    std::array<std::int32_t, 64> work{};
    quantizeAndInverse(table, coefficients.data(), samples.data(), work.data());
    return samples;
}

TEST(Idct, DcOnlyBlocks)
{
    // A lone DC value moves each sample by dc / 8 from the mid level 128: 8 gives 129, -64 gives
    // 120. 1024 would give 256 and is clamped to 255.
    struct Row {
        std::int16_t dc;
        std::uint8_t sample;
    } rows[] = {{0, 128}, {8, 129}, {-64, 120}, {1024, 255}, {-1024, 0}, {32767, 255}, {-32768, 0}};
    for (const auto& r : rows) {
        std::array<std::int16_t, 64> block{};
        block[0] = r.dc;
        for (std::uint8_t s : transform(block)) ASSERT_EQ(s, r.sample) << r.dc;
    }
}

TEST(Idct, DequantisationUsesTheTableAndSaturates)
{
    std::array<std::int16_t, 64> block{};
    block[0] = 4;
    auto table = ones();
    table[0] = 2; // 4 x 2 = DC 8
    for (std::uint8_t s : transform(block, table)) EXPECT_EQ(s, 129);
    // extreme coefficients and table entries everywhere: every sample saturates, nothing wraps
    // into the wrong end
    block.fill(32767);
    // One product, 32767 x 32767, still fits a signed 32-bit integer, but the sum of three does
    // not, so plain sums would wrap.
    table.fill(32767);
    const auto samples = transform(block, table);
    for (std::uint8_t s : samples) EXPECT_TRUE(s == 0 || s == 255);
}

TEST(Idct, RandomBlocksWithinOneOfTheFloatTransform)
{
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> dc(-1000, 1000), ac(-120, 120), sparse(0, 3);
    int worst = 0;
    for (int n = 0; n < 10000; ++n) {
        std::array<std::int16_t, 64> block{};
        block[0] = std::int16_t(dc(random));
        // About a quarter of the AC coefficients are drawn, and their range shrinks by row: up to
        // 120 in row 0, 120 / 8 = 15 in row 7.
        for (int i = 1; i < 64; ++i) block[i] = sparse(random) == 0 ? std::int16_t(ac(random) / (1 + i / 8)) : 0;
        const auto ours = transform(block);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u) {
                        const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
                        sum += cu * cv * block[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                }
                // For DC alone both cosines are 1 and cu * cv is 0.5, so after the division by 4
                // the DC counts an eighth, as in the test above.
                const int expected = std::clamp(int(std::lround(128 + sum / 4)), 0, 255);
                worst = std::max(worst, std::abs(expected - int(ours[y * 8 + x])));
            }
        }
    }
    // worst covers all 640,000 samples, so a single one that is two levels off fails the test.
    EXPECT_LE(worst, 1);
}

TEST(ZigZag, MapsAndRefusesIndicesPast63)
{
    EXPECT_EQ(zigZagToNatural(0), 0);
    // The scan goes right to 1 and then down-left, so its third position is row 1, column 0:
    // natural index 8.
    EXPECT_EQ(zigZagToNatural(2), 8);
    EXPECT_EQ(zigZagToNatural(63), 63);
    EXPECT_THROW(zigZagToNatural(64), std::out_of_range);
    EXPECT_THROW(zigZagToNatural(-1), std::out_of_range);
}

// One code of each length 1..longest-1 and two of the longest: codes 0, 10, 110, ... 11..10, 11..11.
HuffmanTable chain(int longest)
{
    // counts[l - 1] is the number of codes of length l. Symbols are handed out in code order, so a
    // code with k leading ones carries 100 + k, up to 100 + longest for the code of ones alone.
    std::array<std::uint8_t, 16> counts{};
    for (int l = 1; l < longest; ++l) counts[l - 1] = 1;
    counts[longest - 1] = 2;
    std::vector<std::uint8_t> symbols;
    for (int i = 0; i <= longest; ++i) symbols.push_back(std::uint8_t(100 + i));
    return HuffmanTable(counts, symbols);
}

// The vector mask and the scalar one agree, and bit k is zig-zag position k.
TEST(ZigZag, NonzeroMaskFollowsZigZagOrder)
{
    std::minstd_rand random(8);
    for (int round = 0; round < 2000; ++round) {
        std::int16_t block[64];
        const unsigned density = round % 8;
        // -32768 has a zero low byte, so a mask that looked at low bytes alone would miss it. A
        // random value can also be cut down to 0, which is why expected is taken from the block
        // itself.
        for (auto& v : block) v = random() % 8 < density ? static_cast<std::int16_t>(random() % 3 == 0 ? -32768 : random()) : 0;
        std::uint64_t expected = 0;
        for (int k = 0; k < 64; ++k) {
            if (block[zigZagToNatural(k)] != 0) expected |= std::uint64_t(1) << k;
        }
        ASSERT_EQ(zigZagNonzeroMaskScalar(block), expected) << round;
        ASSERT_EQ(zigZagNonzeroMask(block), expected) << round;
    }
}

TEST(HuffmanLookup, NineBitCodesFillEveryEntry)
{
    HuffmanTable table = chain(9);
    const auto& lookup = table.lookup();
    // i stands for nine bits of the stream, and a short code owns each entry that begins with it.
    // 384 is 110000000: two leading ones, length 3, symbol 102, entry 3 * 256 + 102 = 870.
    for (int i = 0; i < 512; ++i) {
        int leadingOnes = 0;
        while (leadingOnes < 9 && (i >> (8 - leadingOnes)) & 1) ++leadingOnes;
        const int length = std::min(leadingOnes + 1, 9);
        const int symbol = 100 + (leadingOnes == 9 ? 9 : leadingOnes);
        ASSERT_EQ(lookup[i], length * 256 + symbol) << i;
    }
}

TEST(HuffmanLookup, LongerCodesLeaveExactlyTheirPrefixesZero)
{
    HuffmanTable table = chain(16);
    const auto& lookup = table.lookup();
    for (int i = 0; i < 511; ++i) EXPECT_NE(lookup[i], 0) << i;
    EXPECT_EQ(lookup[511], 0); // 111111111: only codes of 10 to 16 bits start so
    EXPECT_EQ(&table.lookup(), &lookup); // built once
    EXPECT_EQ(_buildLookup(table), lookup);
}

TEST(HuffmanLookup, UnusedPrefixesAreZero)
{
    std::array<std::uint8_t, 16> counts{};
    counts[1] = 2; // codes 00 and 01 only
    const std::uint8_t symbols[] = {5, 6};
    HuffmanTable table(counts, symbols);
    const auto& lookup = table.lookup();
    EXPECT_EQ(lookup[0], 2 * 256 + 5);
    // 0x80 is 010000000, the first index that starts with 01. From 0x100 on the top bit is 1,
    // which neither code has.
    EXPECT_EQ(lookup[0x80], 2 * 256 + 6);
    EXPECT_EQ(lookup[0x100], 0);
    EXPECT_EQ(lookup[511], 0);
}

TEST(HuffmanTableBuild, OverfullLevelOrShortSymbolsFail)
{
    std::array<std::uint8_t, 16> counts{};
    // One bit tells just two codes apart, so three codes of length 1 cannot exist.
    counts[0] = 3;
    const std::uint8_t three[] = {1, 2, 3};
    EXPECT_THROW(HuffmanTable(counts, three), ImageException);
    counts[0] = 2;
    const std::uint8_t one[] = {1};
    EXPECT_THROW(HuffmanTable(counts, one), ImageException);
}

TEST(BitReader, StuffedBytesAndMarkers)
{
    const std::uint8_t stuffed[] = {0xFF, 0x00, 0x80};
    JpegBitReader a(stuffed, 3, 0);
    // FF 00 stands for the data byte FF; the 00 is dropped, so the next bit is the top bit of
    // 0x80.
    EXPECT_EQ(a._receive(8), 0xFFu);
    EXPECT_EQ(a._readBit(), 1);
    EXPECT_EQ(a.position(), 3u);

    const std::uint8_t marker[] = {0xAB, 0xFF, 0xD0, 0x12};
    JpegBitReader b(marker, 4, 0);
    EXPECT_EQ(b._receive(8), 0xABu);
    EXPECT_EQ(b._receive(1), std::nullopt);
    EXPECT_EQ(b.position(), 1u); // the marker is left for the scan loop
    EXPECT_EQ(b._readBit(), -1);
    // To read on after a marker, the buffered state is cleared and the position moved past the
    // marker's two bytes, from 1 to 3.
    b.reset();
    b.setPosition(3);
    EXPECT_EQ(b._receive(8), 0x12u);

    // An FF with nothing after it gives no bits, and the position stays on it.
    const std::uint8_t lastFF[] = {0x12, 0xFF};
    JpegBitReader c(lastFF, 2, 0);
    EXPECT_EQ(c._receive(8), 0x12u);
    EXPECT_EQ(c._readBit(), -1);
    EXPECT_EQ(c.position(), 1u);
}

TEST(BitReader, ReceiveBeyondTheBufferGivesNothing)
{
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    JpegBitReader r(bytes, 5, 0);
    EXPECT_EQ(r._receive(255), std::nullopt); // a corrupt DC symbol's size
    EXPECT_EQ(r.bitCount(), 0);
    EXPECT_EQ(r._receiveAndExtend(200), 0);
    JpegBitReader s(bytes, 1, 0);
    EXPECT_EQ(s._receive(9), std::nullopt);
    JpegBitReader t(bytes, 5, 0);
    EXPECT_EQ(t._receive(32), 0x12345678u);
}

TEST(BitReader, ExtendFollowsT81)
{
    const std::uint8_t bits[] = {0b01110000, 0b10000000};
    JpegBitReader r(bits, 2, 0);
    // With s bits, a value v below 2^(s-1) stands for v - (2^s - 1). So 000 in three bits is 0 - 7
    // = -7, and 01 in two bits is 1 - 3 = -2.
    EXPECT_EQ(r._receiveAndExtend(1), -1); // 0
    EXPECT_EQ(r._receiveAndExtend(3), 7);  // 111
    EXPECT_EQ(r._receiveAndExtend(3), -7); // 000
    EXPECT_EQ(r._receiveAndExtend(0), 0);
    EXPECT_EQ(r._receiveAndExtend(2), -2); // 01, across the byte boundary
    JpegBitReader empty(bits, 0, 0);
    // The missing bit gives the same result as a 0 bit.
    EXPECT_EQ(empty._receiveAndExtend(1), -1); // no bit left
}

TEST(BitReader, HuffmanCodesLongerThanNineBitsWalkTheTree)
{
    HuffmanTable table = chain(16);
    // 1111111110 (10 bits) then 0 (1 bit), stuffed: FF 00 80 -> 11111111 10000000
    const std::uint8_t bytes[] = {0xFF, 0x00, 0x80};
    JpegBitReader r(bytes, 3, 0);
    // Nine ones select lookup entry 511, which is zero for this table, so the lookup alone cannot
    // answer. Nine leading ones then give symbol 109.
    EXPECT_EQ(r._decodeHuffman(&table), 109);
    EXPECT_EQ(r._decodeHuffman(&table), 100);
    EXPECT_THROW(r._decodeHuffman(nullptr), std::runtime_error);
    const std::uint8_t none[] = {0xFF, 0xD9};
    JpegBitReader end(none, 2, 0);
    EXPECT_EQ(end._decodeHuffman(&table), -1);
}

} // namespace
} // namespace vorqa
