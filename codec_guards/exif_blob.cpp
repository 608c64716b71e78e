/*
 * Reads, removes and writes the orientation entry in the first directory (IFD0) of a
 * TIFF-structured EXIF blob, in the blob's own byte order. Each operation parses the header afresh
 * into a Layout, whose checks are what allow the unchecked get and put helpers to touch the table.
 * Edits keep value offsets valid: removal closes the gap inside the table, and setting either
 * overwrites an entry or appends a larger table at the end. Nothing outside IFD0 is searched.
 */
#include "codec_guards/exif_blob.h"

#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorqa {
namespace {

enum : std::uint16_t {
    typeByte = 1, typeAscii = 2, typeShort = 3, typeLong = 4, typeRational = 5, typeSByte = 6,
    typeUndefined = 7, typeSShort = 8, typeSLong = 9, typeSRational = 10, typeFloat = 11, typeDouble = 12,
};

// Bytes taken by one value of the type; 0 marks an unknown type, which orientation() leaves
// unread.
int typeSize(std::uint16_t type)
{
    switch (type) {
    case typeByte: case typeAscii: case typeSByte: case typeUndefined: return 1;
    case typeShort: case typeSShort: return 2;
    case typeLong: case typeSLong: case typeFloat: return 4;
    case typeRational: case typeSRational: case typeDouble: return 8;
    default: return 0;
    }
}

// IFD0's place in a parsed blob. All reads are checked against the blob's size first.
struct Layout {
    bool little = false;
    std::size_t ifd0 = 0;
    std::uint16_t count = 0;
    bool hasNext = false; // the 4-byte next-IFD offset follows the entries

    // Skips the 2-byte count and i entries of 12 bytes: with ifd0 = 8, entry(1) is 22.
    // entry(count) is the offset just past the table, where the next-IFD link lies if there is
    // one.
    std::size_t entry(std::size_t i) const { return ifd0 + 2 + 12 * i; }
};

// Does no bounds check of its own, like the three helpers below: the caller must have shown that
// the bytes exist.
std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at, bool little)
{
    return little ? std::uint16_t(b[at] | (b[at + 1] << 8)) : std::uint16_t((b[at] << 8) | b[at + 1]);
}

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at, bool little)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(b[at + i]) << (little ? 8 * i : 8 * (3 - i));
    return v;
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v, bool little)
{
    b[at] = std::uint8_t(little ? v : v >> 8);
    b[at + 1] = std::uint8_t(little ? v >> 8 : v);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (little ? 8 * i : 8 * (3 - i)));
}

// Succeeds only when the header is sound and the whole entry table lies inside the blob. Value
// offsets within entries are not checked here, so whoever follows one must do so.
std::optional<Layout> parse(const std::vector<std::uint8_t>& b)
{
    if (b.size() < 8) return std::nullopt;
    Layout l;
    if (b[0] == 'I' && b[1] == 'I') l.little = true;
    else if (!(b[0] == 'M' && b[1] == 'M')) return std::nullopt;
    if (get16(b, 2, l.little) != 42) return std::nullopt;
    l.ifd0 = get32(b, 4, l.little);
    // An offset below 8 would overlap the header. Comparing the remainder, and not ifd0 + 2, keeps
    // the test free of overflow.
    if (l.ifd0 < 8 || l.ifd0 > b.size() || b.size() - l.ifd0 < 2) return std::nullopt;
    l.count = get16(b, l.ifd0, l.little);
    // Computed in 64 bits, since a 32-bit offset plus up to 786,420 bytes of entries could wrap.
    // One entry at offset 8 ends at 22.
    const std::uint64_t entriesEnd = std::uint64_t(l.ifd0) + 2 + 12 * std::uint64_t(l.count);
    if (entriesEnd > b.size()) return std::nullopt;
    // A table that runs to the end of the blob without a link is accepted and treated as having no
    // next IFD.
    l.hasNext = entriesEnd + 4 <= b.size();
    return l;
}

