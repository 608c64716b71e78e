/*
 * Reads WebP files in two steps. startDecode keeps the bytes and has readInfo walk the RIFF
 * chunks, collecting size, alpha, frame count and metadata and applying the pixel limit.
 * decodeFrame then relies on that stored result to allocate the image and lets libwebp fill it,
 * through the animation decoder or the one-call functions. Unreadable data gives an empty result,
 * while a file with no image chunk and sizes over the limit raise exceptions.
 */
#include "codec_guards/webp_decoder.h"

#include "platform/errors.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>

namespace vorqa {

namespace {

// These helpers assemble the value byte by byte, so alignment and host byte order don't matter.
// They check no length; callers must have done so.
std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | (std::uint32_t(p[2]) << 16); }
std::uint32_t le32(const std::uint8_t* p) { return le24(p) | (std::uint32_t(p[3]) << 24); }

bool fourcc(const std::uint8_t* p, const char* name) { return std::memcmp(p, name, 4) == 0; }

constexpr std::uint8_t animationFlag = 0x02;
constexpr std::uint8_t alphaFlag = 0x10;

// readVp8 leaves alpha false; for lossy files it comes from the VP8X flag or an ALPH chunk
// instead.
struct Bitstream {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha = false;
};

// The key frame header of a lossy bitstream: frame tag, start code, 14-bit sizes.
std::optional<Bitstream> readVp8(std::span<const std::uint8_t> payload)
{
    // Ten bytes cover the 3-byte tag, the 3-byte start code and two 16-bit sizes.
    if (payload.size() < 10) return std::nullopt;
    const std::uint8_t* p = payload.data();
    if ((p[0] & 1) != 0) return std::nullopt; // not a key frame
    if (p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A) return std::nullopt;
    Bitstream b;
    // The mask drops the top two bits, which are not part of the size.
    b.width = le16(p + 6) & 0x3FFF;
    b.height = le16(p + 8) & 0x3FFF;
    return b;
}

// The lossless header: signature 0x2F, 14-bit sizes minus one, alpha bit, version 0.
std::optional<Bitstream> readVp8l(std::span<const std::uint8_t> payload)
{
    if (payload.size() < 5 || payload[0] != 0x2F) return std::nullopt;
    const std::uint32_t bits = le32(payload.data() + 1);
    if ((bits >> 29) != 0) return std::nullopt;
    Bitstream b;
    // Sizes are stored minus one: a 16 x 16 image has 15 in bits 0 to 13 and 15 in bits 14 to 27.
    b.width = (bits & 0x3FFF) + 1;
    b.height = ((bits >> 14) & 0x3FFF) + 1;
    b.alpha = ((bits >> 28) & 1) != 0;
    return b;
}

} // namespace

bool WebPDecoder::hasFileHeader(std::span<const std::uint8_t> bytes) noexcept
{
    return bytes.size() >= 12 && fourcc(bytes.data(), "RIFF") && fourcc(bytes.data() + 8, "WEBP");
}

std::optional<DecodeInfo> WebPDecoder::startDecode(SharedBytes bytes)
{
    return guardDecode([&]() -> std::optional<DecodeInfo> {
        // The member keeps the data alive for decodeImage, which hands the whole file to libwebp
        // later.
        bytes_ = std::move(bytes);
        info_ = readInfo();
        if (!info_) return std::nullopt;
        return DecodeInfo{info_->width, info_->height, info_->numFrames};
    });
}

