/*
 * Holds the arithmetic of JPEG decoding: dequantization with an integer inverse DCT, and Huffman
 * code tables. quantizeAndInverse scales a block of 64 coefficients and runs idct8 over the rows,
 * then the columns, of the caller's work buffer before clamping to bytes. HuffmanTable builds a
 * binary tree from code lengths and symbols, and buildLookup flattens its first 9 levels into a
 * table indexed by the next 9 bits.
 */
#include "codec_guards/reference/jpeg_kernels.h"

#include "platform/errors.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vorqa::reference {
namespace {

// Fixed-point factors scaled by 4096. The column pass removes that scale with its shift of 12; the
// row pass shifts by 8 and leaves its results 16 times too large, which the final >> 4 in
// quantizeAndInverse takes out.
constexpr std::int64_t C1 = 4017, S1 = 799, C3 = 3406, S3 = 2276, C6 = 1567, S6 = 3784, R2 = 5793, R = 2896;

// The 32-bit store of a 64-bit intermediate: results are kept to 32 bits, wrapping.
inline std::int32_t keep32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// One 1-D pass over 8 values at stride `step`. Row pass: round 128, shift 8, odd inputs x16;
// column pass: round 2048, shift 12.
template <bool rowPass>
inline void idct8(std::int32_t* p, int step)
{
    constexpr std::int64_t K = rowPass ? 128 : 2048;
    constexpr int N = rowPass ? 8 : 12;
    const std::int64_t p0 = p[0], p1 = p[step], p2 = p[2 * step], p3 = p[3 * step], p4 = p[4 * step],
                       p5 = p[5 * step], p6 = p[6 * step], p7 = p[7 * step];
    // With only p0 set, all eight outputs are equal. This path rounds once where the stages below
    // round three times, so the two can differ: p0 = 2 in the row pass gives 11 here and would
    // give 12 below. Dropping the shortcut would change pixels.
    if ((p1 | p2 | p3 | p4 | p5 | p6 | p7) == 0) {
        const std::int32_t t = keep32(rowPass ? (R2 * p0 + 512) >> 10 : (R2 * p0 + 8192) >> 14);
        for (int i = 0; i < 8; ++i) p[i * step] = t;
        return;
    }
    // stage 4
    std::int64_t x0 = (R2 * p0 + K) >> N;
    std::int64_t x1 = (R2 * p4 + K) >> N;
    std::int64_t x2 = p2;
    std::int64_t x3 = p6;
    std::int64_t x4 = (R * (p1 - p7) + K) >> N;
    std::int64_t x7 = (R * (p1 + p7) + K) >> N;
    // x4 and x7 come out of the row pass's shift of 8 still 16 times too large, so p3 and p5 are
    // raised to the same scale before stage 3 adds them.
    std::int64_t x5 = rowPass ? p3 * 16 : p3;
    std::int64_t x6 = rowPass ? p5 * 16 : p5;
    std::int64_t t;
    // stage 3
    t = (x0 - x1 + 1) >> 1;
    x0 = (x0 + x1 + 1) >> 1;
    x1 = t;
    t = (x2 * S6 + x3 * C6 + K) >> N;
    x2 = (x2 * C6 - x3 * S6 + K) >> N;
    x3 = t;
    t = (x4 - x6 + 1) >> 1;
    x4 = (x4 + x6 + 1) >> 1;
    x6 = t;
    t = (x7 + x5 + 1) >> 1;
    x5 = (x7 - x5 + 1) >> 1;
    x7 = t;
    // stage 2
    t = (x0 - x3 + 1) >> 1;
    x0 = (x0 + x3 + 1) >> 1;
    x3 = t;
    t = (x1 - x2 + 1) >> 1;
    x1 = (x1 + x2 + 1) >> 1;
    x2 = t;
    // Both passes shift by 12 here, since x4 to x7 already carry the scale of their pass.
    t = (x4 * S3 + x7 * C3 + 2048) >> 12;
    x4 = (x4 * C3 - x7 * S3 + 2048) >> 12;
    x7 = t;
    t = (x5 * S1 + x6 * C1 + 2048) >> 12;
    x5 = (x5 * C1 - x6 * S1 + 2048) >> 12;
    x6 = t;
    // stage 1
    p[0] = keep32(x0 + x7);
    p[step] = keep32(x1 + x6);
    p[2 * step] = keep32(x2 + x5);
    p[3 * step] = keep32(x3 + x4);
    p[4 * step] = keep32(x3 - x4);
    p[5 * step] = keep32(x2 - x5);
    p[6 * step] = keep32(x1 - x6);
    p[7 * step] = keep32(x0 - x7);
}

} // namespace

