/*
 * Builds PNG files in memory, runs them through the decoder and checks pixels, metadata or the way
 * a damaged file fails. The matrix test decodes each file twice, with libpng and with PngDecoder,
 * and brings both results to one RGBA form for a byte-for-byte comparison. Specs come from a seed,
 * so a failing case can be built again from its arguments. The broken-file tests start from good
 * files and alter a chunk, a byte or the length, then expect an image, an empty result or an
 * ImageException. The last tests push large image data through the decode window.
 */
#include "codec_guards/chunked_inflate.h"
#include "codec_guards/decode_window.h"
#include "codec_guards/jpeg_encoder.h"
#include "codec_guards/png_decoder.h"
#include "platform/errors.h"
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <random>
#include <sstream>

namespace vorqa {
namespace {

using test::Bytes;
using test::PngSpec;

// ---- libpng as the oracle: everything to RGBA at the file's depth (8 or 16), host byte order.

struct PngMemory {
    // Not owned: the file passed to decodeWithLibpng must stay alive until the read is over.
    const Bytes* bytes;
    // Offset of the next unread byte; the read callback moves it forward by the amount it copied.
    std::size_t at = 0;
};

// The common form for comparing the two decoders: four samples per pixel, rows without gaps.
// Samples under 8 bits are widened to 8, so depth is 8 or 16 whatever the file had.
struct Decoded {
    std::uint32_t width = 0, height = 0;
    int depth = 8;
    Bytes rgba; // 8-bit samples, or 16-bit samples in host order
};

// Asks libpng to expand every layout to RGBA before reading. A libpng error arrives as a jump, is
// cleaned up here and leaves as std::runtime_error.
Decoded decodeWithLibpng(const Bytes& file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Decoded out;
    PngMemory memory{&file};
    std::vector<png_bytep> rows;
    // setjmp returns 0 when first called and nonzero when libpng reports an error. The C++ objects
    // above are declared before it, so the jump skips no destructor, and png and info are not
    // changed afterwards, so they can still be destroyed here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng failed");
    }
    png_set_read_fn(png, &memory, [](png_structp p, png_bytep data, png_size_t n) {
        auto* m = static_cast<PngMemory*>(png_get_io_ptr(p));
        // png_error does not return, so the copy below runs only when all n bytes are there.
        if (m->at + n > m->bytes->size()) png_error(p, "short read");
        std::memcpy(data, m->bytes->data() + m->at, n);
        m->at += n;
    });
    png_read_info(png, info);
    // Turns palette indices into RGB, gray below 8 bits into 8 bits and a tRNS chunk into an alpha
    // channel.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    // Adds opaque alpha where there is none yet; images that already have alpha keep theirs.
    // 0xFFFF is opaque at 16 bits, and its low byte is opaque at 8.
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    // PNG stores 16-bit samples with the high byte first, while sampleAt reads them as host
    // integers. The swap brings both sides to the same order on a little-endian machine.
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    // Must follow the transformations and precede the getters below, which then report the
    // expanded layout. A 4-bit gray row of 33 pixels, for example, becomes 33 * 4 = 132 bytes.
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.depth = png_get_bit_depth(png, info);
    const std::size_t stride = png_get_rowbytes(png, info);
    // The buffer gets its full size before row pointers into it are taken; resizing it later would
    // leave them dangling.
    out.rgba.resize(stride * out.height);
    for (std::uint32_t y = 0; y < out.height; ++y) rows.push_back(out.rgba.data() + y * stride);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// ---- Our image to the same RGBA form.

std::uint32_t sampleAt(const Image& image, std::uint32_t x, std::uint32_t y, int c)
{
    const int bits = image.bitsPerChannel();
    const std::uint8_t* row = image.row(y);
    if (bits == 16) return reinterpret_cast<const std::uint16_t*>(row)[static_cast<std::size_t>(x) * image.channels() + c];
    if (bits == 8) return row[static_cast<std::size_t>(x) * image.channels() + c];
    // Packed samples start at the high bits of a byte. With 2 bits and one channel, x = 5 gives
    // bit 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
    const std::size_t bit = (static_cast<std::size_t>(x) * image.channels() + c) * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Follows the same rules as the libpng transformations above: gray is repeated into three
// channels, missing alpha becomes opaque and a palette is looked up.
Decoded toRgba(const Image& image)
{
    Decoded out;
    out.width = image.width();
    out.height = image.height();
    out.depth = image.bitsPerChannel() == 16 ? 16 : 8;
    const int bits = image.bitsPerChannel();
    const std::uint32_t max = out.depth == 16 ? 65535 : 255;
    // Stretches a small sample over 0 to 255, the factor being 255 / (2^bits - 1). A 2-bit level 2
    // becomes 2 * 85 = 170; 8-bit and 16-bit samples stay as they are.
    const std::uint32_t scale = bits == 1 ? 255 : bits == 2 ? 85 : bits == 4 ? 17 : 1;
    auto put = [&out](std::uint32_t v) {
        if (out.depth == 16) {
            const auto s = static_cast<std::uint16_t>(v);
            out.rgba.insert(out.rgba.end(), reinterpret_cast<const std::uint8_t*>(&s),
                            reinterpret_cast<const std::uint8_t*>(&s) + 2);
        } else {
            out.rgba.push_back(static_cast<std::uint8_t>(v));
        }
    };
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        for (std::uint32_t x = 0; x < image.width(); ++x) {
            if (image.palette) {
                // The index is taken unscaled, because it is a position and not a brightness.
                const std::size_t index = sampleAt(image, x, y, 0);
                const Palette& p = *image.palette;
                std::uint32_t rgba[4] = {0, 0, 0, 255}; // beyond the palette: opaque black
                if (index < p.count()) {
                    // A three-channel palette leaves the alpha at the 255 set above. Index 1 with
                    // three channels reads entries 3 to 5.
                    for (int c = 0; c < p.channels; ++c) rgba[c] = p.entries[index * p.channels + c];
                }
                for (std::uint32_t v : rgba) put(v);
                continue;
            }
            std::uint32_t s[4] = {};
            for (int c = 0; c < image.channels(); ++c) s[c] = sampleAt(image, x, y, c) * scale;
            switch (image.channels()) {
            case 1: put(s[0]); put(s[0]); put(s[0]); put(max); break;
            // With two channels the second is alpha, so only the first is repeated.
            case 2: put(s[0]); put(s[0]); put(s[0]); put(s[1]); break;
            case 3: put(s[0]); put(s[1]); put(s[2]); put(max); break;
            default: put(s[0]); put(s[1]); put(s[2]); put(s[3]); break;
            }
        }
    }
    return out;
}

// Empty both when startDecode refuses the file and when decodeFrame gives no image; exceptions
// pass through to the caller.
std::optional<Image> decode(const Bytes& file, std::int64_t limit = Decoder::defaultMaxPixels)
{
    PngDecoder decoder(limit);
    if (!decoder.startDecode(shareBytes(file))) return std::nullopt;
    return decoder.decodeFrame(0);
}

// A decoded image and an empty result both give "no exception". Only ImageException is caught, so
// another exception type fails the test that called this.
std::string failure(const Bytes& file, std::int64_t limit = Decoder::defaultMaxPixels)
{
    try {
        decode(file, limit);
    } catch (const ImageException& e) {
        return e.message();
    }
    return "no exception";
}

struct Shape {
    // PNG colour types: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGBA.
    int colorType;
    int bitDepth;
};

// The seed drives samples, palette, filter seed and image data piece size, so equal arguments give
// an equal spec. Tests then overwrite single fields to get the case they need.
PngSpec matrixSpec(Shape shape, std::uint32_t w, std::uint32_t h, bool interlaced, bool transparency,
                   std::uint32_t seed)
{
    PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.colorType = shape.colorType;
    spec.bitDepth = shape.bitDepth;
    spec.interlaced = interlaced;
    spec.filterSeed = seed;
    int entries = 0;
    if (shape.colorType == 3) {
        // Between 5 and 11 entries, but never more than the depth can address: 1 bit gives 2, 2
        // bits give 4, and 8 bits with seed 4 give 5 + 4 = 9.
        entries = std::min(1 << shape.bitDepth, 5 + static_cast<int>(seed % 7));
        std::mt19937 random(seed);
        for (int i = 0; i < entries * 3; ++i) spec.palette.push_back(static_cast<std::uint8_t>(random()));
    }
    spec.samples = test::randomSamples(w, h, shape.colorType, shape.bitDepth, seed, entries);
    if (transparency) {
        const std::size_t sampleBytes = shape.bitDepth == 16 ? 2 : 1;
        if (shape.colorType == 0) {
            // The first pixel's gray value, so some pixels are transparent.
            std::uint32_t v = spec.samples[0];
            // The first pixel sits in the high bits of the first byte. At 2 bits, 0b10110001 >> 6
            // leaves 2.
            if (shape.bitDepth < 8) v >>= 8 - shape.bitDepth;
            if (sampleBytes == 2) v = (spec.samples[0] << 8) | spec.samples[1];
            // A gray tRNS value takes two bytes at any depth, high byte first, so level 2 is
            // written as 0, 2.
            spec.transparency = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        } else if (shape.colorType == 2) {
            // The first pixel's full colour becomes the transparent one, as three two-byte values,
            // so at least that pixel matches.
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = sampleBytes == 2 ? (spec.samples[2 * c] << 8) | spec.samples[2 * c + 1]
                                                         : spec.samples[c];
                spec.transparency.push_back(static_cast<std::uint8_t>(v >> 8));
                spec.transparency.push_back(static_cast<std::uint8_t>(v));
            }
        } else {
            // Fewer alpha values than entries: the rest are opaque.
            for (int i = 0; i < std::max(1, entries - 2); ++i) spec.transparency.push_back(static_cast<std::uint8_t>(i * 60));
        }
    }
    // The seed modulo 3 picks the piece size, so seed 5 gives 7. Small pieces make the compressed
    // stream cross chunk borders at awkward places.
    const std::size_t pieces[] = {0, 1, 7};
    spec.imageDataPieceSize = pieces[seed % 3];
    return spec;
}

// Covers each legal pairing of colour type and bit depth, with and without interlacing and, where
// the format allows it, transparency.
TEST(PngMatrix, MatchesLibpngExactly)
{
    const Shape shapes[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                            {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // The small sizes leave some interlace passes without pixels; 1x1 fills only the first. A
    // width of 33 leaves padding bits in packed rows: at 1 bit a row takes 5 bytes, 7 bits of them
    // unused.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {7, 3}, {33, 17}};
    std::uint32_t seed = 1;
    int cases = 0;
    for (const Shape& shape : shapes) {
        // Types 4 and 6 carry their own alpha, and PNG does not allow a tRNS chunk with them.
        const bool canHaveTransparency = shape.colorType <= 3;
        for (const auto& [w, h] : sizes) {
            for (const bool interlaced : {false, true}) {
                for (const bool transparency : {false, true}) {
                    if (transparency && !canHaveTransparency) continue;
                    // The seed moves on only for cases that run, because the skip above comes
                    // first.
                    const PngSpec spec = matrixSpec(shape, w, h, interlaced, transparency, seed++);
                    const Bytes file = test::buildPng(spec);
                    std::ostringstream name;
                    name << "type " << shape.colorType << " depth " << shape.bitDepth << " " << w << "x" << h
                         << (interlaced ? " interlaced" : "") << (transparency ? " tRNS" : "") << " IDAT pieces "
                         << spec.imageDataPieceSize;
                    const auto image = decode(file);
                    ASSERT_TRUE(image) << name.str();
                    const Decoded expected = decodeWithLibpng(file);
                    const Decoded ours = toRgba(*image);
                    EXPECT_EQ(ours.depth, expected.depth) << name.str();
                    EXPECT_EQ(ours.width, expected.width) << name.str();
                    EXPECT_EQ(ours.height, expected.height) << name.str();
                    // Comparing inside EXPECT_TRUE keeps a failure from printing both pixel
                    // buffers.
                    EXPECT_TRUE(ours.rgba == expected.rgba) << name.str();
                    ++cases;
                }
            }
        }
    }
    // 11 shapes allow transparency: 11 * 5 sizes * 2 * 2 = 220. The other 4 give 4 * 5 * 2 = 40. A
    // shape or size added above changes this total.
    EXPECT_EQ(cases, 260);
}

// Pins the layout that toRgba hides. Gray of 4 or 8 bits with transparency stays one channel and
// gains a four-channel palette, while 16-bit gray with transparency becomes RGBA.
TEST(PngMatrix, OutputShapeFollowsColourTypeAndTransparency)
{
    struct Row {
        Shape shape;
        bool transparency;
        // Channels stored per pixel: a palette image has 1, its index, however many channels the
        // palette has.
        int channels;
        SampleFormat format;
        int paletteChannels; // 0: no palette
    } rows[] = {
        {{0, 1}, false, 1, SampleFormat::uint1, 0},  {{0, 4}, true, 1, SampleFormat::uint4, 4},
        {{0, 8}, true, 1, SampleFormat::uint8, 4},   {{0, 16}, false, 1, SampleFormat::uint16, 0},
        {{0, 16}, true, 4, SampleFormat::uint16, 0}, {{2, 8}, false, 3, SampleFormat::uint8, 0},
        {{2, 8}, true, 4, SampleFormat::uint8, 0},   {{2, 16}, true, 4, SampleFormat::uint16, 0},
        {{3, 2}, false, 1, SampleFormat::uint2, 3},  {{3, 8}, true, 1, SampleFormat::uint8, 4},
        {{4, 8}, false, 2, SampleFormat::uint8, 0},  {{6, 16}, false, 4, SampleFormat::uint16, 0},
    };
    for (const Row& r : rows) {
        const auto image = decode(test::buildPng(matrixSpec(r.shape, 3, 2, false, r.transparency, 4)));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->channels(), r.channels) << r.shape.colorType << "/" << r.shape.bitDepth;
        EXPECT_EQ(image->format(), r.format) << r.shape.colorType << "/" << r.shape.bitDepth;
        EXPECT_EQ(image->palette ? image->palette->channels : 0, r.paletteChannels)
            << r.shape.colorType << "/" << r.shape.bitDepth;
    }
}

TEST(PngMatrix, GrayPaletteMarksTransparentLevels)
{
    PngSpec spec = matrixSpec({0, 2}, 4, 1, false, false, 3);
    spec.samples = {0b00011011};      // levels 0, 1, 2, 3
    spec.transparency = {0, 2, 0x01}; // one whole value (2); the odd byte is no value
    const auto image = decode(test::buildPng(spec));
    ASSERT_TRUE(image && image->palette);
    // Each gray level is an RGBA entry at 85 times the level. Only level 2, gray 170, has alpha 0.
    const Bytes expected = {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 0, 255, 255, 255, 255};
    EXPECT_EQ(image->palette->entries, expected);
}

TEST(PngMatrix, RgbTransparencyClearsExactlyBlack)
{
    PngSpec spec;
    spec.width = 4;
    spec.colorType = 2;
    // The second pixel differs from the transparent colour by one step of blue and must stay
    // opaque, so all three channels have to match.
    spec.samples = {0, 0, 0, 0, 0, 1, 255, 255, 255, 0, 0, 0};
    spec.transparency = {0, 0, 0, 0, 0, 0};
    const auto image = decode(test::buildPng(spec));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->channels(), 4);
    const Bytes expected = {0, 0, 0, 0, 0, 0, 1, 255, 255, 255, 255, 255, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(image->data(), image->data() + image->byteSize()), expected);
}

// The decoder neither clamps nor rejects index 200 in a palette of 4, so code that looks up
// colours must check the index, as toRgba does.
TEST(PngMatrix, PaletteIndexBeyondThePaletteStaysInTheImage)
{
    PngSpec spec;
    spec.width = 2;
    spec.colorType = 3;
    spec.palette = Bytes(12, 100); // 4 entries
    spec.samples = {200, 1};
    const auto image = decode(test::buildPng(spec));
    ASSERT_TRUE(image && image->palette);
    EXPECT_EQ(image->palette->count(), 4u);
    EXPECT_EQ(image->data()[0], 200);
    EXPECT_EQ(toRgba(*image).rgba, (Bytes{0, 0, 0, 255, 100, 100, 100, 255}));
}

TEST(PngMetadata, ProfileTextAndAnimation)
{
    const Bytes profile = test::textBytes(std::string(5000, 'p'));
    Bytes iccp = test::textBytes("Display P3");
    // An iCCP chunk holds the name, a 0 byte, a method byte (0 for deflate) and then the
    // compressed profile.
    iccp.push_back(0);
    iccp.push_back(0);
    const Bytes compressed = test::zlibCompress(profile);
    iccp.insert(iccp.end(), compressed.begin(), compressed.end());
    Bytes latin = test::textBytes("Author");
    latin.push_back(0);
    latin.push_back(0xE9); // é in Latin-1, kept as the byte
    Bytes second = test::textBytes("Comment");
    second.push_back(0);
    const Bytes secondText = test::textBytes("two");
    second.insert(second.end(), secondText.begin(), secondText.end());
    const Bytes noZero = test::textBytes("NoSeparator");

    PngSpec spec = matrixSpec({2, 8}, 5, 4, false, false, 9);
    // The text without a separator sits between two good ones: it must be dropped without losing
    // the entry after it. The four-byte gAMA is well formed and must not stop the decode.
    spec.beforeImageData = {{"iCCP", iccp}, {"tEXt", latin}, {"gAMA", {0, 0, 0xB1, 0x8F}}, {"tEXt", noZero},
                            {"tEXt", second}};
    const Bytes file = test::buildPng(spec);
    PngDecoder decoder;
    const auto info = decoder.startDecode(shareBytes(file));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->numFrames, 1);
    auto image = decoder.decodeFrame(0);
    ASSERT_TRUE(image && image->iccProfile);
    EXPECT_EQ(image->iccProfile->name, "Display P3");
    EXPECT_EQ(image->iccProfile->compression, IccProfile::Compression::deflate);
    // The profile stays compressed in the image and is inflated only through decompressed().
    EXPECT_EQ(image->iccProfile->bytes, compressed);
    EXPECT_EQ(image->iccProfile->decompressed(), profile);
    ASSERT_EQ(image->textEntries.size(), 2u);
    EXPECT_EQ(image->textEntries[0].keyword, "Author");
    // One byte, not the two that é takes in UTF-8: the decoder does not convert the text.
    EXPECT_EQ(image->textEntries[0].text, "\xE9");
    EXPECT_EQ(image->textEntries[1].keyword, "Comment");
    EXPECT_EQ(image->textEntries[1].text, "two");

