/*
 * Checks the lazy stream against data whose inflated form is known. Bytes must match whichever way
 * they are read, the buffer must stay small on forward reads, and the end of the data, dropped
 * positions, closing and corrupt input must each show in their own way. Buffer size is observed
 * through windowCapacity, and profile runs through a process-wide counter.
 */
#include "codec_guards/chunked_inflate.h"
#include "codec_guards/decode_window.h"
#include "codec_guards/image.h"
#include "platform/errors.h"
#include "testsupport/codec_fixtures.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

namespace vorqa {
namespace {

using test::Bytes;

std::shared_ptr<const Bytes> shared(Bytes bytes)
{
    return std::make_shared<const Bytes>(std::move(bytes));
}

// Compressible but not trivial: runs of a few values with random lengths.
Bytes patternedData(std::size_t size, std::uint32_t seed)
{
    // mt19937 gives the same sequence for the same seed, so two calls with equal arguments return
    // equal data. The profile test relies on this for its expected bytes.
    std::mt19937 random(seed);
    Bytes data(size);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t run = 1 + random() % 64;
        const auto value = static_cast<std::uint8_t>(random() % 7);
        for (std::size_t k = 0; k < run && i < size; ++k) data[i++] = value;
    }
    return data;
}

struct CountingSink final : InflateSink {
    std::size_t total = 0;
    void writeBytes(const std::uint8_t*, std::size_t count) override { total += count; }
};

// Runs the decoder without a window and with a fresh sink for each call, so total is one call's
// output. The forward-reading test measures the window against the result.
std::size_t largestChunkOutput(const std::shared_ptr<const Bytes>& compressed)
{
    NativeChunkDecoder decoder(compressed);
    std::size_t largest = 0;
    for (;;) {
        CountingSink sink;
        if (!decoder.decodeChunk(sink)) break;
        largest = std::max(largest, sink.total);
    }
    return largest;
}

// Reads straight into the reader's buffer give the same bytes as views, in pieces of any size
// and mixed with reads through the window, and keep the window at its first size; what went
// straight is read past, and the data's end shows as a short count.
TEST(DecodeWindow, ReadsIntoTheCallersBufferHoldNothing)
{
    const Bytes data = patternedData(3'000'000, 4);
    const auto compressed = shared(test::zlibCompress(data));
    InputDecodeStream root = ZLibDecoder::decodeLazy(compressed);
    std::mt19937 random(2);
    std::size_t offset = 0;
    while (offset < data.size()) {
        Bytes piece(1 + random() % 40000);
        const std::size_t expected = std::min(piece.size(), data.size() - offset);
        std::size_t got = 0;
        // About one read in four goes through the window, so straight reads also start while bytes
        // are still held.
        if (random() % 4 == 0) {
            got = root.readBytes(piece.size()).copyTo(piece);
        } else {
            got = root.readInto(piece);
        }
        ASSERT_EQ(got, expected) << "at " << offset;
        ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got),
                               data.begin() + static_cast<std::ptrdiff_t>(offset)))
            << "at " << offset;
        offset += got;
    }
    // The window must still have its starting size: no read is longer than 40000 bytes, and old
    // bytes are dropped before it grows.
    EXPECT_EQ(root.windowCapacity(), 65536u);
    // The marker value shows that a read at the end of the data leaves the destination untouched.
    std::uint8_t past = 9;
    EXPECT_EQ(root.readInto({&past, 1}), 0u);
    EXPECT_EQ(past, 9);
    root.closeSync();

    // Bytes skipped by a view go through the window; those read straight are read past.
    InputDecodeStream again = ZLibDecoder::decodeLazy(compressed);
    InputDecodeStream skipped = again.readBytes(100);
    // A window of 65536 bytes holds at most 65436 from position 100, so part of these 70000 is
    // inflated straight. The window then restarts at 70100, which puts the first view's positions
    // 0 to 99 out of reach.
    Bytes next(70000);
    ASSERT_EQ(again.readInto(next), next.size());
    EXPECT_TRUE(std::equal(next.begin(), next.end(), data.begin() + 100));
    InputDecodeStream early = skipped.readBytes(10);
    EXPECT_THROW(early.copyTo(std::span(&past, 1)), ArchiveException);
    again.closeSync();
}

