/*
 * Picks a decoder by testing the leading format marks in turn and returns it unstarted, so the
 * caller still has to pass the bytes to startDecode.
 */
#include "codec_guards/decoder_lookup.h"

#include "codec_guards/jpeg_decoder.h"
#include "codec_guards/png_decoder.h"
#include "codec_guards/webp_decoder.h"

#include <cstring>

namespace vorqa {

namespace {

constexpr std::uint8_t pngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

} // namespace

std::unique_ptr<Decoder> findDecoderForData(const SharedBytes& bytes)
{
    // A null pointer is answered here because the tests below dereference it.
    if (!bytes) return nullptr;
    // Its callers show the image as it decodes: what would come out wrong-looking is refused.
    if (JpegDecoder::isValidFile(bytes)) {
        auto jpeg = std::make_unique<JpegDecoder>(Decoder::defaultMaxPixels);
        jpeg->setRequireEightBitSamples(true);
        return jpeg;
    }
    // The size test comes first so that memcmp cannot read past a shorter buffer. The signature
    // alone is enough for a match; whatever follows is left for the decoder to judge.
    if (bytes->size() >= 8 && std::memcmp(bytes->data(), pngSignature, 8) == 0) {
        auto png = std::make_unique<PngDecoder>(Decoder::defaultMaxPixels);
        png->setRequirePalette(true);
        return png;
    }
    if (WebPDecoder::hasFileHeader(*bytes)) return std::make_unique<WebPDecoder>(Decoder::defaultMaxPixels);
    return nullptr;
}

} // namespace vorqa
