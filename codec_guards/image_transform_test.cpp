/*
 * Checks scaling, cropping, rotation, flips and pixel access on small images whose expected bytes
 * can be worked out by hand, or against a second route that must give the same bytes. The helpers
 * build an image from literal values, one fill byte or seeded noise, and bytes() flattens the
 * result for comparison. The widest check compares a resize that folds the orientation in with a
 * resize of the image baked upright first.
 */
#include "codec_guards/image_transform.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

namespace vorqa {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The values go in unchecked, so they must number at most w x h, one byte a pixel.
Image gray(std::uint32_t w, std::uint32_t h, const Bytes& values)
{
    Image image(w, h, 1);
    std::copy(values.begin(), values.end(), image.data());
    return image;
}

Image filled(std::uint32_t w, std::uint32_t h, int channels, std::uint8_t value)
{
    Image image(w, h, channels);
    std::memset(image.data(), value, image.byteSize());
    return image;
}

// The same size, channels and seed give the same pixels, so a test can build an image twice
// instead of copying it.
Image noise(std::uint32_t w, std::uint32_t h, int channels, unsigned seed)
{
    Image image(w, h, channels);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < image.byteSize(); ++i) image.data()[i] = std::uint8_t(random());
    return image;
}

Bytes bytes(const Image& image) { return Bytes(image.data(), image.data() + image.byteSize()); }

// The blob is replaced before the orientation is set, so no earlier tag survives. Callers that
// still need their image pass a clone.
Image oriented(Image image, int o)
{
    image.exif = ExifBlob();
    image.exif.setOrientation(std::uint16_t(o));
    return image;
}

