// The WebP header walk and libwebp's decode behind it: only ImageException may leave.
#include "codec_guards/webp_decoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorqa::WebPDecoder decoder(16777216);
    try {
        if (decoder.startDecode(vorqa::shareBytes({data, data + size}))) decoder.decodeFrame(0);
    } catch (const vorqa::ImageException&) {
    }
    return 0;
}
