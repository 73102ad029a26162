/*
 * Exercises the canvas state without a widget: pointer signals, selections and document edits go
 * in, and the resulting pan, zoom, interaction flag, bounds, hidden sets and painter layers are
 * read back. Most cases build a CanvasFixture, whose document and canvas state share one fake
 * clock, so time passes where a case advances it. Animations need two things in order: the clock
 * moves, then onFrame gets the new time. What would be drawn is judged from the inputs buildLayers
 * returns, and several checks compare addresses, because keeping the same list or cache is part of
 * the behaviour. The expected numbers follow from the fixture's 1000 x 800 viewport unless a case
 * sets another size.
 */
#include "pages/map/canvas/state/map_canvas_state.h"

#include "agent/agent_controller.h"
#include "backend/auth_provider.h"

#include "core/id_set.h"
#include "models/functions/geometry.h"
#include "models/functions/station_metrics.h"
#include "provider/map_data_fixtures.h"
#include "rendering/tiles/qt_tiles.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <random>

namespace vel {
namespace {

using testing::line;
using testing::station;
using testing::straight;

// The members depend on their order: the document and the canvas state are given the clock, and
// the canvas also the document and the tools, so those are built first and destroyed after it. The
// callback set in the constructor holds the fixture's address, so a fixture has to stay where it
// was built.
struct CanvasFixture {
    FakeClock clock;
    EditorDocument document{clock};
    ToolStateProvider tools{MapTool::select};
    MapCanvasState canvas{document, tools, clock};
    std::vector<bool> flagReports;

    // The default size puts the viewport centre at (500, 400); the fit and framing numbers below
    // are worked out from it. Each change of the interaction flag is appended to flagReports, so a
    // case can check how often the flag changed as well as its present value.
    CanvasFixture(double width = 1000, double height = 800)
    {
        canvas.setViewportSize({width, height});
        canvas.onViewportInteractionChanged = [this](bool on) { flagReports.push_back(on); };
    }

    // Runs frames 16 ms apart until nothing needs one, moving the fake clock along.
    void runFrames(int limit = 2000)
    {
        // The limit, 2000 frames or 32 s of fake time, keeps an animation that never settles from
        // hanging the run. Reaching it is not reported here, so a case that depends on the
        // animation having ended checks the final state itself. The clock moves before onFrame, so
        // a frame never gets the time of the one before.
        for (int i = 0; i < limit && canvas.wantsFrames(); ++i) {
            clock.advance(16);
            canvas.onFrame(clock.nowMicrosSinceEpoch());
        }
    }

