/*
 * Turns a JPEG stream into an image, or into its header facts alone. JpegData walks the markers,
 * collects tables and the frame, and runs a JpegScan at each scan header; the scan reads
 * entropy-coded data into coefficient arrays and hands the shared input back just past it. When
 * the first scan of a sequential image carries all components, coefficients are kept for one MCU
 * row at a time: decoded, transformed, written to the image and cleared. If a later scan or
 * application segment shows that this was too early, the stream is decoded again from the start
 * with full storage. JpegDecoder keeps the stream between the header call and the frame call.
 */
#include "codec_guards/jpeg_decoder.h"

#include "codec_guards/jpeg_image_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vorqa {
namespace {

// Thrown to abandon a banded decode; decodeImage turns it into a full decode.
struct RestartDecode {};

// Lowercase without a prefix or leading zero, for error texts: 0xC3 gives "c3" and 5 gives "5".
// Markers are single bytes, so two digits are enough.
std::string hex(int marker)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    if (marker >= 16) s += digits[(marker >> 4) & 15];
    s += digits[marker & 15];
    return s;
}

// The length is passed in because the prefixes hold zero bytes, at which a string length would
// stop. A segment shorter than the prefix does not match.
bool startsWith(std::span<const std::uint8_t> segment, const char* prefix, std::size_t length)
{
    return segment.size() >= length && std::memcmp(segment.data(), prefix, length) == 0;
}

// Needs a of at least 0 and b above 0: 17 samples in blocks of 8 give (17 + 7) / 8 = 3.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// One scan's entropy decoding over the shared input, with T.81's block decoders.
class JpegScan {
public:
    // The bit reader starts at the input's current position, so the scan header must already be
    // consumed. The component list must not be empty, and its pointers stay owned by the frame.
    // bandOwner is null unless the coefficients are kept band by band.
    JpegScan(ByteReader& input, JpegFrame& frame, std::vector<JpegComponent*> components, std::int64_t resetInterval,
             int spectralStart, int spectralEnd, int successivePrev, int successive, JpegData* bandOwner)
        : input_(input), bits_(input.bytes().data(), input.bytes().size(), input.position()), frame_(frame), components_(std::move(components)), resetInterval_(resetInterval),
          spectralStart_(spectralStart), spectralEnd_(spectralEnd), successivePrev_(successivePrev),
          successive_(successive), bandOwner_(bandOwner)
    {
    }

    void decode();

private:
    using BlockDecoder = void (JpegScan::*)(JpegComponent&, std::int16_t*);
    template <BlockDecoder decodeFn>
    void decodeUnits();

    int _readBit() { return bits_._readBit(); }

    // Checked at the point of use rather than at the scan header, since a scan may need just one
    // of the two kinds: a progressive DC scan never asks for an AC table.
    static const HuffmanTable& needTable(const std::shared_ptr<HuffmanTable>& table)
    {
        if (!table) throw std::runtime_error("JPEG scan uses an undefined Huffman table");
        return *table; // its lookup was built when the scan selected it
    }

    [[noreturn]] static void zigZagRange(std::int64_t k) { throwZigZagRange(k); }

    // An AC coefficient's value after its code: the fast entry when it held the magnitude bits.
    void decodeBaseline(JpegComponent& c, std::int16_t* block)
    {
        JpegBitReader& bits = bits_;
        // DC values are coded as differences from the component's previous block, so pred is a
        // running sum: differences 5 and -2 give 5 and then 3.
        c.pred += bits.decodeDifference(needTable(c.huffmanTableDC));
        block[0] = static_cast<std::int16_t>(c.pred);
        bits.decodeAcBlock(needTable(c.huffmanTableAC), block, [](std::int64_t k) { zigZagRange(k); });
    }

    void decodeDCFirst(JpegComponent& c, std::int16_t* block)
    {
        // The sum is kept already scaled: with successive_ at 1, a difference of 3 adds 6. It
        // multiplies instead of shifting because the difference can be negative.
        c.pred += bits_.decodeDifference(needTable(c.huffmanTableDC)) * (std::int64_t(1) << successive_);
        block[0] = static_cast<std::int16_t>(c.pred);
    }

    void decodeDCSuccessive(JpegComponent&, std::int16_t* block)
    {
        // No code is read here, just one raw bit a block, which fills in the next lower bit: 6
        // with successive_ at 0 and a set bit becomes 7.
        if (_readBit() == 1) block[0] = static_cast<std::int16_t>(block[0] | (1 << successive_));
    }

