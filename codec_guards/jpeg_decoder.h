#pragma once
// Our JPEG decoder (Huffman-coded SOF0, SOF1 and SOF2) into upright 8-bit RGB. A sequential file
// whose first scan carries every component is decoded in bands of one MCU row, so that besides
// the output image the working memory grows with the width, not the area; anything that breaks
// that assumption later in the file restarts as an ordinary full decode.

#include "codec_guards/decoder_guards.h"
#include "codec_guards/jpeg_kernels.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vorqa {

class JpegImageWriter;

struct JpegInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Bits per sample from the frame header (8 for baseline; 12 is possible in SOF1 and SOF2).
    int precision = 8;
    // The frame's marker: 0xC0 baseline, 0xC1 extended sequential, 0xC2 progressive.
    int frameMarker = 0xC0;
    // The walk reached the end marker (EOI) before the end of the data.
    bool ended = false;
};

struct JpegComponent {
    int h = 1;
    int v = 1;
    int quantizationTableId = 0;
    std::int64_t blocksPerLine = 0;
    std::int64_t blocksPerColumn = 0;
    std::int64_t blocksPerLineForMcu = 0;
    std::int64_t blocksPerColumnForMcu = 0;
    std::int64_t bandRows = 0; // v when banding, else 0
    ZeroedArray<std::int16_t> coefficients;
    std::shared_ptr<HuffmanTable> huffmanTableDC;
    std::shared_ptr<HuffmanTable> huffmanTableAC;
    std::int64_t pred = 0; // DC predictor
};

struct JpegFrame {
    bool progressive = false;
    int precision = 0;
    std::uint32_t scanLines = 0;      // height
    std::uint32_t samplesPerLine = 0; // width
    std::map<int, std::shared_ptr<JpegComponent>> components; // by id; duplicate ids share one
    std::vector<int> componentsOrder;                         // ids in frame-header order
    int maxH = 0;
    int maxV = 0;
    std::int64_t mcusPerLine = 0;
    std::int64_t mcusPerColumn = 0;

    JpegComponent& component(int id) const;
    void prepare(bool band = false);
};

// A component's sample rows: line y holds blocksPerLine x 8 samples, or nothing.
struct ComponentData {
    std::vector<const std::uint8_t*> lines;
    std::size_t lineLength = 0;
    int hShift = 0;
    int vShift = 0;
    ZeroedArray<std::uint8_t> storage; // full path: every line of the component
};

struct AdobeSegment {
    int transformCode = 0;
};

// The state of one parse or decode.
class JpegData {
public:
    // Which way decodeImage made its result; tests ask.
    enum class DecodePath { none, banded, full, restarted };

    explicit JpegData(std::int64_t maxPixels = 0);
    ~JpegData();

    std::optional<JpegInfo> readInfo(const SharedBytes& bytes);
    Image decodeImage(const SharedBytes& bytes);
    void read(const SharedBytes& bytes);
    Image _decodeFully(const SharedBytes& bytes);

    DecodePath decodePath() const noexcept { return path_; }
    // Where readInfo found the EXIF the decoder reads (the last APP1 "Exif"): [marker, end).
    std::optional<std::pair<std::size_t, std::size_t>> exifSegment() const noexcept { return exifSegment_; }
    // The end of an APP0 segment that directly follows SOI, else 2.
    std::size_t afterSoiAndApp0() const noexcept { return afterApp0_; }

    // Read by the writer.
    const JpegFrame& frame() const;
    const std::vector<ComponentData>& componentData() const noexcept { return components_; }
    const std::optional<AdobeSegment>& adobe() const noexcept { return adobe_; }
    const ExifBlob& exif() const noexcept { return exif_; }
    std::optional<IccProfile> iccProfile() const;
    const std::array<std::int16_t, 64>& quantizationTable(int id) const;

    void _decodeBand(std::int64_t band);

private:
    void _read(bool headerOnly);
    void _readFrame(int marker, std::span<const std::uint8_t> segment, bool prepare = true);
    void _readSOS(std::span<const std::uint8_t> segment);
    void _readDHT(std::span<const std::uint8_t> segment);
    void _readDQT(std::span<const std::uint8_t> segment);
    void _readApp(int marker, std::span<const std::uint8_t> segment);
    int _nextMarker();
    void _startBands();
    void _buildComponentData(JpegComponent& component, ComponentData& data);
    void _buildBlockRow(const JpegComponent& component, std::int64_t blockRow, ComponentData& data,
                        std::int64_t firstLine);

    std::int64_t maxPixels_;
    ByteReader input_;
    bool jfif_ = false;
    std::optional<AdobeSegment> adobe_;
    std::unique_ptr<JpegFrame> frame_;
    int framesRead_ = 0;
    std::int64_t resetInterval_ = 0;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> iccChunks_;
    ExifBlob exif_;
    std::array<std::array<std::int16_t, 64>, 4> quantizationTables_{};
    std::array<bool, 4> quantizationDefined_{};
    std::vector<std::shared_ptr<HuffmanTable>> huffmanTablesDC_;
    std::vector<std::shared_ptr<HuffmanTable>> huffmanTablesAC_;
    std::vector<ComponentData> components_;
    bool prepared_ = false;
    int scanCount_ = 0;
    bool imageDecode_ = false;
    bool restartNeeded_ = false;
    std::unique_ptr<JpegImageWriter> bandWriter_;
    std::vector<ZeroedArray<std::uint8_t>> bandBuffers_;
    std::array<std::uint8_t, 64> sampleScratch_{};
    DecodePath path_ = DecodePath::none;
    std::optional<std::pair<std::size_t, std::size_t>> exifSegment_;
    std::size_t afterApp0_ = 2;
};

class JpegDecoder final : public Decoder {
public:
    explicit JpegDecoder(std::int64_t maxPixels = defaultMaxPixels) : Decoder(maxPixels) {}

    // Guarded entry points: only ImageException leaves them.
    std::optional<DecodeInfo> startDecode(SharedBytes bytes) override;
    std::optional<Image> decodeFrame(int frame = 0) override;
    DecoderKind kind() const noexcept override { return DecoderKind::jpeg; }

    // The header parse accepts the bytes; never raises.
    static bool isValidFile(const SharedBytes& bytes) noexcept;
    // Samples of 12 bits come out wrong-looking; where the image is shown as it is
    // (findDecoderForData's callers) they are refused: "Unsupported JPEG sample precision 12".
    void setRequireEightBitSamples(bool require) noexcept { requireEightBit_ = require; }

    std::optional<JpegInfo> _startDecode(SharedBytes bytes);
    std::optional<Image> _decodeFrame();

private:
    void checkPrecision(int precision) const;

    SharedBytes input_;
    bool requireEightBit_ = false;
    std::optional<int> precision_;
};

} // namespace vorqa
