#pragma once
// The codec layer's image: what the decoders make, the transforms turn and the encoders write.
// Pixel storage comes from fresh zero pages, so a huge declared image that is never written
// commits no memory; a std::vector would touch every page on construction.

#include "codec_guards/exif_blob.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorqa {

// Unsigned samples of 1, 2, 4, 8 or 16 bits. 16-bit samples are uint16_t in host order;
// samples below 8 bits are packed most significant bits first, rows start on a byte.
enum class SampleFormat : std::uint8_t { uint1 = 1, uint2 = 2, uint4 = 4, uint8 = 8, uint16 = 16 };

constexpr int bitsPerSample(SampleFormat format) noexcept { return static_cast<int>(format); }

// A zero-filled byte block; throws std::bad_alloc when it cannot be had. Blocks of several MiB
// are mapped on their own, 2 MiB aligned, and backed by huge pages where the kernel has them:
// filling a 4 KiB page fault by fault costs a large image's decode about a tenth of its time.
// Smaller blocks (and every block under AddressSanitizer, which watches heap blocks only) come
// from calloc.
class ZeroedBytes {
public:
    ZeroedBytes() = default;
    explicit ZeroedBytes(std::size_t size);
    ZeroedBytes(ZeroedBytes&&) noexcept = default;
    ZeroedBytes& operator=(ZeroedBytes&&) noexcept = default;

    std::uint8_t* data() noexcept { return bytes_.get(); }
    const std::uint8_t* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    ZeroedBytes clone() const;

private:
    struct Free {
        std::size_t mapped; // bytes of an own mapping; 0 (value-initialised): from calloc
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t size_ = 0;
};

// An ICC profile as the file held it: PNG's iCCP keeps it deflated until asked for.
struct IccProfile {
    enum class Compression : std::uint8_t { none, deflate };
    std::string name;
    Compression compression = Compression::none;
    std::vector<std::uint8_t> bytes;

    // The uncompressed profile. A deflated one is inflated once, at most its first 16 MiB, and
    // kept uncompressed; a failure passes on and leaves the profile compressed.
    const std::vector<std::uint8_t>& decompressed();
};

// A palette of 3 (RGB) or 4 (RGBA) bytes per entry.
struct Palette {
    int channels = 3;
    std::vector<std::uint8_t> entries;
    std::size_t count() const noexcept { return channels > 0 ? entries.size() / channels : 0; }
};

// One text entry (PNG tEXt): keyword and text as the file held their bytes.
struct TextEntry {
    std::string keyword;
    std::string text;
};

class Image {
public:
    Image() = default; // no pixel data
    // Allocates zeroed, unpadded rows. Throws ImageException for an unusable shape and
    // std::bad_alloc when the memory cannot be had.
    Image(std::uint32_t width, std::uint32_t height, int channels, SampleFormat format = SampleFormat::uint8);
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image clone() const; // deep copy, pixels and metadata

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    int channels() const noexcept { return channels_; }
    SampleFormat format() const noexcept { return format_; }
    int bitsPerChannel() const noexcept { return bitsPerSample(format_); }
    bool hasPixels() const noexcept { return !pixels_.empty(); }
    std::size_t rowStride() const noexcept { return rowStride_; } // bytes per row, no padding
    std::uint8_t* data() noexcept { return pixels_.data(); }
    const std::uint8_t* data() const noexcept { return pixels_.data(); }
    std::size_t byteSize() const noexcept { return pixels_.size(); }
    std::uint8_t* row(std::size_t y) noexcept { return pixels_.data() + y * rowStride_; }
    const std::uint8_t* row(std::size_t y) const noexcept { return pixels_.data() + y * rowStride_; }

    // Bytes per row for a shape, in 64 bits; throws ImageException when it does not fit.
    static std::size_t rowBytesFor(std::uint32_t width, int channels, SampleFormat format);

    std::optional<Palette> palette; // then each pixel is one index
    ExifBlob exif;                  // empty: no EXIF
    std::optional<IccProfile> iccProfile;
    std::vector<TextEntry> textEntries;

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    int channels_ = 0;
    SampleFormat format_ = SampleFormat::uint8;
    std::size_t rowStride_ = 0;
    ZeroedBytes pixels_;
};

} // namespace vorqa