    void decodeACFirst(JpegComponent& c, std::int16_t* block)
    {
        // An earlier block announced that this one's band is all zero. Nothing may be read for it,
        // or the reader would fall out of step.
        if (eobrun_ > 0) {
            --eobrun_;
            return;
        }
        JpegBitReader& bits = bits_;
        const std::int64_t scale = std::int64_t(1) << successive_;
        std::int64_t k = spectralStart_;
        if (k > spectralEnd_) return; // an empty band reads no code, so needs no table
        const HuffmanTable& ac = needTable(c.huffmanTableAC);
        while (k <= spectralEnd_) {
            // A fast entry with nonzero low five bits is a hit. Its bits 8 to 15 hold the run and
            // size byte, and bit 5 says that the finished value sits from bit 16 up, so no further
            // bits are read.
            const std::int32_t fast = bits.decodeFast(ac);
            int rs;
            if ((fast & 31) != 0) {
                rs = (fast >> 8) & 0xFF;
                if ((fast & 0x20) != 0) {
                    k += rs >> 4;
                    // Runs come from the data and can lead past the last position, so k is checked
                    // before it indexes the table.
                    if (k > 63) zigZagRange(k);
                    block[jpegZigZag[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>((fast >> 16) * scale);
                    ++k;
                    continue;
                }
            } else {
                rs = bits.decodeBuilt(ac);
                // No code could be read: the rest of the band stays zero and no error is raised.
                if (rs < 0) break;
            }
            const int s = rs & 15, r = rs >> 4;
            if (s == 0) {
                if (r < 15) {
                    // The run is 2^r plus r extra bits, less one for this block. With r = 2 and
                    // the bits 01 that is 4 + 1 - 1 = 4 further blocks to skip. Extra bits that
                    // cannot be read count as 0.
                    eobrun_ = static_cast<std::int64_t>(bits._receive(r).value_or(0)) + (std::int64_t(1) << r) - 1;
                    break;
                }
                // A run of 15 with size 0 stands for sixteen zeros and places no value.
                k += 16;
                continue;
            }
            k += r;
            if (k > 63) zigZagRange(k);
            block[jpegZigZag[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(bits._receiveAndExtend(s) * scale);
            ++k;
        }
    }

    // T.81 G.1.2.3 as a state kept across blocks: 0 reads a code, 1 and 2 skip zero positions
    // (2 then places a new value: state 3), 4 runs to the end of the band. Each state runs
    // as a loop of its own over the natural-order positions, with the bit reader in registers.
    void decodeACSuccessive(JpegComponent& c, std::int16_t* block)
    {
        // The faster version keeps the band in a 64-bit mask, which has room for positions 0 to
        // 63. The band's end is a raw byte of the scan header and can be larger.
        if (spectralEnd_ <= 63) decodeACSuccessiveInBlock(c, block);
        else decodeACSuccessiveChecked(c, block);
    }

    // A set bit moves a nonzero coefficient one step further from zero.
    [[gnu::always_inline]] static void refineCoefficient(JpegBitReader::Held& bits, std::int16_t& coefficient, int bitValue)
    {
        // The bit is read even when it changes nothing, as each nonzero coefficient has one in the
        // data. With bitValue 2, a set bit turns -4 into -6 and 4 into 6.
        const int v = coefficient;
        const int step = bits.readBit() == 1 ? bitValue : 0;
        coefficient = static_cast<std::int16_t>(v < 0 ? v - step : v + step);
    }

    // A refinement scan's code (T.81 G.1.2.3): false when the data holds none. Sets r to its
    // run; an end of band starts the run of ending blocks (state 4); a new coefficient (value
    // set) leaves its sign in acNextValue_; otherwise it is a run of 16 zero positions.
    [[gnu::always_inline]] bool readRefinementCode(JpegBitReader::Held& bits, JpegComponent& c, bool& value, std::int64_t& r)
    {
        const HuffmanTable& ac = needTable(c.huffmanTableAC);
        const std::int32_t fast = bits.decodeFast(ac);
        int rs;
        if ((fast & 31) != 0) {
            rs = (fast >> 8) & 0xFF;
        } else {
            rs = bits.decodeBuilt(ac);
            if (rs < 0) return false;
        }
        const int s = rs & 15;
        r = rs >> 4;
        value = s != 0;
        if (s == 0) {
            if (r < 15) {
                // Unlike in decodeACFirst, this block stays in the count: its remaining nonzero
                // coefficients still have to be refined, and the count drops at the end of the
                // block. With r = 1 and a set extra bit, 2 + 1 = 3 blocks end here, this one
                // included.
                eobrun_ = static_cast<std::int64_t>(bits.receive(static_cast<int>(r)).value_or(0)) + (std::int64_t(1) << r);
                acState_ = 4;
            }
            return true;
        }
        // A coefficient that first appears in a refinement scan can only be one step from zero, so
        // a size other than 1 is corrupt data.
        if (s != 1) throw ImageException("invalid ACn encoding");
        // The fast entry may hold the sign bit already.
        acNextValue_ = (fast & 0x20) != 0 ? (fast >> 16) : bits.receiveAndExtend(s);
        return true;
    }

    // A band within the block: the same states, with the positions each loop would visit read
    // off a mask of the block's nonzero coefficients taken on entry (every position is visited
    // once, in order, and only its own refinement or placement changes it). A code's zero run
    // and placement follow it at once; only a run that outlasts the band leaves a state behind.
    void decodeACSuccessiveInBlock(JpegComponent& c, std::int16_t* block)
    {
        JpegBitReader::Held bits(bits_);
        const std::int64_t end = spectralEnd_;
        std::int64_t k = spectralStart_;
        std::int64_t r = 0;
        const int bitValue = 1 << successive_;
        // Bit i stands for zig-zag position i. The mask can stay as it is while values are placed,
        // because k has moved past each of them.
        const std::uint64_t nonzero = zigZagNonzeroMask(block);
        // A mask of the positions before `at`: 3 gives binary 111. Shifting a 64-bit value by 64
        // is undefined, hence the separate case, which a band ending at 63 reaches.
        auto below = [](std::int64_t at) { return at >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << at) - 1; };
        // Refines the coefficients at the positions set in `which`, in zig-zag order.
        auto refineAll = [&](std::uint64_t which) __attribute__((always_inline)) {
            // Takes the lowest set position and then clears it, so the correction bits are read in
            // the order in which they were coded.
            for (; which != 0; which &= which - 1) {
                refineCoefficient(bits, block[jpegZigZag[static_cast<std::size_t>(__builtin_ctzll(which))]], bitValue);
            }
        };
        // The `target`-th zero position from k on, with the nonzero ones before it refined and
        // k moved past it; or -1 with every nonzero one to the band's end refined, k past the
        // end and `seen` the zero positions there were.
        auto toZero = [&](std::int64_t target, std::int64_t& seen) __attribute__((always_inline)) {
            // Positions k to end, both included: k = 5 and end = 10 leave bits 5 to 10.
            const std::uint64_t band = below(end + 1) & ~below(k);
            // A target of 0 asks for no zero position at all, so the whole remaining band is
            // refined and -1 returned.
            std::uint64_t zeros = target > 0 ? ~nonzero & band : 0;
            seen = 0;
            // Drops the zero positions before the wanted one. With target 3 and zeros at 5, 7 and
            // 8, the first two go and 8 is left lowest. If they run out, seen holds how many there
            // were.
            for (; seen < target - 1 && zeros != 0; ++seen) zeros &= zeros - 1;
            if (zeros == 0) {
                refineAll(nonzero & band);
                k = end + 1;
                return -1;
            }
            const int p = __builtin_ctzll(zeros);
            // The nonzero coefficients passed on the way to p have their correction bits ahead of
            // the next code, so they must be read now.
            refineAll(nonzero & band & below(p));
            k = p + 1;
            return p;
        };
        std::int64_t seen = 0;
        while (k <= end) {
            const int state = acState_;
            if (state == 0) {
                bool value = false;
                // Without a code the block is left as it is, with the state at 0 and nothing to
                // count down.
                if (!readRefinementCode(bits, c, value, r)) return;
                // The block's band ends here; the next turn of the loop refines what is left from
                // the unchanged k.
                if (acState_ == 4) continue;
                if (!value) {
                    // Sixteen zero positions skipped (state 1).
                    if (toZero(16, seen) < 0) acState_ = 1;
                    continue;
                }
                // r zero positions skipped (state 2), the value placed at the next (state 3).
                const int p = toZero(r + 1, seen);
                // When the band is too short, the state tells how far the code got. With r = 3,
                // two zero positions leave the run open (2), while three complete it and leave
                // just the value to place (3).
                if (p >= 0) block[jpegZigZag[static_cast<std::size_t>(p)]] = static_cast<std::int16_t>(acNextValue_ * bitValue);
                else acState_ = r != 0 && seen < r ? 2 : 3;
                continue;
            }
            // In a run of ending blocks no codes are read, but nonzero coefficients still have
            // their correction bits.
            if (state == 4) {
                refineAll(nonzero & below(end + 1) & ~below(k));
                break;
            }
            // A state carried from the block before: 3 places at the first zero position, 1 and 2
            // stop at the r-th, which r (reset for this block) never reaches.
            if (state == 3) {
                // The value comes from an earlier block's code and keeps waiting if this band has
                // no zero position either.
                const int p = toZero(1, seen);
                if (p >= 0) {
                    block[jpegZigZag[static_cast<std::size_t>(p)]] = static_cast<std::int16_t>(acNextValue_ * bitValue);
                    acState_ = 0;
                }
                continue;
            }
            toZero(0, seen);
        }
        // This block is counted off once its refinement is done; with the last one of the run, the
        // next block reads codes again.
        if (acState_ == 4 && --eobrun_ <= 0) acState_ = 0;
    }

    // Any band: positions past 63 fail where they are reached.
    void decodeACSuccessiveChecked(JpegComponent& c, std::int16_t* block)
    {
        JpegBitReader::Held bits(bits_);
        const std::int64_t end = spectralEnd_;
        std::int64_t k = spectralStart_;
        std::int64_t r = 0;
        const int bitValue = 1 << successive_;
        // Checks before indexing, so a band running past 63 fails at position 64 and not at the
        // start of the block.
        auto natural = [](std::int64_t at) {
            if (at > 63) zigZagRange(at);
            return jpegZigZag[static_cast<std::size_t>(at)];
        };
        auto refine = [&](int z) { refineCoefficient(bits, block[z], bitValue); };
        while (k <= end) {
            const int state = acState_;
            if (state == 0) {
                // Called for its check alone: past the block it must fail before a code is taken
                // from the data.
                natural(k);
                bool value = false;
                if (!readRefinementCode(bits, c, value, r)) return;
                if (acState_ != 4) {
                    if (value) acState_ = r != 0 ? 2 : 3;
                    else {
                        r = 16;
                        acState_ = 1;
                    }
                }
                continue;
            }
            // Ending blocks: correction bits are read for nonzero coefficients, and zero positions
            // are passed over.
            if (state == 4) {
                // Positions past 63 fail, after the ones before them are refined.
                for (const std::int64_t last = std::min<std::int64_t>(end, 63); k <= last; ++k) {
                    const int z = jpegZigZag[static_cast<std::size_t>(k)];
                    if (block[z] != 0) refine(z);
                }
                // k stands at 64 here if the band goes on past the block.
                if (k <= end) zigZagRange(k);
                break;
            }
            if (state == 3) {
                for (; k <= end; ++k) {
                    const int z = natural(k);
                    if (block[z] != 0) {
                        refine(z);
                    } else {
                        block[z] = static_cast<std::int16_t>(acNextValue_ * bitValue);
                        acState_ = 0;
                        ++k;
                        break;
                    }
                }
                continue;
            }
            for (; k <= end; ++k) { // 1 and 2
                const int z = natural(k);
                if (block[z] != 0) {
                    // A state carried over from the block before enters with r at 0, so the
                    // decrement goes negative and does not stop the loop: the band is just
                    // refined.
                    refine(z);
                } else if (--r == 0) {
                    // State 2 still has its value to place; state 1 was a plain run of zeros and
                    // goes back to reading codes.
                    acState_ = state == 2 ? 3 : 0;
                    ++k;
                    break;
                }
            }
        }
        if (acState_ == 4 && --eobrun_ <= 0) acState_ = 0;
    }

    // The block at (row, column) of the component's array, or the scratch block when it lies
    // past the array (surplus blocks of a last restart interval): decoded to keep the bit
    // reader in step, then dropped.
    std::int16_t* blockAt(JpegComponent& c, std::int64_t row, std::int64_t column)
    {
        // With 4 blocks a line, row 2 and column 1 is block 9, which starts at coefficient 576.
        // For a banded component the row counts within the band.
        const std::int64_t offset = (row * c.blocksPerLineForMcu + column) * 64;
        if (offset < 0 || static_cast<std::uint64_t>(offset) + 64 > c.coefficients.size()) {
            // Cleared on each use, since refinement depends on what the block already holds.
            scratch_.fill(0);
            return scratch_.data();
        }
        return c.coefficients.data() + offset;
    }

    // Hands over the bands before upTo that have not gone out yet, in order and once each. The
    // limit matters because surplus units of a last restart interval can count rows past the
    // image.
    void emitBands(std::int64_t upTo)
    {
        upTo = std::min(upTo, totalBands_);
        while (bandsEmitted_ < upTo) bandOwner_->_decodeBand(bandsEmitted_++);
    }

    void _rowDone(std::int64_t total) { emitBands(total); }

    ByteReader& input_;
    // Moves on its own during the scan; input_ catches up at the end of decodeUnits.
    JpegBitReader bits_;
    JpegFrame& frame_;
    std::vector<JpegComponent*> components_;
    std::int64_t resetInterval_;
    int spectralStart_, spectralEnd_, successivePrev_, successive_;
    JpegData* bandOwner_;
    // The next band to hand over, which is also the number already handed over.
    std::int64_t bandsEmitted_ = 0;
    std::int64_t totalBands_ = 0;
    // Blocks whose band has ended. A first AC scan counts the ones after the current block; a
    // refinement scan includes the current one.
    std::int64_t eobrun_ = 0;
    // The refinement state, which can outlast a block but not a restart interval.
    int acState_ = 0;
    // The sign of a new coefficient, 1 or -1, scaled when it is placed.
    std::int64_t acNextValue_ = 0;
    std::array<std::int16_t, 64> scratch_{};
};

// A scan that starts at position 0 carries DC values, any other AC values; a previous
// approximation of 0 marks the first pass over them. Sequential frames ignore these fields, so
// that test has to come first.
void JpegScan::decode()
{
    if (!frame_.progressive) decodeUnits<&JpegScan::decodeBaseline>();
    else if (spectralStart_ == 0 && successivePrev_ == 0) decodeUnits<&JpegScan::decodeDCFirst>();
    else if (spectralStart_ == 0) decodeUnits<&JpegScan::decodeDCSuccessive>();
    else if (successivePrev_ == 0) decodeUnits<&JpegScan::decodeACFirst>();
    else decodeUnits<&JpegScan::decodeACSuccessive>();
}

// The scan's units with one block decoder, compiled into the loop.
template <JpegScan::BlockDecoder decodeFn>
void JpegScan::decodeUnits()
{
    // A scan of one component stores its own blocks row by row, without the padding that fills up
    // MCUs. For a 17-pixel-wide image with sampling 2 that is 3 blocks a line, where interleaved
    // MCUs carry 4.
    const bool single = components_.size() == 1;
    JpegComponent& first = *components_[0];
    const std::int64_t expected =
        single ? first.blocksPerLine * first.blocksPerColumn : frame_.mcusPerLine * frame_.mcusPerColumn;
    // Without restart markers the whole scan is one interval.
    const std::int64_t interval = resetInterval_ > 0 ? resetInterval_ : expected;
    const std::int64_t unitsPerBand = single ? first.blocksPerLine : frame_.mcusPerLine;
    totalBands_ = single ? first.blocksPerColumn : frame_.mcusPerColumn;

    // Where the next unit lies, kept by counting rather than dividing: its row and column of
    // units (blocks or MCUs), and per component the rows (in the array or its band) of an MCU
    // row's blocks, -1 past the component's blocks.
    std::int64_t unitRow = 0, unitColumn = 0;
    std::int64_t singleRow = 0;
    std::vector<std::vector<std::int64_t>> mcuBlockRows(components_.size());
    auto placeMcuRow = [&] {
        for (std::size_t ci = 0; ci < components_.size(); ++ci) {
            const JpegComponent& c = *components_[ci];
            mcuBlockRows[ci].resize(static_cast<std::size_t>(std::max(c.v, 0)));
            for (int j = 0; j < c.v; ++j) {
                // A banded component reuses its few rows: with v = 2, MCU row 3 covers block rows
                // 6 and 7, which lie at 0 and 1 of the band. Rows past the component are marked so
                // that surplus MCUs decode nothing into it.
                const std::int64_t row = unitRow * c.v + j;
                mcuBlockRows[ci][static_cast<std::size_t>(j)] =
                    row >= c.blocksPerColumnForMcu ? -1 : c.bandRows > 0 ? row % c.bandRows : row;
            }
        }
    };
    if (!single) placeMcuRow();

    std::int64_t unit = 0;
    while (unit < expected) {
        // Each restart interval decodes independently of the one before, so the DC sums and any
        // run of ended blocks start afresh.
        for (JpegComponent* c : components_) c->pred = 0;
        eobrun_ = 0;
        acState_ = 0;
        // Runs for the full interval even when that passes the expected count.
        for (std::int64_t n = 0; n < interval; ++n, ++unit) {
            if (single) {
                (this->*decodeFn)(first, blockAt(first, singleRow, unitColumn));
            } else {
                for (std::size_t ci = 0; ci < components_.size(); ++ci) {
                    JpegComponent& c = *components_[ci];
                    for (int j = 0; j < c.v; ++j) {
                        const std::int64_t row = mcuBlockRows[ci][static_cast<std::size_t>(j)];
                        if (row < 0) continue;
                        for (int i = 0; i < c.h; ++i) {
                            const std::int64_t column = unitColumn * c.h + i;
                            if (column >= c.blocksPerLineForMcu) continue;
                            (this->*decodeFn)(c, blockAt(c, row, column));
                        }
                    }
                }
            }
            if (++unitColumn == unitsPerBand) {
                unitColumn = 0;
                ++unitRow;
                // Wraps to the top of the band's rows, which the next units fill again.
                if (single) singleRow = first.bandRows > 0 && singleRow + 1 == first.bandRows ? 0 : singleRow + 1;
                else placeMcuRow();
                // The row is complete, and it must go out before the next unit is decoded, since
                // that one writes into the same rows.
                if (bandOwner_ != nullptr) emitBands(unitRow);
            }
        }
        // The padding bits at the end of an interval are not data, and a marker starts on a byte
        // boundary, so the bit state is dropped before the position is used.
        bits_.reset();
        if (unit >= expected) break;
        const auto bytes = input_.bytes();
        const std::size_t pos = bits_.position();
        if (pos + 1 < bytes.size() && bytes[pos] == 0xFF) {
            // Any of the eight restart markers is stepped over, whatever its number. Another
            // marker ends the scan early and leaves the remaining blocks as they were.
            if (bytes[pos + 1] >= 0xD0 && bytes[pos + 1] <= 0xD7) bits_.setPosition(pos + 2);
            else break;
        }
    }
    // After an early end, the bands not yet handed over still go out, so the image gets its
    // remaining rows.
    if (bandOwner_ != nullptr) _rowDone(totalBands_);
    // The marker search goes on from where the entropy-coded data stopped.
    input_.seek(bits_.position());
}

} // namespace

JpegComponent& JpegFrame::component(int id) const
{
    const auto it = components.find(id);
    if (it == components.end()) throw std::out_of_range("JPEG component " + std::to_string(id) + " not in the frame");
    return *it->second;
}

// Sizes each component in blocks and allocates its coefficients. For 100 x 50 pixels with
// components at 2x2 and 1x1 there are 7 x 4 MCUs; the first has 13 x 7 blocks of its own and 14 x
// 8 with MCU padding, the second 7 x 4 in both counts. Sampling factors of 0 must be ruled out
// beforehand, as the largest ones are divisors here.
void JpegFrame::prepare(bool band)
{
    maxH = 0;
    maxV = 0;
    for (const auto& [id, c] : components) {
        maxH = std::max(maxH, c->h);
        maxV = std::max(maxV, c->v);
    }
    const std::int64_t w = samplesPerLine, h = scanLines;
    mcusPerLine = ceilDiv(w, 8 * std::int64_t(maxH));
    mcusPerColumn = ceilDiv(h, 8 * std::int64_t(maxV));
    for (auto& [id, c] : components) {
        c->blocksPerLine = ceilDiv(ceilDiv(w, 8) * c->h, maxH);
        c->blocksPerColumn = ceilDiv(ceilDiv(h, 8) * c->v, maxV);
        c->blocksPerLineForMcu = c->h * mcusPerLine;
        c->blocksPerColumnForMcu = c->v * mcusPerColumn;
        // 0 means that the array holds the whole component.
        c->bandRows = band ? c->v : 0;
        const std::int64_t rows = band ? c->v : c->blocksPerColumnForMcu;
        // In the example above, a band of the 2x2 component takes 14 x 2 blocks instead of 14 x 8.
        c->coefficients = ZeroedArray<std::int16_t>(static_cast<std::size_t>(c->blocksPerLineForMcu * rows * 64));
    }
}

// A limit of 0 or less means no limit.
JpegData::JpegData(std::int64_t maxPixels) : maxPixels_(maxPixels) {}
JpegData::~JpegData() = default;

const JpegFrame& JpegData::frame() const
{
    if (!frame_) throw std::runtime_error("JPEG has no frame");
    return *frame_;
}

// The id is a raw byte of the frame header, so it is checked before it indexes. The separate flag
// tells a table that was never sent from one that was.
const std::array<std::int16_t, 64>& JpegData::quantizationTable(int id) const
{
    if (id < 0 || id > 3 || !quantizationDefined_[static_cast<std::size_t>(id)]) {
        throw std::runtime_error("JPEG quantization table " + std::to_string(id) + " is not defined");
    }
    return quantizationTables_[static_cast<std::size_t>(id)];
}

std::optional<IccProfile> JpegData::iccProfile() const
{
    if (iccChunks_.empty()) return std::nullopt;
    auto chunks = iccChunks_;
    // Chunks are joined by sequence number, whatever their order in the stream; equal numbers keep
    // that order. Sorting a copy leaves the collected chunks untouched.
    std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    IccProfile profile;
    for (const auto& [seq, bytes] : chunks) profile.bytes.insert(profile.bytes.end(), bytes.begin(), bytes.end());
    return profile;
}

// Skips bytes up to an FF, then any further FF used as fill, and returns the byte that follows. FF
// 00 is a data byte in entropy-coded data, not a marker, so the search goes on after it. At the
// end of the data the result need not be a marker, and callers test for the end as well.
int JpegData::_nextMarker()
{
    int c = 0;
    if (input_.isEOS()) return c;
    do {
        do {
            c = input_.readByte();
        } while (c != 0xFF && !input_.isEOS());
        if (input_.isEOS()) return c;
        do {
            c = input_.readByte();
        } while (c == 0xFF && !input_.isEOS());
    } while (c == 0 && !input_.isEOS());
    return c;
}

// Reads headers without decoding any coefficients: entropy-coded data is passed over by the marker
// search. A stream without the start marker gives an empty result, as does one lacking a frame or
// a scan, while a malformed segment throws.
std::optional<JpegInfo> JpegData::readInfo(const SharedBytes& bytes)
{
    input_ = ByteReader(bytes);
    if (input_.length() < 2 || input_.byteAt(0) != 0xFF || input_.byteAt(1) != 0xD8) return std::nullopt;
    input_.seek(2);
    bool sawScan = false;
    int frameMarker = 0;
    int marker = _nextMarker();
    while (marker != 0xD9 && !input_.isEOS()) {
        // These markers stand alone; reading a length after them would swallow the next bytes.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            marker = _nextMarker();
            continue;
        }
        const int length = input_.readUint16();
        // The length counts its own two bytes, so a smaller value cannot be right and would make
        // the read below negative.
        if (length < 2) throw ImageException("Invalid Block");
        // Steps back over the length and the marker to its FF.
        const std::size_t segmentStart = input_.position() - 4;
        const auto segment = input_.readBytes(static_cast<std::size_t>(length - 2));
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // The frame is parsed without the checks on size, component count and sampling.
            _readFrame(marker, segment, false);
            frameMarker = marker;
        }
        else if (marker == 0xDA) sawScan = true;
        else if (marker == 0xE0 && segmentStart == 2) afterApp0_ = input_.position();
        else if (marker == 0xE1 && startsWith(segment, "Exif\0\0", 6)) {
            exif_ = ExifBlob(std::vector<std::uint8_t>(segment.begin() + 6, segment.end()));
            exifSegment_ = std::pair{segmentStart, input_.position()};
        }
        marker = _nextMarker();
    }
    std::optional<JpegInfo> info;
    if (frame_ && sawScan) {
        // At the end of the data the marker search returns the last byte read, which may be D9 too.
        const std::size_t end = input_.position();
        const bool ended = marker == 0xD9 && end >= 2 && input_.byteAt(end - 2) == 0xFF && input_.byteAt(end - 1) == 0xD9;
        info = JpegInfo{frame_->samplesPerLine, frame_->scanLines, frame_->precision, frameMarker, ended};
    }
    // Dropped so that a later read on this object does not take its own frame for a duplicate.
    frame_.reset();
    framesRead_ = 0;
    return info;
}

