/*
 * Turns an image into PNG bytes held in output_. The first addFrame() writes the signature, IHDR
 * and any profile and palette chunks; text entries and pixel data follow. Pixel bytes travel by
 * callback: _filter() passes each filtered row to PngDeflater::add(), the compressed pieces go to
 * PngChunkFiller::add(), and full buffers reach writeChunk() as IDAT. The order of the ends
 * matters: the deflater is closed before the filler is finished, and PngEncoder::finish() comes
 * last, adding IEND and resetting the encoder.
 */
#include "codec_guards/png_encoder.h"

#include "codec_guards/decoder_guards.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include <zlib.h>

namespace vorqa {

struct PngDeflater::Stream {
    z_stream z{};
    // True only between a successful deflateInit2 and deflateEnd, so the zlib state is released
    // exactly once.
    bool open = false;
};

PngDeflater::PngDeflater(Callback callback) : stream_(std::make_unique<Stream>()), callback_(std::move(callback))
{
    if (deflateInit2(&stream_->z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw ImageException("PNG encoding failed: the deflate stream could not start");
    }
    stream_->open = true;
}

PngDeflater::~PngDeflater()
{
    if (stream_->open) deflateEnd(&stream_->z);
}

void PngDeflater::run(std::span<const std::uint8_t> bytes, int flush)
{
    if (!stream_->open) throw ImageException("PNG encoding failed: the deflate stream is closed");
    std::uint8_t out[16384];
    stream_->z.next_in = const_cast<Bytef*>(bytes.data());
    stream_->z.avail_in = static_cast<uInt>(bytes.size());
    // One call may yield more output than the buffer holds, so it loops. Without Z_FINISH, used-up
    // input is not enough: a full buffer can mean zlib has more pending. Z_BUF_ERROR is let
    // through, since it only says that no progress was possible. The callback's span points at
    // this stack buffer and must be used before the callback returns.
    for (;;) {
        stream_->z.next_out = out;
        stream_->z.avail_out = sizeof out;
        const int status = deflate(&stream_->z, flush);
        if (status == Z_STREAM_ERROR) throw ImageException("PNG encoding failed: deflate error");
        const std::size_t produced = sizeof out - stream_->z.avail_out;
        if (produced > 0) callback_(std::span<const std::uint8_t>(out, produced));
        if (flush == Z_FINISH ? status == Z_STREAM_END : (stream_->z.avail_in == 0 && stream_->z.avail_out != 0)) break;
    }
}

void PngDeflater::add(std::span<const std::uint8_t> bytes)
{
    // Rows can exceed zlib's 32-bit counts: feed them in pieces.
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
        run(bytes.first(n), Z_NO_FLUSH);
        bytes = bytes.subspan(n);
    }
}

void PngDeflater::close()
{
    // If this throws, open stays true and the destructor still frees the stream. After a normal
    // close, run() throws.
    run({}, Z_FINISH);
    deflateEnd(&stream_->z);
    stream_->open = false;
}

void PngChunkFiller::add(std::span<const std::uint8_t> piece)
{
    while (!piece.empty()) {
        // fill_ stays below chunkBytes between calls, so n is at least 1. With 65,000 bytes held,
        // a piece of 1,000 gives 536 to this chunk and 464 to the next.
        const std::size_t n = std::min(piece.size(), chunkBytes - fill_);
        std::memcpy(buffer_.data() + fill_, piece.data(), n);
        fill_ += n;
        piece = piece.subspan(n);
        if (fill_ == chunkBytes) writeDataChunk();
    }
}

void PngChunkFiller::finish()
{
    if (fill_ > 0 || written_ == 0) writeDataChunk();
}

void PngChunkFiller::writeDataChunk()
{
    // The buffer is reused at once, so write_ must be done with the span when it returns;
    // writeChunk() copies it.
    write_(std::span<const std::uint8_t>(buffer_.data(), fill_));
    fill_ = 0;
    ++written_;
}

namespace {

// Appends v big-endian, the byte order of PNG integers.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// Sub-8-bit images of more than one channel and no palette become 8-bit (x 255, 85, 17).
Image toEightBit(const Image& image)
{
    Image out(image.width(), image.height(), image.channels(), SampleFormat::uint8);
    out.exif = image.exif;
    out.iccProfile = image.iccProfile;
    out.textEntries = image.textEntries;
    const int bits = image.bitsPerChannel();
    // Each factor is 255 / (2^bits - 1), so the largest sample becomes 255.
    const unsigned scale = bits == 1 ? 255 : bits == 2 ? 85 : 17;
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        std::uint8_t* dst = out.row(y);
        const std::size_t n = std::size_t(image.width()) * image.channels();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t bit = i * bits;
            // Samples are packed from the high bit down. For 2-bit sample 1, bit is 2 and the
            // shift is 4, so 0b11011000 yields 1, stored as 85.
            dst[i] = static_cast<std::uint8_t>(((row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1)) * scale);
        }
    }
    return out;
}

