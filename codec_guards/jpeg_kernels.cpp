/*
 * Holds the inner loops of JPEG decoding: dequantization with the inverse DCT, the nonzero mask in
 * zig-zag order, and the Huffman tree with its lookup tables. inverseBlock multiplies coefficients
 * by the quantization table and picks a route by block content: a flat fill without AC energy,
 * 32-bit arithmetic within inverseFastLimit, or 64-bit arithmetic beyond it. The routes are built
 * to agree, so a change to rounding or to the flat shortcut must be made in the scalar and AVX2
 * code alike. A HuffmanTable is built as a tree first, and buildLookup then derives its tables
 * from the finished nodes.
 */
#include "codec_guards/jpeg_kernels.h"

#include "platform/errors.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <stdexcept>
#include <string>

namespace vorqa {

namespace {

namespace idct {
// Cosines and sines scaled by 4096: C1 is 4096 * cos(pi/16), S6 is 4096 * sin(6 * pi/16), R2 is
// 4096 * sqrt(2) and R is half of that.
constexpr std::int64_t C1 = 4017, S1 = 799, C3 = 3406, S3 = 2276, C6 = 1567, S6 = 3784, R2 = 5793, R = 2896;
}
using namespace idct;

// The 32-bit store of a 64-bit intermediate: results are kept to 32 bits, wrapping.
inline std::int32_t keep32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// One 1-D pass over 8 values at stride `step`. Row pass: round 128, shift 8, odd inputs x16;
// column pass: round 2048, shift 12. I is the arithmetic's width: 64 bits is exact on every
// input; 32 bits only for inputs within inverseFastLimit.
template <bool rowPass, typename I = std::int64_t>
inline void idct8(std::int32_t* p, int step)
{
    // K is half of 2^N, which rounds to nearest. Shifting by 8 where the constants are scaled by
    // 2^12 leaves the row results 16 times too large; these four extra bits of precision are
    // carried through the column pass and removed in sampleOf.
    constexpr I K = rowPass ? 128 : 2048;
    constexpr int N = rowPass ? 8 : 12;
    constexpr I R2 = idct::R2, R = idct::R, C1 = idct::C1, S1 = idct::S1, C3 = idct::C3, S3 = idct::S3,
                C6 = idct::C6, S6 = idct::S6;
    // All eight inputs are read before anything is stored, because the results overwrite them in
    // place.
    const I p0 = p[0], p1 = p[step], p2 = p[2 * step], p3 = p[3 * step], p4 = p[4 * step], p5 = p[5 * step],
            p6 = p[6 * step], p7 = p[7 * step];
    // The shortcut rounds once where the full stages round several times, so it can change the
    // result: p0 = 19 gives 107 in the row pass, while the full stages would give 108. Every
    // implementation therefore has to take it in the same cases.
    if ((p1 | p2 | p3 | p4 | p5 | p6 | p7) == 0) {
        const std::int32_t t = keep32(rowPass ? (R2 * p0 + 512) >> 10 : (R2 * p0 + 8192) >> 14);
        for (int i = 0; i < 8; ++i) p[i * step] = t;
        return;
    }
    // stage 4
    I x0 = (R2 * p0 + K) >> N;
    I x1 = (R2 * p4 + K) >> N;
    I x2 = p2;
    I x3 = p6;
    I x4 = (R * (p1 - p7) + K) >> N;
    I x7 = (R * (p1 + p7) + K) >> N;
    // These inputs skip the multiplication by R, so in the row pass they need the factor 16 to
    // match the scale of x4 and x7.
    I x5 = rowPass ? p3 * 16 : p3;
    I x6 = rowPass ? p5 * 16 : p5;
    I t;
    // stage 3
    t = (x0 - x1 + 1) >> 1;
    x0 = (x0 + x1 + 1) >> 1;
    x1 = t;
    // A rotation of the pair (x2, x3). The first result waits in t because the next line still
    // needs the old x2.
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
    // The shift is 12 in both passes: x4 and x7 already have the pass's scale, so only the 4096 of
    // the constants is removed.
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

// A stride of 8 makes samples one contiguous run of 64 bytes.
void quantizeAndInverse(std::span<const std::int16_t, 64> table, const std::int16_t* coefficients,
                        std::uint8_t* samples, std::int32_t*)
{
    inverseBlock(table.data(), coefficients, samples, 8);
}

namespace {

// Saturating from 64 bits: corrupt data may put a sample far outside -256..511.
inline std::uint8_t sampleOf(std::int32_t value)
{
    // Drops the four extra bits with rounding and moves the range up by 128: 1600 becomes 100 +
    // 128 = 228.
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(128 + ((std::int64_t(value) + 8) >> 4), 0, 255));
}

// A block without AC energy: both passes take their shortcut, one value for the whole block.
inline void fillDcOnly(std::int32_t dc, std::uint8_t* out, std::size_t stride)
{
    // The two roundings are those of idct8's shortcut in each pass. A dc of 80 gives row = 453,
    // then 160, and sampleOf returns 10 + 128 = 138. The 64-bit products make this exact for any
    // dc, so callers need no range test.
    const std::int32_t row = keep32((R2 * std::int64_t(dc) + 512) >> 10);
    const std::uint8_t value = sampleOf(keep32((R2 * std::int64_t(row) + 8192) >> 14));
    for (int y = 0; y < 8; ++y) std::memset(out + y * stride, value, 8);
}

template <typename I>
void inverseRows(const std::int32_t* input, std::uint8_t* out, std::size_t stride)
{
    alignas(32) std::int32_t work[64];
    // The passes work in place, so they run on a copy and the caller's block stays unchanged.
    std::memcpy(work, input, sizeof work);
    // Rows have to come first, since the column pass expects inputs with the extra factor of 16
    // that the row pass leaves.
    for (int row = 0; row < 8; ++row) idct8<true, I>(work + row * 8, 1);
    for (int column = 0; column < 8; ++column) idct8<false, I>(work + column, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) out[y * stride + x] = sampleOf(work[y * 8 + x]);
    }
}

#if defined(__x86_64__)
#define VORQA_AVX2 __attribute__((target("avx2")))

// AVX2 unpacks stay within 128-bit halves. The t step therefore interleaves pairs of rows, the u
// step builds half columns of four values, and the final permutes join the halves of rows 0-3 and
// 4-7.
VORQA_AVX2 inline void transpose8(__m256i* r)
{
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Keeps only the low 32 bits of each product, which is why the lane code depends on inputs within
// inverseFastLimit.
VORQA_AVX2 inline __m256i mul(__m256i a, std::int64_t c)
{
    return _mm256_mullo_epi32(a, _mm256_set1_epi32(static_cast<int>(c)));
}
VORQA_AVX2 inline __m256i round(__m256i a, __m256i k, int n) { return _mm256_srai_epi32(_mm256_add_epi32(a, k), n); }
VORQA_AVX2 inline __m256i half(__m256i a, __m256i one) { return _mm256_srai_epi32(_mm256_add_epi32(a, one), 1); }

// idct8 on 8 lanes at once: p[k] holds input k of every lane.
template <bool rowPass>
VORQA_AVX2 inline void idct8Lanes(__m256i* p)
{
    const __m256i K = _mm256_set1_epi32(rowPass ? 128 : 2048), K12 = _mm256_set1_epi32(2048), one = _mm256_set1_epi32(1);
    constexpr int N = rowPass ? 8 : 12;
    const __m256i ac = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(p[1], p[2]), _mm256_or_si256(p[3], p[4])),
                                       _mm256_or_si256(_mm256_or_si256(p[5], p[6]), p[7]));
    // The shortcut is decided for each lane separately, as a block can mix flat and busy rows. The
    // full stages are computed for all lanes, and the blends at the end put dc into the flat ones.
    const __m256i flat = _mm256_cmpeq_epi32(ac, _mm256_setzero_si256());
    const __m256i dc = rowPass ? round(mul(p[0], R2), _mm256_set1_epi32(512), 10)
                               : round(mul(p[0], R2), _mm256_set1_epi32(8192), 14);
    __m256i x0 = round(mul(p[0], R2), K, N);
    __m256i x1 = round(mul(p[4], R2), K, N);
    __m256i x2 = p[2];
    __m256i x3 = p[6];
    __m256i x4 = round(mul(_mm256_sub_epi32(p[1], p[7]), R), K, N);
    __m256i x7 = round(mul(_mm256_add_epi32(p[1], p[7]), R), K, N);
    __m256i x5 = rowPass ? _mm256_slli_epi32(p[3], 4) : p[3];
    __m256i x6 = rowPass ? _mm256_slli_epi32(p[5], 4) : p[5];
    __m256i t;
    // From here on the steps and their order follow the scalar stages one by one, with t again
    // holding a result while its old inputs are still needed.
    t = half(_mm256_sub_epi32(x0, x1), one);
    x0 = half(_mm256_add_epi32(x0, x1), one);
    x1 = t;
    t = round(_mm256_add_epi32(mul(x2, S6), mul(x3, C6)), K, N);
    x2 = round(_mm256_sub_epi32(mul(x2, C6), mul(x3, S6)), K, N);
    x3 = t;
    t = half(_mm256_sub_epi32(x4, x6), one);
    x4 = half(_mm256_add_epi32(x4, x6), one);
    x6 = t;
    t = half(_mm256_add_epi32(x7, x5), one);
    x5 = half(_mm256_sub_epi32(x7, x5), one);
    x7 = t;
    t = half(_mm256_sub_epi32(x0, x3), one);
    x0 = half(_mm256_add_epi32(x0, x3), one);
    x3 = t;
    t = half(_mm256_sub_epi32(x1, x2), one);
    x1 = half(_mm256_add_epi32(x1, x2), one);
    x2 = t;
    t = round(_mm256_add_epi32(mul(x4, S3), mul(x7, C3)), K12, 12);
    x4 = round(_mm256_sub_epi32(mul(x4, C3), mul(x7, S3)), K12, 12);
    x7 = t;
    t = round(_mm256_add_epi32(mul(x5, S1), mul(x6, C1)), K12, 12);
    x5 = round(_mm256_sub_epi32(mul(x5, C1), mul(x6, S1)), K12, 12);
    x6 = t;
    p[0] = _mm256_blendv_epi8(_mm256_add_epi32(x0, x7), dc, flat);
    p[1] = _mm256_blendv_epi8(_mm256_add_epi32(x1, x6), dc, flat);
    p[2] = _mm256_blendv_epi8(_mm256_add_epi32(x2, x5), dc, flat);
    p[3] = _mm256_blendv_epi8(_mm256_add_epi32(x3, x4), dc, flat);
    p[4] = _mm256_blendv_epi8(_mm256_sub_epi32(x3, x4), dc, flat);
    p[5] = _mm256_blendv_epi8(_mm256_sub_epi32(x2, x5), dc, flat);
    p[6] = _mm256_blendv_epi8(_mm256_sub_epi32(x1, x6), dc, flat);
    p[7] = _mm256_blendv_epi8(_mm256_sub_epi32(x0, x7), dc, flat);
}

VORQA_AVX2 inline void storeSamples(const __m256i* v, std::uint8_t* out, std::size_t stride);

VORQA_AVX2 void inverseAvx2(const std::int32_t* work, std::uint8_t* out, std::size_t stride)
{
    __m256i v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(work + 8 * i));
    // Rows of the block in v: transposed, lane r of v[k] is input k of row r.
    transpose8(v);
    idct8Lanes<true>(v);
    transpose8(v); // back to rows: lane c of v[k] is input k of column c
    idct8Lanes<false>(v);
    storeSamples(v, out, stride);
}

