#pragma once
// The house rules for reading JSON replies: null counts as absent, a value of another type is a
// TypeError naming the key, a number read into an integer drops its fraction, and isTrue() is
// true only for JSON true.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorqa {

using Json = nlohmann::ordered_json;

// An object's member, or nullptr when the key is absent or null (or `obj` is no object).
const Json* member(const Json& obj, std::string_view key);

std::optional<std::string> optString(const Json& obj, std::string_view key);
// Truncates toward zero and saturates at +-(2^63-1); NaN or infinity is a TypeError.
std::optional<std::int64_t> optInt64(const Json& obj, std::string_view key);
std::optional<double> optDouble(const Json& obj, std::string_view key);
std::optional<bool> optBool(const Json& obj, std::string_view key);
std::optional<Json> optObject(const Json& obj, std::string_view key);
std::optional<Json> optArray(const Json& obj, std::string_view key);

// Never throws: true only when the member is JSON true.
bool isTrue(const Json& obj, std::string_view key);

// The require forms raise TypeError for an absent or null member too.
std::string requireString(const Json& obj, std::string_view key);
std::int64_t requireInt64(const Json& obj, std::string_view key);
double requireDouble(const Json& obj, std::string_view key);
bool requireBool(const Json& obj, std::string_view key);
Json requireObject(const Json& obj, std::string_view key);
Json requireArray(const Json& obj, std::string_view key);

// Milliseconds since 1970, read as optInt64 reads them; a time more than 8.64e15 ms (100 million
// days) from 1970, the range of ECMAScript dates, is a TypeError, checked on the number as sent.
inline constexpr std::int64_t maxEpochMs = 8'640'000'000'000'000;
std::optional<std::int64_t> optEpochMs(const Json& obj, std::string_view key);

// A JSON value read as an integer under the same rules (for array entries).
std::int64_t toInt64(const Json& value, std::string_view what);

// The body parsed as a JSON object; anything else (not JSON, an array, a scalar) is an empty object.
Json parseObjectOrEmpty(std::string_view body);
// The body parsed as JSON, or nullopt when it is not JSON.
std::optional<Json> tryParse(std::string_view body);

} // namespace vorqa
