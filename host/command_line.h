#pragma once
// The arguments after the program name as the application module receives them.

#include <QStringList>

namespace vorqa::host {

// Longest argument passed on, in UTF-16 units.
inline constexpr qsizetype argumentUnitLimit = 32767;

// argv[1..] decoded as UTF-8, in order. An argument that is not valid UTF-8 becomes "", as does
// one whose cut at the limit leaves half a surrogate pair.
QStringList commandLineArgumentsUtf8(int argc, char** argv);

} // namespace vorqa::host
