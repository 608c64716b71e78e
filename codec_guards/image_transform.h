#pragma once
// Byte-level scaling, right-angle rotations and flips of decoded images. copyResize folds the
// EXIF orientation into its sampling, so no upright full-size copy of the source is made. Sizes,
// offsets and accumulators are 64-bit.

#include "codec_guards/image.h"

#include <cstdint>

namespace vorqa {

enum class Interpolation { nearest, linear, cubic, average };

// A pixel through the accessors: raw values in the format's range (gray as r = g = b; without
// alpha, a is the format's maximum; a palette image reads its entry's colour).
struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};
Rgba getPixel(const Image& image, std::uint32_t x, std::uint32_t y);
// Writes the image's channels, truncated and clamped to the format's range.
void setPixel(Image& image, std::uint32_t x, std::uint32_t y, const Rgba& pixel);
// One raw sample (a palette index for a palette image).
std::uint32_t getSample(const Image& image, std::uint32_t x, std::uint32_t y, int channel);
void setSample(Image& image, std::uint32_t x, std::uint32_t y, int channel, std::uint32_t value);

// Whole bytes per pixel, or 0 when pixels do not lie packed in whole bytes.
std::uint32_t bytesPerPixel(const Image& image);
std::int64_t orientedWidth(const Image& image, std::int64_t orientation);
std::int64_t orientedHeight(const Image& image, std::int64_t orientation);

// Scaled to the given size (a side below 1 counts as not given; one side keeps the aspect) and
// turned upright. Throws ImageException without a side, for a source without pixels, or for a
// size that is not finite.
Image copyResize(const Image& image, std::int64_t width, std::int64_t height,
                 Interpolation interpolation = Interpolation::average);
bool canResizeBytes(const Image& image, Interpolation interpolation);

// The rectangle at (x, y) of the stored pixels, metadata kept. Throws ImageException for a
// rectangle that is empty or does not lie inside the image.
Image copyCrop(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

// Rotation by a multiple of 90 degrees (clockwise); others throw ImageException.
Image copyRotate(const Image& image, std::int64_t angle);
Image rotate90(const Image& image);
Image rotate180(const Image& image);
Image rotate270(const Image& image);

// In place; they return the same image.
Image& flipHorizontal(Image& image);
Image& flipVertical(Image& image);
Image& flipHorizontalVertical(Image& image);
void reversePixels(std::uint8_t* bytes, std::uint64_t start, std::uint64_t count, std::uint32_t bytesPerPixel);

// The image turned upright by its EXIF orientation, with the tag removed.
Image bakeOrientation(const Image& image);

} // namespace vorqa
