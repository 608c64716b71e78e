#pragma once
// Frozen copy of the kernels before tuning, test-only (see CMakeLists.txt here).
// zlib inflation in bounded steps: each call feeds at most one 64 KiB piece of the compressed
// input and hands every piece of output to a sink before it returns, so a caller never holds
// more than one piece's output beyond what it asked for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vorqa::reference {

// Receives inflated bytes as they come out of zlib.
class InflateSink {
public:
    virtual void writeBytes(const std::uint8_t* bytes, std::size_t count) = 0;

protected:
    ~InflateSink() = default;
};

class NativeChunkDecoder {
public:
    static constexpr std::size_t inputChunkSize = 65536;

    explicit NativeChunkDecoder(std::shared_ptr<const std::vector<std::uint8_t>> input);
    // One zlib stream split over several pieces of the owner's bytes (a PNG's IDAT chunks), read in
    // place without joining them.
    NativeChunkDecoder(std::shared_ptr<const std::vector<std::uint8_t>> owner,
                       std::vector<std::span<const std::uint8_t>> pieces);
    ~NativeChunkDecoder();
    NativeChunkDecoder(const NativeChunkDecoder&) = delete;
    NativeChunkDecoder& operator=(const NativeChunkDecoder&) = delete;

    // Inflates the next input piece into the sink. True when it consumed input (more may follow),
    // false once there is nothing left: the input ran out or the zlib stream ended. Corrupt data
    // raises FormatError with zlib's message; zlib running out of memory raises std::bad_alloc.
    bool decodeChunk(InflateSink& sink);
    bool finished() const noexcept { return finished_; }

private:
    struct Stream;
    void finish() noexcept;
    bool inflatePiece(InflateSink& sink, const std::uint8_t* input, std::size_t size, std::size_t& consumed);

    std::shared_ptr<const std::vector<std::uint8_t>> owner_;
    std::vector<std::span<const std::uint8_t>> pieces_;
    std::size_t pieceIndex_ = 0;
    std::size_t pieceOffset_ = 0;
    std::unique_ptr<Stream> stream_;
    bool finished_ = false;
};

} // namespace vorqa::reference
