// The canvas controller under the select tool: hover, the hover index against the full scan, the selection
// hold and move with its snapping, the selection-drag overlay, box selection and gestures left open.

#include "pages/map/canvas/interaction/box_selection.h"
#include "pages/map/canvas/interaction/hit_test.h"
#include "pages/map/canvas/interaction/move_operator.h"
#include "pages/map/canvas/interaction/snap.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "pages/map/canvas/state/selection_drag_overlay.h"

#include "json/write.h"
#include "models/functions/geometry.h"
#include "provider/map_data_fixtures.h"
#include "rendering/canvas/ui_tasks.h"
#include "support/map_generator.h"

#include <gtest/gtest.h>

#include <random>

namespace vel {
namespace {

using testing::arc;
using testing::line;
using testing::station;
using testing::straight;

// Fixture for the whole file: it joins a document, a tool provider and a canvas state, and turns
// short calls into pointer events. No test sets a viewport before its first gesture unless it
// calls jumpToViewport, so at the starting view a local point and a map point have the same
// numbers: pressing {100, 100} presses a station placed at {100, 100}.
struct Canvas {
    // Declaration order matters here. Members are built from top to bottom, and document needs
    // clock, operators needs the document's engine, and state needs document, tools and clock.
    // Destruction runs the other way, so the canvas goes before the objects it was given.
    FakeClock clock;
    EditorDocument document{clock};
    ToolStateProvider tools{MapTool::select};
    LastOperatorProvider operators{document.engine};
    // Held by pointer so that a test can destroy the canvas while the document lives on, as the
    // last test does with state.reset(). After that s() and the gesture helpers must not be
    // called, because they dereference this pointer.
    std::unique_ptr<MapCanvasState> state = std::make_unique<MapCanvasState>(document, tools, clock);

    // The default line has id 1, the same value the tests pass as the last argument of straight().
    // The vectors are taken by value and moved into hydrate, so each canvas starts from its own
    // lists, though the records behind the shared pointers may be shared between canvases.
    explicit Canvas(std::vector<SegmentPtr> segments = {}, std::vector<StationDataPtr> stations = {},
                    std::vector<MetroLinePtr> lines = {line(1, 0xFF0000FF, LineStyle::single, 10)})
    {
        document.map.hydrate(1, std::move(lines), std::move(segments), std::move(stations));
        state->setViewportSize({1000, 800});
        state->lastOperator = &operators;
        state->clock = &clock;
    }

    MapCanvasState& s() { return *state; }

    // The global point is the local one shifted by {50, 60}, so code that mixes up the two
    // coordinates lands in the wrong place and a test notices.
    static CanvasPointerEvent at(Point local, int buttons = CanvasPointerEvent::kPrimary, bool control = false)
    {
        CanvasPointerEvent e;
        e.local = local;
        e.global = local + Point{50, 60};
        e.buttons = buttons;
        e.control = control;
        return e;
    }
    void press(Point p, bool control = false) { s().handlePointerDown(at(p, CanvasPointerEvent::kPrimary, control)); }
    // Moves never carry Control, even between a press and a release that do. Tests with a Control
    // gesture therefore rely on the state at the press or the release.
    void drag(Point p) { s().handlePointerMove(at(p)); }
    void release(Point p, bool control = false) { s().handlePointerUp(at(p, CanvasPointerEvent::kPrimary, control)); }
    // A hover is the same event with no button held, which is what sets it apart from a drag.
    void hover(Point p)
    {
        s().handlePointerHover(at(p, 0));
    }
    CanvasViewState view() { return s().computeViewState(); }
};

// Snapping is process-wide; each test that turns it off turns it back on.
struct SnappingOff {
    // The destructor sets the flag to on and does not restore an earlier value. Two nested guards
    // would thus have snapping on again as soon as the inner one ends. Being a destructor, it also
    // runs when a fatal assertion returns from the test early.
    SnappingOff() { snapV2Settings().setEnabled(false); }
    ~SnappingOff() { snapV2Settings().setEnabled(true); }
};

TEST(CanvasHover, SegmentAndNodeTolerancesShrinkWithZoom)
{
    // The local points are screen positions and the pan is zero, so the map point is local divided
    // by zoom. At zoom 0.5 the pointer {25, 5.5} is the map point {50, 11}, inside 12 units of the
    // track at y = 0, while {25, 6.5} gives 13 and misses. On screen the reach stays at 6 pixels
    // for both zooms.
    struct Case {
        const char* name;
        MapTool tool;
        double zoom;
        Point local;
        std::optional<int> line;
        std::optional<Point> node;
    };
    const Case cases[] = {
        {"inside 6 units", MapTool::select, 1, {50, 5.9}, 0, std::nullopt},
        {"beyond 6 units", MapTool::select, 1, {50, 6.1}, std::nullopt, std::nullopt},
        {"zoom 0.5 inside 12 units", MapTool::select, 0.5, {25, 5.5}, 0, std::nullopt},
        {"zoom 0.5 beyond", MapTool::select, 0.5, {25, 6.5}, std::nullopt, std::nullopt},
        {"a node shadows the segment", MapTool::select, 1, {0, 4.9}, std::nullopt, Point{0, 0}},
        {"the line tool sees through nodes", MapTool::line, 1, {0, 4.9}, 0, Point{0, 0}},
        {"the bevel tool hovers nothing", MapTool::bevel, 1, {50, 1}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new canvas for each case keeps the tool, the zoom and the last hover of one case out
        // of the next.
        Canvas f({straight("s", {0, 0}, {100, 0}, 1)});
        f.tools.setActiveTool(c.tool);
        f.s().jumpToViewport({}, c.zoom);
        f.hover(c.local);
        const CanvasViewState view = f.view();
        EXPECT_EQ(view.hoveredLine, c.line);
        EXPECT_EQ(view.hoveredNode, c.node);
    }
}

TEST(CanvasHover, StationsByZOrderThenScoreAndNeverWhenLocked)
{
    // station() hands out pointers to const records; the cast gives this test a way to change
    // zIndex between the two canvases below.
    auto a = std::const_pointer_cast<StationData>(station("a", {100, 100}));
    auto b = std::const_pointer_cast<StationData>(station("b", {100, 100}));
    {
        Canvas f({}, {a, b});
        f.hover({100, 100});
        EXPECT_EQ(f.view().hoveredStation, 1) << "equal z and score: the later one";
    }
    // Changed after the first canvas is gone and before the second is built, so no live canvas
    // sees a record change without being told of an edit.
    a->zIndex = 3;
    {
        Canvas f({}, {a, b});
        f.hover({102, 100});
        EXPECT_EQ(f.view().hoveredStation, 0) << "the higher z wins";
        // Locking the winner must uncover the station beneath it rather than leave nothing
        // hovered, so index 1 is expected although station a still lies on top.
        f.document.geometry.toggleStationSelectionLock("a");
        f.hover({102, 101});
        EXPECT_EQ(f.view().hoveredStation, 1);
    }
}

TEST(CanvasHover, TheIndexAnswersLikeTheFullScan)
{
    Canvas f;
    f.document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Small, 7)));
    // Corners with stubs and fillets, a hidden segment and a locked station for the filters.
    ASSERT_GT(f.document.map.segments.size(), 10u);
    f.document.geometry.toggleSegmentVisibility(f.document.map.segments[3]->id());
    f.document.geometry.toggleStationSelectionLock(f.document.map.stations[2]->id);
    const HoverIndex& index = f.s().hoverIndex();
    const HoverScene scene = f.s().hoverScene();

