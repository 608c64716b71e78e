#pragma once
// WebP: our own walk over the RIFF container and the VP8/VP8L/ANMF headers decides the size and
// runs the pixel limit before libwebp sees the data; libwebp then decodes the pixels into our
// image (a still image) or the first frame of an animation (libwebpdemux).

#include "codec_guards/decoder_guards.h"
#include "codec_guards/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorqa {

struct WebPInfo {
    enum class Format : std::uint8_t { undefined, lossy, lossless, animated };
    Format format = Format::undefined;
    std::uint32_t width = 0; // canvas, or the bitstream's size without VP8X
    std::uint32_t height = 0;
    bool hasAlpha = false;
    int numFrames = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frameSizes; // ANMF frames in file order
    ExifBlob exif;
    std::optional<IccProfile> iccProfile;
};

class WebPDecoder final : public Decoder {
public:
    explicit WebPDecoder(std::int64_t maxPixels = Decoder::defaultMaxPixels) : Decoder(maxPixels) {}

    // Nothing when the bytes are not a readable WebP. Raises ImageException "Unknown format for
    // WebP" for a file without an image chunk, and the pixel texts for the canvas or any frame.
    std::optional<DecodeInfo> startDecode(SharedBytes bytes) override;
    // The still image, or an animation's first frame on its canvas (RGBA); nothing on failure.
    std::optional<Image> decodeFrame(int frame) override;
    DecoderKind kind() const noexcept override { return DecoderKind::webp; }

    const std::optional<WebPInfo>& info() const noexcept { return info_; }

    // The RIFF/WEBP head: at least 12 bytes, "RIFF" at 0 and "WEBP" at 8.
    static bool hasFileHeader(std::span<const std::uint8_t> bytes) noexcept;

private:
    std::optional<WebPInfo> readInfo() const;
    std::optional<Image> decodeImage() const;

    SharedBytes bytes_;
    std::optional<WebPInfo> info_;
};

} // namespace vorqa
