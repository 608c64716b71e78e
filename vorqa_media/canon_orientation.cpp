/*
 * Finds the orientation a Canon raw file records and writes it into a JPEG that lacks one.
 * canonRawOrientation recognises the file kind from its first bytes and hands the TIFF part to
 * tiffOrientation, whose answer withCanonRawJpegOrientation can then store. Reading yields nothing
 * when the data does not fit, and writing falls back to the unchanged JPEG.
 */
#include "vorqa_media/canon_orientation.h"

#include "codec_guards/jpeg_exif.h"
#include "vorqa_media/embedded_jpeg.h"

#include <cstring>

namespace vorqa {

std::optional<int> tiffOrientation(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t end)
{
    // With end clamped to the buffer, checks against end also keep the reads inside bytes.
    end = std::min<std::uint64_t>(end, bytes.size());
    if (start > end || end - start < 8) return std::nullopt;
    bool little;
    if (bytes[start] == 'I' && bytes[start + 1] == 'I') little = true;
    else if (bytes[start] == 'M' && bytes[start + 1] == 'M') little = false;
    else return std::nullopt;
    // Reads of 2 or 4 bytes at an offset already known to lie inside [start, end).
    auto u16 = [&](std::uint64_t at) {
        return little ? std::uint32_t(bytes[at] | (bytes[at + 1] << 8)) : std::uint32_t((bytes[at] << 8) | bytes[at + 1]);
    };
    auto u32 = [&](std::uint64_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(bytes[at + i]) << (little ? 8 * i : 8 * (3 - i));
        return v;
    };
    if (u16(start + 2) != 42) return std::nullopt;
    const std::uint64_t o = u32(start + 4);
    // Offsets count from start, and the first 8 bytes are the header itself, so a directory cannot
    // begin there.
    if (o <= 7) return std::nullopt;
    const std::uint64_t e = start + o + 2;
    if (e > end) return std::nullopt;
    const std::uint64_t n = u16(start + o);
    // Checks the whole table once, which lets the loop read freely. With start 0 and o 8, entries
    // begin at 10, and a single one needs end to be at least 22.
    if (e + 12 * n > end) return std::nullopt;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t entry = e + 12 * i;
        if (u16(entry) != 0x0112) continue;
        const std::uint32_t value = u16(entry + 8);
        // The first orientation entry decides: it must be one 16-bit number (type 3, count 1) from
        // 1 to 8, or the search ends with nothing.
        if (u16(entry + 2) != 3 || u32(entry + 4) != 1 || value < 1 || value > 8) return std::nullopt;
        return static_cast<int>(value);
    }
    return std::nullopt;
}

std::optional<int> canonRawOrientation(std::span<const std::uint8_t> head)
{
    const std::uint64_t n = head.size();
    if (n <= 11) return std::nullopt;
    if (head[8] == 'C' && head[9] == 'R') return tiffOrientation(head, 0, n);
    if (std::memcmp(head.data() + 4, "ftyp", 4) != 0 || std::memcmp(head.data() + 8, "crx ", 4) != 0) return std::nullopt;
    // Starting at 8 leaves room for the four size bytes before the name. A match without a usable
    // orientation does not stop the search.
    for (std::uint64_t i = 8; i + 12 <= n; ++i) {
        if (std::memcmp(head.data() + i, "CMT1", 4) != 0) continue;
        // The size counts from its own field, 4 bytes before the name. With the name at 100 and a
        // size of 40, the content runs from 104 to 136.
        const std::uint64_t size = (std::uint64_t(head[i - 4]) << 24) | (std::uint64_t(head[i - 3]) << 16) |
                                   (std::uint64_t(head[i - 2]) << 8) | head[i - 1];
        // In 64 bits: a size near 2^32 must not wrap past the bound.
        if (size > 15 && i + size - 4 <= n) {
            if (const auto o = tiffOrientation(head, i + 4, i + size - 4)) return o;
        }
    }
    return std::nullopt;
}

// Compares exactly, so "cr2" in lower case is not recognised.
bool isCanonRawExtension(std::string_view extension) { return extension == "CR2" || extension == "CR3"; }

std::vector<std::uint8_t> withCanonRawJpegOrientation(std::span<const std::uint8_t> jpeg, std::optional<int> orientation)
{
    const std::vector<std::uint8_t> same(jpeg.begin(), jpeg.end());
    if (!orientation || *orientation < 2 || *orientation > 8) return same;
    const auto display = inspectDisplayJpeg(jpeg, 0);
    if (!display) return same;
    // Orientations 5 to 8 swap the sides. A 6000 x 4000 picture still needs the turn, while one
    // already upright or square is left alone, since tagging it could turn it twice.
    if (*orientation >= 5 && display->height >= display->width) return same;
    try {
        ExifBlob exif = readJpegExif(jpeg).value_or(ExifBlob());
        if (!exif.empty() && !exif.isValid()) return same; // never overwrite EXIF we cannot parse
        // A valid orientation in the JPEG wins; a missing or out-of-range one, such as 0, is
        // replaced.
        if (const auto existing = exif.orientation(); existing && *existing >= 1 && *existing <= 8) return same;
        if (!exif.setOrientation(static_cast<std::uint16_t>(*orientation))) return same;
        auto written = writeJpegExif(jpeg, exif);
        if (!written) return same;
        // The decoder's segment walk and the display walk can disagree on odd files (a TEM
        // marker's length, say): hand out only a result that is still a display JPEG with this
        // orientation.
        if (!inspectDisplayJpeg(*written, 0)) return same;
        const auto check = readJpegExif(*written);
        if (!check || check->orientation() != *orientation) return same;
        return std::move(*written);
    } catch (...) {
        return same;
    }
}

} // namespace vorqa
