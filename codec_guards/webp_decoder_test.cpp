/*
 * Tests the WebP decoder with files built in memory. Some come whole from an encoder helper;
 * others are assembled or damaged chunk by chunk so that one header rule at a time is hit. Decoded
 * pixels are compared with libwebp's own output or with the source pixels, and failures are told
 * apart as an empty result or an exception text. The run helper takes a file through startDecode
 * and decodeFrame in the order the decoder needs.
 */
#include "codec_guards/webp_decoder.h"
#include "platform/errors.h"
#include "testsupport/codec_fixtures.h"

#include <gtest/gtest.h>

#include <webp/decode.h>

namespace vorqa {
namespace {

using test::Bytes;

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The chunks of a libwebp file after its 12-byte head.
Bytes chunksOf(const Bytes& file)
{
    // The file must have at least 12 bytes. What remains still carries the chunk headers, so it
    // can be placed in another container as it is.
    return Bytes(file.begin() + 12, file.end());
}

// Builds a little-endian TIFF block with a single entry, the orientation, and without the "Exif"
// prefix. Just the low byte of the value is stored, which is enough for 1 to 8.
Bytes orientationExif(std::uint16_t orientation)
{
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
            static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

// Info without an image and with an empty error means that the header was read but decodeFrame
// quietly gave nothing.
struct Outcome {
    std::optional<DecodeInfo> info;
    std::optional<Image> image;
    std::string error;
};

Outcome run(const Bytes& file, std::int64_t limit = Decoder::defaultMaxPixels)
{
    Outcome out;
    WebPDecoder decoder(limit);
    try {
        out.info = decoder.startDecode(shareBytes(file));
        // decodeFrame runs only after a header was found. If it throws, info stays set beside the
        // error.
        if (out.info) out.image = decoder.decodeFrame(0);
    } catch (const ImageException& e) {
        out.error = e.message();
    }
    return out;
}

Bytes pixelsOf(const Image& image)
{
    return Bytes(image.data(), image.data() + image.byteSize());
}

TEST(WebPDecode, EncodedFilesDecodeAsLibwebpDecodesThem)
{
    struct Row {
        const char* name;
        int width, height, channels;
        bool lossless;
    } rows[] = {
        {"lossy", 37, 23, 3, false},
        {"lossy with alpha", 40, 17, 4, false},
        {"lossless", 33, 9, 3, true},
        {"lossless with alpha", 16, 16, 4, true},
        {"1 x 1", 1, 1, 3, false},
    };
    for (const Row& r : rows) {
        const Bytes pixels = test::webpTestPixels(r.width, r.height, r.channels, 3);
        const Bytes file = test::encodeWebP(pixels, r.width, r.height, r.channels, r.lossless);
        const Outcome out = run(file);
        ASSERT_TRUE(out.info && out.image) << r.name << ": " << out.error;
        EXPECT_EQ(out.info->width, static_cast<std::uint32_t>(r.width)) << r.name;
        EXPECT_EQ(out.info->height, static_cast<std::uint32_t>(r.height)) << r.name;
        EXPECT_EQ(out.info->numFrames, 1) << r.name;
        EXPECT_EQ(out.image->channels(), r.channels) << r.name;
        int w = 0, h = 0;
        // libwebp's allocating functions serve as the reference, called with the same channel
        // count as the image under test.
        std::uint8_t* expected = r.channels == 4 ? WebPDecodeRGBA(file.data(), file.size(), &w, &h)
                                                 : WebPDecodeRGB(file.data(), file.size(), &w, &h);
        // Stops here on null, because the next line builds a range from the pointer.
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(pixelsOf(*out.image) == Bytes(expected, expected + static_cast<std::size_t>(w) * h * r.channels))
            << r.name;
        // libwebp allocated the buffer, so it has to be released with WebPFree.
        WebPFree(expected);
        // Lossy coding changes the pixels, so only lossless files can be held to their source.
        if (r.lossless) {
            EXPECT_TRUE(pixelsOf(*out.image) == pixels) << r.name;
        }
    }
}

TEST(WebPDecode, AnimationGivesItsFirstFrameOnTheCanvas)
{
    const Bytes first = test::webpTestPixels(12, 10, 4, 1);
    const Bytes second = test::webpTestPixels(12, 10, 4, 2);
    // The same expectation with one and with two frames shows that a later frame neither replaces
    // nor blends into the first.
    for (const auto& frames : {std::vector<Bytes>{first}, std::vector<Bytes>{first, second}}) {
        const Bytes file = test::encodeAnimatedWebP(frames, 12, 10);
        const Outcome out = run(file);
        ASSERT_TRUE(out.info && out.image) << out.error;
        EXPECT_EQ(out.info->numFrames, static_cast<int>(frames.size()));
        EXPECT_EQ(out.info->width, 12u);
        EXPECT_EQ(out.image->channels(), 4);
        // An exact match needs a fixture that keeps every byte; a lossy encoder in the helper
        // would break it.
        EXPECT_TRUE(pixelsOf(*out.image) == first);
    }
}

TEST(WebPDecode, HeaderWalkTable)
{
    const Bytes lossless = test::encodeWebP(test::webpTestPixels(16, 16, 3, 5), 16, 16, 3, true);
    const Bytes lossy = test::encodeWebP(test::webpTestPixels(16, 16, 3, 5), 16, 16, 3, false);
    // This is a complete chunk, header included, so it can stand alone in a file or be nested
    // inside an ANMF payload.
    const Bytes bitstream = chunksOf(lossless);
    const Bytes frame = test::webpChunk("ANMF", test::anmfPayload(16, 16, bitstream));
    // 20,000 x 20,000 is 400,000,000 pixels, above the limit of 268,435,456, while the canvas used
    // with it is 16 x 16. The error must therefore come from the frame check.
    const Bytes hugeFrame = test::webpChunk("ANMF", test::anmfPayload(20000, 20000, bitstream));
    const Bytes animatedX = test::webpChunk("VP8X", test::vp8xPayload(16, 16, 0x02));
    Bytes cut = lossless;
    // Five bytes are more than a pad byte, so real payload is lost.
    cut.resize(cut.size() - 5); // the RIFF size now points past the data, the chunk runs past the end
    Bytes badKey = lossy;
    // 12 bytes of file head, 8 of chunk header and 3 of frame tag lead to the first start code
    // byte, which must be 0x9D.
    badKey[12 + 8 + 3] = 0x9C; // start code
    Bytes badVersion = lossless;
    // The four bytes after the signature form one little-endian number. This is its highest byte,
    // so 0x20 sets bit 29 and the version reads as 1.
    badVersion[12 + 8 + 4] |= 0x20; // version bits of VP8L
    // Seven is an odd length, so the walk has to step over a pad byte to find the chunk that
    // follows.
    const Bytes unknown = test::webpChunk("ABCD", Bytes(7, 1));

    // A row with header false and an empty error expects a quiet empty result; with a text it
    // expects an exception with exactly that message. The last row is just past the limit: 16385 x
    // 16384 is 16,384 pixels more than 16384 x 16384.
    struct Row {
        const char* name;
        Bytes file;
        bool header;
        int frames;
        const char* error;
    } rows[] = {
        {"lossless", lossless, true, 1, ""},
        {"lossy", lossy, true, 1, ""},
        {"animated canvas 16 x 16 with a 20,000 x 20,000 frame", test::webpFile(concat({animatedX, frame, hugeFrame})),
         false, 0, "Image dimensions 20000x20000 exceed the maximum of 268435456 pixels"},
        {"animated canvas too large", test::webpFile(concat({test::webpChunk("VP8X", test::vp8xPayload(20000, 20000, 0x02))})),
         false, 0, "Image dimensions 20000x20000 exceed the maximum of 268435456 pixels"},
        {"animated, two frames", test::webpFile(concat({animatedX, frame, frame})), true, 2, ""},
        {"unknown chunk first, then the image", test::webpFile(concat({unknown, bitstream})), true, 1, ""},
        {"only an unknown chunk", test::webpFile(unknown), false, 0, "Unknown format for WebP"},
        {"no chunk at all", test::webpFile({}), false, 0, "Unknown format for WebP"},
        {"truncated chunk", cut, false, 0, ""},
        {"VP8X under 10 bytes", test::webpFile(concat({test::webpChunk("VP8X", Bytes(9, 0)), bitstream})), false, 0, ""},
        {"ANMF under 16 bytes", test::webpFile(concat({animatedX, test::webpChunk("ANMF", Bytes(15, 0))})), false, 0, ""},
        {"VP8 without its start code", badKey, false, 0, ""},
        {"VP8L of version 1", badVersion, false, 0, ""},
        {"11 bytes", Bytes(lossless.begin(), lossless.begin() + 11), false, 0, ""},
        {"RIFF but not WEBP", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0, ""},
        {"still canvas beyond the limit",
         test::webpFile(concat({test::webpChunk("VP8X", test::vp8xPayload(16385, 16384, 0)), bitstream})), false, 0,
         "Image dimensions 16385x16384 exceed the maximum of 268435456 pixels"},
    };
    for (const Row& r : rows) {
        WebPDecoder decoder;
        std::optional<DecodeInfo> info;
        std::string error;
        try {
            // Only the header step runs, so the rows can use frames and canvases that would not
            // decode.
            info = decoder.startDecode(shareBytes(r.file));
        } catch (const ImageException& e) {
            error = e.message();
        }
        EXPECT_EQ(info.has_value(), r.header) << r.name << ": " << error;
        EXPECT_EQ(error, r.error) << r.name;
        // Without info there is no frame count to compare; the 0 in those rows is a filler.
        if (info) {
            EXPECT_EQ(info->numFrames, r.frames) << r.name;
        }
    }
}

TEST(WebPDecode, ExifAndProfileAreKept)
{
    const Bytes lossless = test::encodeWebP(test::webpTestPixels(16, 16, 3, 5), 16, 16, 3, true);
    // The length is given explicitly because the string would otherwise end at its first zero
    // byte.
    Bytes exif = test::textBytes(std::string("Exif\0\0", 6));
    const Bytes tiff = orientationExif(6);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    const Bytes profile = test::textBytes("an ICC profile");
    // The walk tests neither of these two flag bits; it finds the profile and the EXIF data by
    // their chunks. The profile stands before the image and the EXIF data after it, so the walk
    // must go on past the bitstream.
    const Bytes file = test::webpFile(concat({test::webpChunk("VP8X", test::vp8xPayload(16, 16, 0x08 | 0x20)),
                                              test::webpChunk("ICCP", profile), chunksOf(lossless),
                                              test::webpChunk("EXIF", exif)}));
    const Outcome out = run(file);
    ASSERT_TRUE(out.image) << out.error;
    // Equal to the TIFF bytes alone, which shows that the six-byte prefix was cut.
    EXPECT_EQ(out.image->exif.bytes(), tiff);
    // The decoder leaves the pixels unturned, so the orientation has to survive for whoever
    // displays the image.
    EXPECT_EQ(out.image->exif.orientation(), 6);
    ASSERT_TRUE(out.image->iccProfile);
    EXPECT_EQ(out.image->iccProfile->bytes, profile);
    EXPECT_EQ(out.image->iccProfile->compression, IccProfile::Compression::none);
}

TEST(WebPDecode, BrokenBitstreamGivesNoImage)
{
    Bytes file = test::encodeWebP(test::webpTestPixels(64, 64, 3, 5), 64, 64, 3, false);
    // The first 40 bytes stay intact. They hold the file head, the chunk header and the 10-byte
    // frame header, so startDecode succeeds and the damage shows up in libwebp's pixel decoding.
    for (std::size_t i = 40; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(file[i] ^ 0x5A);
    const Outcome out = run(file);
    EXPECT_TRUE(out.info);
    EXPECT_FALSE(out.image);
    // A failed pixel decode is reported by the missing image alone, not by an exception.
    EXPECT_EQ(out.error, "");
}

} // namespace
} // namespace vorqa
