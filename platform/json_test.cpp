/*
 * Checks the JSON readers mostly against one shared constant object whose entries cover the types
 * and number ranges that matter. The integer rules run as a table, the type errors as a list of
 * calls whose message must name the key, and the parsing tests use bodies that are not objects.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace vorqa {
namespace {

// "yes", "word" and "one" hold true, "true" and 1, to show that only the first counts as a
// boolean.
const Json sample = Json::parse(R"({
  "name": "Shoot", "nullName": null, "count": 7, "fraction": 7.9, "negativeFraction": -7.9,
  "huge": 1e300, "tiny": -1e300, "unsignedMax": 18446744073709551615, "minInt": -9223372036854775808,
  "yes": true, "no": false, "word": "true", "one": 1, "list": [1, 2], "object": {"a": 1}
})");

TEST(JsonReaders, NullCountsAsAbsent)
{
    EXPECT_EQ(optString(sample, "nullName"), std::nullopt);
    EXPECT_EQ(optString(sample, "absent"), std::nullopt);
    EXPECT_EQ(optInt64(sample, "nullName"), std::nullopt);
    EXPECT_EQ(optBool(sample, "nullName"), std::nullopt);
    EXPECT_EQ(optObject(sample, "nullName"), std::nullopt);
    EXPECT_FALSE(isTrue(sample, "nullName"));
    EXPECT_THROW(requireString(sample, "nullName"), TypeError);
}

struct IntegerCase {
    const char* key;
    std::int64_t expected;
};

void PrintTo(const IntegerCase& c, std::ostream* out)
{
    *out << c.key;
}

class JsonIntegers : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(JsonIntegers, TruncateTowardZeroAndSaturate)
{
    EXPECT_EQ(optInt64(sample, GetParam().key), GetParam().expected);
}

// The rows reach each branch of toInt64(): "count" and "unsignedMax" are parsed as unsigned,
// "minInt" as signed, and the rest as floating point.
INSTANTIATE_TEST_SUITE_P(Table, JsonIntegers,
                         ::testing::Values(IntegerCase{"count", 7}, IntegerCase{"fraction", 7},
                                           IntegerCase{"negativeFraction", -7},
                                           IntegerCase{"huge", INT64_MAX}, IntegerCase{"tiny", -INT64_MAX},
                                           IntegerCase{"unsignedMax", INT64_MAX},
                                           IntegerCase{"minInt", -INT64_MAX}));

TEST(JsonReaders, NonFiniteNumbersAreTypeErrors)
{
    // JSON text has no way to write NaN or infinity, so these values are set in code.
    Json values = Json::object();
    values["nan"] = std::nan("");
    values["inf"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(optInt64(values, "nan"), TypeError);
    EXPECT_THROW(optInt64(values, "inf"), TypeError);
}

TEST(JsonReaders, WrongTypesAreTypeErrorsNamingTheKey)
{
    struct Case {
        // Returning void lets readers with different result types share one list.
        std::function<void()> read;
        const char* key;
    };
    const Case cases[] = {
        {[] { optString(sample, "count"); }, "count"},
        {[] { optInt64(sample, "name"); }, "name"},
        {[] { optInt64(sample, "yes"); }, "yes"},
        {[] { optBool(sample, "word"); }, "word"},
        {[] { optBool(sample, "one"); }, "one"},
        {[] { optObject(sample, "list"); }, "list"},
        {[] { optArray(sample, "object"); }, "object"},
        {[] { optDouble(sample, "name"); }, "name"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // Reached only when the read returned normally. An exception of another type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << "no TypeError for " << c.key;
        } catch (const TypeError& error) {
            // The key is searched for with its quotes, so a chance match inside another word of
            // the message does not count.
            EXPECT_NE(error.message().find(std::string("\"") + c.key + "\""), std::string::npos)
                << error.message();
        }
    }
}

TEST(JsonReaders, IsTrueOnlyForJsonTrue)
{
    EXPECT_TRUE(isTrue(sample, "yes"));
    for (const char* key : {"no", "word", "one", "absent", "list"}) EXPECT_FALSE(isTrue(sample, key)) << key;
    // A false that is present must stay distinct from an absent member, which would give nullopt.
    EXPECT_EQ(optBool(sample, "no"), false);
}

TEST(JsonReaders, ReadersOnNonObjectsSeeNothing)
{
    // member() finds nothing in an array or a string, so the readers return nullopt and do not
    // throw.
    EXPECT_EQ(optString(Json::array({1}), "name"), std::nullopt);
    EXPECT_EQ(optInt64(Json("text"), "count"), std::nullopt);
}

TEST(JsonParsing, BodiesThatAreNoObjectGiveAnEmptyMap)
{
    for (const char* body : {"", "not json", "[1,2]", "\"text\"", "42", "{\"a\":"}) {
        EXPECT_EQ(parseObjectOrEmpty(body), Json::object()) << body;
    }
    // The output must keep "b" before "a": the ordered Json type preserves insertion order, where
    // a sorted map would swap them.
    EXPECT_EQ(parseObjectOrEmpty(R"({"b":1,"a":2})").dump(), R"({"b":1,"a":2})");
    EXPECT_FALSE(tryParse("{").has_value());
}

} // namespace
} // namespace vorqa
