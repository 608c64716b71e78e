// Compiled into each broker program on its own, so test brokers can cap the ABI.
#include "media_sandbox/landlock.h"

#ifndef VORQA_LANDLOCK_ABI_CAP
#define VORQA_LANDLOCK_ABI_CAP 1000
#endif

int vorqa::sandbox::landlockAbiCap()
{
    return VORQA_LANDLOCK_ABI_CAP;
}