    // A fixed seed makes a failing probe number repeatable with the same standard library. The
    // distribution's exact output is left to the library, so another one may draw other probes.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    const std::vector<SegmentPtr>& segments = f.document.map.segments;
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        // Mostly near track, so that every family is hit.
        const SegmentPtr& s = segments[static_cast<std::size_t>(pick(random) * segments.size()) % segments.size()];
        const double t = pick(random);
        // A point on the chord from start to end, shifted by up to 15 units on each axis. On a
        // curved segment the track itself lies off the chord, so some probes miss, which is wanted
        // too.
        const Point near = s->start() + (s->end() - s->start()) * t
            + Point{(pick(random) - 0.5) * 30, (pick(random) - 0.5) * 30};
        const double zoom = 0.2 + pick(random) * 4;
        const Point pan{(pick(random) - 0.5) * 400, (pick(random) - 0.5) * 400};
        const MapTool tools[] = {MapTool::select, MapTool::line, MapTool::delete_, MapTool::station};
        // The pointer is in screen space, so the map point is scaled and then panned. The tool
        // repeats every 4 probes and the flag every 3, and as these share no factor, 12 probes in
        // a row cover each pairing of tool and flag.
        const HoverProbe probe{tools[i % 4], zoom, pan, near * zoom + pan, (i % 3) != 0};
        const HoverResult full = getHoverAt(scene, probe);
        ASSERT_EQ(index.hoverAt(probe), full) << "probe " << i;
        ASSERT_EQ(index.nodeAt(pan, probe.pointer, zoom), getHoveredNodePosition(scene, pan, probe.pointer, zoom))
            << "probe " << i;
        hits += full.empty() ? 0 : 1;
    }
    // Two empty results are equal as well, so without this floor the loop could pass while the
    // probes hit nothing.
    EXPECT_GT(hits, 500);
}