    // The JPEG encoder writes the profile inflated and leaves the image's profile as it was.
    const Bytes jpeg = JpegEncoder(90).encode(*image);
    const auto facts = test::readHeaderFacts(jpeg);
    ASSERT_TRUE(facts.icc);
    EXPECT_EQ(*facts.icc, profile);
    // A profile that does not inflate fails the encode.
    image->iccProfile->bytes = Bytes(40, 0xFF);
    // Bytes of 0xFF are no zlib header, as the low four bits name method 15 instead of 8. The
    // encoder reports this as FormatError, not ImageException.
    image->iccProfile->compression = IccProfile::Compression::deflate;
    EXPECT_THROW(JpegEncoder(90).encode(*image), FormatError);

    // An iCCP without its 0 byte is ignored.
    PngSpec bare = matrixSpec({0, 8}, 2, 2, false, false, 2);
    bare.beforeImageData = {{"iCCP", test::textBytes("nozero")}};
    const auto plain = decode(test::buildPng(bare));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->iccProfile);
}

TEST(PngMetadata, AnimatedPngDecodesItsDefaultImage)
{
    const PngSpec spec = matrixSpec({6, 8}, 6, 5, false, false, 21);
    Bytes actl;
    // acTL holds the frame count, here 2, and the number of plays, where 0 means endless.
    test::appendBe32(actl, 2);
    test::appendBe32(actl, 0);
    // An fcTL chunk is 26 bytes: sequence number, width, height, then fields left at zero. The 6
    // and 5 repeat the size of the image itself.
    auto fctl = [](std::uint32_t sequence) {
        Bytes data;
        test::appendBe32(data, sequence);
        test::appendBe32(data, 6);
        test::appendBe32(data, 5);
        data.resize(26, 0);
        return data;
    };
    Bytes fdat;
    // An fdAT starts with its sequence number, 2 here because the two fcTL chunks use 0 and 1. The
    // compressed rows follow it.
    test::appendBe32(fdat, 2);
    // Seed 22 gives the second frame other pixels than seed 21, so decoding the wrong frame would
    // show in the comparison.
    const Bytes other = test::zlibCompress(test::pngImageData(matrixSpec({6, 8}, 6, 5, false, false, 22)));
    fdat.insert(fdat.end(), other.begin(), other.end());
    PngSpec animated = spec;
    // An fcTL before the image data makes the default image the first frame; the one after it
    // opens the second.
    animated.beforeImageData = {{"acTL", actl}, {"fcTL", fctl(0)}};
    animated.afterImageData = {{"fcTL", fctl(1)}, {"fdAT", fdat}};
    PngDecoder decoder;
    const auto info = decoder.startDecode(shareBytes(test::buildPng(animated)));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->numFrames, 2);
    ASSERT_EQ(decoder.info()->frames.size(), 2u);
    EXPECT_EQ(decoder.info()->frames[1].dataOffsets.size(), 1u);
    // Frame 1 is asked for, yet the pixels must equal those of the still file.
    const auto first = decoder.decodeFrame(1);
    const auto still = decode(test::buildPng(spec));
    ASSERT_TRUE(first && still);
    EXPECT_EQ(Bytes(first->data(), first->data() + first->byteSize()),
              Bytes(still->data(), still->data() + still->byteSize()));
}

