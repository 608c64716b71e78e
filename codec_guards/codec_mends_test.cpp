// Images that findDecoderForData's callers (the profile photo) would show wrong-looking are
// refused there: a palette PNG without its palette, and JPEG samples of 12 bits.
#include "codec_guards/decoder_lookup.h"
#include "codec_guards/jpeg_decoder.h"
#include "codec_guards/png_decoder.h"
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <gtest/gtest.h>

namespace vorqa {
namespace {

using test::Bytes;

Bytes paletteImage(bool withPalette)
{
    test::PngSpec spec;
    spec.width = 4;
    spec.height = 2;
    spec.colorType = 3;
    spec.samples = {0, 1, 1, 0, 1, 0, 0, 1};
    if (withPalette) spec.palette = {255, 0, 0, 0, 0, 255};
    return test::buildPng(spec);
}

// A baseline JPEG whose frame header says SOF1 with the given precision.
Bytes extendedJpeg(int precision)
{
    Bytes jpeg = test::makeJpegFixture({});
    const std::size_t sof = test::findMarker(jpeg, 0xC0);
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 1] = 0xC1;
    jpeg[sof + 4] = static_cast<std::uint8_t>(precision); // after FF C1 and the 16-bit length
    return jpeg;
}

std::string refusalOf(const Bytes& bytes)
{
    const auto decoder = findDecoderForData(shareBytes(bytes));
    if (!decoder) return "no decoder";
    try {
        if (!decoder->startDecode(shareBytes(bytes))) return "no header";
        if (!decoder->decodeFrame(0)) return "no image";
    } catch (const ImageException& error) {
        return error.what();
    }
    return {};
}

TEST(ShownImageRefusals, PaletteWithoutPlteAndTwelveBitJpegAreInvalidImages)
{
    struct Row {
        const char* name;
        Bytes bytes;
        const char* refusal;
    } rows[] = {
        {"palette PNG without PLTE", paletteImage(false), "Missing PLTE chunk for a palette image"},
        {"palette PNG with PLTE", paletteImage(true), ""},
        {"12-bit SOF1 JPEG", extendedJpeg(12), "Unsupported JPEG sample precision 12"},
        {"8-bit SOF1 JPEG", extendedJpeg(8), ""},
    };
    for (const Row& row : rows) EXPECT_EQ(refusalOf(row.bytes), row.refusal) << row.name;
}

TEST(ShownImageRefusals, TheDecodersThemselvesStillReadBoth)
{
    PngDecoder png;
    ASSERT_TRUE(png.startDecode(shareBytes(paletteImage(false))));
    const auto indices = png.decodeFrame(0);
    ASSERT_TRUE(indices);
    EXPECT_FALSE(indices->palette.has_value());

    JpegDecoder jpeg;
    ASSERT_TRUE(jpeg.startDecode(shareBytes(extendedJpeg(12))));
    EXPECT_TRUE(jpeg.decodeFrame(0));
}

} // namespace
} // namespace vorqa
