/*
 * Copies a selection to JSON text and pastes it back, checking what the text carries and what the
 * paste does to the document. A test fills the store with hydrate(), selects by id, and builds the
 * payload from store, geometry and selection together. Pasting the text adds copies under new ids,
 * moves them by an offset and selects them. The store remembers the last pasted text and a repeat
 * count, so the order and number of pastes affect where copies land.
 */
#include "provider/map_data_state.h"

#include "json/parse.h"
#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/functions/geometry.h"
#include "provider/clipboard_paste_result.h"
#include "provider/geometry_state.h"
#include "provider/selection_state.h"

#include <gtest/gtest.h>

using namespace vel;

namespace {

StationDataPtr station(const std::string& id, Point position, std::vector<std::int64_t> lines = {0})
{
    auto s = std::make_shared<StationData>();
    s->id = id;
    s->position = position;
    s->nodeId = nodeIdForOffset(position);
    s->name = id;
    s->lineIds = std::move(lines);
    return s;
}

// A straight segment has one direction, so both tangents are the unit chord from a to b.
SegmentPtr straight(const std::string& id, Point a, Point b, std::int64_t line = 0)
{
    SegmentFields f;
    f.id = id;
    f.start = a;
    f.end = b;
    f.lineId = line;
    f.entryTangent = f.exitTangent = unitChord(a, b);
    return std::make_shared<StraightSegment>(f);
}

// GoogleTest builds a new fixture for each test, so the repeat count and last pasted text start
// afresh.
class Clipboard : public ::testing::Test {
protected:
    // An empty string stands for "nothing to copy". The fraction is where in the viewport the copy
    // was made.
    std::string copyText(Point fraction = {0.5, 0.5})
    {
        const auto payload = store.buildClipboardPayload(geometry, selection, fraction);
        return payload ? json::write(*payload) : std::string();
    }
    std::vector<Point> stationPositions() const
    {
        std::vector<Point> out;
        for (const auto& s : store.stations)
            out.push_back(s->position);
        return out;
    }

    MapDataProvider store;
    GeometryProvider geometry;
    SelectionProvider selection;
};

} // namespace

TEST_F(Clipboard, StationsCopyAndPasteOneStepFurtherEachTime)
{
    store.hydrate(0, store.metroLines, {}, {station("station_a", {0, 0}), station("station_b", {10, 20})});
    // The arguments are node ids, segment ids, station ids and, optionally, canvas object ids.
    selection.setMultiSelection({}, {}, IdSet{"station_a", "station_b"});
    const std::string text = copyText({1.3, -0.2});
    // rfind with position 0 tests for a prefix, so key order and number format count too. The
    // anchor is the mean of the two stations, ((0 + 10) / 2, (0 + 20) / 2) = (5, 10), and the
    // fraction (1.3, -0.2) is clamped to (1, 0).
    EXPECT_EQ(text.rfind(R"({"app":"velloria","type":"selection_clipboard","version":1,"anchor":{"dx":5.0,"dy":10.0},)"
                         R"("viewportFraction":{"x":1.0,"y":0.0},"segments":[],"stations":[)",
                  0),
        0u)
        << text;
    const json::Value payload = json::parse(text);
    // The indices point into the payload's own arrays, because document ids mean nothing after a
    // paste.
    EXPECT_EQ(json::write(payload["selection"]), R"({"lineIndices":[],"stationIndices":[0,1],"nodePositions":[]})");
    EXPECT_EQ(payload["metroLines"].size(), 1u);

    // The target equals the anchor, so just the step of (10, 10) is left: (0, 0) lands on (10, 10)
    // and (10, 20) on (20, 30).
    const auto first = store.pasteFromClipboardText(text, geometry, selection, {5, 10});
    EXPECT_EQ(first.status, ClipboardPasteStatus::success);
    EXPECT_EQ(first.stationCount, 2);
    EXPECT_EQ(first.lineCount, 0);
    ASSERT_EQ(store.stations.size(), 4u);
    EXPECT_EQ(store.stations[2]->position, (Point{10, 10}));
    EXPECT_EQ(store.stations[3]->position, (Point{20, 30}));
    // The node id must be rebuilt from the new position, or the copy would still belong to the
    // node it was copied from.
    EXPECT_EQ(store.stations[2]->nodeId, "node_10.0_10.0");
    EXPECT_NE(store.stations[2]->id, "station_a");
    EXPECT_EQ(selection.selectedStationIds(), (IdSet{store.stations[2]->id, store.stations[3]->id}));

    // The same text again doubles the step to (20, 20), measured from the copied positions and not
    // from the first paste.
    store.pasteFromClipboardText(text, geometry, selection, {5, 10});
    EXPECT_EQ(store.stations[4]->position, (Point{20, 20}));
    EXPECT_EQ(store.stations[5]->position, (Point{30, 40}));
    EXPECT_EQ(store.metroLines.size(), 1u); // the payload's line equals line 0
}

