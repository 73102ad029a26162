// The drawing tools on the canvas controller: the line tool and its pure parts, the last operators and the
// nudge burst, the bevel drag, the station toggle and delete under the pointer.

#include "pages/map/canvas/interaction/line_ops.h"
#include "pages/map/canvas/interaction/move_operator.h"
#include "pages/map/canvas/interaction/snap.h"
#include "pages/map/canvas/state/map_canvas_state.h"

#include "core/debug_log.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "provider/map_data_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

using testing::line;
using testing::station;
using testing::straight;

// Gives each test a whole canvas without a window: document, tool, last-operator panel and
// controller all run on one fake clock. Members are built in the order written and later ones are
// constructed from earlier ones, so the order has to stay as it is. Tests drive state with pointer
// events and then read the result from document.
struct Canvas {
    FakeClock clock;
    EditorDocument document{clock};
    ToolStateProvider tools{MapTool::select};
    LastOperatorProvider operators{document.engine};
    MapCanvasState state{document, tools, clock};

    // The default single line has id 1, the id that the segments drawn in these tests are expected
    // to carry. A test that passes its own lines replaces it and must supply each id its segments
    // use.
    explicit Canvas(std::vector<SegmentPtr> segments = {}, std::vector<StationDataPtr> stations = {},
                    std::vector<MetroLinePtr> lines = {line(1, 0xFF0000FF, LineStyle::single, 10)})
    {
        document.map.hydrate(1, std::move(lines), std::move(segments), std::move(stations));
        state.setViewportSize({1000, 800});
        state.lastOperator = &operators;
        state.clock = &clock;
    }

    // Local and global positions are the same here, so the canvas behaves as if it sat at the
    // global origin. With no pan and zoom 1, local numbers are also map coordinates.
    static CanvasPointerEvent at(Point local, int buttons = CanvasPointerEvent::kPrimary)
    {
        CanvasPointerEvent e;
        e.local = local;
        e.global = local;
        e.buttons = buttons;
        return e;
    }
    // Press and release at one point with no move between them. The control key is set on the
    // press only, so whatever depends on it has to be decided there.
    void click(Point p, bool control = false)
    {
        CanvasPointerEvent down = at(p);
        down.control = control;
        state.handlePointerDown(down);
        state.handlePointerUp(at(p));
    }
    // A hover is a move with no button down. The view state is computed right after it, as a frame
    // would do, so a following click finds the state that a drawn frame leaves behind.
    void hover(Point p)
    {
        state.handlePointerHover(at(p, 0));
        state.computeViewState();
    }
};

// Switches the shared snap setting off for one scope. The destructor also runs when an ASSERT
// leaves the test early, so later tests do not inherit the change. It sets true rather than the
// value found, so it must not be used where the setting was already off.
struct ContinuousArcsOff {
    ContinuousArcsOff() { snapV2Settings().setContinuousArcs(false); }
    ~ContinuousArcsOff() { snapV2Settings().setContinuousArcs(true); }
};

// Reduces the map to start and end pairs in map order, so comparing two results checks the order
// of the segments as well as their positions. The kind of a segment is not part of the result.
std::vector<std::pair<Point, Point>> ends(const MapDataProvider& map)
{
    std::vector<std::pair<Point, Point>> out;
    for (const SegmentPtr& s : map.segments)
        out.emplace_back(s->start(), s->end());
    return out;
}

TEST(CanvasLineTool, TwoClicksMakeOneStraightSegmentThatUndoes)
{
    Canvas f;
    f.tools.setActiveTool(MapTool::line);
    f.click({100, 100});
    f.hover({130, 100});
    // The preview needs both a pending start from the first click and a pointer position from the
    // hover.
    EXPECT_TRUE(f.state.computeViewState().linePreview);
    f.click({130, 100});
    ASSERT_EQ(f.document.map.segments.size(), 1u);
    const BaseSegment& s = *f.document.map.segments[0];
    EXPECT_TRUE(s.isStraight());
    EXPECT_EQ(s.start(), (Point{100, 100}));
    EXPECT_EQ(s.end(), (Point{130, 100}));
    EXPECT_EQ(s.lineId(), 1);
    EXPECT_EQ(s.startCap(), CapStyle::round);
    EXPECT_EQ(s.endCap(), CapStyle::round);
    // The engine must hold one event only: the first click just sets the start and records
    // nothing, so one undo is enough to empty the map.
    ASSERT_EQ(f.document.engine.events().size(), 1u);
    EXPECT_EQ(f.document.engine.events()[0].kind, CommandKind::addSegmentPath);
    EXPECT_FALSE(f.state.computeViewState().linePreview) << "the start is cleared";
    f.document.engine.undoOwnLatest();
    EXPECT_TRUE(f.document.map.segments.empty());
}

