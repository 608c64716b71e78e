#pragma once
// A JPEG's EXIF as our decoder reads it, and the JPEG with new EXIF written in.

#include "codec_guards/exif_blob.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorqa {

// The last APP1 that begins "Exif\0\0", or nothing. Throws ImageException for a broken structure.
std::optional<ExifBlob> readJpegExif(std::span<const std::uint8_t> jpeg);

// The JPEG with that APP1 replaced in place, or a new one inserted after SOI and any APP0 that
// follows it. Nothing when the blob does not fit an APP1 segment. Throws like readJpegExif.
std::optional<std::vector<std::uint8_t>> writeJpegExif(std::span<const std::uint8_t> jpeg, const ExifBlob& exif);

} // namespace vorqa
