#include "codec_guards/chunked_inflate.h"

#include "codec_guards/checksums.h"
#include "platform/errors.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace vorqa {

namespace {

constexpr std::size_t outputPieceSize = 65536;

[[noreturn]] void raiseInflateFailure(int code, const z_stream& z)
{
    if (code == Z_MEM_ERROR) throw std::bad_alloc();
    std::string message = z.msg ? z.msg : (code == Z_NEED_DICT ? "need dictionary" : "invalid compressed data");
    throw FormatError(message);
}

} // namespace

// zlib parses the stream's header and trailer as usual, but the Adler-32 of the output is ours
// (zlib's own loop takes a byte at a time): at the stream end it is held against the trailer,
// the four input bytes taken last, just as zlib would, in the same call.
struct NativeChunkDecoder::Stream {
    z_stream z{};
    bool open = false;
    std::uint32_t adler = 1;
    std::uint8_t lastTaken[4] = {};
    std::uint8_t output[outputPieceSize];

    void took(const std::uint8_t* bytes, std::size_t n) noexcept
    {
        if (n >= 4) {
            std::memcpy(lastTaken, bytes + n - 4, 4);
            return;
        }
        std::memmove(lastTaken, lastTaken + n, 4 - n);
        std::memcpy(lastTaken + 4 - n, bytes, n);
    }
    bool trailerMatches() const noexcept
    {
        const std::uint32_t stored = (std::uint32_t(lastTaken[0]) << 24) | (std::uint32_t(lastTaken[1]) << 16) |
                                     (std::uint32_t(lastTaken[2]) << 8) | lastTaken[3];
        return stored == adler;
    }

    ~Stream()
    {
        if (open) inflateEnd(&z);
    }
    void close() noexcept
    {
        if (open) inflateEnd(&z);
        open = false;
    }
};

NativeChunkDecoder::NativeChunkDecoder(std::shared_ptr<const std::vector<std::uint8_t>> input) : owner_(std::move(input))
{
    if (owner_) pieces_.emplace_back(*owner_);
}

NativeChunkDecoder::NativeChunkDecoder(std::shared_ptr<const std::vector<std::uint8_t>> owner,
                                       std::vector<std::span<const std::uint8_t>> pieces)
    : owner_(std::move(owner)), pieces_(std::move(pieces))
{
}

NativeChunkDecoder::~NativeChunkDecoder() = default;

void NativeChunkDecoder::finish() noexcept
{
    finished_ = true;
    stream_.reset();
}

void NativeChunkDecoder::skipEmptyPieces() noexcept
{
    while (pieceIndex_ < pieces_.size() && pieceOffset_ >= pieces_[pieceIndex_].size()) {
        ++pieceIndex_;
        pieceOffset_ = 0;
    }
}

bool NativeChunkDecoder::decodeChunk(InflateSink& sink, std::size_t wanted)
{
    if (finished_) return false;
    if (!stream_) {
        stream_ = std::make_unique<Stream>();
        const int code = inflateInit2(&stream_->z, 15);
        if (code != Z_OK) {
            const z_stream z = stream_->z;
            finish();
            raiseInflateFailure(code, z);
        }
        stream_->open = true;
        inflateValidate(&stream_->z, 0);
    }
    if (!chunkActive_) {
        skipEmptyPieces();
        if (pieceIndex_ >= pieces_.size()) {
            // Input ending before the stream end only ends the data.
            finish();
            return false;
        }
        chunkActive_ = true;
        chunkLeft_ = inputChunkSize;
    }
    z_stream& z = stream_->z;
    try {
        std::size_t produced = 0;
        while (produced < wanted) {
            skipEmptyPieces();
            const bool input = chunkLeft_ > 0 && pieceIndex_ < pieces_.size();
            std::size_t given = 0;
            if (input) {
                const std::span<const std::uint8_t> piece = pieces_[pieceIndex_];
                given = std::min(chunkLeft_, piece.size() - pieceOffset_);
                z.next_in = const_cast<Bytef*>(piece.data() + pieceOffset_);
            } else {
                z.next_in = nullptr;
            }
            z.avail_in = static_cast<uInt>(given);
            const std::span<std::uint8_t> room = sink.room(std::min(wanted - produced, outputPieceSize));
            std::uint8_t* const out = room.empty() ? stream_->output : room.data();
            const std::size_t space = room.empty() ? outputPieceSize : std::min<std::size_t>(room.size(), UINT32_MAX);
            z.next_out = out;
            z.avail_out = static_cast<uInt>(space);
            const int code = inflate(&z, Z_NO_FLUSH);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) raiseInflateFailure(code, z);
            const std::size_t used = given - z.avail_in, made = space - z.avail_out;
            if (used > 0) stream_->took(pieces_[pieceIndex_].data() + pieceOffset_, used);
            if (made > 0) stream_->adler = adler32Of(stream_->adler, {out, made});
            // As zlib's own check would: the call fails and its output never arrives.
            if (code == Z_STREAM_END && !stream_->trailerMatches()) throw FormatError("incorrect data check");
            pieceOffset_ += used;
            chunkLeft_ -= used;
            if (made > 0) {
                if (room.empty()) sink.writeBytes(out, made);
                else sink.wrote(made);
            }
            produced += made;
            if (code == Z_STREAM_END) {
                // zlib takes nothing after the stream end; whatever follows is ignored.
                finish();
                return true;
            }
            // All given input taken and all its output out: the piece is done when no input of
            // it is left.
            if (z.avail_in == 0 && z.avail_out > 0) {
                skipEmptyPieces();
                if (chunkLeft_ == 0 || pieceIndex_ >= pieces_.size()) {
                    chunkActive_ = false;
                    return true;
                }
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    return true;
}

void NativeChunkDecoder::finishChunk()
{
    struct Drop final : InflateSink {
        void writeBytes(const std::uint8_t*, std::size_t) override {}
    } drop;
    if (!finished_ && chunkActive_) decodeChunk(drop);
}

} // namespace vorqa
