/*
 * Checks how EXIF orientation is read, removed and set by building small TIFF blobs byte by byte,
 * often in both byte orders. tiff() lays out the header, one entry table and a tail, a test edits
 * the result through ExifBlob, and the outcome is compared with the input bytes or read back.
 * Several edited blobs also go through the exiv2 command line tool, so a mistake shared by the
 * reading and writing code still shows. That tool has to be on the PATH for those tests to pass.
 */
#include "codec_guards/exif_blob.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vorqa {
namespace {

// An IFD entry as it is stored, 12 bytes: tag, type, count and a four-byte field. The field holds
// the value itself when it fits in four bytes and otherwise an offset from the start of the blob.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::array<std::uint8_t, 4> value; // in file order
};

// A TIFF with one IFD0 and, optionally, extra bytes after it that entries can point into.
std::vector<std::uint8_t> tiff(bool little, const std::vector<Entry>& entries, std::vector<std::uint8_t> tail = {})
{
    std::vector<std::uint8_t> b;
    auto u16 = [&](std::uint16_t v) {
        if (little) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16));
        else u16(std::uint16_t(v >> 16)), u16(std::uint16_t(v));
    };
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    u16(42);
    // IFD0 starts right after the 8-byte header, so n entries put the tail at 8 + 2 + 12n + 4:
    // offset 26 for one entry and 38 for two.
    u32(8);
    u16(std::uint16_t(entries.size()));
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        b.insert(b.end(), e.value.begin(), e.value.end());
    }
    // A next-IFD offset of 0 ends the chain.
    u32(0);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A SHORT sits in the first two bytes of the field in either byte order, so big-endian 6 is 0, 6,
// 0, 0 and not 0, 0, 0, 6.
std::array<std::uint8_t, 4> shortValue(bool little, std::uint16_t v)
{
    return little ? std::array<std::uint8_t, 4>{std::uint8_t(v), std::uint8_t(v >> 8), 0, 0}
                  : std::array<std::uint8_t, 4>{std::uint8_t(v >> 8), std::uint8_t(v), 0, 0};
}