// ---- Broken files.

Bytes replaceChunk(const Bytes& file, const std::string& type, const Bytes& data, bool fixCrc = true)
{
    // Keeps the 8-byte signature, then walks the chunks and copies all but those of the given
    // type. Each match gets the whole new data, so a file with split image data holds it once per
    // IDAT. The chunk lengths in the input must be right.
    Bytes out(file.begin(), file.begin() + 8);
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        const std::uint32_t length = (file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        const std::string t(file.begin() + at + 4, file.begin() + at + 8);
        // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, hence 12 + length.
        const std::size_t next = at + 12 + length;
        if (t == type) {
            Bytes chunk = test::pngChunk(type, data);
            if (!fixCrc) std::copy(file.begin() + next - 4, file.begin() + next, chunk.end() - 4);
            out.insert(out.end(), chunk.begin(), chunk.end());
        } else {
            out.insert(out.end(), file.begin() + at, file.begin() + next);
        }
        at = next;
    }
    return out;
}

// raw is the image data before compression, each row led by its filter byte. It need not fit the
// size in the spec, which is how short and surplus data are made.
Bytes fileWithImageData(const PngSpec& spec, const Bytes& raw)
{
    PngSpec shell = spec;
    Bytes file = test::buildPng(shell);
    return replaceChunk(file, "IDAT", test::zlibCompress(raw));
}

