/*
 * Draws the rings and handles of hovered and selected segments, stations and canvas objects and
 * checks them in two ways: by the draw calls a SpyDrawTarget notes, and by the pixels of a real
 * image. The tests build their inputs with ringInputs and set the hovered or selected indices;
 * most then go through drawSelection or paintSelection, while object handles and the hover ring
 * have entry points of their own. The spied numbers are in world units at scale 2, so expected
 * sizes are half their screen pixels. Comparisons between drawing paths reset the painter's
 * process state first, while the repaint test relies on that state surviving between frames.
 */
#include "rendering/overlays/selection_v2.h"

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/functions/station_metrics.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "rendering/program_painter_hooks.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vel;
using namespace vel::testing;

namespace {

// No test sets an accent on its inputs, so the colours expected from this value hold only while it
// equals the inputs' default accent.
constexpr Color kAccent{0xFF4C9EFFu};

// Builds a frame with one line, id 1, which is also the active line, so ring widths come from that
// line's width of 10. At the default scale of 2 one ring band is 1.5 world units wide, the w in
// the expectations below; a test that passes or sets another scale must work out its sizes anew.
CanvasPainterInputs ringInputs(std::vector<SegmentPtr> segments, std::vector<StationDataPtr> stations = {},
                               double scale = 2)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(segments));
    in.stations = std::make_shared<std::vector<StationDataPtr>>(std::move(stations));
    in.canvasUnbounded = true;
    in.scale = scale;
    return in;
}

// An empty list gives an empty set, not a null pointer, so a table row without a selection still
// hands the painter a set.
Shared<IndexSet> indices(std::initializer_list<int> list)
{
    auto set = std::make_shared<IndexSet>();
    for (int i : list)
        set->insert(i);
    return set;
}

// Reaches 1000 units from the origin on each side, well past the geometry used here, so tests that
// take this default see no culling.
const Rect kCull(-1000, -1000, 1000, 1000);

// The frame's occluder and the cull rectangle are the same area. The target is not scaled here: a
// spy therefore notes world units, and a caller that paints pixels has to scale its target first.
void drawSelection(const CanvasPainter& painter, DrawTarget& target, const Rect& cull = kCull)
{
    PaintFrame frame;
    frame.occluder = cull;
    _drawV2SelectionDirect(painter, target, frame, cull);
}

// The image starts transparent, so a pixel's alpha alone tells whether a ring covers it. The
// selection draws in world units, hence the scale before drawSelection; at scale 2 a 400 by 200
// image shows 200 by 100 units.
QImage paintSelection(const CanvasPainter& painter, int w, int h)
{
    QImage image = clearImage(w, h);
    QPainterCanvas canvas(image);
    CanvasDrawTarget target(canvas);
    target.save();
    target.scale(painter.inputs().scale, painter.inputs().scale);
    drawSelection(painter, target);
    target.restore();
    return image;
}

// Gives the station a fixed name, so its label has known text whose ring can be drawn and culled
// apart from the station's own ring.
StationDataPtr namedStation(Point position)
{
    StationData::Changes named;
    named.name = "Bank";
    return makeStation("st", position)->copyWith(named);
}

class SelectionRings : public PainterTest {};

TEST_F(SelectionRings, ColourMixesTruncateChannels)
{
    // Red goes from 76 to 102: 76 + 26 * 0.175 = 80.55, kept as 80 (0x50). Green gives 158 + 10 *
    // 0.175 = 159.75, kept as 159 (0x9F). Rounding to nearest would give 0x51 and 0xA0 and fail
    // here.
    EXPECT_EQ(lerpColor(kAccent, Color(0xFF66A8FFu), 0.175), Color(0xFF509FFFu));
    EXPECT_EQ(selectedStationRingColor(kAccent), Color(0xFF509FFFu));
    EXPECT_EQ(selectedLineRingColor(kAccent), lerpColor(kAccent, Color(0xFFFFFFFFu), 0.21));
}