// An opened map's hover index is built on a worker: taken when it lands (the canvas changes for a pointer
// that hovered meanwhile), waited for when a press asks first, and dropped when the map changed meanwhile.
// Whichever way it came, it answers like an index the canvas prepares itself.
TEST(CanvasHover, AnIndexBuiltOnAWorkerAnswersLikeOneBuiltInPlace)
{
    const std::string text = json::write(bench::generateMapEnvelope(bench::MapSize::Small, 7));
    // Each canvas gets the same text and the same two edits, so that their indexes can be compared
    // with the reference. The hidden segment and the locked station make sure that the worker's
    // build applies the filters too.
    const auto open = [&](Canvas& f) {
        f.document.hydrateFromJsonString(text);
        f.document.geometry.toggleSegmentVisibility(f.document.map.segments[3]->id());
        f.document.geometry.toggleStationSelectionLock(f.document.map.stations[2]->id);
    };
    Canvas reference;
    open(reference);
    // This is a reference into the canvas named reference, which must outlive each comparison and
    // must not be edited from here on. The label sizes on the next line are copied instead.
    const HoverIndex& expected = reference.s().hoverIndex();
    const StationLabelSizes expectedSizes = reference.s().stationLabelSizes();
    const Point stationAt = reference.document.map.stations[5]->position;
    reference.hover(stationAt);
    const std::optional<int> hoveredThere = reference.view().hoveredStation;
    ASSERT_TRUE(hoveredThere);

    // Asks the canvas for its index and compares it with the reference: first the counts, then 400
    // probes, then the label sizes. A fatal assertion leaves only this lambda, so the block that
    // called it carries on.
    const auto sameAnswers = [&](Canvas& f) {
        const HoverIndex& index = f.s().hoverIndex();
        ASSERT_EQ(index.counts(), expected.counts());
        std::mt19937 random(3);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const std::vector<SegmentPtr>& segments = f.document.map.segments;
        for (int i = 0; i < 400; ++i) {
            const SegmentPtr& s = segments[static_cast<std::size_t>(unit(random) * segments.size()) % segments.size()];
            const Point near = s->start() + Point{(unit(random) - 0.5) * 30, (unit(random) - 0.5) * 30};
            const HoverProbe probe{i % 2 ? MapTool::select : MapTool::line, 1.5, {20, -10}, near * 1.5 + Point{20, -10}};
            ASSERT_EQ(index.hoverAt(probe), expected.hoverAt(probe)) << "probe " << i;
            ASSERT_EQ(index.nodeAt(probe.pan, probe.pointer, 1.5), expected.nodeAt(probe.pan, probe.pointer, 1.5));
        }
        EXPECT_EQ(f.s().stationLabelSizes(), expectedSizes);
    };

    {
        SCOPED_TRACE("landed while the pointer hovers");
        Canvas f;
        open(f);
        int changes = 0;
        f.s().onChanged = [&] { ++changes; };
        // The order of steps is the test: start the build, hover while it is pending, and then
        // drain, which is when the result is taken. The check on the next line counts on nothing
        // being taken before the drain, however quick the worker is.
        f.s().prepareHoverIndexInBackground();
        EXPECT_FALSE(f.s().hoverIndexIsCurrent()) << "built off this thread";
        f.hover(stationAt);
        // Read after the hover, because the hover may report changes of its own. The expected
        // hovered + 1 then stands for the landing alone.
        const int hovered = changes;
        drainUiTasks();
        EXPECT_TRUE(f.s().hoverIndexIsCurrent());
        EXPECT_EQ(changes, hovered + 1) << "the frame asks the hover again";
        EXPECT_EQ(f.view().hoveredStation, hoveredThere);
        sameAnswers(f);
    }
    {
        SCOPED_TRACE("a press asks before it lands");
        Canvas f;
        open(f);
        f.s().prepareHoverIndexInBackground();
        // Asking for the index before the drain makes the canvas wait for the pending build. The
        // drain afterwards delivers a landing that has already been dealt with, and it must leave
        // the index current.
        sameAnswers(f);
        drainUiTasks();
        EXPECT_TRUE(f.s().hoverIndexIsCurrent());
    }
    {
        SCOPED_TRACE("the map changed meanwhile");
        Canvas f;
        open(f);
        f.s().prepareHoverIndexInBackground();
        MapDataProvider& map = f.document.map;
        // The edit comes after the build has started, so the worker's result describes the map
        // before the rename. Taking it would keep a label size measured for the old name, which
        // the size check at the end of this block would catch.
        map.updateStationAt(0, map.stations[0]->copyWith({.name = "Renamed"}));
        drainUiTasks();
        EXPECT_FALSE(f.s().hoverIndexIsCurrent()) << "the build made for the map before is dropped";
        const HoverIndex& index = f.s().hoverIndex();
        HoverIndex fresh;
        // An index made here has no earlier state to follow, so prepare has to build it from the
        // scene alone, which makes it a yardstick for the canvas's own index.
        fresh.prepare(1, f.s().hoverScene());
        EXPECT_EQ(index.counts(), fresh.counts());
        EXPECT_EQ(f.s().stationLabelSizes().at(map.stations[0]->id), measureStationLabel(*map.stations[0]));
    }
    {
        SCOPED_TRACE("a big map comes in under the pointer");
        Canvas f;
        // The pointer is placed while the canvas is still empty. Nothing moves it later, so the
        // hover found at the end must come from the map and the viewport changing beneath it.
        f.hover({400, 300});
        f.document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Large)));
        const Point over = f.document.map.stations[10]->position;
        // At zoom 1 a map point is drawn at itself plus the pan. With the pan set to the pointer
        // minus the station, the station comes to lie exactly at {400, 300}.
        f.s().jumpToViewport(Point{400, 300} - over, 1.0);
        int changes = 0;
        // Set after the hydration and the jump so that their changes are not counted; the one
        // change expected below is the landing of the index. Nothing in this block asks for a
        // background build, so the canvas must start it by itself.
        f.s().onChanged = [&] { ++changes; };
        EXPECT_EQ(f.view().hoveredStation, std::nullopt) << "the frame does not wait for the index";
        EXPECT_FALSE(f.s().hoverIndexIsCurrent());
        drainUiTasks();
        EXPECT_TRUE(f.s().hoverIndexIsCurrent());
        EXPECT_EQ(changes, 1);
        const std::optional<int> hovered = f.view().hoveredStation;
        ASSERT_TRUE(hovered);
        EXPECT_EQ(f.document.map.stations[static_cast<std::size_t>(*hovered)]->position, over);
    }
    {
        SCOPED_TRACE("the canvas goes first");
        auto f = std::make_unique<Canvas>();
        open(*f);
        f->s().prepareHoverIndexInBackground();
        // Destroys the canvas with a build pending. There is nothing left to compare: the block
        // passes if the worker and the drained task finish without reaching for the canvas that is
        // gone.
        f.reset();
        drainUiTasks();
    }
}

