/*
 * Builds JPEGs in memory, decodes them and checks the pixels, the metadata, the exact error texts
 * and which decode path ran. Successful decodes mostly go through decode(), which also reports the
 * path, while refusals go through failure(), which drives the public JpegDecoder and returns the
 * exception's message. Two references judge the pixels: another decoder's output within a small
 * tolerance, and our own full decode byte for byte. Many tests patch a fixture at offsets counted
 * from a marker, so the segment layout (two marker bytes, two length bytes, payload) underlies
 * most of the index arithmetic. The tests share no state and build their own fixtures.
 */
#include "codec_guards/jpeg_decoder.h"

#include "testsupport/jpeg_fixture_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

namespace vorqa {
namespace {

using test::JpegColour;
using test::JpegFixtureOptions;
using test::Subsampling;
using Bytes = std::vector<std::uint8_t>;
using Path = JpegData::DecodePath;

// The path is kept beside the image because a banded, a full and a restarted decode should give
// the same pixels, so the image alone cannot show which one ran.
struct Decoded {
    Image image;
    Path path;
};

// The path is read only after decodeImage has returned, since the decode itself sets it. An
// exception leaves through guardDecode, so there is no Decoded for a failed file.
Decoded decode(const Bytes& jpeg, std::int64_t limit = Decoder::defaultMaxPixels)
{
    JpegData data(limit);
    Image image = guardDecode([&] { return data.decodeImage(shareBytes(jpeg)); });
    return {std::move(image), data.decodePath()};
}

// Calls the full decode directly, without trying bands first, which makes it the reference for
// banded results. The call is not wrapped in guardDecode, so use it for files that are expected to
// decode.
Image decodeFully(const Bytes& jpeg)
{
    JpegData data(Decoder::defaultMaxPixels);
    return data._decodeFully(shareBytes(jpeg));
}

// Both steps are inside the try, so the message may come from the header parse or from the decode.
// An empty result from startDecode is not treated as a failure. "no failure" is returned as text
// so that a failed comparison prints something readable.
std::string failure(const Bytes& jpeg, std::int64_t limit = Decoder::defaultMaxPixels)
{
    JpegDecoder decoder(limit);
    try {
        decoder.startDecode(shareBytes(jpeg));
        decoder.decodeFrame(0);
    } catch (const ImageException& e) {
        return e.message();
    }
    return "no failure";
}

// Compares as plain bytes, without the dimensions: a 4x2 and a 2x4 image of one colour would be
// equal here. Check width and height separately where a turn is possible.
Bytes pixels(const Image& image) { return Bytes(image.data(), image.data() + image.byteSize()); }

// Largest channel difference against libjpeg-turbo's decode, or -1 when the sizes differ.
int maxDifference(const Image& ours, const test::OracleImage& oracle)
{
    if (int(ours.width()) != oracle.width || int(ours.height()) != oracle.height) return -1;
    int worst = 0;
    // One index serves both buffers, which relies on rows of packed RGB with no padding between
    // them.
    for (std::size_t i = 0; i < oracle.rgb.size(); ++i) worst = std::max(worst, std::abs(int(ours.data()[i]) - int(oracle.rgb[i])));
    return worst;
}

// The big-endian length counts its own two bytes but not the marker, hence marker + 2 + length. A
// length field of 0x0083 (131) puts the end 133 bytes after the marker.
std::size_t segmentEnd(const Bytes& jpeg, std::size_t marker) { return marker + 2 + ((jpeg[marker + 2] << 8) | jpeg[marker + 3]); }

// The end is computed before the erase, because the length bytes go away with the old segment. The
// new segment may differ in size, so offsets found earlier beyond this point no longer hold.
Bytes replaceSegment(Bytes jpeg, std::size_t marker, const Bytes& segment)
{
    const std::size_t end = segmentEnd(jpeg, marker);
    jpeg.erase(jpeg.begin() + marker, jpeg.begin() + end);
    jpeg.insert(jpeg.begin() + marker, segment.begin(), segment.end());
    return jpeg;
}

// Works on a copy, so the caller's fixture stays as it was. Position 2 is directly behind SOI,
// ahead of all other segments.
Bytes insertAt(Bytes jpeg, std::size_t at, const Bytes& bytes)
{
    jpeg.insert(jpeg.begin() + at, bytes.begin(), bytes.end());
    return jpeg;
}

// The 8 added to the blob size is the two length bytes plus the six bytes of "Exif" and its two
// zeros. The length has 16 bits, so the blob may hold at most 65,527 bytes.
Bytes app1Exif(const ExifBlob& blob)
{
    const std::size_t length = blob.bytes().size() + 8;
    Bytes segment{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), blob.bytes().begin(), blob.bytes().end());
    return segment;
}

ExifBlob orientationBlob(int o)
{
    ExifBlob blob;
    blob.setOrientation(std::uint16_t(o));
    return blob;
}

TEST(JpegOracle, MatrixMatchesLibjpegAndBandedEqualsFull)
{
    struct Layout {
        JpegColour colour;
        Subsampling subsampling;
    } layouts[] = {{JpegColour::gray, Subsampling::s444}, {JpegColour::ycc, Subsampling::s444},
                   {JpegColour::ycc, Subsampling::s422},  {JpegColour::ycc, Subsampling::s420},
                   {JpegColour::ycc, Subsampling::s440},  {JpegColour::rgb, Subsampling::s444},
                   {JpegColour::cmyk, Subsampling::s444}, {JpegColour::ycck, Subsampling::s420}};
    // 17x9 goes one sample past a 16-wide and an 8-high edge, and 37x23 ends inside a block both
    // ways, so padding has to be cropped. 640x480 divides evenly by 16.
    const std::pair<int, int> sizes[] = {{1, 1}, {17, 9}, {37, 23}, {640, 480}};
    int cases = 0;
    for (const auto& layout : layouts) {
        for (bool progressive : {false, true}) {
            // 0 means no restart markers and 1 puts a restart after every MCU. With 7, a 640-wide
            // 4:4:4 image has 80 MCUs per row, and 80 is no multiple of 7, so restart intervals
            // run across band edges.
            for (int restart : {0, 1, 7}) {
                for (const auto& [w, h] : sizes) {
                    JpegFixtureOptions o;
                    o.colour = layout.colour;
                    o.subsampling = layout.subsampling;
                    o.progressive = progressive;
                    o.restartInterval = restart;
                    o.width = w;
                    o.height = h;
                    SCOPED_TRACE(test::describe(o));
                    const Bytes jpeg = test::makeJpegFixture(o);
                    const Decoded ours = decode(jpeg);
                    // Progressive scans refine the coefficients of the whole image step by step,
                    // so no band is final until the last scan and such files need the full path.
                    EXPECT_EQ(ours.path, progressive ? Path::full : Path::banded);
                    const int difference = maxDifference(ours.image, test::oracleDecode(jpeg));
                    // A size mismatch gives -1, which would pass the upper bound below; this check
                    // is what catches it.
                    EXPECT_GE(difference, 0);
                    // Two decoders may round the inverse transform, upsampling and colour
                    // conversion differently, so a few levels are allowed here. Our own two paths
                    // get no such allowance on the next line.
                    EXPECT_LE(difference, 4);
                    EXPECT_EQ(pixels(ours.image), pixels(decodeFully(jpeg)));
                    ++cases;
                }
            }
        }
    }
    // 8 layouts x 2 modes x 3 restart settings x 4 sizes = 192. Update it when a table above
    // changes; it guards against a loop that silently runs too few cases.
    EXPECT_EQ(cases, 192);
}

TEST(JpegOracle, GrayWithTwoByTwoFactorsTakesTheFullPath)
{
    // libjpeg writes a gray frame with the luma factors we give; a single 2x2 component never bands.
    JpegFixtureOptions o;
    o.colour = JpegColour::gray;
    o.width = 40;
    o.height = 24;
    Bytes jpeg = test::makeJpegFixture(o);
    const std::size_t sof = test::findMarker(jpeg, 0xC0);
    ASSERT_NE(sof, SIZE_MAX);
    // Counted from the marker: 2 marker bytes, 2 length, 1 precision, 2 height, 2 width, 1
    // component count, then the id at 10 and the factors at 11. A scan of one component codes one
    // block per MCU whatever its factors are, so the scan data stays valid after this patch.
    jpeg[sof + 11] = 0x22;
    const Decoded ours = decode(jpeg);
    EXPECT_EQ(ours.path, Path::full);
    EXPECT_LE(maxDifference(ours.image, test::oracleDecode(jpeg)), 4);
}

// The message carries the frame marker in hex: 0xC9 for sequential and 0xCA for progressive
// arithmetic coding.
TEST(JpegOracle, ArithmeticCodingIsRefused)
{
    JpegFixtureOptions o;
    o.arithmetic = true;
    EXPECT_EQ(failure(test::makeJpegFixture(o)), "Unhandled frame type c9");
    o.progressive = true;
    EXPECT_EQ(failure(test::makeJpegFixture(o)), "Unhandled frame type ca");
}

// The second row shows both clamping and rounding: Y 255, Cb 128, Cr 255 gives R = 255 + 1.402 x
// 127, clamped to 255, G = 255 - 0.714 x 127 = 164.3, so 164, and B = 255.
TEST(JpegExact, FlatColoursConvertExactly)
{
    struct Row {
        JpegColour colour;
        bool yccInput;
        Bytes flat;
        Bytes rgb;
    } rows[] = {
        {JpegColour::ycc, true, {128, 128, 128}, {128, 128, 128}},
        {JpegColour::ycc, true, {255, 128, 255}, {255, 164, 255}},
        {JpegColour::gray, false, {200}, {200, 200, 200}},
        {JpegColour::rgb, false, {10, 20, 30}, {10, 20, 30}},
        {JpegColour::cmyk, false, {255, 0, 128, 255}, {254, 0, 127}},
    };
    for (const auto& r : rows) {
        JpegFixtureOptions o;
        o.colour = r.colour;
        o.subsampling = Subsampling::s444;
        o.yccInput = r.yccInput;
        o.flat = r.flat;
        // A flat block has only a DC coefficient, for gray 200 it is 8 x (200 - 128) = 576.
        // Quality 100 gives quantisation steps of 1, so it survives unrounded and the expected
        // bytes can be exact.
        o.quality = 100;
        o.width = 16;
        o.height = 8;
        const Image image = decode(test::makeJpegFixture(o)).image;
        for (std::size_t i = 0; i < image.byteSize(); ++i) {
            ASSERT_EQ(image.data()[i], r.rgb[i % 3]) << "pixel byte " << i << " of " << int(r.flat[0]);
        }
    }
}

// Source pixel (x, y) of output pixel (ox, oy) for each EXIF orientation.
std::pair<int, int> sourceOf(int o, int ox, int oy, int w, int h)
{
    switch (o) {
    case 2: return {w - 1 - ox, oy};
    case 3: return {w - 1 - ox, h - 1 - oy};
    case 4: return {ox, h - 1 - oy};
    // In cases 5 to 8 the output is h wide and w high, so ox picks the source row and oy the
    // source column. For 6 with a 4x2 source, output (0, 0) reads (0, 1) and output (1, 0) reads
    // (0, 0).
    case 5: return {oy, ox};
    case 6: return {oy, h - 1 - ox};
    case 7: return {w - 1 - oy, h - 1 - ox};
    case 8: return {w - 1 - oy, ox};
    default: return {ox, oy};
    }
}

TEST(JpegExact, OrientationPlacesEveryPixel)
{
    for (const auto& [w, h, colour] : {std::tuple{4, 2, JpegColour::gray}, std::tuple{37, 23, JpegColour::ycc}}) {
        JpegFixtureOptions o;
        o.width = w;
        o.height = h;
        o.colour = colour;
        // Decoded before any orientation is set, so the turned images are compared with our own
        // upright pixels and no tolerance is needed.
        const Image upright = decode(test::makeJpegFixture(o)).image;
        // 9 lies outside the EXIF range of 1 to 8 and must behave like 1: same size, same pixels.
        for (int orientation = 1; orientation <= 9; ++orientation) {
            o.orientation = orientation;
            const Decoded turned = decode(test::makeJpegFixture(o));
            const bool swap = orientation >= 5 && orientation <= 8;
            ASSERT_EQ(int(turned.image.width()), swap ? h : w) << orientation;
            ASSERT_EQ(int(turned.image.height()), swap ? w : h) << orientation;
            // The pixels are already turned, so a tag left in place would make a viewer turn them
            // a second time.
            EXPECT_EQ(turned.image.exif.orientation(), std::nullopt);
            for (int oy = 0; oy < int(turned.image.height()); ++oy) {
                for (int ox = 0; ox < int(turned.image.width()); ++ox) {
                    const auto [sx, sy] = sourceOf(orientation, ox, oy, w, h);
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_EQ(turned.image.row(oy)[ox * 3 + c], upright.row(sy)[sx * 3 + c])
                            << "orientation " << orientation << " at " << ox << "," << oy;
                    }
                }
            }
        }
    }
}