TEST(ImageTransform, CropCopiesTheRectangleAndRefusesOneOutside)
{
    // Columns 1 and 2 of rows 1 and 2 hold 11, 12, 21 and 22.
    Image source = gray(4, 3, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
    source.exif.setOrientation(6);
    const Image crop = copyCrop(source, 1, 1, 2, 2);
    ASSERT_EQ(crop.width(), 2u);
    ASSERT_EQ(crop.height(), 2u);
    EXPECT_EQ(Bytes(crop.data(), crop.data() + crop.byteSize()), (Bytes{11, 12, 21, 22}));
    EXPECT_EQ(crop.exif.orientation(), 6) << "metadata stays, so a later resize still turns it upright";
    // Packed samples take the per-pixel road.
    Image bits(9, 1, 1, SampleFormat::uint1);
    // Nine one-bit samples need two bytes; samples 1 and 8 are set. Cropping from column 1 moves
    // them to 0 and 7, across the byte boundary, which gives 10000001.
    bits.data()[0] = 0b01000000;
    bits.data()[1] = 0b10000000;
    const Image packed = copyCrop(bits, 1, 0, 8, 1);
    EXPECT_EQ(packed.data()[0], 0b10000001);
    // In turn: columns 3 to 4 of a width of 4, rows 2 to 3 of a height of 3, a negative start, and
    // an empty width.
    for (const auto& [x, y, w, h] : {std::tuple{3, 0, 2, 1}, {0, 2, 1, 2}, {-1, 0, 1, 1}, {0, 0, 0, 1}}) {
        EXPECT_THROW(copyCrop(source, x, y, w, h), ImageException) << x << "," << y << " " << w << "x" << h;
    }
}

TEST(ImageTransform, AverageBoxesFollowTheFormulaExactly)
{
    // One box takes the whole row: 255 / 3 = 85.
    EXPECT_EQ(bytes(copyResize(gray(3, 1, {0, 0, 255}), 1, 1)), (Bytes{85}));
    EXPECT_EQ(bytes(copyResize(gray(5, 1, {10, 20, 30, 40, 50}), 2, 1)), (Bytes{15, 40})); // columns 0-1 and 2-4
    EXPECT_EQ(bytes(copyResize(filled(7, 7, 1, 255), 1, 1)), (Bytes{254}));              // 12,495 x (1/49)
    // For these box sizes too, the sum times the rounded reciprocal lands just below 255, and
    // truncation makes it 254.
    for (std::uint32_t n : {98u, 103u, 107u}) EXPECT_EQ(bytes(copyResize(filled(n, 1, 1, 255), 1, 1)), (Bytes{254})) << n;
    Image alpha(2, 1, 4);
    const Bytes px{10, 20, 30, 0, 30, 40, 50, 255};
    std::copy(px.begin(), px.end(), alpha.data());
    // Colour is not weighted by alpha: the transparent pixel's 10 counts fully beside 30, giving
    // 20. Alpha is 127.5, truncated.
    EXPECT_EQ(bytes(copyResize(alpha, 1, 1)), (Bytes{20, 30, 40, 127})); // alpha averaged like colour
}

TEST(ImageTransform, SixtyFourBitAccumulators)
{
    // 9,000,000 pixels of 255 in one box: 2,295,000,000 passes a 32-bit accumulator
    EXPECT_EQ(bytes(copyResize(filled(3000, 3000, 1, 255), 1, 1)), (Bytes{255}));
    // a side that rounds to 0 stays 0: no pixels
    const Image thin = copyResize(filled(40000, 1, 3, 9), 1400, 0);
    // The height follows the aspect: 1400 x 1 / 40000 = 0.035, which becomes 0.
    EXPECT_EQ(thin.width(), 1400u);
    EXPECT_EQ(thin.height(), 0u);
    EXPECT_FALSE(thin.hasPixels());
}

TEST(ImageTransform, LinearAndCubicEdges)
{
    // linear: the last column's neighbour is itself (clamped), never past the row
    EXPECT_EQ(bytes(copyResize(gray(2, 1, {0, 200}), 4, 1, Interpolation::linear)), (Bytes{0, 100, 200, 200}));
    // cubic: a tap left of the first column takes the centre sample (100), not the edge: 156, not 150
    EXPECT_EQ(bytes(copyResize(gray(2, 1, {100, 200}), 4, 1, Interpolation::cubic))[1], 156);
    // cubic overshoot above 255 becomes 255
    const Bytes up = bytes(copyResize(gray(4, 1, {255, 255, 0, 0}), 8, 1, Interpolation::cubic));
    // Column 1 samples source position 0.5, where the weights -1/16, 9/16, 9/16 and -1/16 meet
    // 255, 255, 255 and 0: 255 x 17/16. Column 3 samples 1.5 and meets 255, 255, 0 and 0: 255 x
    // 8/16.
    EXPECT_EQ(up[1], 255); // 270.9 before the clamp
    EXPECT_EQ(up[3], 127); // 127.5, truncated
    EXPECT_EQ(bytes(copyResize(gray(2, 1, {0, 200}), 4, 1, Interpolation::nearest)), (Bytes{0, 0, 200, 200}));
}

TEST(ImageTransform, OrientedSourcesScaleUpright)
{
    // Stored 4000 x 3000, upright 3000 x 4000, so a width of 1600 gives a height of 1600 x 4000 /
    // 3000 = 2133.3, cut to 2133.
    const Image big = oriented(noise(4000, 3000, 1, 3), 6);
    const Image scaled = copyResize(big, 1600, 0);
    EXPECT_EQ(scaled.width(), 1600u);
    EXPECT_EQ(scaled.height(), 2133u);
    EXPECT_EQ(scaled.exif.orientation(), std::nullopt);
    // At the upright size no scaling is left, so the result must match a plain rotation byte for
    // byte.
    const Image same = copyResize(big, 3000, 4000);
    EXPECT_EQ(bytes(same), bytes(bakeOrientation(big)));
    EXPECT_EQ(same.exif.orientation(), std::nullopt);
    // orientation 9 is baked first (pixels kept), then scaled like an unoriented image
    const Image nine = oriented(noise(40, 30, 3, 4), 9);
    Image plain = noise(40, 30, 3, 4);
    EXPECT_EQ(bytes(copyResize(nine, 16, 0)), bytes(copyResize(plain, 16, 0)));
}

TEST(ImageTransform, PalettesAndWideSamples)
{
    Image indexed(4, 1, 1);
    const Bytes idx{0, 1, 2, 3};
    std::copy(idx.begin(), idx.end(), indexed.data());
    indexed.palette = Palette{3, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}};
    // Indexes are picked rather than blended, and the palette comes along so that they keep their
    // colours.
    const Image half = copyResize(indexed, 2, 1, Interpolation::average); // always nearest
    EXPECT_EQ(bytes(half), (Bytes{0, 2}));
    ASSERT_TRUE(half.palette);
    EXPECT_EQ(half.palette->entries, indexed.palette->entries);

    Image wide(2, 1, 1, SampleFormat::uint16);
    reinterpret_cast<std::uint16_t*>(wide.data())[0] = 1000;
    reinterpret_cast<std::uint16_t*>(wide.data())[1] = 3000;
    // Nearest moves samples whole, whatever their width; linear has to calculate with the 16-bit
    // values.
    EXPECT_FALSE(canResizeBytes(wide, Interpolation::linear));
    EXPECT_TRUE(canResizeBytes(wide, Interpolation::nearest));
    const Image linear = copyResize(wide, 4, 1, Interpolation::linear); // per-pixel fallback
    // Column 1 samples position 0.5, halfway between 1000 and 3000.
    EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(linear.data())[1], 2000);
    const Image nearest = copyResize(wide, 4, 1, Interpolation::nearest); // byte path, 2 bytes a sample
    EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(nearest.data())[3], 3000);
    const Image averaged = copyResize(wide, 1, 1, Interpolation::average);
    EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(averaged.data())[0], 2000);

    // 4-bit gray goes through the accessors
    Image packed(4, 1, 1, SampleFormat::uint4);
    // The samples are 1, 15, 3 and 12. Nearest picks the first and third; the half turn reverses
    // them to 12, 3, 15 and 1.
    packed.data()[0] = 0x1F, packed.data()[1] = 0x3C;
    EXPECT_EQ(bytesPerPixel(packed), 0u);
    const Image two = copyResize(packed, 2, 1, Interpolation::nearest);
    EXPECT_EQ(getSample(two, 0, 0, 0), 1u);
    EXPECT_EQ(getSample(two, 1, 0, 0), 3u);
    EXPECT_EQ(bytes(rotate180(packed)), (Bytes{0xC3, 0xF1}));
}

