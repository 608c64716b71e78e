#pragma once
// The orientation a Canon camera stored in its RAW file's own TIFF directory, and the embedded
// JPEG with that orientation written into its EXIF when the JPEG carries none. Never raises.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorqa {

// From the first 65,536 bytes of a CR2 or CR3 file (fewer when the file is shorter): 1 to 8.
std::optional<int> canonRawOrientation(std::span<const std::uint8_t> head);

// "CR2" or "CR3" exactly; the caller upper-cases the extension first.
bool isCanonRawExtension(std::string_view extension);

// The JPEG with the orientation written into IFD0 where it is needed, else the same bytes.
std::vector<std::uint8_t> withCanonRawJpegOrientation(std::span<const std::uint8_t> jpeg, std::optional<int> orientation);

// IFD0's SHORT orientation of the TIFF structure at [start, end) of bytes; every read checked
// against end.
std::optional<int> tiffOrientation(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t end);

} // namespace vorqa