// Returns whichever neighbour (a left, b above, c above left) lies nearest to a + b - c. For 10,
// 20, 12 the estimate is 18 and the result 20. Ties go to a, then b; decoders repeat this order,
// so changing it would corrupt the pixels.
std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

std::vector<std::uint8_t> deflateAll(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> out;
    PngDeflater deflater([&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    deflater.add(bytes);
    deflater.close();
    return out;
}

} // namespace

void PngEncoder::writeChunk(const char* type, std::span<const std::uint8_t> data)
{
    put32(output_, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = output_.size();
    output_.insert(output_.end(), type, type + 4);
    output_.insert(output_.end(), data.begin(), data.end());
    // The CRC covers the four type bytes and the data but not the length field, hence the start at
    // typeAt and the extra 4.
    const uLong crc = crc32_z(crc32(0, nullptr, 0), output_.data() + typeAt, data.size() + 4);
    put32(output_, static_cast<std::uint32_t>(crc));
}

void PngEncoder::_filter(const Image& image, PngDeflater& deflater)
{
    const bool palette = image.palette.has_value();
    const std::uint8_t filter = palette ? 0 : 4;
    const std::size_t length = image.rowStride();
    const int channels = palette ? 1 : image.channels();
    // Distance in bytes to the same byte of the pixel on the left: 3 for 8-bit RGB, 8 for 16-bit
    // RGBA, and 1 when a pixel is smaller than a byte.
    const std::size_t bpp = std::max<std::size_t>(1, (std::size_t(channels) * image.bitsPerChannel() + 7) / 8);
    // The row above the first one counts as all zeros.
    std::vector<std::uint8_t> current(length), previous(length, 0), filtered(length + 1);
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        if (image.format() == SampleFormat::uint16) {
            // Samples are held in host order; PNG wants them big-endian.
            for (std::size_t i = 0; i + 1 < length; i += 2) {
                std::uint16_t v;
                std::memcpy(&v, row + i, 2);
                current[i] = std::uint8_t(v >> 8);
                current[i + 1] = std::uint8_t(v);
            }
        } else {
            std::memcpy(current.data(), row, length);
        }
        filtered[0] = filter;
        if (filter == 0) {
            std::memcpy(filtered.data() + 1, current.data(), length);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                const int a = i >= bpp ? current[i - bpp] : 0;
                const int b = previous[i];
                const int c = i >= bpp ? previous[i - bpp] : 0;
                // Predictions use unfiltered bytes, as a decoder will have them. The difference
                // wraps modulo 256: 5 - 10 is stored as 251.
                filtered[i + 1] = static_cast<std::uint8_t>(current[i] - paeth(a, b, c));
            }
        }
        deflater.add(filtered);
        // Keeps the unfiltered row as the next row's upper neighbour; the other buffer is
        // overwritten.
        std::swap(current, previous);
    }
}

