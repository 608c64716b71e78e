#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace vorqa::sandbox {

// Every broker message marked with an OS error ends in this suffix; the caller's tests match it.
inline constexpr std::string_view kErrnoSuffixOpen = " (errno ";

// The message with the suffix: msg + " (errno " + errno as unsigned decimal + ")".
std::string withErrno(std::string_view message, int err);

// Throws std::runtime_error(withErrno(message, err)).
[[noreturn]] void failErrno(std::string_view message, int err);

// When cond is false, fails with the message and errno as it stands at this moment: call it
// right after the failing system call.
inline void requireErrno(bool cond, std::string_view message)
{
    if (!cond)
        failErrno(message, errno);
}

// As above with an error number read elsewhere (the sandbox child's).
inline void requireErrno(bool cond, std::string_view message, int err)
{
    if (!cond)
        failErrno(message, err);
}

} // namespace vorqa::sandbox
