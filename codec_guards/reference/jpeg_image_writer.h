#pragma once
// Frozen copy of the kernels before tuning, test-only (see CMakeLists.txt here).
// Turns decoded component rows into RGB pixels written straight to their place in the image's
// final EXIF orientation, so no rotation pass or second image buffer is needed.

#include "codec_guards/image.h"

#include <cstdint>

namespace vorqa::reference {

class JpegData;

class JpegImageWriter {
public:
    // Reads the orientation, allocates the output image and fixes the placement.
    explicit JpegImageWriter(const JpegData& data);

    // Converts and writes source rows first..end-1; their sample rows must be present.
    void writeRows(std::int64_t first, std::int64_t end);

    Image image;

private:
    const JpegData& data_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t _start = 0;
    std::int64_t _xStep = 0;
    std::int64_t _yStep = 0;
};

Image getImageFromJpeg(const JpegData& data);

} // namespace vorqa::reference
