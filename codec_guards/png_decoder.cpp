/*
 * Turns PNG bytes into an Image in two stages that share bytes_ and info_. startDecode walks the
 * chunk list up to IEND, keeps the header, palette and metadata, and notes just the offsets of the
 * image data. decodeFrame relies on that result and gives nothing without it: it joins the IDAT
 * chunks into one inflated stream, and each interlace pass, or the whole picture as a single pass,
 * pulls a filter byte and a row, undoes the filter against the row before and places the samples.
 * Row data that ends early gives no image, while a wrong checksum or filter type throws.
 */
#include "codec_guards/png_decoder.h"

#include "codec_guards/checksums.h"
#include "codec_guards/decode_window.h"
#include "platform/errors.h"

#include <emmintrin.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>

namespace vorqa {

namespace {

constexpr std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// A row that could not be read whole: the image data ended early. Never leaves this file.
struct TruncatedData {};

// The bytes are widened before the shift, because a first byte of 128 or more shifted by 24 would
// not fit a signed int. 00 00 01 02 gives 258.
std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool depthAllowed(int colorType, int depth)
{
    switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    // Palette indices stop at 8 bits, since a palette has at most 256 entries.
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return false;
    }
}

// Samples per pixel as stored in the file; a palette image stores one index. The Image can have
// more channels, because createImage may add alpha for a tRNS chunk, so code that places rows
// compares the two counts.
int fileChannels(int colorType)
{
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

std::uint32_t chunkCrc(std::span<const std::uint8_t> typeAndData)
{
    return crc32Of(0, typeAndData);
}

// The checksum covers the four type bytes and the data but not the length field, so the span must
// begin at the type.
void checkCrc(std::span<const std::uint8_t> typeAndData, std::uint32_t stored, const std::string& type)
{
    if (chunkCrc(typeAndData) != stored) throw ImageException("Invalid " + type + " checksum");
}

// The halves of the 16-bit big-endian values in a tRNS chunk; a trailing odd byte is no value.
std::vector<std::uint16_t> transparencyValues(const std::vector<std::uint8_t>& t)
{
    std::vector<std::uint16_t> values;
    for (std::size_t i = 0; i + 1 < t.size(); i += 2) values.push_back(static_cast<std::uint16_t>((t[i] << 8) | t[i + 1]));
    return values;
}

// Picks the neighbour nearest to a + b - c, with ties going to left, then above, then upper-left.
// For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and the result is
// 20. Another tie order would decode other pixels than the encoder saw.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Sub (1), Average (3) and Paeth (4) byte by byte, from `from` on; previous is set for 3 and 4.
void unfilterBytes(int filterType, std::size_t bpp, std::uint8_t* row, const std::uint8_t* previous,
                   std::size_t rowBytes, std::size_t from = 0)
{
    // The first pixel has no left neighbour, so left and upper-left count as 0. Average then adds
    // half the byte above, Paeth's choice falls on the byte above, and Sub changes nothing.
    const std::size_t lead = std::min(bpp, rowBytes);
    for (std::size_t i = from; i < lead; ++i) {
        if (filterType == 3) row[i] = static_cast<std::uint8_t>(row[i] + (previous[i] >> 1));
        else if (filterType == 4) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
    }
    // Runs from left to right because row[i - bpp] must already be undone. Starting no earlier
    // than bpp keeps that index inside the row.
    for (std::size_t i = std::max(from, bpp); i < rowBytes; ++i) {
        const int left = row[i - bpp];
        const int predictor = filterType == 1 ? left
                              : filterType == 3 ? (left + previous[i]) >> 1
                                                : paeth(left, previous[i], previous[i - bpp]);
        row[i] = static_cast<std::uint8_t>(row[i] + predictor);
    }
}

// Every filter's left neighbour is the pixel just undone, so a row goes pixel by pixel with the
// pixel's channels side by side in 16-bit lanes of one register, never through memory. Loads
// take 4 or 8 bytes, stores exactly the pixel's; the last bytes of a row go byte by byte.
template <int B>
__m128i loadPixel(const std::uint8_t* p)
{
    if constexpr (B <= 4) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

// Writes B bytes and no more, since the bytes behind them are the next pixel, still filtered. With
// three channels a 4-byte store would destroy the next pixel's first byte before it is read.
template <int B>
void storePixel(std::uint8_t* p, __m128i bytes)
{
    if constexpr (B <= 4) {
        const std::int32_t v = _mm_cvtsi128_si32(bytes);
        std::memcpy(p, &v, B);
    } else {
        const std::int64_t v = _mm_cvtsi128_si64(bytes);
        std::memcpy(p, &v, B);
    }
}

// Paeth through intervals: with d = b - c, e = |d|, h = e / 2 and t = a - c made positive-going
// by d's sign (u), the predictor is b for u in [-h, e - 1], c for u in [1 - 2e, -h - 1] and a
// otherwise (always a when e = 0): the ties of the PNG rule land where it puts them. Only u
// and two comparisons wait for the left pixel.
template <int B>
void unfilterWithLeft(int filterType, std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes)
{
    // From here on the row holds the first pixel and at least one 8-byte load after it, so the
    // wide loads stay inside the row. Shorter rows go byte by byte.
    if (rowBytes < B + 8) return unfilterBytes(filterType, B, row, previous, rowBytes);
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
    std::size_t i = B;
    if (filterType == 1 && 16 % B == 0) {
        // Sub is a running sum per channel: 16 bytes at a time by shifted adds, plus the last
        // pixel of the 16 before.
        __m128i carry = zero;
        for (i = 0; i + 16 <= rowBytes; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            // For B = 4 and pixels p0 to p3, this add gives p0, p0+p1, p1+p2, p2+p3, and the next
            // one, shifted by two pixels, completes the running sums up to p0+p1+p2+p3. Smaller
            // pixels need more doublings to span 16 bytes.
            x = _mm_add_epi8(x, _mm_slli_si128(x, B));
            if constexpr (B < 8) x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * B));
            if constexpr (B < 4) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * B));
            if constexpr (B < 2) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * B));
            x = _mm_add_epi8(x, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
            // Copies the last finished pixel into each pixel slot, so that the next block's
            // running sums all start from it.
            if constexpr (B == 1) carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(x, x), 0xFF), 0xFF);
            else if constexpr (B == 2) carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
            else if constexpr (B == 4) carry = _mm_shuffle_epi32(x, 0xFF);
            else carry = _mm_unpackhi_epi64(x, x);
        }
        // A row under 16 bytes never enters the loop and leaves i at 0; the first pixel is already
        // final under Sub, so the tail starts at the second.
        i = std::max<std::size_t>(i, B);
    } else if (filterType == 1) {
        // Pixels of 3 or 6 bytes do not divide 16, so they go one at a time. Register bytes beyond
        // the pixel hold leftovers of the wider load, which storePixel does not write.
        __m128i a = loadPixel<B>(row);
        for (; i + 8 <= rowBytes; i += B) {
            a = _mm_add_epi8(a, loadPixel<B>(row + i));
            storePixel<B>(row + i, a);
        }
    } else if (filterType == 3 && B == 1) {
        // One channel: the three steps per byte are the whole chain, vectors only add to it.
        int a = row[0] = static_cast<std::uint8_t>(row[0] + (previous[0] >> 1));
        for (; i < rowBytes; ++i) a = row[i] = static_cast<std::uint8_t>(row[i] + ((a + previous[i]) >> 1));
    } else if (filterType == 3) {
        for (int k = 0; k < B; ++k) row[k] = static_cast<std::uint8_t>(row[k] + (previous[k] >> 1));
        __m128i a = _mm_unpacklo_epi8(loadPixel<B>(row), zero);
        for (; i + 8 <= rowBytes; i += B) {
            const __m128i b = _mm_unpacklo_epi8(loadPixel<B>(previous + i), zero);
            const __m128i f = _mm_unpacklo_epi8(loadPixel<B>(row + i), zero);
            // The 16-bit lanes keep the ninth bit of a + b and round down, as the filter asks.
            // With a = 255, b = 254 and f = 10, half of 509 is 254, the sum is 264 and the mask
            // leaves 8. Without the mask the pack below would saturate 264 to 255.
            a = _mm_and_si128(_mm_add_epi16(f, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), low);
            storePixel<B>(row + i, _mm_packus_epi16(a, a));
        }
    } else if constexpr (B == 1) {
        int a = row[0] = static_cast<std::uint8_t>(row[0] + previous[0]);
        for (; i < rowBytes; ++i) a = row[i] = static_cast<std::uint8_t>(row[i] + paeth(a, previous[i], previous[i - 1]));
    } else {
        for (int k = 0; k < B; ++k) row[k] = static_cast<std::uint8_t>(row[k] + previous[k]);
        const __m128i ones = _mm_set1_epi16(-1);
        __m128i a = _mm_unpacklo_epi8(loadPixel<B>(row), zero);
        __m128i c = _mm_unpacklo_epi8(loadPixel<B>(previous), zero);
        for (; i + 8 <= rowBytes; i += B) {
            const __m128i b = _mm_unpacklo_epi8(loadPixel<B>(previous + i), zero);
            const __m128i f = _mm_unpacklo_epi8(loadPixel<B>(row + i), zero);
            const __m128i d = _mm_sub_epi16(b, c);
            // sign is -1 in lanes where d is negative and 0 elsewhere. Xor with it and then
            // subtracting it negates just those lanes: d = -8 gives e = 8.
            const __m128i sign = _mm_srai_epi16(d, 15);
            const __m128i e = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
            const __m128i h = _mm_srli_epi16(e, 1);
            const __m128i belowB = _mm_xor_si128(h, ones); // -h - 1
            const __m128i minusH = _mm_sub_epi16(zero, h);
            const __m128i belowC = _mm_sub_epi16(zero, _mm_add_epi16(e, e));
            // Both candidate results are finished before the left pixel is needed. The mask wraps
            // them to a byte, as in the byte-wise code.
            const __m128i bf = _mm_and_si128(_mm_add_epi16(b, f), low), cf = _mm_and_si128(_mm_add_epi16(c, f), low);
            const __m128i t = _mm_sub_epi16(a, c);
            // With a = 10, b = 20, c = 12: d = 8, e = 8, h = 4, t = -2 and u = -2, which lies in
            // [-4, 7], so b is taken. With a = 6, u is -6, which lies in [-15, -5], so c is taken.
            const __m128i u = _mm_sub_epi16(_mm_xor_si128(t, sign), sign);
            const __m128i isB = _mm_and_si128(_mm_cmpgt_epi16(u, belowB), _mm_cmpgt_epi16(e, u));
            const __m128i isC = _mm_and_si128(_mm_cmpgt_epi16(u, belowC), _mm_cmpgt_epi16(minusH, u));
            const __m128i af = _mm_and_si128(_mm_add_epi16(a, f), low);
            // Selects without a branch: af xor (af xor bf) is bf where isB is set, and likewise cf
            // for isC. The two intervals do not overlap, so at most one mask is set per lane, and
            // with neither set af remains.
            a = _mm_xor_si128(af, _mm_xor_si128(_mm_and_si128(isB, _mm_xor_si128(af, bf)),
                                                _mm_and_si128(isC, _mm_xor_si128(af, cf))));
            storePixel<B>(row + i, _mm_packus_epi16(a, a));
            // The byte above this pixel is the upper-left neighbour of the next one.
            c = b;
        }
    }
    // Finishes the bytes from i on that were too few for an 8-byte load. Their left neighbours are
    // already undone, so the chain carries on unbroken.
    unfilterBytes(filterType, B, row, previous, rowBytes, i);
}

} // namespace

