/*
 * Builds the broker's errno-marked failure texts and throws them as std::runtime_error, whose text
 * brokerEntry prints.
 */
#include "media_sandbox/broker_error.h"

#include <stdexcept>

namespace vorqa::sandbox {

std::string withErrno(std::string_view message, int err)
{
    std::string text(message);
    text += kErrnoSuffixOpen;
    // The cast keeps a minus sign out of the suffix.
    text += std::to_string(static_cast<unsigned>(err));
    text += ')';
    return text;
}

void failErrno(std::string_view message, int err)
{
    throw std::runtime_error(withErrno(message, err));
}

} // namespace vorqa::sandbox