TEST_F(SelectionRings, ALineRingIsABandClearOfTheLine)
{
    // The hovered ring is two strokes in a layer; the selected rings are filled bands with no layer.
    struct Case {
        const char* name;
        bool selected;
        int layers;
    } cases[] = {{"hovered", false, 1}, {"selected", true, 0}};
    for (const Case& c : cases) {
        // The probe is switched on and off for each case, and the second case expects no layers
        // after the first counted one, so a count must not carry over between cases.
        RenderDebugProbe::instance().setEnabled(true);
        CanvasPainterInputs in = ringInputs({makeStraight("s", Point(20, 50), Point(180, 50))});
        if (c.selected)
            in.selectedLines = indices({0});
        else
            in.hoveredLine = 0;
        const QImage image = paintSelection(CanvasPainter(in), 400, 200);
        // Scale 2: rows are half world units; row r's centre lies (r + 0.5) / 2 - 50 units from the line.
        for (int row = 0; row < 200; ++row) {
            // The band runs from 5 + 1.5 = 6.5 to 5 + 3 = 8 units from the line's middle. Row 86
            // has its centre at 43.25, so d = 6.75 and the row lies wholly inside; row 87 at d =
            // 6.25 lies wholly outside. Rows at d = 8.25 fall between the two checks and are left
            // open, which gives the outer edge some room for antialiasing.
            const double d = std::abs((row + 0.5) / 2 - 50);
            const QRgb colour = image.pixel(200, row);
            if (d >= 6.7 && d <= 7.8) {
                EXPECT_EQ(qAlpha(colour), 255) << c.name << ": ring at " << d;
            } else if (d <= 6.3 || d > 8.3) {
                EXPECT_EQ(qAlpha(colour), 0) << c.name << ": clear at " << d;
            }
        }
        // The snapshot is read before the probe is switched off, and covers just the one paint
        // above.
        EXPECT_EQ(RenderDebugProbe::instance().snapshot().highlightsSaveLayers, c.layers) << c.name;
        RenderDebugProbe::instance().setEnabled(false);
    }
}

// The selected rings' one fill, if any.
std::optional<SpyOp> bandFill(const SpyDrawTarget& spy)
{
    // Strokes are passed over, so a hovered ring never counts as a band. A second fill is reported
    // as a failure, but the search goes on and the last fill is returned; a fatal ASSERT cannot be
    // used in a function that returns a value.
    std::optional<SpyOp> found;
    for (const SpyOp& op : spy.opsNamed("drawPath")) {
        if (op.paint->style == PaintStyle::fill) {
            EXPECT_FALSE(found) << "one fill for every band";
            found = op;
        }
    }
    return found;
}

TEST_F(SelectionRings, WhichSegmentsGetRingsAndInWhatColour)
{
    // An empty stroked or filled means that kind of ring must not be drawn at all. The rows also
    // fix the precedence: selection suppresses the hovered ring, the delete tool recolours the
    // hovered ring but not the selected band, and indices outside the one-segment list, such as
    // -1, 7 and 9, are ignored.
    struct Case {
        const char* name;
        std::optional<int> hovered;
        std::initializer_list<int> selected;
        bool hidden;
        MapTool tool;
        std::optional<Color> stroked; // the hovered ring's outer stroke
        std::optional<Color> filled;  // the selected bands
    } cases[] = {
        {"hovered", 0, {}, false, MapTool::select, kAccent, std::nullopt},
        {"hovered with delete", 0, {}, false, MapTool::delete_, Color(0xFFFF7777u), std::nullopt},
        {"hidden hovered", 0, {}, true, MapTool::select, std::nullopt, std::nullopt},
        {"out of range", 7, {-1, 9}, false, MapTool::select, std::nullopt, std::nullopt},
        {"hovered and selected", 0, {0}, false, MapTool::select, std::nullopt, selectedLineRingColor(kAccent)},
        {"selected with delete", std::nullopt, {0}, false, MapTool::delete_, std::nullopt, selectedLineRingColor(kAccent)},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = ringInputs({makeStraight("s", Point(20, 50), Point(180, 50))});
        in.hoveredLine = c.hovered;
        in.selectedLines = indices(c.selected);
        in.tool = c.tool;
        if (c.hidden) {
            // Segments are hidden by id, not by index, so this must be the id given to
            // makeStraight above.
            auto hidden = std::make_shared<StringSet>();
            hidden->insert("s");
            in.hiddenSegmentIds = hidden;
        }
        SpyDrawTarget spy;
        drawSelection(CanvasPainter(in), spy);
        const auto lines = spy.opsNamed("drawLine");
        // Fatal on a mismatch, because the checks below index both strokes.
        ASSERT_EQ(lines.size(), c.stroked ? 2u : 0u) << c.name;
        if (c.stroked) {
            // The order matters: a stroke 16 wide in the ring's colour comes first, then a
            // clearing stroke 13 wide takes out its middle, which leaves 1.5 units on each side.
            // The clearing also explains the layer expected below: without one it would erase
            // whatever was already painted under the line.
            EXPECT_EQ(lines[0].paint->color, *c.stroked) << c.name;
            EXPECT_EQ(lines[0].paint->strokeWidth, 10 + 4 * 1.5) << c.name;
            EXPECT_EQ(lines[1].paint->blendMode, BlendMode::clear) << c.name;
            EXPECT_EQ(lines[1].paint->strokeWidth, 10 + 2 * 1.5) << c.name;
        }
        EXPECT_EQ(spy.opsNamed("saveLayer").size(), c.stroked ? 1u : 0u) << c.name;
        const std::optional<SpyOp> fill = bandFill(spy);
        ASSERT_EQ(fill.has_value(), c.filled.has_value()) << c.name;
        if (fill) {
            EXPECT_EQ(fill->paint->color, *c.filled) << c.name;
        }
    }
}