VORQA_AVX2 inline void storeSamples(const __m256i* v, std::uint8_t* out, std::size_t stride)
{
    const __m256i eight = _mm256_set1_epi32(8), bias = _mm256_set1_epi32(128);
    for (int y = 0; y < 8; y += 2) {
        // The same arithmetic as sampleOf; the clamp is left to the packs that follow.
        const __m256i a = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(v[y], eight), 4), bias);
        const __m256i b = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(v[y + 1], eight), 4), bias);
        // Saturating packs clamp to 0..255; the lane order is fixed by the permute.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        // Each store writes exactly 8 bytes, so neighbouring blocks in the same output plane are
        // not touched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * stride), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (y + 1) * stride), _mm_srli_si128(bytes, 8));
    }
}

// The whole of inverseBlock in registers. False (nothing written) for a block whose values lie
// beyond inverseFastLimit.
VORQA_AVX2 bool inverseFromCoefficientsAvx2(const std::int16_t* table, const std::int16_t* coefficients,
                                            std::uint8_t* out, std::size_t stride)
{
    __m256i v[8];
    __m256i ac = _mm256_setzero_si256(), low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * i));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 16 * i));
        // Both factors are widened before multiplying; the product of two 16-bit values fits 32
        // bits, so this step is exact for any input.
        const __m256i lo = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(c)),
                                              _mm256_cvtepi16_epi32(_mm256_castsi256_si128(q)));
        const __m256i hi = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(c, 1)),
                                              _mm256_cvtepi16_epi32(_mm256_extracti128_si256(q, 1)));
        v[2 * i] = lo;
        v[2 * i + 1] = hi;
        // low and high start at zero, which is harmless because the limit is symmetric around
        // zero.
        low = _mm256_min_epi32(low, _mm256_min_epi32(lo, hi));
        high = _mm256_max_epi32(high, _mm256_max_epi32(lo, hi));
        // The blend clears lane 0 of the first row, the DC value, so ac collects only the 63
        // others.
        ac = _mm256_or_si256(ac, i == 0 ? _mm256_or_si256(_mm256_blend_epi32(lo, _mm256_setzero_si256(), 1), hi)
                                        : _mm256_or_si256(lo, hi));
    }
    const __m256i limit = _mm256_set1_epi32(inverseFastLimit);
    const __m256i beyond = _mm256_or_si256(_mm256_cmpgt_epi32(high, limit),
                                           _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), limit), low));
    // Tested before the limit, because fillDcOnly is exact for any DC value and such a block never
    // needs the slow path.
    if (_mm256_testz_si256(ac, ac)) {
        fillDcOnly(std::int32_t(coefficients[0]) * std::int32_t(table[0]), out, stride);
        return true;
    }
    // The output is still untouched here, so the caller can start over with exact arithmetic.
    if (!_mm256_testz_si256(beyond, beyond)) return false;
    transpose8(v);
    idct8Lanes<true>(v);
    transpose8(v);
    idct8Lanes<false>(v);
    storeSamples(v, out, stride);
    return true;
}