// Handles segments in stream order, which matters: a scan uses the tables and restart interval in
// force when its header is reached. The loop ends at the end marker or at the end of the data, so
// a stream cut short is not refused for that alone.
void JpegData::_read(bool)
{
    scanCount_ = 0;
    input_.seek(0);
    if (input_.length() < 2 || input_.byteAt(0) != 0xFF || input_.byteAt(1) != 0xD8) {
        throw ImageException("Start Of Image marker not found.");
    }
    input_.seek(2);
    int marker = _nextMarker();
    while (marker != 0xD9 && !input_.isEOS()) {
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            marker = _nextMarker();
            continue;
        }
        const int length = input_.readUint16();
        if (length < 2) throw ImageException("Invalid Block");
        const auto segment = input_.readBytes(static_cast<std::size_t>(length - 2));
        switch (marker) {
        case 0xC0: case 0xC1: case 0xC2:
            _readFrame(marker, segment);
            break;
        // Huffman-coded sequential and progressive frames are supported; these other kinds code
        // their data differently.
        case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xC9: case 0xCA: case 0xCB:
        case 0xCD: case 0xCE: case 0xCF:
            throw ImageException("Unhandled frame type " + hex(marker));
        case 0xC4:
            _readDHT(segment);
            break;
        case 0xDA:
            // Decodes the scan's data too and leaves the input after it, so the search below
            // starts at the next marker.
            _readSOS(segment);
            break;
        case 0xDB:
            _readDQT(segment);
            break;
        case 0xDD:
            // An interval of 0 turns restarts off again.
            resetInterval_ = ByteReader(segment).readUint16();
            break;
        default:
            if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
                _readApp(marker, segment);
                break;
            }
            {
                // An encoder that ate the last 0xFF of a previous segment: step back and re-read.
                const std::size_t p = input_.position();
                // If the last three bytes read were FF C4 00, for instance, the input goes back to
                // the FF and the next search returns C4.
                if (p >= 3 && input_.byteAt(p - 3) == 0xFF && input_.byteAt(p - 2) >= 0xC0 && input_.byteAt(p - 2) <= 0xFE) {
                    input_.seek(p - 3);
                    break;
                }
            }
            if (marker != 0) throw ImageException("Unknown JPEG marker " + hex(marker));
            break;
        }
        marker = _nextMarker();
    }
}