TEST(DecodeWindow, ForwardReadingHoldsAboutOneChunksOutput)
{
    const std::size_t size = 100'000'000;
    const Bytes data = patternedData(size, 7);
    const auto compressed = shared(test::zlibCompress(data));
    ASSERT_GT(compressed->size(), 3 * NativeChunkDecoder::inputChunkSize);
    const std::size_t chunkOutput = largestChunkOutput(compressed);

    InputDecodeStream root = ZLibDecoder::decodeLazy(compressed);
    Bytes piece(1024);
    std::size_t offset = 0;
    std::size_t largestCapacity = 0;
    while (!root.isEOS()) {
        InputDecodeStream view = root.readBytes(piece.size());
        // The last view comes up short: 100,000,000 leaves 256 after whole pieces of 1024, so n is
        // 256 while the root moves on to 100,000,768, where isEOS is true.
        const std::size_t n = view.copyTo(piece);
        ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + n, data.begin() + offset)) << "at " << offset;
        offset += n;
        largestCapacity = std::max(largestCapacity, root.windowCapacity());
    }
    EXPECT_EQ(offset, size);
    // Growth at least doubles the buffer, hence the factor of two; 1024 is the piece being read.
    // The next check covers the case of a chunk output that is itself near the whole size.
    EXPECT_LE(largestCapacity, 2 * chunkOutput + 1024);
    EXPECT_LT(largestCapacity, size / 4);
    root.closeSync();
}

