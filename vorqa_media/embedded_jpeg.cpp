/*
 * Finds complete JPEGs in a byte buffer by stepping from marker to marker, without decoding. The
 * search for the largest one hands each FF D8 to walk(), keeps the accepted result with the
 * greatest area and resumes behind it. walk() crosses scan data either byte by byte or through a
 * ScanIndex. Both ways must count steps alike, or the two would disagree about files near the step
 * limit. The index covers the whole buffer and is built when a walk first enters scan data, so
 * later candidates reuse it.
 */
#include "vorqa_media/embedded_jpeg.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorqa {
namespace {

constexpr std::uint64_t windowBytes = 67108864; // 64 MiB from the start marker
constexpr std::uint64_t maxSteps = 100000;
// Side and area limits both apply and are inclusive: 12,000 x 10,000 is exactly 120,000,000 and
// passes.
constexpr std::uint64_t maxSide = 40000;
constexpr std::uint64_t maxArea = 120000000;
constexpr std::uint64_t blockBytes = 4096;

// Within scan data FF 00 stands for a data byte FF, and D0 to D7 are restart markers; neither ends
// the scan.
bool isStuffedOrRestart(std::uint8_t b) { return b == 0x00 || (b >= 0xD0 && b <= 0xD7); }

// Crossing scan data in constant time per query. A marker FF is one followed by a byte other
// than 00 and D0-D7, or the buffer's last byte; every other FF in scan data is one walk step.
class ScanIndex {
public:
    explicit ScanIndex(std::span<const std::uint8_t> bytes) : bytes_(bytes)
    {
        const std::uint64_t n = bytes.size();
        // The extra block, possibly empty, gives a position equal to the buffer's size a block of
        // its own even when the size is a multiple of 4,096: 8,192 bytes make three blocks.
        const std::uint64_t blocks = n / blockBytes + 1;
        ffBefore_.assign(blocks + 1, 0);
        firstMarker_.assign(blocks + 1, none);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const std::uint64_t from = b * blockBytes, to = std::min(n, from + blockBytes);
            ffBefore_[b + 1] = ffBefore_[b] + countFF(from, to);
        }
        // Runs backwards because a block without a marker takes over the answer of the block after
        // it; the entry past the last block stays none.
        for (std::uint64_t b = blocks; b-- > 0;) {
            const std::uint64_t from = b * blockBytes, to = std::min(n, from + blockBytes);
            const std::uint64_t found = firstMarkerIn(from, to);
            firstMarker_[b] = found == none ? firstMarker_[b + 1] : found;
        }
    }

    static constexpr std::uint64_t none = ~std::uint64_t(0);

    // The first marker FF at or after p, or none.
    std::uint64_t firstMarkerFrom(std::uint64_t p) const
    {
        // Only the rest of p's own block is read, the table answers for what follows: p = 5,000
        // reads up to 8,192 and then looks up block 2.
        const std::uint64_t blockEnd = std::min<std::uint64_t>(bytes_.size(), (p / blockBytes + 1) * blockBytes);
        const std::uint64_t found = firstMarkerIn(p, blockEnd);
        if (found != none) return found;
        if (blockEnd == bytes_.size()) return none; // p's block is the last one
        return firstMarker_[blockEnd / blockBytes];
    }

    // FF bytes in [from, to).
    std::uint64_t ffBetween(std::uint64_t from, std::uint64_t to) const { return ffBefore(to) - ffBefore(from); }

private:
    bool isMarker(std::uint64_t i) const
    {
        // Looks at the next byte of the buffer, not of the block, so an FF that ends a block is
        // still judged correctly.
        return bytes_[i] == 0xFF && (i + 1 == bytes_.size() || !isStuffedOrRestart(bytes_[i + 1]));
    }
    // From the nearer end of x's block: at most half a block is read.
    std::uint64_t ffBefore(std::uint64_t x) const
    {
        const std::uint64_t block = x / blockBytes;
        const std::uint64_t from = block * blockBytes;
        const std::uint64_t to = std::min<std::uint64_t>(bytes_.size(), from + blockBytes);
        // For x = 7,000 the block starts at 4,096 and ends at 8,192, so the 1,192 bytes after x
        // are counted and subtracted instead of adding the 2,904 before it.
        if (x - from <= blockBytes / 2 || block + 1 >= ffBefore_.size()) return ffBefore_[block] + countFF(from, x);
        return ffBefore_[block + 1] - countFF(x, to);
    }
    // The first marker FF in [from, to), or none; memchr skips the stretches without FF.
    std::uint64_t firstMarkerIn(std::uint64_t from, std::uint64_t to) const
    {
        for (std::uint64_t i = from; i < to; ++i) {
            const void* ff = std::memchr(bytes_.data() + i, 0xFF, to - i);
            if (ff == nullptr) break;
            i = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(ff) - bytes_.data());
            if (isMarker(i)) return i;
        }
        return none;
    }
    std::uint64_t countFF(std::uint64_t from, std::uint64_t to) const
    {
        std::uint64_t count = 0;
        for (std::uint64_t i = from; i < to; ++i) count += bytes_[i] == 0xFF;
        return count;
    }

    // A view only: the caller's buffer has to outlive the index.
    std::span<const std::uint8_t> bytes_;
    // Number of FF bytes before the start of each block, a running total.
    std::vector<std::uint64_t> ffBefore_;
    // First marker FF at or after the start of each block, possibly in a later block.
    std::vector<std::uint64_t> firstMarker_;
};

