/*
 * Builds tiny TIFF, CR2 and CR3 heads and JPEG fixtures in memory, then checks which orientation
 * is read from them and what is written into a JPEG. tiff() makes the directory that cr2() stamps
 * with its signature and that cr3() wraps in CMT1 boxes, so one entry list can exercise each
 * container. Written JPEGs are read back by the project's own EXIF reader, in places also by the
 * exiv2 command and the decoder. The exiv2 command must therefore be on the path, or the writing
 * test fails.
 */
#include "vorqa_media/canon_orientation.h"

#include "codec_guards/jpeg_decoder.h"
#include "codec_guards/jpeg_exif.h"
#include "testsupport/jpeg_fixture_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vorqa {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One 12-byte directory entry. The value is 16 bits followed by two zero bytes whatever the type
// says, so a little-endian LONG still reads as the number given.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint16_t value;
};

// A TIFF structure with IFD0 at `ifdOffset`, in either byte order.
Bytes tiff(bool little, const std::vector<Entry>& entries, std::uint32_t ifdOffset = 8, int declaredCount = -1)
{
    Bytes b;
    // Keeps only the low 16 bits of v, which lets u32 pass its whole value for the low half.
    auto u16 = [&](std::uint32_t v) {
        if (little) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    auto u32 = [&](std::uint32_t v) { little ? (u16(v), u16(v >> 16)) : (u16(v >> 16), u16(v)); };
    b.insert(b.end(), {std::uint8_t(little ? 'I' : 'M'), std::uint8_t(little ? 'I' : 'M')});
    u16(42);
    u32(ifdOffset);
    // Zero-fills up to the directory. The max keeps the 8 header bytes when ifdOffset is smaller:
    // with 7 the header says 7 while the entry count really lands at 8.
    b.resize(std::max<std::size_t>(b.size(), ifdOffset), 0);
    // A declaredCount of 0 or more replaces the true count, so a test can announce entries that
    // are not there.
    u16(declaredCount >= 0 ? std::uint32_t(declaredCount) : std::uint32_t(entries.size()));
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u16(e.value);
        u16(0);
    }
    // No next directory. With one entry at offset 8 the structure is 8 + 2 + 12 + 4 = 26 bytes,
    // the size the bounds below are worked out from.
    u32(0);
    return b;
}

// A CR2 head: TIFF with "CR" at 8 (the CR2 signature sits after the IFD0 offset).
Bytes cr2(bool little, const std::vector<Entry>& entries)
{
    // Offset 16 leaves bytes 8 to 15 as zero padding, so the signature overwrites no directory
    // data.
    Bytes b = tiff(little, entries, 16);
    b[8] = 'C', b[9] = 'R', b[10] = 2, b[11] = 0;
    b.resize(b.size() + 100, 0x11);
    return b;
}

// A CR3 head: ftyp "crx " box, then boxes; each CMT1 holds a TIFF.
Bytes cr3(const std::vector<std::pair<std::uint32_t, Bytes>>& cmt1Boxes, std::size_t padTo = 0)
{
    // The box size 24 equals this array's length; Cr3Heads relies on it when it drops the first 24
    // bytes to get at the bare CMT1 box.
    Bytes b{0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
    for (const auto& [size, body] : cmt1Boxes) {
        // The size is written as given, not taken from the body, so a test can declare a box
        // longer or shorter than its content.
        b.insert(b.end(), {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)});
        b.insert(b.end(), {'C', 'M', 'T', '1'});
        b.insert(b.end(), body.begin(), body.end());
    }
    if (b.size() < padTo) b.resize(padTo, 0x22);
    return b;
}

// The 8 added bytes are the box's own size and type fields: a 26-byte TIFF gives 34.
std::uint32_t boxSize(const Bytes& body) { return std::uint32_t(body.size() + 8); }