// Drawing on from the end of the last piece leaves it the way that piece arrived, whatever its kind: no
// cusp where an arc ends and the next piece starts.
TEST(CanvasLineTool, GoingOnFromAnArcIsSmooth)
{
    Canvas f;
    f.tools.setActiveTool(MapTool::line);
    // Five legs that turn from right to diagonal, down and then left, so that after the first one
    // each leg starts at a node whose inherited direction differs from the straight way to the
    // next point.
    const Point path[] = {{300, 300}, {500, 300}, {600, 400}, {600, 600}, {400, 600}, {200, 600}};
    // Committing a piece clears its start, so each inner node is clicked twice: (500, 300) ends
    // the first leg and is clicked again to begin the second.
    for (std::size_t i = 0; i + 1 < std::size(path); ++i) {
        f.click(path[i]);
        f.hover(path[i + 1]);
        f.click(path[i + 1]);
    }
    const std::vector<SegmentPtr>& segments = f.document.map.segments;
    // At least five and not exactly five, because one leg may be committed as an arc together with
    // a straight lead-in or tail.
    ASSERT_GE(segments.size(), 5u);
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        SCOPED_TRACE(i);
        const BaseSegment& a = *segments[i];
        const BaseSegment& b = *segments[i + 1];
        // The tangents can only be compared if neighbours in the list really meet, so a gap or a
        // changed order stops the test here.
        ASSERT_LT((a.end() - b.start()).distance(), 1e-6);
        // The signed components are compared, not just the slope: two pieces on the same tangent
        // line but in opposite directions would form a cusp.
        EXPECT_NEAR(a.exitTangent().x, b.entryTangent().x, 1e-6) << "cusp at " << a.end();
        EXPECT_NEAR(a.exitTangent().y, b.entryTangent().y, 1e-6) << "cusp at " << a.end();
    }
}

