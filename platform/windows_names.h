#pragma once
// Windows-style name rules: the characters a portable file name must not hold, the whitespace that
// must not start or end one, the reserved device names, and Windows path splitting. Names travel
// to recipients on Windows, so these hold on every platform. Pure functions of strings.

#include <QString>
#include <QStringView>

namespace vorqa {

// < > : " / \ | ? *, the C0 and C1 controls, U+2028 and U+2029.
bool isUnsafeFilenameCharacter(char32_t c) noexcept;

// Invisible characters that reorder or hide parts of a name (bidi controls, zero-width marks).
bool isHiddenFormattingCharacter(char32_t c) noexcept;

// The whitespace a name may not begin or end with. A fixed list, not Unicode's categories.
bool isFilenameWhitespace(char32_t c) noexcept;

// True when the text, compared without regard to case, is a Windows device name: con, prn, aux,
// nul, com1-9, lpt1-9 (also with the superscript digits ¹ ² ³), conin$, conout$, clock$.
bool isReservedWindowsName(QStringView text) noexcept;

// The part of a name Windows matches against device names: the text before the first "." with
// trailing spaces removed ("lpt3 .png" gives "lpt3").
QStringView windowsNameStem(QStringView name) noexcept;

// The last component of a path by Windows rules: both "\" and "/" separate components.
QStringView windowsLastPathComponent(QStringView path) noexcept;

// Whether the text is well-formed UTF-16: every surrogate is half of a pair.
bool isWellFormedUtf16(QStringView text) noexcept;

} // namespace vorqa