void JpegData::_readApp(int marker, std::span<const std::uint8_t> segment)
{
    // Rows already written used the orientation and colour information known when the first scan
    // began. Either of these segments may change it, so decodeImage discards the banded image.
    if ((marker == 0xE1 || marker == 0xEE) && bandWriter_) restartNeeded_ = true;
    if (marker == 0xE0 && startsWith(segment, "JFIF\0", 5)) {
        jfif_ = true;
    } else if (marker == 0xE1 && startsWith(segment, "Exif\0\0", 6)) {
        exif_ = ExifBlob(std::vector<std::uint8_t>(segment.begin() + 6, segment.end()));
    } else if (marker == 0xE2 && startsWith(segment, "ICC_PROFILE\0", 12) && segment.size() >= 14) {
        // Byte 12 is the chunk's sequence number and byte 13 the chunk count, which is not used;
        // the profile data starts at 14.
        iccChunks_.emplace_back(segment[12], std::vector<std::uint8_t>(segment.begin() + 14, segment.end()));
    } else if (marker == 0xEE && startsWith(segment, "Adobe", 5) && segment.size() >= 12) {
        adobe_ = AdobeSegment{segment[11]};
    }
}

void JpegData::_readDQT(std::span<const std::uint8_t> segment)
{
    ByteReader r(segment);
    while (!r.isEOS()) {
        // The high four bits choose the entry width and the low four the table: 0x11 announces
        // 16-bit entries for table 1, which take 128 bytes. One segment may hold several tables.
        const int n = r.readByte();
        const int precision = n >> 4, id = n & 15;
        if (id > 3) throw ImageException("Invalid number of quantization tables");
        if (r.remaining() < (precision != 0 ? 128u : 64u)) throw ImageException("Bad length for DQT block");
        auto& table = quantizationTables_[static_cast<std::size_t>(id)];
        for (int i = 0; i < 64; ++i) {
            // 16-bit entries above 32,767 wrap, as the table is kept signed.
            const int value = precision != 0 ? r.readUint16() : r.readByte();
            // Entries arrive in zig-zag order and are stored in natural order, like the
            // coefficients they multiply.
            table[static_cast<std::size_t>(zigZagToNatural(i))] = static_cast<std::int16_t>(value);
        }
        quantizationDefined_[static_cast<std::size_t>(id)] = true;
    }
}

