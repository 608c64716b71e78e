#include "media_sandbox/isolation_probe.h"

#include "media_sandbox/broker_error.h"

namespace vorqa::sandbox {

int runIsolationProbe(int argc, const char* const*)
{
    requireErrno(argc == 6, "Invalid isolation probe");
    failErrno("Decoder lacks AppContainer token", 0);
}

} // namespace vorqa::sandbox
