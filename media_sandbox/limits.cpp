#include "media_sandbox/limits.h"

#include <cerrno>

namespace vorqa::sandbox {

int applyResourceLimits()
{
    for (const ResourceLimit& limit : kDecoderLimits) {
        const rlimit value {limit.soft, limit.hard};
        if (::setrlimit(static_cast<__rlimit_resource>(limit.resource), &value) != 0)
            return errno;
    }
    return 0;
}

} // namespace vorqa::sandbox
