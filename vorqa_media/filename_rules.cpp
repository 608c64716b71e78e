/*
 * Decides whether a filename or save path is acceptable and returns the text to show the user, or
 * nothing when there is no objection. filenameProblem() holds the rules; the checks for native
 * names, original names and save paths all go through it and add their own step before or after.
 * visibleFilenameForError() stands apart: it accepts a bad name and makes it readable for a
 * message.
 */
#include "vorqa_media/filename_rules.h"

#include <QFile>

#include "platform/errors.h"
#include "platform/windows_names.h"

namespace vorqa {

namespace {

constexpr qsizetype visibleCodePointLimit = 80;
// Counted in UTF-16 units. The message in savePathProblem() spells out 240 itself, so change both
// together.
constexpr qsizetype portablePathLimit = 240;
constexpr qsizetype downloadNameMaximumBytes = 255;

bool containsUnit(QStringView name, bool (*test)(char32_t) noexcept)
{
    // Every character of the unsafe and hidden sets lies in the Basic Multilingual Plane outside the
    // surrogates, so looking at code units finds exactly the code points.
    for (QChar c : name) {
        if (test(c.unicode())) return true;
    }
    return false;
}

} // namespace

QString invalidUnicodeFilenameText()
{
    return QStringLiteral("Rename this file: its name contains invalid Unicode.");
}

std::optional<QString> filenameProblem(QStringView name, qsizetype maximumBytes)
{
    // The order is part of the contract: the first failing check gives the text.
    if (name.isEmpty() || name == u"." || name == u"..") return QStringLiteral("Choose a non-empty filename.");
    // Has to come before the UTF-8 size check, since converting a lone surrogate would replace it
    // and measure a different name.
    if (!isWellFormedUtf16(name)) return invalidUnicodeFilenameText();
    if (containsUnit(name, isUnsafeFilenameCharacter)) {
        return QStringLiteral("Rename this file: filenames cannot contain folder separators, control "
                              "characters or < > : \" | ? *.");
    }
    if (containsUnit(name, isHiddenFormattingCharacter)) {
        return QStringLiteral("Rename this file: its name contains hidden direction or formatting characters.");
    }
    // front() and back() need at least one character, which the first check guarantees.
    if (isFilenameWhitespace(name.front().unicode()) || isFilenameWhitespace(name.back().unicode())
        || name.back() == u'.') {
        return QStringLiteral("Rename this file: filenames cannot start or end with whitespace, or end with a dot.");
    }
    if (isReservedWindowsName(windowsNameStem(name))) {
        return QStringLiteral("Rename this file: this name is reserved by Windows.");
    }
    // Counts encoded bytes, not characters: 200 letters é take 400 bytes and exceed a limit of
    // 255.
    if (name.toUtf8().size() > maximumBytes) {
        return QStringLiteral("Shorten this filename: its encoded name exceeds the %1-byte limit.").arg(maximumBytes);
    }
    return std::nullopt;
}

std::optional<QString> nativeFilenameProblem(const QByteArray& name)
{
    QString decoded = QFile::decodeName(name);
    // Bytes that cannot be decoded do not survive the round trip, so a difference reveals them.
    if (QFile::encodeName(decoded) != name) return invalidUnicodeFilenameText();
    return filenameProblem(decoded);
}

QString originalFileName(const QString& name)
{
    // Turns the message into a FormatError; an accepted name is returned unchanged.
    if (auto problem = filenameProblem(name)) throw FormatError(problem->toStdString());
    return name;
}

QString visibleFilenameForError(QStringView name)
{
    QString visible;
    qsizetype taken = 0;
    qsizetype i = 0;
    // i counts UTF-16 units and taken counts code points, so an escaped character uses one of the
    // 80 places although it prints as six characters.
    while (i < name.size() && taken < visibleCodePointLimit) {
        // A surrogate pair is one code point; a lone surrogate is one of its own.
        qsizetype width = (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) ? 2 : 1;
        char16_t unit = name[i].unicode();
        if (width == 1 && (isUnsafeFilenameCharacter(unit) || isHiddenFormattingCharacter(unit))) {
            visible += QStringLiteral("\\u%1").arg(uint(unit), 4, 16, QLatin1Char('0'));
        } else {
            visible += name.sliced(i, width);
        }
        i += width;
        ++taken;
    }
    // Added only when something was left out; a name of exactly 80 code points gets no ellipsis.
    if (i < name.size()) visible += QChar(0x2026);
    return visible;
}

std::optional<QString> savePathProblem(QStringView path)
{
    // The last component is judged first, so a bad filename is reported before an overlong path.
    if (auto problem = filenameProblem(windowsLastPathComponent(path), downloadNameMaximumBytes)) return problem;
    if (path.size() > portablePathLimit) {
        return QStringLiteral("Choose a shorter download folder: this destination exceeds the 240-character "
                              "portable path limit.");
    }
    return std::nullopt;
}

} // namespace vorqa
