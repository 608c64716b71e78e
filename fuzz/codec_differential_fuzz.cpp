// The tuned JPEG and PNG decoders against the frozen ones they replaced, on the same bytes:
// any difference in the header, the pixels or the error is a finding.
#include "codec_guards/reference/differential.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void expectSame(const vorqa::reference::DecodeOutcome& ours, const vorqa::reference::DecodeOutcome& reference,
                const char* decoder)
{
    if (ours == reference) return;
    std::fprintf(stderr, "%s decoders differ:\n  tuned:     %s\n  reference: %s\n  pixels %s\n", decoder,
                 ours.summary.c_str(), reference.summary.c_str(), ours.pixels == reference.pixels ? "equal" : "differ");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    // Sides capped as the decoders' fuzzers cap them, so one input stays quick.
    expectSame(vorqa::reference::jpegOutcome(bytes, 2048), vorqa::reference::referenceJpegOutcome(bytes, 2048), "JPEG");
    expectSame(vorqa::reference::pngOutcome(bytes, 4096), vorqa::reference::referencePngOutcome(bytes, 4096), "PNG");
    return 0;
}
