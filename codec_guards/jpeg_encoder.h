#pragma once
// Baseline JPEG encoding through libjpeg-turbo: 8-bit RGB in, YCbCr 4:4:4 out, with a JFIF
// header, the image's EXIF blob and its ICC profile.

#include "codec_guards/image.h"

#include <cstdint>
#include <vector>

namespace vorqa {

class JpegEncoder {
public:
    // libjpeg-turbo refuses an APP2 count above 255 chunks of 65,519 bytes (it writes it in one
    // byte) and APP1 payloads above 65,533 bytes; larger profiles and blobs are left out.
    static constexpr std::size_t maxIccBytes = 255 * 65519;

    explicit JpegEncoder(int quality) : quality_(quality) {}

    // Throws ImageException "Cannot encode an empty image", or with libjpeg's message.
    std::vector<std::uint8_t> encode(const Image& image) const;

private:
    int quality_;
};

} // namespace vorqa
