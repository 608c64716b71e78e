/*
 * Converts decoded JPEG component lines into 3-channel pixels. The constructor turns the EXIF
 * orientation into a start offset and two byte steps; writeRows then walks the source in its own
 * row order and lets those steps carry each pixel to its turned place. The colour conversion is
 * picked from the component count and the Adobe marker, and subsampled components are repeated by
 * shifting the coordinates. getImageFromJpeg runs both stages over the whole frame and hands out
 * the image.
 */
#include "codec_guards/reference/jpeg_image_writer.h"

#include "codec_guards/reference/jpeg_decoder.h"
#include "platform/errors.h"

#include <array>
#include <stdexcept>
#include <string>

namespace vorqa::reference {
namespace {

// Clamps s in -256..511 to 0..255 as entry s + 256.
constexpr std::array<std::uint8_t, 768> makeClip()
{
    std::array<std::uint8_t, 768> t{};
    for (int i = 0; i < 768; ++i) t[i] = static_cast<std::uint8_t>(i < 256 ? 0 : i < 512 ? i - 256 : 255);
    return t;
}
constexpr std::array<std::uint8_t, 768> _clip = makeClip();

// There is no bounds check, so v must lie in -256..511: 300 reads entry 556 and gives 255.
inline std::uint8_t clip(int v) { return _clip[static_cast<std::size_t>(v + 256)]; }

struct Rgb {
    std::uint8_t r, g, b;
};

// Every YCbCr triple maps inside the clamp table's range (-227..480).
inline Rgb ycc(int y, int cb, int cr)
{
    // Chroma is centred on 128, so cb = cr = 128 leaves all three channels equal to y. The factors
    // are scaled by 256, which the shift by 8 removes: y = 100 and cr = 228 give red 100 + (35900
    // >> 8) = 240.
    cb -= 128;
    cr -= 128;
    return {clip(y + ((359 * cr) >> 8)), clip(y + ((-88 * cb - 183 * cr) >> 8)), clip(y + ((454 * cb) >> 8))};
}

enum class ColourMode { gray, ycc, rgb, ycck, cmyk };

} // namespace

// Keeps a reference to data, which must outlive the writer.
JpegImageWriter::JpegImageWriter(const JpegData& data) : data_(data)
{
    const JpegFrame& frame = data.frame();
    width_ = frame.samplesPerLine;
    height_ = frame.scanLines;
    const std::int64_t o = data.exif().orientation().value_or(0);
    // Orientations 5 to 8 swap the axes, so the image is allocated with width and height
    // exchanged. A missing orientation becomes 0 and is placed like 1.
    const bool turned = o >= 5 && o <= 8;
    image = Image(static_cast<std::uint32_t>(turned ? height_ : width_),
                  static_cast<std::uint32_t>(turned ? width_ : height_), 3);
    ExifBlob exif = data.exif();
    // The pixels are stored already turned, so the tag is dropped from this copy; left in, it
    // would make a viewer turn the image a second time.
    if (exif.isValid()) {
        exif.removeOrientation();
        image.exif = std::move(exif);
    }
    image.iccProfile = data.iccProfile();
    const std::int64_t S = static_cast<std::int64_t>(image.rowStride());
    const std::int64_t w = width_, h = height_;
    // Source pixel (x, y) starts at byte _start + x * _xStep + y * _yStep. With orientation 6,
    // pixel (0, 0) lands in output row 0 at column h - 1; a step right in the source goes one
    // output row down, a step down goes one column left.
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

void JpegImageWriter::writeRows(std::int64_t first, std::int64_t end)
{
    const auto& components = data_.componentData();
    const std::size_t n = components.size();
    ColourMode mode;
    const auto& adobe = data_.adobe();
    // Three components count as YCbCr unless an Adobe marker carries a transform code other than
    // 1. Four are refused without the marker, because its code is what tells YCCK from CMYK here.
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
    for (std::int64_t y = first; y < end; ++y) {
        // Every line and byte this row reads must exist: sampling factors of 3 leave gaps.
        for (std::size_t c = 0; c < n; ++c) {
            const ComponentData& cd = components[c];
            const std::size_t index = static_cast<std::size_t>(y >> cd.vShift);
            if (y < 0 || index >= cd.lines.size() || cd.lines[index] == nullptr ||
                static_cast<std::size_t>((w - 1) >> cd.hShift) >= cd.lineLength) {
                throw std::out_of_range("JPEG sample row " + std::to_string(y) + " of component " +
                                        std::to_string(c) + " is missing");
            }
            line[c] = cd.lines[index];
            hs[c] = cd.hShift;
        }
        // Computed from y rather than carried over, so a call may begin at any row.
        std::int64_t pos = _start + y * _yStep;
        switch (mode) {
        case ColourMode::gray:
            for (std::int64_t x = 0; x < w; ++x, pos += _xStep) {
                const std::uint8_t g = line[0][x >> hs[0]];
                out[pos] = out[pos + 1] = out[pos + 2] = g;
            }
            break;
        case ColourMode::ycc:
            for (std::int64_t x = 0; x < w; ++x, pos += _xStep) {
                const Rgb p = ycc(line[0][x >> hs[0]], line[1][x >> hs[1]], line[2][x >> hs[2]]);
                out[pos] = p.r, out[pos + 1] = p.g, out[pos + 2] = p.b;
            }
            break;
        case ColourMode::rgb:
            for (std::int64_t x = 0; x < w; ++x, pos += _xStep) {
                out[pos] = line[0][x >> hs[0]], out[pos + 1] = line[1][x >> hs[1]], out[pos + 2] = line[2][x >> hs[2]];
            }
            break;
        case ColourMode::ycck:
            for (std::int64_t x = 0; x < w; ++x, pos += _xStep) {
                const Rgb p = ycc(line[0][x >> hs[0]], line[1][x >> hs[1]], line[2][x >> hs[2]]);
                // The converted colour is inverted before it is scaled by k. The shift divides by
                // 256, so the brightest result is 255 * 255 >> 8 = 254.
                const int k = line[3][x >> hs[3]];
                out[pos] = std::uint8_t(((255 - p.r) * k) >> 8);
                out[pos + 1] = std::uint8_t(((255 - p.g) * k) >> 8);
                out[pos + 2] = std::uint8_t(((255 - p.b) * k) >> 8);
            }
            break;
        case ColourMode::cmyk:
            for (std::int64_t x = 0; x < w; ++x, pos += _xStep) {
                const int k = line[3][x >> hs[3]];
                // Unlike YCCK, the samples are scaled by k without inversion.
                out[pos] = std::uint8_t((line[0][x >> hs[0]] * k) >> 8);
                out[pos + 1] = std::uint8_t((line[1][x >> hs[1]] * k) >> 8);
                out[pos + 2] = std::uint8_t((line[2][x >> hs[2]] * k) >> 8);
            }
            break;
        }
    }
}

Image getImageFromJpeg(const JpegData& data)
{
    JpegImageWriter writer(data);
    writer.writeRows(0, data.frame().scanLines);
    return std::move(writer.image);
}

} // namespace vorqa::reference
