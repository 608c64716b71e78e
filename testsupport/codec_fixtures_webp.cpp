/*
 * Makes WebP data in two ways: by framing RIFF chunks by hand, and by running libwebp's encoders
 * over raw pixels. For the first, a payload from vp8xPayload or anmfPayload is wrapped by
 * webpChunk, and the joined chunks go through webpFile. For the second, webpTestPixels supplies
 * repeatable input for the still and animated encoders, whose output is copied into Bytes before
 * the library's buffer is released.
 */
#include "testsupport/codec_fixtures.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace vorqa::test {

namespace {

// Lowest byte first, dropping whatever does not fit: 300 in 3 bytes is 2C 01 00.
void appendLe(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

Bytes webpChunk(std::string_view fourcc, std::span<const std::uint8_t> payload)
{
    Bytes out(fourcc.begin(), fourcc.end());
    appendLe(out, static_cast<std::uint32_t>(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    // RIFF chunks start at even offsets. The padding byte is not counted in the length: a 5-byte
    // payload says 5 but takes up 6.
    if (payload.size() % 2 != 0) out.push_back(0);
    return out;
}

Bytes webpFile(std::span<const std::uint8_t> chunks)
{
    Bytes out = {'R', 'I', 'F', 'F'};
    // The size covers the WEBP tag and the chunks, not the 8 bytes before them.
    appendLe(out, static_cast<std::uint32_t>(4 + chunks.size()), 4);
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

Bytes vp8xPayload(std::uint32_t canvasWidth, std::uint32_t canvasHeight, std::uint8_t flags)
{
    Bytes out = {flags, 0, 0, 0};
    // Sizes are stored minus one in 24 bits, so a width of 1 becomes 0.
    appendLe(out, canvasWidth - 1, 3);
    appendLe(out, canvasHeight - 1, 3);
    return out;
}

// Places the frame at the canvas origin and shows it for 100 ms; frameChunks must already be
// framed by webpChunk.
Bytes anmfPayload(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> frameChunks)
{
    Bytes out;
    appendLe(out, 0, 3);
    appendLe(out, 0, 3);
    appendLe(out, width - 1, 3);
    appendLe(out, height - 1, 3);
    appendLe(out, 100, 3);
    out.push_back(0);
    out.insert(out.end(), frameChunks.begin(), frameChunks.end());
    return out;
}

Bytes webpTestPixels(int width, int height, int channels, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes out;
    out.reserve(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Alpha rises from 128 at the left to 255 at the right; the max avoids dividing by
                // zero at width 1.
                const int base = c == 3 ? 128 + (x * 127) / std::max(1, width - 1) : (x * 3 + y * 5 + c * 40);
                // The noise is -4 to 4 and the sum wraps at 256, so an alpha of 255 + 1 becomes 0
                // before the clamp below.
                const int value = (base + static_cast<int>(random() % 9) - 4) & 0xFF;
                // Alpha never 0: lossless encoders may rewrite the colour of clear pixels.
                out.push_back(static_cast<std::uint8_t>(c == 3 ? std::max(value, 1) : value));
            }
        }
    }
    return out;
}

Bytes encodeWebP(const Bytes& pixels, int width, int height, int channels, bool lossless)
{
    std::uint8_t* output = nullptr;
    std::size_t size = 0;
    const int stride = width * channels;
    if (lossless) {
        size = channels == 4 ? WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &output)
                             : WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &output);
    } else {
        size = channels == 4 ? WebPEncodeRGBA(pixels.data(), width, height, stride, 90, &output)
                             : WebPEncodeRGB(pixels.data(), width, height, stride, 90, &output);
    }
    if (size == 0) throw std::runtime_error("WebP encoding failed");
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

Bytes encodeAnimatedWebP(const std::vector<Bytes>& frames, int width, int height)
{
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("WebPAnimEncoderOptionsInit failed");
    options.allow_mixed = 0;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (const Bytes& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Set before the import so that the pixels are stored as ARGB; a conversion to YUV would
        // lose colour detail.
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        WebPPictureImportRGBA(&picture, frame.data(), width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // The null frame ends the animation, and its timestamp fixes how long the last frame lasts:
    // three frames start at 0, 100 and 200 and end at 300.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

} // namespace vorqa::test
