#pragma once
// Adler-32 and CRC-32 as zlib computes them, on vector units where the processor has them: the
// PNG decoder runs both over every byte it reads, and zlib's own loops take a byte at a time.

#include <cstdint>
#include <span>

namespace vorqa {

// adler32(adler, bytes) and crc32(crc, bytes) of zlib: start from 1 and 0 respectively.
std::uint32_t adler32Of(std::uint32_t adler, std::span<const std::uint8_t> bytes) noexcept;
std::uint32_t crc32Of(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept;

// Test hooks: the same sums, on the vector path only (false when the processor lacks it).
bool adler32Vector(std::uint32_t adler, std::span<const std::uint8_t> bytes, std::uint32_t& sum) noexcept;
bool crc32Vector(std::uint32_t crc, std::span<const std::uint8_t> bytes, std::uint32_t& sum) noexcept;

} // namespace vorqa
