/*
 * Resizes, crops, turns and mirrors images, moving whole bytes where a pixel fills whole bytes and
 * single samples where it does not; bytesPerPixel returns 0 for the second kind. copyResize works
 * in upright coordinates, either through OrientedSource, which reads the stored frame as if
 * turned, or after bakeOrientation has turned it, and a turned frame loses its orientation tag.
 * Crops, rotations and flips work on the stored frame and leave the tag alone. Functions that
 * return an Image leave their source untouched, while the flips change theirs in place.
 */
#include "codec_guards/image_transform.h"

#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vorqa {
namespace {

double maxValue(const Image& image) { return double((1u << image.bitsPerChannel()) - 1); }

// A new image of the source's kind (format, channels, palette, metadata) and the given size.
Image sameKind(const Image& source, std::uint32_t width, std::uint32_t height)
{
    Image out(width, height, source.channels(), source.format());
    out.palette = source.palette;
    out.exif = source.exif;
    out.iccProfile = source.iccProfile;
    out.textEntries = source.textEntries;
    return out;
}

// No usable tag reads as 1, upright. A number outside 1 to 8 passes through, and callers treat it
// as upright too.
std::int64_t orientationOf(const Image& image)
{
    try {
        return image.exif.orientation().value_or(1);
    } catch (const ImageException&) {
        return 1; // an orientation that is no number turns nothing
    }
}

// Reads a stored frame as if it were upright already.
struct OrientedSource {
    const std::uint8_t* bytes;
    // The pixel at upright (x, y) is base + y * rowStep + x * columnStep bytes in. Signed, because
    // mirrored and turned frames are walked backwards.
    std::int64_t bpp, width, height, base, columnStep, rowStep;

    OrientedSource(const Image& image, std::int64_t o)
    {
        bytes = image.data();
        bpp = bytesPerPixel(image);
        const std::int64_t s = static_cast<std::int64_t>(image.rowStride());
        const std::int64_t W = image.width(), H = image.height(), b = bpp;
        width = orientedWidth(image, o);
        height = orientedHeight(image, o);
        // Base is the stored corner that lands top left. For orientation 6 with W = 3, H = 2 and
        // one byte per pixel, base is 3, columnStep -3 and rowStep 1: upright row 0 reads bytes 3
        // and 0, the left column from the bottom up. These cases must agree with bakeOrientation.
        switch (o) {
        case 2: base = b * (W - 1), columnStep = -b, rowStep = s; break;
        case 3: base = b * (W - 1) + s * (H - 1), columnStep = -b, rowStep = -s; break;
        case 4: base = s * (H - 1), columnStep = b, rowStep = -s; break;
        case 5: base = 0, columnStep = s, rowStep = b; break;
        case 6: base = s * (H - 1), columnStep = -s, rowStep = b; break;
        case 7: base = b * (W - 1) + s * (H - 1), columnStep = -s, rowStep = -b; break;
        case 8: base = b * (W - 1), columnStep = s, rowStep = -b; break;
        default: base = 0, columnStep = b, rowStep = s; break;
        }
    }
    std::int64_t row(std::int64_t y) const { return base + y * rowStep; }
    const std::uint8_t* pixel(std::int64_t x, std::int64_t y) const { return bytes + row(y) + x * columnStep; }
};

struct Axis {
    std::vector<std::int64_t> index; // nearest
    std::vector<std::int64_t> i0, i1; // linear: neighbours; average: box [i0, i1)
    std::vector<double> f;            // fraction
};

// The Catmull-Rom curve, at p1 for t = 0 and at p2 for t = 1. It can leave the range of its
// inputs: 0, 255, 255, 0 at t = 0.5 gives 286.875, so results are clamped before they are stored.
double cubicKernel(double p0, double p1, double p2, double p3, double t)
{
    return p1 + 0.5 * (t * (p2 - p0) + t * t * (2 * p0 - 5 * p1 + 4 * p2 - p3) + t * t * t * (3 * p1 - 3 * p2 + p3 - p0));
}

// One axis's sampling positions, computed once per call.
Axis makeAxis(std::int64_t source, std::int64_t target, double scale, Interpolation interpolation)
{
    Axis a;
    a.index.resize(static_cast<std::size_t>(target));
    a.i0.resize(static_cast<std::size_t>(target));
    a.i1.resize(static_cast<std::size_t>(target));
    a.f.resize(static_cast<std::size_t>(target));
    for (std::int64_t x = 0; x < target; ++x) {
        const auto i = static_cast<std::size_t>(x);
        a.index[i] = source * x / target;
        const double position = double(x) * scale;
        // The clamp keeps rounding in x * scale from reaching past the last source pixel.
        const std::int64_t x0 = std::min<std::int64_t>(static_cast<std::int64_t>(position), source - 1);
        a.f[i] = position - double(x0);
        if (interpolation == Interpolation::average) {
            // The box runs to where the next one starts: 5 source pixels for 2 targets have scale
            // 2.5 and boxes [0, 2) and [2, 5).
            std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(double(x + 1) * scale), source);
            // When enlarging, a box can come out empty: with scale 0.5, target 0 would get [0, 0).
            // One pixel keeps the area from being 0 in the division later.
            if (x1 <= x0) x1 = x0 + 1;
            a.i0[i] = x0;
            a.i1[i] = x1;
        } else {
            a.i0[i] = x0;
            a.i1[i] = std::min<std::int64_t>(x0 + 1, source - 1);
        }
    }
    return a;
}