const bool haveAvx2 = __builtin_cpu_supports("avx2");

// pshufb indices that gather, for zig-zag positions 16j..16j+15, the flag bytes of natural
// positions 16i..16i+15 (0x80: from another group).
struct ZigZagGather {
    std::uint8_t index[4][4][16];
};
constexpr ZigZagGather makeZigZagGather()
{
    ZigZagGather g{};
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            for (int m = 0; m < 16; ++m) {
                const int natural = jpegZigZag[static_cast<std::size_t>(16 * j + m)];
                // A position that maps to natural index 35 takes byte 3 of group 2. For the other
                // three groups its mask is 0x80, which makes pshufb write zero, so the four
                // shuffles can be combined by OR.
                g.index[j][i][m] = static_cast<std::uint8_t>(natural / 16 == i ? natural % 16 : 0x80);
            }
        }
    }
    return g;
}
constexpr ZigZagGather zigZagGather = makeZigZagGather();

__attribute__((target("ssse3"))) std::uint64_t zigZagNonzeroMaskSsse3(const std::int16_t* block)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i isZero[4];
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        // The compares give 0xFFFF for a zero coefficient. As a signed word that is -1, which the
        // saturating pack keeps as the byte 0xFF.
        isZero[i] = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    }
    std::uint64_t zeros = 0;
    for (int j = 0; j < 4; ++j) {
        __m128i gathered = zero;
        for (int i = 0; i < 4; ++i) {
            const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zigZagGather.index[j][i]));
            gathered = _mm_or_si128(gathered, _mm_shuffle_epi8(isZero[i], index));
        }
        // movemask takes the top bit of each byte, so the 16 flags of group j land in bits 16j to
        // 16j + 15.
        zeros |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(gathered))) << (16 * j);
    }
    // The gathered bits mark zero coefficients, so they are inverted to mark the nonzero ones.
    return ~zeros;
}