TEST_F(SelectionRings, LineRingsAreCulledBeforeTheyDraw)
{
    CanvasPainterInputs in = ringInputs({makeStraight("s", Point(20, 50), Point(180, 50)),
                                         makeStraight("tiny", Point(5, 5), Point(5.0005, 5))});
    in.selectedLines = indices({0, 1});
    SpyDrawTarget spy;
    // The bounds grow by L + 4w + 2 = 18: a cull rectangle 19 units below the line misses them.
    drawSelection(CanvasPainter(in), spy, Rect(0, 69, 200, 100));
    EXPECT_TRUE(spy.ops.empty());
    SpyDrawTarget near;
    // The grown bounds reach down to 50 + 18 = 68, so a top edge at 67 lets the segment through,
    // although its band ends at 58. Together with the call at 69 this pins the margin to within
    // two units.
    drawSelection(CanvasPainter(in), near, Rect(0, 67, 200, 100));
    const std::optional<SpyOp> fill = bandFill(near);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->path->getBounds(), Rect(12, 42, 188, 58)) << "the segment shorter than 0.001 gets none";
}

TEST_F(SelectionRings, WithoutLinesARingTakesTheDefaultWidth)
{
    CanvasPainterInputs in = ringInputs({makeStraight("s", Point(20, 50), Point(180, 50))},
                                        {makeStation("st", Point(100, 100))});
    // The list is present but empty, so the active line id 1 finds no line and the width has to
    // come from the default.
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>();
    in.selectedLines = indices({0});
    in.selectedStations = indices({0});
    in.hoveredStation = 0;
    SpyDrawTarget spy;
    drawSelection(CanvasPainter(in), spy);
    // Half of width 10 and two bands of 1.5 around the line.
    const std::optional<SpyOp> fill = bandFill(spy);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->path->getBounds(), Rect(12, 42, 188, 58));
    // The missing line must not cost the station its ring either.
    EXPECT_FALSE(spy.opsNamed("drawRRect").empty());
}

TEST_F(SelectionRings, AStationRingGrowsTheBaseByHalfItsStrokeAndOneAndAHalfBands)
{
    const StationDataPtr station = makeStation("st", Point(100, 100));
    CanvasPainterInputs in = ringInputs({}, {station});
    in.hoveredStation = 0;
    const CanvasPainter painter(in);
    SpyDrawTarget spy;
    drawSelection(painter, spy);
    const StationRingGeometry ring = getStationRingGeometry(*station, *in.metroLines);
    // One band at scale 2.
    const double w = 1.5;
    // The ring is a stroke of width w, and e places its centre line. With w = 1.5 that is 2.25
    // beyond half the station's stroke, so the ring covers the strip from 1.5 to 3 units outside
    // it and leaves a gap one band wide.
    const double e = ring.strokeWidth / 2 + 1.5 * w;
    const double half = ring.ringSize / 2 + e;
    const auto rrects = spy.opsNamed("drawRRect");
    ASSERT_EQ(rrects.size(), 1u);
    // The arguments are left, top, right, bottom and corner radius. The radius grows by the same e
    // as the sides, which keeps the corners concentric with the base. The doubles are compared
    // exactly, so even a rounding difference in the painter's arithmetic fails here.
    EXPECT_EQ(rrects[0].args, (std::vector<double>{100 - half, 100 - half, 100 + half, 100 + half, 0.3 * ring.ringSize + e}));
    EXPECT_EQ(rrects[0].paint->strokeWidth, w);
    EXPECT_EQ(rrects[0].paint->color, Color(0xFFAADDFFu));
}

