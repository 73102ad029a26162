#pragma once

#include "json/value.h"
#include "models/color.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vel {

// A parameter value as scripts and the parameter editor exchange it. Colours travel as Color here and
// as "#rrggbb" text to scripts.
using ParamValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, Color>;

// An instance's stored values by parameter name, as a script run is given them.
using ParamValues = std::map<std::string, ParamValue>;

struct SelectParamType {
    std::vector<std::string> options;
    friend bool operator==(const SelectParamType&, const SelectParamType&) = default;
};
struct ColorParamType {
    friend bool operator==(const ColorParamType&, const ColorParamType&) = default;
};
struct BooleanParamType {
    friend bool operator==(const BooleanParamType&, const BooleanParamType&) = default;
};
struct NumberParamType {
    std::optional<double> min;
    std::optional<double> max;
    std::optional<std::int64_t> decimals;
    friend bool operator==(const NumberParamType&, const NumberParamType&) = default;
};
struct StringParamType {
    friend bool operator==(const StringParamType&, const StringParamType&) = default;
};

// The kind of a declared parameter; consumers tell the kinds apart with std::get_if / std::visit.
using ParamType = std::variant<SelectParamType, ColorParamType, BooleanParamType, NumberParamType, StringParamType>;

// One parameter a script declares.
struct ParamField {
    std::string name; // the key of the value in an instance's parameter values
    ParamType type;
    ParamValue defaultValue; // the raw default the script declared
    std::optional<std::string> section;
    friend bool operator==(const ParamField&, const ParamField&) = default;
};

// What a kind falls back to without a usable default: the first option (or ""), opaque black, false, 0, "".
ParamValue emptyParamValue(const ParamType& type);

// The effective value of a parameter from its raw default. Throws json::TypeError when a boolean, number
// or string default has another type, and FormatError for a colour text that is not hex.
ParamValue resolveDefault(const ParamType& type, const ParamValue& raw);

// The stored form of a value (an instance's parameter values): a colour is its ARGB32 integer, integers
// and doubles stay apart, no value is null.
json::Value paramValueToJson(const ParamValue& value);

// A stored value read as the kind wants it: text for select and string, true or false for boolean, an
// integer or a double (kept as stored) for number, and for colour an integer that is an ARGB32 value.
// Throws json::TypeError saying what was expected.
ParamValue paramValueFromJson(const ParamType& type, const json::Value& stored);

// "#rrggbb" or "aarrggbb" (the "#" and surrounding blanks optional); six digits are opaque.
// Throws FormatError.
Color parseHexColor(std::string_view input);

// "#" and six lower-case hex digits; the alpha is dropped.
std::string colorToHex(Color color);

} // namespace vel
