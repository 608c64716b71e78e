// Our PNG decoder over arbitrary bytes, capped like a worker would be: only ImageException may
// leave startDecode and decodeFrame.
#include "codec_guards/png_decoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorqa::PngDecoder decoder(16777216);
    try {
        if (decoder.startDecode(vorqa::shareBytes({data, data + size}))) decoder.decodeFrame(0);
    } catch (const vorqa::ImageException&) {
    }
    return 0;
}