// Scans linearly without relying on tag order, and returns the first match if the tag is repeated.
std::optional<std::size_t> findOrientation(const std::vector<std::uint8_t>& b, const Layout& l)
{
    for (std::size_t i = 0; i < l.count; ++i) {
        if (get16(b, l.entry(i), l.little) == ExifBlob::orientationTag) return i;
    }
    return std::nullopt;
}

// Converting a double outside the int64 range is undefined, so it is clamped just inside 2^63,
// about 9.22e18. NaN must be tested first because it fails both comparisons. Other values lose
// their fraction toward zero.
std::int64_t saturate(double v)
{
    if (std::isnan(v)) throw ImageException("Invalid EXIF orientation value");
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

} // namespace

bool ExifBlob::isValid() const noexcept { return parse(bytes_).has_value(); }

// Gives nothing when the blob does not parse, has no such entry, or holds one with an unknown type
// or an offset outside the blob. Throws for text or undefined types, a zero count, a zero
// denominator or NaN. The number is returned as stored, without a check that it is a meaningful
// orientation.
std::optional<std::int64_t> ExifBlob::orientation() const
{
    const auto layout = parse(bytes_);
    if (!layout) return std::nullopt;
    const auto index = findOrientation(bytes_, *layout);
    if (!index) return std::nullopt;
    const bool little = layout->little;
    const std::size_t entry = layout->entry(*index);
    const std::uint16_t type = get16(bytes_, entry + 2, little);
    const std::uint32_t count = get32(bytes_, entry + 4, little);
    if (type == typeAscii || type == typeUndefined || count == 0) {
        throw ImageException("Invalid EXIF orientation value");
    }
    const int size = typeSize(type);
    if (size == 0) return std::nullopt; // an unknown type: the entry is not read
    std::size_t at = entry + 8;
    // Values totalling at most 4 bytes sit in the entry itself; larger ones are reached through an
    // offset. One SHORT takes 2 bytes and is inline, three take 6 and are not. Only the first
    // value is read, so the bounds check covers one value and not the whole array.
    if (std::uint64_t(size) * count > 4) {
        at = get32(bytes_, entry + 8, little);
        if (at > bytes_.size() || bytes_.size() - at < std::size_t(size)) return std::nullopt;
    }
    switch (type) {
    case typeByte: return bytes_[at];
    case typeSByte: return static_cast<std::int8_t>(bytes_[at]);
    case typeShort: return get16(bytes_, at, little);
    case typeSShort: return static_cast<std::int16_t>(get16(bytes_, at, little));
    case typeLong: return get32(bytes_, at, little);
    case typeSLong: return static_cast<std::int32_t>(get32(bytes_, at, little));
    case typeRational:
    case typeSRational: {
        const std::uint32_t n = get32(bytes_, at, little), d = get32(bytes_, at + 4, little);
        if (d == 0) throw ImageException("Invalid EXIF orientation value");
        if (type == typeRational) return std::int64_t(n / d);
        // Widened before dividing, because the smallest 32-bit integer divided by -1 does not fit
        // in 32 bits.
        return std::int64_t(static_cast<std::int32_t>(n)) / std::int64_t(static_cast<std::int32_t>(d));
    }
    case typeFloat: {
        const std::uint32_t raw = get32(bytes_, at, little);
        float f;
        std::memcpy(&f, &raw, 4);
        return saturate(f);
    }
    default: { // double
        // The high half comes second in little-endian data and first in big-endian, so the two
        // reads swap places.
        const std::uint64_t raw = (std::uint64_t(get32(bytes_, little ? at + 4 : at, little)) << 32) |
                                  get32(bytes_, little ? at : at + 4, little);
        double d;
        std::memcpy(&d, &raw, 8);
        return saturate(d);
    }
    }
}

void ExifBlob::removeOrientation()
{
    auto layout = parse(bytes_);
    if (!layout) return;
    // Repeats until no entry is left, so duplicates go too; each pass lowers the count, which ends
    // the loop.
    while (const auto index = findOrientation(bytes_, *layout)) {
        const std::size_t from = layout->entry(*index + 1);
        const std::size_t end = layout->entry(layout->count) + (layout->hasNext ? 4 : 0);
        // Moves the later entries and the next-IFD link down by 12 bytes. With three entries at
        // ifd0 = 8, removing index 1 moves bytes 34 to 49 to offset 22, then clears 38 to 49. The
        // ranges overlap, hence memmove. The blob keeps its length, so value offsets still hold.
        std::memmove(bytes_.data() + layout->entry(*index), bytes_.data() + from, end - from);
        std::fill(bytes_.begin() + (end - 12), bytes_.begin() + end, 0);
        --layout->count;
        put16(bytes_, layout->ifd0, layout->count, layout->little);
    }
}