// The canvas's index follows edits by rebuilding only where they changed the track or the stations: after
// every edit of a random sequence it holds what an index prepared afresh holds and answers every probe the
// same, and both answer like the full scan.
TEST(CanvasHover, AnIndexFollowingEditsMatchesOnePreparedAfresh)
{
    Canvas f;
    f.document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Small, 5)));
    MapDataProvider& map = f.document.map;
    GeometryProvider& geometry = f.document.geometry;
    geometry.toggleSegmentVisibility(map.segments[4]->id());
    geometry.toggleStationSelectionLock(map.stations[1]->id);
    // The result is ignored. The call builds the index once, so that the edit of step 0 already
    // has something to follow and the check for a partial preparation can hold from the first
    // step.
    f.s().hoverIndex();

    std::mt19937 random(29);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(unit(random) * n) % n; };
    // A grid point within about 100 units of the given one on each axis, with both coordinates
    // rounded to multiples of 10. For near.x = 100 and a draw of 0.77 the sum is 154, which
    // becomes 150.
    const auto gridPoint = [&](Point near) {
        return Point{std::round((near.x + (unit(random) - 0.5) * 200) / 10) * 10,
                     std::round((near.y + (unit(random) - 0.5) * 200) / 10) * 10};
    };
    enum Edit { moveStation, stretchStation, deleteStation, addStation, deleteSegment, addSegment, splitSegment,
                moveNodes, count };
    for (int step = 0; step < 80; ++step) {
        // The first 8 steps run each kind of edit once, in the order of the enum, and the other 72
        // draw at random. A new kind must go before count; it is then both run once and drawn.
        const int edit = step < Edit::count ? step : static_cast<int>(pick(Edit::count));
        SCOPED_TRACE(::testing::Message() << "step " << step << " edit " << edit);
        switch (edit) {
        case moveStation: {
            const std::size_t i = pick(map.stations.size());
            const Point to = gridPoint(map.stations[i]->position);
            map.updateStationAt(static_cast<std::int64_t>(i),
                                map.stations[i]->copyWith({.nodeId = nodeIdForOffset(to), .position = to}));
            break;
        }
        case stretchStation: {
            const std::size_t i = pick(map.stations.size());
            map.updateStationAt(static_cast<std::int64_t>(i),
                                map.stations[i]->copyWith({.stretchForward = 10 + 20 * unit(random)}));
            break;
        }
        case deleteStation:
            map.deleteStation(static_cast<std::int64_t>(pick(map.stations.size())), geometry, f.document.selection);
            break;
        case addStation: {
            // On a segment end, where it takes the node away.
            const Point at = map.segments[pick(map.segments.size())]->end();
            map.addStation(station("added" + std::to_string(step), at), f.document.selection);
            break;
        }
        case deleteSegment:
            map.deleteSegmentAt(static_cast<std::int64_t>(pick(map.segments.size())), geometry);
            break;
        case addSegment: {
            const Point from = map.segments[pick(map.segments.size())]->start();
            map.addLineSegment(from, gridPoint(from));
            break;
        }
        case splitSegment: {
            const std::size_t i = pick(map.segments.size());
            const BaseSegment& s = *map.segments[i];
            // The point given is the middle of the chord, which lies on the track when the segment
            // is straight. For a curved pick the step makes no edit, and the index must then still
            // match a fresh one.
            if (s.isStraight())
                map.splitLineAt(static_cast<std::int64_t>(i), (s.start() + s.end()) / 2, geometry);
            break;
        }
        case moveNodes: {
            const Point node = map.segments[pick(map.segments.size())]->start();
            // Moves the one node found at this position, named by the id made from it. The
            // notification is sent by hand after the move; the other edits in this switch are made
            // without such a call.
            map.translateSelectedObjects({10, -20}, geometry, {}, IdSet{nodeIdForOffset(node)}, {}, {});
            map.notifyListeners();
            break;
        }
        default:
            break;
        }
        // Deletions are random, and pick() takes a remainder by the size, which is undefined for
        // an empty list. Stopping here keeps the segment picks below within a filled list.
        ASSERT_GT(map.segments.size(), 5u);

        const HoverIndex& followed = f.s().hoverIndex();
        // Without this check an index rebuilt from scratch after each edit would pass all the
        // comparisons below, and the following of edits would go untested.
        EXPECT_FALSE(followed.lastPreparationWasFull());
        const HoverScene scene = f.s().hoverScene();
        HoverIndex fresh;
        fresh.prepare(1, scene);
        ASSERT_EQ(followed.counts(), fresh.counts());
        for (int i = 0; i < 150; ++i) {
            // Every third probe starts from a station and the others from a segment start, so
            // edits of either kind are looked at closely. The tool repeats every 4 probes and the
            // flag every 5, so 20 in a row pair them in each way.
            const bool nearStation = i % 3 == 0;
            const Point base = nearStation ? map.stations[pick(map.stations.size())]->position
                                           : map.segments[pick(map.segments.size())]->start();
            const Point near = base + Point{(unit(random) - 0.5) * 40, (unit(random) - 0.5) * 40};
            const double zoom = 0.3 + unit(random) * 3;
            const Point pan{(unit(random) - 0.5) * 300, (unit(random) - 0.5) * 300};
            const MapTool tools[] = {MapTool::select, MapTool::line, MapTool::delete_, MapTool::station};
            const HoverProbe probe{tools[i % 4], zoom, pan, near * zoom + pan, (i % 5) != 0};
            const HoverResult expected = fresh.hoverAt(probe);
            ASSERT_EQ(followed.hoverAt(probe), expected) << "probe " << i;
            // Comparing with the full scan as well catches a mistake that the followed and the
            // fresh index share, since both are built by the same class.
            ASSERT_EQ(getHoverAt(scene, probe), expected) << "probe " << i;
            ASSERT_EQ(followed.nodeAt(pan, probe.pointer, zoom), fresh.nodeAt(pan, probe.pointer, zoom)) << "probe " << i;
        }
        const Point corner = map.stations[pick(map.stations.size())]->position;
        // A box 300 units on a side around a station, so the list compared is not empty by chance.
        const Rect box(corner.x - 150, corner.y - 150, corner.x + 150, corner.y + 150);
        EXPECT_EQ(followed.stationsInBox(box), fresh.stationsInBox(box));
    }
}

