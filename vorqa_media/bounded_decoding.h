#pragma once
// The one in-process image decoder of the backend client (decode check, previews, MEGA previews,
// logos). It proves from the header bytes that an image is of a sane size before any decoder is
// made, applies the same bounds to what the decoder reports, decodes single frames only, and
// answers nothing instead of raising.

#include "codec_guards/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorqa {

struct ImageBounds {
    static constexpr std::size_t maxInputBytes = 167772160; // 160 MiB
    static constexpr std::uint32_t maxSide = 40000;
    static constexpr std::uint64_t maxArea = 120000000;
};

// JPEG or PNG within the bounds, decoded; nothing for anything else. Never raises.
std::optional<Image> decodeBoundedImage(std::span<const std::uint8_t> bytes) noexcept;

// The same bounds around the WebP decoder (watermark logos). Never raises.
std::optional<Image> decodeBoundedWebP(std::span<const std::uint8_t> bytes) noexcept;

// Test hook: how many decoders the two functions above have made in this process.
std::uint64_t boundedDecodersMade() noexcept;

} // namespace vorqa
