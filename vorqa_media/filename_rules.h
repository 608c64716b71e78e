#pragma once
// Whether a file name may travel between this computer and the service, whose recipients store
// files on Windows: no hidden characters, nothing Windows refuses, within a byte limit. Pure
// functions of strings; safe from any thread.

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace vorqa {

inline constexpr qsizetype defaultFilenameMaximumBytes = 180;

// The first problem of a bare file name (not a path) as a sentence for the user, or nothing.
std::optional<QString> filenameProblem(QStringView name, qsizetype maximumBytes = defaultFilenameMaximumBytes);

// The same for a name as Linux stores it (bytes). A name that is not valid UTF-8 cannot be
// carried as text at all: Qt would decode it to U+FFFD and the decoded name opens nothing.
std::optional<QString> nativeFilenameProblem(const QByteArray& name);

// The name unchanged when it passes filenameProblem with the default limit; otherwise throws
// FormatError with the problem text.
QString originalFileName(const QString& name);

// A form of the name that is safe to put into a message: unsafe and hidden characters written as
// \uXXXX, cut to 80 code points with "…" after.
QString visibleFilenameForError(QStringView name);

// The problem of a full download destination: its last component (either separator) against
// the 255-byte limit, then the portable path length of 240 UTF-16 units.
std::optional<QString> savePathProblem(QStringView path);

// Shared with the header validation, which answers with the same text.
QString invalidUnicodeFilenameText();

} // namespace vorqa
