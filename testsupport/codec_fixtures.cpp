/*
 * Builds zlib streams and PNG files in memory from plain values. For a PNG, pngImageData turns the
 * packed samples into filtered scanlines, zlibCompress deflates them, and buildPng cuts the result
 * into chunks that pngChunk frames with a length and CRC. The random number generators are local
 * and seeded, so calls share no state. Only the size of the samples is checked; colour type,
 * palette and extra chunks go in as given, so a caller can also describe a malformed file.
 */
#include "testsupport/codec_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace vorqa::test {

Bytes zlibCompress(std::span<const std::uint8_t> data, int level)
{
    // compressBound gives the worst-case size. compress2 then overwrites size with the length
    // really used, and the resize below trims to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// The outer loop feeds at most 1 MiB of zeros at a time and the inner one drains the output in 64
// KiB pieces, so memory grows with the compressed size, not with count. A count of 0 still makes
// one pass with Z_FINISH and yields a complete, empty stream.
Bytes zlibZeros(std::uint64_t count)
{
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("deflateInit failed");
    static const std::uint8_t zeros[1 << 20] = {};
    Bytes out;
    std::uint8_t piece[1 << 16];
    std::uint64_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof zeros));
        left -= n;
        z.next_in = const_cast<Bytef*>(zeros);
        z.avail_in = static_cast<uInt>(n);
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled piece means deflate may hold more output, so it is called again
        // before new input is supplied.
        do {
            z.next_out = piece;
            z.avail_out = sizeof piece;
            deflate(&z, flush);
            out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

void appendBe32(Bytes& out, std::uint32_t value)
{
    // Highest byte first: 0x01020304 is appended as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes pngChunk(std::string_view type, std::span<const std::uint8_t> data)
{
    Bytes out;
    appendBe32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size())); // a null buffer resets
    appendBe32(out, static_cast<std::uint32_t>(crc));
    return out;
}

Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

int pngChannels(int colorType)
{
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    // Greyscale and palette images, but also unknown colour types, count as one channel.
    default: return 1;
    }
}

std::size_t pngRowBytes(std::uint32_t width, int colorType, int bitDepth)
{
    // Rounds up to whole bytes: 5 greyscale pixels of 2 bits are 10 bits, so (10 + 7) / 8 = 2
    // bytes.
    return (static_cast<std::size_t>(width) * pngChannels(colorType) * bitDepth + 7) / 8;
}

Bytes randomSamples(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth, std::uint32_t seed,
                    int paletteEntries)
{
    std::mt19937 random(seed);
    const std::size_t rowBytes = pngRowBytes(width, colorType, bitDepth);
    Bytes out(rowBytes * height);
    // The index limit is the smaller of the palette size and what bitDepth can hold: 200 entries
    // at 4 bits still give only 0 to 15.
    if (colorType == 3 && paletteEntries > 0) {
        // Indices below the palette size, packed.
        std::uniform_int_distribution<int> index(0, std::min(paletteEntries, 1 << bitDepth) - 1);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::size_t bit = static_cast<std::size_t>(x) * bitDepth;
                // The leftmost pixel takes the highest bits: at 2 bits per pixel, x = 1 starts at
                // bit 2 and is shifted by 8 - 2 - 2 = 4.
                const int shift = 8 - bitDepth - static_cast<int>(bit % 8);
                out[y * rowBytes + bit / 8] |= static_cast<std::uint8_t>(index(random) << shift);
            }
        }
        return out;
    }
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(random());
    // Bits past the last sample of a row stay zero, as encoders write them.
    const std::size_t usedBits = static_cast<std::size_t>(width) * pngChannels(colorType) * bitDepth;
    // Without this test a row that fills its last byte would get a shift of 8, hence a mask of 0,
    // and lose that byte. With 10 used bits the mask is 0xC0, which keeps the top two.
    if (usedBits % 8 != 0) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - usedBits % 8));
        for (std::uint32_t y = 0; y < height; ++y) out[y * rowBytes + rowBytes - 1] &= mask;
    }
    return out;
}

