/*
 * Pins the exact sentences and escaped texts of the file-name rules with tables of labelled
 * inputs. INSTANTIATE_TEST_SUITE_P feeds the rows to a TEST_P body, which makes one call and
 * compares the result with the row; std::nullopt means the name is accepted. Some rows break two
 * rules at once, so the tables fix the order of the checks as well as their outcome. The sentences
 * are written out in full here, so a change of wording in the rules has to be made in both places.
 */
#include "vorqa_media/filename_rules.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace vorqa {
namespace {

// Also expected for . and .., which count as empty and not as names ending with a dot.
const QString empty = QStringLiteral("Choose a non-empty filename.");
const QString unicode = QStringLiteral("Rename this file: its name contains invalid Unicode.");
const QString unsafe = QStringLiteral(
    "Rename this file: filenames cannot contain folder separators, control characters or < > : \" | ? *.");
const QString hidden = QStringLiteral("Rename this file: its name contains hidden direction or formatting characters.");
const QString edges = QStringLiteral("Rename this file: filenames cannot start or end with whitespace, or end with a dot.");
const QString reserved = QStringLiteral("Rename this file: this name is reserved by Windows.");

// The limit is part of the sentence, so a row also fails when the length check runs with the wrong
// limit.
QString tooLong(int limit)
{
    return QStringLiteral("Shorten this filename: its encoded name exceeds the %1-byte limit.").arg(limit);
}

// Appends UTF-16 code units one by one without pairing them, so a row can hold a lone surrogate
// such as 0xD800. QString::fromUtf8 could not produce one, since a lone surrogate has no valid
// UTF-8 form.
QString units(std::initializer_list<char16_t> codeUnits)
{
    QString text;
    for (char16_t unit : codeUnits) text += QChar(unit);
    return text;
}

QString repeated(const QString& piece, int count) { return piece.repeated(count); }

struct NameCase {
    const char* label;
    QString name;
    qsizetype maximumBytes;
    std::optional<QString> expected;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class FilenameProblem : public testing::TestWithParam<NameCase> {};

TEST_P(FilenameProblem, GivesTheFirstFailingCheck)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(filenameProblem(c.name, c.maximumBytes), c.expected) << c.label;
}

// One UTF-16 unit but three bytes, so it tells a byte limit from a character limit: 60 of them are
// 180 bytes and 61 are 183.
const QString euro = QString(QChar(0x20AC)); // three bytes in UTF-8

// Reserved names are judged by the text before the first dot, without its trailing space and with
// only ASCII letters folded: AUX.tar.gz gives AUX and is refused, lpt3 .png gives lpt3 and is
// refused, x.con gives x and passes. One digit from the reserved set must follow com or lpt, so
// com0 and com10 pass. The last row is 304 bytes against a limit of 180, yet expects the reserved
// sentence.
INSTANTIATE_TEST_SUITE_P(Names, FilenameProblem, testing::Values(
    NameCase{"empty", "", 180, empty},
    NameCase{"dot", ".", 180, empty},
    NameCase{"dot dot", "..", 180, empty},
    NameCase{"dots before extension pass", "...jpg", 180, std::nullopt},
    NameCase{"plain", "photo.jpg", 180, std::nullopt},
    NameCase{"space before the dot passes", "photo .jpg", 180, std::nullopt},
    NameCase{"pair of surrogates passes", QString::fromUtf8("\xf0\x9f\x98\x80.jpg"), 180, std::nullopt},
    // Unicode first: a lone surrogate wins over the unsafe "<".
    NameCase{"lone high surrogate at the end with <", "a<" + units({0xD800}), 180, unicode},
    NameCase{"lone low surrogate", units({0xDC00}) + "a.jpg", 180, unicode},
    NameCase{"high surrogate before a letter", units({0xD83D}) + "x.jpg", 180, unicode},
    NameCase{"less than", "a<b.jpg", 180, unsafe},
    NameCase{"double quote", "a\"b.jpg", 180, unsafe},
    NameCase{"backslash", "a\\b.jpg", 180, unsafe},
    NameCase{"slash", "a/b.jpg", 180, unsafe},
    NameCase{"question mark", "a?.jpg", 180, unsafe},
    NameCase{"bell", units({'a', 0x07}) + ".jpg", 180, unsafe},
    NameCase{"delete", units({'a', 0x7F}) + ".jpg", 180, unsafe},
    NameCase{"next line", units({'a', 0x85}) + ".jpg", 180, unsafe},
    NameCase{"last C1 control", units({'a', 0x9F}) + ".jpg", 180, unsafe},
    // Tab and U+2028 are whitespace as well, but the unsafe check runs first.
    NameCase{"leading tab", units({0x09}) + "x.jpg", 180, unsafe},
    NameCase{"trailing line separator", "x.jpg" + units({0x2028}), 180, unsafe},
    NameCase{"right-to-left override", "a" + units({0x202E}) + "jpg.exe", 180, hidden},
    NameCase{"zero-width space", "a" + units({0x200B}) + ".jpg", 180, hidden},
    NameCase{"first isolate", "a" + units({0x2066}) + ".jpg", 180, hidden},
    NameCase{"last of the deprecated format range", "a" + units({0x206F}) + ".jpg", 180, hidden},
    // U+FEFF is whitespace as well; the hidden check runs first.
    NameCase{"trailing byte-order mark", "x.jpg" + units({0xFEFF}), 180, hidden},
    NameCase{"after the format range passes", "a" + units({0x2070}) + ".jpg", 180, std::nullopt},
    NameCase{"trailing space", "photo.jpg ", 180, edges},
    NameCase{"leading space", " photo.jpg", 180, edges},
    NameCase{"trailing dot", "photo.", 180, edges},
    NameCase{"leading no-break space", units({0x00A0}) + "x.jpg", 180, edges},
    NameCase{"trailing ideographic space", "x.jpg" + units({0x3000}), 180, edges},
    NameCase{"inner no-break space passes", "a" + units({0x00A0}) + "b.jpg", 180, std::nullopt},
    NameCase{"con with extension", "con.txt", 180, reserved},
    NameCase{"upper case with two extensions", "AUX.tar.gz", 180, reserved},
    NameCase{"bare nul", "nul", 180, reserved},
    NameCase{"space before the dot", "lpt3 .png", 180, reserved},
    NameCase{"superscript one", QString::fromUtf8("Com\xc2\xb9.jpg"), 180, reserved},
    NameCase{"superscript two", QString::fromUtf8("LPT\xc2\xb2"), 180, reserved},
    NameCase{"clock", "clock$.png", 180, reserved},
    NameCase{"conin", "CONIN$.txt", 180, reserved},
    NameCase{"conout", "conout$", 180, reserved},
    NameCase{"com zero passes", "com0.jpg", 180, std::nullopt},
    NameCase{"com ten passes", "com10.jpg", 180, std::nullopt},
    NameCase{"console passes", "console.txt", 180, std::nullopt},
    NameCase{"empty stem passes", ".con", 180, std::nullopt},
    NameCase{"reserved name after the first dot passes", "x.con", 180, std::nullopt},
    NameCase{"Kelvin sign is not an ASCII k", "cloc" + units({0x212A}) + "$.png", 180, std::nullopt},
    NameCase{"60 euro signs are 180 bytes", repeated(euro, 60), 180, std::nullopt},
    NameCase{"61 euro signs exceed 180 bytes", repeated(euro, 61), 180, tooLong(180)},
    NameCase{"61 euro signs fit 255 bytes", repeated(euro, 61), 255, std::nullopt},
    NameCase{"85 euro signs are 255 bytes", repeated(euro, 85), 255, std::nullopt},
    NameCase{"86 euro signs exceed 255 bytes", repeated(euro, 86), 255, tooLong(255)},
    // Reserved beats length.
    NameCase{"long reserved name", "con." + QString(300, 'x'), 180, reserved}));

struct VisibleCase {
    const char* label;
    QString name;
    QString expected;
};

void PrintTo(const VisibleCase& c, std::ostream* out) { *out << c.label; }

class VisibleFilename : public testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleFilename, EscapesAndShortens)
{
    EXPECT_EQ(visibleFilenameForError(GetParam().name), GetParam().expected) << GetParam().label;
}