    // The map gets a single blue line with index 1, the index the segments in these cases carry.
    // The capture case relies on that blue when it reads pixels back.
    void hydrate(std::vector<SegmentPtr> segments, std::vector<StationDataPtr> stations = {})
    {
        document.map.hydrate(1, {line(1, 0xFF0000FF, LineStyle::single, 10)}, std::move(segments),
                             std::move(stations));
    }
};

// A canvas state owned by a static goes while the process's statics are torn down: it leaves cleanly and
// makes no tile cache then (one made at exit would register with painter state that may be gone already).
TEST(MapCanvasStateDeathTest, AStateTornDownAtExitMakesNoTileCache)
{
    // The threadsafe style starts the test program afresh for the child instead of going on from a
    // fork, so a tile cache made by an earlier test in this process can't be mistaken for one made
    // at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the result. The atexit handler is registered before the static is
    // built, so it runs after the static's destructor, and its _Exit replaces the 1 passed to
    // exit: 0 when no tile cache exists, 2 when one does. A crash during the teardown doesn't give
    // 0 either, so it fails as well.
    EXPECT_EXIT(
        {
            // Handlers and statics go in the reverse order of their making: this one runs after the state.
            std::atexit([] { std::_Exit(QtTileCache::ifCreated() ? 2 : 0); });
            static CanvasFixture owned;
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The vertical delta comes first because nearly every case scrolls vertically. A negative dy zooms
// in and a positive one zooms out. The notch count is left at its default; a case for a
// high-resolution wheel sets it afterwards.
CanvasPointerSignal wheel(Point at, double dy, double dx = 0)
{
    CanvasPointerSignal s;
    s.localPosition = at;
    s.scrollDelta = {dx, dy};
    return s;
}

// Five notches sent before any frame add up to one target: 1.1^5 = 1.61051. Zooming from pan 0
// around (200, 150) then gives a pan of 200 x (1 - 1.61051) = -122.102 and 150 x (1 - 1.61051) =
// -91.5765.
TEST(MapCanvasViewport, FiveWheelNotchesEaseToTheTargetAroundThePointer)
{
    CanvasFixture f;
    for (int i = 0; i < 5; ++i)
        f.canvas.handlePointerSignal(wheel({200, 150}, -120));
    // The world point under the pointer is taken before the first frame and compared after every
    // one. Checking only the end would miss a view that drifts while pan and zoom ease at
    // different rates.
    const Point anchorWorld = (Point{200, 150} - f.canvas.pan()) / f.canvas.zoom();
    EXPECT_TRUE(f.canvas.wantsFrames());
    for (int i = 0; i < 2000 && f.canvas.wantsFrames(); ++i) {
        f.clock.advance(16);
        f.canvas.onFrame(f.clock.nowMicrosSinceEpoch());
        const Point under = (Point{200, 150} - f.canvas.pan()) / f.canvas.zoom();
        ASSERT_NEAR(under.x, anchorWorld.x, 1e-9);
        ASSERT_NEAR(under.y, anchorWorld.y, 1e-9);
    }
    EXPECT_NEAR(f.canvas.zoom(), 1.61051, 1e-6);
    // Exact equality is meant: the animation has to finish on the target value itself, not merely
    // come close to it.
    EXPECT_EQ(f.canvas.zoom(), f.canvas.targetZoom());
    EXPECT_NEAR(f.canvas.pan().x, -122.102, 1e-6);
    EXPECT_NEAR(f.canvas.pan().y, -91.5765, 1e-6);
    // Five signals and all the frames give a single true report, since the flag reports changes
    // and not steps. It then ends 110 ms of clock time after the last frame: still on at 109 ms,
    // off one millisecond later, with no further frame needed.
    EXPECT_EQ(f.flagReports, std::vector<bool>{true});
    f.clock.advance(109);
    EXPECT_TRUE(f.canvas.viewportInteractionActive());
    f.clock.advance(1);
    EXPECT_FALSE(f.canvas.viewportInteractionActive());
    EXPECT_EQ(f.flagReports, (std::vector<bool>{true, false}));
}

// Squares are built once the view holds still: at the end of its animation, before the flag ends; any
// new step moves it again.
TEST(MapCanvasViewport, TheViewIsAtRestOnceItsAnimationEndsUntilTheNextStep)
{
    struct Case {
        const char* name;
        std::function<void(CanvasFixture&)> start;
    };
    const Case cases[] = {
        {"wheel zoom", [](CanvasFixture& f) { f.canvas.handlePointerSignal(wheel({200, 150}, -120)); }},
        {"move to the selection", [](CanvasFixture& f) {
             f.hydrate({straight("a", {0, 0}, {100, 0}, 1)});
             f.document.selection.selectSegment("a");
             ASSERT_TRUE(f.canvas.frameSelectionToViewport());
         }},
    };
    // Each case starts its own kind of animation on a new fixture. An ASSERT inside a start
    // function leaves only that function, so the wantsFrames check after the call is what stops
    // the case when nothing was started.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasFixture f;
        c.start(f);
        ASSERT_TRUE(f.canvas.wantsFrames());
        f.clock.advance(16);
        f.canvas.onFrame(f.clock.nowMicrosSinceEpoch());
        EXPECT_TRUE(f.canvas.viewportInteractionActive());
        EXPECT_FALSE(f.canvas.viewportAtRest());
        // Each change overwrites the value, so what remains is what a host repainting on the last
        // change would see. It stays empty if no change is reported at all, which the comparison
        // with true also catches.
        std::optional<bool> painted;
        f.canvas.onChanged = [&] { painted = f.canvas.viewportAtRest(); };
        f.runFrames();
        // The flag is still on here because runFrames stops at the last animation frame and the
        // clock has not yet moved through the delay that ends it. Being at rest and being out of
        // interaction are therefore separate states.
        EXPECT_TRUE(f.canvas.viewportInteractionActive());
        EXPECT_TRUE(f.canvas.viewportAtRest());
        EXPECT_EQ(painted, std::optional<bool>(true)) << "the last change of the animation is the still view";
        f.canvas.handlePointerSignal(wheel({200, 150}, 120));
        EXPECT_FALSE(f.canvas.viewportAtRest());
    }
}

TEST(MapCanvasViewport, WheelTargetsStayInRangeAndAFlatDeltaZoomsOut)
{
    struct Case {
        const char* name;
        double startZoom;
        CanvasPointerSignal signal;
        double target;
    };
    // A third of a notch, 40 / 120, has to give a third of the step in the exponent: 1.1^(1/3),
    // about 1.0323, so that three such events make up one whole notch of 1.1.
    CanvasPointerSignal highRes = wheel({0, 0}, -40);
    highRes.wheelNotches = 40.0 / 120.0;
    // One step down from 0.1 would be about 0.0909 and one step up from 9.99 would be 10.989; both
    // targets stay where they started. With dy = 0 the signal still counts as a zoom out, so the
    // horizontal case ends at 1 / 1.1, about 0.909.
    const Case cases[] = {
        {"down at the minimum", 0.1, wheel({10, 10}, 120), 0.1},
        {"up at the maximum", 9.99, wheel({10, 10}, -120), 9.99},
        {"horizontal only", 1.0, wheel({10, 10}, 0, 120), 1.0 / 1.1},
        {"a third of a notch", 1.0, highRes, std::pow(1.1, 1.0 / 3.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasFixture f;
        f.canvas.jumpToViewport({}, c.startZoom);
        f.canvas.handlePointerSignal(c.signal);
        // The target is checked before any frame runs, because the limit has to hold for the
        // target itself. In the two cases at the limits the target equals the start, so the zoom
        // must also come through unchanged.
        EXPECT_NEAR(f.canvas.targetZoom(), c.target, 1e-12);
        f.runFrames();
        EXPECT_NEAR(f.canvas.zoom(), c.target, 1e-12);
    }
}

TEST(MapCanvasViewport, PinchAndPanZoomGesture)
{
    CanvasFixture f;
    CanvasPointerSignal pinch;
    pinch.kind = CanvasPointerSignal::Kind::scale;
    pinch.localPosition = {100, 100};
    pinch.scale = 2.0;
    // A pinch acts at once, without frames. Doubling the zoom around (100, 100) from pan 0 gives a
    // pan of 100 - 2 x 100 = -100 on both axes.
    f.canvas.handlePointerSignal(pinch);
    EXPECT_DOUBLE_EQ(f.canvas.zoom(), 2.0);
    EXPECT_EQ(f.canvas.pan(), (Point{-100, -100}));

    f.canvas.jumpToViewport({}, 1.0);
    // The two parts of an update are measured differently: the scale is cumulative since the
    // start, while the pan is the movement since the previous update. Two updates of 5 px
    // therefore end at 10. The focal point is (0, 0), so the zoom to 1.1 adds nothing to the pan.
    f.canvas.handlePanZoomStart({{0, 0}, {}, 1.0, 0});
    f.canvas.handlePanZoomUpdate({{0, 0}, {5, 0}, 1.1, 10'000});
    EXPECT_NEAR(f.canvas.zoom(), 1.1, 1e-12);
    // A jump of more than 0.25 in the cumulative scale only pans.
    f.canvas.handlePanZoomUpdate({{0, 0}, {5, 0}, 1.5, 20'000});
    EXPECT_NEAR(f.canvas.zoom(), 1.1, 1e-12);
    EXPECT_NEAR(f.canvas.pan().x, 10.0, 1e-9);
}

TEST(MapCanvasViewport, MomentumFromAFastReleaseGlidesAndStops)
{
    CanvasFixture f;
    // The last number of each update is its time in microseconds: 16 px every 16,000 is 1000 px/s.
    // These times are the gesture's own and don't move the fake clock, so the seconds measured
    // below cover the glide alone.
    f.canvas.handlePanZoomStart({{0, 0}, {}, 1.0, 0});
    for (int i = 1; i <= 5; ++i)
        f.canvas.handlePanZoomUpdate({{0, 0}, {16, 0}, 1.0, i * 16'000});
    f.canvas.handlePanZoomEnd({});
    EXPECT_TRUE(f.canvas.wantsFrames());
    const double before = f.canvas.pan().x;
    const std::int64_t start = f.clock.nowMicrosSinceEpoch();
    f.runFrames();
    const double seconds = static_cast<double>(f.clock.nowMicrosSinceEpoch() - start) / 1e6;
    EXPECT_GT(f.canvas.pan().x, before + 100);
    EXPECT_NEAR(seconds, 0.85, 0.1); // 1000 px/s falls below 20 px/s after about 0.85 s

    // Slower than 30 px/s: no momentum.
    CanvasFixture slow;
    slow.canvas.handlePanZoomStart({{0, 0}, {}, 1.0, 0});
    // 1 px in 100 ms is 10 px/s, below the threshold, so the release leaves nothing to animate.
    slow.canvas.handlePanZoomUpdate({{0, 0}, {1, 0}, 1.0, 100'000});
    slow.canvas.handlePanZoomEnd({});
    EXPECT_FALSE(slow.canvas.wantsFrames());
}

TEST(MapCanvasViewport, FitToScreen)
{
    struct Case {
        const char* name;
        bool unbounded;
        double zoom;
        Point pan;
    };
    // The bounded map is 3000 world units each way. The height limits the fit: 800 less 20 px on
    // each side leaves 760, so the zoom is 760 / 3000, about 0.253. The map is then 760 px wide,
    // which leaves (1000 - 760) / 2 = 120 on the left. An unbounded map with nothing on it goes
    // back to zoom 1 at the origin.
    const Case cases[] = {
        {"bounded 300 x 300 cells", false, 760.0 / 3000.0, {120, 20}},
        {"empty unbounded map", true, 1.0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasFixture f;
        f.document.map.segments.clear();
        f.document.canvas.setCanvasUnbounded(c.unbounded);
        // The view starts away from both expected results, since a fit that finds itself already
        // there jumps without raising the flag.
        f.canvas.jumpToViewport({33, 44}, 2.0);
        f.canvas.fitToScreenToViewport();
        EXPECT_TRUE(f.canvas.viewportInteractionActive());
        f.clock.advance(16);
        f.canvas.onFrame(f.clock.nowMicrosSinceEpoch());
        // A first frame and one 500 ms later are enough, because progress follows the time passed
        // and not the number of frames. The late frame has to land exactly on the end and not
        // overshoot it.
        f.clock.advance(500);
        f.canvas.onFrame(f.clock.nowMicrosSinceEpoch());
        EXPECT_FALSE(f.canvas.wantsFrames());
        EXPECT_NEAR(f.canvas.zoom(), c.zoom, 1e-9);
        EXPECT_NEAR(f.canvas.pan().x, c.pan.x, 1e-9);
        EXPECT_NEAR(f.canvas.pan().y, c.pan.y, 1e-9);
    }
}

// The starting view is exactly what the fit works out for the default map, so there is nothing to
// animate. The empty report list also shows that jumpToViewport by itself raises no flag.
TEST(MapCanvasViewport, AMoveToTheCurrentViewJumpsWithoutTheFlag)
{
    CanvasFixture f;
    f.canvas.jumpToViewport({120, 20}, 760.0 / 3000.0);
    f.canvas.fitToScreenToViewport();
    EXPECT_FALSE(f.canvas.wantsFrames());
    EXPECT_FALSE(f.canvas.viewportInteractionActive());
    EXPECT_TRUE(f.flagReports.empty());
}

TEST(MapCanvasViewport, FrameSelection)
{
    struct Case {
        const char* name;
        double overlay;
        double zoom;
        Point pan;
    };
    // The selection's box is 152 x 102 with its centre at (50, 25). Without an overlay the width
    // limits: (1000 - 40) / 152 = 6.3158, and the pan is 500 - 50 x 6.3158 = 184.21. A 200 px
    // overlay leaves a height of 600, so the height limits: (600 - 40) / 102 = 5.4902, and the box
    // is centred on y = 300 instead of 400.
    const Case cases[] = {
        {"no overlay", 0, 6.315789473684211, {184.2105263, 242.1052632}},
        {"200 px mobile overlay", 200, 5.490196078431373, {225.4901961, 162.7450980}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasFixture f;
        f.hydrate({straight("a", {0, 0}, {100, 0}, 1), straight("b", {100, 0}, {100, 50}, 1)});
        f.document.selection.setMultiSelection({}, {"a", "b"}, {});
        if (c.overlay > 0)
            f.canvas.mobileOverlayHeight = [&c] { return c.overlay; };
        ASSERT_EQ(f.canvas.computeSelectionWorldBounds(1), (Rect{-26, -26, 126, 76}));
        ASSERT_TRUE(f.canvas.frameSelectionToViewport());
        f.clock.advance(16);
        f.canvas.onFrame(f.clock.nowMicrosSinceEpoch());
        f.clock.advance(600);
        f.canvas.onFrame(f.clock.nowMicrosSinceEpoch());
        EXPECT_NEAR(f.canvas.zoom(), c.zoom, 1e-6);
        EXPECT_NEAR(f.canvas.pan().x, c.pan.x, 1e-3);
        EXPECT_NEAR(f.canvas.pan().y, c.pan.y, 1e-3);
    }
    // With nothing selected the call returns false and leaves pan, zoom and flag alone, so a
    // caller can tell that no move was started.
    CanvasFixture none;
    none.canvas.jumpToViewport({7, 8}, 3.0);
    EXPECT_FALSE(none.canvas.frameSelectionToViewport());
    EXPECT_EQ(none.canvas.pan(), (Point{7, 8}));
    EXPECT_EQ(none.canvas.zoom(), 3.0);
    EXPECT_FALSE(none.canvas.viewportInteractionActive());
}

// An animated move asks its host for frames itself, also while an earlier navigation step still holds
// the interaction flag: the view must not wait for the next pointer event.
TEST(MapCanvasViewport, AnAnimatedMoveAsksForFrames)
{
    CanvasFixture f;
    f.hydrate({straight("a", {0, 0}, {100, 0}, 1)});
    f.document.selection.selectSegment("a");
    int changes = 0;
    f.canvas.onChanged = [&] { ++changes; };
    f.canvas.handlePointerSignal(wheel({500, 400}, 40));
    ASSERT_TRUE(f.canvas.viewportInteractionActive());
    // The wheel's animation runs out, but the clock stops with its last frame, so the flag is
    // still on when the framing starts. Raising the flag again would then be no change and could
    // not wake the host. The counter is cleared so that only changes from the move count.
    f.runFrames();
    changes = 0;
    ASSERT_TRUE(f.canvas.frameSelectionToViewport());
    EXPECT_TRUE(f.canvas.wantsFrames());
    EXPECT_GE(changes, 1) << "the host is never told to start its frames";
}

// The dashed rings of selected node targets creep at 0.32 turns a second, stepping at most every 50 ms,
// and only while something is selected; the phase is back at 0 when nothing is.
TEST(MapCanvasViewState, TheNodeTargetDashesAdvanceWhileTargetsShow)
{
    CanvasFixture f;
    f.hydrate({straight("a", {0, 0}, {100, 0}, 1)});
    CanvasLayers layers = f.canvas.buildLayers();
    EXPECT_FALSE(f.canvas.wantsFrames());
    EXPECT_FALSE(layers.dynamicLayer.dashPhaseListenable);

    f.document.selection.selectNode(nodeIdForOffset({0, 0}));
    layers = f.canvas.buildLayers();
    ASSERT_TRUE(f.canvas.wantsFrames());
    ASSERT_TRUE(layers.dynamicLayer.dashPhaseListenable);
    EXPECT_FALSE(layers.staticLayer.dashPhaseListenable);
    const std::int64_t start = f.clock.nowMicrosSinceEpoch();
    struct Step {
        std::int64_t atMicros;
        double phase;
    };
    // One second is 0.32 of a turn, about 2.01 radians. The frame at 40 ms changes nothing, the
    // one at 50 ms steps, and 90 ms is again only 40 ms after that step. A long gap is counted in
    // full, so at 1 s the phase is that of the whole second. At 3.125 s one turn is complete (0.32
    // x 3.125 = 1), the point where the phase wraps.
    const double turn = 0.32 * 2.0 * std::numbers::pi;
    const Step steps[] = {
        {0, 0.0}, {40'000, 0.0}, {50'000, 0.05 * turn}, {90'000, 0.05 * turn}, {1'000'000, 1.0 * turn},
        {3'125'000, std::fmod(3.125 * turn, 2.0 * std::numbers::pi)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.atMicros);
        f.canvas.onFrame(start + step.atMicros);
        EXPECT_NEAR(f.canvas.nodeTargetDashPhase(), step.phase, 1e-9);
        // The layers were built before these frames and are not rebuilt in the loop. They follow
        // the phase through the shared listenable, so the dashes can move without a new
        // buildLayers call for each step.
        EXPECT_NEAR(layers.dynamicLayer.dashPhaseListenable->value(), step.phase, 1e-9);
    }
    EXPECT_NEAR(f.canvas.buildLayers().dynamicLayer.nodeTargetDashPhase, f.canvas.nodeTargetDashPhase(), 1e-12);

    f.document.selection.selectNode(std::nullopt);
    layers = f.canvas.buildLayers();
    EXPECT_FALSE(f.canvas.wantsFrames());
    EXPECT_EQ(f.canvas.nodeTargetDashPhase(), 0.0);
    EXPECT_EQ(layers.dynamicLayer.nodeTargetDashPhase, 0.0);
}

// The pointer's look: the eyedropper hides it, the strict painter keeps the arrow, and over a selected
// item the select tool shows the hand it will move it with.
TEST(MapCanvasViewState, TheCursorFollowsToolSelectionAndGesture)
{
    struct Case {
        const char* name;
        bool picking;
        bool strict;
        MapTool tool;
        bool selected;
        bool held;
        CanvasCursor cursor;
    };
    // The cases also fix which rule wins. The first has the strict switch on as well, and the
    // picker still hides the cursor; the second would show a hand if the strict switch did not
    // come before the tool and the selection.
    const Case cases[] = {
        {"active-line picker", true, true, MapTool::select, true, false, CanvasCursor::none},
        {"strict painter", false, true, MapTool::select, true, false, CanvasCursor::basic},
        {"another tool", false, false, MapTool::line, true, false, CanvasCursor::basic},
        {"over a selected station", false, false, MapTool::select, true, false, CanvasCursor::openHand},
        {"holding it", false, false, MapTool::select, true, true, CanvasCursor::closedHand},
        {"over an unselected station", false, false, MapTool::select, false, false, CanvasCursor::basic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasFixture f;
        f.hydrate({}, {station("s", {100, 100})});
        f.tools.setActiveTool(c.tool);
        f.tools.setPickingActiveLine(c.picking);
        f.canvas.config.v2StrictOnly = c.strict;
        if (c.selected)
            f.document.selection.selectStation("s");
        CanvasPointerEvent over;
        // The view is at zoom 1 and pan 0, so this local position is also the station's world
        // position. The eyedropper is expected 2 px to the left of it and 17 px above, at (98,
        // 83).
        over.local = {100, 100};
        f.canvas.handlePointerHover(over);
        f.canvas.selectionHoldArmed = c.held;
        const CanvasLayers layers = f.canvas.buildLayers();
        EXPECT_EQ(layers.cursor, c.cursor);
        EXPECT_EQ(layers.eyedropperAt.has_value(), c.picking);
        if (layers.eyedropperAt) {
            EXPECT_EQ(*layers.eyedropperAt, (Point{98, 83}));
        }
    }
}

TEST(MapCanvasViewport, FractionsAndNeutralAnswersBeforeLayout)
{
    CanvasFixture f;
    f.canvas.jumpToViewport({100, 50}, 2.0);
    // Fractions outside 0 to 1 are clamped first: (2, -1) becomes (1, 0), the view's top right
    // corner at (1000, 0). In world units that is ((1000 - 100) / 2, (0 - 50) / 2) = (450, -25),
    // and the way back gives the clamped fraction, not the one passed in.
    EXPECT_EQ(f.canvas.worldFromViewportFraction({2, -1}), (Point{450, -25}));
    EXPECT_EQ(f.canvas.viewportFractionForWorld({450, -25}), (Point{1, 0}));
    // A zero width alone counts as not laid out, although the height is set. The answers are then
    // fixed neutral values, the world origin and the middle of the view, and framing refuses to
    // start.
    f.canvas.setViewportSize({0, 800});
    EXPECT_EQ(f.canvas.worldFromViewportFraction({0.5, 0.5}), (Point{0, 0}));
    EXPECT_EQ(f.canvas.viewportFractionForWorld({1, 1}), (Point{0.5, 0.5}));
    EXPECT_FALSE(f.canvas.frameSelectionToViewport());
}

TEST(MapCanvasViewState, NodeSelectionBoundsAndMovingSets)
{
    CanvasFixture f;
    f.hydrate({straight("a", {0, 0}, {100, 0}, 1), straight("b", {100, 0}, {200, 0}, 1),
               straight("c", {300, 0}, {400, 0}, 1)});
    f.document.selection.setMultiSelection({nodeIdForOffset({0, 0}), nodeIdForOffset({100, 0})}, {}, {});
    EXPECT_EQ(f.canvas.selectionWorldBounds(), (Rect{-20, -20, 120, 20}));
    const SelectionDerivedState& d = f.canvas.selectionDerivedState();
    // Segment a joins the two selected nodes and b starts at the second, so both change shape when
    // the nodes move; c touches neither and stays out.
    EXPECT_EQ(*d.movingLineIndices, (IndexSet{0, 1}));
    // A segment that only ends at a selected node adds no end points of its own.
    EXPECT_EQ(*d.movingNodePositions, (PointSet{{0, 0}, {100, 0}}));
    // Asking again without a change must give the same set object, not merely an equal one.
    EXPECT_EQ(f.canvas.selectionDerivedState().movingLineIndices.get(), d.movingLineIndices.get());

    // One selected station shows no bounds box, but framing still finds its bounds.
    f.document.selection.setMultiSelection({}, {}, {});
    f.document.map.hydrate(1, {line(1, 0xFF0000FF)}, {}, {station("s", {10, 10})});
    f.document.selection.selectStation("s");
    EXPECT_FALSE(f.canvas.selectionWorldBounds());
    EXPECT_TRUE(f.canvas.computeSelectionWorldBounds(1));
}

// A selected station counts with its ring, its stretches and its label as the canvas lays it out; the
// label is measured again when the station's record changes.
TEST(MapCanvasViewState, StationSelectionBoundsHoldRingStretchAndLabel)
{
    CanvasFixture f;
    const auto titled = [](const std::string& id, Point at, const std::string& title, double stretch) {
        return station(id, at)->copyWith(
            {.title = title, .titleFollowsName = false, .labelAnchor = Point{0, 0.5}, .stretchForward = stretch});
    };
    f.hydrate({}, {titled("a", {0, 0}, "Central", 0), titled("b", {400, 0}, "B", 30)});
    // The radii and the label box are measured here, while the first records are still in the
    // document. The edit at the end replaces station a's record, so a and b are not to be read
    // after it.
    const std::vector<MetroLinePtr>& lines = f.document.map.metroLines;
    const StationData& a = *f.document.map.stations[0];
    const StationData& b = *f.document.map.stations[1];
    const double ra = getStationOuterRadius(a, lines);
    const double rb = getStationOuterRadius(b, lines);
    const Rect labelA = stationLabelBox(a, {}, lines, nullptr);
    ASSERT_GT(labelA.width(), 20) << "a label that reaches beyond the ring";

    struct Case {
        const char* name;
        IdSet stations;
        double left, right;
    };
    // Every edge keeps a margin of 20 beyond the outermost part. For station b the 30 of forward
    // stretch is added on the left as well as the right, and its one-letter label stays inside
    // that. With both selected, the left edge comes from a's ring and the right edge from b's.
    const Case cases[] = {
        {"the label widens the box", {"a"}, -ra - 20, labelA.right + 20},
        {"a stretch grows the ring on every side", {"b"}, 400 - rb - 30 - 20, 400 + rb + 30 + 20},
        {"both", {"a", "b"}, -ra - 20, 400 + rb + 30 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.document.selection.setMultiSelection({}, {}, c.stations);
        const auto bounds = f.canvas.computeSelectionWorldBounds(1);
        ASSERT_TRUE(bounds);
        EXPECT_NEAR(bounds->left, c.left, 1e-9);
        EXPECT_NEAR(bounds->right, c.right, 1e-9);
    }

    // A longer title after an edit: measured again.
    f.document.selection.setMultiSelection({}, {}, {"a"});
    const double before = f.canvas.computeSelectionWorldBounds(1)->right;
    f.document.map.updateStationAt(0, titled("a", {0, 0}, "Central Interchange Station", 0));
    EXPECT_GT(f.canvas.computeSelectionWorldBounds(1)->right, before + 50);
}

TEST(MapCanvasViewState, EffectiveHiddenSetsCascadeAndCache)
{
    CanvasFixture f;
    f.hydrate({straight("g1", {0, 0}, {10, 0}, 1)}, {station("s1", {0, 0}), station("s2", {5, 5})});
    MapDataProvider& map = f.document.map;
    GeometryProvider& geometry = f.document.geometry;

    // Nothing added: the provider's own set.
    EXPECT_EQ(&f.canvas.effectiveHiddenStationIds(), &geometry.hiddenStationIds);
    EXPECT_EQ(&f.canvas.effectiveHiddenSegmentIds(), &geometry.hiddenSegmentIds);
    EXPECT_EQ(&f.canvas.effectiveHiddenImageIds(), &geometry.hiddenImageIds);

    const std::string outer = map.addCollection();
    const std::string inner = map.addCollection(outer);
    map.reparentStation("s1", inner);
    map.reparentSegment("g1", inner);
    // Only the outer collection is hidden, while the items sit in the inner one, so the hidden
    // state has to pass through two levels. The result must be a set of its own, since adding to
    // the provider's set would mark the items as hidden by themselves.
    geometry.toggleCollectionVisibility(outer);

    const StringSet& hidden = f.canvas.effectiveHiddenStationIds();
    EXPECT_NE(&hidden, &geometry.hiddenStationIds);
    EXPECT_TRUE(hidden.contains("s1"));
    EXPECT_FALSE(hidden.contains("s2"));
    EXPECT_TRUE(f.canvas.effectiveHiddenSegmentIds().contains("g1"));
    // Cached until a revision moves.
    EXPECT_EQ(&f.canvas.effectiveHiddenStationIds(), &hidden);

    // Shown again, but still hidden by itself.
    geometry.toggleStationVisibility("s1");
    geometry.toggleCollectionVisibility(outer);
    EXPECT_TRUE(f.canvas.effectiveHiddenStationIds().contains("s1"));
    geometry.toggleStationVisibility("s1");
    EXPECT_FALSE(f.canvas.effectiveHiddenStationIds().contains("s1"));

    // Hidden biarcs join the segment set.
    geometry.toggleBiarcVisibility("b9");
    EXPECT_TRUE(f.canvas.effectiveHiddenSegmentIds().contains("b9"));
}

TEST(MapCanvasViewState, AncestorChainStopsOnACycle)
{
    SceneParentMap parents;
    parents.set("s:x", std::optional<std::string>("c:a"));
    parents.set("c:a", std::optional<std::string>("c:b"));
    parents.set("c:b", std::optional<std::string>("c:a"));
    // Each ancestor appears once, nearest first, without the starting item. The walk ends when c:b
    // leads back to c:a; without that stop it would never finish.
    EXPECT_EQ(ancestorChain("s:x", parents), (std::vector<std::string>{"c:a", "c:b"}));
}

TEST(MapCanvasLayers, MovingItemsLeaveStaticAndDynamicWhileTheDragFlagIsOn)
{
    struct Case {
        const char* name;
        bool armed;
        bool moved;
        Point delta;
        bool flag;
    };
    // The flag is on when a hold is armed, even with no movement yet, or when the drag has moved
    // and its delta is not zero. Coming back to the starting cell therefore turns it off again,
    // and the items return to the ordinary layers.
    const Case cases[] = {
        {"idle", false, false, {}, false},
        {"armed hold", true, false, {}, true},
        {"moved with a delta", false, true, {4, 0}, true},
        {"moved back to zero", false, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasFixture f;
        f.hydrate({straight("a", {0, 0}, {100, 0}, 1), straight("b", {100, 0}, {200, 0}, 1),
                   straight("c", {300, 0}, {400, 0}, 1)},
                  {station("s1", {0, 0}), station("s2", {400, 0})});
        f.document.selection.setMultiSelection({}, {"a"}, {"s1"});
        f.canvas.hoverPosition = Point{50, 50};
        f.canvas.selectionHoldArmed = c.armed;
        f.canvas.selectionDragMoved = c.moved;
        f.canvas.selectionDragDelta = c.delta;
        const CanvasLayers layers = f.canvas.buildLayers();
        EXPECT_EQ(layers.selectionDragLayer.has_value(), c.flag);
        // While the flag is on, both ordinary layers hide the moving items, because the drag layer
        // draws them; otherwise they would show twice, at the old place and under the pointer.
        // Segment c is not selected and stays visible throughout.
        for (const CanvasPainterInputs* layer : {&layers.staticLayer, &layers.dynamicLayer}) {
            EXPECT_EQ(layer->hiddenSegmentIds->contains("a"), c.flag);
            EXPECT_EQ(layer->hiddenStationIds->contains("s1"), c.flag);
            EXPECT_FALSE(layer->hiddenSegmentIds->contains("c"));
        }
        EXPECT_FALSE(layers.staticLayer.mousePos);
        EXPECT_FALSE(layers.staticLayer.hoveredLine);
        EXPECT_FALSE(layers.staticLayer.linePreview);
        EXPECT_EQ(layers.dynamicLayer.mousePos, (std::optional<Point>{Point{50, 50}}));
        EXPECT_FALSE(layers.dynamicLayer.showGrid);
        EXPECT_EQ(layers.dynamicLayer.v2DrawSelectionPass, !c.flag);
        if (c.flag) {
            const CanvasPainterInputs& drag = *layers.selectionDragLayer;
            ASSERT_EQ(drag.segments->size(), 1u);
            EXPECT_EQ((*drag.segments)[0]->id(), "a");
            ASSERT_EQ(drag.stations->size(), 1u);
            EXPECT_EQ((*drag.stations)[0]->id, "s1");
            // The drag layer must not take over the extended hidden sets of the other layers, or
            // it would hide the very station it is there to draw.
            EXPECT_TRUE(drag.hiddenStationIds->empty());
            EXPECT_TRUE(drag.drawSelectionDragLinesInDynamic);
            EXPECT_TRUE(drag.suppressDynamicOverlays);
            EXPECT_FALSE(drag.mousePos);
        }
        // The provider's set itself is never extended.
        EXPECT_FALSE(f.document.geometry.hiddenSegmentIds.contains("a"));
    }
}

// The painter keeps what it builds for the same lists (the overlay's line cache, its segment index, station
// shapes and labels, the drag's images), so the overlay holds the dragged records at their stored places for
// the whole drag and each frame moves it by the whole offset: made again only when what is dragged changes.
TEST(MapCanvasLayers, TheDragOverlayIsKeptForTheWholeDragAndMovedByItsOffset)
{
    CanvasFixture f;
    f.hydrate({straight("a", {0, 0}, {100, 0}, 1), straight("b", {100, 0}, {200, 0}, 1)}, {station("s1", {0, 0})});
    f.document.selection.setMultiSelection({}, {"a"}, {"s1"});
    f.canvas.selectionDragMoved = true;
    struct Step {
        const char* name;
        Point delta;
        Point offset;
        bool selectBoth;
        bool kept;
        std::size_t segments;
    };
    // The delta is the snapped part of the move and the offset the rest, and the painter gets
    // their sum: (10, 0) and (2, 1) give (12, 1). The first frame has nothing to be kept from, so
    // the only other rebuild expected is the one for the new selection.
    const Step steps[] = {
        {"first frame", {10, 0}, {2, 1}, false, false, 1},
        {"pointer moves within the cell", {10, 0}, {3, -2}, false, true, 1},
        {"a grid step", {20, 0}, {3, -2}, false, true, 1},
        {"back a step", {10, 0}, {3, -2}, false, true, 1},
        {"another selection", {10, 0}, {3, -2}, true, false, 2},
    };
    // Holding the previous list keeps it alive, so a newly made list can't end up at the same
    // address and pass for the kept one.
    Shared<std::vector<SegmentPtr>> last;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.selectBoth)
            f.document.selection.setMultiSelection({}, {"a", "b"}, {"s1"});
        f.canvas.selectionDragDelta = s.delta;
        f.canvas.selectionMovePreviewOffset = s.offset;
        const CanvasLayers layers = f.canvas.buildLayers();
        ASSERT_TRUE(layers.selectionDragLayer.has_value());
        const CanvasPainterInputs& drag = *layers.selectionDragLayer;
        EXPECT_EQ(drag.segments == last, s.kept);
        ASSERT_EQ(drag.segments->size(), s.segments);
        // The document's own records, drawn at the pointer: the snapped delta and the rest of the offset.
        EXPECT_EQ((*drag.segments)[0], f.document.map.segments[0]);
        EXPECT_EQ((*drag.stations)[0], f.document.map.stations[0]);
        EXPECT_EQ(drag.selectionDragPreviewOffset, s.delta + s.offset);
        last = drag.segments;
    }
}

TEST(MapCanvasLayers, AViewChangeKeepsTheDocumentListsAndFingerprints)
{
    CanvasFixture f;
    f.hydrate({straight("a", {0, 0}, {100, 0}, 1)});
    // The first layers stay in scope to the end, so the pointers compared below belong to objects
    // that still exist, and a rebuilt cache can't reuse an old address.
    const CanvasLayers first = f.canvas.buildLayers();
    f.canvas.jumpToViewport({10, 10}, 2.0);
    const CanvasLayers second = f.canvas.buildLayers();
    EXPECT_EQ(first.staticLayer.segments.get(), second.staticLayer.segments.get());
    EXPECT_EQ(first.staticLayer.lineDataFingerprint, second.staticLayer.lineDataFingerprint);
    EXPECT_EQ(first.staticLayer.hiddenSegmentIdsFingerprint, second.staticLayer.hiddenSegmentIdsFingerprint);
    EXPECT_EQ(second.staticLayer.scale, 2.0);
    EXPECT_EQ(second.staticLayer.offset, (Point{10, 10}));

    // One line render cache for both layers, kept across view changes and pointer moves, made again when
    // the track changes.
    ASSERT_TRUE(first.staticLayer.lineRenderCache);
    EXPECT_EQ(first.dynamicLayer.lineRenderCache, first.staticLayer.lineRenderCache);
    EXPECT_EQ(second.staticLayer.lineRenderCache, first.staticLayer.lineRenderCache);
    f.canvas.handlePointerHover([] {
        CanvasPointerEvent e;
        e.local = {50, 12};
        return e;
    }());
    EXPECT_EQ(f.canvas.buildLayers().dynamicLayer.lineRenderCache, first.staticLayer.lineRenderCache);
    f.document.map.addLineSegment({100, 0}, {100, 100});
    const CanvasLayers edited = f.canvas.buildLayers();
    ASSERT_TRUE(edited.staticLayer.lineRenderCache);
    EXPECT_NE(edited.staticLayer.lineRenderCache, first.staticLayer.lineRenderCache);
}

// Edits, undos and redos in turn, with the layers of some frames kept as painters and tile builds keep
// them: every frame shows the document's lists of its revision, and a kept frame's lists never change
// afterwards (a snapshot is only patched for a later revision once nothing holds it).
TEST(MapCanvasLayers, DocumentListsFollowEditsAndKeptFramesStayAsTheyWere)
{
    CanvasFixture f;
    std::vector<SegmentPtr> segments;
    std::vector<StationDataPtr> stations;
    // Twelve segments of 40 units run end to end from x = 0 to 480, with a station at the start of
    // each. Neighbours share a node, so moving one node can change two segments at once.
    for (int i = 0; i < 12; ++i) {
        segments.push_back(straight("s" + std::to_string(i), {40.0 * i, 0}, {40.0 * (i + 1), 0}, 1));
        stations.push_back(station("t" + std::to_string(i), {40.0 * i, 0}));
    }
    f.hydrate(segments, stations);
    MapDataProvider& map = f.document.map;
    // The lists beside the layers are copies taken in the same step. They are the reference a kept
    // frame is compared with, since the document itself moves on.
    struct Kept {
        CanvasLayers layers;
        std::vector<SegmentPtr> segments;
        std::vector<StationDataPtr> stations;
    };
    std::vector<Kept> kept;
    // The seed is fixed, so the sequence of edits is the same on every run, and the step number in
    // a failure message is enough to find the failing edit again.
    std::mt19937 rng(11);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE(step);
        const auto move = [&](const IdSet& nodes, const IdSet& stationIds) {
            f.document.engine.executeKind(CommandKind::moveNodes, [&] {
                map.translateSelectedObjects({0, 5.0 * (1 + static_cast<double>(pick(3)))}, f.document.geometry, {},
                    nodes, {}, stationIds);
            });
        };
        // Node moves take two of the six draws, and station moves, undos, redos and added segments
        // one each. An undo or redo may come up with nothing to act on; the lists must match the
        // document after that step too.
        switch (pick(6)) {
        case 0:
        case 1: move(IdSet{nodeIdForOffset(map.segments[pick(map.segments.size())]->end())}, {}); break;
        case 2: move({}, IdSet{map.stations[pick(map.stations.size())]->id}); break;
        case 3: f.document.engine.undoOwnLatest(); break;
        case 4: f.document.engine.redoOwnLatest(); break;
        default:
            f.document.engine.executeKind(CommandKind::moveNodes,
                [&] { map.addLineSegment({40.0 * static_cast<double>(pick(12)), 80}, {0, 120}); });
        }
        const CanvasLayers layers = f.canvas.buildLayers();
        ASSERT_EQ(*layers.staticLayer.segments, map.segments);
        ASSERT_EQ(*layers.staticLayer.stations, map.stations);
        if (pick(3) == 0)
            kept.push_back({layers, map.segments, map.stations});
        // At most three frames stay held. The one let go is picked at random, not always the
        // oldest, so snapshots are released in varying order while later revisions are still being
        // built.
        if (kept.size() > 3)
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(pick(kept.size())));
        for (const Kept& k : kept) {
            ASSERT_EQ(*k.layers.staticLayer.segments, k.segments);
            ASSERT_EQ(*k.layers.staticLayer.stations, k.stations);
        }
    }
}

TEST(MapCanvasPointer, CancelEndsADragWithoutEffect)
{
    // The hold and its delta are set directly, as if a drag were under way; cancelling has to
    // clear both, or the next frame would still build a drag layer.
    CanvasFixture f;
    f.canvas.selectionHoldArmed = true;
    f.canvas.selectionDragDelta = {5, 5};
    f.canvas.cancelPointer();
    EXPECT_FALSE(f.canvas.selectionDragFlag());
    EXPECT_EQ(f.canvas.selectionDragDelta, (Point{}));
}

// The assistant's picture: the canvas puts its capture on the controller; the capture gives PNG bytes of
// the view, longer side brought down to 1024 pixels, hidden segments left out; none without a size.
TEST(MapCanvasViewCapture, TheControllerGetsPngBytesOfTheViewWithoutHiddenSegments)
{
    CanvasFixture f(2048, 1000);
    f.document.canvas.setCanvasUnbounded(true);
    f.hydrate({straight("a", {100, 100}, {900, 100}, 1), straight("b", {100, 300}, {900, 300}, 1)});
    f.document.geometry.toggleSegmentVisibility("b");
    AuthProvider auth;
    AgentController agent(f.document.map, f.document.geometry, f.document.selection, f.document.engine,
                          f.document.canvas, auth);
    f.canvas.setAgentController(&agent);
    ASSERT_TRUE(agent.viewCapturer);

    UiFuture<std::optional<QByteArray>> capture = agent.viewCapturer();
    // The capture finishes through the UI task queue, so its future is checked only after the
    // queue has been drained.
    drainUiTasks();
    ASSERT_TRUE(capture.isReady());
    ASSERT_TRUE(capture.value().has_value());
    const QImage image = QImage::fromData(*capture.value(), "PNG");
    ASSERT_EQ(image.size(), QSize(1024, 500));
    // World (500, 100) lands on pixel (250, 50) at half scale; the hidden segment would be at (250, 150).
    const QColor shown = image.pixelColor(250, 50);
    EXPECT_GT(shown.blue(), 200);
    EXPECT_LT(shown.red(), 80);
    EXPECT_NE(image.pixel(250, 150), image.pixel(250, 50));
    // Two rows are compared with each other instead of with a fixed paper colour: y = 150 is where
    // the hidden segment would be, and y = 250 has no segment at all.
    EXPECT_EQ(image.pixel(250, 150), image.pixel(250, 250)) << "the hidden segment's row is plain paper";

    f.canvas.setViewportSize({0, 0});
    capture = agent.viewCapturer();
    // Here the future is ready without draining any tasks, because with no size there is nothing
    // to draw.
    ASSERT_TRUE(capture.isReady());
    EXPECT_FALSE(capture.value().has_value()) << "no laid-out size";

    // A canvas that goes takes out only its own capture.
    auto other = std::make_unique<MapCanvasState>(f.document, f.tools, f.clock);
    // Both canvases register and the surviving one registers last, so the controller holds its
    // capture when the older one is destroyed. The older canvas must notice that the capture is no
    // longer its own; clearing it regardless would leave the controller without a picture while a
    // canvas is still there.
    other->setAgentController(&agent);
    {
        auto older = std::make_unique<MapCanvasState>(f.document, f.tools, f.clock);
        older->setAgentController(&agent);
        other->setAgentController(&agent);
    }
    EXPECT_TRUE(agent.viewCapturer) << "another canvas's capture stays";
    other.reset();
    EXPECT_FALSE(agent.viewCapturer);
    f.canvas.setAgentController(nullptr); // the controller goes before the fixture
}

} // namespace
} // namespace vel
