/*
 * Checks how raw argument bytes become texts. A table covers order, empty arguments and valid and
 * invalid UTF-8, and three separate tests probe the length limit just below, at and across a
 * surrogate pair. All of them go through decode(), which lays out the strings as main() would
 * receive them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_line.h"

namespace vorqa::host {
namespace {

struct ArgumentCase {
    const char* name;
    std::vector<std::string> argv; // argv[0] included
    QStringList expected;
};

// Lets GoogleTest print a failing case by its name.
std::ostream& operator<<(std::ostream& out, const ArgumentCase& c)
{
    return out << c.name;
}

// Takes a copy because argv needs writable characters; the pointers stay valid as the strings
// outlive the call. The closing null is added as in a real argv but not counted in argc.
QStringList decode(std::vector<std::string> argv)
{
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return commandLineArgumentsUtf8(static_cast<int>(argv.size()), pointers.data());
}

class Arguments : public ::testing::TestWithParam<ArgumentCase> { };

TEST_P(Arguments, ReachTheModuleAsUtf8Texts)
{
    EXPECT_EQ(decode(GetParam().argv), GetParam().expected);
}

const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two UTF-16 units

// The invalid rows fail for different reasons: 0xFF never occurs in UTF-8, E2 82 lacks its third
// byte, ED A0 80 encodes the lone surrogate U+D800, and C0 AF is an overlong slash. Neighbouring
// arguments must come through unharmed.
INSTANTIATE_TEST_SUITE_P(Table, Arguments,
    ::testing::Values(ArgumentCase{"NoProgramName", {"/usr/bin/vorqa_uploader"}, {}},
        ArgumentCase{"OrderKept", {"prog", "b", "a", "c"}, {"b", "a", "c"}},
        ArgumentCase{"EmptyStaysEmpty", {"prog", "", "x"}, {"", "x"}},
        ArgumentCase{
            "Unicode", {"prog", "caf\xC3\xA9", "\xF0\x9F\x98\x80"}, {QString::fromUtf8("caf\xC3\xA9"), grin}},
        ArgumentCase{"ByteOrderMarkKept", {"prog", "\xEF\xBB\xBFx"}, {QChar(0xFEFF) + QStringLiteral("x")}},
        ArgumentCase{"InvalidBytesGiveEmpty", {"prog", "ok", "bad\xFF", "after"}, {"ok", "", "after"}},
        ArgumentCase{"TruncatedSequenceGivesEmpty", {"prog", "\xE2\x82"}, {""}},
        ArgumentCase{"EncodedSurrogateGivesEmpty", {"prog", "\xED\xA0\x80", "z"}, {"", "z"}},
        ArgumentCase{"OverlongGivesEmpty", {"prog", "\xC0\xAF"}, {""}},
        ArgumentCase{"QtOptionsAreArgumentsLikeAnyOther", {"prog", "-platform", "offscreen"},
            {"-platform", "offscreen"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArgumentsLimit, LongArgumentIsCutAt32767Units)
{
    // 40000 units lose their last 7233, and the argument after them is untouched.
    const QStringList decoded = decode({"prog", std::string(40000, 'a'), "next"});
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_EQ(decoded[0], QString(argumentUnitLimit, QLatin1Char('a')));
    EXPECT_EQ(decoded[1], "next");
}

TEST(ArgumentsLimit, ArgumentOfExactlyTheLimitIsWhole)
{
    // 32765 + 2 = 32767 units, which is not over the limit, so the check for a split pair is never
    // reached.
    std::string exact(32765, 'a');
    exact += "\xF0\x9F\x98\x80"; // the pair ends at unit 32767
    const QStringList decoded = decode({"prog", exact});
    ASSERT_EQ(decoded.size(), 1);
    EXPECT_EQ(decoded[0].size(), argumentUnitLimit);
    EXPECT_TRUE(decoded[0].endsWith(grin));
}

TEST(ArgumentsLimit, CutThroughASurrogatePairGivesEmpty)
{
    // Cutting at 32767 keeps the 32766 letters and the high surrogate, so the whole argument is
    // dropped rather than shortened by one more unit.
    std::string split(32766, 'a');
    split += "\xF0\x9F\x98\x80"; // units 32767 and 32768: the cut keeps only the high half
    split += "tail";
    EXPECT_EQ(decode({"prog", split, "next"}), QStringList({"", "next"}));
}

} // namespace
} // namespace vorqa::host