// Undoes one row in place. previous must be the row above in its already unfiltered form, or null
// for the first row of a pass, where the row above counts as zeros; Up then has nothing to add.
void unfilterPngRow(int filterType, std::size_t bpp, std::uint8_t* row, const std::uint8_t* previous,
                    std::size_t rowBytes)
{
    if (filterType < 0 || filterType > 4) throw std::runtime_error("Invalid filter value: " + std::to_string(filterType));
    if (filterType == 0 || (filterType == 2 && !previous)) return;
    if (filterType == 2) {
        for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
        return;
    }
    if (!previous) {
        // Above and upper-left are 0: Paeth's predictor is the left byte, Average's half of it.
        if (filterType == 3) {
            for (std::size_t i = bpp; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (row[i - bpp] >> 1));
            return;
        }
        // Paeth without a row above joins Sub here. Sub does not read previous, so the null
        // pointer may travel on to the code below.
        filterType = 1;
    }
    // The whole-byte pixel sizes the allowed formats produce: 1 for gray, palette and packed
    // samples, 2 for 16-bit gray or 8-bit gray with alpha, 3 and 4 for 8-bit colour, 4 also for
    // 16-bit gray with alpha, 6 and 8 for 16-bit colour.
    switch (bpp) {
    case 1: return unfilterWithLeft<1>(filterType, row, previous, rowBytes);
    case 2: return unfilterWithLeft<2>(filterType, row, previous, rowBytes);
    case 3: return unfilterWithLeft<3>(filterType, row, previous, rowBytes);
    case 4: return unfilterWithLeft<4>(filterType, row, previous, rowBytes);
    case 6: return unfilterWithLeft<6>(filterType, row, previous, rowBytes);
    case 8: return unfilterWithLeft<8>(filterType, row, previous, rowBytes);
    default: return unfilterBytes(filterType, bpp, row, previous, rowBytes);
    }
}