TEST(CanvasSelectTool, GroupMoveIsOneCommandWithItsDelta)
{
    SnappingOff off;
    Canvas f({}, {station("a", {100, 100}), station("b", {200, 100})});
    f.document.selection.setMultiSelection({}, {}, IdSet{"a", "b"});
    f.press({100, 100});
    f.drag({103, 100});
    EXPECT_FALSE(f.document.engine.transactionOpen()) << "within the dead zone";
    // The pointer has moved by {23, 4} since the press, and the group's delta comes out as {20,
    // 0}: whole cells of 10, even with snapping switched off. The 3 pixels of the drag before were
    // too few to open a transaction.
    f.drag({123, 104});
    EXPECT_TRUE(f.document.engine.transactionOpen());
    EXPECT_EQ(f.document.map.stations[0]->position, (Point{100, 100})) << "the document waits for the release";
    EXPECT_EQ(f.s().selectionDragDelta, (Point{20, 0}));
    f.release({123, 104});

    EXPECT_EQ(f.document.map.stations[0]->position, (Point{120, 100}));
    EXPECT_EQ(f.document.map.stations[1]->position, (Point{220, 100}));
    // The whole gesture must leave one command for both stations, so that the single undo below
    // takes the move back.
    ASSERT_EQ(f.document.engine.events().size(), 1u);
    const MapCommand& command = f.document.engine.events().back();
    EXPECT_EQ(command.kind, CommandKind::moveNodes);
    EXPECT_EQ(json::write(command.payload["delta"]), R"({"dx":20.0,"dy":0.0})");
    EXPECT_EQ(command.payload["transactionLabel"].asString(), "move_nodes");
    ASSERT_TRUE(f.operators.current());
    EXPECT_EQ(f.operators.current()->title(), "Move");
    EXPECT_EQ(f.operators.current()->values()["dx"].asDouble(), 20.0);

    f.document.engine.undoOwnLatest();
    EXPECT_EQ(f.document.map.stations[0]->position, (Point{100, 100}));
}

TEST(CanvasSelectTool, SmallDragsCancelsAndComingBack)
{
    SnappingOff off;
    {
        SCOPED_TRACE("a 3 px drag is a click on one member");
        Canvas f({}, {station("a", {100, 100}), station("b", {200, 100})});
        f.document.selection.setMultiSelection({}, {}, IdSet{"a", "b"});
        f.press({100, 100});
        f.drag({103, 100});
        f.release({103, 100});
        EXPECT_TRUE(f.document.engine.events().empty());
        // Within the dead zone the release counts as a click, which narrows the selection of two
        // down to the station under the pointer.
        EXPECT_EQ(f.document.selection.selectedStationIds(), (IdSet{"a"}));
    }
    {
        SCOPED_TRACE("a cancel mid-drag changes nothing");
        Canvas f({}, {station("a", {100, 100}), station("b", {200, 100})});
        f.document.selection.setMultiSelection({}, {}, IdSet{"a", "b"});
        f.press({100, 100});
        f.drag({140, 100});
        f.s().handlePointerCancel();
        EXPECT_FALSE(f.document.engine.transactionOpen());
        EXPECT_TRUE(f.document.engine.events().empty());
        EXPECT_EQ(f.document.map.stations[0]->position, (Point{100, 100}));
        EXPECT_FALSE(f.s().selectionDragFlag());
    }
    {
        SCOPED_TRACE("coming back within 4 px keeps the last delta");
        Canvas f({}, {station("a", {100, 100}), station("b", {200, 100})});
        f.document.selection.setMultiSelection({}, {}, IdSet{"a", "b"});
        f.press({100, 100});
        f.drag({120, 100});
        // The pointer is now 2 pixels from the press, inside the 4 pixel zone. The zone matters
        // only until the drag has begun, and a position inside it does not replace the delta, so
        // the {20, 0} from the drag before is what the release commits.
        f.drag({102, 100});
        f.release({102, 100});
        EXPECT_EQ(f.document.map.stations[0]->position, (Point{120, 100}));
    }
    {
        SCOPED_TRACE("a Control press toggles and never moves");
        Canvas f({}, {station("a", {100, 100}), station("b", {200, 100})});
        f.document.selection.setMultiSelection({}, {}, IdSet{"a", "b"});
        f.press({100, 100}, true);
        // This move and the release carry no Control, so the press alone decides that the gesture
        // is a toggle. Station a has left the selection by then, and a drag of 40 pixels must not
        // move it or b.
        f.drag({140, 100});
        f.release({140, 100});
        EXPECT_EQ(f.document.selection.selectedStationIds(), (IdSet{"b"}));
        EXPECT_TRUE(f.document.engine.events().empty());
    }
}

TEST(CanvasSelectTool, MoveSnappingByKindAndTheDiagonalDeltaTable)
{
    struct Delta {
        Point in, out;
    };
    // The result is not each axis rounded by itself: {23, 0} gives {20, 10}, where plain rounding
    // to tens would give {20, 0}. The other two rows agree with plain rounding, {4, 1} going to
    // {0, 0} and {12, 9} to {10, 10}.
    for (const Delta& d : {Delta{{23, 0}, {20, 10}}, Delta{{4, 1}, {0, 0}}, Delta{{12, 9}, {10, 10}}}) {
        EXPECT_EQ(snapConstrainedDeltaWorld(d.in), d.out) << d.in;
    }

    SnappingOff off;
    {
        SCOPED_TRACE("a single station is not snapped with snapping off");
        Canvas f({}, {station("a", {100, 100})});
        f.press({100, 100});
        f.drag({123, 104});
        EXPECT_EQ(f.s().selectionDragDelta, (Point{23, 4}));
    }
    {
        SCOPED_TRACE("a single segment moves in whole cells");
        Canvas f({straight("s", {0, 50}, {200, 50}, 1)});
        f.press({100, 50});
        f.drag({123, 58});
        EXPECT_EQ(f.s().selectionDragDelta, (Point{20, 10}));
        // What the pointer moved beyond the snapped delta: {23, 8} less {20, 10} is {3, -2}. It is
        // for the preview only, and the release below moves the segment by {20, 10}, from {0, 50}
        // to {20, 60}.
        EXPECT_EQ(f.s().selectionMovePreviewOffset, (Point{3, -2}));
        f.release({123, 58});
        EXPECT_EQ(f.document.map.segments[0]->start(), (Point{20, 60}));
    }
    {
        SCOPED_TRACE("a node stays with the pointer and keeps its id in the selection");
        Canvas f({straight("s", {0, 50}, {200, 50}, 1)});
        f.press({200, 50});
        EXPECT_EQ(f.document.selection.selectedNodeIds(), (IdSet{"node_200.0_50.0"}));
        f.drag({213, 57});
        f.release({213, 57});
        EXPECT_EQ(f.document.map.segments[0]->end(), (Point{213, 57}));
        // A node's id is written from its coordinates, so moving the node gives it a new id. The
        // selection has to be rewritten to match, or it would name a node that no longer exists.
        EXPECT_EQ(f.document.selection.selectedNodeIds(), (IdSet{"node_213.0_57.0"}));
    }
}