// Returns false before anything is written when the layout does not suit, so that the caller can
// fall back on resizePixels. Positions in xs and ys are upright; src maps them to stored bytes.
bool resizeBytes(const Image& source, Image& dest, Interpolation interpolation, const Axis& xs, const Axis& ys,
                 std::int64_t orientation)
{
    if (!canResizeBytes(source, interpolation)) return false;
    const OrientedSource src(source, orientation);
    const std::int64_t b = src.bpp;
    if (interpolation == Interpolation::nearest) {
        // Nearest moves pixels without reading them, so equal size is enough and palette indexes
        // and 16-bit samples pass too.
        if (bytesPerPixel(dest) != static_cast<std::uint32_t>(b)) return false;
    } else if (dest.format() != SampleFormat::uint8 || dest.channels() != source.channels()) {
        return false;
    }
    const std::int64_t W = dest.width(), H = dest.height();
    for (std::int64_t y = 0; y < H; ++y) {
        std::uint8_t* out = dest.row(static_cast<std::size_t>(y));
        const auto yi = static_cast<std::size_t>(y);
        for (std::int64_t x = 0; x < W; ++x, out += b) {
            const auto xi = static_cast<std::size_t>(x);
            switch (interpolation) {
            case Interpolation::nearest:
                std::memcpy(out, src.pixel(xs.index[xi], ys.index[yi]), static_cast<std::size_t>(b));
                break;
            case Interpolation::linear: {
                const std::uint8_t* p00 = src.pixel(xs.i0[xi], ys.i0[yi]);
                const std::uint8_t* p01 = src.pixel(xs.i1[xi], ys.i0[yi]);
                const std::uint8_t* p10 = src.pixel(xs.i0[xi], ys.i1[yi]);
                const std::uint8_t* p11 = src.pixel(xs.i1[xi], ys.i1[yi]);
                const double fx = xs.f[xi], fy = ys.f[yi];
                for (std::int64_t c = 0; c < b; ++c) {
                    // A weighted mean of the four, so it stays within their range and needs no
                    // clamp. With 10, 20, 30, 40 and both fractions 0.5 it is 5 + 10 + 10 = 25.
                    const double v = (p01[c] - p00[c] + (p11[c] + p00[c] - p10[c] - p01[c]) * fy) * fx + p00[c] +
                                     (p10[c] - p00[c]) * fy;
                    out[c] = static_cast<std::uint8_t>(static_cast<std::int64_t>(v));
                }
                break;
            }
            case Interpolation::cubic: {
                const std::int64_t x0 = xs.i0[xi], y0 = ys.i0[yi];
                const double fx = xs.f[xi], fy = ys.f[yi];
                for (std::int64_t c = 0; c < b; ++c) {
                    // One value per source row, interpolated along x first; the second kernel then
                    // runs down these four.
                    double rows[4];
                    for (int j = 0; j < 4; ++j) {
                        const std::int64_t ty = y0 - 1 + j;
                        double taps[4];
                        for (int i = 0; i < 4; ++i) {
                            const std::int64_t tx = x0 - 1 + i;
                            // A tap outside the source takes the centre pixel, not the nearest
                            // edge pixel. The limits are the upright sides.
                            const bool valid = tx >= 0 && tx < src.width && ty >= 0 && ty < src.height;
                            taps[i] = valid ? src.pixel(tx, ty)[c] : src.pixel(x0, y0)[c];
                        }
                        rows[j] = cubicKernel(taps[0], taps[1], taps[2], taps[3], fx);
                    }
                    // The kernel can overshoot, and converting an out-of-range double to a byte is
                    // undefined.
                    const double v = std::clamp(cubicKernel(rows[0], rows[1], rows[2], rows[3], fy), 0.0, 255.0);
                    out[c] = static_cast<std::uint8_t>(v);
                }
                break;
            }
            case Interpolation::average: {
                const std::int64_t x0 = xs.i0[xi], x1 = xs.i1[xi], y0 = ys.i0[yi], y1 = ys.i1[yi];
                const double factor = 1.0 / double((x1 - x0) * (y1 - y0));
                std::int64_t sum[4] = {0, 0, 0, 0}; // 64-bit: one box may cover the whole source
                for (std::int64_t sy = y0; sy < y1; ++sy) {
                    for (std::int64_t sx = x0; sx < x1; ++sx) {
                        const std::uint8_t* p = src.pixel(sx, sy);
                        for (std::int64_t c = 0; c < b; ++c) sum[c] += p[c];
                    }
                }
                for (std::int64_t c = 0; c < b; ++c) out[c] = static_cast<std::uint8_t>(static_cast<std::int64_t>(double(sum[c]) * factor));
                break;
            }
            }
        }
    }
    return true;
}

