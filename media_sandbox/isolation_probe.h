#pragma once

namespace vorqa::sandbox {

// The self-test child: checks its own isolation and prints the one JSON line; 0 when every
// check held, 1 otherwise.
int runIsolationProbe(int argc, const char* const* argv);

} // namespace vorqa::sandbox
