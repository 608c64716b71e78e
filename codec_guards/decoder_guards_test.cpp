/*
 * Pins down the decoder guards and the storage beneath them: exact refusal texts, exception
 * wrapping, reads at the end of input, row layout and memory use. The guard tests compare whole
 * messages, so a change of wording fails here. The memory tests read the process's own resident
 * size and therefore depend on Linux accounting; they widen or drop their bounds under
 * AddressSanitizer, whose shadow memory would distort the figures.
 */
#include "codec_guards/decoder_guards.h"
#include "platform/sanitizers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vorqa {
namespace {

// Turns the outcome into text so that one table can hold both kinds of row: an empty string means
// the size was accepted.
std::string refusal(std::int64_t w, std::int64_t h, std::int64_t limit)
{
    try {
        checkPixels(w, h, limit);
    } catch (const ImageException& e) {
        return e.message();
    }
    return "";
}

TEST(CheckPixels, LimitsAndDimensions)
{
    // The rows sit on both sides of each boundary. 16384x16384 equals the limit and passes, while
    // one more row is refused. The last two have products beyond 64 bits: 4294967296 squared is
    // 2^64, which would wrap to 0 and slip under a limit of 1 if the sides were multiplied.
    struct Row {
        std::int64_t w, h, limit;
        const char* text;
    } rows[] = {
        {16384, 16384, 268435456, ""},
        {16384, 16385, 268435456, "Image dimensions 16384x16385 exceed the maximum of 268435456 pixels"},
        {0, 10, 0, "Invalid image dimensions 0x10"},
        {10, -1, 100, "Invalid image dimensions 10x-1"},
        {100000, 100000, 0, ""},
        {100000, 100000, -5, ""},
        {10, 10, 100, ""},
        {10, 11, 100, "Image dimensions 10x11 exceed the maximum of 100 pixels"},
        {1, 4294967296LL * 4, 4294967296LL * 4, ""},
        {4294967296LL, 4294967296LL, 1, "Image dimensions 4294967296x4294967296 exceed the maximum of 1 pixels"},
        {4294967295LL, 4294967295LL, 268435456,
         "Image dimensions 4294967295x4294967295 exceed the maximum of 268435456 pixels"},
    };
    for (const auto& r : rows) EXPECT_EQ(refusal(r.w, r.h, r.limit), r.text) << r.w << "x" << r.h;
}

TEST(GuardDecode, PassesImageExceptionAndWrapsEverythingElse)
{
    // Both returns must deduce the same type, hence the explicit std::string at the end. An
    // exception other than ImageException would escape the lambda and fail the test.
    auto message = [](auto action) {
        try {
            guardDecode(action);
        } catch (const ImageException& e) {
            return e.message();
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([] { throw ImageException("Invalid Block"); }), "Invalid Block");
    EXPECT_EQ(message([] { throw std::out_of_range("index 7"); }), "Invalid image data: index 7");
    EXPECT_EQ(message([] { throw std::bad_alloc(); }), "Invalid image data: std::bad_alloc");
    // FormatError is not an ImageException, so it is wrapped too, and the prefix from its own
    // what() stays in the text.
    EXPECT_EQ(message([] { throw FormatError("x"); }), "Invalid image data: FormatException: x");
    // An int has no what(), so this reaches the catch-all branch with its fixed text.
    EXPECT_EQ(message([] { throw 42; }), "Invalid image data: unknown error");
    EXPECT_EQ(guardDecode([] { return 5; }), 5);
}

TEST(CheckEncode, RefusesImagesWithoutPixels)
{
    EXPECT_THROW(checkEncode(Image()), ImageException);
    EXPECT_THROW(checkEncode(Image(0, 5, 3)), ImageException);
    EXPECT_THROW(checkEncode(Image(5, 0, 3)), ImageException);
    try {
        checkEncode(Image(0, 5, 3));
    } catch (const ImageException& e) {
        EXPECT_EQ(e.message(), "Cannot encode an empty image");
    }
    EXPECT_NO_THROW(checkEncode(Image(1, 1, 1)));
}

TEST(ByteReader, EveryReadPastTheEndThrowsOutOfRange)
{
    // Three bytes: the first readUint16 leaves one, so a second must fail although a single byte
    // could still be read.
    ByteReader r(shareBytes({1, 2, 3}));
    EXPECT_EQ(r.readUint16(), 0x0102);
    EXPECT_THROW(r.readUint16(), std::out_of_range);
    EXPECT_EQ(r.position(), 2u); // a failed read does not move
    EXPECT_THROW(r.peek(1), std::out_of_range);
    EXPECT_EQ(r.readByte(), 3);
    EXPECT_THROW(r.readByte(), std::out_of_range);
    EXPECT_THROW(r.readBytes(1), std::out_of_range);
    // Offset 3, the end itself, is a legal seek target; 4 is the first that is refused.
    EXPECT_THROW(r.seek(4), std::out_of_range);
    // The largest count shows that the check compares with remaining() and does not add to the
    // position, where the sum would wrap to a small number.
    EXPECT_THROW(r.skip(SIZE_MAX), std::out_of_range);
    EXPECT_THROW(ByteReader().readUint32(), std::out_of_range);
}

// Row bits are width x channels x bits per sample, rounded up to whole bytes. Nine 1-bit samples
// need 2 bytes, and 3 x 3 samples of 4 bits make 36 bits, so 5 bytes.
TEST(Image, RowsAreUnpaddedAndPackedBelowEightBits)
{
    EXPECT_EQ(Image(3, 2, 3).rowStride(), 9u);
    EXPECT_EQ(Image(3, 2, 2, SampleFormat::uint16).rowStride(), 12u);
    EXPECT_EQ(Image(3, 2, 1, SampleFormat::uint1).rowStride(), 1u);
    EXPECT_EQ(Image(9, 2, 1, SampleFormat::uint1).rowStride(), 2u);
    EXPECT_EQ(Image(3, 1, 3, SampleFormat::uint4).rowStride(), 5u);
    EXPECT_THROW(Image(1, 1, 5), ImageException);
    Image a(2, 2, 4);
    a.data()[7] = 9;
    a.exif = ExifBlob({1, 2});
    Image b = a.clone();
    EXPECT_EQ(b.data()[7], 9);
    EXPECT_EQ(b.exif.bytes(), a.exif.bytes());
    // Equal contents at a different address: the clone has pixel storage of its own.
    EXPECT_NE(b.data(), a.data());
}

TEST(Image, HugeImageCommitsNoMemoryUntilWritten)
{
    rusage before{}, after{};
    // ru_maxrss is the peak resident size, in KiB on Linux, so the difference shows how far
    // creating the image raised that peak.
    getrusage(RUSAGE_SELF, &before);
    Image big(16384, 16384, 3); // 805 MB declared
    ASSERT_EQ(big.byteSize(), std::size_t(16384) * 16384 * 3);
    getrusage(RUSAGE_SELF, &after);
    // AddressSanitizer writes a shadow byte for every 8 allocated; the pixels themselves stay untouched.
    const long shadowKiB = addressSanitizerBuild ? long(big.byteSize() / 8 / 1024) : 0;
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024 + shadowKiB); // KiB
}

// Current resident size, unlike the peak from getrusage, so growth can be measured per block.
// Gives 0 when the VmRSS line is not found.
std::size_t residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoul skips the blanks before the number and stops at the unit after it.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}