Bytes withoutChunk(const Bytes& file, const std::string& type)
{
    Bytes out(file.begin(), file.begin() + 8);
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        const std::uint32_t length = (file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        const std::string t(file.begin() + at + 4, file.begin() + at + 8);
        if (t != type) out.insert(out.end(), file.begin() + at, file.begin() + at + 12 + length);
        at += 12 + length;
    }
    return out;
}

// Offset of the first such chunk's length field; its type is at +4 and its data at +8. 0 means not
// found, which no chunk can have, as the signature comes first.
std::size_t chunkOffset(const Bytes& file, const std::string& type)
{
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        const std::uint32_t length = (file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::string(file.begin() + at + 4, file.begin() + at + 8) == type) return at;
        at += 12 + length;
    }
    return 0;
}

// none means an empty result without an exception; raises means an ImageException whose message
// begins with the expected text.
enum class Outcome { image, none, raises };

TEST(PngBroken, EachDamageGivesItsOutcome)
{
    const PngSpec base = matrixSpec({2, 8}, 8, 6, false, false, 5);
    const Bytes good = test::buildPng(base);
    const Bytes raw = test::pngImageData(base);

    // The zlib stream made from this is complete and valid; only the last row lacks a byte, so the
    // decoder has to notice the shortage itself.
    Bytes shortRaw(raw.begin(), raw.end() - 1);
    Bytes longRaw = raw;
    longRaw.insert(longRaw.end(), 100, 0x42);
    Bytes staleCrc = good;
    // Flips a bit in the fourth data byte and leaves the CRC as it was.
    staleCrc[chunkOffset(good, "IDAT") + 8 + 3] ^= 0x01;
    Bytes blockType3 = test::zlibCompress(raw);
    // Byte 2 is the first after the two-byte zlib header, and its bits 1 and 2 hold the deflate
    // block type. Setting both gives type 3, which deflate reserves.
    blockType3[2] |= 0x06;
    Bytes filter5 = raw;
    // The first byte of the raw data is the first row's filter type; PNG defines 0 to 4.
    filter5[0] = 5;
    Bytes badIhdrCrc = good;
    // 8 bytes of signature, 8 of length and type and 13 of data lead to the first CRC byte.
    badIhdrCrc[8 + 8 + 13] ^= 0xFF;
    PngSpec paletted = matrixSpec({3, 8}, 4, 4, false, true, 7);
    const Bytes withPalette = test::buildPng(paletted);
    Bytes badPlteCrc = withPalette;
    badPlteCrc[chunkOffset(withPalette, "PLTE") + 8 + paletted.palette.size()] ^= 0xFF;
    Bytes badTrnsCrc = withPalette;
    badTrnsCrc[chunkOffset(withPalette, "tRNS") + 8 + paletted.transparency.size()] ^= 0xFF;
    PngSpec gamma = base;
    gamma.beforeImageData = {{"gAMA", {0, 1, 2}}};
    Bytes hugeLength = good;
    // A length close to 2^32: added to the chunk's offset in 32 bits it would wrap round to a
    // small number and look as if it fitted.
    hugeLength[chunkOffset(good, "IDAT") + 0] = 0xFF;
    hugeLength[chunkOffset(good, "IDAT") + 1] = 0xFF;
    hugeLength[chunkOffset(good, "IDAT") + 2] = 0xFF;
    hugeLength[chunkOffset(good, "IDAT") + 3] = 0xF0;
    PngSpec fdatFirst = base;
    Bytes fdatData(8, 0);
    // No fcTL has opened a frame yet, so this data belongs to none.
    fdatFirst.beforeImageData = {{"fdAT", fdatData}};
    PngSpec rgbShortTrns = base;
    // An RGB colour takes 6 bytes in tRNS; the 16-bit gray below takes 2 and gets 1.
    rgbShortTrns.transparency = {0, 0, 0, 0};
    PngSpec grayShortTrns = matrixSpec({0, 16}, 3, 3, false, false, 2);
    grayShortTrns.transparency = {7};
    PngSpec badColour = base;
    // replaceChunk gives the new IHDR a matching CRC, so the field values are tested and not the
    // checksum.
    Bytes badType = replaceChunk(good, "IHDR", test::ihdrData(8, 6, 8, 5, 0));
    Bytes badDepth = replaceChunk(good, "IHDR", test::ihdrData(8, 6, 4, 2, 0));
    Bytes badFilter = good;
    {
        Bytes ihdr = test::ihdrData(8, 6, 8, 2, 0);
        // Byte 11 is the filter method, after width, height, bit depth, colour type and
        // compression method.
        ihdr[11] = 1;
        badFilter = replaceChunk(good, "IHDR", ihdr);
    }
    // IHDR data starts at offset 16. The table cuts 9 bytes from there, which hold width, height
    // and bit depth but end before the colour type.
    Bytes odd = replaceChunk(good, "IHDR", test::ihdrData(8, 6, 8, 2, 0));
    PngSpec shortProfile = base;
    shortProfile.beforeImageData = {{"iCCP", {'i', 'c', 'c', 0}}}; // no method byte: a read past the chunk
    Bytes badSignature = good;
    badSignature[1] = 'Q';

    struct Row {
        const char* name;
        Bytes file;
        Outcome outcome;
        const char* text;
    } rows[] = {
        {"good", good, Outcome::image, ""},
        {"IDAT data one byte short", fileWithImageData(base, shortRaw), Outcome::none, ""},
        {"surplus image data", fileWithImageData(base, longRaw), Outcome::image, ""},
        {"IDAT byte changed, CRC stale", staleCrc, Outcome::raises, "Invalid IDAT checksum"},
        {"block type 3, CRC fixed", replaceChunk(good, "IDAT", blockType3), Outcome::none, ""},
        {"filter 5", fileWithImageData(base, filter5), Outcome::raises, "Invalid image data: "},
        {"gAMA of 3 bytes", test::buildPng(gamma), Outcome::raises, "Invalid gAMA chunk"},
        {"IHDR CRC", badIhdrCrc, Outcome::raises, "Invalid IHDR checksum"},
        {"PLTE CRC", badPlteCrc, Outcome::raises, "Invalid PLTE checksum"},
        {"tRNS CRC", badTrnsCrc, Outcome::raises, "Invalid tRNS checksum"},
        {"width 0", replaceChunk(good, "IHDR", test::ihdrData(0, 6, 8, 2, 0)), Outcome::raises,
         "Invalid image dimensions 0x6"},
        {"no IEND", withoutChunk(good, "IEND"), Outcome::none, ""},
        {"length 0xFFFFFFF0", hugeLength, Outcome::none, ""},
        {"fdAT before fcTL", test::buildPng(fdatFirst), Outcome::raises, "Invalid image data: "},
        {"RGB tRNS of 4 bytes", test::buildPng(rgbShortTrns), Outcome::raises, "Invalid tRNS chunk"},
        {"16-bit gray tRNS of 1 byte", test::buildPng(grayShortTrns), Outcome::raises, "Invalid tRNS chunk"},
        {"colour type 5", badType, Outcome::none, ""},
        {"RGB of 4 bits", badDepth, Outcome::none, ""},
        {"filter method 1", badFilter, Outcome::none, ""},
        {"signature", badSignature, Outcome::none, ""},
        {"iCCP without its method byte", test::buildPng(shortProfile), Outcome::raises, "Invalid image data: "},
        {"IHDR of 9 bytes", replaceChunk(good, "IHDR", Bytes(odd.begin() + 16, odd.begin() + 25)), Outcome::raises,
         "Invalid image data: "},
        {"cut in the IHDR", Bytes(good.begin(), good.begin() + 20), Outcome::none, ""},
        {"empty", Bytes{}, Outcome::none, ""},
    };
    for (const Row& r : rows) {
        std::optional<Image> image;
        std::string message;
        try {
            image = decode(r.file);
        } catch (const ImageException& e) {
            message = e.message();
        }
        switch (r.outcome) {
        case Outcome::image: EXPECT_TRUE(image) << r.name << ": " << message; break;
        // Both halves matter: an exception also leaves image empty, and only the message tells the
        // two apart.
        case Outcome::none: EXPECT_TRUE(!image && message.empty()) << r.name << ": " << message; break;
        case Outcome::raises:
            // rfind from position 0 tests for a prefix. Without an exception the message is empty
            // and no expected text matches.
            EXPECT_EQ(message.rfind(r.text, 0), 0u) << r.name << ": " << message;
            EXPECT_FALSE(image) << r.name;
            break;
        }
    }
}

