#pragma once
// EXIF data as the TIFF structure that follows "Exif\0\0" in a JPEG's APP1 segment. Edits keep
// the blob's own byte order and every value offset, so tags we do not understand survive.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorqa {

class ExifBlob {
public:
    // An APP1 segment holds at most 65,533 payload bytes, 6 of them "Exif\0\0".
    static constexpr std::size_t maxSize = 65527;
    static constexpr std::uint16_t orientationTag = 0x0112;

    ExifBlob() = default;
    explicit ExifBlob(std::vector<std::uint8_t> tiff) : bytes_(std::move(tiff)) {}

    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    bool empty() const noexcept { return bytes_.empty(); }
    // The TIFF header and IFD0's entry table lie inside the blob.
    bool isValid() const noexcept;

    // IFD0's orientation as an integer, or nothing when the blob does not parse or has no such
    // entry. Throws ImageException for an entry that is not a number (ASCII, UNDEFINED, count 0).
    std::optional<std::int64_t> orientation() const;
    // Drops IFD0's orientation entry in place: later entries move up, no value moves.
    void removeOrientation();
    // Sets IFD0's orientation to a SHORT value. False, and the blob unchanged, when the blob does
    // not parse or would grow past maxSize. An empty blob becomes a minimal TIFF.
    bool setOrientation(std::uint16_t value);

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace vorqa
