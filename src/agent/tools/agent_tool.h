#pragma once

// What every assistant tool shares: the text of its answer, the readers of its arguments and the query
// of which segments pass through a point. The arguments come from the model and are untrusted: a reader
// either gives a value within the program's limits, gives nothing, or throws an AgentArgumentError that
// names the field (the registry turns it into "<tool> failed: <field>: ...").

#include "agent/agent_tool.h"
#include "core/point.h"
#include "json/value.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/color.h"
#include "models/line_style.h"
#include "models/segments/base_segment.h"
#include "models/station_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class MapDataProvider;

class AgentArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits on what a call may hand in.
inline constexpr double kAgentMaxCoordinate = 1e9;
inline constexpr std::int64_t kAgentMaxInteger = 2147483647;
inline constexpr std::size_t kAgentMaxTextLength = 100'000;
inline constexpr std::size_t kAgentMaxIdListItems = 50'000;
inline constexpr std::size_t kAgentMaxListItems = 1'000;

// {"ok":true, ...fields in order}
std::string okResult(std::vector<json::Member> fields = {});
// {"ok":false,"error":<message>}
std::string errResult(std::string_view message);

// A result that is ready at once, without an image.
UiFuture<AgentToolResult> readyResult(std::string content);
// {"name", "description", "parameters": {"type":"object", "properties", "required" when any}}
json::Value toolSchema(std::string_view name, std::string_view description, std::vector<json::Member> properties = {},
                       std::vector<std::string_view> required = {});
// {"type": type} and {"type": type, "description": description}, properties of a schema.
json::Value schemaType(std::string_view type);
json::Value schemaType(std::string_view type, std::string_view description);

// The names the model reads for kinds: "straight", "arc", "biarc"; "textLabel", "decoratedBox", "image",
// "renderTarget", "prefabInstance".
std::string_view segmentKindName(const BaseSegment& segment);
std::string_view canvasObjectKindForModel(CanvasObjectKind kind);
// JSON arrays of texts and of integers.
json::Value textArray(const std::vector<std::string>& texts);
json::Value integerArray(const std::vector<std::int64_t>& numbers);

// A world coordinate rounded to the nearest integer, halves away from zero: an integer within ±2^53,
// beyond that (where a double holds only integers anyway) the rounded real.
json::Value roundedCoordinate(double value);
// [x, y], each rounded as roundedCoordinate.
json::Value roundedPoint(const Point& point);
// "#rrggbb" (lower case) or "#RRGGBB" (upper case), alpha left out.
std::string colorToHex(Color color, bool upperCase = false);

// ---- Field kinds. Missing or null is "not given" in every kind.
// Any JSON number, finite within ±kAgentMaxCoordinate; another type throws.
std::optional<double> numberArg(const json::Value& args, std::string_view field);
// Any JSON number truncated toward zero, within ±kAgentMaxInteger; another type throws.
std::optional<std::int64_t> integerArg(const json::Value& args, std::string_view field);
// A string of at most kAgentMaxTextLength characters; another type throws.
std::optional<std::string> textArg(const json::Value& args, std::string_view field);
// true or false; another type throws.
std::optional<bool> flagArg(const json::Value& args, std::string_view field);
// A JSON object; another type throws.
std::optional<json::Value> objectArg(const json::Value& args, std::string_view field);

// "#rrggbb" or "rrggbb" (either case, white space around it allowed) as an opaque colour; anything else,
// whatever its type, is nothing.
std::optional<Color> parseAgentHexColor(const json::Value& value);
// The value's exact name; anything else is nothing.
std::optional<LineStyle> parseLineStyle(const json::Value& value);
std::optional<StationState> parseStationState(const json::Value& value);

// An array of numbers, each truncated toward zero; not an array: empty. An element that is not a number
// (null included), out of the integer range, or more than maxItems elements throw, naming the field.
std::vector<std::int64_t> intList(const json::Value& value, std::string_view field = "list",
                                  std::size_t maxItems = kAgentMaxListItems);
// The text form of each element of an array (strings as they are, other values as JSON writes them);
// not an array: empty. More than maxItems elements throw, naming the field.
std::vector<std::string> strList(const json::Value& value, std::string_view field = "list",
                                 std::size_t maxItems = kAgentMaxIdListItems);

// The segments that pass less than 1 unit from the point, in document order: any segment by an end
// there, a biarc only so, an arc by its resolved track, a straight by its line.
std::vector<SegmentPtr> segmentsAt(const MapDataProvider& map, const Point& point);

} // namespace vel
