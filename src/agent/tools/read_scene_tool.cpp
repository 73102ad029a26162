/*
 * Answers read_scene with a JSON snapshot of the track, cut to a page of stations and a page of
 * segments. The run method checks the paging arguments, picks the pages as views into the map's
 * lists, lets SceneSerializer turn them into JSON members, and then appends canvas settings,
 * hidden ids and truncation notes. The tool remembers the map revision of its last call without
 * paging, and while that revision stands, another such call gets a short stub instead of the data.
 */
#include "agent/tools/read_scene_tool.h"

#include "agent/tools/agent_tool.h"
#include "json/write.h"
#include "provider/canvas_state.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"

#include <algorithm>

namespace vel {

namespace {

const char* const kUnchangedNote = "Nothing has changed since your last read_scene call.";

json::Value lineJson(const MetroLine& line)
{
    return json::Value::objectWithUniqueKeys({{"id", static_cast<long long>(line.id)},
                                              {"name", line.name},
                                              {"color", colorToHex(line.color, true)},
                                              {"style", lineStyleName(line.style)},
                                              {"width", line.width}});
}

// Carries the two end points only, rounded; the shape between them is told by the kind.
json::Value segmentJson(const BaseSegment& segment)
{
    return json::Value::objectWithUniqueKeys(
        {{"id", segment.id()},
         {"line", static_cast<long long>(segment.lineId())},
         {"kind", segmentKindName(segment)},
         {"from", roundedPoint(segment.start())},
         {"to", roundedPoint(segment.end())}});
}

json::Value idArray(const StringSet& ids)
{
    json::Array out;
    out.reserve(ids.size());
    for (const std::string& id : ids)
        out.emplace_back(id);
    return json::Value::array(std::move(out));
}

// Turns an absent value into 0 and throws on a negative one, naming the field: -5 for
// stationOffset gives "stationOffset: must not be negative".
std::int64_t nonNegative(std::optional<std::int64_t> value, const char* field)
{
    if (value && *value < 0)
        throw AgentArgumentError(std::string(field) + ": must not be negative");
    return value.value_or(0);
}

// The page of a list: `offset` skipped, at most `limit` taken; nothing is copied.
template <class T>
std::span<const T> page(const std::vector<T>& list, std::int64_t offset, std::int64_t limit)
{
    // Both numbers must already be checked as non-negative, since the cast would turn -1 into a
    // huge count. The start is clamped to the list's size, so the subtraction below cannot wrap:
    // for 650 entries, offset 600 and limit 300 give 50 entries, and offset 700 gives none. The
    // view is valid only while the list is left unchanged.
    const std::size_t from = std::min(list.size(), std::size_t(offset));
    const std::size_t count = std::min(list.size() - from, std::size_t(limit));
    return std::span<const T>(list.data() + from, count);
}

json::Value schemaProperty(const char* description)
{
    return json::Value::object({{"type", "integer"}, {"description", description}});
}

} // namespace

// Null entries are skipped, so a list in the output can be shorter than the span passed in.
std::vector<json::Member> SceneSerializer::serialize(std::int64_t activeLineId, const std::vector<MetroLinePtr>& lines,
                                                     std::span<const SegmentPtr> segments,
                                                     std::span<const StationDataPtr> stations)
{
    json::Array lineList, stationList, segmentList;
    lineList.reserve(lines.size());
    for (const MetroLinePtr& line : lines)
        if (line)
            lineList.push_back(lineJson(*line));
    stationList.reserve(stations.size());
    for (const StationDataPtr& station : stations)
        if (station)
            stationList.push_back(stationJson(*station));
    segmentList.reserve(segments.size());
    for (const SegmentPtr& segment : segments)
        if (segment)
            segmentList.push_back(segmentJson(*segment));
    return {{"activeLineId", static_cast<long long>(activeLineId)},
            {"lines", json::Value::array(std::move(lineList))},
            {"stations", json::Value::array(std::move(stationList))},
            {"segments", json::Value::array(std::move(segmentList))}};
}

json::Value SceneSerializer::stationJson(const StationData& s)
{
    std::vector<json::Member> fields{{"id", s.id}, {"name", s.name}};
    // Left out when the title follows the name, and also when a separate title happens to be equal
    // to it; the reader then takes the name.
    if (!s.titleFollowsName && s.title != s.name)
        fields.push_back({"title", s.title});
    if (!s.subtitle.empty())
        fields.push_back({"subtitle", s.subtitle});
    fields.push_back({"pos", roundedPoint(s.position)});
    fields.push_back({"lines", integerArray(s.lineIds)});
    if (s.stationState != StationState::normal)
        fields.push_back({"state", stationStateName(s.stationState)});
    // The model has to read a missing labelAngle as 90, a missing labelRotation as 0 and a missing
    // labelAnchor as (0, 0.5). Changing a value in these tests changes what a missing key means.
    if (s.labelAngle != 90.0)
        fields.push_back({"labelAngle", s.labelAngle});
    if (s.labelRotation != 0.0)
        fields.push_back({"labelRotation", s.labelRotation});
    if (s.labelAnchor != Point(0.0, 0.5))
        fields.push_back({"labelAnchor", roundedPoint(s.labelAnchor)});
    return json::Value::objectWithUniqueKeys(std::move(fields));
}

// The defaults 300 and 400 are spelled out in these texts by hand and must be kept equal to
// kDefaultStationLimit and kDefaultSegmentLimit.
json::Value ReadSceneTool::schema() const
{
    return toolSchema(
        "read_scene",
        "Return a compact JSON snapshot of the whole map: lines, stations and segments. Call this when the task "
        "actually touches track - you need ids or positions of lines/stations/segments you weren't handed. It returns "
        "the WHOLE map, so it gets more expensive the bigger the user's network gets; on a task about canvas objects "
        "(box_/txt_/img_ ids) it returns nothing relevant, so skip it. Stations/segments are capped by default "
        "(stationLimit 300 / segmentLimit 400) - page a busy map with the *Offset/*Limit params, a truncated response "
        "says so and gives you the real total. Calling with no pagination args twice in a row with nothing changed "
        "returns a tiny 'unchanged' stub instead of resending everything.",
        {{"stationOffset", schemaProperty("Skip this many stations (paging)")},
         {"stationLimit", schemaProperty("Max stations to return (default 300)")},
         {"segmentOffset", schemaProperty("Skip this many segments (paging)")},
         {"segmentLimit", schemaProperty("Max segments to return (default 400)")}});
}

UiFuture<AgentToolResult> ReadSceneTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::int64_t stationOffset = nonNegative(integerArg(arguments, "stationOffset"), "stationOffset");
    // The limits stay optional, unlike the offsets, because a limit left out and a limit given
    // must be told apart below.
    const std::optional<std::int64_t> stationLimit = integerArg(arguments, "stationLimit");
    const std::int64_t segmentOffset = nonNegative(integerArg(arguments, "segmentOffset"), "segmentOffset");
    const std::optional<std::int64_t> segmentLimit = integerArg(arguments, "segmentLimit");
    // Called for the check alone; the returned number is not used. It has to come before the pages
    // are cut.
    nonNegative(stationLimit, "stationLimit");
    nonNegative(segmentLimit, "segmentLimit");