TEST_F(SelectionRings, LabelRingsCutTheTextOutOfAStrokeInOneLayer)
{
    const StationDataPtr station = namedStation(Point(100, 100));
    CanvasPainterInputs in = ringInputs({}, {station});
    in.selectedStations = indices({0});
    // Moves the station from x = 100 to x = 150 for display only; the record keeps its position.
    in.selectionDragPreviewOffset = Point(50, 0);
    SpyDrawTarget spy;
    drawSelection(CanvasPainter(in), spy);
    const double w = 1.5;
    const Color ring = selectedStationRingColor(kAccent);
    const auto labels = spy.opsNamed("drawLabel");
    // The three draws build the ring by subtraction. A stroke 6 wide reaches 3 units out from the
    // letters' outline, the dstOut fill removes the letters themselves, and the dstOut stroke 3
    // wide removes the first 1.5 units outside them. What stays is a band from 1.5 to 3 units.
    // Since dstOut erases by the source's alpha, all of this has to happen in one layer, or the
    // map below would be erased too.
    ASSERT_EQ(labels.size(), 3u);
    const Paint& stroke = *labels[0].span->foreground;
    EXPECT_EQ(stroke.style, PaintStyle::stroke);
    EXPECT_EQ(stroke.strokeWidth, 4 * w);
    EXPECT_EQ(stroke.color, ring);
    EXPECT_EQ(stroke.strokeJoin, StrokeJoin::round);
    EXPECT_EQ(labels[1].span->foreground->style, PaintStyle::fill);
    EXPECT_EQ(labels[1].span->foreground->blendMode, BlendMode::dstOut);
    EXPECT_EQ(labels[2].span->foreground->strokeWidth, 2 * w);
    EXPECT_EQ(labels[2].span->foreground->blendMode, BlendMode::dstOut);
    for (const SpyOp& label : labels)
        EXPECT_EQ(label.depth, labels[0].depth) << "all three in one layer";
    EXPECT_EQ(spy.opsNamed("saveLayer").size(), 1u);
    // The ring and the anchor dot follow the drag.
    EXPECT_GT(spy.opsNamed("drawRRect").at(0).args.at(0), 140);
    const auto dots = spy.opsNamed("drawCircle");
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_GT(dots[0].args.at(0), 150) << "the label's anchor beside the moved station";
    // The dot's radius is 2.5 divided by the scale of 2.
    EXPECT_EQ(dots[0].args.at(2), 2.5 / 2);
}

TEST_F(SelectionRings, ASelectedStationOutOfViewKeepsTheRingOfItsLabelInView)
{
    const StationDataPtr station = namedStation(Point(100, 100));
    CanvasPainterInputs in = ringInputs({}, {station});
    in.selectedStations = indices({0});
    // The label sits right of the station (angle 90, anchor at its left middle).
    SpyDrawTarget spy;
    // This view starts 25 units right of the station, past its ring but over its label. The
    // station and its label must therefore be culled by separate boxes; one test on the station
    // alone would lose the label's ring.
    drawSelection(CanvasPainter(in), spy, Rect(125, 80, 200, 120));
    EXPECT_TRUE(spy.opsNamed("drawRRect").empty()) << "the station ring is culled";
    EXPECT_EQ(spy.opsNamed("drawCircle").size(), 1u) << "anchor dot";
    EXPECT_EQ(spy.opsNamed("drawLabel").size(), 3u);
    SpyDrawTarget away;
    drawSelection(CanvasPainter(in), away, Rect(400, 80, 500, 120));
    EXPECT_TRUE(away.ops.empty()) << "label box grown by 10 out of the cull rectangle";
}