void JpegData::_readDHT(std::span<const std::uint8_t> segment)
{
    ByteReader r(segment);
    while (!r.isEOS()) {
        // 0x10 is AC table 0 and 0x01 is DC table 1. The sixteen counts that follow give the
        // number of codes of each length, and their sum the number of symbols.
        const int index = r.readByte();
        const auto counts = r.readBytes(16);
        std::size_t total = 0;
        for (std::uint8_t c : counts) total += c;
        const auto symbols = r.readBytes(total); // a DHT short of its symbols throws here
        auto table = std::make_shared<HuffmanTable>(counts.first<16>(), symbols);
        auto& tables = (index >> 4) == 0 ? huffmanTablesDC_ : huffmanTablesAC_;
        const std::size_t id = static_cast<std::size_t>(index & 15);
        if (tables.size() <= id) tables.resize(id + 1);
        // A redefined table is a new object. Components that picked up the old one keep it until a
        // later scan header selects again.
        tables[id] = std::move(table);
    }
}

// With prepare false, as readInfo calls it, the frame is recorded before any of its values are
// judged. Despite the parameter's name, no arrays are allocated here; that waits for the first
// scan.
void JpegData::_readFrame(int marker, std::span<const std::uint8_t> segment, bool prepare)
{
    if (frame_) throw ImageException("Duplicate JPG frame data found.");
    ByteReader r(segment);
    auto frame = std::make_unique<JpegFrame>();
    frame->progressive = marker == 0xC2;
    frame->precision = r.readByte();
    frame->scanLines = r.readUint16();
    frame->samplesPerLine = r.readUint16();
    const int count = r.readByte();
    for (int i = 0; i < count; ++i) {
        const int id = r.readByte();
        const int sampling = r.readByte();
        const int table = r.readByte();
        auto component = std::make_shared<JpegComponent>();
        // A sampling byte of 0x21 means 2 across and 1 down.
        component->h = sampling >> 4;
        component->v = sampling & 15;
        component->quantizationTableId = table;
        frame->components[id] = std::move(component); // a repeated id: both entries share the last
        frame->componentsOrder.push_back(id);
    }
    frame_ = std::move(frame);
    ++framesRead_;
    if (!prepare) return;
    const std::int64_t w = frame_->samplesPerLine, h = frame_->scanLines;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (w == 0 || h == 0) throw ImageException("Invalid JPEG dimensions " + size);
    // Both sides come from 16-bit fields, so the 64-bit product cannot overflow.
    if (maxPixels_ > 0 && w * h > maxPixels_) {
        throw ImageException("JPEG dimensions " + size + " exceed the maximum of " + std::to_string(maxPixels_) + " pixels");
    }
    if (count == 0 || count > 4) throw ImageException("Unsupported number of JPEG components: " + std::to_string(count));
    for (const auto& [id, c] : frame_->components) {
        // Ruling out 0 here is what keeps prepare() from dividing by zero.
        if (c->h < 1 || c->h > 4 || c->v < 1 || c->v > 4) throw ImageException("Invalid JPEG sampling factor");
    }
}