    const MapDataProvider& map = context.mapData;
    // An explicit offset of 0 still counts as unpaged, but an explicit limit does not, even one
    // equal to the default.
    const bool unpaged = stationOffset == 0 && segmentOffset == 0 && !stationLimit && !segmentLimit;
    // Before the first unpaged call, and after resetDedup, no revision is stored, so the
    // comparison fails and the full answer is sent.
    if (unpaged && lastRevision_ == map.revision())
        return readyResult(okResult({{"unchanged", true}, {"note", kUnchangedNote}}));

    const auto stations = page(map.stations, stationOffset, stationLimit.value_or(kDefaultStationLimit));
    const auto segments = page(map.segments, segmentOffset, segmentLimit.value_or(kDefaultSegmentLimit));
    // Lines are sent in full whatever the paging; only stations and segments are cut.
    std::vector<json::Member> snapshot = SceneSerializer::serialize(map.activeLineId, map.metroLines, segments, stations);
    const CanvasStateProvider& canvas = context.canvasState;
    snapshot.push_back({"canvas", json::Value::objectWithUniqueKeys({{"grid", canvas.showGrid()},
                                                                     {"bounded", !canvas.canvasUnbounded()},
                                                                     {"width", canvas.canvasWidth()},
                                                                     {"height", canvas.canvasHeight()}})});
    // The hidden ids cover the whole map, not just this page, so they can name items the page does
    // not contain.
    if (!context.geometry.hiddenSegmentIds.empty())
        snapshot.push_back({"hiddenSegmentIds", idArray(context.geometry.hiddenSegmentIds)});
    if (!context.geometry.hiddenStationIds.empty())
        snapshot.push_back({"hiddenStationIds", idArray(context.geometry.hiddenStationIds)});
    // Measured by the page's size before null entries are dropped, so a skipped entry is not taken
    // for a cut. With 650 stations, offset 0 and the default limit give 300 < 650 and a note;
    // offset 600 gives 650 < 650 and none. A limit of 0 returns no stations but still reports the
    // total.
    if (std::size_t(stationOffset) + stations.size() < map.stations.size()) {
        snapshot.push_back({"stationsTruncated", true});
        snapshot.push_back({"stationsTotal", static_cast<long long>(map.stations.size())});
    }
    if (std::size_t(segmentOffset) + segments.size() < map.segments.size()) {
        snapshot.push_back({"segmentsTruncated", true});
        snapshot.push_back({"segmentsTotal", static_cast<long long>(map.segments.size())});
    }
    AgentToolResult result{json::write(json::Value::objectWithUniqueKeys(std::move(snapshot))), std::nullopt};
    // A paged answer leaves the stored revision alone. Otherwise a later call without paging could
    // get the stub when the model had been sent only a slice of this revision.
    if (unpaged) {
        lastRevision_ = map.revision();
        result.supersedesEarlier = true;
    }
    return UiFuture<AgentToolResult>::ready(std::move(result));
}

} // namespace vel