TEST_F(SelectionRings, HoveredAndSelectedStationGetsOnlyTheSelectedRings)
{
    CanvasPainterInputs in = ringInputs({}, {makeStation("st", Point(100, 100))});
    in.selectedStations = indices({0});
    in.hoveredStation = 0;
    SpyDrawTarget spy;
    drawSelection(CanvasPainter(in), spy);
    // A hover ring drawn as well would show up as a second rounded rectangle, so the count matters
    // as much as the colour.
    ASSERT_EQ(spy.opsNamed("drawRRect").size(), 1u);
    EXPECT_EQ(spy.opsNamed("drawRRect")[0].paint->color, selectedStationRingColor(kAccent));
    EXPECT_EQ(spy.opsNamed("drawLabel").size(), 3u);
}

// The position is the box's centre, so the unturned box spans 60 to 140 across and 80 to 120 down.
// The rotation is in radians. The result is not const, so a test can still move the box before
// handing it in.
std::shared_ptr<CanvasObjectData> boxObject(std::string id, double rotation)
{
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = std::move(id);
    box->position = Point(100, 100);
    box->width = 80;
    box->height = 40;
    box->rotation = rotation;
    return box;
}

TEST_F(SelectionRings, ObjectHandlesAndTheStemOnlyForRotatableKinds)
{
    auto target = std::make_shared<RenderTargetObjectData>();
    target->id = "target";
    target->position = Point(0, 0);
    target->width = 50;
    target->height = 50;
    struct Case {
        CanvasObjectPtr object;
        bool rotatable;
    } cases[] = {{boxObject("box", 0), true}, {target, false}};
    for (const Case& c : cases) {
        CanvasPainterInputs in = ringInputs({});
        in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::vector<CanvasObjectPtr>{c.object});
        StringSet ids;
        ids.insert(c.object->id);
        SpyDrawTarget spy;
        _drawCanvasObjectSelectionHandles(CanvasPainter(in), spy, ids);
        ASSERT_EQ(spy.opsNamed("drawPath").size(), 1u) << "the frame";
        EXPECT_EQ(spy.opsNamed("drawPath")[0].paint->strokeWidth, 1.5);
        EXPECT_EQ(spy.opsNamed("drawLine").size(), c.rotatable ? 1u : 0u) << "stem";
        // Handles are told apart by radius alone. The exact comparisons work because 3, 2.25 and
        // 1.25 have exact binary values at scale 2; another scale would need other numbers or a
        // tolerance.
        int corners = 0, edges = 0, dots = 0;
        for (const SpyOp& circle : spy.opsNamed("drawCircle")) {
            const double r = circle.args.at(2);
            corners += r == 3.0;
            edges += r == 2.25;
            dots += r == 1.25;
        }
        // Four corners with a disc and a ring each make 8, and the rotate handle, of the same
        // radius, adds 2 for a rotatable kind.
        EXPECT_EQ(corners, c.rotatable ? 10 : 8) << "white disc and ring at each corner (and the rotate handle)";
        EXPECT_EQ(edges, 8);
        EXPECT_EQ(dots, 1);
    }
    // The rotate handle of a box turned a quarter: 24 screen pixels out along its turned up direction.
    CanvasPainterInputs in = ringInputs({});
    in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::vector<CanvasObjectPtr>{boxObject("box", M_PI / 2)});
    StringSet ids;
    ids.insert("box");
    SpyDrawTarget spy;
    _drawCanvasObjectSelectionHandles(CanvasPainter(in), spy, ids);
    const auto stem = spy.opsNamed("drawLine").at(0).args;
    // Unturned, the stem would rise from the top edge at (100, 80) to (100, 68). The quarter turn
    // points it right: it starts half the box's height out, at 100 + 20 = 120, and ends 24 / 2 =
    // 12 units further, at 132. The tolerance absorbs the tiny error of the sine and cosine of
    // M_PI / 2.
    EXPECT_NEAR(stem[0], 120, 1e-9);
    EXPECT_NEAR(stem[1], 100, 1e-9);
    EXPECT_NEAR(stem[2], 132, 1e-9);
    EXPECT_NEAR(stem[3], 100, 1e-9);
}

