#include "vorqa_media/bounded_decoding.h"

#include "codec_guards/decoder_guards.h"
#include "codec_guards/jpeg_decoder.h"
#include "codec_guards/png_decoder.h"
#include "codec_guards/webp_decoder.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace vorqa {

namespace {

constexpr std::uint8_t pngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

std::atomic<std::uint64_t> decodersMade{0};

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool withinBounds(std::uint64_t width, std::uint64_t height)
{
    return width > 0 && height > 0 && width <= ImageBounds::maxSide && height <= ImageBounds::maxSide &&
           width * height <= ImageBounds::maxArea;
}

// Steps shared by every format once its decoder is chosen: the reported size within the bounds,
// a single frame, then frame 0.
std::optional<Image> decodeWithin(Decoder& decoder, const SharedBytes& bytes)
{
    const auto info = decoder.startDecode(bytes);
    if (!info || !withinBounds(info->width, info->height) || info->numFrames >= 2) return std::nullopt;
    return decoder.decodeFrame(0);
}

template <typename Make>
std::optional<Image> guarded(std::span<const std::uint8_t> bytes, Make&& make) noexcept
{
    if (bytes.size() > ImageBounds::maxInputBytes) return std::nullopt;
    try {
        const SharedBytes shared = shareBytes({bytes.begin(), bytes.end()});
        std::unique_ptr<Decoder> decoder = make(shared);
        if (!decoder) return std::nullopt;
        ++decodersMade;
        return decodeWithin(*decoder, shared);
    } catch (...) {
        // Every failure, bad_alloc included, is "no image" here.
        return std::nullopt;
    }
}

} // namespace

std::optional<Image> decodeBoundedImage(std::span<const std::uint8_t> bytes) noexcept
{
    return guarded(bytes, [&](const SharedBytes& shared) -> std::unique_ptr<Decoder> {
        if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
            // The bytes are one JPEG as a whole: the decoder's own header read proves a complete
            // baseline or progressive frame within the bounds. Unlike the embedded search's walk it
            // has no step limit, which flat graphics (many stuffed 0xFF bytes) would exceed.
            auto decoder = std::make_unique<JpegDecoder>(Decoder::defaultMaxPixels);
            const std::optional<JpegInfo> info = decoder->_startDecode(shared);
            if (!info || !info->ended || (info->frameMarker != 0xC0 && info->frameMarker != 0xC2)
                || !withinBounds(info->width, info->height)) {
                return nullptr;
            }
            return decoder;
        }
        if (bytes.size() >= 33 && std::memcmp(bytes.data(), pngSignature, 8) == 0 &&
            std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
            if (!withinBounds(be32(bytes.data() + 16), be32(bytes.data() + 20))) return nullptr;
            return std::make_unique<PngDecoder>();
        }
        return nullptr;
    });
}

std::optional<Image> decodeBoundedWebP(std::span<const std::uint8_t> bytes) noexcept
{
    return guarded(bytes, [&](const SharedBytes&) -> std::unique_ptr<Decoder> {
        if (!WebPDecoder::hasFileHeader(bytes)) return nullptr;
        return std::make_unique<WebPDecoder>(Decoder::defaultMaxPixels);
    });
}

std::uint64_t boundedDecodersMade() noexcept
{
    return decodersMade.load();
}

} // namespace vorqa
