/*
 * Checks the encoder by decoding or parsing what it writes and comparing that with the source
 * image. Pixel tests go through the project's own decoder, and the round trip also through a
 * second one, with tolerances for JPEG loss. Header tests read the markers back to confirm
 * sampling, EXIF and ICC content, including sizes exactly at and one byte over the limits. The
 * last test covers inputs that must end in an ImageException.
 */
#include "codec_guards/jpeg_encoder.h"

#include "codec_guards/jpeg_decoder.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <jpeglib.h>

namespace vorqa {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Slow ramps in red and green and a diagonal ramp in blue keep the coding loss small, so tight
// tolerances are usable. With w = 61, red runs from 0 at x = 0 to 255 at x = 60.
Image gradient(std::uint32_t w, std::uint32_t h)
{
    Image image(w, h, 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.row(y) + x * 3;
            // The max keeps the divisor at one or more for an image one pixel wide.
            p[0] = std::uint8_t(x * 255 / std::max(1u, w - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1u, h - 1));
            p[2] = std::uint8_t((x + y) % 256);
        }
    return image;
}

int maxDifference(const Image& a, const Image& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.channels() != 3 || b.channels() != 3) return -1;
    int worst = 0;
    for (std::size_t i = 0; i < a.byteSize(); ++i) worst = std::max(worst, std::abs(int(a.data()[i]) - int(b.data()[i])));
    return worst;
}

Image ours(const Bytes& jpeg)
{
    JpegDecoder decoder;
    decoder.startDecode(shareBytes(jpeg));
    return std::move(*decoder.decodeFrame(0));
}

TEST(JpegEncoder, RoundTripsThroughBothDecoders)
{
    for (int quality : {95, 86, 88, 78}) {
        const Image source = gradient(61, 37);
        const Bytes jpeg = JpegEncoder(quality).encode(source);
        const Image back = ours(jpeg);
        // Coarser quantization at lower quality loses more, so only quality 95 is held to 8 levels
        // and the other three get 16.
        EXPECT_LE(maxDifference(source, back), quality >= 90 ? 8 : 16) << quality;
        const auto oracle = test::oracleDecode(jpeg);
        // Sizes are asserted first because the loop below indexes the source by the oracle's byte
        // count.
        ASSERT_EQ(oracle.width, 61);
        int worst = 0;
        for (std::size_t i = 0; i < oracle.rgb.size(); ++i) worst = std::max(worst, std::abs(int(oracle.rgb[i]) - int(source.data()[i])));
        EXPECT_LE(worst, quality >= 90 ? 8 : 16) << quality;
    }
}

TEST(JpegEncoder, HeaderIsBaseline444JfifWithExifAndIcc)
{
    Image image = gradient(20, 10);
    // Orientation 6 swaps the sides, which is why the 20x10 source is expected to decode 10 pixels
    // wide at the end of this test.
    image.exif.setOrientation(6);
    // At 65,519 profile bytes per APP2 segment, 200,000 bytes need four segments, so reading the
    // profile back also checks that the chunks join up.
    image.iccProfile = IccProfile{"", IccProfile::Compression::none, Bytes(200000, 0x5A)};
    const Bytes jpeg = JpegEncoder(95).encode(image);
    const auto facts = test::readHeaderFacts(jpeg);
    EXPECT_EQ(facts.components, 3);
    EXPECT_EQ(facts.colourSpace, JCS_YCbCr);
    // A 1x1 factor on every component means that chroma is not subsampled.
    for (const auto& [h, v] : facts.sampling) EXPECT_EQ(std::pair(h, v), std::pair(1, 1));
    EXPECT_TRUE(facts.jfif);
    ASSERT_EQ(facts.app1.size(), 1u);
    Bytes expected{'E', 'x', 'i', 'f', 0, 0};
    expected.insert(expected.end(), image.exif.bytes().begin(), image.exif.bytes().end());
    EXPECT_EQ(facts.app1[0], expected);
    ASSERT_TRUE(facts.icc);
    EXPECT_EQ(*facts.icc, image.iccProfile->bytes);
    EXPECT_EQ(test::findMarker(jpeg, 0xC0) != SIZE_MAX, true); // baseline frame
    // our decoder applies the orientation it wrote
    EXPECT_EQ(ours(jpeg).width(), 10u);
}

TEST(JpegEncoder, ProfileAndExifCaps)
{
    Image image = gradient(8, 8);
    image.iccProfile = IccProfile{"", IccProfile::Compression::none, Bytes(JpegEncoder::maxIccBytes)};
    // 65,519 is not a multiple of 253, so neighbouring chunks begin with different values (0, then
    // 245), and chunks in the wrong order would fail the comparison.
    for (std::size_t i = 0; i < image.iccProfile->bytes.size(); ++i) image.iccProfile->bytes[i] = std::uint8_t(i % 253);
    auto facts = test::readHeaderFacts(JpegEncoder(86).encode(image));
    ASSERT_TRUE(facts.icc);
    // 255 * 65,519, the largest profile the one-byte chunk count can carry.
    EXPECT_EQ(facts.icc->size(), 16707345u);
    EXPECT_EQ(*facts.icc, image.iccProfile->bytes);
    // One byte more drops the whole profile rather than cutting it short, so no APP2 segment may
    // remain.
    image.iccProfile->bytes.push_back(1);
    facts = test::readHeaderFacts(JpegEncoder(86).encode(image));
    EXPECT_FALSE(facts.icc);
    EXPECT_EQ(facts.app2Count, 0);

    Image withExif = gradient(8, 8);
    Bytes blob(ExifBlob::maxSize, 0);
    // A big-endian TIFF header: "MM", the number 42, and offset 8 for the first directory.
    blob[0] = 'M', blob[1] = 'M', blob[3] = 42, blob[7] = 8;
    withExif.exif = ExifBlob(blob);
    facts = test::readHeaderFacts(JpegEncoder(86).encode(withExif));
    ASSERT_EQ(facts.app1.size(), 1u);
    // The blob plus the six-byte "Exif" prefix. With the two length bytes this reaches 65,535, the
    // most a 16-bit segment length can state.
    EXPECT_EQ(facts.app1[0].size(), 65533u);
    blob.push_back(0);
    withExif.exif = ExifBlob(blob);
    facts = test::readHeaderFacts(JpegEncoder(86).encode(withExif));
    EXPECT_TRUE(facts.app1.empty());
}