const QString ellipsis = QString(QChar(0x2026));
// One code point in two UTF-16 units, so a cut at 80 units would keep 40 of them, or split one
// that follows 79 letters.
const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
const QString combinedE = QString::fromUtf8("e\xcc\x81"); // e + combining acute: two code points

// The limit counts the input before escaping. In the last row 79 letters, the bell and b make 81
// code points, so b is dropped and the bell kept; the result is then 79 + 6 + 1 = 86 characters
// long. A lone surrogate is counted but not escaped.
INSTANTIATE_TEST_SUITE_P(Names, VisibleFilename, testing::Values(
    VisibleCase{"80 code points unchanged", QString(80, 'a'), QString(80, 'a')},
    VisibleCase{"81 code points cut", QString(81, 'a'), QString(80, 'a') + ellipsis},
    VisibleCase{"81 emoji keep 80 whole", repeated(emoji, 81), repeated(emoji, 80) + ellipsis},
    VisibleCase{"emoji as the 80th code point stays whole", QString(79, 'a') + emoji + "b",
                QString(79, 'a') + emoji + ellipsis},
    VisibleCase{"bell", units({0x07}), "\\u0007"},
    VisibleCase{"right-to-left override", "a" + units({0x202E}) + "jpg.exe", "a\\u202ejpg.exe"},
    VisibleCase{"unsafe characters", "a<b|c", "a\\u003cb\\u007cc"},
    VisibleCase{"C1 control", units({0x9B}), "\\u009b"},
    VisibleCase{"byte-order mark", units({0xFEFF}) + "x", "\\ufeffx"},
    VisibleCase{"whitespace and reserved names stay", " con. ", " con. "},
    VisibleCase{"lone surrogate is one code point", units({0xD800}) + QString(80, 'a'),
                units({0xD800}) + QString(79, 'a') + ellipsis},
    // Counted in code points, not in what a reader sees as characters.
    VisibleCase{"40 accented letters are 80 code points", repeated(combinedE, 40), repeated(combinedE, 40)},
    VisibleCase{"41 accented letters are cut after a code point", repeated(combinedE, 41),
                repeated(combinedE, 40) + ellipsis},
    VisibleCase{"escapes count once each", QString(79, 'a') + units({0x07, 'b'}),
                QString(79, 'a') + "\\u0007" + ellipsis}));

