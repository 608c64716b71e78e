#pragma once
// Our PNG decoder. The pixel limit is checked the moment IHDR gives the size; the image data is
// inflated row by row through a decode window, so besides the compressed data and the output
// image only the current and the previous row are ever held. Corrupt or short image data gives
// no image; only the default image of an animated PNG is decoded.

#include "codec_guards/decoder_guards.h"
#include "codec_guards/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorqa {

class InputDecodeStream;

struct PngFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::size_t> dataOffsets; // fdAT chunks
};

struct PngInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int filterMethod = 0;
    int interlaceMethod = 0;
    std::vector<std::uint8_t> palette;
    std::optional<std::vector<std::uint8_t>> transparency;
    std::optional<std::string> iccName;
    std::vector<std::uint8_t> iccCompressed;
    std::vector<TextEntry> text; // in file order, Latin-1 bytes as the file held them
    std::optional<std::uint32_t> animationFrames; // acTL
    std::vector<PngFrame> frames;
    std::vector<std::size_t> imageDataOffsets; // IDAT chunk starts, in file order
};

class PngDecoder final : public Decoder {
public:
    explicit PngDecoder(std::int64_t maxPixels = Decoder::defaultMaxPixels) : Decoder(maxPixels) {}

    // Nothing for a wrong signature, an unsupported colour type, bit depth or filter method, or data
    // that ends before IEND. Raises ImageException for the pixel limit, a bad gAMA chunk and an
    // IHDR, PLTE or tRNS checksum.
    std::optional<DecodeInfo> startDecode(SharedBytes bytes) override;
    // The default image whatever the frame; nothing for corrupt or short image data. Raises
    // ImageException for an IDAT checksum, a filter type above 4 and an unusable tRNS chunk.
    std::optional<Image> decodeFrame(int frame) override;
    DecoderKind kind() const noexcept override { return DecoderKind::png; }

    const std::optional<PngInfo>& info() const noexcept { return info_; }
    // A palette image without PLTE decodes to bare indices; where the image is shown as it is
    // (findDecoderForData's callers) it is refused: "Missing PLTE chunk for a palette image".
    void setRequirePalette(bool require) noexcept { requirePalette_ = require; }
    // Test accessor: the decode window's buffer size when the last decodeFrame finished.
    std::size_t lastWindowCapacity() const noexcept { return lastWindowCapacity_; }

private:
    std::optional<DecodeInfo> readHeader();
    void checkPalette() const;
    std::optional<Image> decodeImage();
    Image createImage() const;
    void process(InputDecodeStream& stream, Image& image);
    void processPass(InputDecodeStream& stream, Image& image, std::uint32_t xOffset, std::uint32_t yOffset,
                     std::uint32_t xStep, std::uint32_t yStep, std::uint32_t passWidth, std::uint32_t passHeight);
    void writeRow(const std::uint8_t* row, Image& image, std::uint32_t y, std::uint32_t xOffset, std::uint32_t xStep,
                  std::uint32_t count) const;

    SharedBytes bytes_;
    std::optional<PngInfo> info_;
    std::size_t lastWindowCapacity_ = 0;
    bool requirePalette_ = false;
};

// The PNG filters, undone in place; previous is null for the first row of an image or pass.
void unfilterPngRow(int filterType, std::size_t bytesPerPixel, std::uint8_t* row, const std::uint8_t* previous,
                    std::size_t rowBytes);

} // namespace vorqa
