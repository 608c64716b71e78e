#pragma once

namespace vorqa::sandbox {

// The program: chooses the mode, runs it, and turns any failure into the one error line on fd 2
// and exit code 125.
int brokerEntry(int argc, const char* const* argv);

} // namespace vorqa::sandbox
