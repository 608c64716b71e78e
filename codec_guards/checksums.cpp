/*
 * Computes running Adler-32 and CRC-32 sums, with vector code on x86-64 for longer input and zlib
 * for the rest. From 64 bytes up, adler32Of and crc32Of try the matching vector function and fall
 * back to zlib when it returns false. The vector paths leave their last few bytes to the same zlib
 * wrappers, and a returned sum can be passed in again to continue with the next piece of data. The
 * only shared state is a pair of processor flags set at start-up.
 */
#include "codec_guards/checksums.h"

#include <zlib.h>

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorqa {

namespace {

std::uint32_t adler32Scalar(std::uint32_t adler, const std::uint8_t* p, std::size_t n) noexcept
{
    return static_cast<std::uint32_t>(adler32_z(adler, p, n));
}

std::uint32_t crc32Scalar(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept
{
    return static_cast<std::uint32_t>(crc32_z(crc, p, n));
}

#if defined(__x86_64__)

constexpr std::uint32_t adlerBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced (zlib's NMAX),
// rounded down to whole 32-byte vectors.
constexpr std::size_t adlerBlock = 5552 / 32 * 32;

__attribute__((target("avx2"))) std::uint64_t sumLanes(__m256i v)
{
    // Lanes are zero-extended to 64 bits before they are added, so the total cannot wrap.
    const __m256i wide = _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                                          _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) + static_cast<std::uint64_t>(_mm_extract_epi64(half, 1));
}

// Per 32 bytes: s1 grows by their sum, s2 by 32 x the s1 before them plus their sum weighted
// 32, 31, ..., 1.
__attribute__((target("avx2"))) std::uint32_t adler32Avx2(std::uint32_t adler, const std::uint8_t* p, std::size_t n)
{
    std::uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (n >= 32) {
        // For n = 6000 the first block is 5536 bytes and the second 448, which leaves 16 for the
        // scalar call.
        const std::size_t block = n < adlerBlock ? n & ~std::size_t(31) : adlerBlock;
        // The lanes are added together at the end of the block, so the starting sum goes into one
        // lane only.
        __m256i v1 = _mm256_setr_epi32(static_cast<int>(s1), 0, 0, 0, 0, 0, 0, 0);
        __m256i v2 = _mm256_setr_epi32(static_cast<int>(s2), 0, 0, 0, 0, 0, 0, 0);
        __m256i before = zero;
        for (std::size_t i = 0; i < block; i += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            // Must come before v1 takes in this vector: it gathers the earlier s1 values, and
            // their factor of 32 is applied once after the loop, by the shift of 5.
            before = _mm256_add_epi32(before, v1);
            v1 = _mm256_add_epi32(v1, _mm256_sad_epu8(bytes, zero));
            // The unsigned bytes must be the first operand and the signed weights the second. A
            // pair reaches at most 255 x (32 + 31) = 16065, so the 16-bit sums do not saturate.
            v2 = _mm256_add_epi32(v2, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        v2 = _mm256_add_epi32(v2, _mm256_slli_epi32(before, 5));
        s1 = static_cast<std::uint32_t>(sumLanes(v1) % adlerBase);
        s2 = static_cast<std::uint32_t>(sumLanes(v2) % adlerBase);
        p += block;
        n -= block;
    }
    return adler32Scalar(s1 | (s2 << 16), p, n);
}

__attribute__((target("sse4.1,pclmul"))) inline __m128i load(const std::uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x carried 512 (k1k2) or 128 (k3k4) bits on, then the next 128 bits added.
__attribute__((target("sse4.1,pclmul"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    // 0x11 multiplies the two high halves and 0x00 the two low ones; XOR is the addition here, so
    // nothing carries.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

// CRC-32 by carry-less multiplication: four 128-bit lanes folded 64 bytes at a time, then into
// one, then reduced to 32 bits (Barrett), with the constants of the bit-reflected polynomial
// 0xEDB88320. Takes a multiple of 16 bytes, at least 64, and the crc inverted.
__attribute__((target("sse4.1,pclmul"))) std::uint32_t crc32Folded(std::uint32_t crc, const std::uint8_t* p,
                                                                    std::size_t n)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    // The incoming crc is mixed into the first four bytes, which makes the folding continue from
    // it.
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
        p += 64;
        n -= 64;
    }
    // Lanes join in data order, each step moving x1 on by the 16 bytes that separate it from the
    // next lane.
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    while (n >= 16) {
        x1 = fold(x1, k3k4, load(p));
        p += 16;
        n -= 16;
    }
    // 128 bits to 64, then to 32 (Barrett reduction).
    __m128i x2b = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2b);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    // The first product estimates the quotient, this one multiplies it by the polynomial; the XOR
    // below then leaves the remainder in 32-bit lane 1.
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// Until this initializer has run the flag reads false, so a call from another file's static
// initializer takes the zlib path.
const bool haveAvx2 = __builtin_cpu_supports("avx2");
const bool haveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

#endif

} // namespace

// On false, sum is left untouched and the caller has to compute it another way.
bool adler32Vector(std::uint32_t adler, std::span<const std::uint8_t> bytes, std::uint32_t& sum) noexcept
{
#if defined(__x86_64__)
    if (!haveAvx2) return false;
    sum = adler32Avx2(adler, bytes.data(), bytes.size());
    return true;
#else
    (void)adler;
    (void)bytes;
    (void)sum;
    return false;
#endif
}

bool crc32Vector(std::uint32_t crc, std::span<const std::uint8_t> bytes, std::uint32_t& sum) noexcept
{
#if defined(__x86_64__)
    if (!haveClmul) return false;
    // 100 bytes give 96 to fold and 4 for zlib; under 64 everything goes to zlib and the result is
    // still true.
    const std::size_t folded = bytes.size() >= 64 ? bytes.size() & ~std::size_t(15) : 0;
    // The folding takes and returns the crc inverted while zlib wants it plain, hence a flip on
    // each side.
    if (folded > 0) crc = ~crc32Folded(~crc, bytes.data(), folded);
    sum = crc32Scalar(crc, bytes.data() + folded, bytes.size() - folded);
    return true;
#else
    (void)crc;
    (void)bytes;
    (void)sum;
    return false;
#endif
}

std::uint32_t adler32Of(std::uint32_t adler, std::span<const std::uint8_t> bytes) noexcept
{
    std::uint32_t sum = 0;
    if (bytes.size() >= 64 && adler32Vector(adler, bytes, sum)) return sum;
    return adler32Scalar(adler, bytes.data(), bytes.size());
}

std::uint32_t crc32Of(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept
{
    std::uint32_t sum = 0;
    if (bytes.size() >= 64 && crc32Vector(crc, bytes, sum)) return sum;
    return crc32Scalar(crc, bytes.data(), bytes.size());
}

} // namespace vorqa