// Returns false, with the blob unchanged, when it does not parse, is or would become larger than
// maxSize, or has no room for another entry. The value is written without a range check.
bool ExifBlob::setOrientation(std::uint16_t value)
{
    if (bytes_.empty()) {
        // "MM", 42, IFD0 at 8 with the one entry, no next IFD.
        std::vector<std::uint8_t> tiff{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, typeShort, 0, 0, 0, 1};
        tiff.push_back(std::uint8_t(value >> 8));
        tiff.push_back(std::uint8_t(value));
        // Two bytes fill up the 4-byte value field and four form a zero next-IFD link, for 26
        // bytes in all.
        tiff.resize(tiff.size() + 6, 0);
        bytes_ = std::move(tiff);
        return true;
    }
    const auto layout = parse(bytes_);
    if (!layout || bytes_.size() > maxSize) return false;
    const bool little = layout->little;
    if (const auto index = findOrientation(bytes_, *layout)) {
        const std::size_t entry = layout->entry(*index);
        // Type and count are rewritten along with the value, so an entry that held, say, a
        // rational behind an offset becomes a single inline SHORT. Only the first match is
        // changed, the same one orientation() reads.
        put16(bytes_, entry + 2, typeShort, little);
        put32(bytes_, entry + 4, 1, little);
        put16(bytes_, entry + 8, value, little);
        put16(bytes_, entry + 10, 0, little);
        return true;
    }
    // One more entry would wrap the 16-bit count to 0.
    if (layout->count == 0xFFFF) return false;
    // No entry yet: a new IFD0 with the entry in tag order goes at the (word-aligned) end, and the
    // header points at it; the old table stays where it was, so no value offset changes.
    const std::size_t start = bytes_.size() + (bytes_.size() & 1);
    // Count, old entries plus one, and link: a 26-byte blob with one other entry grows to 26 + 2 +
    // 24 + 4 = 56.
    const std::size_t newSize = start + 2 + 12 * (std::size_t(layout->count) + 1) + 4;
    if (newSize > maxSize) return false;
    // Built in a copy, so a failed allocation leaves the original blob intact.
    std::vector<std::uint8_t> out = bytes_;
    out.resize(newSize, 0);
    put16(out, start, std::uint16_t(layout->count + 1), little);
    std::size_t written = 0;
    bool inserted = false;
    auto writeOrientation = [&] {
        // Shares the written counter with the copy loop, so inserting here shifts the entries that
        // follow by one slot.
        const std::size_t at = start + 2 + 12 * written++;
        put16(out, at, orientationTag, little);
        put16(out, at + 2, typeShort, little);
        put32(out, at + 4, 1, little);
        put16(out, at + 8, value, little);
        inserted = true;
    };
    for (std::size_t i = 0; i < layout->count; ++i) {
        const std::size_t entry = layout->entry(i);
        // Goes in before the first entry with a higher tag; the existing entries keep their
        // relative order even if they were not sorted.
        if (!inserted && get16(bytes_, entry, little) > orientationTag) writeOrientation();
        std::memcpy(out.data() + start + 2 + 12 * written++, bytes_.data() + entry, 12);
    }
    // Reached when the table is empty or holds no higher tag: the entry goes last.
    if (!inserted) writeOrientation();
    // Carries the old link over, so a following directory such as the thumbnail's stays reachable.
    const std::uint32_t next = layout->hasNext ? get32(bytes_, layout->entry(layout->count), little) : 0;
    put32(out, start + 2 + 12 * written, next, little);
    put32(out, 4, std::uint32_t(start), little);
    bytes_ = std::move(out);
    return true;
}

} // namespace vorqa
