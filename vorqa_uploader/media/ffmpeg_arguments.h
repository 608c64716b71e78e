#pragma once
// The arguments that always come before the caller's when FFmpeg runs: no reading from the
// console, only local files and pipes as inputs, no single allocation above 256 MiB, two decoding
// threads. Plain C++: the broker's tests use the same list.

#include <array>
#include <string_view>

namespace vorqa {

inline constexpr std::array<std::string_view, 7> ffmpegLeadingArguments{
    "-nostdin", "-protocol_whitelist", "file,pipe", "-max_alloc", "268435456", "-threads", "2",
};

} // namespace vorqa
