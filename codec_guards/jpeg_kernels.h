#pragma once
// The JPEG decoder's inner loops: dequantisation with the integer inverse DCT, and Huffman
// tables that decode codes of up to 9 bits with one table read. No mutable static state: each
// table owns its lookup, so parallel decodes share nothing.

#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <span>
#include <vector>

namespace vorqa {

inline constexpr std::array<std::uint8_t, 64> jpegZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

[[noreturn]] void throwZigZagRange(std::int64_t k);

// Natural (row-major) position of zig-zag index k; throws std::out_of_range above 63.
inline int zigZagToNatural(std::int64_t k)
{
    if (k < 0 || k > 63) throwZigZagRange(k);
    return jpegZigZag[static_cast<std::size_t>(k)];
}

// Bit k set when the coefficient at zig-zag position k of a natural-order block is not 0: the
// refinement scans visit positions in zig-zag order and care only whether each is 0.
std::uint64_t zigZagNonzeroMask(const std::int16_t* block) noexcept;
std::uint64_t zigZagNonzeroMaskScalar(const std::int16_t* block) noexcept;

// 64 dequantised, inverse-transformed samples of the block at `offset`, each saturated to 0..255.
void quantizeAndInverse(std::span<const std::int16_t, 64> table, const std::int16_t* coefficients,
                        std::uint8_t* samples, std::int32_t* work);

// The same block written as 8 rows of 8 samples, `stride` bytes apart. Blocks without AC energy
// are one fill; blocks whose dequantised values stay within inverseFastLimit take 32-bit lanes
// (AVX2 when the processor has it), any other block the exact 64-bit transform.
void inverseBlock(const std::int16_t* table, const std::int16_t* coefficients, std::uint8_t* out, std::size_t stride);

// Dequantised magnitudes up to this keep every intermediate of the transform inside 32 bits.
inline constexpr std::int32_t inverseFastLimit = 4096;
// The transform's three ways, for tests that hold them equal.
void inverseBlockExact(const std::int32_t* work, std::uint8_t* out, std::size_t stride);
void inverseBlockScalar32(const std::int32_t* work, std::uint8_t* out, std::size_t stride);
// False where the processor lacks AVX2 (nothing is written then).
bool inverseBlockAvx2(const std::int32_t* work, std::uint8_t* out, std::size_t stride);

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
    const std::array<std::uint16_t, 512>& lookup()
    {
        if (!lookupBuilt_) buildLookup();
        return lookup_;
    }
    bool hasLookup() const noexcept { return lookupBuilt_; }

    // Built with the lookup, for 9 and for 11 bits i: bits 0-4 the bits to take, 0 when no code
    // of at most that many bits prefixes i; bit 5 set when the magnitude bits lie within i too
    // (then bits 16-31 hold the extended value and the bits to take include them); bits 8-15 the
    // symbol.
    const std::int32_t* fastEntries9() const noexcept { return fast9_.data(); }
    const std::int32_t* fastEntries11() const noexcept { return fast11_.data(); }
    const std::uint16_t* lookupEntries() const noexcept { return lookup_.data(); }

private:
    void buildLookup();
    std::vector<Node> nodes_;
    std::array<std::uint16_t, 512> lookup_{};
    std::array<std::int32_t, 512> fast9_{};
    std::array<std::int32_t, 2048> fast11_{};
    bool lookupBuilt_ = false;
};

std::array<std::uint16_t, 512> _buildLookup(const HuffmanTable& table);

// A scan's bit reader over entropy-coded bytes: FF 00 is one FF byte; any other marker, or the
// end of the data, ends the bits without being consumed. Absent results are -1 / nothing.
class JpegBitReader {
public:
    JpegBitReader(const std::uint8_t* data, std::size_t size, std::size_t position)
        : data_(data), size_(size), pos_(position)
    {
    }

    std::size_t position() const noexcept { return pos_; }
    void setPosition(std::size_t position) noexcept { pos_ = position; }
    int bitCount() const noexcept { return bitsCount_; }
    // Empties the buffer at the end of a restart interval.
    void reset() noexcept
    {
        bitsData_ = 0;
        bitsCount_ = 0;
        bitsEnd_ = false;
    }

    // Up to 32 bits, as the byte-wise refill gives them; four bytes at once when none is 0xFF.
    [[gnu::always_inline]] void _fillBits() noexcept { Held(*this).fill(); }

    // The four-byte refill on any copy of the state; false when the byte-wise one must run.
    [[gnu::always_inline]] static bool fillWord(const std::uint8_t* data, std::size_t size, std::size_t& pos,
                                                std::uint64_t& bits, int& count) noexcept
    {
        if (size - pos < 4) return false;
        std::uint32_t word;
        std::memcpy(&word, data + pos, 4);
        word = __builtin_bswap32(word);
        const int take = (32 - count) >> 3; // the bytes the byte-wise loop would take
        const std::uint32_t first = ~0u << (32 - 8 * take);
        // A flag in each 0xFF byte (and perhaps in bytes before a 0xFF): then byte by byte.
        const std::uint32_t flags = (~word - 0x01010101u) & word & 0x80808080u;
        if ((flags & first) != 0) return false;
        bits = (bits << (8 * take)) | (word >> (32 - 8 * take));
        count += 8 * take;
        pos += static_cast<std::size_t>(take);
        return true;
    }

