// Canon orientation never raises, and a JPEG it changes is a display JPEG whose EXIF holds the
// orientation given. The first byte chooses the orientation, the rest is the RAW head or JPEG.
#include "codec_guards/jpeg_exif.h"
#include "vorqa_media/canon_orientation.h"
#include "vorqa_media/embedded_jpeg.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const int given = data[0] % 10;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    if (const auto o = vorqa::canonRawOrientation(bytes); o && (*o < 1 || *o > 8)) std::abort();
    const auto out = vorqa::withCanonRawJpegOrientation(bytes, given == 0 ? std::nullopt : std::optional<int>(given));
    if (std::equal(out.begin(), out.end(), bytes.begin(), bytes.end())) return 0;
    if (!vorqa::inspectDisplayJpeg(out, 0)) std::abort();
    try {
        const auto exif = vorqa::readJpegExif(out);
        if (!exif || exif->orientation() != given) std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
