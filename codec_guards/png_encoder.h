#pragma once
// Streamed PNG encoding: rows are filtered one at a time, deflated as they come and the
// compressed stream is cut into IDAT chunks of 65,536 bytes, so memory holds two raw rows, one
// filtered row and one chunk besides the growing output.

#include "codec_guards/image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vorqa {

// One zlib stream (RFC 1950) at level 6, window bits 15, memory level 8, default strategy;
// every piece of compressed output goes to the callback as it comes.
class PngDeflater {
public:
    using Callback = std::function<void(std::span<const std::uint8_t>)>;
    explicit PngDeflater(Callback callback);
    ~PngDeflater(); // deflateEnd on every path
    PngDeflater(const PngDeflater&) = delete;
    PngDeflater& operator=(const PngDeflater&) = delete;

    void add(std::span<const std::uint8_t> bytes); // consumed before it returns
    void close();                                  // the rest, trailer included

private:
    void run(std::span<const std::uint8_t> bytes, int flush);
    struct Stream;
    std::unique_ptr<Stream> stream_;
    Callback callback_;
};

// Cuts compressed pieces of any size into data chunks of 65,536 bytes. finish() writes the
// last chunk: one that is partly filled, or an empty one when no chunk was written at all.
class PngChunkFiller {
public:
    static constexpr std::size_t chunkBytes = 65536;
    using WriteChunk = std::function<void(std::span<const std::uint8_t>)>;
    explicit PngChunkFiller(WriteChunk write) : write_(std::move(write)), buffer_(chunkBytes) {}

    void add(std::span<const std::uint8_t> piece);
    void finish();
    std::size_t chunksWritten() const noexcept { return written_; }

private:
    void writeDataChunk();
    WriteChunk write_;
    std::vector<std::uint8_t> buffer_;
    std::size_t fill_ = 0;
    std::size_t written_ = 0;
};

class PngEncoder {
public:
    // Throws ImageException "Cannot encode an empty image".
    std::vector<std::uint8_t> encode(const Image& image);
    // One frame's chunks (the first writes the signature and header chunks).
    void addFrame(const Image& image);
    std::vector<std::uint8_t> finish();

    void _filter(const Image& image, PngDeflater& deflater);

private:
    void writeChunk(const char* type, std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> output_;
    bool started_ = false;
};

} // namespace vorqa
