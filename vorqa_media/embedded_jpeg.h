#pragma once
// Finds the display JPEGs embedded in RAW files and other containers by walking their marker
// structure (markers and segment lengths only; no pixel is decoded). Never raises.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorqa {

struct EmbeddedJpeg {
    std::uint64_t start = 0;  // offset of FF D8
    std::uint64_t end = 0;    // just past the D9 of FF D9
    std::uint32_t width = 0;  // from the frame header, above 0
    std::uint32_t height = 0;
    bool operator==(const EmbeddedJpeg&) const = default;
};

// Whether a complete baseline or progressive JPEG of sane size begins exactly at `start`.
std::optional<EmbeddedJpeg> inspectDisplayJpeg(std::span<const std::uint8_t> bytes, std::uint64_t start);

// The largest display JPEG anywhere in the buffer, as a view into the caller's bytes (copy it
// before the buffer goes away).
std::optional<std::span<const std::uint8_t>> largestDisplayJpeg(std::span<const std::uint8_t> bytes);

} // namespace vorqa

namespace vorqa::embedded_jpeg_detail {
// The walk with the scan-data index that largestDisplayJpeg uses, over a fresh index: tests hold
// it against inspectDisplayJpeg.
std::optional<EmbeddedJpeg> inspectIndexed(std::span<const std::uint8_t> bytes, std::uint64_t start);
} // namespace vorqa::embedded_jpeg_detail