std::optional<WebPInfo> WebPDecoder::readInfo() const
{
    if (!bytes_ || !hasFileHeader(*bytes_)) return std::nullopt;
    const std::uint8_t* file = bytes_->data();
    // The RIFF size excludes the first 8 bytes. Taking the smaller end ignores data after the RIFF
    // body and keeps an overstated size from leading past the buffer; the 64-bit sum cannot wrap.
    const std::uint64_t end = std::min<std::uint64_t>(8 + static_cast<std::uint64_t>(le32(file + 4)), bytes_->size());

    WebPInfo info;
    bool haveCanvas = false;
    bool animated = false;
    std::optional<Bitstream> still;
    bool sawBitstream = false;
    bool lossless = false;
    int frames = 0;
    std::uint64_t at = 12;
    // at < end must come first: the pad byte of a last odd chunk can put at one past end, and the
    // unsigned difference would then wrap.
    while (at < end && end - at >= 8) {
        const std::uint8_t* chunk = file + at;
        const std::uint64_t size = le32(chunk + 4);
        const std::uint64_t payloadStart = at + 8;
        if (size > end - payloadStart) return std::nullopt; // runs past the file
        const std::span<const std::uint8_t> payload(file + payloadStart, static_cast<std::size_t>(size));
        if (fourcc(chunk, "VP8X")) {
            if (size < 10) return std::nullopt;
            animated = (payload[0] & animationFlag) != 0;
            info.hasAlpha = (payload[0] & alphaFlag) != 0;
            // Canvas sizes are 24-bit and stored minus one, so 15 means 16 and the sum cannot
            // overflow.
            info.width = le24(payload.data() + 4) + 1;
            info.height = le24(payload.data() + 7) + 1;
            haveCanvas = true;
        } else if (fourcc(chunk, "ANMF")) {
            // The walk skips the whole payload, so images inside a frame don't set sawBitstream.
            if (size < 16) return std::nullopt;
            info.frameSizes.emplace_back(le24(payload.data() + 6) + 1, le24(payload.data() + 9) + 1);
            ++frames;
        } else if (!sawBitstream && fourcc(chunk, "VP8 ")) {
            sawBitstream = true;
            still = readVp8(payload);
        } else if (!sawBitstream && fourcc(chunk, "VP8L")) {
            sawBitstream = true;
            lossless = true;
            still = readVp8l(payload);
        } else if (fourcc(chunk, "ALPH")) {
            info.hasAlpha = true;
        } else if (fourcc(chunk, "EXIF")) {
            static constexpr std::uint8_t prefix[6] = {'E', 'x', 'i', 'f', 0, 0};
            auto blob = payload;
            // The optional prefix is cut so that the stored blob starts at the TIFF header.
            if (blob.size() >= 6 && std::equal(prefix, prefix + 6, blob.begin())) blob = blob.subspan(6);
            info.exif = ExifBlob(std::vector<std::uint8_t>(blob.begin(), blob.end()));
        } else if (fourcc(chunk, "ICCP")) {
            info.iccProfile = IccProfile{"", IccProfile::Compression::none, {payload.begin(), payload.end()}};
        }
        // Chunks are padded to an even length: one of 7 bytes at offset 12 has its payload at 20
        // and its successor at 28.
        at = payloadStart + size + (size & 1);
    }

    if (haveCanvas && animated) {
        info.format = WebPInfo::Format::animated;
        checkPixels(info.width, info.height, maxPixels());
        // Frames are checked one by one because a file can declare a frame larger than its canvas.
        for (const auto& [w, h] : info.frameSizes) checkPixels(w, h, maxPixels());
        info.numFrames = frames;
        return info;
    }
    // No image chunk at all is an error with a text; one whose header can't be read gives an empty
    // result.
    if (!sawBitstream) throw ImageException("Unknown format for WebP");
    if (!still) return std::nullopt;
    info.format = lossless ? WebPInfo::Format::lossless : WebPInfo::Format::lossy;
    // Without VP8X the bitstream header is the one source of the size. With it, the canvas size
    // stands and a lossless header can still add alpha.
    if (!haveCanvas) {
        info.width = still->width;
        info.height = still->height;
        info.hasAlpha = info.hasAlpha || still->alpha;
    } else if (lossless) {
        info.hasAlpha = info.hasAlpha || still->alpha;
    }
    checkPixels(info.width, info.height, maxPixels());
    info.numFrames = 1;
    return info;
}

// The index is ignored: any value gives the still image or the first animation frame.
std::optional<Image> WebPDecoder::decodeFrame(int)
{
    return guardDecode([&] { return decodeImage(); });
}

std::optional<Image> WebPDecoder::decodeImage() const
{
    // Empty until startDecode has succeeded.
    if (!info_) return std::nullopt;
    const WebPInfo& info = *info_;
    std::optional<Image> result;
    if (info.format == WebPInfo::Format::animated) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        // WebPData borrows the bytes, so bytes_ must stay unchanged until the decoder is deleted.
        const WebPData data{bytes_->data(), bytes_->size()};
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
        if (!decoder) return std::nullopt;
        WebPAnimInfo animation;
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        // The copy below takes its length from our own image, so libwebp's canvas must have the
        // same size or the read would run past it.
        if (WebPAnimDecoderGetInfo(decoder, &animation) && animation.canvas_width == info.width &&
            animation.canvas_height == info.height && WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
            // The decoder is a raw handle and the image allocation can throw, so it is deleted on
            // that path too. The canvas belongs to the decoder and has to be copied before the
            // deletion.
            try {
                Image image(info.width, info.height, 4);
                std::memcpy(image.data(), canvas, image.byteSize());
                result = std::move(image);
            } catch (...) {
                WebPAnimDecoderDelete(decoder);
                throw;
            }
        }
        WebPAnimDecoderDelete(decoder);
    } else {
        const int channels = info.hasAlpha ? 4 : 3;
        Image image(info.width, info.height, channels);
        const auto stride = static_cast<int>(image.rowStride());
        // libwebp gets the buffer size and stride and returns null on failure, in which case the
        // partly written image is dropped.
        const std::uint8_t* done =
            info.hasAlpha ? WebPDecodeRGBAInto(bytes_->data(), bytes_->size(), image.data(), image.byteSize(), stride)
                          : WebPDecodeRGBInto(bytes_->data(), bytes_->size(), image.data(), image.byteSize(), stride);
        if (done) result = std::move(image);
    }
    if (!result) return std::nullopt;
    // Copied rather than moved, so info_ stays complete for another decodeFrame call.
    result->exif = info.exif;
    result->iccProfile = info.iccProfile;
    return result;
}

} // namespace vorqa
