/*
 * Checks what one frame of the canvas painter draws, in which order and with which values. A test
 * starts from baseInputs(), changes the fields it is about, then either runs _paintCore() into a
 * SpyDrawTarget and compares the recorded calls, or runs paint() onto an image and compares
 * pixels. The frame lock and the probe's counts are checked through paint(). Clock, window pixel
 * ratio, probe and recorded frames are process-wide, so tests that depend on them set them first,
 * and a test near the end checks that one call resets them.
 */
#include "rendering/canvas_painter.h"

#include "json/format_double.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/functions/station_metrics.h"
#include "platform/clock.h"
#include "rendering/background/background.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/text.h"
#include "rendering/debug/render_probe.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <functional>
#include <limits>

using namespace vel;
using namespace vel::testing;

namespace {

// The view in screen units. At zoom 1 without a pan it shows world (0, 0) to (400, 300) of a 1000
// x 1000 canvas, so the right and bottom edges of the canvas stay out of sight. The expected card
// and backdrop calls rest on that.
constexpr QSizeF kSize(400, 300);

// With the grid at -1, a box at -3 falls under the grid, one at -1 above the grid but under the
// lines, and one at 0 or 2 over the lines. The id is what the expected lists name.
CanvasObjectPtr box(std::string id, std::int64_t z)
{
    auto o = std::make_shared<DecoratedBoxObjectData>();
    o->id = std::move(id);
    o->zIndex = z;
    return o;
}

// The flag matters when the lines come from the tiles: the step between grid and lines then holds
// refOver but not refPlain, though both share a level.
CanvasObjectPtr image(std::string id, std::int64_t z, bool gridOver)
{
    auto o = std::make_shared<ReferenceImageObjectData>();
    o->id = std::move(id);
    o->zIndex = z;
    o->renderGridOver = gridOver;
    return o;
}

// A bounded 100 x 100-cell canvas at scale 1, one line, one station, no objects.
CanvasPainterInputs baseInputs()
{
    CanvasPainterInputs in;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    // The line runs along y = 100, and the vector cases rely on it: at zoom 4 the view ends at y =
    // 300 / 4 = 75, so the line lies out of view there.
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector{makeStraight("s1", {0, 100}, {300, 100})});
    in.stations = std::make_shared<std::vector<StationDataPtr>>(std::vector{makeStation("st1", {100, 100})});
    // Counted in cells of 10 world units, so 100 cells make the 1000 units that the rectangle
    // tests expect.
    in.canvasWidth = 100;
    in.canvasHeight = 100;
    in.showGrid = true;
    return in;
}

void withObjects(CanvasPainterInputs& in)
{
    // Grid at -1: "under" lies below it, "between" between grid and track, "track" at 0, "front" above.
    in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::vector{
        box("under", -3), box("between", -1), image("refOver", -1, true), image("refPlain", -1, false),
        box("track", 0), box("front", 2)});
}

// Gives each optional overlay a reason to draw. The three object roles go to different objects:
// front moves, track is hovered and under is selected. They must stay apart, because a hovered
// object that is also selected loses its ring. withObjects() supplies the objects that these ids
// name.
void withEverythingDynamic(CanvasPainterInputs& in)
{
    withObjects(in);
    in.movingCanvasObjectId = "front";
    in.hoveredCanvasObjectId = "track";
    in.selectedImageIds = std::make_shared<StringSet>(StringSet{"under"});
    // A single default-made guide is enough for the guide step to run.
    in.alignmentGuides = std::make_shared<std::vector<AlignmentGuide>>(1);
    in.lineStartScreen = Point(50, 50);
    in.showEndGuides = true;
    in.showSnapPoints = true;
    in.showSnapKind = true;
    in.showQtTileBorders = true;
}

// One frame to paint and the step names it must give. A null `change` keeps the base inputs. The
// pass is set before `change` runs, so a change that sets renderPass would win over the `pass`
// given here. `shaders` comes last with a default, so a case names it only where it is false,
// which makes the target a vector one.
struct FrameCase {
    const char* name;
    CanvasRenderPass pass;
    bool onScreen;
    std::function<void(CanvasPainterInputs&)> change;
    std::vector<std::string> expected;
    bool shaders = true;
};

// Test names show the case's own name, not the record's bytes.
void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameOrder : public PainterTest, public ::testing::WithParamInterface<FrameCase> {};

// The line composition's own calls as two markers: a run of casing strokes and seals ("casings"), and the
// "lines" layer with everything inside it ("lines"). The line tests check what they hold.
std::vector<std::string> withLinesCollapsed(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    // For example, drawPath, drawPoints, saveLayer, save, drawPath, restore, restore, clipRect
    // comes out as casings, lines, clipRect.
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (name == "drawPath" || name == "drawPoints") {
            // Joins a run into one marker; a different call in between, such as the station
            // underlay, lets a later run add its own. The empty check has to come first, since
            // back() on an empty vector is undefined.
            if (out.empty() || out.back() != "casings")
                out.push_back("casings");
            continue;
        }
        if (name == "saveLayer") {
            // Skips to the restore that closes this layer, counting nested saves, and leaves k on
            // it so that the outer loop goes on behind it. The depth is tested before ++k, so k
            // does not step past the closing restore. A layer that is never closed runs to the end
            // of the list and still gives one marker; finding it is left to the depth check in the
            // test.
            for (int depth = 1; depth > 0 && ++k < names.size();) {
                if (names[k] == "save" || names[k] == "saveLayer")
                    ++depth;
                else if (names[k] == "restore")
                    --depth;
            }
            out.push_back("lines");
            continue;
        }
        out.push_back(name);
    }
    return out;
}

TEST_P(FrameOrder, RunsTheStepsOfItsPassInOrder)
{
    const FrameCase& c = GetParam();
    CanvasPainterInputs in = baseInputs();
    in.renderPass = c.pass;
    if (c.change)
        c.change(in);
    SpyDrawTarget spy(c.onScreen);
    spy.setSupportsShaders(c.shaders);
    CanvasPainter(in)._paintCore(spy, kSize);
    EXPECT_EQ(withLinesCollapsed(spy.names()), c.expected) << c.name;
    // Each save needs its restore: one left open would keep the transform and the clip in force
    // for whatever is drawn next on the same target.
    EXPECT_EQ(spy.depth(), 0) << c.name;
}

using Names = std::vector<std::string>;

