/*
 * Checks which bytes are recognised as an image and that a recognised decoder can carry the job
 * through. The first test feeds whole files, bare signatures, foreign formats and short prefixes
 * to the lookup and compares the decoder kind. The second follows the calling order of real use:
 * look up, startDecode, then decodeFrame(0).
 */
#include "codec_guards/decoder_lookup.h"
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <gtest/gtest.h>

namespace vorqa {
namespace {

using test::Bytes;
using namespace std::literals;

// Pads with 0x11 up to size and never shortens the text, since the larger of the two lengths is
// used. "GIF89a" with 40 becomes 6 characters and 34 filler bytes. Text with embedded zeros needs
// the sv suffix, as a plain literal would end at the first zero.
Bytes head(std::string_view text, std::size_t size)
{
    Bytes out(text.begin(), text.end());
    out.resize(std::max(size, out.size()), 0x11);
    return out;
}

TEST(DecoderLookup, FindsJpegPngAndWebPAndNothingElse)
{
    test::PngSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.samples = Bytes(6, 9);
    const Bytes png = test::buildPng(spec);
    const Bytes jpeg = test::makeJpegFixture({});
    const Bytes webp = test::encodeWebP(test::webpTestPixels(5, 4, 3, 1), 5, 4, 3, true);
    // A PNG signature that starts at offset 4 must not count: the bytes are matched from the
    // start, not searched.
    Bytes jpegThenPng = {0xFF, 0xD8, 0x00, 0x13};
    jpegThenPng.insert(jpegThenPng.end(), png.begin(), png.end());
    // Keeps the genuine opening of a JPEG but cuts it at 20 bytes, showing that the first marks
    // alone do not make a valid file.
    Bytes cutJpeg(jpeg.begin(), jpeg.begin() + 20);

    struct Row {
        const char* name;
        Bytes bytes;
        std::optional<DecoderKind> kind;
    } rows[] = {
        {"JPEG", jpeg, DecoderKind::jpeg},
        {"PNG", png, DecoderKind::png},
        {"PNG signature alone", Bytes(std::begin(test::pngSignature), std::end(test::pngSignature)), DecoderKind::png},
        {"WebP", webp, DecoderKind::webp},
        {"RIFF/WEBP head alone", head("RIFF\x04\0\0\0WEBP"sv, 12), DecoderKind::webp},
        {"FF D8 and garbage", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x42, 0x42, 0x42}, std::nullopt},
        {"FF D8, then a PNG", jpegThenPng, std::nullopt},
        {"JPEG cut after 20 bytes", cutJpeg, std::nullopt},
        {"GIF89a", head("GIF89a", 40), std::nullopt},
        {"GIF87a", head("GIF87a", 13), std::nullopt},
        {"BMP", head("BM", 54), std::nullopt},
        {"BMP, short", head("BM", 3), std::nullopt},
        {"TIFF little-endian", head("II*\0"sv, 8), std::nullopt},
        {"TIFF big-endian", head("MM\0*"sv, 4), std::nullopt},
        {"RIFF WAVE", head("RIFF\x04\0\0\0WAVE"sv, 12), std::nullopt},
        {"PNM", head("P6\n", 3), std::nullopt},
        {"EXR", {0x76, 0x2F, 0x31, 0x01}, std::nullopt},
    };
    for (const Row& r : rows) {
        const auto decoder = findDecoderForData(shareBytes(r.bytes));
        // A missing decoder becomes nullopt, so found and not found go through one comparison.
        EXPECT_EQ(decoder ? std::optional(decoder->kind()) : std::nullopt, r.kind) << r.name;
        if (decoder) {
            EXPECT_EQ(decoder->maxPixels(), Decoder::defaultMaxPixels) << r.name;
        }
    }
    // Every short prefix of every format, 0 to 11 bytes: none, and no read outside the buffer.
    for (const Bytes* file : {&jpeg, &png, &webp}) {
        for (std::size_t n = 0; n < 12; ++n) {
            const auto decoder = findDecoderForData(shareBytes(Bytes(file->begin(), file->begin() + n)));
            // PNG is recognised from its 8 signature bytes on. WebP needs 12, RIFF, a size and
            // WEBP, so even the 11-byte prefix falls short.
            if (n >= 8 && file == &png) {
                EXPECT_TRUE(decoder && decoder->kind() == DecoderKind::png);
            } else {
                EXPECT_FALSE(decoder) << n << " bytes";
            }
        }
    }
    // A null pointer is a different case from the empty vector that the loop passes at n = 0.
    EXPECT_FALSE(findDecoderForData(nullptr));
}

TEST(DecoderLookup, FoundDecoderDecodesAsTheProfilePhotoUsesIt)
{
    test::PngSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.colorType = 2;
    // Colour type 2 is RGB: 3 x 2 pixels with 3 samples each make 18 bytes.
    spec.samples = Bytes(18, 200);
    for (const Bytes& file : {test::buildPng(spec), test::makeJpegFixture({}),
                              test::encodeWebP(test::webpTestPixels(5, 4, 3, 1), 5, 4, 3, true)}) {
        const auto decoder = findDecoderForData(shareBytes(file));
        // The fatal form of the check is needed here and below, because the next lines dereference
        // the result.
        ASSERT_TRUE(decoder);
        const auto info = decoder->startDecode(shareBytes(file));
        ASSERT_TRUE(info);
        const auto image = decoder->decodeFrame(0);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), info->width);
        EXPECT_EQ(image->height(), info->height);
    }
}

} // namespace
} // namespace vorqa