std::optional<DecodeInfo> PngDecoder::startDecode(SharedBytes bytes)
{
    return guardDecode([&] {
        bytes_ = std::move(bytes);
        // Dropping the old result first means that a header that fails to parse cannot leave an
        // earlier file's info_ beside the new bytes_.
        info_.reset();
        std::optional<DecodeInfo> header = readHeader();
        checkPalette();
        return header;
    });
}

// Does nothing until a header has been read, so both entry points can call it without a test of
// their own.
void PngDecoder::checkPalette() const
{
    if (requirePalette_ && info_ && info_->colorType == 3 && info_->palette.empty()) {
        throw ImageException("Missing PLTE chunk for a palette image");
    }
}

std::optional<DecodeInfo> PngDecoder::readHeader()
{
    if (!bytes_ || bytes_->size() < 8 || std::memcmp(bytes_->data(), signature, 8) != 0) return std::nullopt;
    const std::uint8_t* file = bytes_->data();
    const std::size_t size = bytes_->size();
    PngInfo info;
    bool haveHeader = false;
    std::size_t at = 8;
    // At the top of each round at is no larger than size, because the length check below ran
    // before at was moved. The subtraction therefore cannot wrap.
    for (;;) {
        // A chunk running past the data is the end of the data.
        if (size - at < 8) return std::nullopt;
        const std::size_t chunkStart = at;
        const std::uint64_t length = be32(file + at);
        const std::string type(reinterpret_cast<const char*>(file + at + 4), 4);
        const std::size_t dataStart = at + 8;
        const std::uint64_t available = size - dataStart;
        if (type == "IHDR" && available >= 8) {
            // The size is checked before anything else of the header is believed.
            info.width = be32(file + dataStart);
            info.height = be32(file + dataStart + 4);
            checkPixels(info.width, info.height, maxPixels());
        }
        // The length is compared first, so that available - length cannot wrap. The four bytes
        // left over are the checksum: a 13-byte IHDR needs 17 bytes here.
        if (length > available || available - length < 4) return std::nullopt;
        const std::span<const std::uint8_t> typeAndData(file + at + 4, static_cast<std::size_t>(length) + 4);
        ByteReader data(typeAndData.subspan(4)); // reads bounded by the chunk's length
        const std::uint32_t crc = be32(file + dataStart + length);
        // at already points to the next chunk before this one is read, so a type that matches no
        // branch below is simply passed over.
        at = dataStart + static_cast<std::size_t>(length) + 4;

        if (type == "IHDR") {
            data.skip(8);
            info.bitDepth = data.readByte();
            info.colorType = data.readByte();
            data.readByte(); // compression method: only deflate exists
            info.filterMethod = data.readByte();
            info.interlaceMethod = data.readByte();
            // Header values outside the accepted set give no result instead of an exception. They
            // are tested before the checksum, so such a header ends here even if its checksum is
            // wrong too.
            if (info.colorType != 0 && info.colorType != 2 && info.colorType != 3 && info.colorType != 4 &&
                info.colorType != 6) {
                return std::nullopt;
            }
            if (info.filterMethod != 0) return std::nullopt;
            if (!depthAllowed(info.colorType, info.bitDepth)) return std::nullopt;
            checkCrc(typeAndData, crc, type);
            haveHeader = true;
        } else if (type == "PLTE") {
            const auto rest = data.readBytes(data.remaining());
            info.palette.assign(rest.begin(), rest.end());
            checkCrc(typeAndData, crc, type);
        } else if (type == "tRNS") {
            const auto rest = data.readBytes(data.remaining());
            info.transparency.emplace(rest.begin(), rest.end());
            checkCrc(typeAndData, crc, type);
        } else if (type == "IDAT") {
            // Just the offset is kept; decodeImage reads the length again and checks the checksum
            // then.
            info.imageDataOffsets.push_back(chunkStart);
        } else if (type == "gAMA") {
            if (length != 4) throw ImageException("Invalid gAMA chunk");
            data.readUint32();
        } else if (type == "tEXt") {
            const auto rest = data.readBytes(data.remaining());
            const auto zero = std::find(rest.begin(), rest.end(), 0);
            // Without the zero byte there is no telling keyword from text, so the chunk is dropped
            // without an error. iCCP below follows the same rule for its name.
            if (zero != rest.end()) {
                info.text.push_back({std::string(rest.begin(), zero), std::string(zero + 1, rest.end())});
            }
        } else if (type == "iCCP") {
            const auto rest = data.bytes();
            const auto zero = std::find(rest.begin(), rest.end(), 0);
            if (zero != rest.end()) {
                std::string name(rest.begin(), zero);
                // Moves past the name and its zero byte; the compressed profile starts after one
                // more byte.
                data.seek(static_cast<std::size_t>(zero - rest.begin()) + 1);
                data.readByte(); // compression method
                const auto compressed = data.readBytes(data.remaining());
                info.iccName = std::move(name);
                info.iccCompressed.assign(compressed.begin(), compressed.end());
            }
        } else if (type == "acTL") {
            info.animationFrames = data.readUint32();
        } else if (type == "fcTL") {
            data.readUint32(); // sequence number
            PngFrame frame;
            frame.width = data.readUint32();
            frame.height = data.readUint32();
            info.frames.push_back(std::move(frame));
        } else if (type == "fdAT") {
            // Frame data belongs to the latest fcTL, so one must have come before it.
            if (info.frames.empty()) throw std::runtime_error("fdAT chunk before any fcTL chunk");
            info.frames.back().dataOffsets.push_back(chunkStart);
        } else if (type == "IEND") {
            if (!haveHeader) return std::nullopt;
            DecodeInfo result;
            result.width = info.width;
            result.height = info.height;
            // Without an acTL chunk the file counts as one frame. The stored count is unsigned
            // 32-bit and is capped so that the conversion to int keeps it positive or zero.
            result.numFrames = info.animationFrames ? static_cast<int>(std::min<std::uint32_t>(*info.animationFrames, INT32_MAX)) : 1;
            // info_ is set here and nowhere else in this walk, so a file that breaks off before
            // IEND leaves it empty and decodeImage returns nothing.
            info_ = std::move(info);
            return result;
        }
    }
}