TEST(CanvasDragOverlay, MovingEndsAndSelectedStationsAreDisplaced)
{
    const std::vector<SegmentPtr> segments{straight("sel", {0, 0}, {10, 0}), straight("nb", {10, 0}, {10, 20}),
                                           arc("arc", {10, 0}, {20, 10}, {10, 10})};
    const std::vector<StationDataPtr> stations{station("st", {40, 40})};
    // All three segments are touched by the move, but an end is shifted only if its position is in
    // the node set. For nb that is {10, 0} and not {10, 20}, so the segment stretches; both ends
    // of the other two are in the set, so they move whole.
    IndexSet moving{0, 1, 2};
    PointSet nodes{Point{0, 0}, Point{10, 0}, Point{20, 10}};
    const SelectionDragOverlayData o =
        buildSelectionDragOverlayData(moving, nodes, IndexSet{0}, {20, 10}, segments, stations);
    ASSERT_EQ(o.overlaySegments->size(), 3u);
    EXPECT_EQ((*o.overlaySegments)[0]->start(), (Point{20, 10}));
    EXPECT_EQ((*o.overlaySegments)[0]->end(), (Point{30, 10}));
    EXPECT_EQ((*o.overlaySegments)[1]->start(), (Point{30, 10}));
    EXPECT_EQ((*o.overlaySegments)[1]->end(), (Point{10, 20}));
    // The arc moves whole, its centre included.
    EXPECT_EQ((*o.overlaySegments)[2]->asArc()->center(), (Point{30, 20}));
    ASSERT_EQ(o.overlayStations->size(), 1u);
    EXPECT_EQ((*o.overlayStations)[0]->position, (Point{60, 50}));
    // The station's copy in the overlay gets the node id of its displaced position, {40, 40} plus
    // {20, 10}, and does not keep the old one.
    EXPECT_EQ((*o.overlayStations)[0]->nodeId, "node_60.0_50.0");
    EXPECT_EQ(*o.selectedLines, (IndexSet{0, 1, 2}));
    // The set holds positions after the move: {10, 0} shifted by {20, 10} is {30, 10}.
    EXPECT_TRUE(o.movingNodePositions->contains(Point{30, 10}));

    // A stale index is skipped.
    const SelectionDragOverlayData stale =
        buildSelectionDragOverlayData(IndexSet{7}, nodes, IndexSet{4}, {20, 10}, segments, stations);
    EXPECT_TRUE(stale.overlaySegments->empty());
    EXPECT_TRUE(stale.overlayStations->empty());
}

TEST(CanvasDragOverlay, TheDragLayerDrawsTheMovedItemsAndObjects)
{
    SnappingOff off;
    Canvas f({straight("s", {0, 50}, {200, 50}, 1)}, {station("a", {300, 300})});
    f.press({100, 50});
    f.drag({120, 50});
    const CanvasLayers layers = f.s().buildLayers();
    ASSERT_TRUE(layers.selectionDragLayer);
    ASSERT_EQ(layers.selectionDragLayer->segments->size(), 1u);
    // The segment is drawn at its own place plus the layer's preview offset, so the test checks
    // the sum, {0, 50} moved by {20, 0}, and leaves open how the move is split between the two.
    EXPECT_EQ((*layers.selectionDragLayer->segments)[0]->start() + layers.selectionDragLayer->selectionDragPreviewOffset,
              (Point{20, 50}));
    // While the drag layer draws the segment, the static layer has to leave it out, or it would
    // show in both the old and the new place.
    EXPECT_TRUE(layers.staticLayer.hiddenSegmentIds->contains("s"));
}

