#pragma once

// Field readers and writers shared by the document records. A reader fails with json::TypeError when a
// required key is missing or a present key has the wrong type; an optional key that is absent or null
// takes its default.

#include "core/point.h"
#include "json/value.h"
#include "models/color.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

namespace json {
class FlatValue;
}

// Malformed content inside a value of the right type (bad base64, bad hex, unsupported version).
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// {"dx": x, "dy": y}; whole numbers are written with ".0".
json::Value pointToJson(const Point& point);
// An object with the required numbers "dx" and "dy" (integers are widened). `what` names the value in errors.
Point pointFromJson(const json::Value& value, std::string_view what = "point");

// The member named key of an object, or nullptr (also for a non-object). Records are read key by key in
// about the order they were written, so each lookup first tries the member after the previous hit.
const json::Value* findField(const json::Value& object, std::string_view key) noexcept;

// Throws TypeError unless value is an object.
const json::Value& requireObject(const json::Value& value, std::string_view what);

// The value of key when present and not null, else nullptr.
const json::Value* presentField(const json::Value& object, std::string_view key) noexcept;

std::int64_t requireInt(const json::Value& object, std::string_view key);
double requireNumber(const json::Value& object, std::string_view key);
bool requireBool(const json::Value& object, std::string_view key);
const std::string& requireString(const json::Value& object, std::string_view key);
const json::Array& requireArray(const json::Value& object, std::string_view key);
Point requirePoint(const json::Value& object, std::string_view key);

std::string optString(const json::Value& object, std::string_view key, std::string_view fallback = {});
std::optional<std::string> optStringOrNone(const json::Value& object, std::string_view key);
// The string of a member already found under `key` (empty when absent or null), with optString's check.
std::string memberString(const json::Value* member, std::string_view key);
double optNumber(const json::Value& object, std::string_view key, double fallback);
std::optional<double> optNumberOrNone(const json::Value& object, std::string_view key);
bool optBool(const json::Value& object, std::string_view key, bool fallback);
std::int64_t optInt(const json::Value& object, std::string_view key, std::int64_t fallback);
// Any number, truncated toward zero; a double outside the 64-bit range is a type error.
std::int64_t optTruncatedInt(const json::Value& object, std::string_view key, std::int64_t fallback);
// A list of integers (absent gives an empty list); every element must be an integer.
std::vector<std::int64_t> optIntList(const json::Value& object, std::string_view key);

// The same readers for records read straight from a parse (see json::ListRead), with the same checks and
// errors.
Point pointFromJson(const json::FlatValue& value, std::string_view what = "point");
const json::FlatValue* findField(const json::FlatValue& object, std::string_view key) noexcept;
const json::FlatValue& requireObject(const json::FlatValue& value, std::string_view what);
const json::FlatValue* presentField(const json::FlatValue& object, std::string_view key) noexcept;
std::int64_t requireInt(const json::FlatValue& object, std::string_view key);
double requireNumber(const json::FlatValue& object, std::string_view key);
Point requirePoint(const json::FlatValue& object, std::string_view key);
std::string optString(const json::FlatValue& object, std::string_view key, std::string_view fallback = {});
std::string memberString(const json::FlatValue* member, std::string_view key);
double optNumber(const json::FlatValue& object, std::string_view key, double fallback);
std::optional<double> optNumberOrNone(const json::FlatValue& object, std::string_view key);
bool optBool(const json::FlatValue& object, std::string_view key, bool fallback);
std::int64_t optTruncatedInt(const json::FlatValue& object, std::string_view key, std::int64_t fallback);
std::vector<std::int64_t> optIntList(const json::FlatValue& object, std::string_view key);

// Truncates toward zero after checking that the double fits; TypeError otherwise.
std::int64_t truncateToInt64(double value, std::string_view what);

// Colours are written as unsigned 32-bit ARGB integers; a read keeps the low 32 bits.
json::Value colorToJson(Color color);
Color colorFromInt(std::int64_t value);
// Any number, truncated toward zero and read as ARGB; absent or null gives fallback.
Color optTruncatedColor(const json::Value& object, std::string_view key, Color fallback);

json::Value intListToJson(const std::vector<std::int64_t>& values);
json::Value stringListToJson(const std::vector<std::string>& values);

} // namespace vel