std::optional<Image> PngDecoder::decodeFrame(int)
{
    return guardDecode([&] {
        checkPalette();
        return decodeImage();
    });
}

// Allocates the picture and settles how transparency is carried; info_ must be set. RGB and 16-bit
// gray with tRNS become four channels that writeRow fills, while gray of 8 bits or fewer keeps its
// single channel and gets a palette with alpha.
Image PngDecoder::createImage() const
{
    const PngInfo& info = *info_;
    const bool hasTransparency = info.transparency.has_value();
    int channels = fileChannels(info.colorType);
    if (info.colorType == 2 && hasTransparency) {
        // Three 16-bit values are needed. writeRow reads key[0] to key[2] without a check of its
        // own and relies on this one.
        if (info.transparency->size() < 6) throw ImageException("Invalid tRNS chunk");
        channels = 4;
    }
    if (info.colorType == 0 && hasTransparency && info.bitDepth == 16) {
        if (info.transparency->size() < 2) throw ImageException("Invalid tRNS chunk");
        channels = 4;
    }
    SampleFormat format = SampleFormat::uint8;
    switch (info.bitDepth) {
    case 1: format = SampleFormat::uint1; break;
    case 2: format = SampleFormat::uint2; break;
    case 4: format = SampleFormat::uint4; break;
    case 16: format = SampleFormat::uint16; break;
    default: break;
    }
    Image image(info.width, info.height, channels, format);
    if (info.colorType == 3 && !info.palette.empty()) {
        Palette palette;
        // Bytes left over after the last full colour triple are ignored.
        const std::size_t count = info.palette.size() / 3;
        palette.channels = hasTransparency ? 4 : 3;
        palette.entries.reserve(count * palette.channels);
        for (std::size_t k = 0; k < count; ++k) {
            palette.entries.insert(palette.entries.end(), info.palette.begin() + 3 * k, info.palette.begin() + 3 * k + 3);
            // tRNS may be shorter than the palette, and the remaining colours are opaque: three
            // colours with tRNS bytes 0 and 128 get alpha 0, 128 and 255.
            if (hasTransparency) palette.entries.push_back(k < info.transparency->size() ? (*info.transparency)[k] : 255);
        }
        image.palette = std::move(palette);
    } else if (info.colorType == 0 && hasTransparency && info.bitDepth <= 8) {
        // Stretches the top gray level to 255: 1 x 255, 3 x 85, 15 x 17. The stored samples stay
        // as they are and serve as palette indices.
        const int scale = info.bitDepth == 1 ? 255 : info.bitDepth == 2 ? 85 : info.bitDepth == 4 ? 17 : 1;
        const std::vector<std::uint16_t> transparent = transparencyValues(*info.transparency);
        Palette palette;
        palette.channels = 4;
        const int count = 1 << info.bitDepth;
        for (int k = 0; k < count; ++k) {
            const auto gray = static_cast<std::uint8_t>(k * scale);
            // The comparison uses the raw level k, not the stretched gray, because tRNS is given
            // in the image's own bit depth.
            const bool clear = std::find(transparent.begin(), transparent.end(), k) != transparent.end();
            palette.entries.insert(palette.entries.end(), {gray, gray, gray, static_cast<std::uint8_t>(clear ? 0 : 255)});
        }
        image.palette = std::move(palette);
    }
    return image;
}