TEST(CanvasBoxSelection, SegmentsNodesLocksAndTheDeadZone)
{
    struct Case {
        const char* name;
        Point from, to; // local, zoom 1
        bool nodesSelectable = true;
        bool control = false;
        IdSet segments, nodes;
    };
    // The segment runs along y = 50 from x = 0 to 200. The first box crosses it between x = 50 and
    // 150 and so takes the segment without a node; the second holds the end at {0, 50} and takes
    // both. A 3 pixel box stays in the dead zone and selects nothing.
    const Case cases[] = {
        {"across the middle", {50, 0}, {150, 100}, true, false, IdSet{"s"}, IdSet{}},
        {"around an end", {-10, 40}, {10, 60}, true, false, IdSet{"s"}, IdSet{"node_0.0_50.0"}},
        {"nodes not selectable", {-10, 40}, {10, 60}, false, false, IdSet{"s"}, IdSet{}},
        {"a 3 px box", {60, 20}, {63, 23}, true, false, IdSet{}, IdSet{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas f({straight("s", {0, 50}, {200, 50}, 1)});
        if (!c.nodesSelectable)
            f.document.selection.toggleNodesSelectable();
        // An id that no station on this canvas has. It must be gone after each case, the tiny box
        // included, which shows that a gesture on empty canvas without Control replaces the
        // selection.
        f.document.selection.selectStation("elsewhere");
        f.press(c.from, c.control);
        // A press that hits an item arms a move, and the drag would then shift that item instead
        // of opening a box. The case would fail for a reason that has nothing to do with box
        // selection.
        ASSERT_FALSE(f.s().selectionHoldArmed) << "the press must land on empty canvas";
        f.drag(c.to);
        f.release(c.to, c.control);
        EXPECT_TRUE(f.document.selection.selectedStationIds().empty());
        EXPECT_EQ(f.document.selection.selectedSegmentIds(), c.segments);
        EXPECT_EQ(f.document.selection.selectedNodeIds(), c.nodes);
    }
}

TEST(CanvasBoxSelection, ControlKeepsTheSelectionAndLockedEndsStayOut)
{
    Canvas f({straight("s", {0, 50}, {200, 50}, 1), straight("locked", {300, 50}, {400, 50}, 1)},
             {station("a", {100, 300})});
    f.document.geometry.toggleSegmentSelectionLock("locked");
    f.document.selection.selectStation("a");
    // The box spans both segments at y = 50 but not station a at y = 300. That station stays
    // selected because of Control alone, and the locked segment is left out together with its ends
    // at x = 300 and 400.
    f.press({-20, 20}, true);
    f.drag({500, 70});
    f.release({500, 70}, true);
    EXPECT_EQ(f.document.selection.selectedStationIds(), (IdSet{"a"}));
    EXPECT_EQ(f.document.selection.selectedSegmentIds(), (IdSet{"s"}));
    EXPECT_EQ(f.document.selection.selectedNodeIds(), (IdSet{"node_0.0_50.0", "node_200.0_50.0"}));
}

// Stations are taken by position or by the label box the canvas shows; hidden and locked ones never.
TEST(CanvasBoxSelection, StationsByPositionOrLabel)
{
    const auto titled = [](const std::string& id, Point at) {
        return station(id, at)->copyWith(
            {.title = "Long Station Title", .titleFollowsName = false, .labelAnchor = Point{0, 0.5}});
    };
    // Used only to measure where the label lies, so that the boxes below can be placed around it
    // whatever size the text comes out at.
    Canvas probe({}, {titled("a", {100, 100})});
    const Rect label = stationLabelBox(*probe.document.map.stations[0], {}, probe.document.map.metroLines, nullptr);
    ASSERT_GT(label.right, 160) << "the label reaches well right of the ring";
    // A point 10 units inside the label's right edge. With that edge beyond 160, the box drawn
    // around this point starts beyond x = 145 and cannot hold the station's own position at x =
    // 100, so a hit there is owed to the label.
    const Point onLabel{label.right - 10, (label.top + label.bottom) / 2};
    struct Case {
        const char* name;
        Point from, to;
        const char* lock; // a station locked first
        const char* hide; // a station hidden first
        IdSet stations;
    };
    // Each box is dragged from a corner on empty canvas.
    const Case cases[] = {
        {"around the position", {60, 60}, {104, 104}, nullptr, nullptr, IdSet{"a"}},
        {"over the label only", onLabel + Point{5, 40}, onLabel - Point{5, 5}, nullptr, nullptr, IdSet{"a"}},
        {"beyond the label", {label.right + 30, 140}, {label.right + 5, 90}, nullptr, nullptr, IdSet{}},
        {"a locked station", {60, 60}, {104, 104}, "a", nullptr, IdSet{}},
        {"a hidden station", onLabel + Point{5, 40}, onLabel - Point{5, 5}, nullptr, "a", IdSet{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second station lies 500 units below, outside all the boxes, and shows that a box
        // does not take stations it does not touch.
        Canvas f({}, {titled("a", {100, 100}), titled("far", {100, 600})});
        if (c.lock)
            f.document.geometry.toggleStationSelectionLock(c.lock);
        if (c.hide)
            f.document.geometry.toggleStationVisibility(c.hide);
        f.press(c.from);
        ASSERT_FALSE(f.s().selectionHoldArmed) << "the press must land on empty canvas";
        f.drag(c.to);
        f.release(c.to);
        EXPECT_EQ(f.document.selection.selectedStationIds(), c.stations);
    }
}

// The tables made once per revision answer every box like the walk over the segment records, and the
// hover index's stations like a walk over the stations, for boxes from a few pixels to the whole map; the
// canvas follows edits of the track and of the locks.
TEST(CanvasBoxSelection, TheTablesAnswerLikeTheFullScan)
{
    Canvas f;
    f.document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Small, 3)));
    MapDataProvider& map = f.document.map;
    GeometryProvider& geometry = f.document.geometry;
    ASSERT_GT(map.segments.size(), 20u);
    ASSERT_TRUE(std::any_of(map.segments.begin(), map.segments.end(), [](const SegmentPtr& s) { return s->isBiarc(); }));
    geometry.toggleSegmentVisibility(map.segments[3]->id());
    geometry.toggleSegmentSelectionLock(map.segments[6]->id());
    geometry.toggleStationSelectionLock(map.stations[1]->id);
    geometry.toggleStationVisibility(map.stations[2]->id);

    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(unit(random) * n) % n; };
    // Grown to hold the origin and the ends of all segments. The added 1 on the right and the
    // bottom is needed because a box does not include those edges: with the largest x at 500, a
    // right edge of 500 would leave that end out, and 501 takes it in.
    Rect whole(0, 0, 0, 0);
    for (const SegmentPtr& s : map.segments) {
        for (const Point p : {s->start(), s->end()})
            whole = Rect(std::min(whole.left, p.x), std::min(whole.top, p.y), std::max(whole.right, p.x + 1),
                         std::max(whole.bottom, p.y + 1));
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        if (round > 0) {
            // A node moved, another segment locked: the canvas's tables must follow both.
            const Point node = map.segments[pick(map.segments.size())]->start();
            map.translateSelectedObjects({10, -20}, geometry, {}, IdSet{nodeIdForOffset(node)}, {}, {});
            map.notifyListeners();
            // This is a toggle, so a segment picked a second time is unlocked again, and the
            // tables must follow that change as well.
            geometry.toggleSegmentSelectionLock(map.segments[pick(map.segments.size())]->id());
        }
        const HoverIndex& index = f.s().hoverIndex();
        const HoverScene scene = f.s().hoverScene();
        const TrackBoxScene track{map.segments, map.stations, scene.hiddenSegmentIds, scene.lockedSegmentIds};
        // Prepared anew in each round from the current track, so this comparison tests the tables
        // themselves. Whether the canvas's own tables follow the edits is checked by the box at
        // the end of the round.
        TrackBoxIndex tables;
        tables.prepare(1, track);
        for (int i = 0; i < 200; ++i) {
            // Around a segment end, a few pixels to the whole map across; every fourth is the whole map.
            const Point at = map.segments[pick(map.segments.size())]->end();
            // The product of two draws favours small boxes: its mean is a quarter, not a half. The
            // least size of 2 keeps the segment end strictly inside the box, as the right side is
            // always at least 2 beyond it.
            const double w = 2 + unit(random) * unit(random) * whole.width();
            const double h = 2 + unit(random) * unit(random) * whole.height();
            const Rect box = i % 4 == 0 ? whole : Rect(at.x - w * unit(random), at.y - h * unit(random), at.x + w, at.y + h);
            // Nodes and segments are asked for in all four pairings, including neither, so that
            // one family cannot leak into the other's result.
            for (const bool nodes : {true, false}) {
                for (const bool segments : {true, false}) {
                    const TrackBoxSelection expected = boxSelectTrack(track, box, nodes, segments);
                    const TrackBoxSelection got = tables.select(box, nodes, segments);
                    ASSERT_EQ(got.nodes, expected.nodes) << "box " << i;
                    ASSERT_EQ(got.segments, expected.segments) << "box " << i;
                }
            }
            // The expected list is filled in rising station order, and comparing vectors compares
            // order too, so stationsInBox must return its indexes sorted.
            std::vector<int> stations;
            for (std::size_t k = 0; k < map.stations.size(); ++k) {
                const StationData& s = *map.stations[k];
                if (scene.hiddenStationIds.contains(s.id) || scene.lockedStationIds.contains(s.id))
                    continue;
                const Rect label = stationLabelBox(s, map.segments, map.metroLines, scene.labelSizes);
                // The left and top edges belong to the box and the right and bottom ones do not:
                // for a box from 0 to 100, a station at x = 0 is in and one at x = 100 is out. The
                // label test below is strict on all sides, so a label that just touches the box is
                // not taken.
                const bool inside = s.position.x >= box.left && s.position.x < box.right && s.position.y >= box.top
                    && s.position.y < box.bottom;
                if (inside
                    || (box.right > label.left && label.right > box.left && box.bottom > label.top
                        && label.bottom > box.top))
                    stations.push_back(static_cast<int>(k));
            }
            ASSERT_EQ(index.stationsInBox(box), stations) << "box " << i;
        }

        // The canvas's own box over the whole map.
        const TrackBoxSelection expected = boxSelectTrack(track, whole, true, true);
        ASSERT_GT(expected.nodes.size(), 10u);
        // Puts the corner of the whole map at the local point {50, 50}. The press at {10, 10} is
        // then 40 units outside that corner, on empty canvas, and the drag ends 10 units past the
        // opposite one, so the box holds the whole map.
        f.s().jumpToViewport({-whole.left + 50, -whole.top + 50}, 1.0);
        f.press({10, 10});
        ASSERT_FALSE(f.s().selectionHoldArmed);
        f.drag({whole.width() + 60, whole.height() + 60});
        f.release({whole.width() + 60, whole.height() + 60});
        EXPECT_EQ(f.document.selection.selectedSegmentIds().set(), expected.segments);
        EXPECT_EQ(f.document.selection.selectedNodeIds().set(), expected.nodes);
        // Leaves nothing selected for the next round, so a box that failed to select there could
        // not pass on what this round left behind.
        f.document.selection.clearSelection();
    }
}

TEST(CanvasGestures, AMoveOpenWhenTheCanvasGoesIsCancelled)
{
    SnappingOff off;
    Canvas f({}, {station("a", {100, 100})});
    f.press({100, 100});
    f.drag({150, 100});
    ASSERT_TRUE(f.document.engine.transactionOpen());
    // Destroys the canvas in the middle of a move. Its destructor has to cancel the transaction,
    // since the document outlives it and would otherwise keep a transaction that nobody is left to
    // close.
    f.state.reset();
    EXPECT_FALSE(f.document.engine.transactionOpen());
    EXPECT_EQ(f.document.map.stations[0]->position, (Point{100, 100}));
    // Later edits are recorded again.
    f.document.engine.executeKind(CommandKind::updateStation, [&] {
        f.document.map.relabelStation(0, "Later");
    });
    // The one event is the relabel: the cancelled move has left none behind, and the engine is
    // recording again.
    EXPECT_EQ(f.document.engine.events().size(), 1u);
}

} // namespace
} // namespace vel
