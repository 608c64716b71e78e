#pragma once

#include "media_sandbox/broker_options.h"

namespace vorqa::sandbox {

// Stages the run, starts the decoder once in a fresh sandbox, supervises it and collects its
// outputs; returns the broker's exit code.
int runIsolatedDecoder(const BrokerOptions& options);

} // namespace vorqa::sandbox
