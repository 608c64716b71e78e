// Differential: for every candidate start in the input, the indexed walk that
// largestDisplayJpeg uses answers exactly what the plain walk answers.
#include "vorqa_media/embedded_jpeg.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::size_t c = 0; c + 1 < size; ++c) {
        if (data[c] != 0xFF || data[c + 1] != 0xD8) continue;
        if (vorqa::embedded_jpeg_detail::inspectIndexed(bytes, c) != vorqa::inspectDisplayJpeg(bytes, c)) std::abort();
    }
    const auto largest = vorqa::largestDisplayJpeg(bytes);
    if (largest && !vorqa::inspectDisplayJpeg(*largest, 0)) std::abort();
    return 0;
}