void PngEncoder::addFrame(const Image& frame)
{
    // PNG allows depths below 8 only for single-channel gray and palette images.
    const bool convert = frame.bitsPerChannel() < 8 && !frame.palette && frame.channels() > 1;
    Image converted;
    if (convert) converted = toEightBit(frame);
    const Image& image = convert ? converted : frame;
    if (!started_) {
        started_ = true;
        const std::uint8_t signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
        output_.insert(output_.end(), signature, signature + 8);
        std::vector<std::uint8_t> ihdr;
        put32(ihdr, image.width());
        put32(ihdr, image.height());
        // Indexed by channel count: 1 gray, 2 gray with alpha, 3 RGB, 4 RGBA. Entry 0 only fills
        // the gap.
        const std::uint8_t colourTypes[] = {0, 0, 4, 2, 6};
        ihdr.push_back(static_cast<std::uint8_t>(image.bitsPerChannel()));
        ihdr.push_back(image.palette ? 3 : colourTypes[image.channels()]);
        // Compression method, filter method and no interlacing.
        ihdr.insert(ihdr.end(), {0, 0, 0});
        writeChunk("IHDR", ihdr);
        if (image.iccProfile) {
            std::string name = image.iccProfile->name.empty() ? "ICC Profile" : image.iccProfile->name;
            // PNG limits the profile name to 79 bytes.
            name.resize(std::min<std::size_t>(name.size(), 79));
            std::vector<std::uint8_t> iccp(name.begin(), name.end());
            iccp.insert(iccp.end(), {0, 0}); // name terminator, compression method 0
            const auto& held = image.iccProfile->bytes;
            // A profile already held deflated is written as it is.
            const auto deflated = image.iccProfile->compression == IccProfile::Compression::deflate
                                      ? held
                                      : deflateAll(held);
            iccp.insert(iccp.end(), deflated.begin(), deflated.end());
            writeChunk("iCCP", iccp);
        }
        if (image.palette) {
            const Palette& p = *image.palette;
            // PLTE may not hold more entries than the depth can index: 16 at 4 bits.
            const std::size_t count = std::min<std::size_t>(p.count(), std::size_t(1) << std::min(image.bitsPerChannel(), 8));
            std::vector<std::uint8_t> plte, trns;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t* e = p.entries.data() + i * std::size_t(p.channels);
                plte.insert(plte.end(), e, e + 3);
                if (p.channels == 4) trns.push_back(e[3]);
            }
            writeChunk("PLTE", plte);
            // PNG wants tRNS after PLTE and before the first IDAT.
            if (p.channels == 4) writeChunk("tRNS", trns);
        }
    }
    for (const TextEntry& entry : image.textEntries) {
        std::vector<std::uint8_t> text(entry.keyword.begin(), entry.keyword.end());
        text.push_back(0);
        text.insert(text.end(), entry.text.begin(), entry.text.end());
        writeChunk("tEXt", text);
    }
    PngChunkFiller filler([this](std::span<const std::uint8_t> data) { writeChunk("IDAT", data); });
    PngDeflater deflater([&](std::span<const std::uint8_t> piece) { filler.add(piece); });
    _filter(image, deflater);
    // Closing pushes the last compressed bytes into the filler, so it must precede
    // filler.finish().
    deflater.close();
    filler.finish();
}

std::vector<std::uint8_t> PngEncoder::finish()
{
    writeChunk("IEND", {});
    std::vector<std::uint8_t> out = std::move(output_);
    output_.clear();
    started_ = false;
    return out;
}

std::vector<std::uint8_t> PngEncoder::encode(const Image& image)
{
    checkEncode(image);
    // Drops whatever earlier addFrame() calls left unfinished.
    output_.clear();
    started_ = false;
    addFrame(image);
    return finish();
}

} // namespace vorqa
