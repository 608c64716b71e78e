// The number reader behind "--timeout-ms" and the probe's port: wcstoul's rules at 32 bits.
#include "media_sandbox/broker_options.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorqa::sandbox {
namespace {

TEST(ParseUnsigned32, ReadsLikeWcstoul)
{
    // Leading zeros do not count towards the range. The minus sign wraps: 4294967196 is 2^32 -
    // 100, so its negative reads as 100.
    const std::vector<std::pair<std::string, std::uint32_t>> rows = {
        {"45000abc", 45000}, {" \t\n\v\f\r100", 100}, {"+7", 7}, {"00000000000000000001", 1},
        {"4294967295", 4294967295u}, {"-1", 4294967295u}, {"-0", 0}, {"-4294967196", 100}, {"70000", 70000}};
    for (const auto& [text, value] : rows)
        EXPECT_EQ(parseUnsigned32(text), value) << text;
}

TEST(ParseUnsigned32, RefusesWithTheRuntimeTexts)
{
    // The range is checked before the sign is applied, so "-4294967296" is refused although it
    // would wrap to 0.
    for (const std::string text : {"4294967296", "-4294967296", "99999999999999999999"}) {
        try {
            parseUnsigned32(text);
            ADD_FAILURE() << text;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "stoul argument out of range");
        }
    }
    // The last text starts with a UTF-8 no-break space, which is not C-locale white space. Its
    // literal is split to keep the 1 out of the hex escape.
    for (const std::string text : {"", "+", "-", "abc", " x1", "+-1", "\xC2\xA0" "1"}) {
        try {
            parseUnsigned32(text);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid stoul argument");
        }
    }
}

TEST(ProfileName, PrefixesTheWorkspaceName)
{
    EXPECT_EQ(profileNameFor("/tmp/x/vorqa-media-Ab_9"), "VorqaWorld.Media.vorqa-media-Ab_9");
    // The prefix alone, 12 characters, is the shortest valid name.
    EXPECT_EQ(profileNameFor("vorqa-media-"), "VorqaWorld.Media.vorqa-media-");
    EXPECT_THROW(profileNameFor("/tmp/vorqa-media-x\\y"), std::runtime_error);
}

} // namespace
} // namespace vorqa::sandbox
