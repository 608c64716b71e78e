/*
 * Assembles a DNG file in memory: an 8-byte header, one tag directory, the values too long for it,
 * then the pixels. The directory is first held as a list of entries, because the pixels' offset
 * depends on the size of everything before them. Once that is known it is patched into its entry
 * and all is written front to back. writeTestDng only stores the finished bytes on disk.
 */
#include "testsupport/dng_builder.h"

#include <fstream>
#include <stdexcept>

namespace vorqa::test {

namespace {

// The numbers are TIFF's field type codes and are written to the file as they stand.
enum Type : std::uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, SRational = 10 };

// One directory tag before layout. The count is in elements, not bytes: the matrix has 9 elements
// in 72 bytes.
struct Entry {
    std::uint16_t tag;
    Type type;
    std::uint32_t count;
    std::vector<std::uint8_t> value; // little-endian payload, count * size of type
};

// Keeps only the low 16 bits of v.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

Entry shortEntry(std::uint16_t tag, std::initializer_list<std::uint32_t> values)
{
    Entry e{tag, Short, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values) put16(e.value, v);
    return e;
}

Entry longEntry(std::uint16_t tag, std::uint32_t value)
{
    Entry e{tag, Long, 1, {}};
    put32(e.value, value);
    return e;
}

Entry byteEntry(std::uint16_t tag, std::initializer_list<std::uint8_t> values)
{
    return Entry{tag, Byte, static_cast<std::uint32_t>(values.size()), std::vector<std::uint8_t>(values)};
}

Entry asciiEntry(std::uint16_t tag, const std::string& text)
{
    // TIFF counts the terminating zero as part of the text, so "Vorqa" has a count of 6.
    Entry e{tag, Ascii, static_cast<std::uint32_t>(text.size() + 1), {text.begin(), text.end()}};
    e.value.push_back(0);
    return e;
}

Entry identityMatrix(std::uint16_t tag)
{
    Entry e{tag, SRational, 9, {}};
    for (int i = 0; i < 9; ++i) {
        // Each element is a numerator and a denominator. i % 4 is 0 for 0, 4 and 8, the diagonal
        // of the 3 x 3 matrix.
        put32(e.value, i % 4 == 0 ? 1 : 0);
        put32(e.value, 1);
    }
    return e;
}

} // namespace

std::vector<std::uint8_t> buildTestDng(const TestDngOptions& options)
{
    // Even sizes keep the 2 x 2 colour pattern whole at the right and bottom edges.
    if (options.width == 0 || options.height == 0 || options.width % 2 || options.height % 2) {
        throw std::invalid_argument("buildTestDng: width and height must be even and non-zero");
    }
    const std::uint32_t sampleBytes = options.width * options.height * 2;

    // Strip offset is patched once the layout is known; tags stay in ascending order.
    std::vector<Entry> entries{
        longEntry(254, 0),                      // NewSubFileType: the main image
        longEntry(256, options.width),          // ImageWidth
        longEntry(257, options.height),         // ImageLength
        shortEntry(258, {16}),                  // BitsPerSample
        shortEntry(259, {1}),                   // Compression: none
        shortEntry(262, {32803}),               // PhotometricInterpretation: CFA
        asciiEntry(271, options.make),          // Make
        asciiEntry(272, options.model),         // Model
        longEntry(273, 0),                      // StripOffsets (patched)
        shortEntry(274, {1}),                   // Orientation
        shortEntry(277, {1}),                   // SamplesPerPixel
        longEntry(278, options.height),         // RowsPerStrip
        longEntry(279, sampleBytes),            // StripByteCounts
        shortEntry(284, {1}),                   // PlanarConfiguration
        shortEntry(33421, {2, 2}),              // CFARepeatPatternDim
        byteEntry(33422, {0, 1, 1, 2}),         // CFAPattern: R G / G B
        byteEntry(50706, {1, 4, 0, 0}),         // DNGVersion 1.4.0.0
        asciiEntry(50708, options.make + " " + options.model), // UniqueCameraModel
        longEntry(50717, 65535),                // WhiteLevel
        identityMatrix(50721),                  // ColorMatrix1
    };

    const std::uint32_t ifdOffset = 8;
    // A 2-byte entry count, 12 bytes per entry and the 4-byte offset of the next directory. The 20
    // entries take 2 + 240 + 4 = 246 bytes, so the long values begin at 254.
    const std::uint32_t ifdSize = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::uint32_t dataOffset = ifdOffset + ifdSize;
    std::uint32_t extraSize = 0;
    for (const Entry& e : entries) {
        // Must round up to even exactly as the writing loop pads, or the strip offset would miss
        // the pixels. The default options need 6 + 12 + 18 + 72 = 108 bytes here, which puts the
        // pixels at 362.
        if (e.value.size() > 4) extraSize += static_cast<std::uint32_t>((e.value.size() + 1) & ~std::size_t{1});
    }
    const std::uint32_t stripOffset = dataOffset + extraSize;
    // The new value is again 4 bytes and stays inside its entry, so patching does not move
    // anything.
    for (Entry& e : entries) {
        if (e.tag == 273) {
            e.value.clear();
            put32(e.value, stripOffset);
        }
    }

    std::vector<std::uint8_t> out{'I', 'I', 42, 0};
    put32(out, ifdOffset);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    std::vector<std::uint8_t> extra;
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        // A value of up to 4 bytes sits in the entry itself, first byte first and filled with
        // zeros. A longer one leaves its file offset there instead.
        if (e.value.size() <= 4) {
            std::vector<std::uint8_t> inlineValue = e.value;
            inlineValue.resize(4, 0);
            out.insert(out.end(), inlineValue.begin(), inlineValue.end());
        } else {
            // extra is appended right after the directory, so its current length gives this
            // value's distance from dataOffset.
            put32(out, dataOffset + static_cast<std::uint32_t>(extra.size()));
            extra.insert(extra.end(), e.value.begin(), e.value.end());
            if (extra.size() % 2) extra.push_back(0); // word alignment
        }
    }
    put32(out, 0); // no further IFD
    out.insert(out.end(), extra.begin(), extra.end());

    // A smooth gradient, different per colour site, well inside the white level.
    out.reserve(out.size() + sampleBytes);
    for (std::uint32_t y = 0; y < options.height; ++y) {
        for (std::uint32_t x = 0; x < options.width; ++x) {
            // Numbers the place within the 2 x 2 pattern: 0 is red, 1 and 2 are green, 3 is blue.
            const std::uint32_t site = (y % 2) * 2 + (x % 2);
            // The sum stays below 4096 + 40000 + 8000 + 6000 = 58096, so put16 does not cut
            // anything off.
            const std::uint32_t value = 4096 + (x * 40000 / options.width) + (y * 8000 / options.height) + site * 2000;
            put16(out, value);
        }
    }
    return out;
}

void writeTestDng(const std::string& path, const TestDngOptions& options)
{
    // Built before the file is opened, so rejected options throw without truncating an existing
    // file.
    const std::vector<std::uint8_t> bytes = buildTestDng(options);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the test after it catches a failed open, write or
    // flush alike.
    file.close();
    if (!file) throw std::runtime_error("writeTestDng: cannot write " + path);
}

} // namespace vorqa::test
