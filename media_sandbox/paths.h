#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorqa::sandbox {

// The text after the last "/" (empty after a trailing "/"); a backslash is an ordinary byte.
std::string_view finalComponent(std::string_view path);

// The running program, from /proc/self/exe. Fails with "Cannot locate media sandbox".
std::filesystem::path ownExecutablePath();

// Both made absolute and lexically normal, then compared byte for byte; links are not followed.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

// The two programs the broker may run: native_tools beside the broker, FFmpeg first.
std::filesystem::path bundledFfmpegPath();
std::filesystem::path bundledDcrawEmuPath();

// The bundled candidate that `tool` names lexically; fails with "Only bundled decoders may run".
// Callers list and open the returned candidate, never the caller's text: the kernel resolves
// ".." after a link physically, the lexical match does not.
std::filesystem::path matchBundledDecoder(const std::filesystem::path& tool);

} // namespace vorqa::sandbox
