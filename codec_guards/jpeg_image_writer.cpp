/*
 * Turns decoded JPEG component samples into an upright 8-bit RGB Image. The JpegImageWriter
 * constructor allocates the image with its final sides and derives a start offset and two steps
 * from the EXIF orientation; writeRows then converts source rows and places them through those
 * steps. Common YCbCr layouts go through yccRows, which uses AVX2 where the CPU has it and
 * finishes with scalar code; other layouts are converted pixel by pixel. Both paths use the same
 * fixed-point arithmetic, so they must be changed together. getImageFromJpeg runs the whole
 * sequence.
 */
#include "codec_guards/jpeg_image_writer.h"

#include "codec_guards/jpeg_decoder.h"
#include "platform/errors.h"

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorqa {

// When true, yccRows skips its AVX2 part. It is read on each call, so it can be switched between
// calls to compare the two paths.
bool yccScalarOnly = false;

namespace {

// Clamps s in -256..511 to 0..255 as entry s + 256.
constexpr std::array<std::uint8_t, 768> makeClip()
{
    std::array<std::uint8_t, 768> t{};
    // For example, s = -5 is entry 251 and gives 0, s = 100 is entry 356 and gives 100, and s =
    // 300 is entry 556 and gives 255.
    for (int i = 0; i < 768; ++i) t[i] = static_cast<std::uint8_t>(i < 256 ? 0 : i < 512 ? i - 256 : 255);
    return t;
}
constexpr std::array<std::uint8_t, 768> _clip = makeClip();

// There is no range check: v has to lie in -256..511, which the sums formed by ycc and putYcc do.
inline std::uint8_t clip(int v) { return _clip[static_cast<std::size_t>(v + 256)]; }

struct Rgb {
    std::uint8_t r, g, b;
};

// Every YCbCr triple maps inside the clamp table's range (-227..480).
inline Rgb ycc(int y, int cb, int cr)
{
    cb -= 128;
    cr -= 128;
    // The factors are in 1/256ths, so 359 stands for about 1.402. For y = 128 and cr = 255, red is
    // 128 + ((359 * 127) >> 8) = 306, which clips to 255. The green products are added before the
    // one shift, and the tables and the vector code have to round in that same way.
    return {clip(y + ((359 * cr) >> 8)), clip(y + ((-88 * cb - 183 * cr) >> 8)), clip(y + ((454 * cb) >> 8))};
}

enum class ColourMode { gray, ycc, rgb, ycck, cmyk };

// The chroma terms of ycc, one entry per sample value.
struct ChromaTables {
    // Red and blue are stored already shifted. The two green parts stay unshifted, since only
    // their sum may be shifted: for cb = 129 and cr = 127 the sum is -88 + 183 = 95, which shifts
    // to 0, while shifting each part first would give -1.
    std::array<std::int16_t, 256> red{}, blue{};
    std::array<std::int32_t, 256> greenCb{}, greenCr{};
};
constexpr ChromaTables makeChromaTables()
{
    ChromaTables t;
    for (int v = 0; v < 256; ++v) {
        t.red[v] = static_cast<std::int16_t>((359 * (v - 128)) >> 8);
        t.blue[v] = static_cast<std::int16_t>((454 * (v - 128)) >> 8);
        t.greenCb[v] = -88 * (v - 128);
        t.greenCr[v] = -183 * (v - 128);
    }
    return t;
}
constexpr ChromaTables chroma = makeChromaTables();

// One pixel's three bytes from Y and the chroma terms.
inline void putYcc(std::uint8_t* px, int y, int red, int green, int blue)
{
    px[0] = clip(y + red);
    px[1] = clip(y + green);
    px[2] = clip(y + blue);
}

#if defined(__x86_64__)
// Lets one function use AVX2 while the rest of the file is built for the baseline CPU. Such
// functions may only be reached after the haveAvx2 test.
#define VORQA_AVX2 __attribute__((target("avx2")))

// pshufb masks that spread 16 bytes of one channel over 48 interleaved RGB bytes.
struct InterleaveMasks {
    // _mm_load_si128 needs 16-byte alignment; as each row is 16 bytes long, aligning the array
    // aligns every row.
    alignas(16) std::uint8_t m[3][3][16]; // [output block][channel][byte]
};
constexpr InterleaveMasks makeInterleaveMasks()
{
    InterleaveMasks t{};
    for (int o = 0; o < 3; ++o) {
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < 16; ++j) {
                const int at = 16 * o + j;
                // Output byte 16, the first of block 1, has 16 % 3 = 1 and 16 / 3 = 5, so it takes
                // green sample 5. The red and blue masks hold 0x80 there, for which pshufb writes
                // zero, so the three shuffles can be merged by OR.
                t.m[o][c][j] = static_cast<std::uint8_t>(at % 3 == c ? at / 3 : 0x80);
            }
        }
    }
    return t;
}
constexpr InterleaveMasks interleave = makeInterleaveMasks();

