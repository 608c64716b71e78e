/*
 * Locates the bundled decoders from the broker's own place on disk and checks a requested tool
 * against them. The folder is worked out again on each call, so a failure to read the broker's
 * path also surfaces from the match.
 */
#include "media_sandbox/paths.h"

#include "media_sandbox/broker_error.h"

#include <unistd.h>

#include <vector>

namespace vorqa::sandbox {

std::string_view finalComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::filesystem::path ownExecutablePath()
{
    constexpr std::size_t kCapacity = 32768;
    std::vector<char> buffer(kCapacity);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long target without an error and adds no terminator, so a result that fills
    // the buffer is refused as possibly incomplete.
    requireErrno(n > 0 && static_cast<std::size_t>(n) < kCapacity, "Cannot locate media sandbox");
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

bool samePath(const std::filesystem::path& a, const std::filesystem::path& b)
{
    // An empty path names no file at all.
    if (a.empty() || b.empty())
        return false;
    // A relative path is taken from the current working folder. "/a/b/../c" equals "/a/c" here,
    // even where b is a link leading elsewhere.
    return std::filesystem::absolute(a).lexically_normal().native()
        == std::filesystem::absolute(b).lexically_normal().native();
}

static std::filesystem::path nativeToolsFolder()
{
    return ownExecutablePath().parent_path() / "native_tools";
}

std::filesystem::path bundledFfmpegPath()
{
    return nativeToolsFolder() / "ffmpeg" / "ffmpeg";
}

std::filesystem::path bundledDcrawEmuPath()
{
    return nativeToolsFolder() / "libraw" / "dcraw_emu";
}

std::filesystem::path matchBundledDecoder(const std::filesystem::path& tool)
{
    for (const auto& candidate : {bundledFfmpegPath(), bundledDcrawEmuPath()}) {
        if (samePath(tool, candidate))
            return candidate;
    }
    failErrno("Only bundled decoders may run", errno);
}

} // namespace vorqa::sandbox