const bool haveSsse3 = __builtin_cpu_supports("ssse3");
#endif

} // namespace

std::uint64_t zigZagNonzeroMaskScalar(const std::int16_t* block) noexcept
{
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) {
        if (block[jpegZigZag[static_cast<std::size_t>(k)]] != 0) mask |= std::uint64_t(1) << k;
    }
    return mask;
}

// Bit k is set when the coefficient at zig-zag position k is nonzero. The block holds 64 values in
// natural order, and both implementations give the same mask.
std::uint64_t zigZagNonzeroMask(const std::int16_t* block) noexcept
{
#if defined(__x86_64__)
    if (haveSsse3) return zigZagNonzeroMaskSsse3(block);
#endif
    return zigZagNonzeroMaskScalar(block);
}

// Takes values that are already dequantized, of any 32-bit size, at the cost of 64-bit arithmetic.
void inverseBlockExact(const std::int32_t* work, std::uint8_t* out, std::size_t stride)
{
    inverseRows<std::int64_t>(work, out, stride);
}

// The caller must make sure that all values are within inverseFastLimit; no check is made here.
void inverseBlockScalar32(const std::int32_t* work, std::uint8_t* out, std::size_t stride)
{
    inverseRows<std::int32_t>(work, out, stride);
}

// Returns false and writes nothing where AVX2 is not available. Like inverseBlockScalar32 it
// expects values within inverseFastLimit and does not test them.
bool inverseBlockAvx2(const std::int32_t* work, std::uint8_t* out, std::size_t stride)
{
#if defined(__x86_64__)
    if (!haveAvx2) return false;
    inverseAvx2(work, out, stride);
    return true;
#else
    (void)work, (void)out, (void)stride;
    return false;
#endif
}

