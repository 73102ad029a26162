// read_scene: the snapshot's keys and rounding, paging with its totals, and the unchanged stub that
// only an unpaged call on an unchanged store gives.

#include "agent/tools/read_scene_tool.h"
#include "tool_test_support.h"

#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "provider/map_data_state.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// Compared character for character, both as the expected answer and to tell the stub from a full
// snapshot.
const char* const kStub = R"({"ok":true,"unchanged":true,"note":"Nothing has changed since your last read_scene call."})";

// Ids count from 0 in list order, so the id of the first station on a page is also its offset.
std::vector<StationDataPtr> numberedStations(int count)
{
    std::vector<StationDataPtr> list;
    for (int i = 0; i < count; ++i)
        list.push_back(test::station("st_" + std::to_string(i), {double(i) * 10, 0}));
    return list;
}

// The text is compared whole, which also proves absence: with nothing hidden and nothing cut off,
// no key for hidden ids or truncation may appear.
TEST(ReadScene, ANewMapGivesOneLineAndEmptyListsAndNothingElse)
{
    test::ToolFixture f;
    f.document.map.reset();
    ReadSceneTool tool;
    EXPECT_EQ(f.run(tool).content,
              R"({"activeLineId":0,"lines":[{"id":0,"name":"Line 1","color":"#3A78D4","style":"single","width":10.0}],)"
              R"("stations":[],"segments":[],"canvas":{"grid":true,"bounded":true,"width":300,"height":300}})");
}

// Positions are rounded to whole numbers with halves away from zero: 0.5 gives 1, -0.5 gives -1,
// -2.5 gives -3, and 10.4 gives 10. Label values appear for b, which sets them, and are left out
// for a and c.
TEST(ReadScene, StationsAndSegmentsAreCompactAndRounded)
{
    test::ToolFixture f;
    auto plain = test::station("a", {0.5, -0.5});
    // A copy that can still be edited field by field before it goes into the map. The coordinate
    // 1e300 fits no integer type and must come through as a number, without overflowing.
    auto rich = std::make_shared<StationData>(*test::station("b", {-2.5, 1e300}, {1, 0}));
    rich->titleFollowsName = false;
    rich->title = "Bee";
    rich->subtitle = "Sub";
    rich->stationState = StationState::interchange;
    rich->labelAngle = 45;
    rich->labelRotation = -10;
    rich->labelAnchor = {1, 0.5};
    // The title is separate from the name but equal to it, so the snapshot leaves it out as
    // redundant.
    auto sameTitle = std::make_shared<StationData>(*test::station("c", {1, 1}));
    sameTitle->titleFollowsName = false;
    sameTitle->title = "c";
    f.hydrate({test::line(0, 0xFF3A78D4u)}, {test::straight("g", {0.5, -0.5}, {10.4, 2.5})}, {plain, rich, sameTitle});
    ReadSceneTool tool;
    const json::Value scene = f.runJson(tool);
    EXPECT_EQ(json::write(scene["stations"]),
              R"([{"id":"a","name":"a","pos":[1,-1],"lines":[0]},)"
              R"({"id":"b","name":"b","title":"Bee","subtitle":"Sub","pos":[-3,1e+300],"lines":[1,0],"state":"interchange",)"
              R"("labelAngle":45.0,"labelRotation":-10.0,"labelAnchor":[1,1]},)"
              R"({"id":"c","name":"c","pos":[1,1],"lines":[0]}])");
    EXPECT_EQ(json::write(scene["segments"]), R"([{"id":"g","line":0,"kind":"straight","from":[1,-1],"to":[10,3]}])");
}

// Hidden objects stay in the map; the snapshot names them in two id lists of their own, one for
// segments and one for stations.
TEST(ReadScene, HiddenTrackIsListedAndLeftOutOnlyWhenThereIsNone)
{
    test::ToolFixture f;
    f.hydrate({test::line(0)}, {test::straight("g", {0, 0}, {10, 0})}, numberedStations(2));
    f.document.geometry.hiddenStationIds.insert("st_1");
    f.document.geometry.hiddenSegmentIds.insert("g");
    ReadSceneTool tool;
    const json::Value scene = f.runJson(tool);
    EXPECT_EQ(json::write(scene["hiddenSegmentIds"]), R"(["g"])");
    EXPECT_EQ(json::write(scene["hiddenStationIds"]), R"(["st_1"])");
}

