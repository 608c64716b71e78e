#pragma once
// Fixture builders for the codec tests, fuzz seeds and benchmarks: zlib streams and PNG files
// written byte by byte, so each test can bend exactly the part it is about.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorqa::test {

using Bytes = std::vector<std::uint8_t>;

Bytes zlibCompress(std::span<const std::uint8_t> data, int level = 6);
// A zlib stream of count zero bytes, deflated piece by piece (count may be many GiB).
Bytes zlibZeros(std::uint64_t count);

void appendBe32(Bytes& out, std::uint32_t value);
// One chunk: length, type, data and its CRC-32 over type and data.
Bytes pngChunk(std::string_view type, std::span<const std::uint8_t> data);
Bytes textBytes(std::string_view text);

inline constexpr std::uint8_t pngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

struct PngChunk {
    std::string type;
    Bytes data;
};

struct PngSpec {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int colorType = 0;
    int bitDepth = 8;
    bool interlaced = false;
    // The image's samples as unfiltered, packed rows of the whole image (PNG's layout without
    // filter bytes): ceil(width * channels * bitDepth / 8) bytes per row.
    Bytes samples;
    Bytes palette;
    Bytes transparency;
    std::vector<PngChunk> beforeImageData; // written after IHDR/PLTE/tRNS, before IDAT
    std::vector<PngChunk> afterImageData;  // written after IDAT, before IEND
    std::size_t imageDataPieceSize = 0;    // 0: one IDAT chunk
    std::uint32_t filterSeed = 0;          // 0: filter None everywhere; else random filters per row
    int compressionLevel = 6;
    bool writeEnd = true;
};

int pngChannels(int colorType);
std::size_t pngRowBytes(std::uint32_t width, int colorType, int bitDepth);
// Random samples for a spec's shape (palette indices stay below paletteEntries when above 0).
Bytes randomSamples(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth, std::uint32_t seed,
                    int paletteEntries = 0);
// The filtered scanlines (filter byte + row) of every pass, before compression.
Bytes pngImageData(const PngSpec& spec);
Bytes ihdrData(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType, int interlace);
Bytes buildPng(const PngSpec& spec);

} // namespace vorqa::test

namespace vorqa::test {

// WebP files: libwebp's encoders for real bitstreams, and a RIFF writer for hand-made ones.
Bytes webpChunk(std::string_view fourcc, std::span<const std::uint8_t> payload);
// RIFF header with the right size around the chunks.
Bytes webpFile(std::span<const std::uint8_t> chunks);
Bytes vp8xPayload(std::uint32_t canvasWidth, std::uint32_t canvasHeight, std::uint8_t flags);
Bytes anmfPayload(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> frameChunks);
// A gradient with some noise, 3 or 4 channels.
Bytes webpTestPixels(int width, int height, int channels, std::uint32_t seed);
Bytes encodeWebP(const Bytes& pixels, int width, int height, int channels, bool lossless);
// An animation of the given frames (RGBA, same size), lossless.
Bytes encodeAnimatedWebP(const std::vector<Bytes>& frames, int width, int height);

} // namespace vorqa::test