void JpegData::_readSOS(std::span<const std::uint8_t> segment)
{
    // A scan can visit each block of the image again for very little data, so the cap bounds the
    // work a single stream can ask for.
    if (++scanCount_ > 1000) throw ImageException("Too many JPEG scans");
    ByteReader r(segment);
    const int n = r.readByte();
    if (n < 1 || n > 4) throw ImageException("Invalid SOS block");
    if (!frame_) throw std::runtime_error("JPEG scan before any frame header");
    std::vector<JpegComponent*> components;
    for (int i = 0; i < n; ++i) {
        const int id = r.readByte();
        const int tables = r.readByte();
        const auto it = frame_->components.find(id);
        if (it == frame_->components.end()) throw ImageException("Invalid Component in SOS block");
        JpegComponent& c = *it->second;
        const std::size_t dc = static_cast<std::size_t>(tables >> 4), ac = static_cast<std::size_t>(tables & 15);
        // A table number that is not there leaves the component's earlier table in place; decoding
        // fails later if it has none and needs one.
        if (dc < huffmanTablesDC_.size()) c.huffmanTableDC = huffmanTablesDC_[dc];
        if (ac < huffmanTablesAC_.size()) c.huffmanTableAC = huffmanTablesAC_[ac];
        // Each table builds its lookup once, when a scan first selects it.
        if (c.huffmanTableDC) c.huffmanTableDC->lookup();
        if (c.huffmanTableAC) c.huffmanTableAC->lookup();
        components.push_back(&c);
    }
    const int spectralStart = r.readByte();
    const int spectralEnd = r.readByte();
    const int approximation = r.readByte();
    // The first scan's coefficients are already gone, so another scan cannot add to them.
    // decodeImage catches this and starts over.
    if (bandWriter_) throw RestartDecode{};
    bool band = false;
    if (!prepared_) {
        const auto& order = frame_->componentsOrder;
        // Bands need a first scan that finishes each MCU row for all components at once, which
        // progressive or separate scans do not. A lone component is counted in block rows instead
        // of MCU rows, and the two agree at 1x1 sampling.
        band = imageDecode_ && !frame_->progressive && static_cast<std::size_t>(n) == order.size() &&
               (order.size() > 1 || (frame_->component(order[0]).h == 1 && frame_->component(order[0]).v == 1));
        // Must come before _startBands, which sizes its buffers from these block counts.
        frame_->prepare(band);
        prepared_ = true;
        if (band) _startBands();
    }
    JpegScan scan(input_, *frame_, std::move(components), resetInterval_, spectralStart, spectralEnd,
                  approximation >> 4, approximation & 15, band ? this : nullptr);
    scan.decode();
}