void inverseBlock(const std::int16_t* table, const std::int16_t* coefficients, std::uint8_t* out, std::size_t stride)
{
#if defined(__x86_64__)
    // A false result means that the block is beyond the limit and nothing was written, so the code
    // below dequantizes it again from the start.
    if (haveAvx2 && inverseFromCoefficientsAvx2(table, coefficients, out, stride)) return;
#endif
    alignas(32) std::int32_t work[64];
    std::int32_t ac = 0, low = 0, high = 0;
    for (int i = 0; i < 64; ++i) {
        const std::int32_t w = std::int32_t(coefficients[i]) * std::int32_t(table[i]);
        work[i] = w;
        // The DC value is kept out of ac, since a block with DC alone still counts as flat.
        if (i > 0) ac |= w;
        low = std::min(low, w);
        high = std::max(high, w);
    }
    // Comes before the range test for the same reason as in the AVX2 version: the flat fill is
    // exact at any size.
    if (ac == 0) {
        fillDcOnly(work[0], out, stride);
        return;
    }
    if (low < -inverseFastLimit || high > inverseFastLimit) {
        inverseBlockExact(work, out, stride);
        return;
    }
#if defined(__x86_64__)
    if (haveAvx2) {
        inverseAvx2(work, out, stride);
        return;
    }
#endif
    inverseBlockScalar32(work, out, stride);
}

HuffmanTable::HuffmanTable(std::span<const std::uint8_t, 16> codeLengths, std::span<const std::uint8_t> symbols)
{
    // Node 0 is the root and never anyone's child, so a child value of 0 can mean an empty slot.
    // Positive values are node indices and negative ones are symbols.
    nodes_.emplace_back(); // root
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int n = 0; n < codeLengths[length - 1]; ++n) {
            // Rejects more codes than a length can hold: of three codes of length 1, the third
            // would be 2, which does not fit in one bit.
            if (code >= (1u << length)) throw ImageException("Invalid Huffman table");
            if (k >= symbols.size()) throw ImageException("Invalid Huffman table");
            std::int32_t node = 0;
            // Follows the code from its top bit down, adding missing nodes, and stops before the
            // last bit, whose slot receives the symbol. Nodes are addressed by index because
            // emplace_back may move them.
            for (int bit = length - 1; bit > 0; --bit) {
                const int b = (code >> bit) & 1;
                std::int32_t next = nodes_[node].child[b];
                if (next == 0) {
                    next = static_cast<std::int32_t>(nodes_.size());
                    nodes_.emplace_back();
                    nodes_[node].child[b] = next;
                } else if (isSymbol(next)) {
                    // A shorter code already ends here, so this one would have it as a prefix and
                    // could not be told apart.
                    throw ImageException("Invalid Huffman table");
                }
                node = next;
            }
            // The extra -1 keeps symbol 0 apart from an empty slot: 0 is stored as -1 and 5 as -6.
            nodes_[node].child[code & 1] = -std::int32_t(symbols[k++]) - 1;
            ++code;
        }
        // Codes are assigned in canonical order. After the 2-bit codes 00 and 01 the counter is 2,
        // and the shift makes the first 3-bit code 100.
        code <<= 1;
    }
}