// Spells out a few pixels by hand, independent of sourceOf. Indexes are pixel x 3, so [3] is
// output column 1 and [9] is source column 3.
TEST(JpegExact, FourByTwoTurnedReadsColumnsAsThePartSays)
{
    JpegFixtureOptions o;
    o.width = 4;
    o.height = 2;
    o.colour = JpegColour::gray;
    const Image upright = decode(test::makeJpegFixture(o)).image;
    o.orientation = 6;
    const Image six = decode(test::makeJpegFixture(o)).image;
    ASSERT_EQ(six.width(), 2u);
    // first row: source column 0 read bottom to top
    EXPECT_EQ(six.row(0)[0], upright.row(1)[0]);
    EXPECT_EQ(six.row(0)[3], upright.row(0)[0]);
    o.orientation = 8;
    const Image eight = decode(test::makeJpegFixture(o)).image;
    // first row: source column 3 read top to bottom
    EXPECT_EQ(eight.row(0)[0], upright.row(0)[9]);
    EXPECT_EQ(eight.row(0)[3], upright.row(1)[9]);
}

// Returns the command's standard output, or an empty string when it cannot be started. The exit
// status is dropped, so callers must judge success by the effect of the command.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

TEST(JpegExact, Exiv2WrittenExifKeepsOtherTagsAndDropsOrientation)
{
    JpegFixtureOptions o;
    o.width = 37;
    o.height = 23;
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("jpeg-exiv2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "photo.jpg";
    {
        const Bytes jpeg = test::makeJpegFixture(o);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before exiv2 opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    // If exiv2 is missing, the file stays untagged and the width check below fails with 37 instead
    // of 23.
    run("exiv2 -q -M'set Exif.Image.Make Vorqa' -M'set Exif.Image.Orientation 6' " + file.string());
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes tagged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    const Decoded turned = decode(tagged);
    EXPECT_EQ(turned.image.width(), 23u);
    EXPECT_EQ(turned.image.height(), 37u);
    EXPECT_EQ(turned.image.exif.orientation(), std::nullopt);
    const auto& b = turned.image.exif.bytes();
    EXPECT_NE(std::search(b.begin(), b.end(), std::begin("Vorqa"), std::end("Vorqa") - 1), b.end());
}

TEST(JpegExact, PixelLimitThroughASmallOne)
{
    JpegFixtureOptions o; // 37 x 23 = 851 pixels
    const Bytes jpeg = test::makeJpegFixture(o);
    EXPECT_EQ(decode(jpeg, 851).image.width(), 37u);
    // The limit is inclusive: 851 pixels pass at 851 and fail at 850.
    EXPECT_EQ(failure(jpeg, 850), "JPEG dimensions 37x23 exceed the maximum of 850 pixels");
    // The header parse still reports the size of an image over the limit, so a caller can learn
    // the dimensions; the refusal comes from decodeFrame.
    JpegDecoder decoder(850);
    const auto info = decoder.startDecode(shareBytes(jpeg));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 37u);
    EXPECT_EQ(info->height, 23u);
    // A limit of 0 switches the check off.
    EXPECT_EQ(decode(jpeg, 0).image.width(), 37u);
}

TEST(JpegExact, HeaderParseReadsSizeWithRestartMarkersAndRefusesOthers)
{
    JpegFixtureOptions o;
    o.restartInterval = 1;
    const Bytes jpeg = test::makeJpegFixture(o);
    JpegDecoder decoder;
    const auto info = decoder.startDecode(shareBytes(jpeg));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 37u);
    EXPECT_TRUE(JpegDecoder::isValidFile(shareBytes(jpeg)));
    EXPECT_FALSE(JpegDecoder::isValidFile(shareBytes({0x89, 'P', 'N', 'G'})));
    // SOI and a DQT marker, but the data stops after the first of the two length bytes.
    EXPECT_FALSE(JpegDecoder::isValidFile(shareBytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00})));
    Bytes noScan(jpeg.begin(), jpeg.begin() + long(test::findMarker(jpeg, 0xDA)));
    // Cut right before the scan header: a valid frame header alone is not enough to be accepted.
    EXPECT_FALSE(JpegDecoder::isValidFile(shareBytes(noScan)));
    // Bytes that are no JPEG give an empty result here, not an exception.
    EXPECT_EQ(JpegDecoder().startDecode(shareBytes({1, 2, 3})), std::nullopt);
    EXPECT_EQ(JpegDecoder().decodeFrame(0), std::nullopt); // no input yet
}

