#include "media_sandbox/decoder_run.h"

#include "media_sandbox/broker_error.h"
#include "media_sandbox/staging.h"

namespace vorqa::sandbox {

int runIsolatedDecoder(const BrokerOptions& options)
{
    const Workspace workspace = prepareWorkspace(options.workspace);
    const StagedRun staged = stageRun(options, workspace);
    failErrno("Cannot launch isolated decoder", ENOSYS);
}

} // namespace vorqa::sandbox