// Takes the left list by value and appends to that copy, so shared pieces such as kOpen and kCard
// stay as they are when a case builds on them.
Names operator+(Names a, const Names& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Names repeated(const std::string& name, int times)
{
    return Names(static_cast<std::size_t>(times), name);
}

// The start of a static frame: the world transform. The canvas covers the whole view, so the card's paper
// does too and no backdrop is filled around it.
const Names kOpen = {"save", "translate", "scale"};
// The paper card of the 100 x 100-cell canvas in the 400 x 300 view at scale 1: in device pixels, the
// top-left corner, the top and left strips and the paper between (the rest lies beyond the view).
const Names kCard = {"save", "scale", "translate", "scale", "drawImageRect", "drawImageRect", "drawImageRect",
                     "drawRect", "restore"};
// The tiles draw on the raw canvas; the one square without an image adds its halos through the target.
const Names kStaticFrame = kOpen + kCard + Names{"clipRect", "note:glyphEffects", "restore"};

// The grid program's text, as the program ships it.
std::string gridProgramText()
{
    // A resource that cannot be opened gives an empty text here, not an error.
    QFile file(":/shaders/grid.frag");
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Each list holds the whole order of its frame, so a new painter step changes every case that runs
// it. A drawRect ahead of the first save is backdrop or base fill in screen units, and a drawLabel
// after the last restore is back in screen units too. The pan of (40.5, 20) shows how the backdrop
// is cut: the canvas starts 40.5 to the right and 20 down, which leaves one strip on the left and
// one on top, hence two drawRect calls.
const FrameCase kFrameCases[] = {
    {"static layer from the tiles", CanvasRenderPass::staticLayer, true, nullptr, kStaticFrame},
    {"a canvas partly in view: the backdrop around it", CanvasRenderPass::staticLayer, true,
     [](CanvasPainterInputs& in) { in.offset = Point(40.5, 20); },
     Names{"drawRect", "drawRect", "save", "translate", "scale"} + kCard + Names{"clipRect", "note:glyphEffects", "restore"}},
    {"unbounded: no card, no clip", CanvasRenderPass::staticLayer, true,
     [](CanvasPainterInputs& in) { in.canvasUnbounded = true; },
     {"drawRect", "save", "translate", "scale", "note:glyphEffects", "restore"}},
    {"direct: underlay, halos and top between the line passes", CanvasRenderPass::staticLayer, false,
     [](CanvasPainterInputs& in) { in.skipTileCache = true; },
     kOpen + kCard + Names{"clipRect", "casings", "note:stationsUnderlay", "lines", "note:glyphEffects", "note:stationsTop", "restore"}},
    {"direct without stations keeps the halos", CanvasRenderPass::staticLayer, false,
     [](CanvasPainterInputs& in) {
         // Turning stations off drops both the underlay and the top step, but the halos stay. The
         // drag layer further down differs: there the halos go too.
         in.skipTileCache = true;
         in.drawStations = false;
     },
     kOpen + kCard + Names{"clipRect", "casings", "lines", "note:glyphEffects", "restore"}},
    {"direct with the underlay and top passes off", CanvasRenderPass::staticLayer, false,
     [](CanvasPainterInputs& in) {
         // Each of these switches drops one station step; together they leave the same list as
         // turning the stations off.
         in.skipTileCache = true;
         in.v2DrawStationUnderlayPass = false;
         in.v2DrawStationTopPass = false;
     },
     kOpen + kCard + Names{"clipRect", "casings", "lines", "note:glyphEffects", "restore"}},
    {"hiding moving segments draws directly too", CanvasRenderPass::staticLayer, true,
     [](CanvasPainterInputs& in) { in.suppressMovingSegments = true; },
     kOpen + kCard + Names{"clipRect", "casings", "note:stationsUnderlay", "lines", "note:glyphEffects", "note:stationsTop", "restore"}},
    {"object layers when drawing directly", CanvasRenderPass::staticLayer, false,
     [](CanvasPainterInputs& in) {
         // The level decides the step: -3 goes first, the three objects at -1 share the step with
         // the grid, and 0 and 2 follow the station tops. The tile cache has to be skipped for
         // this, since a frame from the tiles has object steps for under and refOver only, as the
         // next case shows.
         withObjects(in);
         in.skipTileCache = true;
     },
     kOpen + kCard
         + Names{"clipRect", "note:objects(under)", "note:objects(grid,between,refOver,refPlain)",
                 "casings", "note:stationsUnderlay", "lines", "note:glyphEffects", "note:stationsTop", "note:objects(track)",
                 "note:objects(front)", "restore"}},
    {"object layers from the tiles: only grid-over images between", CanvasRenderPass::staticLayer, true,
     [](CanvasPainterInputs& in) { withObjects(in); },
     kOpen + kCard + Names{"clipRect", "note:objects(under)", "note:objects(grid,refOver)", "note:glyphEffects", "restore"}},
    {"a grid level of 1 moves the track level under the grid", CanvasRenderPass::staticLayer, false,
     [](CanvasPainterInputs& in) {
         // With the grid at 1, the five objects at 0 or lower join in one step ahead of it. The
         // grid step still runs without an object of its own, which is the empty place after its
         // comma, and only front at 2 stays above the lines.
         withObjects(in);
         in.gridZLevel = 1;
         in.skipTileCache = true;
     },
     kOpen + kCard
         + Names{"clipRect", "note:objects(under,between,refOver,refPlain,track)", "note:objects(grid,)",
                 "casings", "note:stationsUnderlay", "lines", "note:glyphEffects", "note:stationsTop", "note:objects(front)", "restore"}},
    {"export: no base fill, no card", CanvasRenderPass::staticLayer, false,
     [](CanvasPainterInputs& in) {
         // Without base fill and card, the clip follows directly on the world transform, and the
         // export holds just the canvas content.
         in.isExport = true;
         in.skipTileCache = true;
     },
     {"save", "translate", "scale", "clipRect", "casings", "note:stationsUnderlay", "lines", "note:glyphEffects", "note:stationsTop",
      "restore"}},
    // At scale 4 the view shows world (0, 0) to (100, 75): minor lines at x 0 .. 100 and y 0 .. 70, major
    // lines at x 0, 50, 100 and y 0, 50; one watermark cell.
    {"vector target: literal grid after the objects under it, the watermark as text last",
     CanvasRenderPass::staticLayer, false,
     [](CanvasPainterInputs& in) {
         // The grid's 24 drawLine calls are 11 + 8 minor and 3 + 2 major lines. Of the three
         // closing restores, the first two belong to the watermark, for its turned text and its
         // clip, and the last to the world transform. There are no casings, because the line at y
         // = 100 lies below this view.
         withObjects(in);
         in.scale = 4;
         in.isExport = true;
         in.skipTileCache = true;
     },
     Names{"save", "translate", "scale", "clipRect", "note:objects(under)", "save", "clipRect"}
         + repeated("drawLine", 11 + 8 + 3 + 2)
         + Names{"restore", "note:objects(grid,between,refOver,refPlain)", "note:stationsUnderlay", "lines",
                 "note:glyphEffects", "note:stationsTop", "note:objects(track)", "note:objects(front)", "save",
                 "clipRect", "save", "translate", "rotate", "drawLabel", "drawLabel", "drawLabel", "restore",
                 "restore", "restore"},
     false},
    {"vector target without the watermark setting", CanvasRenderPass::staticLayer, false,
     [](CanvasPainterInputs& in) {
         // Zoom 4 again, now with grid and watermark both off, so neither drawLine nor drawLabel
         // may appear although the target is a vector one.
         in.scale = 4;
         in.isExport = true;
         in.skipTileCache = true;
         in.showWatermark = false;
         in.showGrid = false;
     },
     // The line lies below the view at this zoom: its casing is culled, the layer still opens.
     {"save", "translate", "scale", "clipRect", "note:stationsUnderlay", "lines", "note:glyphEffects",
      "note:stationsTop", "restore"},
     false},
    {"a loaded grid program fills the grid rectangle once", CanvasRenderPass::staticLayer, true,
     [](CanvasPainterInputs&) {
         // The future is already settled, so the program is at hand while this first frame paints,
         // and the grid becomes one drawRect inside its own clip. The plain static frame at the
         // top of the table has no such fill.
         setGridShaderLoader([](const std::string&) { return UiFuture<std::string>::ready(gridProgramText()); });
     },
     kOpen + kCard + Names{"clipRect", "save", "clipRect", "drawRect", "restore", "note:glyphEffects", "restore"}},
    {"dynamic layer on screen, every overlay", CanvasRenderPass::dynamicLayer, true, withEverythingDynamic,
     {"save", "translate", "scale", "clipRect", "note:objects(grid,front)", "note:hoverRing(track)",
      "note:selectionHandles", "note:alignmentGuides", "drawCircle", "note:highlights", "note:selection",
      "note:nodeDots", "note:linePreview", "note:bevelPreview", "note:endGuides", "note:snapDots", "note:snapKind",
      "restore", "drawLabel"}},
    {"dynamic layer off screen skips the screen-only steps", CanvasRenderPass::dynamicLayer, false,
     withEverythingDynamic, {"save", "translate", "scale", "clipRect", "note:objects(grid,front)", "drawCircle", "restore"}},
    {"dynamic layer on a vector target: still no grid or watermark", CanvasRenderPass::dynamicLayer, false,
     nullptr, {"save", "translate", "scale", "clipRect", "restore"}, false},
    {"a selected hovered object gets no hover ring", CanvasRenderPass::dynamicLayer, true,
     [](CanvasPainterInputs& in) {
         // Hover and selection name the same object: the selection handles stay and the ring drops
         // out.
         withObjects(in);
         in.hoveredCanvasObjectId = "track";
         in.selectedImageIds = std::make_shared<StringSet>(StringSet{"track"});
     },
     {"save", "translate", "scale", "clipRect", "note:selectionHandles", "note:highlights", "note:selection",
      "note:nodeDots", "note:linePreview", "note:bevelPreview", "restore"}},
    {"strict mode drops the dot and the highlights", CanvasRenderPass::dynamicLayer, true,
     [](CanvasPainterInputs& in) {
         // The line start is set so that the missing circle proves something: without a start
         // there would be no dot in any mode.
         in.lineStartScreen = Point(1, 1);
         in.v2StrictOnly = true;
     },
     {"save", "translate", "scale", "clipRect", "note:selection", "note:nodeDots", "note:linePreview",
      "note:bevelPreview", "restore"}},
    {"suppressed overlays leave the snap read-outs", CanvasRenderPass::dynamicLayer, true,
     [](CanvasPainterInputs& in) {
         // End guides are asked for as well, but they go away with the other overlays. Snap dots
         // and the snap kind stay.
         in.suppressDynamicOverlays = true;
         in.showEndGuides = true;
         in.showSnapPoints = true;
         in.showSnapKind = true;
     },
     {"save", "translate", "scale", "clipRect", "note:snapDots", "note:snapKind", "restore"}},
    {"selection pass off", CanvasRenderPass::dynamicLayer, true,
     [](CanvasPainterInputs& in) { in.v2DrawSelectionPass = false; },
     {"save", "translate", "scale", "clipRect", "note:highlights", "note:linePreview", "note:bevelPreview", "restore"}},
    {"drag layer draws the moving lines and stations", CanvasRenderPass::dynamicLayer, false,
     [](CanvasPainterInputs& in) {
         // The dragged stations come as one step after their lines, not split into underlay and
         // top as in the static pass.
         in.drawSelectionDragLinesInDynamic = true;
         in.suppressDynamicOverlays = true;
     },
     {"save", "translate", "scale", "clipRect", "casings", "lines", "note:glyphEffects", "note:stations", "restore"}},
    {"drag layer without stations", CanvasRenderPass::dynamicLayer, false,
     [](CanvasPainterInputs& in) {
         // Here the halos vanish together with the stations, unlike in the static pass.
         in.drawSelectionDragLinesInDynamic = true;
         in.drawStations = false;
     },
     {"save", "translate", "scale", "clipRect", "casings", "lines", "restore"}},
    {"all: static and dynamic steps in one frame", CanvasRenderPass::all, true,
     [](CanvasPainterInputs& in) {
         // Both line compositions run in one frame: the dragged lines and stations first, then the
         // static ones, so static content is painted over dragged content where they meet. The two
         // casings markers stay apart because other steps lie between them. The front object also
         // appears twice, once in its static level and once as the moving object.
         withEverythingDynamic(in);
         in.skipTileCache = true;
         in.drawSelectionDragLinesInDynamic = true;
     },
     kOpen + kCard
         + Names{"clipRect", "note:objects(under)", "note:objects(grid,between,refOver,refPlain)", "casings", "lines",
                 "note:glyphEffects", "note:stations", "casings", "note:stationsUnderlay", "lines", "note:glyphEffects", "note:stationsTop",
                 "note:objects(track)", "note:objects(front)", "note:objects(grid,front)", "note:hoverRing(track)",
                 "note:selectionHandles", "note:alignmentGuides", "drawCircle", "note:highlights", "note:selection",
                 "note:nodeDots", "note:linePreview", "note:bevelPreview", "note:endGuides", "note:snapDots",
                 "note:snapKind", "restore", "drawLabel"}},
    {"a NaN zoom paints the base fill only", CanvasRenderPass::all, true,
     [](CanvasPainterInputs& in) {
         // A zoom of NaN or 0, or an infinite pan, gives no usable way back from screen to world.
         // The frame then ends after the base fill, without even a save, although every overlay is
         // asked for here.
         withEverythingDynamic(in);
         in.scale = std::nan("");
     },
     {"drawRect"}},
    {"a zero zoom too", CanvasRenderPass::staticLayer, true, [](CanvasPainterInputs& in) { in.scale = 0; }, {"drawRect"}},
    {"an infinite pan too", CanvasRenderPass::staticLayer, true,
     [](CanvasPainterInputs& in) { in.offset = Point(std::numeric_limits<double>::infinity(), 0); }, {"drawRect"}},
};

INSTANTIATE_TEST_SUITE_P(Passes, FrameOrder, ::testing::ValuesIn(kFrameCases));

class PainterFrame : public PainterTest {};

// With zoom 2 and pan (40, -20), screen = world * 2 + pan, so world = (screen - pan) / 2. The view
// corners (0, 0) and (400, 300) become world (-20, 10) and (180, 160), the visible rectangle
// expected below. The other rectangles follow from it and from the canvas size.
TEST_F(PainterFrame, WorldTransformAndRectangles)
{
    CanvasPainterInputs in = baseInputs();
    in.renderPass = CanvasRenderPass::staticLayer;
    in.offset = Point(40, -20);
    in.scale = 2;
    // The hook sits on the station-top step, which a frame built from the tiles does not run, so
    // the lines have to be drawn directly.
    in.skipTileCache = true;
    SpyDrawTarget spy;
    std::optional<PaintFrame> seen;
    // A local class cannot use the variables of the test around it, hence the pointer, which has
    // to be set before painting. The frame is copied because the checks read it after the painter
    // is done. If the step never runs, `seen` stays empty and ASSERT_TRUE ends the test before it
    // is read.
    struct FrameHooks : PainterHooks {
        std::optional<PaintFrame>* seen;
        void drawStationsTop(const CanvasPainter&, DrawTarget&, const PaintFrame& f) override { *seen = f; }
    };
    auto frameHooks = std::make_shared<FrameHooks>();
    frameHooks->seen = &seen;
    ScopedPainterHooks scoped(frameHooks);
    CanvasPainter(in)._paintCore(spy, kSize);

    // The backdrop left of the canvas only; the card's paper covers the rest.
    const auto base = spy.opsNamed("drawRect").at(0);
    // On screen the canvas spans x 40 to 2040 and y -20 to 1980, so only the strip from x = 0 to
    // 40 is left uncovered.
    EXPECT_EQ(base.args, (std::vector<double>{0, 0, 40, 300}));
    EXPECT_EQ(spy.names().at(1), "save");
    EXPECT_EQ(base.paint->color, Color(0xFFEBEEF4u)); // the backdrop of a bounded canvas
    // The identity transform shows that the backdrop is filled in screen units, before the world
    // transform is set.
    EXPECT_EQ(base.transform, QTransform());
    const auto clip = spy.opsNamed("clipRect").at(0);
    // The canvas rectangle, 0 to 1000, grown by 4 world units on each side.
    EXPECT_EQ(clip.args, (std::vector<double>{-4, -4, 1004, 1004}));
    EXPECT_EQ(clip.transform, QTransform(2, 0, 0, 2, 40, -20));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->visible, Rect(-20, 10, 180, 160));
    EXPECT_EQ(seen->canvas, Rect(0, 0, 1000, 1000));
    // The visible rectangle cut by the clip: left is max(-20, -4) = -4 and top max(10, -4) = 10,
    // while right and bottom stay at 180 and 160, well inside 1004.
    EXPECT_EQ(seen->active, Rect(-4, 10, 180, 160));
    EXPECT_EQ(seen->occluder, seen->active);
    EXPECT_TRUE(seen->lineCache);
}

// The occluder follows the active rectangle unless it is paused with a frozen one; paused without
// one, it falls back to the active rectangle. With a pan of -5000 the view shows x 5000 to 5400,
// and cutting that at 1004 leaves a right edge left of the left one. An empty result therefore
// comes out inverted, not as zeros, and its width is 1004 - 5000 = -3996.
TEST_F(PainterFrame, OccluderAndActiveRectangleEdgeCases)
{
    struct Case {
        const char* name;
        std::function<void(CanvasPainterInputs&)> change;
        Rect active;
        Rect occluder;
    };
    const Case cases[] = {
        {"unbounded: the visible rectangle", [](CanvasPainterInputs& in) { in.canvasUnbounded = true; },
         Rect(0, 0, 400, 300), Rect(0, 0, 400, 300)},
        {"scrolled out of view: empty", [](CanvasPainterInputs& in) { in.offset = Point(-5000, 0); },
         Rect(5000, 0, 1004, 300), Rect(5000, 0, 1004, 300)},
        {"paused on a frozen rectangle", [](CanvasPainterInputs& in) {
             in.pauseTileOccluder = true;
             in.frozenOccluderRect = Rect(1, 2, 3, 4);
         },
         Rect(0, 0, 400, 300), Rect(1, 2, 3, 4)},
        {"paused without one", [](CanvasPainterInputs& in) { in.pauseTileOccluder = true; }, Rect(0, 0, 400, 300),
         Rect(0, 0, 400, 300)},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = baseInputs();
        in.skipTileCache = true;
        c.change(in);
        // Declared inside the loop, so a frame kept from the previous case cannot pass for this
        // one.
        std::optional<PaintFrame> seen;
        struct FrameHooks : PainterHooks {
            std::optional<PaintFrame>* seen;
            void drawStationsTop(const CanvasPainter&, DrawTarget&, const PaintFrame& f) override { *seen = f; }
        };
        auto frameHooks = std::make_shared<FrameHooks>();
        frameHooks->seen = &seen;
        ScopedPainterHooks scoped(frameHooks);
        SpyDrawTarget spy;
        CanvasPainter(in)._paintCore(spy, kSize);
        ASSERT_TRUE(seen) << c.name;
        EXPECT_EQ(seen->active, c.active) << c.name;
        EXPECT_EQ(seen->occluder, c.occluder) << c.name;
        EXPECT_EQ(spy.opsNamed("clipRect").size(), in.canvasUnbounded ? 0u : 1u) << c.name;
    }
}

// The pixel scale is zoom times raster ratio, 1.5 * 2 = 3. Index 0 is the single station of the
// base inputs.
TEST_F(PainterFrame, HalosAreRequestedWhiteAtTheRasterScale)
{
    CanvasPainterInputs in = baseInputs();
    in.skipTileCache = true;
    in.scale = 1.5;
    in.rasterPixelRatio = 2;
    SpyDrawTarget spy;
    CanvasPainter(in)._paintCore(spy, kSize);
    ASSERT_TRUE(hooks->lastGlyphEffects);
    EXPECT_EQ(hooks->lastGlyphEffects->color, Color(0xFFFFFFFFu));
    EXPECT_EQ(hooks->lastGlyphEffects->indices, std::vector<int>{0});
    EXPECT_EQ(hooks->lastGlyphEffects->inner, 0.0);
    EXPECT_EQ(hooks->lastGlyphEffects->outer, 1.25);
    EXPECT_EQ(hooks->lastGlyphEffects->pixelScale, 3.0);
}

// Dot and preview both take the colour of the active line, the preview with alpha 0xAB in place of
// 0xFF. The preview's stroke width follows the line's width: 10 for the base line, 14 for the wide
// one. If no line has the active id, or there are no lines, both fall back to one blue and the
// width to 10. An invalid segment changes the preview alone, never the dot.
TEST_F(PainterFrame, LineStartDotAndPreviewPaint)
{
    struct Case {
        const char* name;
        std::function<void(CanvasPainterInputs&)> change;
        Color dot;
        Color preview;
        double previewWidth;
    };
    const Case cases[] = {
        {"the active line", [](CanvasPainterInputs&) {}, Color(0xFFE32017u), Color(0xABE32017u), 10},
        {"an invalid segment", [](CanvasPainterInputs& in) { in.linePreviewInvalid = true; }, Color(0xFFE32017u),
         Color(0xAAFF4444u), 10},
        {"no line has the active id", [](CanvasPainterInputs& in) { in.activeLineId = 9; }, Color(0xFF3A78D4u),
         Color(0xAB3A78D4u), 10},
        {"no lines at all", [](CanvasPainterInputs& in) { in.metroLines = emptyShared<std::vector<MetroLinePtr>>(); },
         Color(0xFF3A78D4u), Color(0xAB3A78D4u), 10},
        {"a wide second line", [](CanvasPainterInputs& in) {
             in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(
                 std::vector{makeLine(1, 0xFFE32017u), makeLine(2, 0xFF00A060u, 14)});
             in.activeLineId = 2;
         },
         Color(0xFF00A060u), Color(0xAB00A060u), 14},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = baseInputs();
        in.renderPass = CanvasRenderPass::dynamicLayer;
        in.scale = 2;
        in.lineStartScreen = Point(30, 40);
        c.change(in);
        SpyDrawTarget spy(true);
        CanvasPainter(in)._paintCore(spy, kSize);
        const auto dots = spy.opsNamed("drawCircle");
        ASSERT_EQ(dots.size(), 1u) << c.name;
        // The circle is drawn inside the world transform, so a radius of 2.5 at zoom 2 covers 5 on
        // screen. The point itself is passed on as given.
        EXPECT_EQ(dots[0].args, (std::vector<double>{30, 40, 2.5})) << c.name;
        EXPECT_EQ(dots[0].paint->color, c.dot) << c.name;
        EXPECT_EQ(dots[0].paint->style, PaintStyle::fill) << c.name;
        EXPECT_TRUE(dots[0].paint->antiAlias) << c.name;
        ASSERT_TRUE(hooks->lastPreviewPaint) << c.name;
        EXPECT_EQ(hooks->lastPreviewPaint->color, c.preview) << c.name;
        EXPECT_EQ(hooks->lastPreviewPaint->strokeWidth, c.previewWidth) << c.name;
        EXPECT_EQ(hooks->lastPreviewPaint->strokeCap, StrokeCap::round) << c.name;
        EXPECT_EQ(hooks->lastPreviewPaint->style, PaintStyle::stroke) << c.name;
    }
}

// ---- Station stretch handles ----

class StretchHandles : public PainterTest {
protected:
    // A station on a horizontal line, stretched forward (across the track, downwards) by 20.
    CanvasPainterInputs inputs(bool selected, bool hovered)
    {
        CanvasPainterInputs in = baseInputs();
        // The dynamic layer alone and no line start, so the circles the spy records here are those
        // of the handles.
        in.renderPass = CanvasRenderPass::dynamicLayer;
        // A copy of its own, so that the stretch can be set on it.
        auto station = std::make_shared<StationData>(*makeStation("st1", {100, 100}));
        station->stretchForward = 20;
        in.stations = std::make_shared<std::vector<StationDataPtr>>(std::vector<StationDataPtr>{station});
        if (selected)
            in.selectedStations = std::make_shared<IndexSet>(IndexSet{0});
        if (hovered)
            in.hoveredStation = 0;
        // Takes out the selection and node-dot steps; the handles have to show without them.
        in.v2DrawSelectionPass = false;
        return in;
    }

    struct Handle {
        Point centre;
        Color colour;
    };
    static std::vector<Handle> handles(const SpyDrawTarget& spy)
    {
        // Reads the circles in pairs: a white fill, then a ring with the same centre and radius,
        // whose colour counts as the handle's. EXPECT is used because ASSERT needs a function that
        // returns void. Comparing i + 1 with size() is safe for an empty list, where size() - 1
        // would wrap around, and it leaves out an odd last circle.
        std::vector<Handle> out;
        const auto circles = spy.opsNamed("drawCircle");
        for (std::size_t i = 0; i + 1 < circles.size(); i += 2) {
            EXPECT_EQ(circles[i].paint->color, Color(0xFFFFFFFFu));
            EXPECT_EQ(circles[i].paint->style, PaintStyle::fill);
            EXPECT_EQ(circles[i + 1].paint->style, PaintStyle::stroke);
            EXPECT_EQ(circles[i].args, circles[i + 1].args);
            out.push_back({Point(circles[i].args[0], circles[i].args[1]), circles[i + 1].paint->color});
        }
        return out;
    }

    // Ring size / 2 + extent + ring stroke / 2 + 4.5 / scale for a width-10 line at scale 1.
    static double forwardReach(double extent)
    {
        // For an extent of 20 the ring is (6.667 + 5) * 0.85 = 9.917, so the reach is 4.958 + 20 +
        // 2.5 + 4.5 = 31.958. The forward handle of a station at (100, 100) then sits at (100,
        // 131.958). Line width 10 and zoom 1 are written in as numbers, so another width or zoom
        // needs another formula.
        const double ring = (2.0 * 10 / 3 + 5) * 0.85;
        return ring / 2 + extent + 5.0 / 2 + 4.5;
    }

    // Returns a pointer into `all`, or null if no handle lies within 1e-6 of the point. A caller
    // that reads the handle has to keep the vector; those that pass a temporary may only compare
    // the result with null.
    static const Handle* near(const std::vector<Handle>& all, Point p)
    {
        for (const Handle& h : all) {
            if ((h.centre - p).distance() < 1e-6)
                return &h;
        }
        return nullptr;
    }
};

// A selected station's handles have the accent tint k, those of a merely hovered one the hover
// colour. Dragging swaps the colour of the dragged handle alone: k becomes hover and hover becomes
// k. Selection wins when both apply, and the station is then drawn with its selected colour.
TEST_F(StretchHandles, ColoursFollowSelectionHoverAndDrag)
{
    const Color k(0xFF509FFFu); // the accent 0.175 of the way to 0xFF66A8FF, channels truncated
    const Color hover(0xFFAADDFFu);
    struct Case {
        const char* name;
        bool selected;
        bool hovered;
        bool draggingForward;
        Color forward;
    };
    const Case cases[] = {
        {"selected", true, false, false, k},
        {"selected, its forward handle dragged", true, false, true, hover},
        {"only hovered", false, true, false, hover},
        {"only hovered, dragged", false, true, true, k},
        {"hovered and selected counts once, as selected", true, true, false, k},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = inputs(c.selected, c.hovered);
        if (c.draggingForward)
            in.stretchDragStation = 0;
        SpyDrawTarget spy;
        CanvasPainter(in)._paintCore(spy, kSize);
        const auto all = handles(spy);
        const Handle* forward = near(all, Point(100, 100 + forwardReach(20)));
        ASSERT_NE(forward, nullptr) << c.name;
        EXPECT_EQ(forward->colour, c.forward) << c.name;
        // `forward` points into this same vector, so comparing addresses picks out the handles
        // that are not dragged. They have to keep the colour they have without a drag.
        for (const Handle& h : all) {
            if (&h != forward) {
                EXPECT_EQ(h.colour, c.draggingForward ? (c.selected ? k : hover) : c.forward) << c.name;
            }
        }
        const auto circles = spy.opsNamed("drawCircle");
        EXPECT_EQ(circles.at(0).args[2], 4.5) << c.name;
        EXPECT_EQ(circles.at(1).paint->strokeWidth, 1.5) << c.name;
    }
}

// The preview offset moves the handles with the dragged station: (100 + 30, 100 - 10) = (130, 90),
// and the forward handle lies 31.958 below that, at y = 121.958.
TEST_F(StretchHandles, ADraggedSelectedStationShowsThemAtItsOffset)
{
    CanvasPainterInputs in = inputs(true, false);
    in.selectionDragPreviewOffset = Point(30, -10);
    SpyDrawTarget spy;
    CanvasPainter(in)._paintCore(spy, kSize);
    EXPECT_NE(near(handles(spy), Point(130, 90 + forwardReach(20))), nullptr);

    // Only hovered, the offset does not apply.
    CanvasPainterInputs hovered = inputs(false, true);
    hovered.selectionDragPreviewOffset = Point(30, -10);
    SpyDrawTarget hoverSpy;
    CanvasPainter(hovered)._paintCore(hoverSpy, kSize);
    EXPECT_NE(near(handles(hoverSpy), Point(100, 100 + forwardReach(20))), nullptr);
}

// The inputs start both selected and hovered, so each case has to rule out both ways of getting
// handles. There is one station, at index 0, which makes 1 and 5 too large and -1 too small; such
// indices must be passed over without reading the list.
TEST_F(StretchHandles, NoneForHiddenOrMissingStations)
{
    struct Case {
        const char* name;
        std::function<void(CanvasPainterInputs&)> change;
    };
    const Case cases[] = {
        {"hidden", [](CanvasPainterInputs& in) { in.hiddenStationIds = std::make_shared<StringSet>(StringSet{"st1"}); }},
        {"index past the end", [](CanvasPainterInputs& in) {
             in.selectedStations = std::make_shared<IndexSet>(IndexSet{1});
             in.hoveredStation = 5;
         }},
        {"negative index", [](CanvasPainterInputs& in) {
             in.selectedStations = emptyShared<IndexSet>();
             in.hoveredStation = -1;
         }},
        {"static layer", [](CanvasPainterInputs& in) { in.renderPass = CanvasRenderPass::staticLayer; }},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = inputs(true, true);
        c.change(in);
        SpyDrawTarget spy;
        CanvasPainter(in)._paintCore(spy, kSize);
        EXPECT_TRUE(spy.opsNamed("drawCircle").empty()) << c.name;
    }
}

TEST_F(StretchHandles, TheRotationHookTurnsAnUnstretchedAxis)
{
    // A quarter turn makes the forward axis point left: (-sin a, cos a) = (-1, 0).
    CanvasPainterInputs in = inputs(true, false);
    auto station = std::make_shared<StationData>(*makeStation("st1", {100, 100}));
    station->stretchForward = 20;
    // With no angle stored on the station, the axis comes from the hook. A quarter turn puts the
    // forward handle at (100 - 31.958, 100) = (68.042, 100) instead of below the station.
    station->stretchAngle.reset();
    in.stations = std::make_shared<std::vector<StationDataPtr>>(std::vector<StationDataPtr>{station});
    hooks->rotationAngle = std::numbers::pi / 2;
    SpyDrawTarget spy;
    CanvasPainter(in)._paintCore(spy, kSize);
    EXPECT_NE(near(handles(spy), Point(100 - forwardReach(20), 100)), nullptr);
}

// Handles copied from a kept picture look as the drawn ones: stations at many places within a pixel, zoomed
// out, drawn once (each place is new) and then again (copied), the copies made one after another.
TEST_F(StretchHandles, CopiedHandlesLookAsDrawnOnes)
{
    CanvasPainterInputs in = inputs(true, false);
    std::vector<StationDataPtr> stations;
    auto selected = std::make_shared<IndexSet>();
    for (int i = 0; i < 36; ++i) {
        // The uneven steps give each station its own place within a pixel at zoom 1: the columns
        // have the fractions 0, .37, .74, .11, .48 and .85, the rows 0, .13, .26, .39, .52 and
        // .65. Whole steps would test one place 36 times.
        auto s = std::make_shared<StationData>(
            *makeStation("st" + std::to_string(i), {20 + 53.37 * (i % 6), 20 + 41.13 * (i / 6)}));
        s->stretchForward = 20;
        stations.push_back(s);
        selected->insert(i);
    }
    in.stations = std::make_shared<std::vector<StationDataPtr>>(std::move(stations));
    in.selectedStations = selected;
    const auto frame = [&] {
        QImage image = whiteImage(400, 300);
        {
            // The inner scope ends the canvas before the image is handed back.
            QPainterCanvas canvas(image);
            CanvasPainter(in).paint(canvas, kSize);
        }
        return image;
    };
    for (const double scale : {0.67, 1.5}) {
        SCOPED_TRACE(scale);
        in.scale = scale;
        // The order matters: the first frame at a zoom draws the handles, and the second one, with
        // the same inputs, can copy them.
        const QImage drawn = frame();
        const QImage copied = frame();
        // Copies may differ slightly from drawn handles, by a distance of 2 at most. Two blank
        // frames would pass this too, which is why the next check asks for more than 36 * 20 = 720
        // of ink against white.
        EXPECT_LE(maxImageDistance(copied, drawn), 2);
        EXPECT_GT(strayFrom(copied, drawn, 0xFFFFFFFFu).ink, 36 * 20) << "the handles are there";
    }
}

// ---- Read-out, debug frame lock ----

TEST_F(PainterFrame, TileReadout)
{
    // The ideal size is 512 * zoom * pixel ratio: 3.0 gives 1536, 3.01 gives 1541.12, shown as
    // 1541, and 0.5 at ratio 2 gives 512. At 1536, which is 1.5 times the 1024 raster, the text
    // still says Rasterised; at 1541 it says Vectorised. A zoom of 0.125 lies exactly halfway
    // between two digits and has to read 0.13, where rounding half to even would give 0.12.
    struct Case {
        double scale;
        double dpr;
        const char* text;
    };
    const Case cases[] = {
        {3.0, 1.0, "Rasterised\n1024px raster  1536px ideal  zoom 3.00"},
        {3.01, 1.0, "Vectorised\n1024px raster  1541px ideal  zoom 3.01"},
        {0.5, 2.0, "Rasterised\n1024px raster  512px ideal  zoom 0.50"},
        {0.125, 1.0, "Rasterised\n1024px raster  64px ideal  zoom 0.13"},
    };
    for (const Case& c : cases) {
        // The callback refers to the table entry of this turn, which lives until the test ends;
        // the callback is replaced after the loop.
        painterEnvironment().setFirstViewDevicePixelRatio([&c] { return c.dpr; });
        CanvasPainterInputs in = baseInputs();
        in.scale = c.scale;
        in.showQtTileBorders = true;
        SpyDrawTarget spy(true);
        CanvasPainter(in)._paintCore(spy, kSize);
        const auto labels = spy.opsNamed("drawLabel");
        ASSERT_EQ(labels.size(), 1u);
        const SpyOp& label = labels[0];
        EXPECT_EQ(label.text, c.text);
        EXPECT_EQ(label.transform, QTransform()) << "drawn in screen space";
        EXPECT_EQ(label.label->textAlign, TextAlign::right);
        // The view width less 12: 400 - 12 = 388. Equal minimum and maximum fix the width, so
        // right-aligned text ends at x = 388 however long it is.
        EXPECT_EQ(label.label->minWidth, 388.0);
        EXPECT_EQ(label.label->maxWidth, 388.0);
        EXPECT_EQ(label.span->style.size, 13.0);
        EXPECT_EQ(label.span->style.colour, 0xFFFF3B30u);
        // The label's y depends on its height, so the text is laid out again with the same widths.
        // Its bottom edge then lies 8 above that of the view.
        const double height = layoutLabel(*label.span, TextAlign::right, 388, 388, {})->height();
        EXPECT_EQ(label.args, (std::vector<double>{0, 300 - height - 8}));
    }
    // Without a window the ratio is 1; a ratio that makes no sense counts as 1.
    painterEnvironment().setFirstViewDevicePixelRatio(nullptr);
    EXPECT_EQ(painterEnvironment().firstViewDevicePixelRatio(), 1.0);
    painterEnvironment().setFirstViewDevicePixelRatio([] { return std::nan(""); });
    EXPECT_EQ(painterEnvironment().firstViewDevicePixelRatio(), 1.0);
    // Not on vector targets.
    CanvasPainterInputs in = baseInputs();
    in.showQtTileBorders = true;
    SpyDrawTarget offScreen(false);
    CanvasPainter(in)._paintCore(offScreen, kSize);
    EXPECT_TRUE(offScreen.opsNamed("drawLabel").empty());
}

// Red is recorded at 0 us. At 20,000 and at 20,000 + 13,332 = 33,332 us a green painter still
// shows it; one microsecond later the window is over and green is recorded. The export and the
// unlocked paint at 20,000 us must leave the recording alone, or red could not come back at
// 33,332.
TEST_F(PainterFrame, DebugLockReplaysOneRecordingPerPassFor33333Micros)
{
    FakeClock clock;
    painterEnvironment().setClock(&clock);
    // The line-start dot shows each painter's active line colour.
    auto painterWith = [](std::uint32_t argb, bool isExport, bool lock = true) {
        // Each call builds a new painter, so a green painter that shows red proves that the
        // recording is kept outside the painter.
        CanvasPainterInputs in = baseInputs();
        in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, argb)});
        in.lineStartScreen = Point(20, 20);
        in.debugLock30Fps = lock;
        in.isExport = isExport;
        return CanvasPainter(in);
    };
    // Reads the pixel at the centre of the dot, once the inner scope has ended the canvas.
    auto dotColour = [](const CanvasPainter& painter) {
        QImage image = whiteImage(100, 100);
        {
            QPainterCanvas canvas(image);
            painter.paint(canvas, QSizeF(100, 100));
        }
        return image.pixel(20, 20);
    };
    constexpr QRgb red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu;
    EXPECT_EQ(dotColour(painterWith(red, false)), red);
    clock.advanceMicros(20'000);
    EXPECT_EQ(dotColour(painterWith(green, false)), red) << "replayed within the window";
    EXPECT_EQ(dotColour(painterWith(blue, true)), blue) << "exports never replay";
    EXPECT_EQ(dotColour(painterWith(green, false, false)), green) << "without the lock";
    clock.advanceMicros(13'332);
    EXPECT_EQ(dotColour(painterWith(green, false)), red) << "33,332 us after the recording";
    clock.advanceMicros(1);
    EXPECT_EQ(dotColour(painterWith(green, false)), green) << "33,333 us: recorded anew";
    // The slot is per pass: a static painter records its own.
    CanvasPainterInputs staticInputs = baseInputs();
    // No time has passed since green was recorded for the other pass. With one slot for both, that
    // recording would be replayed here and the blue paper would not show.
    staticInputs.renderPass = CanvasRenderPass::staticLayer;
    staticInputs.debugLock30Fps = true;
    staticInputs.canvasPaper = Color(blue); // the card covers the whole view
    QImage image = whiteImage(50, 50);
    {
        QPainterCanvas canvas(image);
        CanvasPainter(staticInputs).paint(canvas, QSizeF(50, 50));
    }
    EXPECT_EQ(image.pixel(5, 5), blue);
}

// A layer opened for a purpose counts twice, once in the total and once under its purpose. The
// helper only opens the layer; the caller closes it with restore().
TEST_F(PainterFrame, LayersOpenedForAPurposeAreCounted)
{
    RenderDebugProbe::instance().setEnabled(true);
    SpyDrawTarget spy;
    CanvasPainter::_saveLayerWithProbe(spy, Rect(0, 0, 5, 5), Paint(), "stations");
    spy.restore();
    EXPECT_EQ(spy.names(), (std::vector<std::string>{"saveLayer", "restore"}));
    EXPECT_EQ(RenderDebugProbe::instance().snapshot().stationsSaveLayers, 1);
    EXPECT_EQ(RenderDebugProbe::instance().snapshot().saveLayers, 1);
}

// Three paints, of which two count: the static one adds a paint and a tick, the export adds
// nothing, and the dynamic one adds a paint without a tick. That makes 2 paints and 1 tick, with
// the dynamic pass as the last one seen.
TEST_F(PainterFrame, PaintCountsTheFrameInTheProbe)
{
    FakeClock clock;
    painterEnvironment().setClock(&clock);
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    probe.setEnabled(true);
    QImage image = whiteImage(10, 10);
    CanvasPainterInputs in = baseInputs();
    in.renderPass = CanvasRenderPass::staticLayer;
    {
        QPainterCanvas canvas(image);
        CanvasPainter(in).paint(canvas, QSizeF(10, 10));
        in.isExport = true;
        CanvasPainter(in).paint(canvas, QSizeF(10, 10)); // exports neither tick nor count
        in.isExport = false;
        in.renderPass = CanvasRenderPass::dynamicLayer;
        CanvasPainter(in).paint(canvas, QSizeF(10, 10)); // the dynamic layer counts but does not tick
    }
    const RenderProbeSnapshot s = probe.snapshot();
    EXPECT_EQ(s.canvasFpsTicks, 1);
    EXPECT_EQ(s.paints, 2);
    EXPECT_EQ(s.staticPaints, 1);
    EXPECT_EQ(s.dynamicPaints, 1);
    EXPECT_EQ(s.lastSegmentCount, 1);
    EXPECT_EQ(s.lastStationCount, 1);
    EXPECT_EQ(probe.lastRenderPass(), CanvasRenderPass::dynamicLayer);
}

} // namespace