    // The AC codes of one sequential block from position 1, exactly as decodeFast, decodeBuilt
    // and _receiveAndExtend read them, with the reader's state held in locals (registers) and
    // written back around the rare calls. onRange(k) must throw.
    template <typename OnRange>
    [[gnu::always_inline]] void decodeAcBlock(const HuffmanTable& table, std::int16_t* block, OnRange&& onRange)
    {
        std::uint64_t bits = bitsData_;
        int count = bitsCount_;
        std::size_t pos = pos_;
        auto store = [&] {
            bitsData_ = bits;
            bitsCount_ = count;
            pos_ = pos;
        };
        auto load = [&] {
            bits = bitsData_;
            count = bitsCount_;
            pos = pos_;
        };
        auto fill = [&] {
            if (count > 24 || bitsEnd_) return;
            if (fillWord(data_, size_, pos, bits, count)) return;
            store();
            fillSlow();
            load();
        };
        const std::int32_t* fast11 = table.fastEntries11();
        const std::int32_t* fast9 = table.fastEntries9();
        std::int64_t k = 1;
        while (k < 64) {
            if (count < 9) fill();
            std::int32_t entry = 0;
            if (count >= 11) entry = fast11[static_cast<unsigned>(bits >> (count - 11)) & 2047];
            else if (count >= 9) entry = fast9[static_cast<unsigned>(bits >> (count - 9)) & 511];
            count -= entry & 31;
            int rs;
            if ((entry & 31) != 0) {
                rs = (entry >> 8) & 0xFF;
                if ((entry & 0x20) != 0) {
                    k += rs >> 4;
                    if (k > 63) {
                        store();
                        onRange(k);
                    }
                    block[jpegZigZag[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(entry >> 16);
                    ++k;
                    continue;
                }
            } else {
                store();
                rs = decodeBuilt(table);
                load();
                if (rs < 0) break;
            }
            const int size = rs & 15, run = rs >> 4;
            if (size == 0) {
                if (rs < 0xF0) break;
                k += 16;
                continue;
            }
            k += run;
            if (k > 63) {
                store();
                onRange(k);
            }
            std::int64_t value;
            if (size == 1) {
                if (count == 0) fill();
                if (count == 0) {
                    value = -1;
                } else {
                    --count;
                    value = ((bits >> count) & 1) != 0 ? 1 : -1;
                }
            } else {
                if (count < size) fill();
                if (count < size) {
                    count = 0;
                    value = 0;
                } else {
                    count -= size;
                    const auto v = static_cast<std::int64_t>((bits >> count) & ((std::uint64_t(1) << size) - 1));
                    value = v >= (std::int64_t(1) << (size - 1)) ? v : v - (std::int64_t(1) << size) + 1; // EXTEND
                }
            }
            block[jpegZigZag[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(value);
            ++k;
        }
        store();
    }

    // The reader's state copied into locals (registers), written back around the rare byte-wise
    // refill and tree walk and when it goes. The reads above are one-call uses of it; a block's
    // loops keep one for their whole length.
    class Held {
    public:
        explicit Held(JpegBitReader& reader) noexcept
            : r_(reader), bits_(reader.bitsData_), count_(reader.bitsCount_), pos_(reader.pos_)
        {
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { store(); }

        void store() noexcept
        {
            r_.bitsData_ = bits_;
            r_.bitsCount_ = count_;
            r_.pos_ = pos_;
        }
        void load() noexcept
        {
            bits_ = r_.bitsData_;
            count_ = r_.bitsCount_;
            pos_ = r_.pos_;
        }
        [[gnu::always_inline]] void fill() noexcept
        {
            if (count_ > 24 || r_.bitsEnd_) return;
            if (fillWord(r_.data_, r_.size_, pos_, bits_, count_)) return;
            store();
            r_.fillSlow();
            load();
        }
        [[gnu::always_inline]] int readBit() noexcept
        {
            if (count_ == 0) {
                fill();
                if (count_ == 0) return -1;
            }
            --count_;
            return static_cast<int>((bits_ >> count_) & 1);
        }
        [[gnu::always_inline]] std::int32_t decodeFast(const HuffmanTable& table) noexcept
        {
            if (count_ < 9) fill();
            std::int32_t entry;
            if (count_ >= 11) entry = table.fastEntries11()[static_cast<unsigned>(bits_ >> (count_ - 11)) & 2047];
            else if (count_ >= 9) entry = table.fastEntries9()[static_cast<unsigned>(bits_ >> (count_ - 9)) & 511];
            else return 0;
            count_ -= entry & 31;
            return entry;
        }
        int decodeBuilt(const HuffmanTable& table)
        {
            store();
            const int symbol = r_.decodeBuilt(table);
            load();
            return symbol;
        }
        [[gnu::always_inline]] std::optional<std::uint64_t> receive(int n) noexcept
        {
            if (count_ < n) fill();
            if (count_ < n) {
                count_ = 0;
                return std::nullopt;
            }
            count_ -= n;
            const std::uint64_t mask = n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
            return (bits_ >> count_) & mask;
        }
        [[gnu::always_inline]] std::int64_t receiveAndExtend(int s) noexcept
        {
            if (s <= 0) return 0;
            if (s == 1) return readBit() == 1 ? 1 : -1;
            const auto v = receive(s);
            if (!v) return 0;
            const auto value = static_cast<std::int64_t>(*v);
            if (value >= (std::int64_t(1) << (s - 1))) return value;
            return value - (std::int64_t(1) << s) + 1;
        }

    private:
        JpegBitReader& r_;
        std::uint64_t bits_;
        int count_;
        std::size_t pos_;
    };

    [[gnu::noinline]] void fillSlow() noexcept
    {
        while (bitsCount_ <= 24 && !bitsEnd_) {
            if (pos_ >= size_) {
                bitsEnd_ = true;
                break;
            }
            const std::uint8_t b = data_[pos_];
            if (b != 0xFF) {
                ++pos_;
            } else if (pos_ + 1 < size_ && data_[pos_ + 1] == 0) {
                pos_ += 2;
            } else {
                bitsEnd_ = true; // a marker: left for the scan loop
                break;
            }
            bitsData_ = (bitsData_ << 8) | b;
            bitsCount_ += 8;
        }
    }

    // A symbol, or -1. Codes of up to 9 bits take one lookup read; longer ones walk the tree
    // from the root, re-reading the peeked bits.
    int _decodeHuffman(HuffmanTable* table)
    {
        if (table == nullptr) throw std::runtime_error("JPEG scan uses an undefined Huffman table");
        table->lookup();
        return decodeBuilt(*table);
    }

    // As _decodeHuffman, for a table whose lookup is built.
    int decodeBuilt(const HuffmanTable& table)
    {
        if (bitsCount_ < 9) _fillBits();
        if (bitsCount_ >= 9) {
            const std::uint16_t entry = table.lookupEntries()[peek9()];
            if (entry != 0) {
                bitsCount_ -= entry >> 8;
                return entry & 255;
            }
        }
        return walkTree(table);
    }

    // One AC code, with its magnitude bits when they lie within the bits peeked: returns the
    // fast entry (its bits taken), or 0 and nothing is taken. Refills as _decodeHuffman would;
    // 11 bits are peeked only when they are already buffered.
    [[gnu::always_inline]] std::int32_t decodeFast(const HuffmanTable& table) { return Held(*this).decodeFast(table); }

    // A DC difference: the size symbol and its magnitude bits in one lookup when they fit, else
    // as _decodeHuffman and _receiveAndExtend would read them.
    [[gnu::always_inline]] std::int64_t decodeDifference(const HuffmanTable& table)
    {
        const std::int32_t fast = decodeFast(table);
        if ((fast & 31) != 0) {
            const int size = (fast >> 8) & 0xFF;
            if (size < 16) return (fast & 0x20) != 0 ? (fast >> 16) : size == 0 ? 0 : _receiveAndExtend(size);
            bitsCount_ += fast & 31; // a corrupt size: the entry took AC magnitude bits, so read it again
        }
        const int t = decodeBuilt(table);
        return t <= 0 ? 0 : _receiveAndExtend(t);
    }

    int walkTree(const HuffmanTable& table)
    {
        const auto& nodes = table.nodes();
        std::int32_t node = 0;
        for (;;) {
            if (bitsCount_ == 0) {
                _fillBits();
                if (bitsCount_ == 0) return -1;
            }
            --bitsCount_;
            const std::int32_t slot = nodes[static_cast<std::size_t>(node)].child[(bitsData_ >> bitsCount_) & 1];
            if (slot == 0) return -1;
            if (HuffmanTable::isSymbol(slot)) return HuffmanTable::symbolOf(slot);
            node = slot;
        }
    }

    // n bits, or nothing. n may be far above the buffer (a corrupt DC symbol asks for 255 bits):
    // then no value, and no shift is ever formed with it.
    unsigned peek9() const noexcept { return static_cast<unsigned>(bitsData_ >> (bitsCount_ - 9)) & 511; }

    [[gnu::always_inline]] std::optional<std::uint64_t> _receive(int n) noexcept { return Held(*this).receive(n); }
    [[gnu::always_inline]] int _readBit() noexcept { return Held(*this).readBit(); }
    // T.81 EXTEND of the next s bits; 0 when they are not there.
    [[gnu::always_inline]] std::int64_t _receiveAndExtend(int s) noexcept { return Held(*this).receiveAndExtend(s); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;
    std::uint64_t bitsData_ = 0; // the low bitsCount_ bits are unread; at most 32 are ever held
    int bitsCount_ = 0;
    bool bitsEnd_ = false;
};

} // namespace vorqa