TEST(DecodeWindow, DroppedPositionRaisesOnlyAfterCompaction)
{
    const Bytes data = patternedData(3'000'000, 3);
    const auto compressed = shared(test::zlibCompress(data));

    // Before any compaction the early position is still held.
    {
        InputDecodeStream root = ZLibDecoder::decodeLazy(compressed);
        EXPECT_EQ(root.readByte(), data[0]); // the first read fills the window's 65,536 bytes
        root.readBytes(9);
        InputDecodeStream early = root.readBytes(1);
        // The root stands at 11 after 1 + 9 + 1 bytes, so this takes it to 60000, still inside the
        // first 65536. Nothing has been dropped, and position 10 stays readable.
        root.readBytes(60'000 - 11);
        EXPECT_EQ(root.readByte(), data[60'000]);
        EXPECT_EQ(early.toUint8List(), Bytes{data[10]});
        root.closeSync();
    }
    // Reading on far enough makes the window compact past it.
    InputDecodeStream root = ZLibDecoder::decodeLazy(compressed);
    root.readBytes(10);
    InputDecodeStream early = root.readBytes(1);
    root.readBytes(200'000 - 11);
    root.readByte();
    // The empty copy inflates nothing and only sets the drop mark to 200001. The root jumps to
    // 2,700,001, and the loop reads on from there.
    root.readBytes(2'500'000).copyTo(std::span<std::uint8_t>());
    Bytes piece(4096);
    while (!root.isEOS()) root.readBytes(piece.size()).copyTo(piece);
    try {
        early.toUint8List();
        FAIL() << "expected ArchiveException";
    } catch (const ArchiveException& e) {
        // Searching backwards from 0 can match only at the front, so this is a prefix check. The
        // held count and start depend on how the decoder cuts its output and are left out.
        EXPECT_EQ(std::string(e.what()).rfind("Position 10 of the decoded data has already been read past, only the "
                                              "last ",
                                              0),
                  0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(" are still held"), std::string::npos);
    }
    root.closeSync();
}

TEST(DecodeWindow, EndOfDataReadsZeroAndShortViews)
{
    const Bytes data = {1, 2, 3, 4, 5, 6};
    InputDecodeStream root = ZLibDecoder::decodeLazy(shared(test::zlibCompress(data)));
    root.readBytes(2);
    // The view claims positions 2 to 11 of six bytes, so copying gives four, while its length
    // stays at the 10 asked for.
    InputDecodeStream view = root.readBytes(10);
    EXPECT_EQ(view.toUint8List(), (Bytes{3, 4, 5, 6}));
    EXPECT_EQ(view.length(), 10u);
    EXPECT_TRUE(root.isEOS()); // position 12, past the data
    InputDecodeStream tail = ZLibDecoder::decodeLazy(shared(test::zlibCompress(data)));
    tail.readBytes(6);
    EXPECT_TRUE(tail.isEOS());
    EXPECT_EQ(tail.readByte(), 0);
    // A view's isEOS is its own length once that is reached, whatever data follows.
    InputDecodeStream other = ZLibDecoder::decodeLazy(shared(test::zlibCompress(data)));
    InputDecodeStream two = other.readBytes(2);
    EXPECT_FALSE(two.isEOS());
    EXPECT_EQ(two.readByte(), 1);
    EXPECT_EQ(two.readByte(), 2);
    EXPECT_TRUE(two.isEOS());
    EXPECT_EQ(two.readByte(), 0);
    // A view may claim far more than the data holds; copying it out takes only what there is.
    InputDecodeStream huge = ZLibDecoder::decodeLazy(shared(test::zlibCompress(data))).readBytes(std::uint64_t(1) << 50);
    EXPECT_EQ(huge.toUint8List(), data);
    // A view of a view is limited by what its parent has left.
    InputDecodeStream inner = other.readBytes(3).readBytes(100);
    EXPECT_EQ(inner.length(), 3u);
    EXPECT_EQ(inner.toUint8List(), (Bytes{3, 4, 5}));
}

TEST(DecodeWindow, CloseOnViewKeepsWindowCloseOnRootFreesIt)
{
    const Bytes data = patternedData(1000, 1);
    InputDecodeStream root = ZLibDecoder::decodeLazy(shared(test::zlibCompress(data)));
    InputDecodeStream view = root.readBytes(100);
    // This view starts at 0 like the root; its length alone makes closeSync leave the window as it
    // is.
    view.closeSync();
    EXPECT_GT(root.windowCapacity(), 0u);
    EXPECT_EQ(view.toUint8List(), Bytes(data.begin(), data.begin() + 100));
    InputDecodeStream later = root.readBytes(100);
    // Takes the root to 5200, past the 1000 bytes. Closing moves the window's start to the end of
    // what was inflated, so a root left at 200 could throw from isEOS instead of reporting the
    // end.
    root.readBytes(5000);
    root.closeSync();
    EXPECT_EQ(root.windowCapacity(), 0u);
    // A view that outlives the close shares the window safely: its held bytes are gone.
    EXPECT_THROW(view.toUint8List(), ArchiveException);
    EXPECT_THROW(later.toUint8List(), ArchiveException);
    EXPECT_TRUE(root.isEOS());
    EXPECT_EQ(root.readByte(), 0);
    EXPECT_TRUE(ZLibDecoder::decodeLazy(shared(test::zlibCompress(data))).readBytes(0).toUint8List().empty());
}

TEST(DecodeWindow, RootRefusesUnboundedCopy)
{
    InputDecodeStream root = ZLibDecoder::decodeLazy(shared(test::zlibCompress(Bytes{1, 2, 3})));
    EXPECT_THROW(root.toUint8List(), StateError);
}

TEST(DecodeWindow, TrailingGarbageEndsTheDataWithoutHanging)
{
    const Bytes data = patternedData(200'000, 5);
    Bytes compressed = test::zlibCompress(data);
    const Bytes garbage(300'000, 0xAB); // spans several input pieces
    compressed.insert(compressed.end(), garbage.begin(), garbage.end());
    InputDecodeStream root = ZLibDecoder::decodeLazy(shared(compressed));
    // Asks for five times the data, so the read has to run up to the garbage and must stop there
    // with just the 200,000 bytes.
    EXPECT_EQ(root.readBytes(1'000'000).toUint8List(), data);
    EXPECT_TRUE(root.isEOS());
    root.closeSync();
}

TEST(DecodeWindow, TruncatedStreamEndsEarlyWithoutError)
{
    const Bytes data = patternedData(500'000, 9);
    Bytes compressed = test::zlibCompress(data);
    // A cut input counts as an early end: what could be inflated must be a true prefix. The empty
    // input at the end of the test is the extreme case.
    compressed.resize(compressed.size() / 2);
    InputDecodeStream root = ZLibDecoder::decodeLazy(shared(compressed));
    const Bytes got = root.readBytes(data.size()).toUint8List();
    EXPECT_LT(got.size(), data.size());
    EXPECT_GT(got.size(), 0u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    EXPECT_TRUE(root.isEOS());
    EXPECT_TRUE(ZLibDecoder::decodeLazy(shared({})).isEOS());
}

TEST(DecodeWindow, CorruptStreamRaisesZlibsFormatError)
{
    struct Case {
        const char* name;
        Bytes compressed;
        const char* message;
    };
    Bytes badBlock = test::zlibCompress(patternedData(1000, 2));
    // The zlib header takes two bytes, so byte 2 opens the first deflate block, and its bits 1 and
    // 2 hold the block type.
    badBlock[2] |= 0x06; // BTYPE 3, a reserved block type
    Bytes badHeader = test::zlibCompress(Bytes{1, 2, 3});
    badHeader[0] = 0x79;
    // FDICT set: the stream asks for a preset dictionary.
    Bytes dictionary = {0x78, 0x20 | 0x1F, 0, 0, 0, 1, 0x03, 0x00};
    // The two header bytes, read as a big-endian number, must be a multiple of 31. 0x7820 is
    // 30752, already 31 * 992, so 31 is added and gives 0x783F, 31 * 993. A header that failed
    // this check would be rejected before the dictionary flag mattered.
    dictionary[1] = static_cast<std::uint8_t>(0x20 | (31 - ((0x78 * 256 + 0x20) % 31)));
    const Case cases[] = {
        {"reserved block type", badBlock, "invalid block type"},
        {"bad header", badHeader, ""},
        {"preset dictionary", dictionary, "need dictionary"},
    };
    for (const Case& c : cases) {
        InputDecodeStream root = ZLibDecoder::decodeLazy(shared(c.compressed));
        try {
            root.readBytes(10'000).toUint8List();
            ADD_FAILURE() << c.name << ": expected FormatError";
        } catch (const FormatError& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << c.name << ": " << e.message();
        }
        root.closeSync();
    }
}

TEST(DecodeWindow, ProfileInflationStopsAtSixteenMebibytes)
{
    const Bytes twenty = test::zlibCompress(patternedData(20u << 20, 11));
    const Bytes expected = patternedData(20u << 20, 11);
    // The counter covers the whole process and other code may have raised it, so only differences
    // are compared.
    const std::uint64_t before = inflatedProfileCount();
    const Bytes got = inflateProfile(twenty);
    EXPECT_EQ(got.size(), maxInflatedProfileBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    EXPECT_EQ(inflatedProfileCount(), before + 1);

    const Bytes gib = test::zlibZeros(std::uint64_t(1) << 30);
    const Bytes zeros = inflateProfile(gib);
    EXPECT_EQ(zeros.size(), maxInflatedProfileBytes);
    EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](std::uint8_t b) { return b == 0; }));

    // Through the image's profile: inflated once, then kept.
    IccProfile profile{"p", IccProfile::Compression::deflate, twenty};
    const std::uint64_t beforeProfile = inflatedProfileCount();
    // The first call inflates and sets compression to none; the second returns the same bytes and
    // must leave the counter alone.
    EXPECT_EQ(profile.decompressed(), got);
    EXPECT_EQ(profile.compression, IccProfile::Compression::none);
    EXPECT_EQ(profile.decompressed(), got);
    EXPECT_EQ(inflatedProfileCount(), beforeProfile + 1);
    IccProfile bomb{"z", IccProfile::Compression::deflate, gib};
    EXPECT_EQ(bomb.decompressed().size(), maxInflatedProfileBytes);
    EXPECT_EQ(bomb.decompressed().size(), maxInflatedProfileBytes);
    EXPECT_EQ(inflatedProfileCount(), beforeProfile + 2);
    IccProfile plain{"n", IccProfile::Compression::none, {1, 2}};
    EXPECT_EQ(plain.decompressed(), (Bytes{1, 2}));

    const Bytes small = {9, 8, 7};
    EXPECT_EQ(inflateProfile(test::zlibCompress(small)), small);
    Bytes corrupt = test::zlibCompress(patternedData(1000, 2));
    corrupt[2] |= 0x06;
    EXPECT_THROW(inflateProfile(corrupt), FormatError);
    IccProfile broken{"b", IccProfile::Compression::deflate, corrupt};
    // A failed inflation must leave the profile as it was, still marked deflate and with its
    // compressed bytes.
    EXPECT_THROW(broken.decompressed(), FormatError);
    EXPECT_EQ(broken.compression, IccProfile::Compression::deflate);
    EXPECT_EQ(broken.bytes, corrupt);
}

} // namespace
} // namespace vorqa