TEST(JpegEncoder, InputFormatsBecomeEightBitRgb)
{
    // Each fill makes the whole image one colour, so a single pixel is enough to check the
    // conversion.
    struct Row {
        const char* name;
        int channels;
        SampleFormat format;
        std::function<void(Image&)> fill;
        std::array<int, 3> rgb;
    };
    // In the packed rows, 0xAA holds four 2-bit samples of 2, giving 2 * 85 = 170, and 0x33 holds
    // two 4-bit samples of 3, giving 3 * 17 = 51.
    const std::vector<Row> rows = {
        {"1-bit gray", 1, SampleFormat::uint1, [](Image& i) { std::memset(i.data(), 0xFF, i.byteSize()); }, {255, 255, 255}},
        {"2-bit gray", 1, SampleFormat::uint2, [](Image& i) { std::memset(i.data(), 0xAA, i.byteSize()); }, {170, 170, 170}},
        {"4-bit gray", 1, SampleFormat::uint4, [](Image& i) { std::memset(i.data(), 0x33, i.byteSize()); }, {51, 51, 51}},
        {"16-bit RGB", 3, SampleFormat::uint16,
         [](Image& i) {
             auto* s = reinterpret_cast<std::uint16_t*>(i.data());
             // Only the high byte of each sample counts: 0xFFFF, 0x80FF and 0x0100 become 255, 128
             // and 1.
             for (std::size_t k = 0; k < i.byteSize() / 2; ++k) s[k] = std::uint16_t(k % 3 == 0 ? 0xFFFF : k % 3 == 1 ? 0x80FF : 0x0100);
         },
         {255, 128, 1}},
        {"RGBA drops alpha", 4, SampleFormat::uint8,
         [](Image& i) {
             for (std::size_t k = 0; k < i.byteSize(); ++k) i.data()[k] = std::uint8_t(k % 4 == 0 ? 200 : k % 4 == 1 ? 100 : k % 4 == 2 ? 50 : 0);
         },
         {200, 100, 50}},
        {"gray alpha", 2, SampleFormat::uint8,
         [](Image& i) {
             for (std::size_t k = 0; k < i.byteSize(); ++k) i.data()[k] = std::uint8_t(k % 2 == 0 ? 90 : 0);
         },
         {90, 90, 90}},
        {"palette", 1, SampleFormat::uint8,
         [](Image& i) {
             i.palette = Palette{3, {0, 0, 0, 10, 220, 30}};
             std::memset(i.data(), 1, i.byteSize());
         },
         {10, 220, 30}},
        {"palette index past the end", 1, SampleFormat::uint8,
         [](Image& i) {
             // The only entry is white, so a black result shows that index 7 was not clamped to an
             // existing entry.
             i.palette = Palette{4, {255, 255, 255, 255}};
             std::memset(i.data(), 7, i.byteSize());
         },
         {0, 0, 0}},
        {"4-bit palette", 1, SampleFormat::uint4,
         [](Image& i) {
             // Each nibble is index 3, the fourth entry. Scaled like a gray sample it would be 51,
             // past the end, and come out black.
             i.palette = Palette{3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 80, 120}};
             std::memset(i.data(), 0x33, i.byteSize());
         },
         {40, 80, 120}},
    };
    for (const auto& r : rows) {
        Image image(16, 16, r.channels, r.format);
        r.fill(image);
        const Image back = ours(JpegEncoder(100).encode(image));
        // Even a flat image can shift slightly in the trip through YCbCr and back, hence the
        // tolerance of 2.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.row(8)[8 * 3 + c], r.rgb[c], 2) << r.name << " channel " << c;
    }
}

TEST(JpegEncoder, RefusalsAreImageExceptions)
{
    try {
        JpegEncoder(90).encode(Image(0, 4, 3));
        FAIL();
    } catch (const ImageException& e) {
        EXPECT_EQ(e.message(), "Cannot encode an empty image");
    }
    try {
        // libjpeg refuses dimensions above 65,500.
        JpegEncoder(90).encode(Image(70000, 1, 3)); // libjpeg's own limit: its error must not end the process
        FAIL();
    } catch (const ImageException& e) {
        EXPECT_NE(e.message().find("JPEG encoding failed: "), std::string::npos) << e.message();
    }
}

} // namespace
} // namespace vorqa
