/*
 * Turns the JSON arguments of a tool call into bounded C++ values, and C++ values back into the
 * JSON text and schemas the tools hand out. The readers ending in Arg fetch their field through
 * given, so a missing key and a null look the same to them, and they report a wrong type or an
 * excessive value by throwing through refuse. The parsers for colours, line styles and station
 * states give nothing instead of throwing, which lets callers fall back to a default. segmentsAt
 * stands apart: it asks the map's settled segment lookup for candidates and then measures the
 * distance to them.
 */
#include "agent/tools/agent_tool.h"

#include "json/write.h"
#include "models/functions/geometry.h"
#include "provider/map_data_state.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vel {

namespace {

// In world units. segmentsAt uses it both to gather candidates and for the final distance tests; a
// smaller value for gathering alone could miss segments that the tests would accept.
constexpr double kSegmentsAtTolerance = 1.0;
// Integers a double holds exactly.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// Being noreturn, it lets the readers go straight on after a failed check without an else. The
// text comes out as "x: expected a number".
[[noreturn]] void refuse(std::string_view field, std::string_view what)
{
    throw AgentArgumentError(std::string(field) + ": " + std::string(what));
}

// The value under the field, or null when it is missing or null.
const json::Value* given(const json::Value& args, std::string_view field)
{
    // The pointer leads into args, so it must not outlive them.
    const json::Value* value = args.find(field);
    return value && !value->isNull() ? value : nullptr;
}

// The length limit therefore counts code points and not bytes: "é" is the two bytes C3 A9 and
// counts as 1, so an accepted text can take up to four bytes per counted character.
std::size_t characterCount(std::string_view text)
{
    // UTF-8 continuation bytes do not start a character.
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::int64_t truncatedInteger(const json::Value& value, std::string_view field)
{
    if (value.isInt()) {
        const std::int64_t n = value.asInt();
        if (n < -kAgentMaxInteger || n > kAgentMaxInteger)
            refuse(field, "integer out of range");
        return n;
    }
    const double d = std::trunc(value.asDouble());
    // Written as a negated "<=" so that NaN, which fails every such comparison, is refused too.
    // The test must precede the cast, since casting a double that int64 cannot hold is undefined.
    if (!(std::abs(d) <= double(kAgentMaxInteger)))
        refuse(field, "integer out of range");
    return static_cast<std::int64_t>(d);
}

} // namespace

UiFuture<AgentToolResult> readyResult(std::string content)
{
    return UiFuture<AgentToolResult>::ready({std::move(content), std::nullopt});
}

json::Value toolSchema(std::string_view name, std::string_view description, std::vector<json::Member> properties,
                       std::vector<std::string_view> required)
{
    std::vector<json::Member> parameters{{"type", "object"}, {"properties", json::Value::object(std::move(properties))}};
    if (!required.empty()) {
        json::Array names;
        for (const std::string_view field : required)
            names.emplace_back(field);
        parameters.push_back({"required", json::Value::array(std::move(names))});
    }
    return json::Value::object(
        {{"name", name}, {"description", description}, {"parameters", json::Value::object(std::move(parameters))}});
}

json::Value schemaType(std::string_view type)
{
    return json::Value::object({{"type", type}});
}

json::Value schemaType(std::string_view type, std::string_view description)
{
    return json::Value::object({{"type", type}, {"description", description}});
}

std::string_view segmentKindName(const BaseSegment& segment)
{
    return segment.isArc() ? "arc" : segment.isBiarc() ? "biarc" : "straight";
}

std::string_view canvasObjectKindForModel(CanvasObjectKind kind)
{
    switch (kind) {
    case CanvasObjectKind::text: return "textLabel";
    case CanvasObjectKind::box: return "decoratedBox";
    case CanvasObjectKind::image: return "image";
    case CanvasObjectKind::renderTarget: return "renderTarget";
    case CanvasObjectKind::prefabInstance: return "prefabInstance";
    }
    // The switch has no default, so compilers that warn about unhandled enumerators can point out
    // a new kind; this return serves a value that matches no case.
    return "image";
}

json::Value textArray(const std::vector<std::string>& texts)
{
    json::Array out;
    out.reserve(texts.size());
    for (const std::string& text : texts)
        out.emplace_back(text);
    return json::Value::array(std::move(out));
}

json::Value integerArray(const std::vector<std::int64_t>& numbers)
{
    json::Array out;
    out.reserve(numbers.size());
    for (const std::int64_t n : numbers)
        out.emplace_back(static_cast<long long>(n));
    return json::Value::array(std::move(out));
}

std::string okResult(std::vector<json::Member> fields)
{
    fields.insert(fields.begin(), json::Member{"ok", true});
    return json::write(json::Value::object(std::move(fields)));
}

std::string errResult(std::string_view message)
{
    return json::write(json::Value::objectWithUniqueKeys({{"ok", false}, {"error", message}}));
}

json::Value roundedCoordinate(double value)
{
    // std::round takes halves away from zero.
    const double rounded = std::round(value);
    // 12.5 becomes the integer 13 and -12.5 becomes -13. NaN and infinity fail the comparison and
    // stay doubles, which keeps them away from the integer cast.
    if (std::abs(rounded) <= kExactIntegerLimit)
        return json::Value(static_cast<std::int64_t>(rounded));
    return json::Value(rounded);
}

json::Value roundedPoint(const Point& point)
{
    return json::Value::array({roundedCoordinate(point.x), roundedCoordinate(point.y)});
}

std::string colorToHex(Color color, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out = "#";
    for (const int byte : {color.red(), color.green(), color.blue()}) {
        // The high four bits give the first digit and the low four the second: 58 is 0x3A, so it
        // adds "3a" in lower case.
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::optional<double> numberArg(const json::Value& args, std::string_view field)
{
    const json::Value* value = given(args, field);
    if (!value)
        return std::nullopt;
    if (!value->isNumber())
        refuse(field, "expected a number");
    const double d = value->asDouble();
    // The negated comparison refuses NaN and infinity along with large values. This is the one
    // range check here for any number field, be it a coordinate, an angle or an opacity.
    if (!(std::abs(d) <= kAgentMaxCoordinate))
        refuse(field, "number out of range");
    return d;
}

std::optional<std::int64_t> integerArg(const json::Value& args, std::string_view field)
{
    const json::Value* value = given(args, field);
    if (!value)
        return std::nullopt;
    if (!value->isNumber())
        refuse(field, "expected an integer");
    return truncatedInteger(*value, field);
}

std::optional<std::string> textArg(const json::Value& args, std::string_view field)
{
    const json::Value* value = given(args, field);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        refuse(field, "expected a text");
    if (characterCount(value->asString()) > kAgentMaxTextLength)
        refuse(field, "text too long");
    return value->asString();
}

std::optional<bool> flagArg(const json::Value& args, std::string_view field)
{
    const json::Value* value = given(args, field);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        refuse(field, "expected true or false");
    return value->asBool();
}

std::optional<json::Value> objectArg(const json::Value& args, std::string_view field)
{
    const json::Value* value = given(args, field);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        refuse(field, "expected an object");
    return *value;
}

// Trims white space, drops one leading "#" and then demands exactly six hex digits: " #3A78D4 "
// gives 0xFF3A78D4, while "#fff" and "##3A78D4" give nothing because 3 and 7 characters remain.
std::optional<Color> parseAgentHexColor(const json::Value& value)
{
    if (!value.isString())
        return std::nullopt;
    std::string_view text = value.asString();
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t rgb = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Moves the digits read so far up by four bits and adds the new one: "3A" gives 3, then
        // 0x3A. Six digits fill the low 24 bits, leaving the top byte for the alpha.
        rgb = (rgb << 4) | std::uint32_t(digit);
    }
    return Color(0xFF000000u | rgb);
}

std::optional<LineStyle> parseLineStyle(const json::Value& value)
{
    return value.isString() ? lineStyleFromName(value.asString()) : std::nullopt;
}

std::optional<StationState> parseStationState(const json::Value& value)
{
    return value.isString() ? stationStateFromName(value.asString()) : std::nullopt;
}

std::vector<std::int64_t> intList(const json::Value& value, std::string_view field, std::size_t maxItems)
{
    std::vector<std::int64_t> out;
    if (!value.isArray())
        return out;
    // Tested before the reserve, so an oversized list is refused without memory being set aside
    // for it.
    if (value.size() > maxItems)
        refuse(field, "too many items");
    out.reserve(value.size());
    for (const json::Value& item : value.asArray()) {
        if (!item.isNumber())
            refuse(field, "expected a list of numbers");
        out.push_back(truncatedInteger(item, field));
    }
    return out;
}

std::vector<std::string> strList(const json::Value& value, std::string_view field, std::size_t maxItems)
{
    std::vector<std::string> out;
    if (!value.isArray())
        return out;
    if (value.size() > maxItems)
        refuse(field, "too many items");
    out.reserve(value.size());
    for (const json::Value& item : value.asArray())
        out.push_back(item.isString() ? item.asString() : json::write(item));
    // An id sent as the number 12 becomes "12" instead of being refused; a null becomes the text
    // "null".
    return out;
}

std::vector<SegmentPtr> segmentsAt(const MapDataProvider& map, const Point& point)
{
    const SegmentLookup& lookup = map.settledSegmentLookup();
    const std::vector<SegmentPtr>& list = lookup.segments();
    // Both candidate lists are supersets in ascending order: merged, each position is looked at once.
    const std::vector<std::size_t> ends = lookup.endsNear(point, kSegmentsAtTolerance);
    const std::vector<std::size_t> track = lookup.trackNear(point, kSegmentsAtTolerance);
    std::vector<std::size_t> candidates;
    candidates.reserve(ends.size() + track.size());
    // set_union relies on both inputs being sorted: {2, 5} and {5, 9} give {2, 5, 9}. The
    // ascending result is also what keeps the answer in document order.
    std::set_union(ends.begin(), ends.end(), track.begin(), track.end(), std::back_inserter(candidates));
    std::vector<SegmentPtr> out;
    for (const std::size_t position : candidates) {
        const SegmentPtr& segment = list[position];
        // The list can hold empty entries, and a position alone does not rule them out.
        if (!segment)
            continue;
        // The ends are tested first for every kind, so an arc whose geometry cannot be resolved is
        // still found at its ends.
        bool taken = distanceBetween(segment->start(), point) < kSegmentsAtTolerance
                     || distanceBetween(segment->end(), point) < kSegmentsAtTolerance;
        if (!taken && segment->isArc()) {
            const std::optional<ArcGeometry>& arc = lookup.arcAt(position);
            // Measured on the resolved geometry, with its own start, end and radius, not on the
            // segment's stored end points.
            taken = arc && distToArc(point, arc->start, arc->end, arc->clockwise, arc->radius) < kSegmentsAtTolerance;
        } else if (!taken && segment->isStraight()) {
            taken = distToSegment(point, segment->start(), segment->end()) < kSegmentsAtTolerance;
        }
        if (taken)
            out.push_back(segment);
    }
    return out;
}

} // namespace vel