// Handles repainted on pixels are copied from images kept for their places within a pixel: the frames
// after the first show what the first drew circle by circle.
TEST_F(SelectionRings, RepaintedObjectHandlesMatchTheFirstFrame)
{
    CanvasPainterInputs in = ringInputs({});
    const auto other = boxObject("other", 0);
    // Fractional coordinates and the other box's turn of 0.3 put handles at different places
    // within a pixel: 40.3 and 30.7 become 80.6 and 61.4 on the image.
    other->position = Point(40.3, 30.7);
    in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::vector<CanvasObjectPtr>{boxObject("box", 0.3), other});
    StringSet ids;
    ids.insert("box");
    ids.insert("other");
    // The painter's process state is deliberately not reset here, since the later frames have to
    // find what the first one kept.
    const auto frame = [&] {
        QImage image = whiteImage(320, 300);
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        target.scale(in.scale, in.scale);
        _drawCanvasObjectSelectionHandles(CanvasPainter(in), target, ids);
        return image;
    };
    const QImage first = frame();
    for (int repaint = 0; repaint < 2; ++repaint) {
        const Stray stray = strayFrom(frame(), first, qRgb(255, 255, 255), 2);
        // Guards against a match between two blank images.
        EXPECT_GT(stray.ink, 200);
        EXPECT_LE(stray.worst, 2) << "repaint " << repaint;
    }
}

TEST_F(SelectionRings, TheHoverRingOnlyOnUnselectedObjects)
{
    // Through the frame with the program's hooks: the hover ring step skips a selected object.
    ScopedPainterHooks program(std::make_shared<ProgramPainterHooks>());
    for (bool selected : {false, true}) {
        CanvasPainterInputs in = ringInputs({});
        in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::vector<CanvasObjectPtr>{boxObject("box", 0)});
        in.hoveredCanvasObjectId = "box";
        if (selected) {
            auto ids = std::make_shared<StringSet>();
            ids->insert("box");
            in.selectedImageIds = ids;
        }
        SpyDrawTarget spy(true);
        CanvasPainter(in)._paintCore(spy, QSizeF(400, 300));
        const auto paths = spy.opsNamed("drawPath");
        ASSERT_EQ(paths.size(), 1u) << selected;
        // Hover ring: width w = 1.5, the box grown by w.
        EXPECT_EQ(paths[0].paint->strokeWidth, 1.5) << selected;
        // Both cases draw exactly one path with the same stroke width, so only the bounds tell
        // them apart: the selection frame follows the box itself, while the hover ring lies 1.5
        // units outside it on each side.
        EXPECT_EQ(paths[0].args, selected ? (std::vector<double>{60, 80, 140, 120})
                                          : (std::vector<double>{58.5, 78.5, 141.5, 121.5}));
    }
}

} // namespace