// Sets up one reusable sample buffer a component, with room for one MCU row. The line table still
// covers the full height, so lines keep their absolute numbers, and a null entry means that the
// line is not in memory now.
void JpegData::_startBands()
{
    components_.clear();
    bandBuffers_.clear();
    for (int id : frame_->componentsOrder) {
        const JpegComponent& c = frame_->component(id);
        ComponentData data;
        data.lines.assign(static_cast<std::size_t>(c.blocksPerColumn * 8), nullptr);
        data.lineLength = static_cast<std::size_t>(c.blocksPerLine * 8);
        // The shift that takes an image position to a sample position: 0 at full resolution, 2 for
        // a ratio of 4 to 1, otherwise 1, as for h = 1 beside a maximum of 2.
        data.hShift = c.h == frame_->maxH ? 0 : (c.h == 1 && frame_->maxH == 4) ? 2 : 1;
        data.vShift = c.v == frame_->maxV ? 0 : (c.v == 1 && frame_->maxV == 4) ? 2 : 1;
        components_.push_back(std::move(data));
        bandBuffers_.emplace_back(static_cast<std::size_t>(c.v) * 8 * components_.back().lineLength);
    }
    // Created last, when the component data is in place. From here on its existence marks the
    // decode as banded.
    bandWriter_ = std::make_unique<JpegImageWriter>(*this);
}

// Turns one finished MCU row into image rows. The samples must be built before the coefficients
// are cleared, and the rows written before the line pointers are withdrawn.
void JpegData::_decodeBand(std::int64_t band)
{
    const auto& order = frame_->componentsOrder;
    for (std::size_t index = 0; index < order.size(); ++index) {
        const JpegComponent& c = frame_->component(order[index]);
        ComponentData& data = components_[index];
        std::uint8_t* buffer = bandBuffers_[index].data();
        for (int j = 0; j < c.v; ++j) {
            const std::int64_t blockRow = band * c.v + j;
            // The last MCU row can hold padding block rows below the component's own.
            if (blockRow >= c.blocksPerColumn) break;
            for (int k = 0; k < 8; ++k) {
                data.lines[static_cast<std::size_t>(blockRow * 8 + k)] = buffer + (j * 8 + k) * data.lineLength;
            }
            // The coefficients are addressed by row within the band, the lines by row within the
            // image.
            _buildBlockRow(c, j, data, blockRow * 8);
        }
    }
    // Cleared after every entry has read them: repeated component ids share one array.
    for (auto& [id, c] : frame_->components) {
        // The next band is decoded into the same array and must find it zeroed, as the first one
        // did.
        if (!c->coefficients.empty()) std::memset(c->coefficients.data(), 0, c->coefficients.size() * sizeof(std::int16_t));
    }
    const std::int64_t bandHeight = std::int64_t(frame_->maxV) * 8;
    const std::int64_t first = band * bandHeight;
    const std::int64_t end = std::min<std::int64_t>((band + 1) * bandHeight, frame_->scanLines);
    if (first < end) bandWriter_->writeRows(first, end);
    for (std::size_t index = 0; index < order.size(); ++index) {
        const JpegComponent& c = frame_->component(order[index]);
        auto& lines = components_[index].lines;
        const std::size_t from = static_cast<std::size_t>(band * c.v * 8);
        const std::size_t to = std::min(lines.size(), static_cast<std::size_t>((band + 1) * c.v * 8));
        // The next band overwrites this buffer, so these lines may no longer be read through it.
        for (std::size_t i = from; i < to; ++i) lines[i] = nullptr;
    }
}

// blockRow counts within the coefficient array and firstLine within the component's lines; the two
// differ in a banded decode.
void JpegData::_buildBlockRow(const JpegComponent& c, std::int64_t blockRow, ComponentData& data, std::int64_t firstLine)
{
    const auto& table = quantizationTable(c.quantizationTableId);
    // The block row's 8 lines are one stretch of rows (band buffer or full storage): each block
    // is written straight into them. Otherwise through the sample scratch, line by line.
    const std::size_t first = static_cast<std::size_t>(firstLine);
    bool direct = first + 8 <= data.lines.size();
    for (std::size_t k = 0; direct && k < 8; ++k) {
        // Each line must lie exactly lineLength after the one before, because inverseBlock steps
        // from row to row by that distance.
        direct = data.lines[first + k] != nullptr && data.lines[first + k] == data.lines[first] + k * data.lineLength;
    }
    if (c.blocksPerLine > 0 && (static_cast<std::uint64_t>((blockRow * c.blocksPerLineForMcu + c.blocksPerLine) * 64) >
                                c.coefficients.size())) {
        direct = false; // the check below fails the decode at the right block
    }
    if (direct) {
        // The line table is typed read-only, but the memory behind it is this object's own sample
        // storage.
        std::uint8_t* out = const_cast<std::uint8_t*>(data.lines[first]);
        const std::int16_t* block = c.coefficients.data() + blockRow * c.blocksPerLineForMcu * 64;
        // Stops at the component's own width, so padding blocks at the end of an MCU row are not
        // transformed.
        for (std::int64_t i = 0; i < c.blocksPerLine; ++i, block += 64, out += 8) {
            inverseBlock(table.data(), block, out, data.lineLength);
        }
        return;
    }
    for (std::int64_t i = 0; i < c.blocksPerLine; ++i) {
        const std::uint64_t offset = static_cast<std::uint64_t>((blockRow * c.blocksPerLineForMcu + i) * 64);
        if (offset + 64 > c.coefficients.size()) throw std::out_of_range("JPEG block outside its coefficients");
        inverseBlock(table.data(), c.coefficients.data() + offset, sampleScratch_.data(), 8);
        for (int k = 0; k < 8; ++k) {
            const std::size_t lineIndex = static_cast<std::size_t>(firstLine + k);
            // A line without memory is skipped, and the rest of the block is still used.
            if (lineIndex >= data.lines.size() || data.lines[lineIndex] == nullptr) continue;
            std::memcpy(const_cast<std::uint8_t*>(data.lines[lineIndex]) + i * 8, sampleScratch_.data() + k * 8, 8);
        }
    }
}