VORQA_AVX2 inline void storeRgb16(std::uint8_t* out, __m128i r, __m128i g, __m128i b)
{
    for (int o = 0; o < 3; ++o) {
        const __m128i v = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(r, _mm_load_si128(reinterpret_cast<const __m128i*>(interleave.m[o][0]))),
                         _mm_shuffle_epi8(g, _mm_load_si128(reinterpret_cast<const __m128i*>(interleave.m[o][1])))),
            _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(interleave.m[o][2]))));
        // The three stores cover exactly 48 bytes, so a group that ends at the row's last pixel
        // does not run over.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * o), v);
    }
}

// 16 luma samples plus their chroma terms (16-bit lanes) to 48 RGB bytes; packus clamps to
// 0..255 exactly as the clip table does.
VORQA_AVX2 inline __m128i bytes(__m256i v)
{
    const __m256i packed = _mm256_packus_epi16(v, v); // lane order: 0-7 0-7 | 8-15 8-15
    // Selector 0x08 puts quadwords 0 and 2 next to each other, which brings samples 0..15 back in
    // order.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

VORQA_AVX2 inline void storeYcc16(std::uint8_t* out, __m256i y, __m256i red, __m256i green, __m256i blue)
{
    // Luma is at most 255 and the chroma offsets stay within -227..225, so the 16-bit sums cannot
    // overflow before the clamp.
    storeRgb16(out, bytes(_mm256_add_epi16(y, red)), bytes(_mm256_add_epi16(y, green)), bytes(_mm256_add_epi16(y, blue)));
}

// The chroma terms of 16 chroma samples: red, green and blue offsets as 16-bit lanes.
VORQA_AVX2 inline void chromaTerms16(const std::uint8_t* cb, const std::uint8_t* cr, __m256i& red, __m256i& green,
                                     __m256i& blue)
{
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i b = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), bias);
    const __m256i r = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), bias);
    // (c x k) >> 8 as the high half of (c << 8) x k: exact for c in -128..127.
    red = _mm256_mulhi_epi16(_mm256_slli_epi16(r, 8), _mm256_set1_epi16(359));
    // c << 8 spans -32768..32512 and so just fits a signed lane. For cb = 255, (32512 * 454) >> 16
    // is 225, the same as (127 * 454) >> 8.
    blue = _mm256_mulhi_epi16(_mm256_slli_epi16(b, 8), _mm256_set1_epi16(454));
    // The unpack below puts cb in the low word and cr in the high word of each 32-bit lane, so the
    // weights must be packed in that order.
    const __m256i weights = _mm256_set1_epi32(static_cast<int>((std::uint32_t(std::uint16_t(-183)) << 16) | std::uint16_t(-88)));
    // madd adds both products in 32 bits before the shift, which matches the scalar rounding of
    // green.
    const __m256i low = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, r), weights), 8);
    const __m256i high = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, r), weights), 8);
    // Unpack and pack both work within 128-bit halves, so the samples come back in their original
    // order. The values are far too small to saturate.
    green = _mm256_packs_epi32(low, high);
}

// Each chroma term of 16 doubled for two neighbouring pixels: the first or the second 16.
VORQA_AVX2 inline __m256i twice(__m256i v, int upper)
{
    // Both unpacks work within 128-bit halves: low holds samples 0-3 and 8-11 doubled, high holds
    // 4-7 and 12-15. Selector 0x20 joins the lower halves into samples 0-7, and 0x31 joins the
    // upper halves into 8-15.
    const __m256i low = _mm256_unpacklo_epi16(v, v), high = _mm256_unpackhi_epi16(v, v);
    return upper ? _mm256_permute2x128_si256(low, high, 0x31) : _mm256_permute2x128_si256(low, high, 0x20);
}

VORQA_AVX2 inline __m256i luma16(const std::uint8_t* y)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
}

