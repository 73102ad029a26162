/*
 * Converts parameter values between the forms they take: a script's raw default, the value in use,
 * the stored JSON and colour text. Each function that takes a ParamType tests its kind in turn and
 * treats whatever is left as the last one, so a new kind needs a branch in all three.
 * resolveDefault leans on emptyParamValue when a default is missing or unusable and on
 * parseHexColor for colours given as text. No state is kept between calls.
 */
#include "models/prefab/param_schema.h"

#include "json/value.h"
#include "models/json_fields.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

namespace vel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ParamValue emptyParamValue(const ParamType& type)
{
    if (const auto* select = std::get_if<SelectParamType>(&type))
        return select->options.empty() ? std::string() : select->options.front();
    if (std::holds_alternative<ColorParamType>(type))
        return Color(0xFF000000u);
    if (std::holds_alternative<BooleanParamType>(type))
        return false;
    if (std::holds_alternative<NumberParamType>(type))
        return std::int64_t{0};
    return std::string();
}

ParamValue resolveDefault(const ParamType& type, const ParamValue& raw)
{
    // A missing default is handled before the kinds, so the type checks below never reject it.
    if (std::holds_alternative<std::monostate>(raw))
        return emptyParamValue(type);
    // A select never throws: with options a and b, a default of c or one that is not text gives a.
    if (const auto* select = std::get_if<SelectParamType>(&type)) {
        if (const auto* text = std::get_if<std::string>(&raw)) {
            if (std::find(select->options.begin(), select->options.end(), *text) != select->options.end())
                return raw;
        }
        return emptyParamValue(type);
    }
    // Text that is not hex throws from parseHexColor, while a value that is neither a colour nor
    // text becomes opaque black.
    if (std::holds_alternative<ColorParamType>(type)) {
        if (std::holds_alternative<Color>(raw))
            return raw;
        if (const auto* text = std::get_if<std::string>(&raw))
            return parseHexColor(*text);
        return emptyParamValue(type);
    }
    if (std::holds_alternative<BooleanParamType>(type)) {
        if (!std::holds_alternative<bool>(raw))
            throw json::TypeError("a boolean parameter's default must be a boolean");
        return raw;
    }
    if (std::holds_alternative<NumberParamType>(type)) {
        if (!std::holds_alternative<std::int64_t>(raw) && !std::holds_alternative<double>(raw))
            throw json::TypeError("a number parameter's default must be a number");
        return raw;
    }
    if (!std::holds_alternative<std::string>(raw))
        throw json::TypeError("a string parameter's default must be a string");
    return raw;
}

json::Value paramValueToJson(const ParamValue& value)
{
    // The colour is widened as an unsigned number, so opaque black is stored as 4278190080 and not
    // as a negative, which paramValueFromJson would refuse.
    return std::visit(
        [](const auto& v) -> json::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return json::Value();
            else if constexpr (std::is_same_v<T, Color>)
                return json::Value(static_cast<long long>(v.argb));
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return json::Value(static_cast<long long>(v));
            else
                return json::Value(v);
        },
        value);
}

ParamValue paramValueFromJson(const ParamType& type, const json::Value& stored)
{
    // Select text is not checked against the options, so a stored choice that has left the list
    // still loads.
    if (std::holds_alternative<SelectParamType>(type) || std::holds_alternative<StringParamType>(type)) {
        if (!stored.isString())
            throw json::TypeError("expected a text value");
        return stored.asString();
    }
    if (std::holds_alternative<BooleanParamType>(type)) {
        if (!stored.isBool())
            throw json::TypeError("expected true or false");
        return stored.asBool();
    }
    if (std::holds_alternative<NumberParamType>(type)) {
        if (stored.isInt())
            return stored.asInt();
        if (!stored.isDouble())
            throw json::TypeError("expected a number");
        return stored.asDouble();
    }
    // Anything beyond 32 bits is no colour: it would lose its high bits.
    if (!stored.isInt() || stored.asInt() < 0 || stored.asInt() > 0xFFFFFFFFll)
        throw json::TypeError("expected an ARGB colour integer");
    return Color(static_cast<std::uint32_t>(stored.asInt()));
}

Color parseHexColor(std::string_view input)
{
    std::string_view text = input;
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // One # at most is dropped, after the blanks; a blank behind it stays and fails the checks
    // below.
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    std::string digits(text);
    // Six digits get an opaque alpha in front: "12ab34" becomes "FF12ab34" and ends as 0xFF12AB34.
    if (digits.size() == 6)
        digits = "FF" + digits;
    if (digits.size() != 8)
        throw FormatError("bad color hex, expected 6 or 8 digits: " + std::string(input));
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            throw FormatError("bad color hex, not a hexadecimal digit: " + std::string(input));
        // Each digit shifts in four bits; eight digits fill the 32 bits exactly, so nothing is
        // pushed out.
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return Color(value);
}

std::string colorToHex(Color color)
{
    // Holds the #, six digits and the terminating null; the mask keeps the number within six
    // digits.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06x", static_cast<unsigned>(color.argb & 0xFFFFFFu));
    return buffer;
}

} // namespace vel