// Blocks of several MiB are mapped on their own: zeroed, whole, and committing no more than they hold
// once written (a huge page is never taken for the part of the tail that lies outside the block).
TEST(Image, LargeBlocksAreZeroedAndCommitNoMoreThanTheyHold)
{
    // Sizes one byte short of, one byte past and one 4096-byte step past a whole number of MiB, so
    // the block's tail does not end on a huge page boundary.
    for (const std::size_t size : {std::size_t(8 << 20) - 1, std::size_t(9 << 20) + 1, std::size_t(24 << 20) + 4096}) {
        SCOPED_TRACE(size);
        const std::size_t before = residentKiB();
        ZeroedBytes block(size);
        ASSERT_EQ(block.size(), size);
        EXPECT_EQ(std::count(block.data(), block.data() + size, 0), static_cast<std::ptrdiff_t>(size));
        std::memset(block.data(), 0, size); // every page written, so committed
        block.data()[0] = 1;
        block.data()[size - 1] = 2;
        const std::size_t grown = residentKiB() - before;
        // Under AddressSanitizer the block comes from its allocator, with a shadow beside it.
        if (!addressSanitizerBuild) EXPECT_LE(grown, size / 1024 + 256); // a stray huge page would add up to 2048
        ZeroedBytes copy = block.clone();
        ZeroedBytes moved = std::move(block);
        EXPECT_EQ(moved.data()[size - 1], 2);
        EXPECT_EQ(copy.data()[0], 1);
        EXPECT_EQ(copy.data()[size - 1], 2);
        // Only the first and last bytes were set to nonzero values, which leaves size - 2 zeros in
        // the copy.
        EXPECT_EQ(std::count(copy.data(), copy.data() + size, 0), static_cast<std::ptrdiff_t>(size - 2));
    }
}

} // namespace
} // namespace vorqa
