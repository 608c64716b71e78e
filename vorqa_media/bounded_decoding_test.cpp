/*
 * Checks which inputs the bounded decoders turn into an image and, for those refused, how far they
 * got. Tables of generated files go through runTable, which compares the result and the change in
 * the count of decoders made. That count tells a file turned away by its header from one that a
 * decoder had to reject. Many rows sit exactly on a limit or one step past it.
 */
#include "vorqa_media/bounded_decoding.h"
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <gtest/gtest.h>

namespace vorqa {
namespace {

using test::Bytes;

// A 1-bit gray PNG of the given size whose image data is all zeros (small however large).
Bytes zeroPng(std::uint32_t width, std::uint32_t height, std::size_t padTo = 0)
{
    Bytes file(std::begin(test::pngSignature), std::end(test::pngSignature));
    auto add = [&file](const Bytes& chunk) { file.insert(file.end(), chunk.begin(), chunk.end()); };
    add(test::pngChunk("IHDR", test::ihdrData(width, height, 1, 0, 0)));
    // A 1-bit row takes its width rounded up to whole bytes plus one filter byte. For 12,000 x
    // 10,000 that is 1,501 bytes a row and 15,010,000 in total, which as zeros compresses to very
    // little.
    const std::uint64_t raw = static_cast<std::uint64_t>(height) * ((width + 7) / 8 + 1);
    add(test::pngChunk("IDAT", test::zlibZeros(raw)));
    add(test::pngChunk("IEND", {}));
    if (padTo > file.size()) file.resize(padTo, 0); // bytes after IEND are never read
    return file;
}

// The acTL chunk holds the number of frames, 2, and the number of plays, 0, and stands before the
// image data as the format requires.
Bytes twoFramePng()
{
    test::PngSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.samples = Bytes(16, 3);
    Bytes actl;
    test::appendBe32(actl, 2);
    test::appendBe32(actl, 0);
    spec.beforeImageData = {{"acTL", actl}};
    return test::buildPng(spec);
}

struct Row {
    const char* name;
    Bytes bytes;
    bool decodes;
    // False means the input was refused before a decoder was handed over for decoding, true that
    // one was made, even if it then gave no image.
    bool decoderMade;
};

void runTable(const std::vector<Row>& rows, std::optional<Image> (*decode)(std::span<const std::uint8_t>) noexcept)
{
    for (const Row& r : rows) {
        // The counter covers the whole process and is never reset, so a row looks at the
        // difference its own call makes.
        const std::uint64_t before = boundedDecodersMade();
        const auto image = decode(r.bytes);
        EXPECT_EQ(image.has_value(), r.decodes) << r.name;
        EXPECT_EQ(boundedDecodersMade() - before, r.decoderMade ? 1u : 0u) << r.name;
    }
}

TEST(BoundedDecode, ImageTable)
{
    test::PngSpec small;
    small.width = 5;
    small.height = 3;
    small.colorType = 2;
    small.samples = test::randomSamples(5, 3, 2, 8, 4);
    const Bytes png = test::buildPng(small);
    const Bytes jpeg = test::makeJpegFixture({});
    Bytes stale = png;
    // IEND takes the last 12 bytes and the IDAT checksum the 4 before it, so 20 from the end is
    // still IDAT data.
    stale[png.size() - 20] ^= 1; // inside IDAT: its checksum no longer matches
    // The first two bytes select the JPEG branch, where the header read fails. The PNG further on
    // is not searched for.
    Bytes jpegThenPng = {0xFF, 0xD8, 0x00, 0x01};
    jpegThenPng.insert(jpegThenPng.end(), png.begin(), png.end());
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, the least the header check
    // accepts. With 33 a decoder is made and finds no image data; with 32 none is made.
    Bytes ihdrHead(png.begin(), png.begin() + 33);

    // 12,000 x 10,000 is exactly the 120,000,000 pixels allowed, and 12,001 wide is 10,000 too
    // many. The side limit of 40,000 is tested separately with images whose area is small.
    const std::vector<Row> rows = {
        {"PNG", png, true, true},
        {"JPEG", jpeg, true, true},
        {"PNG 12,000 x 10,000", zeroPng(12000, 10000), true, true},
        {"PNG 12,001 x 10,000", zeroPng(12001, 10000), false, false},
        {"PNG 40,001 x 10", zeroPng(40001, 10), false, false},
        {"PNG 10 x 40,001", zeroPng(10, 40001), false, false},
        {"PNG 40,000 x 10", zeroPng(40000, 10), true, true},
        {"PNG width 0", zeroPng(0, 10), false, false},
        {"PNG of 33 bytes, cut after IHDR", ihdrHead, false, true},
        {"PNG of 32 bytes", Bytes(png.begin(), png.begin() + 32), false, false},
        {"animated PNG of two frames", twoFramePng(), false, true},
        {"PNG with a stale IDAT checksum", stale, false, true},
        {"FF D8 then a PNG", jpegThenPng, false, false},
        {"GIF", test::textBytes("GIF89a\x01\0\x01\0\0\0\0;"), false, false},
        {"WebP", test::encodeWebP(test::webpTestPixels(4, 4, 3, 1), 4, 4, 3, true), false, false},
        {"TIFF", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}, false, false},
        {"BMP", test::textBytes("BM\x3e\0\0\0\0\0\0\0\x36\0\0\0"), false, false},
        {"one byte", Bytes{0xFF}, false, false},
        {"empty", Bytes{}, false, false},
    };
    runTable(rows, decodeBoundedImage);
}

TEST(BoundedDecode, JpegMustBeACompleteDisplayJpeg)
{
    const Bytes jpeg = test::makeJpegFixture({});
    // Both damaged files are refused by the JPEG header read, before the decoder counts as made:
    // this one because its end was not seen, the next because its frame marker is neither C0 nor
    // C2.
    Bytes cut(jpeg.begin(), jpeg.end() - 2); // no end marker
    Bytes extended = jpeg;
    const std::size_t sof = test::findMarker(jpeg, 0xC0);
    ASSERT_NE(sof, SIZE_MAX);
    extended[sof + 1] = 0xC1;
    const std::vector<Row> rows = {
        {"complete", jpeg, true, true},
        {"cut before its end marker", cut, false, false},
        {"extended sequential frame", extended, false, false},
    };
    runTable(rows, decodeBoundedImage);
}

TEST(BoundedDecode, InputSizeLimitIsExact)
{
    // Zeros after IEND bring a tiny picture up to the limit, so the result depends on the input's
    // size alone.
    const Bytes exact = zeroPng(8, 8, ImageBounds::maxInputBytes);
    ASSERT_EQ(exact.size(), 167772160u);
    Bytes over = exact;
    over.push_back(0);
    runTable({{"exactly 160 MiB", exact, true, true}, {"one byte more", over, false, false}}, decodeBoundedImage);
}

TEST(BoundedDecode, WebPTable)
{
    const Bytes still = test::encodeWebP(test::webpTestPixels(9, 7, 4, 2), 9, 7, 4, false);
    const Bytes one = test::encodeAnimatedWebP({test::webpTestPixels(6, 5, 4, 1)}, 6, 5);
    const Bytes two = test::encodeAnimatedWebP({test::webpTestPixels(6, 5, 4, 1), test::webpTestPixels(6, 5, 4, 2)}, 6, 5);
    const Bytes lossless = test::encodeWebP(test::webpTestPixels(16, 16, 3, 5), 16, 16, 3, true);
    // Skipping 12 bytes drops the RIFF header of the finished file; its image chunk then follows a
    // new VP8X chunk, and webpFile wraps both again.
    Bytes wideChunks = test::webpChunk("VP8X", test::vp8xPayload(40001, 1, 0));
    wideChunks.insert(wideChunks.end(), lossless.begin() + 12, lossless.end());
    Bytes edgeChunks = test::webpChunk("VP8X", test::vp8xPayload(40000, 1, 0));
    edgeChunks.insert(edgeChunks.end(), lossless.begin() + 12, lossless.end());

    // Unlike PNG, WebP has only its file header checked beforehand. An oversized canvas therefore
    // shows up after the decoder is made, in the size it reports.
    const std::vector<Row> rows = {
        {"still", still, true, true},
        {"animated, one frame", one, true, true},
        {"animated, two frames", two, false, true},
        {"40,001 wide", test::webpFile(wideChunks), false, true},
        // Within the bounds but not what the bitstream holds: libwebp refuses, no image.
        {"40,000 wide canvas over a 16 x 16 bitstream", test::webpFile(edgeChunks), false, true},
        {"no image chunk", test::webpFile(test::webpChunk("ABCD", Bytes(4, 0))), false, true},
        {"PNG", zeroPng(4, 4), false, false},
        {"11 bytes", Bytes(still.begin(), still.begin() + 11), false, false},
    };
    runTable(rows, decodeBoundedWebP);
    // The table tells only whether an image came out, so this looks at its width and its alpha
    // channel too.
    const auto image = decodeBoundedWebP(still);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 9u);
    EXPECT_EQ(image->channels(), 4);
}

} // namespace
} // namespace vorqa