namespace {

// The fast entries for every `width`-bit string (see HuffmanTable::fastEntries9).
template <std::size_t N>
void buildFast(const HuffmanTable& table, int width, std::array<std::int32_t, N>& out)
{
    const auto& nodes = table.nodes();
    for (unsigned i = 0; i < N; ++i) {
        std::int32_t node = 0;
        for (int length = 1; length <= width; ++length) {
            const std::int32_t slot = nodes[static_cast<std::size_t>(node)].child[(i >> (width - length)) & 1];
            // No code of up to width bits matches this string, so out[i] is left as it was.
            if (slot == 0) break;
            if (!HuffmanTable::isSymbol(slot)) {
                node = slot;
                continue;
            }
            const int symbol = HuffmanTable::symbolOf(slot), size = symbol & 15;
            // The symbol's low four bits tell how many value bits follow the code. If code and
            // value both fit in width bits, one lookup can deliver both.
            if (size != 0 && length + size <= width) {
                const int bits = static_cast<int>(i >> (width - length - size)) & ((1 << size) - 1);
                // A leading 0 bit means a negative value: with size 3, the bits 010 are 2, below
                // 4, and give 2 - 8 + 1 = -5.
                const int value = bits >= (1 << (size - 1)) ? bits : bits - (1 << size) + 1; // EXTEND
                // The total length takes bits 0-4 (at most 11 here), 0x20 marks a value as
                // included, the symbol takes bits 8-15 and the signed value the top 16.
                out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(length + size) | 0x20u |
                                                   (std::uint32_t(symbol) << 8) | (static_cast<std::uint32_t>(value) << 16));
            } else {
                // Without the 0x20 flag the length covers the code alone, so any value bits still
                // have to be read separately. Symbols with size 0 also end up here.
                out[i] = length | (symbol << 8);
            }
            break;
        }
    }
}

} // namespace

// Run this after the constructor has completed the tree, as all three tables are read from its
// nodes. The flag is set last, once they are filled.
void HuffmanTable::buildLookup()
{
    lookup_ = _buildLookup(*this);
    buildFast(*this, 9, fast9_);
    buildFast(*this, 11, fast11_);
    lookupBuilt_ = true;
}

// Every 9-bit string that begins with a given code gets the same entry, so a 3-bit code fills 64
// of the 512.
std::array<std::uint16_t, 512> _buildLookup(const HuffmanTable& table)
{
    std::array<std::uint16_t, 512> out{};
    const auto& nodes = table.nodes();
    for (int i = 0; i < 512; ++i) {
        std::int32_t node = 0;
        for (int depth = 1; depth <= 9; ++depth) {
            const std::int32_t slot = nodes[node].child[(i >> (9 - depth)) & 1];
            // The entry stays 0, which no real code can produce because its depth is at least 1.
            // It marks strings whose code is longer than 9 bits or does not exist.
            if (slot == 0) break;
            if (HuffmanTable::isSymbol(slot)) {
                // Depth goes in the high byte and the symbol in the low one: symbol 5 at depth 3
                // is 773.
                out[i] = static_cast<std::uint16_t>(depth * 256 + HuffmanTable::symbolOf(slot));
                break;
            }
            node = slot;
        }
    }
    return out;
}

} // namespace vorqa