std::optional<Image> PngDecoder::decodeImage()
{
    if (!info_) return std::nullopt;
    const PngInfo& info = *info_;
    const std::uint8_t* file = bytes_->data();
    // The IDAT chunks form one zlib stream; it is read in place, never copied out whole.
    std::vector<std::span<const std::uint8_t>> pieces;
    for (const std::size_t offset : info.imageDataOffsets) {
        // readHeader already found this chunk and its checksum to lie within bytes_, so the reads
        // need no new bounds check. That holds as long as bytes_ and info_ come from the same
        // startDecode.
        const std::size_t length = be32(file + offset);
        const std::span<const std::uint8_t> typeAndData(file + offset + 4, length + 4);
        checkCrc(typeAndData, be32(file + offset + 8 + length), "IDAT");
        pieces.push_back(typeAndData.subspan(4));
    }
    InputDecodeStream root = ZLibDecoder::decodeLazy(bytes_, std::move(pieces));
    std::optional<Image> result;
    try {
        Image image = createImage();
        if (info.interlaceMethod != 0) {
            const std::uint32_t w = info.width, h = info.height;
            // The arguments are first column, first row, column step, row step and the pass size.
            // The seven passes follow one another in a single stream, so their order is fixed. The
            // roundings count the pixels a pass really hits: a width of 5 gives the third pass
            // columns 0 and 4, (5 + 3) >> 2 = 2, and a width of 4 leaves the second pass empty.
            processPass(root, image, 0, 0, 8, 8, (w + 7) >> 3, (h + 7) >> 3);
            processPass(root, image, 4, 0, 8, 8, (w + 3) >> 3, (h + 7) >> 3);
            processPass(root, image, 0, 4, 4, 8, (w + 3) >> 2, (h + 3) >> 3);
            processPass(root, image, 2, 0, 4, 4, (w + 1) >> 2, (h + 3) >> 2);
            processPass(root, image, 0, 2, 2, 4, (w + 1) >> 1, (h + 1) >> 2);
            processPass(root, image, 1, 0, 2, 2, w >> 1, (h + 1) >> 1);
            processPass(root, image, 0, 1, 1, 2, w, h >> 1);
        } else {
            process(root, image);
        }
        root.settle(); // the image stands only when the compressed piece it ended in is sound
        result = std::move(image);
    } catch (const ArchiveException&) {
    } catch (const FormatError&) {
    } catch (const TruncatedData&) {
    } catch (...) {
        // The three exceptions caught above go on after the try block with an empty result; any
        // other leaves from here. Both ways note the window capacity and close the stream.
        lastWindowCapacity_ = root.windowCapacity();
        root.closeSync();
        throw;
    }
    lastWindowCapacity_ = root.windowCapacity();
    root.closeSync();
    if (!result) return std::nullopt;
    // The profile is handed on still compressed, marked as deflate.
    if (info.iccName) {
        result->iccProfile = IccProfile{*info.iccName, IccProfile::Compression::deflate, info.iccCompressed};
    }
    result->textEntries = info.text;
    return result;
}

