#include "codec_guards/chunked_inflate.h"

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

struct NativeChunkDecoder::Stream {
    z_stream z{};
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

NativeChunkDecoder::NativeChunkDecoder(std::shared_ptr<const std::vector<std::uint8_t>> input)
    : input_(std::move(input))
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
            const z_stream z = stream_->z;
            finish();
            raiseInflateFailure(code, z);
        }
        stream_->open = true;
    }
    const std::size_t available = input_ ? input_->size() - std::min(inputPosition_, input_->size()) : 0;
    if (available == 0) {
        // Input ending before the stream end only ends the data.
        finish();
        return false;
    }
    const std::size_t piece = std::min(available, inputChunkSize);
    z_stream& z = stream_->z;
    z.next_in = const_cast<Bytef*>(input_->data() + inputPosition_);
    z.avail_in = static_cast<uInt>(piece);
    try {
        for (;;) {
            z.next_out = stream_->output;
            z.avail_out = static_cast<uInt>(outputPieceSize);
            const int code = inflate(&z, Z_NO_FLUSH);
            const std::size_t produced = outputPieceSize - z.avail_out;
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) raiseInflateFailure(code, z);
            if (produced > 0) sink.writeBytes(stream_->output, produced);
            if (code == Z_STREAM_END) {
                // zlib takes nothing after the stream end; whatever follows is ignored.
                finish();
                return true;
            }
            // Z_BUF_ERROR means no progress was possible: not an error, the piece is used up.
            if (code == Z_BUF_ERROR) break;
            if (z.avail_in == 0 && z.avail_out > 0) break;
        }
    } catch (...) {
        finish();
        throw;
    }
    inputPosition_ += piece - z.avail_in;
    return true;
}

} // namespace vorqa
