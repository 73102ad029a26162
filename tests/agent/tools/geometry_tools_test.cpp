// The track edits by id and by node: split, dissolve, convert and delete; each one command of its kind
// that a refusal never opens.

#include "agent/tools/geometry_tools.h"
#include "tool_test_support.h"

#include "json/write.h"
#include "provider/map_data_state.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::station;
using test::straight;

// Runs the split, dissolve, convert and delete tools on small documents and checks the JSON
// answer, the command recorded by the engine and the objects left in the map. A test fills the
// document with hydrate, runs a tool through the fixture and reads the map directly; hydrating
// again starts it on new content. After a success the newest engine event has to be of the edit's
// kind, while refused calls go through expectRefused.
SegmentPtr arc(const char* id, Point from, Point to, Point centre, double radius)
{
    SegmentFields f = test::segmentFields(id, from, to);
    return std::make_shared<ArcSegment>(f, centre, radius);
}

// Keeps the order of the document, so comparing the result also checks the order.
std::vector<std::string> segmentIds(const MapDataProvider& map)
{
    std::vector<std::string> ids;
    for (const SegmentPtr& s : map.segments)
        ids.push_back(s->id());
    return ids;
}

struct GeometryToolsTest : ::testing::Test {
    test::ToolFixture f;
    // Refers into the fixture's document and so shows every edit. It has to stay below f, because
    // members are initialised in the order of their declaration.
    MapDataProvider& map = f.document.map;

    // The outcome is either the whole JSON of an error result or the bare text of an argument
    // error, such as "id: expected a text".
    void expectRefused(AgentTool& tool, const char* arguments, const std::string& outcome)
    {
        f.expectRefused(tool, arguments, outcome);
    }
    // Compares the kind of the newest event. The ASSERT keeps back() off an empty list, but leaves
    // only this helper, not the test that called it.
    void expectOneCommand(CommandKind kind)
    {
        ASSERT_FALSE(f.document.engine.events().empty());
        EXPECT_EQ(f.document.engine.events().back().kind, kind);
    }
};

TEST_F(GeometryToolsTest, SplittingAnArcByIdLaysTwoStraightsThroughThePoint)
{
    f.hydrate({test::line(0)}, {arc("a", {0, 0}, {100, 100}, {100, 0}, 100)}, {});
    SplitSegmentTool tool;
    EXPECT_EQ(f.run(tool, R"({"id":"a","x":30,"y":70})").content, R"({"ok":true,"split":"a"})");
    expectOneCommand(CommandKind::updateSegmentGeometry);
    ASSERT_EQ(map.segments.size(), 2u);
    for (const SegmentPtr& s : map.segments)
        EXPECT_TRUE(s->isStraight());
    // The point is taken as given and not moved onto the curve. The arc has radius 100 about (100,
    // 0), so its nearest point would be about (29.3, 70.7), yet both halves meet at exactly (30,
    // 70).
    EXPECT_EQ(map.segments[0]->end(), Point(30, 70));
    EXPECT_EQ(map.segments[1]->start(), Point(30, 70));

    // The split has used up the id "a", as neither half keeps it, so the same id is now unknown.
    expectRefused(tool, R"({"id":"a","x":1,"y":1})", R"({"ok":false,"error":"no segment with id a"})");
    expectRefused(tool, R"({"id":"a","x":1})", R"({"ok":false,"error":"id, x, y required"})");
    expectRefused(tool, R"({"id":3,"x":1,"y":1})", "id: expected a text");
    expectRefused(tool, R"({"id":"a","x":1,"y":1e10})", "y: number out of range");
}