TEST(ReadScene, PagesCarryTheirTotalsUntilTheLastOne)
{
    test::ToolFixture f;
    // 301 stations are one more than the default page of 300, so the first case is just cut off.
    // Offset 400 lies past the end and gives an empty page that is not truncated, while limit 0 is
    // also empty but is. An offset of 2.9 counts as 2, leaving 299.
    f.hydrate({test::line(0)}, {test::straight("g", {0, 0}, {10, 0})}, numberedStations(301));
    ReadSceneTool tool;
    struct Case {
        const char* arguments;
        std::size_t stations;
        bool truncated;
        std::size_t segments;
        bool segmentsTruncated;
    } cases[] = {
        {"{}", 300, true, 1, false},
        {R"({"stationOffset":300})", 1, false, 1, false},
        {R"({"stationOffset":400})", 0, false, 1, false},
        {R"({"stationLimit":0})", 0, true, 1, false},
        {R"({"stationLimit":301})", 301, false, 1, false},
        {R"({"segmentLimit":0,"stationOffset":2.9})", 299, false, 0, true},
    };
    for (const Case& c : cases) {
        // Makes each case independent of the calls before it, so an unpaged one cannot be answered
        // with the stub.
        tool.resetDedup();
        const json::Value scene = f.runJson(tool, c.arguments);
        EXPECT_EQ(scene["stations"].size(), c.stations) << c.arguments;
        EXPECT_EQ(scene.contains("stationsTruncated"), c.truncated) << c.arguments;
        EXPECT_EQ(scene.contains("stationsTotal"), c.truncated) << c.arguments;
        if (c.truncated) {
            // The total counts the whole list, not the page, and is present only together with the
            // truncation mark.
            EXPECT_EQ(scene["stationsTotal"], json::Value(301)) << c.arguments;
        }
        EXPECT_EQ(scene["segments"].size(), c.segments) << c.arguments;
        EXPECT_EQ(scene.contains("segmentsTruncated"), c.segmentsTruncated) << c.arguments;
    }
    EXPECT_EQ(f.runJson(tool, R"({"stationOffset":300})")["stations"].at(0)["id"], json::Value("st_300"));
}

// Negative values, texts and numbers that are too large fail the run with the argument's name,
// rather than being clamped to a valid page.
TEST(ReadScene, BadPagingFailsTheRun)
{
    test::ToolFixture f;
    ReadSceneTool tool;
    struct Case {
        const char* arguments;
        const char* error;
    } cases[] = {
        {R"({"stationOffset":-1})", "stationOffset: must not be negative"},
        {R"({"segmentLimit":-5})", "segmentLimit: must not be negative"},
        {R"({"stationLimit":"10"})", "stationLimit: expected an integer"},
        {R"({"segmentOffset":1e12})", "segmentOffset: integer out of range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.failure(tool, c.arguments), c.error) << c.arguments;
}

TEST(ReadScene, ARepeatOnAnUnchangedStoreIsTheStub)
{
    test::ToolFixture f;
    f.hydrate({test::line(0)}, {}, numberedStations(3));
    ReadSceneTool tool;
    MapDataProvider& map = f.document.map;
    const AgentToolResult first = f.run(tool);
    // A full snapshot replaces earlier ones. The stub must not claim that, because it only refers
    // back to the last one.
    EXPECT_TRUE(first.supersedesEarlier);
    const AgentToolResult repeat = f.run(tool);
    EXPECT_EQ(repeat.content, kStub);
    EXPECT_FALSE(repeat.supersedesEarlier);

    // What answers with the stub (true) and what with a whole snapshot, each step after the last.
    struct Step {
        const char* what;
        // Runs just before the call. The lambdas capture by reference and so act on the same map
        // and tool as the steps before them.
        std::function<void()> change;
        const char* arguments;
        bool stub;
    } steps[] = {
        {"an explicit offset of 0 is unpaged", [] {}, R"({"stationOffset":0,"segmentOffset":0})", true},
        {"a page is always sent", [] {}, R"({"stationLimit":300})", false},
        {"and leaves the remembered revision", [] {}, "{}", true},
        {"hiding a station", [&] { f.document.geometry.toggleStationVisibility("st_0"); }, "{}", true},
        {"the grid", [&] { f.document.canvas.setShowGrid(false); }, "{}", true},
        {"the canvas size", [&] { f.document.canvas.setCanvasWidth(120); }, "{}", true},
        {"a canvas object", [&] {
             auto box = std::make_shared<DecoratedBoxObjectData>();
             box->id = "box_1";
             map.addCanvasObject(box);
         }, "{}", false},
        {"a station's edit", [&] { map.renameStation(0, "Central"); }, "{}", false},
        {"the dedup reset", [&] { tool.resetDedup(); }, "{}", false},
        {"nothing", [] {}, "{}", true},
    };
    for (const Step& step : steps) {
        step.change();
        const std::string content = f.run(tool, step.arguments).content;
        // A page sent in between does not count as the last full answer, so the unpaged call after
        // it still gets the stub. After a reset one full snapshot is due, and then the stub
        // returns.
        EXPECT_EQ(content == kStub, step.stub) << step.what;
    }
}

} // namespace
} // namespace vel