namespace {

// Does not use the PainterTest fixture, so it calls the reset itself: at the start for a known
// state, in the middle as the call under test, and at the end so that nothing stays behind for
// later tests.
TEST(PainterEnvironment, OneCallResetsEveryProcessWideState)
{
    resetPainterProcessState();
    FakeClock clock;
    // The environment is given the address of a local clock, so a reset has to run before this
    // test returns.
    painterEnvironment().setClock(&clock);
    painterEnvironment().setFirstViewDevicePixelRatio([] { return 3.0; });
    RenderDebugProbe::instance().setEnabled(true);
    // Moves the counters off their defaults; otherwise the comparison with a fresh snapshot below
    // would hold even if the reset did nothing.
    RenderDebugProbe::instance().recordSaveLayer("lines");
    RenderDebugProbe::instance().tickCanvasFps();

    CanvasPainterInputs in = baseInputs();
    in.debugLock30Fps = true;
    in.lineStartScreen = Point(5, 5);
    QImage image = whiteImage(20, 20);
    {
        QPainterCanvas canvas(image);
        CanvasPainter(in).paint(canvas, QSizeF(20, 20)); // fills the slot of the pass
    }

    resetPainterProcessState();
    EXPECT_FALSE(RenderDebugProbe::instance().enabled());
    EXPECT_EQ(RenderDebugProbe::instance().snapshot(), RenderProbeSnapshot());
    EXPECT_EQ(painterEnvironment().firstViewDevicePixelRatio(), 1.0);
    EXPECT_NE(painterEnvironment().nowMicros(), clock.nowMicrosSinceEpoch()) << "the real clock again";
    // The slot is empty: a painter with another line colour records its own frame at once.
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFF00FF00u)});
    {
        QPainterCanvas canvas(image);
        CanvasPainter(in).paint(canvas, QSizeF(20, 20));
    }
    // The image is not cleared between the two paints and still held the first dot, so green can
    // only come from the second paint.
    EXPECT_EQ(image.pixel(5, 5), 0xFF00FF00u);
    resetPainterProcessState();
}

TEST(PainterEnvironment, FrameRequesterNotifiesItsListeners)
{
    FrameRequester& requester = painterEnvironment().frameRequester();
    int frames = 0;
    Subscription sub = requester.addListener([&] { ++frames; });
    // The requester is shared by the whole process and may have counted requests already, so the
    // test compares with the count taken here and not with 1.
    const auto before = requester.requestCount();
    requester.requestFrame();
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(requester.requestCount(), before + 1);
}

} // namespace