// The default limit is 2^28, or 16384 * 16384, so 16384x16385 is one row too many. The largest
// size has a product beyond signed 64 bits and must still be refused. 0x0 with limit 0 shows that
// empty dimensions have their own message.
TEST(PngBroken, PixelLimitRefusesBeforeAnyImageData)
{
    struct Row {
        std::uint32_t width, height;
        std::int64_t limit;
        const char* text;
    } rows[] = {
        {20000, 20000, Decoder::defaultMaxPixels, "Image dimensions 20000x20000 exceed the maximum of 268435456 pixels"},
        {65535, 65535, Decoder::defaultMaxPixels, "Image dimensions 65535x65535 exceed the maximum of 268435456 pixels"},
        {4294967295u, 4294967295u, Decoder::defaultMaxPixels,
         "Image dimensions 4294967295x4294967295 exceed the maximum of 268435456 pixels"},
        {16384, 16385, Decoder::defaultMaxPixels, "Image dimensions 16384x16385 exceed the maximum of 268435456 pixels"},
        {11, 10, 100, "Image dimensions 11x10 exceed the maximum of 100 pixels"},
        {0, 0, 0, "Invalid image dimensions 0x0"},
    };
    for (const Row& r : rows) {
        // Garbage after IHDR's size fields: the size is refused before anything else is read.
        Bytes file(std::begin(test::pngSignature), std::end(test::pngSignature));
        test::appendBe32(file, 13);
        file.insert(file.end(), {'I', 'H', 'D', 'R'});
        test::appendBe32(file, r.width);
        test::appendBe32(file, r.height);
        EXPECT_EQ(failure(file, r.limit), r.text);
    }
    // At the limit the decode goes ahead.
    const Bytes ok = test::buildPng(matrixSpec({0, 8}, 10, 10, false, false, 3));
    // 10 * 10 equals the limit of 100 and passes, while 11x10 above is refused.
    EXPECT_TRUE(decode(ok, 100));
}