TEST_F(Clipboard, ANodeCarriesItsSegmentsAndTheGeometryInsideThePiece)
{
    // The selected node (100, 0) joins seg_1 and seg_2, and station_on sits on it, so these travel
    // together. seg_far does not touch it and stays behind.
    store.hydrate(0, store.metroLines,
        {straight("seg_1", {0, 0}, {100, 0}), straight("seg_2", {100, 0}, {100, 60}), straight("seg_far", {300, 0}, {400, 0})},
        {station("station_on", {100, 0})});
    // Both arms of this corner lie in the copied piece, so its z-index is carried. The next one
    // has an arm to (500, 500), outside the piece, and is left out.
    geometry.arcZIndices.set(JunctionKey::make({100, 0}, {0, 0}, {100, 60}), 4);
    geometry.arcZIndices.set(JunctionKey::make({100, 0}, {0, 0}, {500, 500}), 9);
    geometry.stubZIndices.set(StubKey{{100, 0}, {0, 0}}, 2);
    geometry.hiddenSegmentIds.insert("seg_2");
    geometry.hiddenSegmentIds.insert("seg_far");
    selection.setMultiSelection(IdSet{"node_100.0_0.0"}, {}, {});
    const json::Value payload = json::parse(copyText());
    EXPECT_EQ(payload["segments"].size(), 2u);
    EXPECT_EQ(payload["stations"].size(), 1u);
    // The mean is over distinct points: (0, 0), (100, 0) and (100, 60) give x = 200 / 3 and y = 60
    // / 3 = 20. Counting the shared end twice would give (75, 15).
    EXPECT_EQ(json::write(payload["anchor"]), R"({"dx":66.66666666666667,"dy":20.0})");
    // The station is carried but was not itself selected, so stationIndices stays empty.
    EXPECT_EQ(json::write(payload["selection"]),
        R"({"lineIndices":[],"stationIndices":[],"nodePositions":[{"dx":100.0,"dy":0.0}]})");
    EXPECT_EQ(payload["geometry"]["arcZIndices"].size(), 1u);
    EXPECT_EQ(payload["geometry"]["stubZIndices"].size(), 1u);
    EXPECT_EQ(json::write(payload["geometry"]["hiddenSegmentIds"]), R"(["seg_2"])");

    const auto result = store.pasteFromClipboardText(json::write(payload), geometry, selection, {66.66666666666667, 20});
    ASSERT_EQ(result.status, ClipboardPasteStatus::success);
    // lineCount follows the two pasted segments, not the metro lines.
    EXPECT_EQ(result.lineCount, 2);
    // Three segments were there before, so indices 3 and 4 are the copies of seg_1 and seg_2.
    EXPECT_EQ(store.segments[3]->start(), (Point{10, 10}));
    // Geometry keys are made of coordinates, so all three points must shift by (10, 10) with the
    // track, or the z-index would no longer find its corner. Hidden segments are keyed by id and
    // must take the copy's new one.
    EXPECT_TRUE(geometry.arcZIndices.contains(JunctionKey::make({110, 10}, {10, 10}, {110, 70})));
    EXPECT_TRUE(geometry.hiddenSegmentIds.contains(store.segments[4]->id()));
    // No index of a selected segment: every pasted segment is selected, and the node moves along.
    EXPECT_EQ(selection.selectedSegmentIds().size(), 2u);
    EXPECT_EQ(selection.selectedNodeIds(), (IdSet{"node_110.0_10.0"}));
}

// A biarc is not copied, so selecting one alone leaves neither a payload nor an anchor.
TEST_F(Clipboard, NothingCopyableGivesNoPayload)
{
    SegmentFields f;
    f.id = "biarc_1";
    f.end = {20, 10};
    store.hydrate(0, store.metroLines, {std::make_shared<BiarcSegment>(f)}, {});
    selection.setMultiSelection({}, IdSet{"biarc_1"}, {});
    EXPECT_FALSE(store.buildClipboardPayload(geometry, selection, {0.5, 0.5}).has_value());
    EXPECT_FALSE(store.computeClipboardAnchor(selection).has_value());
}

