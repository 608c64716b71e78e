#pragma once
// Format recognition for callers that take whatever image they are given (the profile photo):
// the first of JPEG, PNG and WebP whose test accepts the bytes. No other format is decoded
// in-process, and since no two share a signature the order is only a tie-break.

#include "codec_guards/decoder_guards.h"

#include <memory>

namespace vorqa {

// A new decoder with Decoder::defaultMaxPixels for the bytes' format, or null. Never raises for
// any bytes (short, foreign or broken).
std::unique_ptr<Decoder> findDecoderForData(const SharedBytes& bytes);

} // namespace vorqa
