/*
 * Inflates a deflated profile into a local first, so a throw leaves both bytes and compression
 * untouched.
 */
#include "codec_guards/decode_window.h"
#include "codec_guards/image.h"

namespace vorqa {

const std::vector<std::uint8_t>& IccProfile::decompressed()
{
    if (compression == Compression::none) return bytes;
    std::vector<std::uint8_t> inflated = inflateProfile(bytes);
    bytes = std::move(inflated);
    compression = Compression::none;
    return bytes;
}

} // namespace vorqa
