/*
 * Carries out the assistant's edits of the track: splitting, dissolving, straightening and
 * deleting. Each run method reads its arguments, answers with an error result when something is
 * missing or does not fit the map, and otherwise makes its change inside a single executeKind
 * call. A segment's position is looked up just before the command and used within it, so nothing
 * may alter the segment list in between. The lambdas capture local variables by reference and so
 * have to run before the method returns.
 */
#include "agent/tools/geometry_tools.h"

#include "agent/tools/agent_tool.h"
#include "history/command_engine.h"
#include "provider/map_data_state.h"

#include <unordered_set>

namespace vel {

namespace {

// The position of the first segment with this id.
std::optional<std::size_t> segmentIndex(const MapDataProvider& map, const std::string& id)
{
    // Several segments can share an id, hence a list of positions. They index the map's segment
    // list and hold only until that list changes.
    const std::vector<std::size_t> positions = map.settledSegmentLookup().withId(id);
    if (positions.empty())
        return std::nullopt;
    return positions.front();
}

json::Value textListSchema()
{
    return json::Value::object({{"type", "array"}, {"items", schemaType("string")}});
}

} // namespace

json::Value SplitSegmentTool::schema() const
{
    return toolSchema("split_segment", "Split a straight segment into two at a point on it (creates a node there).",
                    {{"id", schemaType("string")}, {"x", schemaType("number")}, {"y", schemaType("number")}}, {"id", "x", "y"});
}

UiFuture<AgentToolResult> SplitSegmentTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    const std::optional<double> x = numberArg(arguments, "x");
    const std::optional<double> y = numberArg(arguments, "y");
    // The test is whether a value was given, not what it is, so a coordinate of 0 passes.
    if (!id || !x || !y)
        return readyResult(errResult("id, x, y required"));
    const std::optional<std::size_t> index = segmentIndex(context.mapData, *id);
    if (!index)
        return readyResult(errResult("no segment with id " + *id));
    // The checks above come first so that a refused call runs no command. The point is handed over
    // as given, without rounding.
    context.commands.executeKind(CommandKind::updateSegmentGeometry, [&] {
        context.mapData.splitLineAt(std::int64_t(*index), Point(*x, *y), context.geometry);
    });
    return readyResult(okResult({{"split", *id}}));
}

json::Value DissolveNodeTool::schema() const
{
    return toolSchema("dissolve_node",
                    "Merge the two segments meeting at a node back into one straight, removing the node. Only works "
                    "where exactly two same-line segments meet and no station sits there.",
                    {{"x", schemaType("number")}, {"y", schemaType("number")}}, {"x", "y"});
}

UiFuture<AgentToolResult> DissolveNodeTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<double> x = numberArg(arguments, "x");
    const std::optional<double> y = numberArg(arguments, "y");
    if (!x || !y)
        return readyResult(errResult("x, y required"));
    const Point node(*x, *y);
    // Asked before executeKind, so a node that cannot be dissolved leads to an error text and no
    // command.
    if (!context.mapData.canDissolveNode(node))
        return readyResult(errResult("cannot dissolve: needs exactly two segments of the same line meeting here, with no "
                                "station on the node"));
    context.commands.executeKind(CommandKind::updateSegmentGeometry, [&] {
        context.mapData.dissolveNode(node, context.geometry, context.selection);
    });
    // The reply shows rounded coordinates while the edit used the given ones: a node at 99.6 is
    // reported as 100.
    return readyResult(okResult({{"dissolved", roundedPoint(node)}}));
}

json::Value ConvertArcToStraightTool::schema() const
{
    return toolSchema("convert_arc_to_straight",
                    "Turn an arc segment into a straight one (only when its chord is a legal direction).",
                    {{"id", schemaType("string")}}, {"id"});
}

UiFuture<AgentToolResult> ConvertArcToStraightTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    if (!id)
        return readyResult(errResult("id required"));
    const std::optional<std::size_t> index = segmentIndex(context.mapData, *id);
    if (!index)
        return readyResult(errResult("no segment with id " + *id));
    // One message covers both refusals: a segment that is no arc, and an arc whose chord will not
    // do as a straight.
    if (!context.mapData.canConvertArcSegmentToStraightAt(std::int64_t(*index)))
        return readyResult(errResult("segment is not an arc with a straight-convertible chord"));
    context.commands.executeKind(CommandKind::updateSegmentGeometry,
                                 [&] { context.mapData.convertArcSegmentToStraightAt(std::int64_t(*index)); });
    return readyResult(okResult({{"id", *id}}));
}

json::Value DeleteObjectsTool::schema() const
{
    return toolSchema("delete_objects", "Delete stations and/or segments by id.",
                    {{"stationIds", textListSchema()}, {"segmentIds", textListSchema()}});
}

UiFuture<AgentToolResult> DeleteObjectsTool::run(AgentToolContext& context, const json::Value& arguments)
{
    // Either list may be left out, since strList gives an empty list for anything that is not an
    // array. A single id sent as a bare text instead of a list therefore counts as not given.
    const std::vector<std::string> stationList = strList(arguments["stationIds"], "stationIds");
    const std::vector<std::string> segmentList = strList(arguments["segmentIds"], "segmentIds");
    // Sets drop repeated ids, so ["a", "a"] is reported as 1 deleted in the reply below.
    const std::unordered_set<std::string> stationIds(stationList.begin(), stationList.end());
    const std::unordered_set<std::string> segmentIds(segmentList.begin(), segmentList.end());
    // Without this test a call with two empty lists would run a command that deletes nothing.
    if (stationIds.empty() && segmentIds.empty())
        return readyResult(errResult("provide stationIds and/or segmentIds"));
    // One pass with one notification; the parent, hidden and lock entries go with the objects.
    context.commands.executeKind(CommandKind::deleteObjects, [&] {
        context.mapData.deleteTrackByIds(stationIds, segmentIds, context.geometry, context.selection);
    });
    // Ids that matched nothing are counted all the same.
    return readyResult(okResult({{"deletedStations", static_cast<long long>(stationIds.size())},
                            {"deletedSegments", static_cast<long long>(segmentIds.size())}}));
}

} // namespace vel
