// Our JPEG decoder on arbitrary bytes, capped as production caps it. Only ImageException may
// leave the decoder; anything else (or a sanitizer report) is a finding.
#include "codec_guards/jpeg_decoder.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorqa::JpegDecoder decoder(16777216);
    try {
        const auto info = decoder.startDecode(vorqa::shareBytes(std::vector<std::uint8_t>(data, data + size)));
        if (!info || info->width > 4096 || info->height > 4096) return 0;
        decoder.decodeFrame(0);
    } catch (const vorqa::ImageException&) {
    }
    return 0;
}