TEST(PngBombs, GigabyteOfZerosBehindOnePixel)
{
    PngSpec spec;
    spec.samples = {0};
    // 2^30 bytes once inflated, nearly all of them surplus for a one-pixel image.
    const Bytes zeros = test::zlibZeros(std::uint64_t(1) << 30);
    Bytes file = replaceChunk(test::buildPng(spec), "IDAT", zeros);
    PngDecoder decoder;
    ASSERT_TRUE(decoder.startDecode(shareBytes(file)));
    const auto image = decoder.decodeFrame(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->data()[0], 0);

    // The window held at most the output of one input piece: measure that piece directly.
    struct Sink final : InflateSink {
        // Only the count is kept, so measuring the piece stores no output.
        std::size_t total = 0;
        void writeBytes(const std::uint8_t*, std::size_t n) override { total += n; }
    } sink;
    // Deflate expands at most about 1032 times, so the gigabyte takes about a million compressed
    // bytes and this prefix of 65536 exists. Its output is at most about 67 million bytes.
    NativeChunkDecoder(std::make_shared<const Bytes>(zeros.begin(), zeros.begin() + 65536)).decodeChunk(sink);
    EXPECT_GT(decoder.lastWindowCapacity(), 0u);
    // Twice the piece's output leaves room for a buffer that grows by doubling, yet stays far
    // below the whole gigabyte.
    EXPECT_LT(decoder.lastWindowCapacity(), 2 * sink.total);
}

TEST(PngBombs, RowsStreamThroughASmallWindow)
{
    // 2,000 x 2,000 gray, 4 MB of image data: never held whole.
    PngSpec spec = matrixSpec({0, 8}, 2000, 2000, false, false, 12);
    spec.compressionLevel = 1;
    const Bytes file = test::buildPng(spec);
    const auto image = decode(file);
    ASSERT_TRUE(image);
    // In 8-bit gray each sample is one byte, so the image can be compared with the spec's samples
    // directly, without libpng.
    EXPECT_EQ(Bytes(image->data(), image->data() + image->byteSize()), spec.samples);
}

} // namespace
} // namespace vorqa