// Orientation 1 only: layouts the byte path does not cover, through the accessors.
void resizePixels(const Image& source, Image& dest, Interpolation interpolation, const Axis& xs, const Axis& ys)
{
    const std::int64_t W = dest.width(), H = dest.height();
    const std::int64_t sw = source.width(), sh = source.height();
    for (std::int64_t y = 0; y < H; ++y) {
        const auto yi = static_cast<std::size_t>(y);
        for (std::int64_t x = 0; x < W; ++x) {
            const auto xi = static_cast<std::size_t>(x);
            const auto ox = static_cast<std::uint32_t>(x), oy = static_cast<std::uint32_t>(y);
            switch (interpolation) {
            case Interpolation::nearest: {
                const auto sx = static_cast<std::uint32_t>(xs.index[xi]), sy = static_cast<std::uint32_t>(ys.index[yi]);
                // dest has the same palette, so the index itself is copied; setPixel would store a
                // colour where an index belongs. copyResize switches palette images to nearest.
                if (source.palette) setSample(dest, ox, oy, 0, getSample(source, sx, sy, 0));
                else setPixel(dest, ox, oy, getPixel(source, sx, sy));
                break;
            }
            case Interpolation::average: {
                Rgba sum;
                for (std::int64_t sy = ys.i0[yi]; sy < ys.i1[yi]; ++sy) {
                    for (std::int64_t sx = xs.i0[xi]; sx < xs.i1[xi]; ++sx) {
                        const Rgba p = getPixel(source, std::uint32_t(sx), std::uint32_t(sy));
                        sum.r += p.r, sum.g += p.g, sum.b += p.b, sum.a += p.a;
                    }
                }
                const double area = double((xs.i1[xi] - xs.i0[xi]) * (ys.i1[yi] - ys.i0[yi]));
                setPixel(dest, ox, oy, {sum.r / area, sum.g / area, sum.b / area, sum.a / area});
                break;
            }
            case Interpolation::linear: {
                const auto x0 = std::uint32_t(xs.i0[xi]), x1 = std::uint32_t(xs.i1[xi]);
                const auto y0 = std::uint32_t(ys.i0[yi]), y1 = std::uint32_t(ys.i1[yi]);
                const Rgba p00 = getPixel(source, x0, y0), p01 = getPixel(source, x1, y0);
                const Rgba p10 = getPixel(source, x0, y1), p11 = getPixel(source, x1, y1);
                const double fx = xs.f[xi], fy = ys.f[yi];
                auto mix = [&](double a00, double a01, double a10, double a11) {
                    return (a01 - a00 + (a11 + a00 - a10 - a01) * fy) * fx + a00 + (a10 - a00) * fy;
                };
                setPixel(dest, ox, oy, {mix(p00.r, p01.r, p10.r, p11.r), mix(p00.g, p01.g, p10.g, p11.g),
                                        mix(p00.b, p01.b, p10.b, p11.b), mix(p00.a, p01.a, p10.a, p11.a)});
                break;
            }
            case Interpolation::cubic: {
                const std::int64_t x0 = xs.i0[xi], y0 = ys.i0[yi];
                const double fx = xs.f[xi], fy = ys.f[yi];
                const Rgba centre = getPixel(source, std::uint32_t(x0), std::uint32_t(y0));
                double channelRows[4][4];
                for (int j = 0; j < 4; ++j) {
                    const std::int64_t ty = y0 - 1 + j;
                    Rgba taps[4];
                    for (int i = 0; i < 4; ++i) {
                        const std::int64_t tx = x0 - 1 + i;
                        const bool valid = tx >= 0 && tx < sw && ty >= 0 && ty < sh;
                        taps[i] = valid ? getPixel(source, std::uint32_t(tx), std::uint32_t(ty)) : centre;
                    }
                    channelRows[0][j] = cubicKernel(taps[0].r, taps[1].r, taps[2].r, taps[3].r, fx);
                    channelRows[1][j] = cubicKernel(taps[0].g, taps[1].g, taps[2].g, taps[3].g, fx);
                    channelRows[2][j] = cubicKernel(taps[0].b, taps[1].b, taps[2].b, taps[3].b, fx);
                    channelRows[3][j] = cubicKernel(taps[0].a, taps[1].a, taps[2].a, taps[3].a, fx);
                }
                double v[4];
                for (int c = 0; c < 4; ++c) v[c] = cubicKernel(channelRows[c][0], channelRows[c][1], channelRows[c][2], channelRows[c][3], fy);
                setPixel(dest, ox, oy, {v[0], v[1], v[2], v[3]});
                break;
            }
            }
        }
    }
}