void PngDecoder::process(InputDecodeStream& stream, Image& image)
{
    processPass(stream, image, 0, 0, 1, 1, info_->width, info_->height);
}

// Reads one pass from the stream and places its pixels at xOffset + p * xStep, yOffset + i *
// yStep. A call leaves the stream at the start of the next pass, so passes must run in file order.
void PngDecoder::processPass(InputDecodeStream& stream, Image& image, std::uint32_t xOffset, std::uint32_t yOffset,
                             std::uint32_t xStep, std::uint32_t yStep, std::uint32_t passWidth,
                             std::uint32_t passHeight)
{
    // An empty pass has no bytes in the stream, not even filter bytes, so reading on would consume
    // the next pass.
    if (passWidth == 0 || passHeight == 0) return;
    const int channels = fileChannels(info_->colorType);
    const int depth = info_->bitDepth;
    const std::uint64_t pixelBits = static_cast<std::uint64_t>(channels) * depth;
    // Packed rows are padded to a whole byte: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes. The
    // sum is done in 64 bits so that the limit is tested before the narrowing to size_t.
    const std::uint64_t rowBytes64 = (pixelBits * passWidth + 7) / 8;
    if (rowBytes64 > SIZE_MAX / 2) throw std::bad_alloc();
    const auto rowBytes = static_cast<std::size_t>(rowBytes64);
    // The distance to the left neighbour for the filters, at least one byte: 2-bit gray gives (2 +
    // 7) >> 3 = 1, 16-bit RGB gives (48 + 7) >> 3 = 6.
    const auto bpp = static_cast<std::size_t>((pixelBits + 7) >> 3);
    // Rows whose bytes are the image's bytes (whole rows of samples of 8 bits or fewer, nothing
    // added for tRNS) are read and unfiltered in the image itself, the previous one included.
    const bool inPlace = xStep == 1 && (depth < 8 || (depth == 8 && image.channels() == channels));
    std::vector<std::uint8_t> row(inPlace ? 0 : rowBytes), previous(inPlace ? 0 : rowBytes);
    // Starts false in each call, because a pass is filtered on its own and its first row has no
    // row above.
    bool hasPrevious = false;
    // Rows and their filter bytes are inflated straight where they go (the window holds none).
    auto nextFilter = [&stream] {
        std::uint8_t byte = 0; // none when the data has ended
        // At the end of the data byte stays 0, a valid filter, and the row read that follows comes
        // up short and throws TruncatedData.
        stream.readInto({&byte, 1});
        const int filter = byte;
        if (filter > 4) {
            stream.settle(); // a fault in the compressed piece under way comes first
            throw std::runtime_error("Invalid filter value: " + std::to_string(filter));
        }
        return filter;
    };
    for (std::uint32_t i = 0; inPlace && i < passHeight; ++i) {
        const std::uint32_t y = yOffset + i * yStep;
        const int filter = nextFilter();
        std::uint8_t* const out = image.row(y);
        if (stream.readInto(std::span<std::uint8_t>(out, rowBytes)) < rowBytes) throw TruncatedData{};
        unfilterPngRow(filter, bpp, out, i > 0 ? image.row(y - yStep) : nullptr, rowBytes);
    }
    for (std::uint32_t i = 0; !inPlace && i < passHeight; ++i) {
        const std::uint32_t y = yOffset + i * yStep;
        const int filter = nextFilter();
        if (stream.readInto(row) < rowBytes) throw TruncatedData{};
        unfilterPngRow(filter, bpp, row.data(), hasPrevious ? previous.data() : nullptr, rowBytes);
        if (depth >= 8) {
            writeRow(row.data(), image, y, xOffset, xStep, passWidth);
        } else if (xStep == 1) {
            std::memcpy(image.row(y), row.data(), rowBytes);
        } else {
            // Packed samples, most significant bits first, placed one by one.
            const auto mask = static_cast<std::uint8_t>((1u << depth) - 1);
            std::uint8_t* out = image.row(y);
            for (std::uint32_t p = 0; p < passWidth; ++p) {
                const std::uint64_t from = static_cast<std::uint64_t>(p) * depth;
                // With depth 2 and p = 5, from is 10, so the sample sits in byte 1 under a shift
                // of 8 - 2 - 2 = 4.
                const auto sample = static_cast<std::uint8_t>((row[from / 8] >> (8 - depth - from % 8)) & mask);
                const std::uint64_t to = (static_cast<std::uint64_t>(xOffset) + static_cast<std::uint64_t>(p) * xStep) * depth;
                const int shift = static_cast<int>(8 - depth - to % 8);
                // Just this sample's bits are cleared and set, since the same byte can hold pixels
                // placed by other passes.
                out[to / 8] = static_cast<std::uint8_t>((out[to / 8] & ~(mask << shift)) | (sample << shift));
            }
        }
        // The finished row becomes previous without a copy, and the old buffer is overwritten by
        // the next read.
        std::swap(row, previous);
        hasPrevious = true;
    }
}

