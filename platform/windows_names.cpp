/*
 * Classifies characters and names by the Windows file name rules, without allocating or keeping
 * state. The character tests take whole code points and their sets overlap: U+2028 is both unsafe
 * and whitespace, U+FEFF both hidden and whitespace. For a path, windowsLastPathComponent() and
 * then windowsNameStem() yield the part that isReservedWindowsName() expects. Both return views
 * into the caller's text, which must outlive them.
 */
#include "platform/windows_names.h"

#include <array>

namespace vorqa {

bool isUnsafeFilenameCharacter(char32_t c) noexcept
{
    switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
    case 0x2028: case 0x2029:
        return true;
    default:
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

bool isHiddenFormattingCharacter(char32_t c) noexcept
{
    return c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || c == 0x2060
        || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

bool isFilenameWhitespace(char32_t c) noexcept
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

namespace {

// ASCII letters only: the device names are ASCII, and a wider case folding would match
// look-alikes (the Kelvin sign folds to "k") that Windows itself stores without complaint.
char16_t foldAscii(char16_t c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? char16_t(c - 'A' + 'a') : c;
}

// `lower` must already be lower case, as only `text` is folded.
bool equalsFolded(QStringView text, std::u16string_view lower) noexcept
{
    if (text.size() != qsizetype(lower.size())) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (foldAscii(text[i].unicode()) != lower[size_t(i)]) return false;
    }
    return true;
}

bool isDeviceDigit(char16_t c) noexcept
{
    // Windows also accepts the superscripts one, two and three as device digits; 0 is not
    // included.
    return (c >= '1' && c <= '9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

} // namespace

// Compares the whole text, so "nul.txt" is not reserved here but its stem "nul" is. "com10" has
// five units and does not match.
bool isReservedWindowsName(QStringView text) noexcept
{
    static constexpr std::array<std::u16string_view, 7> fixed{
        u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$", u"clock$"};
    for (auto name : fixed) {
        if (equalsFolded(text, name)) return true;
    }
    if (text.size() == 4 && isDeviceDigit(text[3].unicode())) {
        QStringView prefix = text.first(3);
        return equalsFolded(prefix, u"com") || equalsFolded(prefix, u"lpt");
    }
    return false;
}

QStringView windowsNameStem(QStringView name) noexcept
{
    // Cuts at the first dot, not the last: "nul .tar.gz" becomes "nul " and then "nul". A name
    // that starts with a dot has an empty stem.
    qsizetype dot = name.indexOf(u'.');
    QStringView stem = dot < 0 ? name : name.first(dot);
    while (!stem.isEmpty() && stem.back() == u' ') stem.chop(1);
    return stem;
}

QStringView windowsLastPathComponent(QStringView path) noexcept
{
    // Without a separator both searches give -1 and the whole path is returned; a trailing
    // separator gives an empty view.
    qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.sliced(cut + 1);
}

bool isWellFormedUtf16(QStringView text) noexcept
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c.isLowSurrogate()) return false;
        if (c.isHighSurrogate()) {
            if (i + 1 == text.size() || !text[i + 1].isLowSurrogate()) return false;
            // Steps over the low half just checked, which would otherwise look unpaired on the
            // next turn.
            ++i;
        }
    }
    return true;
}

} // namespace vorqa