// The leading pixels of yccRows in whole groups; returns how many it wrote.
VORQA_AVX2 std::int64_t yccRowsAvx2(const std::uint8_t* luma0, const std::uint8_t* luma1, const std::uint8_t* cb,
                                    const std::uint8_t* cr, int chromaShift, std::int64_t w, std::uint8_t* out0,
                                    std::uint8_t* out1)
{
    std::int64_t x = 0;
    __m256i red, green, blue;
    if (chromaShift == 0) {
        // A group starts only if it fits in w completely, so no load or store passes the end of
        // the row; the caller converts what is left.
        for (; x + 16 <= w; x += 16) {
            chromaTerms16(cb + x, cr + x, red, green, blue);
            storeYcc16(out0 + 3 * x, luma16(luma0 + x), red, green, blue);
            if (out1) storeYcc16(out1 + 3 * x, luma16(luma1 + x), red, green, blue);
        }
        return x;
    }
    // Sixteen chroma samples serve 32 pixels. The returned count is thus a multiple of 32 and
    // even, which the scalar pair loop in yccRows relies on.
    for (; x + 32 <= w; x += 32) {
        chromaTerms16(cb + x / 2, cr + x / 2, red, green, blue);
        for (int half = 0; half < 2; ++half) {
            const __m256i r = twice(red, half), g = twice(green, half), b = twice(blue, half);
            const std::int64_t at = x + 16 * half;
            storeYcc16(out0 + 3 * at, luma16(luma0 + at), r, g, b);
            if (out1) storeYcc16(out1 + 3 * at, luma16(luma1 + at), r, g, b);
        }
    }
    return x;
}

const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif

// A row of ycc into contiguous RGB, full-resolution luma, chroma at full or half width; with a
// second luma row (two output rows on one chroma row) both are written from one chroma pass.
void yccRows(const std::uint8_t* luma0, const std::uint8_t* luma1, const std::uint8_t* cb, const std::uint8_t* cr,
             int chromaShift, std::int64_t w, std::uint8_t* out0, std::uint8_t* out1)
{
    // Pixels the vector code has finished; the scalar loops carry on from there and do the whole
    // row when it stays 0.
    std::int64_t done = 0;
#if defined(__x86_64__)
    if (haveAvx2 && !yccScalarOnly) done = yccRowsAvx2(luma0, luma1, cb, cr, chromaShift, w, out0, out1);
#endif
    if (chromaShift == 0) {
        for (std::int64_t x = done; x < w; ++x) {
            const int red = chroma.red[cr[x]], blue = chroma.blue[cb[x]];
            const int green = (chroma.greenCb[cb[x]] + chroma.greenCr[cr[x]]) >> 8;
            putYcc(out0 + 3 * x, luma0[x], red, green, blue);
            if (out1) putYcc(out1 + 3 * x, luma1[x], red, green, blue);
        }
        return;
    }
    const std::int64_t pairs = w / 2;
    // done is even here, so done / 2 is exactly the first chroma sample not yet used.
    for (std::int64_t i = done / 2; i < pairs; ++i) {
        const int red = chroma.red[cr[i]], blue = chroma.blue[cb[i]];
        const int green = (chroma.greenCb[cb[i]] + chroma.greenCr[cr[i]]) >> 8;
        putYcc(out0 + 6 * i, luma0[2 * i], red, green, blue);
        putYcc(out0 + 6 * i + 3, luma0[2 * i + 1], red, green, blue);
        if (out1) {
            putYcc(out1 + 6 * i, luma1[2 * i], red, green, blue);
            putYcc(out1 + 6 * i + 3, luma1[2 * i + 1], red, green, blue);
        }
    }
    // The last pixel of an odd row has a chroma sample to itself: for w = 5, pixel 4 uses sample
    // 2.
    if (w % 2 != 0) {
        const std::int64_t x = w - 1, c = x >> 1;
        const int red = chroma.red[cr[c]], blue = chroma.blue[cb[c]];
        const int green = (chroma.greenCb[cb[c]] + chroma.greenCr[cr[c]]) >> 8;
        putYcc(out0 + 3 * x, luma0[x], red, green, blue);
        if (out1) putYcc(out1 + 3 * x, luma1[x], red, green, blue);
    }
}

} // namespace