TEST_F(Clipboard, CanvasObjectsWinOverTrackAndPasteWithFreshIds)
{
    auto label = std::make_shared<TextLabelObjectData>();
    label->id = "txt_1";
    label->position = {0, 0};
    label->width = 40;
    label->height = 20;
    auto image = std::make_shared<ReferenceImageObjectData>();
    image->id = "img_1";
    image->width = image->height = 10;
    MapDocumentExtras extras;
    extras.canvasObjects = {label, image};
    store.hydrate(0, store.metroLines, {}, {station("station_a", {0, 0})}, extras);
    // Track and canvas objects are selected together. The payload then holds objects alone: the
    // station is dropped, and so is the image, which leaves the label.
    selection.setMultiSelection({}, {}, IdSet{"station_a"}, IdSet{"txt_1", "img_1"});
    const std::string text = copyText();
    const json::Value payload = json::parse(text);
    ASSERT_TRUE(payload["canvasObjects"].isArray());
    EXPECT_EQ(payload["canvasObjects"].size(), 1u);
    EXPECT_FALSE(payload.contains("stations"));

    const auto result = store.pasteFromClipboardText(text, geometry, selection, {0, 0});
    EXPECT_EQ(result.status, ClipboardPasteStatus::success);
    EXPECT_EQ(result.canvasObjectCount, 1);
    EXPECT_EQ(store.canvasObjects.back()->position, (Point{10, 10}));
    // The fresh id keeps the "txt_" prefix of its kind.
    EXPECT_EQ(store.canvasObjects.back()->id.rfind("txt_", 0), 0u);
    // Despite its name, selectedImageIds() also holds other canvas objects, here the pasted label.
    EXPECT_EQ(selection.selectedImageIds(), (IdSet{store.canvasObjects.back()->id}));
}

