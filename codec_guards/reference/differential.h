#pragma once
// What a decoder makes of some bytes, in a form two decoders can be compared by: the header it
// reports, and the image or the error of the decode. The tests and the differential fuzzer hold
// the tuned decoders to the frozen ones with it.

#include "codec_guards/image.h"
#include "codec_guards/jpeg_decoder.h"
#include "codec_guards/png_decoder.h"
#include "codec_guards/reference/jpeg_decoder.h"
#include "codec_guards/reference/png_decoder.h"
#include "platform/errors.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace vorqa::reference {

struct DecodeOutcome {
    std::string summary; // header, shape and metadata, or the error
    std::vector<std::uint8_t> pixels;
    bool operator==(const DecodeOutcome&) const = default;
};

inline std::string describeImage(const Image& image)
{
    std::string s = std::to_string(image.width()) + "x" + std::to_string(image.height()) + "x" +
                    std::to_string(image.channels()) + " bits " + std::to_string(image.bitsPerChannel());
    if (image.palette) {
        s += " palette " + std::to_string(image.palette->channels) + ":" +
             std::string(image.palette->entries.begin(), image.palette->entries.end());
    }
    if (image.iccProfile) {
        s += " icc " + image.iccProfile->name + ":" + std::to_string(int(image.iccProfile->compression)) + ":" +
             std::string(image.iccProfile->bytes.begin(), image.iccProfile->bytes.end());
    }
    s += " exif " + std::to_string(image.exif.bytes().size());
    for (const auto& t : image.textEntries) s += " text " + t.keyword + "=" + t.text;
    return s;
}

// startDecode, then decodeFrame unless the image has a side above maxSide (kept small in fuzzing).
template <typename Decoder>
DecodeOutcome decodeOutcome(const std::vector<std::uint8_t>& bytes, std::int64_t maxPixels,
                            std::uint32_t maxSide = 0xFFFFFFFFu)
{
    DecodeOutcome out;
    Decoder decoder(maxPixels);
    try {
        const auto info = decoder.startDecode(shareBytes(std::vector<std::uint8_t>(bytes)));
        if (!info) {
            out.summary = "no info";
            return out;
        }
        out.summary = "info " + std::to_string(info->width) + "x" + std::to_string(info->height) + " frames " +
                      std::to_string(info->numFrames);
        if (info->width > maxSide || info->height > maxSide) return out;
        auto image = decoder.decodeFrame(0);
        if (!image) {
            out.summary += "; no image";
            return out;
        }
        out.summary += "; " + describeImage(*image);
        out.pixels.assign(image->data(), image->data() + image->byteSize());
    } catch (const ImageException& e) {
        out.summary += "; ImageException: " + std::string(e.what());
    } catch (const std::bad_alloc&) {
        out.summary += "; bad_alloc";
    }
    return out;
}

inline DecodeOutcome jpegOutcome(const std::vector<std::uint8_t>& bytes, std::uint32_t maxSide = 0xFFFFFFFFu)
{
    return decodeOutcome<vorqa::JpegDecoder>(bytes, 16777216, maxSide);
}
inline DecodeOutcome referenceJpegOutcome(const std::vector<std::uint8_t>& bytes, std::uint32_t maxSide = 0xFFFFFFFFu)
{
    return decodeOutcome<JpegDecoder>(bytes, 16777216, maxSide);
}
inline DecodeOutcome pngOutcome(const std::vector<std::uint8_t>& bytes, std::uint32_t maxSide = 0xFFFFFFFFu)
{
    return decodeOutcome<vorqa::PngDecoder>(bytes, 16777216, maxSide);
}
inline DecodeOutcome referencePngOutcome(const std::vector<std::uint8_t>& bytes, std::uint32_t maxSide = 0xFFFFFFFFu)
{
    return decodeOutcome<PngDecoder>(bytes, 16777216, maxSide);
}

} // namespace vorqa::reference
