#pragma once
// The JPEG decoder's inner loops: dequantisation with the integer inverse DCT, and Huffman
// tables that decode codes of up to 9 bits with one table read. No mutable static state: each
// table owns its lookup, so parallel decodes share nothing.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vorqa {

// Natural (row-major) position of zig-zag index k; throws std::out_of_range above 63.
int zigZagToNatural(std::int64_t k);

// 64 dequantised, inverse-transformed samples of the block at `offset`, each saturated to 0..255.
void quantizeAndInverse(std::span<const std::int16_t, 64> table, const std::int16_t* coefficients,
                        std::uint8_t* samples, std::int32_t* work);

// A canonical Huffman code (T.81 Annex C) as a binary tree, with its 9-bit lookup built on
// first use.
class HuffmanTable {
public:
    // Throws ImageException "Invalid Huffman table" for a level with more codes than it can hold.
    HuffmanTable(std::span<const std::uint8_t, 16> codeLengths, std::span<const std::uint8_t> symbols);

    // A child slot: 0 empty, above 0 an inner node's index, below 0 the symbol -slot - 1.
    struct Node {
        std::int32_t child[2] = {0, 0};
    };
    const std::vector<Node>& nodes() const noexcept { return nodes_; }
    static bool isSymbol(std::int32_t slot) noexcept { return slot < 0; }
    static std::uint8_t symbolOf(std::int32_t slot) noexcept { return std::uint8_t(-slot - 1); }

    // Entry i: (code length x 256) + symbol when a code of at most 9 bits prefixes the 9 bits i;
    // 0 otherwise. Built once, when a scan first selects the table.
    const std::array<std::uint16_t, 512>& lookup();
    bool hasLookup() const noexcept { return lookupBuilt_; }

private:
    std::vector<Node> nodes_;
    std::array<std::uint16_t, 512> lookup_{};
    bool lookupBuilt_ = false;
};

std::array<std::uint16_t, 512> _buildLookup(const HuffmanTable& table);

} // namespace vorqa
