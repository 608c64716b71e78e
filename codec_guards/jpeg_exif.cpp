/*
 * Reads and replaces the EXIF segment of a JPEG without recoding its pixels. Both public functions
 * rely on findExif, which has JpegData parse the file and returns the blob, the byte range of its
 * segment and the place for a new one. writeJpegExif then joins the bytes before that range, a new
 * APP1 and the bytes after it.
 */
#include "codec_guards/jpeg_exif.h"

#include "codec_guards/jpeg_decoder.h"

namespace vorqa {
namespace {

struct ExifPlace {
    std::optional<ExifBlob> exif;
    std::optional<std::pair<std::size_t, std::size_t>> segment;
    std::size_t insertAt = 2;
};

ExifPlace findExif(std::span<const std::uint8_t> jpeg)
{
    const SharedBytes bytes = shareBytes(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    return guardDecode([&] {
        JpegData data(0);
        data.readInfo(bytes);
        ExifPlace place;
        // Without a segment the optional stays empty, so callers can tell missing EXIF from an
        // empty blob.
        if (data.exifSegment()) place.exif = data.exif();
        place.segment = data.exifSegment();
        place.insertAt = data.afterSoiAndApp0();
        return place;
    });
}

} // namespace

std::optional<ExifBlob> readJpegExif(std::span<const std::uint8_t> jpeg) { return findExif(jpeg).exif; }

std::optional<std::vector<std::uint8_t>> writeJpegExif(std::span<const std::uint8_t> jpeg, const ExifBlob& exif)
{
    if (exif.bytes().size() > ExifBlob::maxSize) return std::nullopt;
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw ImageException("Start Of Image marker not found.");
    const ExifPlace place = findExif(jpeg);
    // The length field counts itself (2), the "Exif" prefix (6) and the blob, but not the marker:
    // 100 blob bytes give 108.
    const std::size_t length = exif.bytes().size() + 8;
    std::vector<std::uint8_t> app1{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.bytes().begin(), exif.bytes().end());
    // With no segment to replace, from equals to, so nothing is cut out and app1 is purely
    // inserted.
    const std::size_t from = place.segment ? place.segment->first : place.insertAt;
    const std::size_t to = place.segment ? place.segment->second : place.insertAt;
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() - (to - from) + app1.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(from));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(to), jpeg.end());
    return out;
}

} // namespace vorqa
