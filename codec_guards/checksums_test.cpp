/*
 * Holds the vectorised sums against zlib's adler32_z and crc32_z, which serve as the truth. The
 * first test varies the data, start state, length and offset independently, and compares the
 * vector hooks only when they report that they ran. The second carries both running sums through
 * pieces of random size and expects the result of one call over the whole buffer.
 */
#include "codec_guards/checksums.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace vorqa {
namespace {

// Every length around the vector widths and block limits, from every start state that matters
// (the largest sums too), on random bytes and on all-0xFF bytes, which push the sums hardest.
TEST(Checksums, EqualZlibOnEveryPathAndLength)
{
    std::minstd_rand random(11);
    std::vector<std::uint8_t> noise(70000), full(70000, 0xFF);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (const std::size_t n : {5535, 5536, 5552, 5553, 11104, 11105, 65536, 69999}) lengths.push_back(n);
    for (const auto* data : {&noise, &full}) {
        // The two Adler-32 halves of 0xFFF0FFF0 are both 65520, the largest remainder modulo
        // 65521, so a sum reduced too late would overflow soonest from there. The same four values
        // also serve as CRC start states.
        for (const std::uint32_t start : {1u, 0u, 0xFFF0FFF0u, 0x12345678u}) {
            for (const std::size_t n : lengths) {
                for (const std::size_t offset : {std::size_t(0), std::size_t(3)}) {
                    const std::span<const std::uint8_t> bytes(data->data() + offset, n);
                    SCOPED_TRACE(testing::Message() << "length " << n << " offset " << offset << " start " << start);
                    const auto adler = static_cast<std::uint32_t>(adler32_z(start, bytes.data(), n));
                    const auto crc = static_cast<std::uint32_t>(crc32_z(start, bytes.data(), n));
                    EXPECT_EQ(adler32Of(start, bytes), adler);
                    EXPECT_EQ(crc32Of(start, bytes), crc);
                    std::uint32_t sum = 0;
                    if (adler32Vector(start, bytes, sum)) EXPECT_EQ(sum, adler);
                    if (crc32Vector(start, bytes, sum)) EXPECT_EQ(sum, crc);
                }
            }
        }
    }
}

TEST(Checksums, PiecewiseEqualsWhole)
{
    std::minstd_rand random(3);
    std::vector<std::uint8_t> bytes(1 << 20);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    std::uint32_t adler = 1, crc = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        // A piece may come out empty, which must leave both sums as they were; the minimum ends
        // the last piece exactly at the buffer's end.
        const std::size_t n = std::min<std::size_t>(random() % 20000, bytes.size() - at);
        adler = adler32Of(adler, std::span(bytes).subspan(at, n));
        crc = crc32Of(crc, std::span(bytes).subspan(at, n));
        at += n;
    }
    EXPECT_EQ(adler, static_cast<std::uint32_t>(adler32_z(1, bytes.data(), bytes.size())));
    EXPECT_EQ(crc, static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size())));
}

} // namespace
} // namespace vorqa