// What exiv2 reads from the blob, written out as a TIFF file.
std::string exiv2Tags(const ExifBlob& blob)
{
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("exif-blob-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "blob.tif";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // exiv2 opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(blob.bytes().data()), blob.bytes().size());
    std::string out;
    // Error output is merged in, so a complaint from exiv2 shows up in the failure messages.
    if (FILE* p = ::popen(("exiv2 -q -K Exif.Image.Orientation -K Exif.Image.Make -K Exif.Image.Software -Pkv " +
                           file.string() + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    std::string squeezed; // "Key   value" -> "Key value"
    for (char c : out) {
        if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed += c;
    }
    out = squeezed;
    std::filesystem::remove_all(dir);
    return out;
}

TEST(ExifBlob, OrientationOfEveryNumericTypeInBothByteOrders)
{
    for (bool little : {true, false}) {
        const auto le = [&](std::uint32_t v) {
            return little ? std::array<std::uint8_t, 4>{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}
                          : std::array<std::uint8_t, 4>{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
        };
        struct Row {
            Entry entry;
            std::vector<std::uint8_t> tail;
            std::optional<std::int64_t> expected;
        } rows[] = {
            {{0x0112, 3, 1, shortValue(little, 6)}, {}, 6},
            {{0x0112, 1, 1, {8, 0, 0, 0}}, {}, 8},
            {{0x0112, 6, 1, {0xFF, 0, 0, 0}}, {}, -1},
            {{0x0112, 4, 1, le(3)}, {}, 3},
            {{0x0112, 9, 1, le(0xFFFFFFFE)}, {}, -2},
            {{0x0112, 8, 1, shortValue(little, 0xFFFD)}, {}, -3},
            {{0x0112, 11, 1, le(0x40A00000)}, {}, 5}, // 5.0f
            // RATIONAL 14/2 stored after the IFD (8 + 2 + 24 + 4 = 38)
            {{0x0112, 5, 1, le(38)}, {}, 7},
            // a SHORT count 2: the first value is read
            {{0x0112, 3, 2, little ? std::array<std::uint8_t, 4>{2, 0, 9, 0} : std::array<std::uint8_t, 4>{0, 2, 0, 9}}, {}, 2},
            // an unknown type and a value offset past the end count as absent
            {{0x0112, 13, 1, le(1)}, {}, std::nullopt},
            {{0x0112, 4, 2, le(1000)}, {}, std::nullopt},
        };
        // The RATIONAL row gets its tail here by index, so a row added before it means changing
        // the 7.
        rows[7].tail = little ? std::vector<std::uint8_t>{14, 0, 0, 0, 2, 0, 0, 0} : std::vector<std::uint8_t>{0, 0, 0, 14, 0, 0, 0, 2};
        for (const auto& r : rows) {
            // Make comes first so that the lookup has to step past another entry, and the two
            // entries put the tail at 38.
            ExifBlob blob(tiff(little, {{0x010F, 2, 4, {'A', 'B', 'C', 0}}, r.entry}, r.tail));
            EXPECT_EQ(blob.orientation(), r.expected) << "type " << r.entry.type << " little " << little;
        }
    }
}

TEST(ExifBlob, NonNumericOrientationFailsAndUnparsableCountsAsAbsent)
{
    EXPECT_THROW(ExifBlob(tiff(true, {{0x0112, 2, 2, {'6', 0, 0, 0}}})).orientation(), ImageException);
    EXPECT_THROW(ExifBlob(tiff(true, {{0x0112, 7, 1, {6, 0, 0, 0}}})).orientation(), ImageException);
    EXPECT_THROW(ExifBlob(tiff(true, {{0x0112, 3, 0, {6, 0, 0, 0}}})).orientation(), ImageException);
    EXPECT_EQ(ExifBlob().orientation(), std::nullopt);
    EXPECT_EQ(ExifBlob({'I', 'I', 42, 0, 8, 0, 0}).orientation(), std::nullopt);    // short header
    EXPECT_EQ(ExifBlob({'X', 'X', 42, 0, 8, 0, 0, 0}).orientation(), std::nullopt); // byte order
    // One entry ends at 8 + 2 + 12 = 22, so at 20 bytes the count still reads as 1 but its entry
    // is cut off.
    auto cut = tiff(false, {{0x0112, 3, 1, shortValue(false, 6)}});
    cut.resize(20); // the entry table runs past the end
    EXPECT_FALSE(ExifBlob(cut).isValid());
    EXPECT_EQ(ExifBlob(cut).orientation(), std::nullopt);
    EXPECT_EQ(ExifBlob(tiff(true, {{0x010F, 2, 4, {'A', 'B', 'C', 0}}})).orientation(), std::nullopt);
}

TEST(ExifBlob, RemoveOrientationMovesLaterEntriesUpInPlace)
{
    for (bool little : {true, false}) {
        const auto original = tiff(little, {{0x010F, 2, 4, {'A', 'B', 'C', 0}},
                                            {0x0112, 3, 1, shortValue(little, 6)},
                                            {0x0131, 2, 4, {'X', 'Y', 'Z', 0}}});
        ExifBlob blob(original);
        blob.removeOrientation();
        // The table shrinks by an entry but the blob keeps its length, which is what leaves value
        // offsets correct.
        EXPECT_EQ(blob.bytes().size(), original.size());
        EXPECT_EQ(blob.orientation(), std::nullopt);
        const std::string tags = exiv2Tags(blob);
        EXPECT_EQ(tags.find("Orientation"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Exif.Image.Make ABC"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Exif.Image.Software XYZ"), std::string::npos) << tags;
        // Without the tag the call must not change a single byte.
        ExifBlob unchanged(tiff(little, {{0x010F, 2, 4, {'A', 'B', 'C', 0}}}));
        const auto before = unchanged.bytes();
        unchanged.removeOrientation();
        EXPECT_EQ(unchanged.bytes(), before);
    }
}

TEST(ExifBlob, SetOrientationOverwritesOrAddsASortedIfd)
{
    for (bool little : {true, false}) {
        // overwrite: a LONG entry becomes a SHORT of the new value, same size
        ExifBlob existing(tiff(little, {{0x010F, 2, 4, {'A', 'B', 'C', 0}}, {0x0112, 4, 1, {0, 0, 0, 0}}}));
        const auto size = existing.bytes().size();
        ASSERT_TRUE(existing.setOrientation(8));
        EXPECT_EQ(existing.bytes().size(), size);
        EXPECT_EQ(existing.orientation(), 8);
        EXPECT_NE(exiv2Tags(existing).find("Exif.Image.Orientation 8"), std::string::npos) << exiv2Tags(existing);

        // added: entries on both sides of tag 274 keep their values; the odd length gets padded
        auto bytes = tiff(little, {{0x010F, 2, 4, {'A', 'B', 'C', 0}}, {0x0131, 2, 4, {'X', 'Y', 'Z', 0}}}, {0xAB});
        // The input is 8 + 2 + 24 + 4 + 1 = 39 bytes, so a pad byte puts the new table at 40.
        ExifBlob added(bytes);
        ASSERT_TRUE(added.setOrientation(6));
        EXPECT_EQ(added.orientation(), 6);
        EXPECT_EQ(added.bytes().size() % 2, 0u);
        // Bytes 0 to 7 are left out of the comparison because the header has to point at the new
        // table.
        EXPECT_TRUE(std::equal(bytes.begin() + 8, bytes.end(), added.bytes().begin() + 8)); // old table kept
        const std::string tags = exiv2Tags(added);
        EXPECT_NE(tags.find("Exif.Image.Orientation 6"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Exif.Image.Make ABC"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Exif.Image.Software XYZ"), std::string::npos) << tags;
        // TIFF wants entries in ascending tag order: 0x010F, 0x0112, 0x0131.
        EXPECT_LT(tags.find("Make"), tags.find("Orientation")); // exiv2 lists in file order
        EXPECT_LT(tags.find("Orientation"), tags.find("Software"));
    }
    ExifBlob empty;
    ASSERT_TRUE(empty.setOrientation(3));
    EXPECT_EQ(empty.orientation(), 3);
    EXPECT_NE(exiv2Tags(empty).find("Exif.Image.Orientation 3"), std::string::npos);
}

TEST(ExifBlob, SetOrientationRefusesToPassTheApp1Limit)
{
    // 8 + 2 + 12 + 4 = 26 bytes of structure; the new IFD needs 2 + 24 + 4 = 30 more, on an even
    // offset, so 65,526 is the largest result.
    auto fits = tiff(true, {{0x010F, 2, 4, {'A', 'B', 'C', 0}}}, std::vector<std::uint8_t>(65526 - 26 - 30, 0));
    ExifBlob exact(fits);
    EXPECT_TRUE(exact.setOrientation(6));
    EXPECT_EQ(exact.bytes().size(), 65526u);
    // One more tail byte makes 65,497, which pads to 65,498, and 30 more give 65,528, one past
    // maxSize.
    auto over = tiff(true, {{0x010F, 2, 4, {'A', 'B', 'C', 0}}}, std::vector<std::uint8_t>(65526 - 26 - 30 + 1, 0));
    ExifBlob tooBig(over);
    EXPECT_FALSE(tooBig.setOrientation(6));
    EXPECT_EQ(tooBig.bytes(), over);
    // Only an empty blob is replaced by a fresh TIFF; three unreadable bytes are refused and kept.
    ExifBlob garbage(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_FALSE(garbage.setOrientation(6));
    EXPECT_EQ(garbage.bytes().size(), 3u);
}

} // namespace
} // namespace vorqa