struct PathCase {
    const char* label;
    QString path;
    std::optional<QString> expected;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.label; }

class SavePath : public testing::TestWithParam<PathCase> {};

TEST_P(SavePath, ChecksTheLastComponentThenTheLength)
{
    EXPECT_EQ(savePathProblem(GetParam().path), GetParam().expected) << GetParam().label;
}

const QString shorterFolder = QStringLiteral(
    "Choose a shorter download folder: this destination exceeds the 240-character portable path limit.");

// Pads with the letter d until the whole path has the wanted number of UTF-16 units. For 240 and
// photo.jpg the filler is 240 - 11 - 9 - 1 = 219 letters, the 1 being the slash before the last
// component. With that name the length must be at least 21, or the path comes out longer than
// asked.
QString pathOfLength(qsizetype length, const QString& last)
{
    QString folder = "/home/user/";
    return folder + QString(length - folder.size() - last.size() - 1, 'd') + "/" + last;
}

// The long nul.jpg path breaks both rules and expects the reserved sentence, which puts the
// component check ahead of the length check. The two limits count differently: /d/ with 85 euro
// signs is only 88 UTF-16 units, while its last component is exactly 255 bytes. The drive colon
// passes because folders are not held to the character rules.
INSTANTIATE_TEST_SUITE_P(Paths, SavePath, testing::Values(
    PathCase{"240 units pass", pathOfLength(240, "photo.jpg"), std::nullopt},
    PathCase{"241 units are too long", pathOfLength(241, "photo.jpg"), shorterFolder},
    PathCase{"reserved last component, short", "/home/user/nul.jpg", reserved},
    PathCase{"reserved last component, long", pathOfLength(300, "nul.jpg"), reserved},
    PathCase{"backslash separates too", "/home/user/a\\con.txt", reserved},
    PathCase{"Windows path", "C:\\Downloads\\photo.jpg", std::nullopt},
    PathCase{"trailing separator leaves an empty name", "/home/user/", empty},
    PathCase{"255 bytes in the last component pass", "/d/" + repeated(euro, 85), std::nullopt},
    PathCase{"256 bytes in the last component", "/d/" + repeated(euro, 85) + "x", tooLong(255)}));

TEST(OriginalFileName, ReturnsAnAcceptableNameUnchanged)
{
    EXPECT_EQ(originalFileName("photo .jpg"), "photo .jpg");
}

TEST(OriginalFileName, RaisesTheProblemAsFormatError)
{
    try {
        originalFileName("clock$.png");
        // Reached only when nothing was thrown. FAIL records the failure and returns, so the
        // handler below cannot mistake it for the expected error.
        FAIL() << "no error";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "Rename this file: this name is reserved by Windows.");
        EXPECT_EQ(error.toString(), "FormatException: Rename this file: this name is reserved by Windows.");
    }
}

TEST(OriginalFileName, AppliesTheDefaultLimit)
{
    // 183 bytes are over the default 180 but within 255, so this line tells the two limits apart.
    EXPECT_THROW(originalFileName(repeated(euro, 61)), FormatError);
    EXPECT_EQ(originalFileName(repeated(euro, 60)), repeated(euro, 60));
}

struct NativeCase {
    const char* label;
    QByteArray bytes;
    std::optional<QString> expected;
};

void PrintTo(const NativeCase& c, std::ostream* out) { *out << c.label; }

class NativeFilename : public testing::TestWithParam<NativeCase> {};

TEST_P(NativeFilename, RefusesBytesThatAreNotUtf8)
{
    EXPECT_EQ(nativeFilenameProblem(GetParam().bytes), GetParam().expected) << GetParam().label;
}

// The first three rows are malformed in different ways and must stop at the Unicode sentence,
// before any check of decoded text. The last two are valid UTF-8 and show that such names go on to
// the ordinary checks.
INSTANTIATE_TEST_SUITE_P(Bytes, NativeFilename, testing::Values(
    NativeCase{"Latin-1 e acute", QByteArray("caf\xe9.jpg"), unicode},
    NativeCase{"encoded surrogate", QByteArray("\xed\xa0\x80.jpg"), unicode},
    NativeCase{"overlong slash", QByteArray("a\xc0\xaf.jpg"), unicode},
    NativeCase{"UTF-8 e acute", QByteArray("caf\xc3\xa9.jpg"), std::nullopt},
    // A real U+FFFD in UTF-8 is a valid name.
    NativeCase{"encoded replacement character", QByteArray("a\xef\xbf\xbd.jpg"), std::nullopt},
    NativeCase{"valid UTF-8, reserved", QByteArray("con.txt"), reserved},
    NativeCase{"valid UTF-8, unsafe", QByteArray("a\\b.jpg"), unsafe}));

} // namespace
} // namespace vorqa