TEST(JpegExact, HugeDeclaredSizeIsRefusedBeforeAllocation)
{
    JpegFixtureOptions o;
    Bytes jpeg = test::makeJpegFixture(o);
    const std::size_t sof = test::findMarker(jpeg, 0xC0);
    // Sets height (offsets 5 and 6) and width (7 and 8) to 65535. The product, 4,294,836,225, does
    // not fit a signed 32-bit integer, so the check needs wider arithmetic.
    jpeg[sof + 5] = 0xFF, jpeg[sof + 6] = 0xFF, jpeg[sof + 7] = 0xFF, jpeg[sof + 8] = 0xFF;
    EXPECT_EQ(failure(jpeg), "JPEG dimensions 65535x65535 exceed the maximum of 268435456 pixels");
}

// apply takes the file by value, so every patch starts from the same unpatched base.
struct Patch {
    const char* name;
    std::function<Bytes(Bytes)> apply;
    std::string text; // exact, or a prefix when it ends in ": "
};

TEST(JpegErrors, EveryErrorText)
{
    JpegFixtureOptions o;
    const Bytes base = test::makeJpegFixture(o);
    JpegFixtureOptions cmykOptions;
    cmykOptions.colour = JpegColour::cmyk;
    const Bytes cmyk = test::makeJpegFixture(cmykOptions);
    JpegFixtureOptions grayOptions;
    grayOptions.colour = JpegColour::gray;
    const Bytes gray = test::makeJpegFixture(grayOptions);
    auto at = [](const Bytes& b, std::uint8_t marker) { return test::findMarker(b, marker); };
    const std::vector<Patch> patches = {
        {"no SOI", [](Bytes b) { b[1] = 0xD9; return b; }, "Start Of Image marker not found."},
        {"length 1", [&](Bytes b) { return insertAt(b, 2, {0xFF, 0xE5, 0x00, 0x01}); }, "Invalid Block"},
        {"lossless frame", [&](Bytes b) { b[at(b, 0xC0) + 1] = 0xC3; return b; }, "Unhandled frame type c3"},
        {"unknown marker", [&](Bytes b) { return insertAt(b, 2, {0xFF, 0x02, 0x00, 0x02}); }, "Unknown JPEG marker 2"},
        {"second frame",
         [&](Bytes b) {
             // The copy goes in front of the original. Both are well formed, so the error can only
             // come from meeting a second frame.
             const std::size_t sof = at(b, 0xC0);
             const Bytes frame(b.begin() + long(sof), b.begin() + long(segmentEnd(b, sof)));
             return insertAt(b, sof, frame);
         },
         "Duplicate JPG frame data found."},
        {"width 0", [&](Bytes b) { b[at(b, 0xC0) + 7] = 0, b[at(b, 0xC0) + 8] = 0; return b; }, "Invalid JPEG dimensions 0x23"},
        {"5 components",
         [&](Bytes b) {
             // The length 23 is 8 fixed bytes plus 3 for each of the 5 components, so the segment
             // is consistent and the component count is what gets refused.
             Bytes frame{0xFF, 0xC0, 0, 23, 8, 0, 23, 0, 37, 5};
             for (std::uint8_t id = 1; id <= 5; ++id) frame.insert(frame.end(), {id, 0x11, 0});
             return replaceSegment(b, at(b, 0xC0), frame);
         },
         "Unsupported number of JPEG components: 5"},
        {"factor 0", [&](Bytes b) { b[at(b, 0xC0) + 11] = 0x20; return b; }, "Invalid JPEG sampling factor"},
        {"factor 5", [&](Bytes b) { b[at(b, 0xC0) + 11] = 0x51; return b; }, "Invalid JPEG sampling factor"},
        {"SOS of 0", [&](Bytes b) { b[at(b, 0xDA) + 4] = 0; return b; }, "Invalid SOS block"},
        {"SOS of 5", [&](Bytes b) { b[at(b, 0xDA) + 4] = 5; return b; }, "Invalid SOS block"},
        {"SOS component", [&](Bytes b) { b[at(b, 0xDA) + 5] = 9; return b; }, "Invalid Component in SOS block"},
        {"DQT id 4", [&](Bytes b) { b[at(b, 0xDB) + 4] = 0x04; return b; }, "Invalid number of quantization tables"},
        {"DQT length", [&](Bytes b) { b[at(b, 0xDB) + 3] -= 1; return b; }, "Bad length for DQT block"},
        {"no frame",
         [&](Bytes b) { return Bytes{b[0], b[1], 0xFF, 0xD9}; },
         "Only single frame JPEGs supported"},
        {"scan before frame",
         [&](Bytes b) {
             const std::size_t sof = at(b, 0xC0);
             b.erase(b.begin() + long(sof), b.begin() + long(segmentEnd(b, sof)));
             return b;
         },
         "Invalid image data: "},
        {"cut inside a segment", [&](Bytes b) { b.resize(at(b, 0xDB) + 20); return b; }, "Invalid image data: "},
        {"overfull Huffman level",
         [&](Bytes b) {
             const std::size_t counts = at(b, 0xC4) + 5; // first table's 16 counts
             // Moves three symbols from the longest code length that has them to length 1, where
             // only two codes exist. The total stays the same, so the segment still matches its
             // length and the error comes from building the table.
             for (int l = 15; l > 0; --l) {
                 if (b[counts + l] >= 3) {
                     b[counts + l] -= 3;
                     b[counts] += 3;
                     break;
                 }
             }
             return b;
         },
         "Invalid Huffman table"},
        {"DHT short of its symbols", [&](Bytes b) { b[at(b, 0xC4) + 3] -= 1; return b; }, "Invalid image data: "},
    };
    for (const auto& p : patches) {
        const std::string text = failure(p.apply(base));
        // A text ending in ": " is compared as a prefix, because what follows it is detail that
        // these cases do not pin down.
        if (p.text.size() >= 2 && p.text.substr(p.text.size() - 2) == ": ") {
            EXPECT_EQ(text.substr(0, p.text.size()), p.text) << p.name << ": " << text;
        } else {
            EXPECT_EQ(text, p.text) << p.name;
        }
    }
    // 4 components without an Adobe segment, and a frame of 2 (one repeated id)
    Bytes noAdobe = cmyk;
    const std::size_t adobe = test::findMarker(noAdobe, 0xEE);
    ASSERT_NE(adobe, SIZE_MAX);
    // Spoils the first letter of the "Adobe" identifier. The length is untouched, so the segment
    // can still be passed over, but it no longer supplies a colour transform.
    noAdobe[adobe + 4] = 'X';
    EXPECT_EQ(failure(noAdobe), "Unsupported color mode (4 components)");
    const std::size_t sof = test::findMarker(gray, 0xC0);
    // Repeating id 1 keeps the gray file's scan header valid, since both entries share one
    // component. The length 14 is 8 + 2 x 3.
    Bytes twoComponents = replaceSegment(gray, sof, {0xFF, 0xC0, 0, 14, 8, 0, 23, 0, 37, 2, 1, 0x11, 0, 1, 0x11, 0});
    EXPECT_EQ(failure(twoComponents), "Unsupported color mode");
}