TEST_F(Clipboard, RefusedPayloadsChangeNothing)
{
    store.hydrate(0, store.metroLines, {}, {station("station_a", {0, 0})});
    selection.setMultiSelection({}, {}, IdSet{"station_a"});
    const std::string good = copyText();
    // One good paste comes first, so that there is a remembered text and repeat count which a
    // refused paste could disturb. The values to compare are taken after it.
    ASSERT_EQ(store.pasteFromClipboardText(good, geometry, selection, {0, 0}).status, ClipboardPasteStatus::success);
    const auto memory = store.pasteRepeatCount;
    const auto stationsBefore = store.stations.size();
    const auto revision = store.revision();

    // Replaces the first match only. If the text lacks the searched part, find() gives npos and
    // replace() throws, so a change in the written format fails loudly and does not leave a case
    // unaltered.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // The 200 nested arrays sit under an extra key in an otherwise well-formed header, to test the
    // limit on depth.
    const std::string deep = R"({"app":"velloria","type":"selection_clipboard","version":1,"anchor":{"dx":0,"dy":0},"x":)" +
                             std::string(200, '[') + std::string(200, ']') + "}";
    // A finite anchor far left and a station far right: the move takes the station past the largest double.
    std::string overflowing = replace("\"anchor\":{\"dx\":0.0", "\"anchor\":{\"dx\":-1.7976931348623157e308");
    // 20 is the length of the searched text. The move subtracts the anchor, so the station would
    // go to twice the largest double, which is infinity.
    overflowing.replace(overflowing.find("\"position\":{\"dx\":0.0"), 20, "\"position\":{\"dx\":1.7976931348623157e308");
    // A station that stays finite when moved far right, beside corner or stub state that does not.
    const std::string stationJson = json::write(json::parse(good)["stations"].at(0));
    // The anchor of -1e308 moves everything right by 1e308. The station at 0 stays finite, but a
    // geometry point at 1e308 would reach 2e308, past the limit of about 1.8e308, so geometry has
    // to be checked as well as stations.
    const auto farGeometry = [&](const std::string& geometry) {
        return R"({"app":"velloria","type":"selection_clipboard","version":1,"anchor":{"dx":-1e308,"dy":0},)"
               R"("segments":[],"stations":[)" + stationJson + R"(],"metroLines":[],"geometry":{)" + geometry +
               R"(},"selection":{}})";
    };
    const std::string farCorner = R"({"corner":{"dx":1e308,"dy":0},"a":{"dx":0,"dy":0},"b":{"dx":0,"dy":1}})";
    // Just the second point overflows, so checking a stub's first point is not enough.
    const std::string farStub = R"([{"dx":0,"dy":0},{"dx":1e308,"dy":0}])";
    const auto geometryRevision = geometry.revision();
    struct Case {
        std::string what;
        std::string text;
        ClipboardPasteStatus status;
    };
    // Cases that empty or replace an array move its old content under an unknown key, which keeps
    // the JSON valid. A well-formed payload with nothing in it is emptyPayload, not
    // invalidPayload. In the image case a valid box comes first, so one refused object must reject
    // the whole paste.
    const Case cases[] = {
        {"corner z-index key overflows when moved", farGeometry(R"("arcZIndices":[{"key":)" + farCorner + R"(,"value":1}])"),
            ClipboardPasteStatus::invalidPayload},
        {"hidden corner overflows when moved", farGeometry(R"("hiddenArcs":[)" + farCorner + "]"),
            ClipboardPasteStatus::invalidPayload},
        {"stub z-index key overflows when moved", farGeometry(R"("stubZIndices":[{"key":)" + farStub + R"(,"value":1}])"),
            ClipboardPasteStatus::invalidPayload},
        {"hidden stub overflows when moved", farGeometry(R"("hiddenStubs":[)" + farStub + "]"),
            ClipboardPasteStatus::invalidPayload},
        {"not json", "hello", ClipboardPasteStatus::invalidPayload},
        {"array", "[1]", ClipboardPasteStatus::invalidPayload},
        {"version 2", replace("\"version\":1", "\"version\":2"), ClipboardPasteStatus::invalidPayload},
        {"other app", replace("\"app\":\"velloria\"", "\"app\":\"other\""), ClipboardPasteStatus::invalidPayload},
        {"overflowing number", replace("\"dx\":0.0", "\"dx\":1e400"), ClipboardPasteStatus::invalidPayload},
        {"coordinate overflows when moved", overflowing, ClipboardPasteStatus::invalidPayload},
        {"deep nesting", deep, ClipboardPasteStatus::invalidPayload},
        {"station not an object", replace("\"stations\":[", "\"stations\":[1,"), ClipboardPasteStatus::invalidPayload},
        {"geometry not an object", replace("\"geometry\":{", "\"geometry\":[],\"x\":{"), ClipboardPasteStatus::invalidPayload},
        {"empty track", replace("\"stations\":[", "\"stations\":[],\"old\":["), ClipboardPasteStatus::emptyPayload},
        {"empty objects",
            R"({"app":"velloria","type":"selection_clipboard","version":1,"anchor":{"dx":0,"dy":0},"canvasObjects":[]})",
            ClipboardPasteStatus::emptyPayload},
        {"reference image",
            R"({"app":"velloria","type":"selection_clipboard","version":1,"anchor":{"dx":0,"dy":0},"canvasObjects":[)"
            R"({"kind":"box","position":{"dx":0,"dy":0},"width":1,"height":1},)"
            R"({"kind":"image","position":{"dx":0,"dy":0},"width":1,"height":1,"data":"","format":"png"}]})",
            ClipboardPasteStatus::invalidPayload},
        {"instance of an unknown prefab",
            R"({"app":"velloria","type":"selection_clipboard","version":1,"anchor":{"dx":0,"dy":0},"canvasObjects":[)"
            R"({"kind":"prefabInstance","position":{"dx":0,"dy":0},"width":1,"height":1,"prefabId":"prefab_x"}]})",
            ClipboardPasteStatus::invalidPayload},
    };
    for (const auto& c : cases) {
        const auto result = store.pasteFromClipboardText(c.text, geometry, selection, {0, 0});
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.stationCount, 0) << c.what;
    }
    // The cases ran one after another on the same document, so these checks cover them all.
    // Unchanged revisions show that nothing was applied and then undone, and the repeat memory
    // still belongs to the good text.
    EXPECT_EQ(store.stations.size(), stationsBefore);
    EXPECT_EQ(store.canvasObjects.size(), 0u);
    EXPECT_EQ(store.revision(), revision);
    EXPECT_EQ(geometry.revision(), geometryRevision);
    EXPECT_TRUE(geometry.hiddenArcs.empty());
    EXPECT_TRUE(geometry.hiddenStubs.empty());
    EXPECT_EQ(store.pasteRepeatCount, memory);
    EXPECT_EQ(store.lastPastedText, good);
}