JpegImageWriter::JpegImageWriter(const JpegData& data) : data_(data)
{
    const JpegFrame& frame = data.frame();
    width_ = frame.samplesPerLine;
    height_ = frame.scanLines;
    // A missing orientation becomes 0 and takes the default case below, the same as upright.
    const std::int64_t o = data.exif().orientation().value_or(0);
    // Orientations 5 to 8 include a quarter turn or a transpose, so the output's width is the
    // source's height.
    const bool turned = o >= 5 && o <= 8;
    image = Image(static_cast<std::uint32_t>(turned ? height_ : width_),
                  static_cast<std::uint32_t>(turned ? width_ : height_), 3);
    // The pixels are stored already turned, so the orientation tag has to go, or a viewer that
    // honours it would turn the image again.
    ExifBlob exif = data.exif();
    if (exif.isValid()) {
        exif.removeOrientation();
        image.exif = std::move(exif);
    }
    image.iccProfile = data.iccProfile();
    const std::int64_t S = static_cast<std::int64_t>(image.rowStride());
    const std::int64_t w = width_, h = height_;
    // Source pixel (x, y) lands at byte _start + x * _xStep + y * _yStep. For orientation 6 and a
    // 20x10 source, the output is 10 wide: pixel (0, 0) goes to byte 27, the right end of the top
    // row, x moves down by one stride and y moves left by one pixel.
    switch (o) {
    case 2: _start = (w - 1) * 3, _xStep = -3, _yStep = S; break;
    case 3: _start = (h - 1) * S + (w - 1) * 3, _xStep = -3, _yStep = -S; break;
    case 4: _start = (h - 1) * S, _xStep = 3, _yStep = -S; break;
    case 5: _start = 0, _xStep = S, _yStep = 3; break;
    case 6: _start = (h - 1) * 3, _xStep = S, _yStep = -3; break;
    case 7: _start = (w - 1) * S + (h - 1) * 3, _xStep = -S, _yStep = -3; break;
    case 8: _start = (w - 1) * S, _xStep = -S, _yStep = 3; break;
    default: _start = 0, _xStep = 3, _yStep = S; break;
    }
}

