/*
 * Inflates a zlib stream that may lie scattered over several spans, a bounded amount per call.
 * decodeChunk() creates the zlib state on first use, walks the spans with pieceIndex_ and
 * pieceOffset_, and lets inflatePiece() push the output to the sink. Stream end, input end and
 * exceptions all pass through finish(), which frees the state and makes later calls return false.
 * The spans do not own their bytes; owner_ is there to keep them alive.
 */
#include "codec_guards/reference/chunked_inflate.h"

#include "platform/errors.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace vorqa::reference {

namespace {

constexpr std::size_t outputPieceSize = 65536;

[[noreturn]] void raiseInflateFailure(int code, const z_stream& z)
{
    if (code == Z_MEM_ERROR) throw std::bad_alloc();
    std::string message = z.msg ? z.msg : (code == Z_NEED_DICT ? "need dictionary" : "invalid compressed data");
    throw FormatError(message);
}

} // namespace

struct NativeChunkDecoder::Stream {
    z_stream z{};
    // Set only after inflateInit2 succeeds, so inflateEnd never runs on a state that was not set
    // up.
    bool open = false;
    std::uint8_t output[outputPieceSize];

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
    // A null input leaves no pieces, so the first decodeChunk() returns false.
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

bool NativeChunkDecoder::decodeChunk(InflateSink& sink)
{
    if (finished_) return false;
    if (!stream_) {
        stream_ = std::make_unique<Stream>();
        const int code = inflateInit2(&stream_->z, 15);
        if (code != Z_OK) {
            // Copied because finish() destroys the stream that the error message is read from.
            const z_stream z = stream_->z;
            finish();
            raiseInflateFailure(code, z);
        }
        stream_->open = true;
    }
    std::size_t budget = inputChunkSize;
    bool consumedAny = false;
    try {
        while (budget > 0 && pieceIndex_ < pieces_.size()) {
            const std::span<const std::uint8_t> piece = pieces_[pieceIndex_];
            // Empty and used-up pieces are passed over without costing budget.
            if (pieceOffset_ >= piece.size()) {
                ++pieceIndex_;
                pieceOffset_ = 0;
                continue;
            }
            // The budget runs across pieces: with 40,000 and 30,000 bytes, the first call takes
            // 40,000 and 25,536, the second the last 4,464.
            const std::size_t n = std::min(budget, piece.size() - pieceOffset_);
            std::size_t consumed = 0;
            const bool ended = inflatePiece(sink, piece.data() + pieceOffset_, n, consumed);
            pieceOffset_ += consumed;
            budget -= n;
            consumedAny = true;
            if (ended) {
                // zlib takes nothing after the stream end; whatever follows is ignored.
                finish();
                return true;
            }
        }
    } catch (...) {
        // Exceptions from the sink end up here too, so decoding cannot resume after one.
        finish();
        throw;
    }
    if (!consumedAny) {
        // Input ending before the stream end only ends the data.
        finish();
        return false;
    }
    return true;
}

// Inflates one stretch of input into the sink; true when the zlib stream ended in it.
bool NativeChunkDecoder::inflatePiece(InflateSink& sink, const std::uint8_t* input, std::size_t size,
                                      std::size_t& consumed)
{
    z_stream& z = stream_->z;
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = static_cast<uInt>(size);
    for (;;) {
        z.next_out = stream_->output;
        z.avail_out = static_cast<uInt>(outputPieceSize);
        const int code = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = outputPieceSize - z.avail_out;
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) raiseInflateFailure(code, z);
        consumed = size - z.avail_in;
        if (produced > 0) sink.writeBytes(stream_->output, produced);
        if (code == Z_STREAM_END) return true;
        // Z_BUF_ERROR means no progress was possible: not an error, the stretch is used up.
        if (code == Z_BUF_ERROR) return false;
        // Used-up input is not enough to stop: a full output buffer may mean that zlib holds more,
        // so the loop goes on until some room is left over.
        if (z.avail_in == 0 && z.avail_out > 0) return false;
    }
}

} // namespace vorqa::reference
