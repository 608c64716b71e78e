/*
 * Reads typed values out of JSON objects. The opt readers look a key up through member(), directly
 * or by way of another reader, then check the type and return a copy. The require forms pass an
 * opt reader to required(), which turns an empty result into a TypeError. Integers go through
 * toInt64(), which brings any finite number into a symmetric 64-bit range. Parsing reports
 * malformed text through its return value and not by an exception.
 */
#include "platform/json.h"

#include <cmath>
#include <limits>

#include "platform/errors.h"

namespace vorqa {
namespace {

const char* typeName(const Json& value)
{
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a string";
    if (value.is_array()) return "an array";
    if (value.is_object()) return "an object";
    return "null";
}

[[noreturn]] void wrongType(std::string_view key, const Json& value, const char* wanted)
{
    throw TypeError("\"" + std::string(key) + "\" is " + typeName(value) + ", not " + wanted);
}

[[noreturn]] void missing(std::string_view key, const char* wanted)
{
    throw TypeError("\"" + std::string(key) + "\" is missing; expected " + std::string(wanted));
}

// A wrong type already throws inside read, so an empty result here can only mean an absent or null
// member, or an obj that is no object.
template <typename T, typename Read>
T required(const Json& obj, std::string_view key, const char* wanted, Read read)
{
    auto value = read(obj, key);
    if (!value) missing(key, wanted);
    return *std::move(value);
}

} // namespace

const Json* member(const Json& obj, std::string_view key)
{
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    // The pointer refers into obj, so it is good only while obj lives and the entry is not removed
    // or moved.
    return &*it;
}

std::optional<std::string> optString(const Json& obj, std::string_view key)
{
    const Json* value = member(obj, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongType(key, *value, "a string");
    return value->get<std::string>();
}

std::int64_t toInt64(const Json& value, std::string_view what)
{
    constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
    // Must come before the signed test: is_number_integer() is also true for unsigned values, and
    // 18446744073709551615 read as signed would turn into -1.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(maxValue) ? maxValue : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        auto i = value.get<std::int64_t>();
        // The lowest value, -2^63, is raised to -(2^63-1), so a result can always be negated
        // without overflow.
        return i < -maxValue ? -maxValue : i;
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // NaN would fail both range comparisons below and reach the integer cast, which is
        // undefined for it.
        if (!std::isfinite(d)) wrongType(what, value, "a finite number");
        d = std::trunc(d);
        // 2^63 is the first double past the range; everything below it converts exactly.
        if (d >= 9223372036854775808.0) return maxValue;
        // Exactly -2^63 would fit the type but is clamped too, to match the signed branch.
        if (d <= -9223372036854775808.0) return -maxValue;
        return static_cast<std::int64_t>(d);
    }
    wrongType(what, value, "an integer");
}

std::optional<std::int64_t> optInt64(const Json& obj, std::string_view key)
{
    const Json* value = member(obj, key);
    if (!value) return std::nullopt;
    return toInt64(*value, key);
}

std::optional<std::int64_t> optEpochMs(const Json& obj, std::string_view key)
{
    const std::optional<double> number = optDouble(obj, key);
    if (!number) return std::nullopt;
    // Written as a negated <= so that NaN is refused as well. The limit lies below 2^53, so it is
    // exact as a double.
    if (!(std::fabs(*number) <= double(maxEpochMs))) {
        throw TypeError("\"" + std::string(key) + "\" is outside the range of representable times.");
    }
    return optInt64(obj, key);
}

std::optional<double> optDouble(const Json& obj, std::string_view key)
{
    const Json* value = member(obj, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) wrongType(key, *value, "a number");
    return value->get<double>();
}

std::optional<bool> optBool(const Json& obj, std::string_view key)
{
    const Json* value = member(obj, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) wrongType(key, *value, "a boolean");
    return value->get<bool>();
}

std::optional<Json> optObject(const Json& obj, std::string_view key)
{
    const Json* value = member(obj, key);
    if (!value) return std::nullopt;
    if (!value->is_object()) wrongType(key, *value, "an object");
    // Copies the whole subtree, so the result does not depend on obj staying alive.
    return *value;
}

std::optional<Json> optArray(const Json& obj, std::string_view key)
{
    const Json* value = member(obj, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) wrongType(key, *value, "an array");
    return *value;
}

bool isTrue(const Json& obj, std::string_view key)
{
    const Json* value = member(obj, key);
    // Testing the type before get() makes a string or number give false, where optBool() would
    // throw.
    return value && value->is_boolean() && value->get<bool>();
}

std::string requireString(const Json& obj, std::string_view key)
{
    return required<std::string>(obj, key, "a string", optString);
}

std::int64_t requireInt64(const Json& obj, std::string_view key)
{
    return required<std::int64_t>(obj, key, "an integer", optInt64);
}

double requireDouble(const Json& obj, std::string_view key)
{
    return required<double>(obj, key, "a number", optDouble);
}

bool requireBool(const Json& obj, std::string_view key)
{
    return required<bool>(obj, key, "a boolean", optBool);
}

Json requireObject(const Json& obj, std::string_view key)
{
    return required<Json>(obj, key, "an object", optObject);
}

Json requireArray(const Json& obj, std::string_view key)
{
    return required<Json>(obj, key, "an array", optArray);
}

std::optional<Json> tryParse(std::string_view body)
{
    // With exceptions off, bad input yields a discarded value. The text "null" is valid JSON and
    // gives a Json null, not nullopt.
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

Json parseObjectOrEmpty(std::string_view body)
{
    auto parsed = tryParse(body);
    // Valid JSON of another kind, such as [1,2] or 42, ends up here together with text that did
    // not parse.
    if (!parsed || !parsed->is_object()) return Json::object();
    return *std::move(parsed);
}

} // namespace vorqa