// Places one unfiltered row of 8-bit or 16-bit samples. Equal channel counts mean a plain copy,
// spaced by xStep; a larger count in the image means that alpha has to be derived from tRNS, and
// createImage has made sure the key is long enough.
void PngDecoder::writeRow(const std::uint8_t* row, Image& image, std::uint32_t y, std::uint32_t xOffset,
                          std::uint32_t xStep, std::uint32_t count) const
{
    const int rowChannels = fileChannels(info_->colorType);
    const int channels = image.channels();
    const bool wide = info_->bitDepth == 16;
    std::uint8_t* out = image.row(y);
    if (!wide) {
        if (channels == rowChannels) {
            if (xStep == 1) {
                std::memcpy(out + static_cast<std::size_t>(xOffset) * channels, row, static_cast<std::size_t>(count) * channels);
                return;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                std::memcpy(out + (static_cast<std::size_t>(xOffset) + static_cast<std::size_t>(i) * xStep) * channels,
                            row + static_cast<std::size_t>(i) * channels, channels);
            }
            return;
        }
        // RGB with a tRNS colour: alpha 0 exactly where all three samples match it.
        const std::vector<std::uint16_t> key = transparencyValues(*info_->transparency);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* in = row + static_cast<std::size_t>(i) * 3;
            std::uint8_t* px = out + (static_cast<std::size_t>(xOffset) + static_cast<std::size_t>(i) * xStep) * 4;
            px[0] = in[0];
            px[1] = in[1];
            px[2] = in[2];
            px[3] = (in[0] == key[0] && in[1] == key[1] && in[2] == key[2]) ? 0 : 255;
        }
        return;
    }
    auto* out16 = reinterpret_cast<std::uint16_t*>(out);
    // Builds the value from its two bytes, high byte first, so the result does not depend on the
    // machine's byte order: 0x12 0x34 gives 0x1234.
    auto sample = [row](std::size_t k) { return static_cast<std::uint16_t>((row[2 * k] << 8) | row[2 * k + 1]); };
    if (channels == rowChannels && xStep == 1) {
        // One run of samples: a loop the compiler turns into vector byte swaps.
        std::uint16_t* px = out16 + static_cast<std::size_t>(xOffset) * channels;
        const std::size_t n = static_cast<std::size_t>(count) * channels;
        for (std::size_t k = 0; k < n; ++k) px[k] = sample(k);
        return;
    }
    if (channels == rowChannels) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint16_t* px = out16 + (static_cast<std::size_t>(xOffset) + static_cast<std::size_t>(i) * xStep) * channels;
            for (int c = 0; c < channels; ++c) px[c] = sample(static_cast<std::size_t>(i) * channels + c);
        }
        return;
    }
    const std::vector<std::uint16_t> key = transparencyValues(*info_->transparency);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t* px = out16 + (static_cast<std::size_t>(xOffset) + static_cast<std::size_t>(i) * xStep) * 4;
        if (rowChannels == 3) {
            const std::size_t k = static_cast<std::size_t>(i) * 3;
            px[0] = sample(k);
            px[1] = sample(k + 1);
            px[2] = sample(k + 2);
            px[3] = (px[0] == key[0] && px[1] == key[1] && px[2] == key[2]) ? 0 : 65535;
        } else {
            // 16-bit gray with tRNS is widened to RGBA, with the gray repeated in all three
            // colours. The full 16 bits are compared, so a gray that differs from the key in its
            // low byte alone stays opaque.
            px[0] = px[1] = px[2] = sample(i);
            px[3] = px[0] == key[0] ? 0 : 65535;
        }
    }
}

} // namespace vorqa