namespace {

// Reads up to 32 bits, highest first, from row y; bitOffset counts from the start of that row.
std::uint32_t sampleBits(const Bytes& rows, std::size_t rowBytes, std::uint32_t y, std::size_t bitOffset, int bits)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
        const std::size_t bit = bitOffset + i;
        value = (value << 1) | ((rows[y * rowBytes + bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
}

// Only sets bits and never clears them, so the target range must be zero beforehand.
void putBits(Bytes& row, std::size_t bitOffset, int bits, std::uint32_t value)
{
    for (int i = 0; i < bits; ++i) {
        const std::size_t bit = bitOffset + i;
        if ((value >> (bits - 1 - i)) & 1) row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 12 the estimate is 18 and b wins. The estimate can leave 0 to 255, hence int.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Predictions use the unfiltered bytes of this row and the one above, never what was already
// written to out. Neighbours left of the row or above the first row count as 0.
void appendFiltered(Bytes& out, const Bytes& row, const Bytes& previous, bool hasPrevious, int filter, int bpp)
{
    out.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
        const int b = hasPrevious ? previous[i] : 0;
        const int c = hasPrevious && i >= static_cast<std::size_t>(bpp) ? previous[i - bpp] : 0;
        int predictor = 0;
        switch (filter) {
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = paeth(a, b, c); break;
        default: break;
        }
        // The difference wraps modulo 256, which a decoder undoes by adding: 3 - 10 is stored as
        // 249.
        out.push_back(static_cast<std::uint8_t>(row[i] - predictor));
    }
}

// The first column and row of a pass, and the steps between its pixels.
struct Pass {
    std::uint32_t x0, y0, dx, dy;
};

// The seven passes together visit each pixel once; in an 8 x 8 image they hold 1, 1, 2, 4, 8, 16
// and 32 pixels.
constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

} // namespace

Bytes pngImageData(const PngSpec& spec)
{
    const int channels = pngChannels(spec.colorType);
    const int pixelBits = channels * spec.bitDepth;
    // The filters' distance to the pixel on the left, in bytes. It is at least 1, so packed pixels
    // below 8 bits use the previous byte.
    const int bpp = (pixelBits + 7) / 8;
    const std::size_t rowBytes = pngRowBytes(spec.width, spec.colorType, spec.bitDepth);
    if (spec.samples.size() != rowBytes * spec.height) throw std::invalid_argument("samples do not fit the shape");
    std::mt19937 random(spec.filterSeed);
    Bytes out;
    // A plain image is treated as one pass with steps of 1, so both layouts share the loop.
    const std::vector<Pass> passes =
        spec.interlaced ? std::vector<Pass>(std::begin(adam7), std::end(adam7)) : std::vector<Pass>{{0, 0, 1, 1}};
    for (const Pass& pass : passes) {
        // A pass without columns must add nothing. In an image 4 pixels wide, the second pass
        // starts at column 4 and would otherwise write bare filter bytes.
        if (pass.x0 >= spec.width || pass.y0 >= spec.height) continue;
        // Rounds up: width 13 in the second pass gives (13 - 4 + 7) / 8 = 2, columns 4 and 12.
        const std::uint32_t passWidth = (spec.width - pass.x0 + pass.dx - 1) / pass.dx;
        const std::size_t passRowBytes = pngRowBytes(passWidth, spec.colorType, spec.bitDepth);
        // Starts afresh for each pass, so filters do not refer back to the pass before.
        Bytes previous;
        bool hasPrevious = false;
        for (std::uint32_t y = pass.y0; y < spec.height; y += pass.dy) {
            Bytes row(passRowBytes, 0);
            // A column step of 1 comes with x0 = 0, so the pass row is the whole image row.
            if (pass.dx == 1) {
                std::copy_n(spec.samples.begin() + y * rowBytes, rowBytes, row.begin());
            } else {
                for (std::uint32_t i = 0; i < passWidth; ++i) {
                    const std::size_t from = static_cast<std::size_t>(pass.x0 + i * pass.dx) * pixelBits;
                    // Copies in pieces of at most 8 bits, because a 64-bit pixel (16-bit RGBA)
                    // would not fit sampleBits' result.
                    for (int b = 0; b < pixelBits; b += 8) {
                        const int bits = std::min(8, pixelBits - b);
                        putBits(row, static_cast<std::size_t>(i) * pixelBits + b, bits,
                                sampleBits(spec.samples, rowBytes, y, from + b, bits));
                    }
                }
            }
            const int filter = spec.filterSeed == 0 ? 0 : static_cast<int>(random() % 5);
            appendFiltered(out, row, previous, hasPrevious, filter, bpp);
            previous = std::move(row);
            hasPrevious = true;
        }
    }
    return out;
}

Bytes ihdrData(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType, int interlace)
{
    Bytes data;
    appendBe32(data, width);
    appendBe32(data, height);
    data.push_back(static_cast<std::uint8_t>(bitDepth));
    data.push_back(static_cast<std::uint8_t>(colorType));
    // Compression method and filter method; PNG defines only 0 for both.
    data.push_back(0);
    data.push_back(0);
    data.push_back(static_cast<std::uint8_t>(interlace));
    return data;
}

Bytes buildPng(const PngSpec& spec)
{
    Bytes out(std::begin(pngSignature), std::end(pngSignature));
    auto append = [&out](const Bytes& chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); };
    append(pngChunk("IHDR", ihdrData(spec.width, spec.height, spec.bitDepth, spec.colorType, spec.interlaced ? 1 : 0)));
    if (!spec.palette.empty()) append(pngChunk("PLTE", spec.palette));
    if (!spec.transparency.empty()) append(pngChunk("tRNS", spec.transparency));
    for (const PngChunk& chunk : spec.beforeImageData) append(pngChunk(chunk.type, chunk.data));
    const Bytes compressed = zlibCompress(pngImageData(spec), spec.compressionLevel);
    // The minimum of 1 keeps the loop's step above zero. A piece size of 1000 splits 2500 bytes
    // into 1000, 1000 and 500.
    const std::size_t piece = spec.imageDataPieceSize == 0 ? std::max<std::size_t>(compressed.size(), 1)
                                                           : spec.imageDataPieceSize;
    for (std::size_t at = 0; at < compressed.size(); at += piece) {
        const std::size_t n = std::min(piece, compressed.size() - at);
        append(pngChunk("IDAT", std::span(compressed).subspan(at, n)));
    }
    for (const PngChunk& chunk : spec.afterImageData) append(pngChunk(chunk.type, chunk.data));
    if (spec.writeEnd) append(pngChunk("IEND", {}));
    return out;
}

} // namespace vorqa::test
