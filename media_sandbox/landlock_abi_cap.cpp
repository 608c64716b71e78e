// Linked into the test brokers only: caps the Landlock ABI they negotiate.
#include "media_sandbox/landlock.h"

int vorqa::sandbox::landlockAbiCap()
{
    return VORQA_LANDLOCK_ABI_CAP;
}