void JpegData::_buildComponentData(JpegComponent& c, ComponentData& data)
{
    const std::size_t lineCount = static_cast<std::size_t>(c.blocksPerColumn * 8);
    data.lineLength = static_cast<std::size_t>(c.blocksPerLine * 8);
    // Sized in whole blocks, so it can reach past the image's right and lower edges by part of a
    // block.
    data.storage = ZeroedArray<std::uint8_t>(lineCount * data.lineLength);
    data.lines.resize(lineCount);
    for (std::size_t i = 0; i < lineCount; ++i) data.lines[i] = data.storage.data() + i * data.lineLength;
    for (std::int64_t row = 0; row < c.blocksPerColumn; ++row) _buildBlockRow(c, row, data, row * 8);
    c.coefficients = ZeroedArray<std::int16_t>(); // released before the next component is built
}

// Leaves either a finished banded image in bandWriter_ or full sample lines for each component in
// components_.
void JpegData::read(const SharedBytes& bytes)
{
    input_ = ByteReader(bytes);
    _read(false);
    // A second frame header already throws while it is read, so what stops here is a stream
    // without a frame.
    if (framesRead_ != 1) throw ImageException("Only single frame JPEGs supported");
    if (bandWriter_) return;
    // Without a scan the arrays were never made; they are created here with zero coefficients.
    if (!prepared_) {
        frame_->prepare(false);
        prepared_ = true;
    }
    const auto& order = frame_->componentsOrder;
    components_.clear();
    components_.reserve(order.size());
    // Maps an id to its first entry. A repeated id must not be built again, because the first
    // build released the coefficients both would read.
    std::map<int, std::size_t> built;
    for (int id : order) {
        JpegComponent& c = frame_->component(id);
        ComponentData data;
        data.hShift = c.h == frame_->maxH ? 0 : (c.h == 1 && frame_->maxH == 4) ? 2 : 1;
        data.vShift = c.v == frame_->maxV ? 0 : (c.v == 1 && frame_->maxV == 4) ? 2 : 1;
        if (const auto it = built.find(id); it != built.end()) {
            // A repeated id shares the first entry's rows.
            data.lines = components_[it->second].lines;
            data.lineLength = components_[it->second].lineLength;
        } else {
            _buildComponentData(c, data);
            built[id] = components_.size();
        }
        components_.push_back(std::move(data));
    }
}

// A new object carries over nothing from the abandoned attempt. Its imageDecode_ is not set here,
// so it does not choose bands and cannot ask for another restart.
Image JpegData::_decodeFully(const SharedBytes& bytes)
{
    JpegData full(maxPixels_);
    full.read(bytes);
    return getImageFromJpeg(full);
}

// Tries the banded route first where the stream allows it and records in path_ which one gave the
// image. The restart needs the bytes again from the beginning, so they are passed on whole.
Image JpegData::decodeImage(const SharedBytes& bytes)
{
    imageDecode_ = true;
    try {
        read(bytes);
    } catch (const RestartDecode&) {
        path_ = DecodePath::restarted;
        return _decodeFully(bytes);
    }
    if (!bandWriter_) {
        path_ = DecodePath::full;
        return getImageFromJpeg(*this);
    }
    // Here the banded decode ran to the end of the stream, but a segment found on the way made its
    // rows unreliable.
    if (restartNeeded_) {
        path_ = DecodePath::restarted;
        return _decodeFully(bytes);
    }
    path_ = DecodePath::banded;
    Image image = std::move(bandWriter_->image);
    image.iccProfile = iccProfile(); // a profile after the first scan still counts
    return image;
}

// Keeps the stream for the later frame call. The pixel limit is not applied at this stage, so the
// header of an oversized image can still be reported.
std::optional<JpegInfo> JpegDecoder::_startDecode(SharedBytes bytes)
{
    input_ = std::move(bytes);
    JpegData data(0);
    return data.readInfo(input_);
}

std::optional<Image> JpegDecoder::_decodeFrame()
{
    // No stream was given yet, which is an empty result rather than an error.
    if (!input_) return std::nullopt;
    JpegData data(maxPixels());
    return data.decodeImage(input_);
}

std::optional<DecodeInfo> JpegDecoder::startDecode(SharedBytes bytes)
{
    return guardDecode([&]() -> std::optional<DecodeInfo> {
        // Forgotten first, so a header that fails to parse does not leave the previous stream's
        // precision behind.
        precision_.reset();
        const auto info = _startDecode(std::move(bytes));
        if (!info) return std::nullopt;
        // Stored before it is checked, so after a refusal here decodeFrame refuses the same stream
        // as well.
        precision_ = info->precision;
        checkPrecision(info->precision);
        return DecodeInfo{info->width, info->height, 1};
    });
}

// The frame number is ignored, as just one frame is supported. Each call decodes the kept stream
// afresh.
std::optional<Image> JpegDecoder::decodeFrame(int)
{
    return guardDecode([&] {
        if (precision_) checkPrecision(*precision_);
        return _decodeFrame();
    });
}

void JpegDecoder::checkPrecision(int precision) const
{
    if (requireEightBit_ && precision != 8) {
        throw ImageException("Unsupported JPEG sample precision " + std::to_string(precision));
    }
}

// True means that a frame header and a scan header were found, not that the pixels will decode.
// Malformed segments throw inside and count as invalid, since no exception may leave this
// function.
bool JpegDecoder::isValidFile(const SharedBytes& bytes) noexcept
{
    try {
        JpegData data(0);
        return data.readInfo(bytes).has_value();
    } catch (...) {
        return false;
    }
}

} // namespace vorqa