namespace {

// On pixels the rings of selected stations and their labels' anchor dots are bands written straight into
// the image; a recording (an export, a tile picture) keeps a stroked rounded rectangle and a filled circle
// each. Both must show the same rings: plain, turned along a slanted line and stretched into a capsule,
// at small and large zooms.
TEST_F(SelectionRings, StationRingsAndAnchorDotsInThePixelsMatchTheStrokedOnes)
{
    ScopedPainterHooks program(std::make_shared<ProgramPainterHooks>());
    StationData::Changes stretched;
    stretched.stretchForward = 14;
    const std::vector<StationDataPtr> stations = {makeStation("plain", Point(30.3, 40.6)),
                                                  makeStation("turned", Point(80, 65)),
                                                  makeStation("capsule", Point(140.2, 50.7))->copyWith(stretched)};
    // The slanted segment passes through the station at (80, 65), its midpoint, and the level one
    // through the capsule at (140.2, 50.7). The plain station touches neither. That gives one
    // turned, one stretched and one upright ring in the same image.
    CanvasPainterInputs in = ringInputs({makeStraight("slanted", Point(50, 50), Point(110, 80)),
                                         makeStraight("level", Point(110, 50.7), Point(170, 50.7))},
                                        stations);
    in.selectedStations = indices({0, 1, 2});
    for (const double zoom : {0.6, 1.0, 2.5}) {
        SCOPED_TRACE(zoom);
        in.scale = zoom;
        const QSize size(int(190 * zoom), int(130 * zoom));
        // Derived from the image's whole-pixel size, in world units, so culling matches just what
        // the image can show.
        const Rect cull(0, 0, size.width() / zoom, size.height() / zoom);
        // Drops what the previous zoom left behind, so each zoom is drawn afresh.
        resetPainterProcessState();
        QImage banded = whiteImage(size.width(), size.height());
        {
            QPainterCanvas canvas(banded);
            CanvasDrawTarget target(canvas);
            target.scale(zoom, zoom);
            drawSelection(CanvasPainter(in), target, cull);
        }
        // Recorded in world units with no scale on the target; the zoom is applied on playback.
        // The inputs already carry the zoom, so the ring widths recorded here are the right ones
        // for it.
        RecordingCanvas recording;
        {
            CanvasDrawTarget recorder(recording);
            drawSelection(CanvasPainter(in), recorder, cull);
        }
        const PicturePtr picture = recording.endRecording();
        QImage stroked = whiteImage(size.width(), size.height());
        {
            QPainterCanvas canvas(stroked);
            canvas.scale(zoom, zoom);
            picture->playback(canvas);
        }
        if (zoom == 2.5) {
            saveGrab(banded, "selection_station_rings_banded.png");
            saveGrab(stroked, "selection_station_rings_stroked.png");
        }
        // Edge pixels are shaded by their centre's distance rather than the area covered; a ring turned
        // the wrong way, grown or moved by a pixel would put a good share of its pixels off.
        const Stray stray = strayFrom(banded, stroked, qRgb(255, 255, 255), 24);
        // Ensures there are rings to compare, as two empty images would pass the limits below.
        // Those limits work together: one bounds the worst single pixel, the other the share of
        // pixels that are off, for example fewer than 100 out of 1600.
        EXPECT_GT(stray.ink, 500);
        EXPECT_LE(stray.worst, 64);
        EXPECT_LT(stray.loose, stray.ink / 16) << "pixels off by more than a tenth of the ring's contrast, of " << stray.ink;
    }
}

// A selected station dragged together with its line keeps its ring turned along the line; dragged away from
// a line that stays, its ring is measured where it is shown.
TEST_F(SelectionRings, ADraggedStationsRingTurnsAlongTheLineAsTheDragShowsIt)
{
    ScopedPainterHooks program(std::make_shared<ProgramPainterHooks>());
    // The station sits at the segment's midpoint, so it is on the line before the drag. The offset
    // of 40 shows it at (170, 115).
    CanvasPainterInputs in = ringInputs({makeStraight("slanted", Point(100, 100), Point(160, 130))},
                                        {makeStation("on it", Point(130, 115))});
    in.selectedStations = indices({0});
    in.selectionDragPreviewOffset = Point(40, 0);
    struct Case {
        const char* name;
        std::vector<Point> moving;
        double turn;
    } cases[] = {
        {"with its whole line", {Point(100, 100), Point(160, 130)}, std::atan2(30.0, 60.0)},
        {"away from a line that stays", {}, 0},
    };
    for (const Case& c : cases) {
        auto nodes = std::make_shared<PointSet>();
        for (const Point& p : c.moving)
            nodes->insert(p);
        in.movingNodePositions = nodes;
        // Without the reset, the second case could be answered from what the first left behind, as
        // the station and the drag are the same in both.
        resetPainterProcessState();
        SpyDrawTarget spy;
        drawSelection(CanvasPainter(in), spy);
        const auto rings = spy.opsNamed("drawRRect");
        ASSERT_EQ(rings.size(), 1u) << c.name;
        const SpyOp& op = rings[0];
        // The rectangle's arguments are local to the target's transform, so its centre has to be
        // mapped before it can be compared with a world position. For a pure rotation m11 is the
        // cosine and m12 the sine, which is how the angle is recovered below.
        const QPointF centre = op.transform.map(QPointF((op.args[0] + op.args[2]) / 2, (op.args[1] + op.args[3]) / 2));
        EXPECT_NEAR(std::atan2(op.transform.m12(), op.transform.m11()), c.turn, 1e-9) << c.name;
        EXPECT_NEAR(centre.x(), 170, 1e-9) << c.name;
        EXPECT_NEAR(centre.y(), 115, 1e-9) << c.name;
    }
}

} // namespace