TEST(JpegErrors, TooManyScans)
{
    JpegFixtureOptions o;
    o.colour = JpegColour::gray;
    Bytes jpeg = test::makeJpegFixture(o);
    const std::size_t sos = test::findMarker(jpeg, 0xDA);
    const Bytes header(jpeg.begin() + long(sos), jpeg.begin() + long(segmentEnd(jpeg, sos)));
    jpeg.resize(jpeg.size() - 2); // EOI
    // With the original one this makes 1,000 scans, the highest accepted count; the header added
    // after the copy is number 1,001.
    for (int i = 0; i < 999; ++i) jpeg.insert(jpeg.end(), header.begin(), header.end());
    Bytes thousand = jpeg;
    thousand.insert(thousand.end(), {0xFF, 0xD9});
    EXPECT_EQ(decode(thousand).path, Path::restarted);
    jpeg.insert(jpeg.end(), header.begin(), header.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    EXPECT_EQ(failure(jpeg), "Too many JPEG scans");
}

TEST(JpegRestart, SecondScanOrLateExifDecodesAgainInFull)
{
    JpegFixtureOptions o;
    o.width = 64;
    o.height = 48;
    Bytes jpeg = test::makeJpegFixture(o);
    // Inserting here, just before EOI, places a segment after the complete scan, when the bands
    // have already been decoded.
    const std::size_t eoi = jpeg.size() - 2;
    const std::size_t sos = test::findMarker(jpeg, 0xDA);
    const Bytes header(jpeg.begin() + long(sos), jpeg.begin() + long(segmentEnd(jpeg, sos)));

    const Decoded second = decode(insertAt(jpeg, eoi, header));
    EXPECT_EQ(second.path, Path::restarted);
    EXPECT_EQ(pixels(second.image), pixels(decodeFully(insertAt(jpeg, eoi, header))));

    const Decoded lateExif = decode(insertAt(jpeg, eoi, app1Exif(orientationBlob(6))));
    EXPECT_EQ(lateExif.path, Path::restarted);
    // Orientation 6 swaps the sides of the 64x48 image, so the late tag was really applied and did
    // not merely cause a second decode.
    EXPECT_EQ(lateExif.image.width(), 48u);

    // the last APP1 "Exif" wins; one that does not parse counts as absent
    Bytes twice = insertAt(insertAt(jpeg, 2, app1Exif(orientationBlob(6))), 2, app1Exif(orientationBlob(3)));
    // Each insertion goes to position 2, so orientation 3 ends up in front of 6 in the file. 3
    // would keep the width at 64; 48 shows that 6 won.
    EXPECT_EQ(decode(twice).image.width(), 48u);
    const Decoded garbage = decode(insertAt(jpeg, 2, app1Exif(ExifBlob(Bytes{1, 2, 3, 4, 5, 6, 7, 8}))));
    EXPECT_EQ(garbage.path, Path::banded);
    EXPECT_TRUE(garbage.image.exif.empty());
    EXPECT_EQ(garbage.image.width(), 64u);
    // an orientation that is no number fails the decode
    const Bytes ascii{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 2, 0, 0, 0, 2, '6', 0, 0, 0, 0, 0, 0, 0};
    // This blob is a readable big-endian TIFF whose single entry, tag 0x0112, has type 2 (ASCII)
    // and holds "6". It parses, unlike the garbage above, so it is not treated as absent.
    EXPECT_EQ(failure(insertAt(jpeg, 2, app1Exif(ExifBlob(ascii)))), "Invalid EXIF orientation value");
}

TEST(JpegRestart, IccProfilesComeBackInSequenceOrder)
{
    // An APP2 chunk carries at most 65,519 profile bytes, so 200 bytes fit in one and 150,000 need
    // three.
    for (std::size_t size : {200u, 150000u}) {
        JpegFixtureOptions o;
        o.icc.resize(size);
        // The i / 251 term breaks the 256-byte period of i * 7, so misplaced chunks show: the byte
        // at 65,519 is 142, the byte at 0 is 0.
        for (std::size_t i = 0; i < size; ++i) o.icc[i] = std::uint8_t(i * 7 + i / 251);
        Bytes jpeg = test::makeJpegFixture(o);
        const Decoded ours = decode(jpeg);
        ASSERT_TRUE(ours.image.iccProfile);
        EXPECT_EQ(ours.image.iccProfile->bytes, o.icc);
        if (size > 65519) {
            // swap the first two chunks in the file: the sequence numbers still order them
            const std::size_t first = test::findMarker(jpeg, 0xE2);
            const std::size_t second = segmentEnd(jpeg, first);
            const std::size_t third = segmentEnd(jpeg, second);
            Bytes swapped(jpeg.begin(), jpeg.begin() + long(first));
            swapped.insert(swapped.end(), jpeg.begin() + long(second), jpeg.begin() + long(third));
            swapped.insert(swapped.end(), jpeg.begin() + long(first), jpeg.begin() + long(second));
            swapped.insert(swapped.end(), jpeg.begin() + long(third), jpeg.end());
            EXPECT_EQ(decode(swapped).image.iccProfile->bytes, o.icc);
        }
    }
}

TEST(JpegFaults, CutMidScanGivesFlatRemainingBlocks)
{
    JpegFixtureOptions o;
    o.colour = JpegColour::gray;
    o.width = 64;
    o.height = 64;
    Bytes jpeg = test::makeJpegFixture(o);
    const std::size_t sos = test::findMarker(jpeg, 0xDA);
    // Keeps the headers whole and about a third of the bytes after the scan header, so the data
    // runs out in the middle of the blocks and there is no EOI.
    jpeg.resize(segmentEnd(jpeg, sos) + (jpeg.size() - segmentEnd(jpeg, sos)) / 3);
    for (const Decoded& d : {decode(jpeg), Decoded{decodeFully(jpeg), Path::full}}) {
        ASSERT_EQ(d.image.width(), 64u);
        ASSERT_EQ(d.image.height(), 64u);
        const std::uint8_t* last = d.image.row(63);
        // Row 63 belongs to the last block row, well past the cut. Blocks without data must carry
        // no detail, so the whole row has one level.
        for (int x = 1; x < 64 * 3; ++x) EXPECT_EQ(last[x], last[0]);
    }
}

TEST(JpegFaults, HugeCoefficientsSaturateWithoutStaleSamples)
{
    // White, black and white blocks whose quantisation table is then patched to 16-bit 32,767:
    // every dequantised value lies far outside the sample range, both ways.
    JpegFixtureOptions o;
    o.colour = JpegColour::gray;
    o.width = 24;
    o.height = 8;
    o.quality = 100;
    // Each 8-pixel stripe fills exactly one block, so every block is flat and has only a DC
    // coefficient.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) o.pixels.push_back(x >= 8 && x < 16 ? 0 : 255);
    const Bytes jpeg = test::makeJpegFixture(o);
    // The length 131 is 2 + 1 + 64 x 2, and 0x10 selects 16-bit entries for table 0.
    Bytes dqt{0xFF, 0xDB, 0, 131, 0x10};
    for (int i = 0; i < 64; ++i) dqt.insert(dqt.end(), {0x7F, 0xFF});
    // Only the table changes, so coefficients coded with a step of 1 are now scaled by 32,767.
    // White has DC 8 x 127 = 1,016, which becomes 33,291,272, far beyond 16 bits as well.
    const Bytes patched = replaceSegment(jpeg, test::findMarker(jpeg, 0xDB), dqt);
    const Decoded d = decode(patched);
    for (int x = 0; x < 24; ++x) ASSERT_EQ(d.image.row(4)[x * 3], x >= 8 && x < 16 ? 0 : 255) << x;
    EXPECT_EQ(pixels(d.image), pixels(decodeFully(patched)));
}

TEST(JpegFaults, SurplusBlocksOfTheLastRestartIntervalAreDropped)
{
    for (bool progressive : {false, true}) {
        JpegFixtureOptions o;
        o.colour = JpegColour::gray;
        o.width = 16;
        o.height = 16;
        // A 16x16 gray image has only 4 blocks, so the interval is never filled and decoding must
        // stop at the end of the image, not of the interval.
        o.restartInterval = 100;
        o.progressive = progressive;
        const Bytes jpeg = test::makeJpegFixture(o);
        const Decoded d = decode(jpeg);
        EXPECT_EQ(d.path, progressive ? Path::full : Path::banded);
        EXPECT_LE(maxDifference(d.image, test::oracleDecode(jpeg)), 4);
    }
}

TEST(JpegFaults, ParallelDecodesMatchSerialOnes)
{
    std::vector<Bytes> fixtures;
    for (JpegColour colour : {JpegColour::gray, JpegColour::ycc, JpegColour::cmyk}) {
        for (bool progressive : {false, true}) {
            JpegFixtureOptions o;
            o.colour = colour;
            o.progressive = progressive;
            o.width = 200;
            o.height = 120;
            o.restartInterval = 7;
            fixtures.push_back(test::makeJpegFixture(o));
        }
    }
    std::vector<Bytes> serial;
    for (const auto& f : fixtures) serial.push_back(pixels(decode(f).image));
    // One counter per thread, so no two threads write the same element and no lock is needed. They
    // are read only after the joins.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. It
        // also shifts the starting fixture, so different kinds of file are decoded at the same
        // time.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                for (std::size_t i = 0; i < fixtures.size(); ++i) {
                    if (pixels(decode(fixtures[(i + t) % fixtures.size()]).image) != serial[(i + t) % fixtures.size()]) {
                        ++mismatches[t];
                    }
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

} // namespace
} // namespace vorqa
