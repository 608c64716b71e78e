/*
 * Rejects bad image sizes and empty images by throwing ImageException, before codec work begins.
 */
#include "codec_guards/decoder_guards.h"

namespace vorqa {

void checkPixels(std::int64_t width, std::int64_t height, std::int64_t maxPixels)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Must precede the limit test, which divides by width. For 10x11 with limit 100, 100 / 10 = 10
    // and 11 > 10, so it is refused.
    if (width <= 0 || height <= 0) throw ImageException("Invalid image dimensions " + size);
    // width x height > maxPixels, without forming a product that could overflow.
    if (maxPixels >= 1 && height > maxPixels / width) {
        throw ImageException("Image dimensions " + size + " exceed the maximum of " + std::to_string(maxPixels) +
                             " pixels");
    }
}

void checkEncode(const Image& image)
{
    if (!image.hasPixels() || image.width() == 0 || image.height() == 0) {
        throw ImageException("Cannot encode an empty image");
    }
}

} // namespace vorqa