// Moves raw samples, so palette indexes and full 16-bit values survive. Both images need the same
// format and channels.
void copyPixel(const Image& from, std::uint32_t fx, std::uint32_t fy, Image& to, std::uint32_t tx, std::uint32_t ty)
{
    for (int c = 0; c < from.channels(); ++c) setSample(to, tx, ty, c, getSample(from, fx, fy, c));
}

void swapPixels(Image& image, std::uint32_t ax, std::uint32_t ay, std::uint32_t bx, std::uint32_t by)
{
    for (int c = 0; c < image.channels(); ++c) {
        const std::uint32_t a = getSample(image, ax, ay, c);
        setSample(image, ax, ay, c, getSample(image, bx, by, c));
        setSample(image, bx, by, c, a);
    }
}

} // namespace

std::uint32_t getSample(const Image& image, std::uint32_t x, std::uint32_t y, int channel)
{
    const std::uint8_t* row = image.row(y);
    const std::size_t i = std::size_t(x) * image.channels() + channel;
    switch (image.format()) {
    case SampleFormat::uint8: return row[i];
    case SampleFormat::uint16: return reinterpret_cast<const std::uint16_t*>(row)[i];
    default: {
        const int bits = image.bitsPerChannel();
        const std::size_t bit = i * bits;
        // Bits count from the most significant end. For 2-bit samples i = 5 gives bit 10, so byte
        // 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3. As 1, 2 and 4 divide 8, a sample
        // never straddles two bytes.
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    }
}

// Takes the value as it is: bits above the sample's width are dropped, so clamping is the caller's
// job.
void setSample(Image& image, std::uint32_t x, std::uint32_t y, int channel, std::uint32_t value)
{
    std::uint8_t* row = image.row(y);
    const std::size_t i = std::size_t(x) * image.channels() + channel;
    switch (image.format()) {
    case SampleFormat::uint8: row[i] = static_cast<std::uint8_t>(value); break;
    case SampleFormat::uint16: reinterpret_cast<std::uint16_t*>(row)[i] = static_cast<std::uint16_t>(value); break;
    default: {
        const int bits = image.bitsPerChannel();
        const std::size_t bit = i * bits;
        const int shift = 8 - bits - int(bit % 8);
        const unsigned mask = ((1u << bits) - 1) << shift;
        row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
    }
    }
}

// Gives colour in the image's own range, 0 to maxValue, or 0 to 255 through a palette. Grey is
// repeated in r, g and b, and a missing alpha reads as fully opaque.
Rgba getPixel(const Image& image, std::uint32_t x, std::uint32_t y)
{
    if (image.palette) {
        const Palette& p = *image.palette;
        const std::size_t index = getSample(image, x, y, 0);
        if (index >= p.count()) return {0, 0, 0, 255};
        const std::uint8_t* e = p.entries.data() + index * std::size_t(p.channels);
        return {double(e[0]), double(e[1]), double(e[2]), p.channels == 4 ? double(e[3]) : 255.0};
    }
    const double max = maxValue(image);
    const auto s = [&](int c) { return double(getSample(image, x, y, c)); };
    switch (image.channels()) {
    case 1: return {s(0), s(0), s(0), max};
    case 2: return {s(0), s(0), s(0), s(1)};
    case 3: return {s(0), s(1), s(2), max};
    default: return {s(0), s(1), s(2), s(3)};
    }
}

// Does not look at the palette, so it is for direct colour. With one or two channels r alone is
// stored as grey, with no weighting of g and b.
void setPixel(Image& image, std::uint32_t x, std::uint32_t y, const Rgba& pixel)
{
    const double max = maxValue(image);
    const auto put = [&](int c, double v) {
        // Fractions are cut off, not rounded, so 254.9 becomes 254. NaN needs its own test because
        // clamp lets it through and converting it to an integer is undefined.
        setSample(image, x, y, c, static_cast<std::uint32_t>(std::clamp(std::trunc(std::isnan(v) ? 0.0 : v), 0.0, max)));
    };
    switch (image.channels()) {
    case 1: put(0, pixel.r); break;
    case 2: put(0, pixel.r), put(1, pixel.a); break;
    case 3: put(0, pixel.r), put(1, pixel.g), put(2, pixel.b); break;
    default: put(0, pixel.r), put(1, pixel.g), put(2, pixel.b), put(3, pixel.a); break;
    }
}

// 0 means pixels cannot be handled as whole bytes: there are none, or they are packed, as with 1
// bit times 3 channels. Two 4-bit channels do make one byte. The largest result is 8, for four
// 16-bit channels.
std::uint32_t bytesPerPixel(const Image& image)
{
    if (!image.hasPixels()) return 0;
    const std::uint64_t bits = std::uint64_t(image.bitsPerChannel()) * std::uint64_t(image.channels());
    // The stride test makes sure pixels follow each other without gaps, which rotate180 and
    // flipHorizontalVertical rely on when they run across rows.
    if (bits % 8 != 0 || image.rowStride() != bits / 8 * image.width()) return 0;
    return static_cast<std::uint32_t>(bits / 8);
}

std::int64_t orientedWidth(const Image& image, std::int64_t o)
{
    if (!image.hasPixels()) return 0;
    return o >= 5 && o <= 8 ? image.height() : image.width();
}

std::int64_t orientedHeight(const Image& image, std::int64_t o)
{
    if (!image.hasPixels()) return 0;
    return o >= 5 && o <= 8 ? image.width() : image.height();
}

// Anything but nearest calculates with the bytes, which needs 8-bit samples that are real
// intensities. A palette index is not: halfway between entries 2 and 4 lies an unrelated colour.
bool canResizeBytes(const Image& image, Interpolation interpolation)
{
    if (interpolation == Interpolation::nearest) return bytesPerPixel(image) > 0;
    return image.hasPixels() && image.format() == SampleFormat::uint8 && !image.palette;
}

// The size applies to the upright image. A side below 1 is derived from the other by aspect ratio,
// and both below 1 throws.
Image copyResize(const Image& image, std::int64_t width, std::int64_t height, Interpolation interpolation)
{
    if (width < 1) width = 0;
    if (height < 1) height = 0;
    if (width == 0 && height == 0) throw ImageException("Invalid size: neither width nor height given");
    if (image.palette) interpolation = Interpolation::nearest;
    std::int64_t orientation = orientationOf(image);
    const Image* source = &image;
    Image baked;
    // resizePixels knows nothing of orientation, so a frame the byte path cannot read turned is
    // turned for real first. Values outside 1 to 8 also go this way: their pixels are only cloned,
    // and the tag is dropped.
    if (orientation != 1 && (orientation < 2 || orientation > 8 || !canResizeBytes(image, interpolation))) {
        baked = bakeOrientation(image);
        source = &baked;
        orientation = 1;
    }
    const std::int64_t W = orientedWidth(*source, orientation), H = orientedHeight(*source, orientation);
    if (W <= 0 || H <= 0) throw ImageException("Cannot resize an empty image");
    // Ratios first, in 64-bit floating point; sides checked before any integer conversion.
    auto side = [](double v) {
        if (!std::isfinite(v) || v > double(std::numeric_limits<std::uint32_t>::max())) {
            throw ImageException("Invalid resize target");
        }
        return static_cast<std::int64_t>(std::round(v));
    };
    // At most one side is still 0. A 4000 by 3000 image asked for width 1000 gets 0.75 * 1000 =
    // 750.
    if (height == 0) height = side((double(H) / double(W)) * double(width));
    if (width == 0) width = side(double(height) * (double(W) / double(H)));
    if (width == W && height == H) return orientation == 1 ? source->clone() : bakeOrientation(*source);
    Image dest = sameKind(*source, static_cast<std::uint32_t>(std::max<std::int64_t>(width, 0)),
                          static_cast<std::uint32_t>(std::max<std::int64_t>(height, 0)));
    // A derived side can round to 0: 1000 by 1 at width 100 gives 0.1. The result then has no
    // pixels but keeps its metadata.
    if (dest.hasPixels()) {
        const Axis xs = makeAxis(W, width, double(W) / double(width), interpolation);
        const Axis ys = makeAxis(H, height, double(H) / double(height), interpolation);
        if (!resizeBytes(*source, dest, interpolation, xs, ys, orientation)) resizePixels(*source, dest, interpolation, xs, ys);
    }
    // The pixels are upright now; a tag left in place would make a viewer turn them again.
    if (orientation != 1) dest.exif.removeOrientation();
    return dest;
}

// The rectangle refers to the stored frame, not the upright one, and has to lie wholly inside it;
// nothing is cut to fit.
Image copyCrop(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
{
    const std::int64_t W = image.width(), H = image.height();
    // Comparing x with W - width instead of adding x and width avoids overflow for huge arguments.
    if (!image.hasPixels() || width < 1 || height < 1 || x < 0 || y < 0 || x > W - width || y > H - height) {
        throw ImageException("Invalid crop rectangle");
    }
    Image out = sameKind(image, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const std::uint32_t b = bytesPerPixel(image);
    if (b > 0) {
        for (std::int64_t row = 0; row < height; ++row) {
            std::memcpy(out.row(static_cast<std::size_t>(row)),
                        image.row(static_cast<std::size_t>(y + row)) + static_cast<std::size_t>(x) * b,
                        static_cast<std::size_t>(width) * b);
        }
    } else {
        // A packed crop may start in the middle of a byte, so samples are moved singly.
        for (std::int64_t row = 0; row < height; ++row)
            for (std::int64_t column = 0; column < width; ++column)
                copyPixel(image, std::uint32_t(x + column), std::uint32_t(y + row), out, std::uint32_t(column),
                          std::uint32_t(row));
    }
    return out;
}

// Turns clockwise, with the sides swapped: row y of the result is column y of the source read from
// the bottom up.
Image rotate90(const Image& image)
{
    const std::uint32_t W = image.width(), H = image.height();
    Image out = sameKind(image, H, W);
    const std::uint32_t b = bytesPerPixel(image);
    if (b > 0 && b == bytesPerPixel(out)) {
        const std::size_t s = image.rowStride();
        for (std::uint32_t y = 0; y < W; ++y) {
            std::uint8_t* d = out.row(y);
            const std::uint8_t* p = image.data() + std::size_t(H - 1) * s + std::size_t(y) * b;
            for (std::uint32_t x = 0; x < H; ++x, d += b, p -= s) std::memcpy(d, p, b);
        }
    } else {
        for (std::uint32_t y = 0; y < W; ++y)
            for (std::uint32_t x = 0; x < H; ++x) copyPixel(image, y, H - 1 - x, out, x, y);
    }
    return out;
}

Image rotate180(const Image& image)
{
    const std::uint32_t W = image.width(), H = image.height();
    Image out = sameKind(image, W, H);
    const std::uint32_t b = bytesPerPixel(image);
    if (b > 0 && b == bytesPerPixel(out)) {
        // Rows have no gaps, so the whole image is one run of n pixels to reverse. In a 3 by 2
        // image pixel 0 comes from 5 and pixel 4 from 1.
        const std::uint64_t n = std::uint64_t(W) * H;
        for (std::uint64_t k = 0; k < n; ++k) std::memcpy(out.data() + k * b, image.data() + (n - 1 - k) * b, b);
    } else {
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) copyPixel(image, W - 1 - x, H - 1 - y, out, x, y);
    }
    return out;
}

// Turns a quarter counterclockwise: row y of the result is column W - 1 - y of the source read
// from the top down.
Image rotate270(const Image& image)
{
    const std::uint32_t W = image.width(), H = image.height();
    Image out = sameKind(image, H, W);
    const std::uint32_t b = bytesPerPixel(image);
    if (b > 0 && b == bytesPerPixel(out)) {
        const std::size_t s = image.rowStride();
        for (std::uint32_t y = 0; y < W; ++y) {
            std::uint8_t* d = out.row(y);
            const std::uint8_t* p = image.data() + std::size_t(W - 1 - y) * b;
            for (std::uint32_t x = 0; x < H; ++x, d += b, p += s) std::memcpy(d, p, b);
        }
    } else {
        for (std::uint32_t y = 0; y < W; ++y)
            for (std::uint32_t x = 0; x < H; ++x) copyPixel(image, W - 1 - y, x, out, x, y);
    }
    return out;
}

Image copyRotate(const Image& image, std::int64_t angle)
{
    // The remainder of a negative number is negative in C++, hence the second step: -90 becomes
    // 270, and 450 becomes 90.
    const std::int64_t a = ((angle % 360) + 360) % 360;
    switch (a) {
    case 0: return image.clone();
    case 90: return rotate90(image);
    case 180: return rotate180(image);
    case 270: return rotate270(image);
    default: throw ImageException("Rotation by " + std::to_string(angle) + " degrees is not supported");
    }
}

// start is a byte offset and count a number of pixels. Pixels trade places from both ends inwards
// and keep their own byte order; with an odd count the middle one stays.
void reversePixels(std::uint8_t* bytes, std::uint64_t start, std::uint64_t count, std::uint32_t b)
{
    // With count 0, count - 1 would wrap around to a huge offset.
    if (count < 2) return;
    // bytesPerPixel returns at most 8, so 16 bytes leave room.
    std::uint8_t tmp[16];
    std::uint8_t* lo = bytes + start;
    std::uint8_t* hi = bytes + start + (count - 1) * b;
    for (; lo < hi; lo += b, hi -= b) {
        std::memcpy(tmp, lo, b);
        std::memcpy(lo, hi, b);
        std::memcpy(hi, tmp, b);
    }
}

Image& flipHorizontal(Image& image)
{
    const std::uint32_t W = image.width(), H = image.height();
    const std::uint32_t b = bytesPerPixel(image);
    for (std::uint32_t y = 0; y < H; ++y) {
        if (b > 0) reversePixels(image.data(), std::uint64_t(y) * image.rowStride(), W, b);
        else
            for (std::uint32_t k = 0; k < W / 2; ++k) swapPixels(image, k, y, W - 1 - k, y);
    }
    return image;
}

// Whole rows are exchanged, so packed samples need no special path. With an odd height the middle
// row stays.
Image& flipVertical(Image& image)
{
    const std::uint32_t W = image.width(), H = image.height();
    const std::size_t s = image.rowStride();
    std::vector<std::uint8_t> tmp(s);
    for (std::uint32_t y = 0; y < H / 2; ++y) {
        std::uint8_t* a = image.row(y);
        std::uint8_t* c = image.row(H - 1 - y);
        std::memcpy(tmp.data(), a, s);
        std::memcpy(a, c, s);
        std::memcpy(c, tmp.data(), s);
    }
    (void)W;
    return image;
}

Image& flipHorizontalVertical(Image& image)
{
    const std::uint32_t W = image.width(), H = image.height();
    const std::uint32_t b = bytesPerPixel(image);
    if (b > 0) {
        reversePixels(image.data(), 0, std::uint64_t(W) * H, b);
        return image;
    }
    for (std::uint32_t y = 0; y < H / 2; ++y)
        for (std::uint32_t x = 0; x < W; ++x) swapPixels(image, x, y, W - 1 - x, H - 1 - y);
    // An odd height leaves the middle row, whose pixels swap with each other. Half its width is
    // enough: the full width would swap each pair back.
    if (H % 2 == 1)
        for (std::uint32_t x = 0; x < W / 2; ++x) swapPixels(image, x, H / 2, W - 1 - x, H / 2);
    return image;
}

Image bakeOrientation(const Image& image)
{
    Image out;
    switch (orientationOf(image)) {
    case 2: out = image.clone(), flipHorizontal(out); break;
    case 3: out = rotate180(image); break;
    case 4: out = image.clone(), flipVertical(out); break;
    // A quarter turn followed by a mirror makes a diagonal flip. Here rotate90 puts stored (y, H -
    // 1 - x) at (x, y), and mirroring x turns that into stored (y, x), as in OrientedSource.
    case 5: out = rotate90(image), flipHorizontal(out); break;
    case 6: out = rotate90(image); break;
    case 7: out = rotate270(image), flipHorizontal(out); break;
    case 8: out = rotate270(image); break;
    default: out = image.clone(); break;
    }
    // Runs after the default case too, so a tag outside 1 to 8 goes even though its pixels were
    // only cloned.
    out.exif.removeOrientation();
    return out;
}

} // namespace vorqa
