// Bounded decoding answers every input, never raises: an exception escaping here is a finding.
#include "vorqa_media/bounded_decoding.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    (void)vorqa::decodeBoundedImage(bytes);
    (void)vorqa::decodeBoundedWebP(bytes);
    return 0;
}