// The walk; with an index (built on first entry into scan data) scan data is crossed in one go.
std::optional<EmbeddedJpeg> walk(std::span<const std::uint8_t> bytes, std::uint64_t start,
                                 std::optional<ScanIndex>* index)
{
    const std::uint64_t n = bytes.size();
    // start > n is tested first, so the unsigned n - start cannot wrap.
    if (start > n || n - start < 4 || bytes[start] != 0xFF || bytes[start + 1] != 0xD8) return std::nullopt;
    const std::uint64_t end = std::min(n, start + windowBytes);
    std::uint64_t p = start + 2;
    bool inScan = false;
    std::uint32_t width = 0, height = 0;
    std::uint64_t steps = 0;
    for (;;) {
        if (p + 1 >= end || steps >= maxSteps) return std::nullopt;
        if (inScan && index != nullptr) {
            if (!*index) index->emplace(bytes);
            const std::uint64_t q = (*index)->firstMarkerFrom(p);
            if (q == ScanIndex::none) return std::nullopt;
            const std::uint64_t k = (*index)->ffBetween(p, q);
            // The plain walk spends one step on each of the k pairs and one on the marker, and
            // checks the limit before each. From 99,990 steps, k = 9 just passes and ends at
            // 100,000, while k = 10 is refused.
            if (steps + k >= maxSteps || q + 1 >= end) return std::nullopt;
            steps += k + 1;
            p = q;
        } else {
            ++steps;
            if (inScan) {
                while (p < end && bytes[p] != 0xFF) ++p;
                if (p + 1 >= end) return std::nullopt;
                if (isStuffedOrRestart(bytes[p + 1])) {
                    p += 2;
                    continue;
                }
            }
        }
        // Outside scan data a segment has to be followed directly by the next marker; a stray byte
        // ends the walk.
        if (bytes[p] != 0xFF) return std::nullopt;
        std::uint64_t k = p + 1;
        while (k < end && bytes[k] == 0xFF) ++k; // fill bytes, no steps
        if (k >= end) return std::nullopt;
        const std::uint8_t m = bytes[k];
        if (m == 0xD9) {
            // An end marker counts only after a frame header has supplied the size.
            if (width == 0 || height == 0) return std::nullopt;
            return EmbeddedJpeg{start, k + 1, width, height};
        }
        if (m == 0xD8 || isStuffedOrRestart(m)) return std::nullopt;
        if (k + 3 > end) return std::nullopt;
        const std::uint64_t length = (std::uint64_t(bytes[k + 1]) << 8) | bytes[k + 2];
        // The length includes its own two bytes, so less than 2 is malformed, and the segment must
        // end inside the window.
        if (length < 2 || k + 1 + length > end) return std::nullopt;
        // C4, C8 and CC share the range but are not frame headers. Of the real ones only baseline
        // C0 and progressive C2 are accepted; a length of at least 8 ensures the size bytes read
        // below are inside the segment.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if ((m != 0xC0 && m != 0xC2) || length < 8) return std::nullopt;
            const std::uint64_t h = (std::uint64_t(bytes[k + 4]) << 8) | bytes[k + 5];
            const std::uint64_t w = (std::uint64_t(bytes[k + 6]) << 8) | bytes[k + 7];
            if (w == 0 || h == 0 || w * h > maxArea || w > maxSide || h > maxSide) return std::nullopt;
            width = static_cast<std::uint32_t>(w);
            height = static_cast<std::uint32_t>(h);
        }
        p = k + 1 + length;
        // Tables between progressive scans clear this flag, and the next DA sets it again.
        inScan = m == 0xDA;
    }
}

} // namespace

std::optional<EmbeddedJpeg> inspectDisplayJpeg(std::span<const std::uint8_t> bytes, std::uint64_t start)
{
    return walk(bytes, start, nullptr);
}

std::optional<std::span<const std::uint8_t>> largestDisplayJpeg(std::span<const std::uint8_t> bytes)
{
    std::optional<ScanIndex> index; // one per call, shared by every candidate's walk
    std::optional<EmbeddedJpeg> best;
    const std::uint64_t n = bytes.size();
    std::uint64_t i = 0;
    while (i + 1 < n) {
        const auto* found = static_cast<const std::uint8_t*>(std::memchr(bytes.data() + i, 0xFF, n - i));
        if (found == nullptr) break;
        const std::uint64_t c = static_cast<std::uint64_t>(found - bytes.data());
        i = c + 1;
        if (i >= n) break;
        // i is already c + 1, so in FF FF D8 the second FF is still tried.
        if (bytes[i] != 0xD8) continue;
        const auto jpeg = walk(bytes, c, &index);
        // A refused candidate moves the search on by one byte only, so a JPEG nested inside it can
        // still be found.
        if (!jpeg) continue;
        // Strictly greater, so the earlier of two equal areas stays.
        if (!best || std::uint64_t(jpeg->width) * jpeg->height > std::uint64_t(best->width) * best->height) best = jpeg;
        // Skips everything inside the accepted JPEG, including a thumbnail in its EXIF.
        i = jpeg->end;
    }
    if (!best) return std::nullopt;
    return bytes.subspan(best->start, best->end - best->start);
}

} // namespace vorqa

namespace vorqa::embedded_jpeg_detail {
std::optional<EmbeddedJpeg> inspectIndexed(std::span<const std::uint8_t> bytes, std::uint64_t start)
{
    std::optional<ScanIndex> index;
    return walk(bytes, start, &index);
}
} // namespace vorqa::embedded_jpeg_detail