// Converts source rows first up to but not including end. Rows are counted in the stored
// orientation, not in that of the output image.
void JpegImageWriter::writeRows(std::int64_t first, std::int64_t end)
{
    const auto& components = data_.componentData();
    const std::size_t n = components.size();
    ColourMode mode;
    const auto& adobe = data_.adobe();
    // Three components are YCbCr unless an Adobe segment carries a transform code other than 1.
    // With four, that code is the only thing that separates YCCK from CMYK, so the segment is
    // required.
    if (n == 1) mode = ColourMode::gray;
    else if (n == 3) mode = !adobe || adobe->transformCode == 1 ? ColourMode::ycc : ColourMode::rgb;
    else if (n == 4) {
        if (!adobe) throw ImageException("Unsupported color mode (4 components)");
        mode = adobe->transformCode != 0 ? ColourMode::ycck : ColourMode::cmyk;
    } else {
        throw ImageException("Unsupported color mode");
    }
    std::uint8_t* const out = image.data();
    const std::int64_t w = width_;
    std::array<const std::uint8_t*, 4> line{};
    std::array<int, 4> hs{};
    // Lines of source row y for every component; every line and byte the row reads must exist
    // (sampling factors of 3 leave gaps).
    auto linesOf = [&](std::int64_t y, std::array<const std::uint8_t*, 4>& into) {
        for (std::size_t c = 0; c < n; ++c) {
            const ComponentData& cd = components[c];
            const std::size_t index = static_cast<std::size_t>(y >> cd.vShift);
            // Checking the row's last sample here lets the conversion loops index the lines
            // without tests of their own. With hShift 1 and w = 5, the line must hold at least 3
            // samples.
            if (y < 0 || index >= cd.lines.size() || cd.lines[index] == nullptr ||
                static_cast<std::size_t>((w - 1) >> cd.hShift) >= cd.lineLength) {
                throw std::out_of_range("JPEG sample row " + std::to_string(y) + " of component " +
                                        std::to_string(c) + " is missing");
            }
            into[c] = cd.lines[index];
            hs[c] = cd.hShift;
        }
    };
    // Rows are made contiguous, straight in the image when upright, else in a row buffer that
    // is then scattered along the orientation's steps.
    const bool upright = _xStep == 3;
    // Two rows, since a fast pair converts both before scattering them. An _xStep of 3 also covers
    // orientation 4, where rows run bottom to top but each one is still contiguous.
    std::vector<std::uint8_t> rowBuffer(upright ? 0 : static_cast<std::size_t>(w) * 3 * 2);
    auto rowTarget = [&](std::int64_t y, int which) {
        return upright ? out + _start + y * _yStep : rowBuffer.data() + which * w * 3;
    };
    auto scatter = [&](std::int64_t y, int which) {
        if (upright) return;
        const std::uint8_t* from = rowBuffer.data() + which * w * 3;
        std::int64_t pos = _start + y * _yStep;
        for (std::int64_t x = 0; x < w; ++x, pos += _xStep, from += 3) {
            out[pos] = from[0], out[pos + 1] = from[1], out[pos + 2] = from[2];
        }
    };
    // yccRows takes one chroma shift of 0 or 1 for both chroma components and reads luma
    // unshifted. Equal vertical shifts make the two chroma lines advance together.
    const bool fastYcc = mode == ColourMode::ycc && components[0].hShift == 0 && components[1].hShift == components[2].hShift &&
                         components[1].hShift <= 1 && components[1].vShift == components[2].vShift;
    for (std::int64_t y = first; y < end; ++y) {
        linesOf(y, line);
        if (fastYcc) {
            // Two output rows on the same chroma rows are converted together.
            std::array<const std::uint8_t*, 4> next{};
            bool pair = false;
            if (y + 1 < end) {
                // This also checks row y + 1, so a missing line throws before either row of the
                // pair is written.
                linesOf(y + 1, next);
                // Equal pointers mean that both rows share their chroma lines, as in 4:2:0. Where
                // chroma has full height the rows are converted one at a time.
                pair = next[1] == line[1] && next[2] == line[2];
            }
            yccRows(line[0], pair ? next[0] : nullptr, line[1], line[2], hs[1], w, rowTarget(y, 0),
                    pair ? rowTarget(y + 1, 1) : nullptr);
            scatter(y, 0);
            if (pair) {
                scatter(y + 1, 1);
                // Row y + 1 is done as well; the loop's own increment then moves past the pair.
                ++y;
            }
            continue;
        }
        std::uint8_t* const row = rowTarget(y, 0);
        switch (mode) {
        case ColourMode::gray:
            if (hs[0] == 0) {
                for (std::int64_t x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = line[0][x];
            } else {
                for (std::int64_t x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = line[0][x >> hs[0]];
            }
            break;
        // Reached only for layouts that fastYcc excludes, such as chroma shifted by 2 or a
        // subsampled luma.
        case ColourMode::ycc:
            for (std::int64_t x = 0; x < w; ++x) {
                const Rgb p = ycc(line[0][x >> hs[0]], line[1][x >> hs[1]], line[2][x >> hs[2]]);
                row[3 * x] = p.r, row[3 * x + 1] = p.g, row[3 * x + 2] = p.b;
            }
            break;
        case ColourMode::rgb:
            for (std::int64_t x = 0; x < w; ++x) {
                row[3 * x] = line[0][x >> hs[0]], row[3 * x + 1] = line[1][x >> hs[1]], row[3 * x + 2] = line[2][x >> hs[2]];
            }
            break;
        // The converted RGB is inverted and then scaled by the fourth component. The shift divides
        // by 256, not 255, so r = 55 with k = 255 gives (200 * 255) >> 8 = 199.
        case ColourMode::ycck:
            for (std::int64_t x = 0; x < w; ++x) {
                const Rgb p = ycc(line[0][x >> hs[0]], line[1][x >> hs[1]], line[2][x >> hs[2]]);
                const int k = line[3][x >> hs[3]];
                row[3 * x] = std::uint8_t(((255 - p.r) * k) >> 8);
                row[3 * x + 1] = std::uint8_t(((255 - p.g) * k) >> 8);
                row[3 * x + 2] = std::uint8_t(((255 - p.b) * k) >> 8);
            }
            break;
        // The samples are multiplied as stored, so larger values come out lighter: 200 with k =
        // 128 gives 100.
        case ColourMode::cmyk:
            for (std::int64_t x = 0; x < w; ++x) {
                const int k = line[3][x >> hs[3]];
                row[3 * x] = std::uint8_t((line[0][x >> hs[0]] * k) >> 8);
                row[3 * x + 1] = std::uint8_t((line[1][x >> hs[1]] * k) >> 8);
                row[3 * x + 2] = std::uint8_t((line[2][x >> hs[2]] * k) >> 8);
            }
            break;
        }
        // Does nothing when upright, because the row was then converted straight into the image.
        scatter(y, 0);
    }
}

Image getImageFromJpeg(const JpegData& data)
{
    JpegImageWriter writer(data);
    writer.writeRows(0, data.frame().scanLines);
    // The writer is about to go out of scope, so the pixels are moved out of it, not copied.
    return std::move(writer.image);
}

} // namespace vorqa
