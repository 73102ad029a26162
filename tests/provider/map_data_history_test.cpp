/*
 * Checks that store edits run through the history engine can be undone and redone exactly, by
 * comparing JSON captures of the whole document. A document is loaded and the engine cleared; then
 * each edit runs inside executeKind, which records it as an event. One test does this for a table
 * of single edits on a small fixed document, another for chains of edits on random ones. Captures
 * cover the map and the geometry state together, so an edit that touches both must bring both
 * back.
 */
#include "map_data_fixtures.h"

#include "history/editor_document.h"

#include "core/id_set.h"
#include "models/canvas_objects/decorated_box_object_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace vel {
namespace {

using namespace vel::testing;

// A document with a little of everything: two lines, a corner, an arc, a biarc, stations, objects,
// collections, corner state and hidden items.
void loadSample(EditorDocument& h)
{
    MapDocumentExtras extras;
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "box_1";
    box->position = {300, 300};
    extras.canvasObjects = {box};
    auto collection = std::make_shared<CollectionData>();
    collection->id = "col_1";
    collection->name = "Collection.001";
    extras.collections = {collection};
    // The two parent entries differ on purpose: the station sits in a collection, while the box
    // has an entry that says it has no parent.
    extras.stationParentOf.set("st_a", "col_1");
    extras.imageParentOf.set("box_1", std::nullopt);
    h.map.hydrate(1, {line(1, 0xFF3A78D4), line(2, 0xFFD1495B)},
                  {straight("g1", {0, 0}, {100, 0}, 1, 0, "Segment.001"), straight("g2", {100, 0}, {100, 100}, 1, 0, "Segment.002"),
                   arc("a1", {100, 100}, {200, 200}, {100, 200}, 1, 0, "Arc.001"),
                   straight("g3", {50, -50}, {50, 50}, 2, 0, "Segment.003"), biarc("b1", {0, 0}, {-50, 40}, 2, 0, "Biarc.001")},
                  {station("st_a", {0, 0}, "Station.001", {1}), station("st_b", {100, 0}, "Station.002", {1})},
                  std::move(extras));
    GeometryDocumentState state;
    // The junction is the corner at (100, 0) between g1 and g2, named by the shared point and the
    // two far ends.
    state.arcZIndices.set(JunctionKey::make({100, 0}, {0, 0}, {100, 100}), 2);
    // A stub is named by its node and then the far end of its segment; this one is the start of
    // g2.
    state.hiddenStubs.insert(StubKey{{100, 0}, {100, 100}});
    state.hiddenSegmentIds.insert("g3");
    h.geometry.hydrate(std::move(state));
    // Leaves the engine without events, so that the tests count only their own edits.
    h.engine.clear();
}

TEST(MapDataHistory, EachEditIsOneEventOfItsKind)
{
    using Edit = std::function<void(EditorDocument&)>;
    struct Case {
        const char* name;
        CommandKind kind;
        Edit edit;
    };
    // Numbers passed to the store are positions in its segment list: 0 is g1, 2 the arc a1 and 3
    // the straight g3. The split cuts g1 at 40 of its 100 units, and the dissolved node is where
    // g2 meets a1.
    const Case cases[] = {
        {"draw", CommandKind::addSegmentPath, [](EditorDocument& h) { h.map.addLineSegment({0, 50}, {100, 50}); }},
        {"split", CommandKind::addSegmentPath, [](EditorDocument& h) { h.map.splitLineAt(0, {40, 0}, h.geometry); }},
        {"dissolve", CommandKind::deleteObjects,
         [](EditorDocument& h) { h.map.dissolveNode({100, 100}, h.geometry, h.selection); }},
        {"arc to straight", CommandKind::updateSegmentGeometry,
         [](EditorDocument& h) { h.map.convertArcSegmentToStraightAt(2); }},
        {"z-index", CommandKind::setSegmentZ, [](EditorDocument& h) { h.map.setZIndexAt(3, 5); }},
        {"station", CommandKind::addStation,
         [](EditorDocument& h) { h.map.addStation(station("", {100, 100}, "Station.003"), h.selection); }},
        {"rename station", CommandKind::updateStation, [](EditorDocument& h) { h.map.renameStation(1, "Main"); }},
        {"new line", CommandKind::updateMetroLine, [](EditorDocument& h) { h.map.addNewMetroLineWithPalette(); }},
        {"move", CommandKind::moveNodes,
         [](EditorDocument& h) {
             // The sets are objects, nodes, segments and stations, in that order; the selection
             // calls below take nodes, segments, stations and then objects.
             h.map.translateSelectedObjects({10, 0}, h.geometry, {"box_1"}, {nodeIdForOffset({100, 0})}, {"g3"}, {"st_b"});
         }},
        {"delete", CommandKind::deleteObjects,
         [](EditorDocument& h) {
             // Deletes one item of each sort in a single edit, including the corner node that
             // carries the z-index and the hidden stub.
             h.selection.setMultiSelection({nodeIdForOffset({100, 0})}, {"b1"}, {"st_a"}, {"box_1"});
             h.map.deleteSelectedObjects(h.geometry, h.selection);
         }},
        {"hide", CommandKind::toggleSegmentVisibility,
         [](EditorDocument& h) {
             h.selection.setMultiSelection({}, {"g1"}, {"st_a"});
             h.map.toggleHideSelectedObjects(h.geometry, h.selection);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from its own document, so no edit sees the outcome of another.
        EditorDocument h;
        loadSample(h);
        const json::Value before = h.captureDocumentJson();
        int notified = 0;
        Subscription sub = h.map.addListener([&] { ++notified; });
        h.engine.executeKind(c.kind, [&] { c.edit(h); });
        ASSERT_EQ(h.engine.events().size(), 1u);
        EXPECT_EQ(h.engine.events()[0].kind, c.kind);
        // However many records an edit touches, the store may notify at most once.
        EXPECT_LE(notified, 1);
        const json::Value after = h.captureDocumentJson();
        // Without this an edit that did nothing would pass the undo and redo checks below.
        EXPECT_NE(after, before);
        h.engine.undoOwnLatest();
        EXPECT_EQ(h.captureDocumentJson(), before);
        h.engine.redoOwnLatest();
        // Redo must give the same result down to the ids, including ids that the edit itself made.
        EXPECT_EQ(h.captureDocumentJson(), after);
    }
}

TEST(MapDataHistory, MoveOfSelectedNodeRemapsHiddenStubs)
{
    EditorDocument h;
    loadSample(h);
    h.engine.executeKind(CommandKind::moveNodes, [&] {
        // The node id is spelled out here: both coordinates of (100, 0), each with one decimal.
        h.map.translateSelectedObjects({10, 0}, h.geometry, {}, {"node_100.0_0.0"}, {}, {});
    });
    // g1 ends and g2 starts at the moved node, so both follow it to (110, 0).
    EXPECT_EQ(h.map.segments[0]->end(), (Point{110, 0}));
    EXPECT_EQ(h.map.segments[1]->start(), (Point{110, 0}));
    // Stub and junction keys hold coordinates, so they must be rewritten with the move or the
    // hidden state and z-index would be lost. The far ends (0, 0) and (100, 100) stay as they
    // were.
    EXPECT_TRUE(h.geometry.hiddenStubs.contains(StubKey{{110, 0}, {100, 100}}));
    EXPECT_NE(h.geometry.arcZIndices.find(JunctionKey::make({110, 0}, {0, 0}, {100, 100})), nullptr);
}

// Random documents that a store can hold: every record named and with an id.
void loadRandom(EditorDocument& h, unsigned seed)
{
    std::mt19937 rng(seed);
    // Cells are multiplied by 10, giving points from -100 to 100 on a coarse grid, so that many
    // segments share nodes.
    std::uniform_int_distribution<int> cell(-10, 10);
    std::uniform_int_distribution<int> kind(0, 9);
    const auto p = [&] { return Point{cell(rng) * 10.0, cell(rng) * 10.0}; };
    std::vector<SegmentPtr> segments;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "g" + std::to_string(i);
        const Point a = p();
        // Of ten equally likely values one gives a biarc, one an arc and eight a straight. The arc
        // runs from a to a + (20, 20) about a + (0, 20), which is 20 from both ends.
        const int k = kind(rng);
        if (k == 0)
            segments.push_back(biarc(id, a, p(), i % 3, i % 4));
        else if (k == 1)
            segments.push_back(arc(id, a, a + Point{20, 20}, a + Point{0, 20}, i % 3, i % 4));
        else
            segments.push_back(straight(id, a, p(), i % 3, i % 4));
    }
    std::vector<StationDataPtr> stations;
    // Stations sit on the starts of the first 15 segments as listed here, so each one lies on a
    // node.
    for (int i = 0; i < 15; ++i)
        stations.push_back(station("st" + std::to_string(i), segments[static_cast<std::size_t>(i)]->start(), "", {i % 3}));
    // The segments are passed without a move because the loop below still reads them.
    h.map.hydrate(0, {line(0, 0xFF3A78D4), line(1, 0xFF3FA16B), line(2, 0xFF7B5CB8)}, segments, stations);
    GeometryDocumentState state;
    for (int i = 0; i < 10; ++i) {
        const BaseSegment& s = *segments[static_cast<std::size_t>(i)];
        state.hiddenStubs.insert(StubKey{s.start(), s.end()});
        // The third point is random and need not be the end of any segment, so keys that match no
        // real junction have to survive capture and restore as well.
        state.arcZIndices.set(JunctionKey::make(s.start(), s.end(), p()), i);
        // Hides g0, g3, g6 and g9.
        if (i % 3 == 0)
            state.hiddenSegmentIds.insert(s.id());
    }
    h.geometry.hydrate(std::move(state));
    h.engine.clear();
}

TEST(MapDataHistory, CaptureThenRestoreIsTheIdentity)
{
    for (unsigned seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE(seed);
        EditorDocument original;
        loadRandom(original, seed);
        const json::Value captured = original.captureDocumentJson();

        // Restoring into a new document shows that the capture alone holds all that a second
        // capture writes.
        EditorDocument copy;
        copy.restoreFromDocumentJson(captured);
        EXPECT_EQ(copy.captureDocumentJson(), captured);
        original.restoreFromDocumentJson(captured); // restoring over itself changes nothing either
        EXPECT_EQ(original.captureDocumentJson(), captured);

        // A chain of edits undone step by step gives back every earlier capture.
        std::vector<json::Value> befores;
        const auto run = [&](CommandKind kind, const std::function<void()>& edit) {
            const json::Value before = original.captureDocumentJson();
            const std::size_t events = original.engine.events().size();
            original.engine.executeKind(kind, edit);
            // An edit that leaves no event has nothing to undo; storing its capture would put the
            // list out of step with the engine.
            if (original.engine.events().size() > events)
                befores.push_back(before);
        };
        const IdSet someStations{"st0", "st2", "st4"};
        run(CommandKind::moveNodes, [&] {
            original.map.translateSelectedObjects({10, -10}, original.geometry, {},
                                                  {nodeIdForOffset(original.map.segments[5]->end())}, {"g7"}, someStations);
        });
        run(CommandKind::setSegmentZ, [&] { original.map.resolveZIndexConflicts(); });
        // The selection is set outside the recorded edit, which then reads it.
        original.selection.setMultiSelection({nodeIdForOffset(original.map.segments[3]->start())}, {"g9"}, {"st1"});
        run(CommandKind::deleteObjects, [&] { original.map.deleteSelectedObjects(original.geometry, original.selection); });
        // Resolving z-index conflicts may find nothing to do, so only the move and the deletion
        // are counted on.
        EXPECT_GE(befores.size(), 2u);
        // Undo takes the newest event first, so the captures are walked from the back.
        for (auto it = befores.rbegin(); it != befores.rend(); ++it) {
            original.engine.undoOwnLatest();
            EXPECT_EQ(original.captureDocumentJson(), *it);
        }
    }
}

} // namespace
} // namespace vel