TEST_F(GeometryToolsTest, DissolvingNeedsExactlyTwoSegmentsOfOneLineAndNoStation)
{
    DissolveNodeTool tool;
    const std::string refused =
        R"({"ok":false,"error":"cannot dissolve: needs exactly two segments of the same line meeting here, with no station on the node"})";
    // Each row breaks one condition. With a shared far end both segments run between (0, 20) and
    // (10, 20), so joining them would give a segment that starts and ends at the same point. The
    // last row is only 0.4 off the node and still refused, so the coordinates are not rounded to
    // it.
    struct Case {
        const char* what;
        std::vector<SegmentPtr> segments;
        std::vector<StationDataPtr> stations;
        const char* arguments;
    } cases[] = {
        {"a station on the node", {straight("a", {0, 20}, {10, 20}), straight("b", {10, 20}, {20, 20})}, {station("s", {10, 20})}, R"({"x":10.0,"y":20.0})"},
        {"three segments", {straight("a", {0, 20}, {10, 20}), straight("b", {10, 20}, {20, 20}), straight("c", {10, 20}, {10, 40})}, {}, R"({"x":10.0,"y":20.0})"},
        {"two lines", {straight("a", {0, 20}, {10, 20}, 0), straight("b", {10, 20}, {20, 20}, 1)}, {}, R"({"x":10.0,"y":20.0})"},
        {"a shared far end", {straight("a", {0, 20}, {10, 20}), straight("b", {10, 20}, {0, 20})}, {}, R"({"x":10.0,"y":20.0})"},
        {"off the node", {straight("a", {0, 20}, {10, 20}), straight("b", {10, 20}, {20, 20})}, {}, R"({"x":10.4,"y":20.0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fills the document anew, so no row sees the segments or stations of the one before.
        f.hydrate({test::line(0), test::line(1)}, c.segments, c.stations);
        expectRefused(tool, c.arguments, refused);
    }
    f.hydrate({test::line(0), test::line(1)}, {straight("a", {0, 20}, {10, 20}, 1), straight("b", {10, 20}, {20, 20}, 1)}, {});
    expectRefused(tool, R"({"y":20})", R"({"ok":false,"error":"x, y required"})");
    // The answer writes whole coordinates as integers: 10.0 goes in and 10 comes out.
    EXPECT_EQ(f.run(tool, R"({"x":10.0,"y":20.0})").content, R"({"ok":true,"dissolved":[10,20]})");
    expectOneCommand(CommandKind::updateSegmentGeometry);
    ASSERT_EQ(map.segments.size(), 1u);
    EXPECT_EQ(map.segments[0]->start(), Point(0, 20));
    EXPECT_EQ(map.segments[0]->end(), Point(20, 20));
    EXPECT_EQ(map.segments[0]->lineId(), 1);
}

TEST_F(GeometryToolsTest, OnlyAnArcWithALegalChordTurnsStraight)
{
    // Both arcs fit their circles: (0, 0) is the root of 800 from (20, -20), and (20, 40) is 25
    // from (0, 25). So the chord decides: the one along the x axis is refused, the one rising 40
    // over 20 is accepted.
    f.hydrate({test::line(0)},
              {straight("s", {0, 0}, {40, 40}), arc("flat", {0, 0}, {40, 0}, {20, -20}, std::sqrt(800.0)),
               arc("steep", {0, 0}, {20, 40}, {0, 25}, 25)},
              {});
    ConvertArcToStraightTool tool;
    // One text serves both a segment that is no arc and an arc whose chord is refused; an unknown
    // id has its own.
    const std::string refused = R"({"ok":false,"error":"segment is not an arc with a straight-convertible chord"})";
    expectRefused(tool, R"({"id":"s"})", refused);
    expectRefused(tool, R"({"id":"flat"})", refused);
    expectRefused(tool, R"({"id":"none"})", R"({"ok":false,"error":"no segment with id none"})");
    expectRefused(tool, "{}", R"({"ok":false,"error":"id required"})");
    EXPECT_EQ(f.run(tool, R"({"id":"steep"})").content, R"({"ok":true,"id":"steep"})");
    expectOneCommand(CommandKind::updateSegmentGeometry);
    // Converting replaces the segment in its place and keeps its id, unlike splitting.
    EXPECT_TRUE(map.segments[2]->isStraight());
    EXPECT_EQ(map.segments[2]->id(), "steep");
}

TEST_F(GeometryToolsTest, DeletingTakesEveryRecordOfAnIdAndItsEntriesInOneNotification)
{
    // Two stations share the id "twin", and the id is also entered in the parent, hidden, locked
    // and selected sets. The objects "keep" and "g2" stand beside them to show that nothing else
    // is taken.
    MapDocumentExtras extras;
    extras.collections = {test::collection("col")};
    extras.stationParentOf.set("twin", "col");
    extras.segmentParentOf.set("g1", "col");
    f.hydrate({test::line(0)}, {straight("g1", {0, 0}, {10, 0}), straight("g2", {10, 0}, {20, 0})},
              {station("twin", {0, 0}), station("keep", {10, 0}), station("twin", {20, 0})}, std::move(extras));
    f.document.geometry.hiddenStationIds.insert("twin");
    f.document.geometry.selectionLockedStationIds.insert("twin");
    f.document.geometry.hiddenSegmentIds.insert("g1");
    f.document.selection.setMultiSelection({}, {"g1", "g2"}, {"twin", "keep"});
    // Counting starts after the document is filled, so only the deletion is counted; one
    // notification has to cover both stations and the segment.
    int notifications = 0;
    const Subscription counting = map.addListener([&] { ++notifications; });

    DeleteObjectsTool tool;
    // The count is of records removed, not of ids named: "twin" is listed twice and matches two
    // stations, which makes 2 and not 4. The unknown "ghost" adds nothing and does not fail the
    // call.
    EXPECT_EQ(f.run(tool, R"({"stationIds":["twin","twin","ghost"],"segmentIds":["g1"]})").content,
              R"({"ok":true,"deletedStations":2,"deletedSegments":1})");
    expectOneCommand(CommandKind::deleteObjects);
    EXPECT_EQ(notifications, 1);
    ASSERT_EQ(map.stations.size(), 1u);
    EXPECT_EQ(map.stations[0]->id, "keep");
    EXPECT_EQ(segmentIds(map), std::vector<std::string>{"g2"});
    // Entries are keyed by id alone, so one left behind would apply to a later object with the
    // same id.
    EXPECT_FALSE(map.stationParentOf.contains("twin"));
    EXPECT_FALSE(map.segmentParentOf.contains("g1"));
    EXPECT_FALSE(f.document.geometry.hiddenStationIds.contains("twin"));
    EXPECT_FALSE(f.document.geometry.selectionLockedStationIds.contains("twin"));
    EXPECT_FALSE(f.document.geometry.hiddenSegmentIds.contains("g1"));
    EXPECT_EQ(f.document.selection.selectedStationIds(), IdSet({"keep"}));
    EXPECT_EQ(f.document.selection.selectedSegmentIds(), IdSet({"g2"}));

    // Numbers name ids by their decimal text; a lone text is no list.
    f.hydrate({test::line(0)}, {}, {station("7", {0, 0})});
    EXPECT_EQ(f.run(tool, R"({"stationIds":[7]})").content, R"({"ok":true,"deletedStations":1,"deletedSegments":0})");
    EXPECT_TRUE(map.stations.empty());
    // A lone text reads as an empty list, so this call is answered as if it had named no ids at
    // all.
    expectRefused(tool, R"({"stationIds":"keep"})", R"({"ok":false,"error":"provide stationIds and/or segmentIds"})");
    expectRefused(tool, "{}", R"({"ok":false,"error":"provide stationIds and/or segmentIds"})");
}

} // namespace
} // namespace vel
