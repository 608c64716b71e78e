#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorqa::sandbox {

// The parsed command line of a decode run (or of "--probe").
struct BrokerOptions {
    std::filesystem::path workspace;
    std::filesystem::path tool;
    std::uint32_t timeoutMs = 45000;
    bool probe = false;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::string> decoderArgs;
};

inline constexpr std::size_t kMaxMediaFiles = 4;
inline constexpr std::uint32_t kMinTimeoutMs = 100;
inline constexpr std::uint32_t kMaxTimeoutMs = 120000;

// Reads an unsigned decimal the way wcstoul does, limited to 32 bits: C-locale white space, one
// optional sign, digits, the rest ignored; "-" wraps modulo 2^32. Throws std::invalid_argument
// ("invalid stoul argument") without a digit, std::out_of_range ("stoul argument out of range")
// above 4,294,967,295.
std::uint32_t parseUnsigned32(std::string_view text);

// The workspace folder's name after the name rule ("vorqa-media-" and 0-47 more of [A-Za-z0-9-_]);
// fails with "Invalid private workspace".
std::string_view checkedWorkspaceName(std::string_view workspace);

// "VorqaWorld.Media." + the workspace folder's name, after the name rule.
std::string profileNameFor(std::string_view workspace);

// Parses argv[1..] and runs the checks after parsing, in their order. The workspace comes back
// absolute; the tool keeps the caller's text (or is the broker itself in probe mode).
BrokerOptions parseBrokerOptions(int argc, const char* const* argv);

} // namespace vorqa::sandbox