// The direction a new piece inherits at a node: the way out of the node along the piece that touches it,
// which is the piece's own exit direction at its end and the reverse of its entry at its start.
TEST(CanvasLineTool, TheInheritedDirectionContinuesThePieceAtTheNode)
{
    using testing::arc;
    using testing::biarc;
    // node is the point where a new piece would start, and want is the unit direction it should
    // leave in.
    struct Case {
        const char* name;
        SegmentPtr segment;
        Point node;
        Point want;
    };
    const SegmentPtr quarter = arc("q", {0, 0}, {100, 100}, {0, 100}); // clockwise on screen: down at its end
    // Both end tangents of a half circle stand at right angles to its chord, so this case fails if
    // the direction is taken from start to end instead of from the curve.
    const SegmentPtr half = arc("h", {200, 0}, {0, 0}, {100, 0});
    // Straight pieces and biarcs have their directions written out, while arcs are compared with
    // their own tangents. At a start node the expected vector is reversed: a track from (0, 0) to
    // (100, 0) continues at (0, 0) towards (-1, 0).
    const Case cases[] = {
        {"straight, at its end", straight("s", {0, 0}, {100, 0}), {100, 0}, {1, 0}},
        {"straight, at its start", straight("s", {0, 0}, {100, 0}), {0, 0}, {-1, 0}},
        {"arc, at its end", quarter, {100, 100}, quarter->exitTangent()},
        {"arc, at its start", quarter, {0, 0}, quarter->entryTangent() * -1.0},
        {"half circle, at its end", half, {0, 0}, half->exitTangent()},
        {"biarc, at its end", biarc("b", {0, 0}, {100, 50}), {100, 50}, {1, 0}},
        {"biarc, at its start", biarc("b", {0, 0}, {100, 50}), {0, 0}, {-1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Point> t = _tangentAtNode(c.node, {c.segment});
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->x, c.want.x, 1e-9);
        EXPECT_NEAR(t->y, c.want.y, 1e-9);
    }
    // The point is 50 units from the track and at neither of its ends, so there is no direction to
    // inherit.
    EXPECT_FALSE(_tangentAtNode({50, 50}, {straight("s", {0, 0}, {100, 0})}));
}

TEST(CanvasLineTool, ASecondClickWithoutAMoveCommitsWhereItIs)
{
    // With no hover there is no earlier pointer position to fall back on, so the end of the piece
    // has to come from the second press itself.
    Canvas f;
    f.tools.setActiveTool(MapTool::line);
    f.click({100, 100});
    // No hover between the clicks (a tap, coalesced events).
    f.click({160, 100});
    ASSERT_EQ(f.document.map.segments.size(), 1u);
    EXPECT_EQ(f.document.map.segments[0]->end(), (Point{160, 100}));
}

TEST(CanvasLineTool, APieceFromTheMiddleSplitsTheTrackInOneStep)
{
    // The exact list of pieces below is stated for continuous arcs off. The guard stands before
    // the canvas, so it outlives the canvas and covers the whole gesture.
    ContinuousArcsOff off;
    Canvas f({straight("s", {0, 0}, {100, 0}, 1)});
    f.tools.setActiveTool(MapTool::line);
    f.click({50, 0});
    f.hover({50, 30});
    f.click({50, 30});
    const auto got = ends(f.document.map);
    // The two halves take the place of the old track and the new piece follows them. Since ends()
    // keeps map order, appending the halves after the new piece would fail too.
    const std::vector<std::pair<Point, Point>> want{{{0, 0}, {50, 0}}, {{50, 0}, {100, 0}}, {{50, 0}, {50, 30}}};
    EXPECT_EQ(got, want);
    // Split and new piece share one event. As two events, a single undo would remove the branch
    // and leave the track cut at (50, 0).
    EXPECT_EQ(f.document.engine.events().size(), 1u);
    f.document.engine.undoOwnLatest();
    EXPECT_EQ(ends(f.document.map), (std::vector<std::pair<Point, Point>>{{{0, 0}, {100, 0}}}));
}

TEST(CanvasLineTool, SecondaryClickAndToolChangeDropThePendingStart)
{
    Canvas f;
    f.tools.setActiveTool(MapTool::line);
    f.click({100, 100});
    f.state.handlePointerDown(Canvas::at({200, 200}, CanvasPointerEvent::kSecondary));
    f.state.handlePointerUp(Canvas::at({200, 200}, CanvasPointerEvent::kSecondary));
    // If the start at (100, 100) were still pending, this click would finish a piece and the next
    // one would only set a new start. The count would still be one, which is why the start point
    // is checked as well.
    f.click({300, 300});
    f.click({330, 300});
    ASSERT_EQ(f.document.map.segments.size(), 1u);
    EXPECT_EQ(f.document.map.segments[0]->start(), (Point{300, 300}));

    // Second way to drop a start: it is set with the line tool, then the tool changes before a
    // second click. The hover computes a new view state, where the start must be gone.
    f.click({100, 100});
    f.tools.setActiveTool(MapTool::select);
    f.hover({150, 100});
    EXPECT_FALSE(f.state.computeViewState().lineStart);
}

TEST(CanvasLineTool, ConstrainedSnapLegalDirectionsAndTwoWayTangents)
{
    struct Snap {
        Point world, want;
    };
    // A pointer close to the start, as at (4, 3), gives the start itself, so nothing of zero
    // length is stretched by accident. At (57, 2) the small sideways offset is dropped and the end
    // lands at (60, 0).
    for (const Snap& c : {Snap{{28, 13}, {30, 20}}, Snap{{4, 3}, {0, 0}}, Snap{{57, 2}, {60, 0}}})
        EXPECT_EQ(snapConstrained({0, 0}, c.world, {0, 0}, 1.0), c.want) << c.world;
    // The pointer is local: pan and zoom apply.
    EXPECT_EQ(snapConstrained({10, 10}, Point{28, 13} * 2 + Point{10, 10}, {0, 0}, 2.0), (Point{30, 20}));

    // Even a vector as short as 0.0005 yields a direction of length 1.
    EXPECT_EQ(_snapToLegalDir({0.0005, 0}), (Point{1, 0}));
    // (-3, -1) lies about 18.4 degrees off the axis. The direction (-2, -1) is at 26.6 degrees and
    // so nearer than the axis itself; both signs are kept and the result is divided by its length,
    // the root of 5.
    const Point d = _snapToLegalDir({-3, -1});
    EXPECT_NEAR(d.x, -2 / std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(d.y, -1 / std::sqrt(5.0), 1e-12);

    // A track can be left both ways, so the pointer picks the side. At (-10, 3) the dot product
    // with (1, 0) is -10 and the tangent flips; at (0, 10) it is 0 and the tangent stays as given.
    // Without a tangent there is nothing to turn.
    EXPECT_EQ(_resolveTwoWayTangent(Point{1, 0}, {0, 0}, {-10, 3}), (Point{-1, 0}));
    EXPECT_EQ(_resolveTwoWayTangent(Point{1, 0}, {0, 0}, {0, 10}), (Point{1, 0}));
    EXPECT_FALSE(_resolveTwoWayTangent(std::nullopt, {0, 0}, {1, 1}));
}

TEST(CanvasLineTool, ResolvingAndCommittingPieces)
{
    {
        SCOPED_TRACE("a tangent start and a free end: an arc towards a legal exit, with a lead-in");
        // The start is (0, 0) with tangent (1, 0), and the end at (100, 40) has no tangent of its
        // own, so the resolver chooses the exit direction.
        const DrawResolution r = _resolveDrawSegment(1, {100, 40}, std::nullopt, true, {0, 0}, Point{1, 0}, std::nullopt);
        ASSERT_TRUE(r.isArc);
        ASSERT_TRUE(r.arcExitTangent);
        const Point exit = *r.arcExitTangent;
        EXPECT_NEAR(std::hypot(exit.x, exit.y), 1.0, 1e-12);
        // A single arc leaving (0, 0) along x reaches (100, 40) at twice atan(0.4), about 43.6
        // degrees. With a different exit direction the two tangent lengths are unequal, and a
        // straight piece at one end takes up the difference.
        EXPECT_TRUE(r.leadInEnd || r.tailStart);

        MapDataProvider map;
        map.hydrate(1, {line(1, 0xFF0000FF)}, {}, {});
        GeometryProvider geometry;
        // The commit works on a bare map and geometry without an engine, so this block checks the
        // pieces alone and no undo step.
        commitDrawResolution(r, map, geometry);
        std::size_t arcs = 0;
        for (const SegmentPtr& s : map.segments)
            arcs += s->isArc() ? 1 : 0;
        EXPECT_EQ(arcs, 1u);
        EXPECT_EQ(map.segments.size(), 1u + (r.leadInEnd ? 1 : 0) + (r.tailStart ? 1 : 0));
        // The first piece stored must begin at the clicked start, whether it is the arc or a
        // straight lead-in.
        EXPECT_EQ(map.segments.front()->start(), (Point{0, 0}));
    }
    {
        SCOPED_TRACE("parallel offset tangents: a biarc");
        // One arc cannot leave and arrive in the same direction when the ends are 30 units apart
        // sideways, so two arcs have to share the turn.
        const DrawResolution r = _resolveDrawSegment(1, {100, 30}, std::nullopt, false, {0, 0}, Point{1, 0}, Point{1, 0});
        EXPECT_TRUE(r.isBiarc);
        ASSERT_TRUE(r.biarc);
        EXPECT_EQ(r.biarc->id, "preview");
    }
    {
        SCOPED_TRACE("the same point: invalid; no tangents: straight");
        EXPECT_TRUE(_resolveDrawSegment(1, {5, 5}, std::nullopt, false, {5, 5}, std::nullopt, std::nullopt).invalid);
        // Only the end has a tangent here and the start has none, which still leaves the piece
        // straight.
        const DrawResolution r = _resolveDrawSegment(1, {50, 5}, std::nullopt, false, {5, 5}, std::nullopt, Point{1, 0});
        EXPECT_FALSE(r.isArc || r.isBiarc || r.invalid);
    }
    {
        SCOPED_TRACE("splits: at most one per point, none near an end, none of a biarc");
        MapDataProvider map;
        // Tracks a and b lie exactly on each other and the biarc shares their ends, so all three
        // are candidates at one point.
        map.hydrate(1, {line(1, 0xFF0000FF)},
                    {straight("a", {0, 0}, {100, 0}, 1), straight("b", {0, 0}, {100, 0}, 1),
                     testing::biarc("c", {0, 0}, {100, 0}, 1)},
                    {});
        GeometryProvider geometry;
        // (99.95, 0) is 0.05 from the end, and a cut there would leave a sliver, so the count
        // stays at three.
        maybeSplitAt(map, geometry, {99.95, 0});
        EXPECT_EQ(map.segments.size(), 3u);
        // The point is 0.05 off the track and still counts as on it. Of the two equal tracks only
        // one is cut: three segments become four, where cutting both would give five.
        maybeSplitAt(map, geometry, {40, 0.05});
        EXPECT_EQ(map.segments.size(), 4u);
    }
}

TEST(CanvasOperators, ReRunningTheGroupMoveReplacesItsStep)
{
    // Snapping is off so that nothing but the pointer decides the drag. It is switched back by
    // hand, so no ASSERT may stand between the two calls: an early return would leave it off for
    // later tests.
    snapV2Settings().setEnabled(false);
    Canvas f({}, {station("a", {100, 100}), station("b", {200, 100})});
    f.document.selection.setMultiSelection({}, {}, IdSet{"a", "b"});
    f.state.handlePointerDown(Canvas::at({100, 100}));
    f.state.handlePointerMove(Canvas::at({123, 104}));
    f.state.handlePointerUp(Canvas::at({123, 104}));
    snapV2Settings().setEnabled(true);
    ASSERT_TRUE(f.operators.current());
    // The new delta counts from where the stations stood before the drag. Station a goes from 100
    // to 130, not from the dragged 123 to 153, because the old step is taken back before the new
    // one is made.
    f.operators.apply(json::Value::object({{"dx", 30}, {"dy", 0}}));
    EXPECT_EQ(f.document.map.stations[0]->position, (Point{130, 100}));
    EXPECT_EQ(f.document.map.stations[1]->position, (Point{230, 100}));
    EXPECT_EQ(f.document.engine.events().size(), 1u);
    f.document.engine.undoOwnLatest();
    EXPECT_EQ(f.document.map.stations[0]->position, (Point{100, 100}));

    // Values that are no numbers drop the operator; so does a zero delta, which leaves the move undone.
    EXPECT_FALSE(GroupMoveLastOperator({}, IdSet{"a"}, {}, {}, f.document, {10, 0}, std::nullopt)
                     .reapply(json::Value::object({{"dx", "x"}, {"dy", 0}})));
}

TEST(CanvasOperators, DebugLinesOfReRunsThatNoLongerFit)
{
    Canvas f({straight("a", {0, 0}, {100, 0}, 1)});
    DebugLogCapture capture;
    // No object with this id is in the document, so the re-run finds nothing to move and has to
    // report failure instead of recording an empty step.
    CanvasObjectMoveLastOperator move("img_gone", {0, 0}, f.document, {10, 0}, std::nullopt);
    EXPECT_FALSE(move.reapply(json::Value::object({{"dx", 1.5}, {"dy", -2}})));
    EXPECT_TRUE(capture.contains("[move] couldnt re-run canvas object img_gone at delta Offset(1.5, -2.0) — the "
                                 "scene moved under the panel, dropping it"));
    // The target describes a corner between segments 0 and 1, but this canvas holds a single
    // segment, so the corner can no longer be found.
    BevelTarget stale{{100, 0}, 0, 1, {0, 0}, {100, 100}, 100};
    BevelLastOperator bevel(stale, f.document, 25, std::nullopt);
    EXPECT_FALSE(bevel.reapply(json::Value::object({{"radius", 20}})));
    EXPECT_EQ(capture.lines().back(),
              "[bevel] couldnt re-run at radius 20.0 — the scene moved under the panel, dropping it");
}

TEST(CanvasOperators, NudgeBurstsAreOneStep)
{
    Canvas f({}, {station("a", {100, 100})});
    f.state.nudgeSelection({10, 0});
    EXPECT_TRUE(f.document.engine.events().empty()) << "nothing selected";

    f.document.selection.selectStation("a");
    f.state.nudgeSelection({10, 0});
    ASSERT_EQ(f.document.engine.events().size(), 1u);
    EXPECT_FALSE(f.document.engine.events()[0].payload.contains("delta")) << "a nudge sends no payload";
    // The four pauses add up to 800, more than the 701 that ends a burst below, yet all stay in
    // one step: the pause is measured from the latest nudge, not from the first. Five nudges of 10
    // take the station from 100 to 150.
    for (int i = 0; i < 4; ++i) {
        f.clock.advance(200);
        f.state.nudgeSelection({10, 0});
    }
    EXPECT_EQ(f.document.map.stations[0]->position, (Point{150, 100}));
    EXPECT_EQ(f.document.engine.events().size(), 1u);

    // A pause of 701 starts a new step. The first undo then takes back this single nudge, from 160
    // to 150, and the second the whole burst, from 150 to 100.
    f.clock.advance(701);
    f.state.nudgeSelection({10, 0});
    EXPECT_EQ(f.document.engine.events().size(), 2u);
    f.document.engine.undoOwnLatest();
    f.document.engine.undoOwnLatest();
    EXPECT_EQ(f.document.map.stations[0]->position, (Point{100, 100}));
}

TEST(CanvasBevelTool, DragSetsTheRadiusAndReleaseBevelsOnce)
{
    const std::vector<SegmentPtr> corner{straight("a", {0, 0}, {100, 0}, 1), straight("b", {100, 0}, {100, 100}, 1)};
    {
        Canvas f(corner);
        f.tools.setActiveTool(MapTool::bevel);
        f.state.handlePointerDown(Canvas::at({100, 0}));
        f.state.handlePointerMove(Canvas::at({100, 3.2}));
        ASSERT_TRUE(f.state.bevelPreviewPlan());
        EXPECT_EQ(f.state.bevelRadius(), 25);
        f.state.handlePointerUp(Canvas::at({100, 3.2}));
        ASSERT_EQ(f.document.engine.events().size(), 1u);
        EXPECT_EQ(f.document.engine.events()[0].kind, CommandKind::bevelCorner);
        const ArcSegment* fillet = nullptr;
        // asArc() gives null for a segment that is no arc, so the loop skips the two shortened
        // tracks and keeps the fillet.
        for (const SegmentPtr& s : f.document.map.segments)
            fillet = s->asArc() ? s->asArc() : fillet;
        ASSERT_TRUE(fillet);
        EXPECT_NEAR(fillet->radius(), 25, 1e-9);
        ASSERT_TRUE(f.operators.current());
        EXPECT_EQ(f.operators.current()->title(), "Bevel");

        // Re-runs hold the radius within limits: 5 is raised to 10 and 1e6 is lowered to 100. At a
        // right angle a fillet uses up its own radius of each leg, so 100 takes both tracks in
        // full.
        f.operators.apply(json::Value::object({{"radius", 5}}));
        EXPECT_EQ(f.operators.current()->values()["radius"].asDouble(), 10);
        f.operators.apply(json::Value::object({{"radius", 1e6}}));
        EXPECT_EQ(f.operators.current()->values()["radius"].asDouble(), 100);
        EXPECT_EQ(f.document.engine.events().size(), 1u);
    }
    {
        Canvas f(corner);
        f.tools.setActiveTool(MapTool::bevel);
        f.state.handlePointerDown(Canvas::at({100, 0}));
        // A drag of 0.3 is too small to give a bevel, so the release must leave no event behind.
        f.state.handlePointerMove(Canvas::at({100, 0.3}));
        f.state.handlePointerUp(Canvas::at({100, 0.3}));
        EXPECT_TRUE(f.document.engine.events().empty());
    }
}

TEST(CanvasStationTool, NamesLinesInterchangesAndTheToggle)
{
    auto named = [](std::string id, Point p, std::string name) { return station(std::move(id), p, std::move(name)); };
    // The lines cross at (100, 100). The two stations lie far from both tracks and are there for
    // their names only.
    Canvas f({straight("h", {0, 100}, {200, 100}, 1), straight("v", {100, 0}, {100, 200}, 2)},
             {named("s2", {500, 500}, "Station.002"), named("s7", {600, 500}, "Station.007")},
             {line(1, 0xFF0000FF), line(2, 0xFFFF0000)});
    f.tools.setActiveTool(MapTool::station);
    f.click({100, 100});
    ASSERT_EQ(f.document.map.stations.size(), 3u);
    // This refers to the station held by the map. The next click removes that station, so made
    // must not be read after it.
    const StationData& made = *f.document.map.stations.back();
    // The number is one above the highest in use, 7. Neither the count of stations nor the free
    // number 003 decides it.
    EXPECT_EQ(made.name, "Station.008");
    EXPECT_EQ(made.lineIds, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(made.stationState, StationState::interchange);
    EXPECT_FALSE(made.title.empty());
    EXPECT_EQ(made.labelAngle, 90);
    EXPECT_EQ(made.labelAnchor, (Point{0.0, 0.5}));
    EXPECT_EQ(f.document.selection.selectedStationIds(), (IdSet{made.id}));

    f.click({100, 100});
    EXPECT_EQ(f.document.map.stations.size(), 2u) << "a second click removes it";

    // Control on the press leaves the title empty. At (50, 100) only the horizontal track passes,
    // so the station is a normal one. Adding, removing and adding again make three events.
    f.click({50, 100}, true);
    ASSERT_EQ(f.document.map.stations.size(), 3u);
    EXPECT_TRUE(f.document.map.stations.back()->title.empty());
    EXPECT_EQ(f.document.map.stations.back()->stationState, StationState::normal);
    EXPECT_EQ(f.document.engine.events().size(), 3u);
}

// A press that comes after an edit but before the next frame snaps on the document as it is now.
TEST(CanvasStationTool, SnapsOnTheTrackAsEditedBeforeTheNextFrame)
{
    Canvas f({straight("s", {0, 104}, {200, 104}, 1)});
    f.tools.setActiveTool(MapTool::station);
    const Point cursor{100, 106};
    // The hover and the built layers let the canvas prepare its snapping for the track at y = 104
    // before that track is moved away.
    f.state.handlePointerHover(Canvas::at(cursor, 0));
    f.state.buildLayers();
    const std::vector<SegmentPtr> shown = f.document.map.segments;
    f.document.map.updateSegmentAt(0, straight("s", {0, 304}, {200, 304}, 1));
    const MapDataProvider& map = f.document.map;
    const Point now = snapCursorV2(map.activeLineId, map.segments, map.metroLines, cursor, 1.0).position;
    // If both versions of the track gave the same position, the test would pass with stale data
    // too, so the two results must differ first.
    ASSERT_NE(now, snapCursorV2(map.activeLineId, shown, map.metroLines, cursor, 1.0).position);
    f.click(cursor);
    ASSERT_EQ(map.stations.size(), 1u);
    EXPECT_EQ(map.stations[0]->position, now);
}

TEST(CanvasDeleteTool, RemovesTheItemUnderThePointerOnly)
{
    Canvas f({straight("s", {0, 100}, {200, 100}, 1)}, {station("a", {300, 300})});
    f.tools.setActiveTool(MapTool::delete_);
    f.click({0, 100});
    EXPECT_EQ(f.document.map.segments.size(), 1u) << "an end node deletes nothing";
    // Two units beside the track and away from its ends is a hit. The earlier click on the end
    // node adds no event, so only two are counted at the end.
    f.click({100, 102});
    EXPECT_TRUE(f.document.map.segments.empty());
    f.click({300, 300});
    EXPECT_TRUE(f.document.map.stations.empty());
    EXPECT_EQ(f.document.engine.events().size(), 2u);
}

} // namespace
} // namespace vel