TEST(ImageTransform, RefusalsBeforeAnyIntegerConversion)
{
    EXPECT_THROW(copyResize(filled(4, 4, 1, 0), 0, 0), ImageException);
    EXPECT_THROW(copyResize(filled(4, 4, 1, 0), -3, -1), ImageException);
    EXPECT_THROW(copyResize(Image(), 10, 0), ImageException);
    // A width of 0 leaves no aspect from which to derive the missing height.
    EXPECT_THROW(copyResize(Image(0, 5, 3), 10, 0), ImageException);
    // The derived width would be 2^62 / 40000, about 1.15 x 10^14, far past a 32-bit side.
    EXPECT_THROW(copyResize(filled(1, 40000, 1, 0), 0, std::int64_t(1) << 62), ImageException);
    EXPECT_THROW(copyRotate(filled(2, 2, 1, 0), 45), ImageException);
}

TEST(ImageTransform, RotationsAndFlips)
{
    // 3 x 2:  a b c / d e f
    const Image src = gray(3, 2, {'a', 'b', 'c', 'd', 'e', 'f'});
    // Clockwise, the left column read from the bottom up becomes the first row: d, a.
    const Image r90 = rotate90(src);
    EXPECT_EQ(r90.width(), 2u);
    EXPECT_EQ(r90.height(), 3u);
    EXPECT_EQ(bytes(r90), (Bytes{'d', 'a', 'e', 'b', 'f', 'c'}));
    EXPECT_EQ(bytes(rotate270(src)), (Bytes{'c', 'f', 'b', 'e', 'a', 'd'}));
    EXPECT_EQ(bytes(rotate180(src)), (Bytes{'f', 'e', 'd', 'c', 'b', 'a'}));
    // Angles wrap at 360: -90 is 270, and 450 is 90.
    EXPECT_EQ(bytes(copyRotate(src, -90)), bytes(rotate270(src)));
    EXPECT_EQ(bytes(copyRotate(src, 450)), bytes(r90));
    Image h = src.clone();
    EXPECT_EQ(bytes(flipHorizontal(h)), (Bytes{'c', 'b', 'a', 'f', 'e', 'd'})); // middle column stays
    Image v = src.clone();
    EXPECT_EQ(bytes(flipVertical(v)), (Bytes{'d', 'e', 'f', 'a', 'b', 'c'}));
    // An odd height has a middle row that must be mirrored in itself; an even one has none.
    for (const Image& image : {noise(5, 3, 3, 1), noise(4, 4, 4, 2)}) {
        Image hv = image.clone();
        EXPECT_EQ(bytes(flipHorizontalVertical(hv)), bytes(rotate180(image)));
    }
    Bytes run{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The start is a byte offset and the count is in pixels. The two pixels swap places while the
    // bytes inside each keep their order.
    reversePixels(run.data(), 3, 2, 3);
    EXPECT_EQ(run, (Bytes{1, 2, 3, 7, 8, 9, 4, 5, 6}));
}

TEST(ImageTransform, OrientedResizeEqualsResizeOfTheBakedImage)
{
    const Interpolation all[] = {Interpolation::nearest, Interpolation::linear, Interpolation::cubic, Interpolation::average};
    // Width alone, height alone, both sides with a changed aspect, and a strong reduction.
    const std::pair<std::int64_t, std::int64_t> targets[] = {{5, 0}, {0, 9}, {17, 11}, {3, 3}};
    for (int channels : {1, 3, 4}) {
        const Image base = noise(13, 7, channels, unsigned(channels));
        // Orientation 1 turns nothing and is left out; 5 to 8 also swap the sides.
        for (int o = 2; o <= 8; ++o) {
            const Image image = oriented(base.clone(), o);
            const Image baked = bakeOrientation(image);
            EXPECT_EQ(baked.exif.orientation(), std::nullopt);
            for (Interpolation interpolation : all) {
                for (const auto& [w, h] : targets) {
                    const Image a = copyResize(image, w, h, interpolation);
                    const Image b = copyResize(baked, w, h, interpolation);
                    ASSERT_EQ(a.width(), b.width());
                    ASSERT_EQ(bytes(a), bytes(b)) << "o " << o << " channels " << channels << " interpolation "
                                                  << int(interpolation) << " to " << w << "x" << h;
                    EXPECT_EQ(a.exif.orientation(), std::nullopt);
                }
            }
        }
        // Values outside EXIF's 1 to 8 leave the pixels alone, yet the tag still goes.
        for (int o : {0, 9}) {
            const Image baked = bakeOrientation(oriented(base.clone(), o));
            EXPECT_EQ(bytes(baked), bytes(base));
            EXPECT_EQ(baked.exif.orientation(), std::nullopt);
        }
    }
}

TEST(ImageTransform, AccessorsReadRawValuesAndClampWrites)
{
    Image g(1, 1, 1, SampleFormat::uint16);
    setPixel(g, 0, 0, {70000.9, 0, 0, 0});
    EXPECT_EQ(getSample(g, 0, 0, 0), 65535u);
    const Rgba read = getPixel(g, 0, 0);
    EXPECT_EQ(read.g, 65535);
    EXPECT_EQ(read.a, 65535); // no alpha: the maximum
    Image c(1, 1, 3);
    // The fourth value has no channel to go to and is dropped.
    setPixel(c, 0, 0, {-5, 12.9, 300, 1});
    EXPECT_EQ(bytes(c), (Bytes{0, 12, 255}));
}

} // namespace
} // namespace vorqa