TEST_F(Clipboard, OffsetRoundsHalvesAwayFromZero)
{
    // With the station and so the anchor at the origin, the pasted position is the offset itself.
    // In tens, 1.49 rounds to 1 and -0.5 to -1; rounding halves upwards would give 0 for y.
    store.hydrate(0, store.metroLines, {}, {station("station_a", {0, 0})});
    selection.setMultiSelection({}, {}, IdSet{"station_a"});
    const std::string text = copyText();
    // raw = target - anchor + step(10, 10) = (14.9, -5): rounds to (10, -10).
    store.pasteFromClipboardText(text, geometry, selection, {4.9, -15});
    EXPECT_EQ(store.stations.back()->position, (Point{10, -10}));
}

TEST_F(Clipboard, PastedLinesMapOntoTheDocument)
{
    // The padding of 7 differs from the 1 used in the pasted lines below, which shows whether
    // padding counts when lines are compared.
    auto lineOf = [](std::int64_t id, std::uint32_t colour, double padding = 7) {
        auto line = std::make_shared<MetroLine>();
        line->id = id;
        line->name = "Line " + std::to_string(id + 1);
        line->color = Color(colour);
        line->width = 10;
        line->padding = padding;
        return line;
    };
    const std::string head = R"({"app":"velloria","type":"selection_clipboard","version":1,"anchor":{"dx":0.0,"dy":0.0},)";
    const auto segmentJson = [](std::int64_t line) {
        return R"({"id":"seg_p","start":{"dx":0.0,"dy":0.0},"end":{"dx":10.0,"dy":0.0},"zIndex":0,"lineId":)" +
               std::to_string(line) + "}";
    };
    const auto text = [&](std::int64_t segmentLine, const std::string& lines, const std::string& stationLines) {
        return head + R"("segments":[)" + segmentJson(segmentLine) + R"(],"stations":[{"position":{"dx":0.0,"dy":0.0},)" +
               R"("lineIds":)" + stationLines + R"(,"excludedLineIds":[0]}],"metroLines":[)" + lines +
               R"(],"geometry":{},"selection":{}})";
    };
    // Ids 0 and 2 leave a gap: a new line takes one past the highest id, 3, and not the free 1.
    store.hydrate(0, {lineOf(0, 0xFF3A78D4u), lineOf(2, 0xFF00FF00u)}, {}, {});

    // Equal line 0: joins it.
    store.pasteFromClipboardText(text(0, json::write(lineOf(0, 0xFF3A78D4u, 1)->toJson()), "[0]"), geometry, selection, {});
    // The paddings differ, 7 against 1, and the lines still count as equal, so no line is added.
    EXPECT_EQ(store.metroLines.size(), 2u);
    EXPECT_EQ(store.segments.back()->lineId(), 0);

    // Line 0 with another colour: a new line 3 with padding 5, used by segment, station and exclusions.
    store.pasteFromClipboardText(text(0, json::write(lineOf(0, 0xFFFF0000u, 1)->toJson()), "[0]"), geometry, selection, {});
    ASSERT_EQ(store.metroLines.size(), 3u);
    EXPECT_EQ(store.metroLines.back()->id, 3);
    EXPECT_EQ(store.metroLines.back()->color.argb, 0xFFFF0000u);
    EXPECT_EQ(store.metroLines.back()->padding, 5.0);
    EXPECT_EQ(store.segments.back()->lineId(), 3);
    EXPECT_EQ(store.stations.back()->lineIds, std::vector<std::int64_t>{3});
    EXPECT_EQ(store.stations.back()->excludedLineIds, std::vector<std::int64_t>{3});

    // Line 7 known to neither: "Line 4" in the default colour.
    store.pasteFromClipboardText(text(7, "", "[7]"), geometry, selection, {});
    EXPECT_EQ(store.metroLines.back()->id, 4);
    EXPECT_EQ(store.metroLines.back()->name, "Line 4");
    EXPECT_EQ(store.metroLines.back()->color.argb, 0xFF3A78D4u);
    EXPECT_EQ(store.segments.back()->lineId(), 4);
}

