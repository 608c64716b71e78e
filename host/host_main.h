#pragma once
// The program's start-up and run: one copy per user, the window, the application module.

#include <QString>

namespace vorqa::host {

// Exit code 0 after the window closed and for a second copy; 1 when the lock or its folder is
// unusable, no display can be opened, or the application module fails to start.
int runHost(int argc, char** argv);

// "<version>+<build>", as the build wrote it.
QString productVersion();

} // namespace vorqa::host