TEST(CanonOrientation, Cr2Heads)
{
    // Apart from the tag, the refused rows each spoil one thing. The LONG row's value bytes still
    // read as 6, so only its type can turn it away.
    struct Row {
        const char* name;
        Bytes head;
        std::optional<int> expected;
    } rows[] = {
        {"SHORT 6", cr2(true, {{0x0100, 4, 1, 5}, {0x0112, 3, 1, 6}}), 6},
        {"big-endian SHORT 8", cr2(false, {{0x0112, 3, 1, 8}}), 8},
        {"LONG", cr2(true, {{0x0112, 4, 1, 6}}), std::nullopt},
        {"value 0", cr2(true, {{0x0112, 3, 1, 0}}), std::nullopt},
        {"value 9", cr2(true, {{0x0112, 3, 1, 9}}), std::nullopt},
        {"count 2", cr2(true, {{0x0112, 3, 2, 6}}), std::nullopt},
        {"first entry wins", cr2(true, {{0x0112, 3, 1, 3}, {0x0112, 3, 1, 6}}), 3},
        {"no orientation", cr2(true, {{0x0100, 3, 1, 6}}), std::nullopt},
        {"not CR", tiff(true, {{0x0112, 3, 1, 6}}), std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(canonRawOrientation(r.head), r.expected) << r.name;
}

TEST(CanonOrientation, TiffBoundsAreCheckedAgainstTheirEnd)
{
    EXPECT_EQ(tiffOrientation(tiff(true, {{0x0112, 3, 1, 6}}, 7), 0, 100), std::nullopt); // IFD0 offset 7
    // Fifty entries need 8 + 2 + 600 bytes and there are 26. The first entry is a valid
    // orientation, yet nothing is returned: the whole declared table has to fit.
    const Bytes reaching = tiff(true, {{0x0112, 3, 1, 6}}, 8, 50);                       // count past the end
    EXPECT_EQ(tiffOrientation(reaching, 0, reaching.size()), std::nullopt);
    const Bytes good = tiff(false, {{0x0112, 3, 1, 6}});
    EXPECT_EQ(tiffOrientation(good, 0, good.size()), 6);
    // The entry occupies bytes 10 to 21 and the end is 20, so its last two bytes are out of reach.
    EXPECT_EQ(tiffOrientation(good, 0, good.size() - 6), std::nullopt); // the entry passes `end`
    EXPECT_EQ(tiffOrientation(good, 0, 7), std::nullopt);               // header cut short
    // A start beyond the end must give nothing rather than a wrapped length.
    EXPECT_EQ(tiffOrientation(good, 3, 2), std::nullopt);
    EXPECT_EQ(tiffOrientation(good, 0, 1u << 30), 6); // an end past the buffer is the buffer's end
    // a huge IFD0 offset does not wrap
    Bytes huge = good;
    // Bytes 4 to 7 are the directory offset, big-endian in this structure: 0xFFFFFFF0, 16 below
    // the 32-bit limit.
    huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0xF0;
    EXPECT_EQ(tiffOrientation(huge, 0, huge.size()), std::nullopt);
}

TEST(CanonOrientation, Cr3Heads)
{
    const Bytes eight = tiff(true, {{0x0112, 3, 1, 8}});
    const Bytes none = tiff(true, {{0x0100, 3, 1, 8}});
    EXPECT_EQ(canonRawOrientation(cr3({{boxSize(eight), eight}}, 65536)), 8);
    // A CMT1 without the tag does not end the search; the next box answers.
    EXPECT_EQ(canonRawOrientation(cr3({{boxSize(none), none}, {boxSize(eight), eight}}, 65536)), 8);
    // a box ending past the head
    Bytes late = cr3({}, 65536 - 20);
    // The box starts at 65,516 and is 34 bytes long, so it would end at 65,550, 14 bytes past the
    // head. The resize below cuts it there.
    const Bytes tail = cr3({{boxSize(eight), eight}});
    late.insert(late.end(), tail.begin() + 24, tail.end());
    late.resize(65536);
    EXPECT_EQ(canonRawOrientation(late), std::nullopt);
    // size 0xFFFFFFF0: i + size - 4 would wrap in 32 bits
    EXPECT_EQ(canonRawOrientation(cr3({{0xFFFFFFF0u, eight}}, 65536)), std::nullopt);
    // Size 15 leaves 7 bytes after the box header, one short of a TIFF header.
    EXPECT_EQ(canonRawOrientation(cr3({{15, eight}}, 4096)), std::nullopt);
    // heads of 11 and 12 bytes
    const Bytes small = cr2(true, {{0x0112, 3, 1, 6}});
    // Neither length reaches the directory at 16; with 12 bytes the signature is still complete.
    EXPECT_EQ(canonRawOrientation(std::span(small).first(11)), std::nullopt);
    EXPECT_EQ(canonRawOrientation(std::span(small).first(12)), std::nullopt);
    EXPECT_EQ(canonRawOrientation(Bytes{}), std::nullopt);
}

TEST(CanonOrientation, Extensions)
{
    EXPECT_TRUE(isCanonRawExtension("CR2"));
    EXPECT_TRUE(isCanonRawExtension("CR3"));
    EXPECT_FALSE(isCanonRawExtension("cr2"));
    EXPECT_FALSE(isCanonRawExtension("CRW"));
    EXPECT_FALSE(isCanonRawExtension(""));
}

Bytes jpeg(int w, int h, std::optional<int> orientation = std::nullopt)
{
    test::JpegFixtureOptions o;
    o.width = w;
    o.height = h;
    o.orientation = orientation;
    return test::makeJpegFixture(o);
}

// Asks a reader independent of this project for the tag's plain value. The result is empty when
// the command cannot be run or prints nothing.
std::string exiv2Orientation(const Bytes& bytes)
{
    const auto file = std::filesystem::temp_directory_path() / ("canon-" + std::to_string(::getpid()) + ".jpg");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // exiv2 opens it. The process id in the name keeps parallel test processes apart.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::string out;
    if (FILE* p = ::popen(("exiv2 -q -K Exif.Image.Orientation -Pv " + file.string() + " 2>/dev/null").c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    std::filesystem::remove(file);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::pair<std::uint32_t, std::uint32_t> decodedSize(const Bytes& bytes)
{
    JpegDecoder decoder;
    decoder.startDecode(shareBytes(bytes));
    const auto image = decoder.decodeFrame(0);
    return {image->width(), image->height()};
}

TEST(CanonOrientation, WritesTheOrientationIntoTheEmbeddedJpeg)
{
    const Bytes landscape = jpeg(600, 400);
    const Bytes six = withCanonRawJpegOrientation(landscape, 6);
    ASSERT_NE(six, landscape);
    EXPECT_EQ(readJpegExif(six)->orientation(), 6);
    EXPECT_EQ(exiv2Orientation(six), "6");
    // The decoder applies the tag: 6 is a quarter turn, so 600 x 400 comes out as 400 x 600.
    EXPECT_EQ(decodedSize(six), (std::pair<std::uint32_t, std::uint32_t>{400, 600}));
    // APP0 stays first, the new APP1 right after it
    EXPECT_EQ(six[2], 0xFF);
    EXPECT_EQ(six[3], 0xE0);
    // A segment length counts its own two bytes, so the next marker is at 4 + length: an APP0
    // length of 16 puts it at 20 and the E1 at 21.
    const std::size_t app1 = 4 + ((six[4] << 8) | six[5]);
    EXPECT_EQ(six[app1 + 1], 0xE1);

    const Bytes portrait = jpeg(400, 600);
    // A quarter turn is not written into a JPEG that is already taller than wide. A half turn,
    // which swaps no sides, still is.
    EXPECT_EQ(withCanonRawJpegOrientation(portrait, 6), portrait);
    const Bytes three = withCanonRawJpegOrientation(portrait, 3);
    EXPECT_EQ(readJpegExif(three)->orientation(), 3);
    EXPECT_EQ(exiv2Orientation(three), "3");

    const Bytes upright = jpeg(600, 400, 1);
    EXPECT_EQ(withCanonRawJpegOrientation(upright, 6), upright); // EXIF 1 is kept
    EXPECT_EQ(withCanonRawJpegOrientation(landscape, 1), landscape);
    EXPECT_EQ(withCanonRawJpegOrientation(landscape, std::nullopt), landscape);
    const Bytes notJpeg{1, 2, 3, 4, 5};
    EXPECT_EQ(withCanonRawJpegOrientation(notJpeg, 6), notJpeg);
}

TEST(CanonOrientation, OtherTagsKeptAndUnreadableExifNeverOverwritten)
{
    // an EXIF without orientation but with other tags: replaced in place, the tags survive
    ExifBlob make(Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x0F, 0, 2, 0, 0, 0, 4, 'A', 'B', 'C', 0, 0, 0, 0, 0});
    Bytes base = jpeg(600, 400);
    base = *writeJpegExif(base, make);
    const Bytes written = withCanonRawJpegOrientation(base, 8);
    const auto exif = readJpegExif(written);
    ASSERT_TRUE(exif);
    EXPECT_EQ(exif->orientation(), 8);
    EXPECT_NE(std::search(exif->bytes().begin(), exif->bytes().end(), std::begin("ABC"), std::end("ABC") - 1), exif->bytes().end());
    // The growth matches a new two-entry directory of 2 + 24 + 4 bytes added behind the old 26,
    // not the 12 bytes that widening the old one would take.
    EXPECT_EQ(written.size(), base.size() + 30); // one APP1, grown by the new IFD0
    // an EXIF that does not parse: same bytes
    const Bytes garbage = *writeJpegExif(jpeg(600, 400), ExifBlob(Bytes{9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(withCanonRawJpegOrientation(garbage, 6), garbage);
    // an orientation of another type (ASCII): the EXIF reader refuses it, same bytes
    const Bytes ascii = *writeJpegExif(jpeg(600, 400), ExifBlob(Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 2, 0, 0, 0, 2, '6', 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(withCanonRawJpegOrientation(ascii, 6), ascii);
}

} // namespace
} // namespace vorqa
