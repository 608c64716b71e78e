#pragma once
// zlib inflation in bounded steps: the compressed input is taken in 64 KiB pieces, and a caller
// may stop inside a piece once it has the bytes it asked for, so it never holds more inflated
// data than it reads plus the room it offers. A fault anywhere in a piece is brought up before
// the caller relies on the piece (finishChunk), as if the piece had been inflated whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vorqa {

// Receives inflated bytes as they come out of zlib.
class InflateSink {
public:
    virtual void writeBytes(const std::uint8_t* bytes, std::size_t count) = 0;
    // Room for at least `minimum` bytes that zlib may inflate straight into, then `wrote` says
    // how many it did. None (the default): the output comes through writeBytes.
    virtual std::span<std::uint8_t> room(std::size_t) { return {}; }
    virtual void wrote(std::size_t) {}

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

    // Inflates the current input piece (the next one when none is under way) into the sink, until
    // at least `wanted` bytes came out or the piece is used up. True when it inflated (more may
    // follow), false once there is nothing left: the input ran out or the zlib stream ended.
    // Corrupt data raises FormatError with zlib's message; zlib running out of memory raises
    // std::bad_alloc.
    bool decodeChunk(InflateSink& sink, std::size_t wanted = SIZE_MAX);
    // Inflates the rest of the piece under way, dropping its output: raises what it holds.
    void finishChunk();
    bool finished() const noexcept { return finished_; }

private:
    struct Stream;
    void finish() noexcept;
    void skipEmptyPieces() noexcept;

    std::shared_ptr<const std::vector<std::uint8_t>> owner_;
    std::vector<std::span<const std::uint8_t>> pieces_;
    std::size_t pieceIndex_ = 0;
    std::size_t pieceOffset_ = 0;
    std::size_t chunkLeft_ = 0; // input bytes of the piece under way not yet given to zlib
    bool chunkActive_ = false;
    std::unique_ptr<Stream> stream_;
    bool finished_ = false;
};

} // namespace vorqa