void throwZigZagRange(std::int64_t k)
{
    throw std::out_of_range("zig-zag index " + std::to_string(k) + " outside 0..63");
}

void quantizeAndInverse(std::span<const std::int16_t, 64> table, const std::int16_t* coefficients,
                        std::uint8_t* samples, std::int32_t* work)
{
    // Two 16-bit factors give at most 2^30 in magnitude, so the product fits 32 bits.
    for (int i = 0; i < 64; ++i) work[i] = std::int32_t(coefficients[i]) * std::int32_t(table[i]);
    for (int row = 0; row < 8; ++row) idct8<true>(work + row * 8, 1);
    for (int column = 0; column < 8; ++column) idct8<false>(work + column, 8);
    // Saturating from 64 bits: corrupt data may put a sample far outside -256..511.
    for (int i = 0; i < 64; ++i) {
        // A block with only a first value of 64 becomes 362 after the rows and 128 after the
        // columns; (128 + 8) >> 4 = 8, so each sample is 136.
        const std::int64_t s = 128 + ((std::int64_t(work[i]) + 8) >> 4);
        samples[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(s, 0, 255));
    }
}

HuffmanTable::HuffmanTable(std::span<const std::uint8_t, 16> codeLengths, std::span<const std::uint8_t> symbols)
{
    // A child slot of 0 means empty. The root has index 0 and is no node's child, so the value is
    // free for that.
    nodes_.emplace_back(); // root
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int n = 0; n < codeLengths[length - 1]; ++n) {
            // More codes than a length can hold are refused: a third code of length 1 would be 2,
            // which needs two bits.
            if (code >= (1u << length)) throw ImageException("Invalid Huffman table");
            if (k >= symbols.size()) throw ImageException("Invalid Huffman table");
            std::int32_t node = 0;
            for (int bit = length - 1; bit > 0; --bit) {
                const int b = (code >> bit) & 1;
                std::int32_t next = nodes_[node].child[b];
                if (next == 0) {
                    next = static_cast<std::int32_t>(nodes_.size());
                    nodes_.emplace_back();
                    // The parent is indexed again because emplace_back may have moved the nodes.
                    nodes_[node].child[b] = next;
                } else if (isSymbol(next)) {
                    throw ImageException("Invalid Huffman table");
                }
                node = next;
            }
            // Leaves are stored as -symbol - 1, so symbol 0 becomes -1 and stays distinct from an
            // empty slot.
            nodes_[node].child[code & 1] = -std::int32_t(symbols[k++]) - 1;
            ++code;
        }
        // The next length continues from the last code with a zero appended: after 00 comes 010.
        code <<= 1;
    }
}

void HuffmanTable::buildLookup()
{
    lookup_ = _buildLookup(*this);
    lookupBuilt_ = true;
}

// Each entry is code length * 256 + symbol for the code that starts the 9 bits, first bit highest.
// If 00 stands for symbol 5, entries 0 to 127 hold 517. An entry of 0 means no code of 9 bits or
// fewer matches; a real one is at least 256.
std::array<std::uint16_t, 512> _buildLookup(const HuffmanTable& table)
{
    std::array<std::uint16_t, 512> out{};
    const auto& nodes = table.nodes();
    for (int i = 0; i < 512; ++i) {
        std::int32_t node = 0;
        for (int depth = 1; depth <= 9; ++depth) {
            const std::int32_t slot = nodes[node].child[(i >> (9 - depth)) & 1];
            if (slot == 0) break;
            if (HuffmanTable::isSymbol(slot)) {
                out[i] = static_cast<std::uint16_t>(depth * 256 + HuffmanTable::symbolOf(slot));
                break;
            }
            node = slot;
        }
    }
    return out;
}

} // namespace vorqa::reference
