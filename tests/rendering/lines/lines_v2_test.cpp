// Line composition by z level and the line styles: on the spy where the draw calls are the point, on images
// where the pixels are.

#include "rendering/lines/lines_v2.h"

#include "line_fixtures.h"
#include "models/functions/join_radii.h"
#include "models/functions/station_metrics.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/export/export_painter_inputs.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>

using namespace vel;
using namespace vel::testing;
using namespace vel::linetest;

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;

MetroLinePtr styledLine(std::int64_t id, std::uint32_t argb, double width, double padding, LineStyle style)
{
    auto line = std::make_shared<MetroLine>(*makeLine(id, argb, width, padding));
    line->style = style;
    return line;
}

SegmentPtr seg(Point a, Point b, std::int64_t line = 1, std::int64_t z = 0, bool zLevelPadding = true)
{
    SegmentFields f;
    f.id = "s" + pt(a) + ">" + pt(b) + "@" + std::to_string(line);
    f.start = a;
    f.end = b;
    f.lineId = line;
    f.zIndex = z;
    f.zLevelPadding = zLevelPadding;
    f.entryTangent = unitChord(a, b);
    f.exitTangent = f.entryTangent;
    return std::make_shared<const StraightSegment>(f);
}

// A document and the inputs a composition reads.
struct Scene {
    std::vector<MetroLinePtr> lines;
    std::vector<SegmentPtr> segments;
    std::vector<StationDataPtr> stations;
    CornerRadiusMap radii;
    CanvasPainterInputs base{};

    CanvasPainterInputs inputs() const
    {
        CanvasPainterInputs in = base;
        in.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(lines);
        in.segments = std::make_shared<const std::vector<SegmentPtr>>(segments);
        in.stations = std::make_shared<const std::vector<StationDataPtr>>(stations);
        in.cornerRadii = std::make_shared<const CornerRadiusMap>(radii);
        return in;
    }
};

enum class Routine { lines, paddingOnly };

SpyDrawTarget compose(const Scene& scene, Routine routine = Routine::lines, Rect cull = Rect(-1000, -1000, 1000, 1000),
    V2TileKey key = kDirectPaintTileKey)
{
    const CanvasPainterInputs in = scene.inputs();
    const CanvasPainter painter(in);
    const auto cache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    const SegmentsByLineZ groups =
        groupSegmentsByLineZ(*in.segments, in.suppressMovingSegments ? in.movingLineIndices.get() : nullptr);
    std::vector<int> stations(in.stations->size());
    for (std::size_t i = 0; i < stations.size(); ++i)
        stations[i] = static_cast<int>(i);
    LinesV2Call call;
    call.cache = cache.get();
    call.cullRect = cull;
    call.drawArcSegments = in.drawArcSegments;
    call.drawStraightSegments = in.drawStraightSegments;
    call.tileKey = key;
    call.segmentsByLineZ = &groups;
    call.stationIndices = &stations;
    SpyDrawTarget spy;
    if (routine == Routine::lines)
        _drawLinesV2(painter, spy, call);
    else
        _drawLinesV2PaddingOnly(painter, spy, call);
    return spy;
}

bool isClear(const SpyOp& op)
{
    return op.name == "drawPath" && op.paint && op.paint->blendMode == BlendMode::clear && op.paint->style == PaintStyle::stroke;
}

bool isCasing(const SpyOp& op, double width)
{
    return op.name == "drawPath" && op.paint && op.paint->style == PaintStyle::stroke
        && op.paint->color == Color(0xFFFFFFFFu) && op.paint->strokeWidth == width && op.paint->blendMode == BlendMode::srcOver;
}

bool strokesIn(const SpyOp& op, std::uint32_t argb)
{
    return op.name == "drawPath" && op.paint && op.paint->style == PaintStyle::stroke && op.paint->color == Color(argb);
}

int countOps(const SpyDrawTarget& spy, const std::function<bool(const SpyOp&)>& test)
{
    return static_cast<int>(std::count_if(spy.ops.begin(), spy.ops.end(), test));
}

// The index of the first op that passes, or -1.
int firstOp(const SpyDrawTarget& spy, const std::function<bool(const SpyOp&)>& test)
{
    for (std::size_t k = 0; k < spy.ops.size(); ++k) {
        if (test(spy.ops[k]))
            return static_cast<int>(k);
    }
    return -1;
}

// Two lines crossing: line 1 across at z 0, line 2 down at z 1 in two pieces meeting at the crossing.
Scene crossing(std::uint32_t upper = kBlue)
{
    Scene s;
    s.lines = {makeLine(1, kRed, 10, 4), makeLine(2, upper, 10, 4)};
    s.segments = {seg({0, 100}, {200, 100}, 1, 0), seg({100, 0}, {100, 100}, 2, 1), seg({100, 100}, {100, 200}, 2, 1)};
    s.base.canvasUnbounded = true;
    s.base.renderPass = CanvasRenderPass::staticLayer;
    s.base.skipTileCache = true;
    s.base.showGrid = false;
    s.base.showWatermark = false;
    return s;
}

QImage paintScene(const Scene& scene, QSize size = QSize(200, 200))
{
    QImage image = whiteImage(size.width(), size.height());
    QPainterCanvas canvas(image);
    CanvasPainter(scene.inputs()).paint(canvas, QSizeF(size));
    return image;
}

class LinesV2 : public PainterTest {};

TEST_F(LinesV2, CrossingLevelsCutAWhiteGapAndTheClearActsInsideTheLayer)
{
    {
        const QImage image = paintScene(crossing());
        EXPECT_LE(channelDistance(image.pixel(100, 100), qRgb(0, 0, 255)), 2) << describe(image.pixel(100, 100));
        EXPECT_LE(channelDistance(image.pixel(105, 100), qRgb(255, 255, 255)), 2) << describe(image.pixel(105, 100));
        EXPECT_LE(channelDistance(image.pixel(110, 100), qRgb(255, 0, 0)), 2) << describe(image.pixel(110, 100));
    }
    {
        // Half-transparent blue over the cleared red: the paper shows through, not the red below.
        const QImage image = paintScene(crossing(0x800000FFu));
        const QRgb at = image.pixel(100, 100);
        EXPECT_LE(channelDistance(at, qRgb(127, 127, 255)), 3) << describe(at);
        EXPECT_LE(std::abs(qRed(at) - qGreen(at)), 2) << "no red: " << describe(at);
    }
}

TEST_F(LinesV2, OneLinesLayerPerCallGrownByTheWidestLineAndEightPixels)
{
    Scene s = crossing();
    s.lines.push_back(makeLine(3, kRed, 6, 9));
    s.base.scale = 2;
    RenderDebugProbe::instance().setEnabled(true);
    const SpyDrawTarget spy = compose(s, Routine::lines, Rect(0, 0, 100, 50));
    const auto layers = spy.opsNamed("saveLayer");
    ASSERT_EQ(layers.size(), 1u);
    // Widest 10, widest padding 9, 4, and 8 / scale.
    EXPECT_EQ(layers[0].args, (std::vector<double>{-27, -27, 127, 77}));
    EXPECT_EQ(RenderDebugProbe::instance().snapshot().linesSaveLayers, 1);

    Scene none = s;
    none.base.drawArcSegments = false;
    none.base.drawStraightSegments = false;
    EXPECT_TRUE(compose(none).ops.empty());
    Scene empty = s;
    empty.segments.clear();
    EXPECT_TRUE(compose(empty).ops.empty());
    EXPECT_TRUE(compose(empty, Routine::paddingOnly).ops.empty());
    EXPECT_EQ(RenderDebugProbe::instance().snapshot().linesSaveLayers, 1);
}

TEST_F(LinesV2, EachLevelLaysItsCasingThenClearsThenStrokes)
{
    // z 0: line 1 has one segment there, so no clear pass; z 1: casing, clear, stroke. An opaque stroke
    // covers its whole footprint, so only a translucent one needs the clear.
    const struct {
        std::uint32_t upper;
        std::vector<std::string> steps;
    } cases[] = {
        {0x800000FFu, {"casing", "red", "casing", "clear", "blue"}},
        {kBlue, {"casing", "red", "casing", "blue"}},
    };
    for (const auto& c : cases) {
        const SpyDrawTarget spy = compose(crossing(c.upper));
        std::vector<std::string> steps;
        for (const SpyOp& op : spy.ops) {
            if (op.name != "drawPath")
                continue;
            std::string step = isClear(op) ? "clear" : isCasing(op, 14) ? "casing" : strokesIn(op, kRed) ? "red" : strokesIn(op, c.upper) ? "blue" : "";
            if (!step.empty() && (steps.empty() || steps.back() != step))
                steps.push_back(step);
        }
        EXPECT_EQ(steps, c.steps) << std::hex << c.upper;
    }
}

TEST_F(LinesV2, CasingFollowsTheSegmentsPaddingOnlyInTheFullComposition)
{
    Scene s;
    s.lines = {makeLine(1, kRed, 10, 4)};
    s.segments = {seg({0, 0}, {100, 0}, 1, 0, false)};
    EXPECT_EQ(countOps(compose(s), [](const SpyOp& op) { return isCasing(op, 14); }), 0);
    EXPECT_EQ(countOps(compose(s, Routine::paddingOnly), [](const SpyOp& op) { return isCasing(op, 14); }), 1);
}

Scene dragged(bool wholeLine)
{
    Scene s;
    s.lines = {makeLine(1, kRed, 10, 4)};
    s.segments = {seg({0, 50}, {100, 50}), seg({100, 50}, {100, 150})};
    s.base.selectionDragPreviewOffset = Point(0, 30);
    s.base.movingLineIndices = std::make_shared<const IndexSet>(wholeLine ? IndexSet{0, 1} : IndexSet{0});
    s.base.movingNodePositions = std::make_shared<const PointSet>(
        wholeLine ? PointSet{Point(0, 50), Point(100, 50), Point(100, 150)} : PointSet{Point(0, 50), Point(100, 50)});
    return s;
}

TEST_F(LinesV2, DragShowsTheGhostUnderTheLayerAndTheMovingSegmentsTranslucent)
{
    const SpyDrawTarget spy = compose(dragged(false));
    const int layer = firstOp(spy, [](const SpyOp& op) { return op.name == "saveLayer"; });
    const int ghost = firstOp(spy, [](const SpyOp& op) { return strokesIn(op, 0xAA9AA0ABu); });
    const int ghostCasing = firstOp(spy, [](const SpyOp& op) { return isCasing(op, 14); });
    ASSERT_GE(ghost, 0);
    EXPECT_LT(ghostCasing, ghost);
    EXPECT_LT(ghost, layer);
    // The ghost stays at the old place.
    EXPECT_EQ(piecesOf(*spy.ops[static_cast<std::size_t>(ghost)].path), (std::vector<std::string>{"L 0,50>100,50"}));

    // The preview: a layer of alpha 0.58 inside the lines layer, stroked opaque at the new place.
    const auto layers = spy.opsNamed("saveLayer");
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1].paint->color.alpha(), withAlpha(Color(kRed), 0.58).alpha());
    bool movedOpaque = false;
    for (const SpyOp& op : spy.ops) {
        if (strokesIn(op, kRed) && op.depth == 2 && piecesOf(*op.path) == std::vector<std::string>{"L 0,80>100,80"})
            movedOpaque = true;
    }
    EXPECT_TRUE(movedOpaque);
}

TEST_F(LinesV2, ALineDraggedWholeShowsOnlyItsGhostAndItsPreview)
{
    const SpyDrawTarget spy = compose(dragged(true));
    // Inside the lines layer and outside the preview layer, nothing of the line's own colour.
    for (const SpyOp& op : spy.ops) {
        if (op.depth == 1 && op.name == "drawPath") {
            EXPECT_FALSE(strokesIn(op, kRed) && op.paint->blendMode == BlendMode::srcOver) << op.describe();
        }
    }
    EXPECT_EQ(spy.opsNamed("saveLayer").size(), 2u);

    // Moving segments left out without a ghost (no offset): drawn nowhere.
    Scene hidden = dragged(true);
    hidden.base.selectionDragPreviewOffset = Point();
    hidden.base.suppressMovingSegments = true;
    const CanvasPainterInputs in = hidden.inputs();
    EXPECT_FALSE(CanvasPainter(in).shouldDrawSegmentGhost());
    const SpyDrawTarget none = compose(hidden);
    EXPECT_EQ(countOps(none, [](const SpyOp& op) { return op.name == "drawPath"; }), 0);
}

// ---- Join seals ----

struct SealCase {
    const char* name;
    std::vector<SegmentPtr> segments;
    CornerRadiusMap radii;
    std::vector<Point> sealed;
    Point drag; // the corner at (50, 0) dragged by this much
};

// The seal draws of line 1 at z 0 in the scene (the drag applied or not), and the arguments one draw of the
// given corners has.
std::vector<SpyOp> sealDots(const Scene& s, bool applyPreviewOffset = true)
{
    const CanvasPainterInputs in = s.inputs();
    const CanvasPainter painter(in);
    const auto cache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    const SegmentsByLineZ groups = groupSegmentsByLineZ(*in.segments, nullptr);
    SpyDrawTarget spy;
    _drawJoinSealsForLineZ(painter, spy, *cache, 1, 0, Paint::stroke(Color(kRed), 10), {}, groups, applyPreviewOffset);
    return spy.opsNamed("drawPoints");
}
std::vector<double> sealArgs(const std::vector<Point>& sealed)
{
    std::vector<double> args{static_cast<double>(PointMode::points)};
    for (const Point& p : sealed) {
        args.push_back(p.x);
        args.push_back(p.y);
    }
    return args;
}

TEST_F(LinesV2, SealsOnlyLoneAngledCornersWithoutFillets)
{
    const JunctionKey corner = JunctionKey::make(Point(50, 0), Point(0, 0), Point(50, 50));
    const std::vector<SealCase> cases = {
        {"angled corner", {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50})}, {}, {Point(50, 0)}, {}},
        {"two corners, one call", {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50}), seg({50, 50}, {90, 60})}, {},
            {Point(50, 0), Point(50, 50)}, {}},
        {"another line ends near", {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50}), seg({50.5, 0}, {90, -40}, 2)}, {}, {}, {}},
        {"straight through", {seg({0, 0}, {50, 0}), seg({50, 0}, {100, 0})}, {}, {}, {}},
        {"doubling back", {seg({0, 0}, {50, 0}), seg({50, 0}, {20, 0})}, {}, {}, {}},
        {"fillet", {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50})}, {{corner, 5.0}}, {}, {}},
        {"radius below one", {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50})}, {{corner, 0.9}}, {Point(50, 0)}, {}},
        // A dragged corner's fillet is found where the corner is stored (as the path builder finds it, drawing
        // it at the new place): a seal there would stand out of the fillet's curve.
        {"dragged", {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50})}, {}, {Point(50, 20)}, {0, 20}},
        {"dragged fillet", {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50})}, {{corner, 5.0}}, {}, {0, 20}},
        {"dragged, radius below one", {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50})}, {{corner, 0.9}}, {Point(50, 20)},
            {0, 20}},
    };
    for (const SealCase& c : cases) {
        Scene s;
        s.lines = {makeLine(1, kRed), makeLine(2, kBlue)};
        s.segments = c.segments;
        s.radii = c.radii;
        if (!(c.drag == Point())) {
            s.base.selectionDragPreviewOffset = c.drag;
            s.base.movingNodePositions = std::make_shared<const PointSet>(PointSet{Point(50, 0)});
        }
        const auto dots = sealDots(s);
        if (c.sealed.empty()) {
            EXPECT_TRUE(dots.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(dots.size(), 1u) << c.name;
        EXPECT_EQ(dots[0].args, sealArgs(c.sealed)) << c.name;
        EXPECT_EQ(dots[0].paint->strokeCap, StrokeCap::round) << c.name;
        EXPECT_EQ(dots[0].paint->strokeJoin, StrokeJoin::miter) << c.name;
        EXPECT_EQ(dots[0].paint->strokeWidth, 10) << c.name;
    }
}

TEST_F(LinesV2, SealsFollowTheDraggedCorner)
{
    // The corner moves with the drag: sealed at its new place, and the ends left behind do not count.
    Scene s;
    s.lines = {makeLine(1, kRed)};
    s.segments = {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50}), seg({50, 20}, {90, 20}, 1, 3)};
    s.base.selectionDragPreviewOffset = Point(0, 20);
    s.base.movingNodePositions = std::make_shared<const PointSet>(PointSet{Point(50, 0)});
    // A third end (the z 3 segment) lies at the dragged corner: no seal.
    EXPECT_TRUE(sealDots(s).empty());
    const std::vector<SpyOp> still = sealDots(s, false);
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].args, (std::vector<double>{0, 50, 0}));
}

TEST_F(LinesV2, CasingsAndStrokesOfACompositionSealTheirOwnCorners)
{
    // Corner A (50, 0) stays; corner B (150, 0) loses a leg to the drag. The casing seals A only when both
    // legs have their casing; the ghost and the moving segment seal nothing.
    auto scene = [](bool padded, bool dragging) {
        Scene s;
        s.lines = {makeLine(1, kRed, 10, 4)};
        s.segments = {seg({0, 0}, {50, 0}), seg({50, 0}, {50, 50}, 1, 0, padded), seg({100, 0}, {150, 0}),
            seg({150, 0}, {150, 50})};
        if (dragging) {
            s.base.selectionDragPreviewOffset = Point(0, 10);
            s.base.movingLineIndices = std::make_shared<const IndexSet>(IndexSet{2});
            s.base.movingNodePositions = std::make_shared<const PointSet>(PointSet{Point(100, 0)});
        }
        return s;
    };
    const struct {
        const char* name;
        Scene scene;
        std::vector<std::string> seals;
    } cases[] = {
        {"both legs padded", scene(true, false), {"white 50,0", "white 150,0", "red 50,0", "red 150,0"}},
        {"a leg without casing", scene(false, false), {"white 150,0", "red 50,0", "red 150,0"}},
        {"dragging a leg of B", scene(true, true), {"white 50,0", "red 50,0"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seals;
        for (const SpyOp& op : compose(c.scene).opsNamed("drawPoints")) {
            const std::string colour = op.paint->color == Color(0xFFFFFFFFu) ? "white" : op.paint->color == Color(kRed) ? "red" : "other";
            for (std::size_t k = 1; k + 1 < op.args.size(); k += 2)
                seals.push_back(colour + " " + pt(Point(op.args[k], op.args[k + 1])));
        }
        EXPECT_EQ(seals, c.seals) << c.name;
    }
}

TEST_F(LinesV2, CollinearJunctions)
{
    EXPECT_FALSE(_isCollinearJunction({}));
    EXPECT_FALSE(_isCollinearJunction({Point(1, 0)}));
    EXPECT_TRUE(_isCollinearJunction({Point(1, 0), Point(-1, 0), Point(1, 0.0005)}));
    EXPECT_FALSE(_isCollinearJunction({Point(1, 0), Point(0, 1)}));
    EXPECT_FALSE(_isCollinearJunction({Point(1, 0), Point(-1, 0.002)}));
}

// ---- Styles ----

TEST_F(LinesV2, DoubleTrackLeavesAWhiteCoreAtItsCentre)
{
    Scene s;
    s.lines = {styledLine(1, kBlue, 14, 4, LineStyle::doubleTrack)};
    s.segments = {seg({0, 50}, {100, 50})};
    s.base = crossing().base;
    const QImage image = paintScene(s, QSize(100, 100));
    // The core is 4 wide: rows 48 to 51; the line 14: rows 43 to 56.
    for (int y : {48, 49, 50, 51})
        EXPECT_LE(channelDistance(image.pixel(50, y), qRgb(255, 255, 255)), 2) << y << " " << describe(image.pixel(50, y));
    for (int y : {44, 46, 47, 52, 53, 55})
        EXPECT_LE(channelDistance(image.pixel(50, y), qRgb(0, 0, 255)), 2) << y << " " << describe(image.pixel(50, y));
}

// A line whose two pieces meet end to end a third of the way down a pixel row: straight on or into a tangent
// arc, the first piece drawn the other way round, or the second on a higher level (drawn after its casing).
// The row where they meet shows as the rows above it, in every style.
TEST_F(LinesV2, PiecesGoingOnFromOneAnotherLeaveNoSeamWhereTheyMeet)
{
    const Point top(100.3, 10), join(100.3, 100.37), bottom(100.3, 190);
    const Point centre(140.3, 100.37), arcEnd(140.3, 140.37);
    struct Case {
        const char* name;
        bool arc;
        bool firstReversed;
        std::int64_t secondZ;
    };
    const Case cases[] = {
        {"straight on", false, false, 0},
        {"straight on from a piece drawn the other way", false, true, 0},
        {"straight on to a higher level", false, false, 1},
        {"into an arc", true, false, 0},
        {"into an arc from a piece drawn the other way", true, true, 0},
        {"into an arc on a higher level", true, false, 1},
    };
    for (const LineStyle style : {LineStyle::single, LineStyle::doubleTrack, LineStyle::road, LineStyle::dashed}) {
        for (const Case& c : cases) {
            Scene s;
            s.base = crossing().base;
            s.lines = {styledLine(1, 0xFF7D39E4u, 8, 4, style)};
            s.segments = {c.firstReversed ? seg(join, top) : seg(top, join),
                c.arc ? arc(join, arcEnd, centre, false, Ends{1, c.secondZ}) : seg(join, bottom, 1, c.secondZ)};
            ASSERT_GT(s.segments[1]->entryTangent().y, 0.999) << c.name;
            const QImage image = paintScene(s);
            // The line's colour either side of the dashes and cores, and the centre where no dash lies.
            std::vector<int> columns = {97, 103};
            if (style == LineStyle::single || style == LineStyle::doubleTrack)
                columns.push_back(100);
            for (int x : columns)
                EXPECT_LE(channelDistance(image.pixel(x, 100), image.pixel(x, 95)), 2)
                    << c.name << ", style " << static_cast<int>(style) << ", column " << x << ": "
                    << describe(image.pixel(x, 100)) << " against " << describe(image.pixel(x, 95));
        }
    }
}

TEST_F(LinesV2, DashesFillEachContourWithWholePeriods)
{
    struct Case {
        double length;
        std::vector<std::string> ops;
    };
    const std::vector<Case> cases = {
        {3, {}},
        {4, {"M 1,0", "L 3,0"}},
        {11.9, {"M 2.975,0", "L 8.925,0"}},
        {12, {"M 1.5,0", "L 4.5,0", "M 7.5,0", "L 10.5,0"}},
    };
    for (const Case& c : cases) {
        DrawPath path;
        path.moveTo(0, 0);
        path.lineTo(c.length, 0);
        EXPECT_EQ(opsOf(dashesOf(path)), c.ops) << c.length;
    }
    // Each contour on its own.
    DrawPath two;
    two.moveTo(0, 0);
    two.lineTo(4, 0);
    two.moveTo(0, 10);
    two.lineTo(3, 10);
    two.moveTo(0, 20);
    two.lineTo(4, 20);
    EXPECT_EQ(opsOf(dashesOf(two)), (std::vector<std::string>{"M 1,0", "L 3,0", "M 1,20", "L 3,20"}));
}

// The strokes drawStyledLine makes for one straight: "colour/width/cap/join", seals as "dots/width".
std::vector<std::string> styledStrokes(const MetroLinePtr& line, double opacity, const SegmentFilter& filter = {},
    const StyledLineOptions& options = {}, SpyDrawTarget* out = nullptr)
{
    Scene s;
    s.lines = {line};
    s.segments = {seg({0, 0}, {40, 0}), seg({40, 0}, {40, 40})};
    const CanvasPainterInputs in = s.inputs();
    const CanvasPainter painter(in);
    const auto cache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    const SegmentsByLineZ groups = groupSegmentsByLineZ(*in.segments, nullptr);
    LinesV2Call call;
    call.cache = cache.get();
    call.cullRect = Rect(-100, -100, 100, 100);
    call.segmentsByLineZ = &groups;
    SpyDrawTarget spy;
    drawStyledLine(painter, spy, call, *line, filter, opacity, 0, options);
    std::vector<std::string> out2;
    auto capName = [](StrokeCap c) { return c == StrokeCap::round ? "round" : c == StrokeCap::butt ? "butt" : "square"; };
    auto joinName = [](StrokeJoin j) { return j == StrokeJoin::round ? "round" : j == StrokeJoin::miter ? "miter" : "bevel"; };
    for (const SpyOp& op : spy.ops) {
        if (op.name == "drawPath" && op.paint->style == PaintStyle::stroke)
            out2.push_back(describe(op.paint->color.argb) + "/" + num(op.paint->strokeWidth) + "/" + capName(op.paint->strokeCap)
                + "/" + joinName(op.paint->strokeJoin));
        else if (op.name == "drawPoints")
            out2.push_back("dots/" + num(op.paint->strokeWidth));
        else if (op.name == "saveLayer")
            out2.push_back("layer/" + std::to_string(op.paint->color.alpha()));
        else if (op.name == "restore")
            out2.push_back("restore");
    }
    if (out)
        *out = spy;
    return out2;
}

TEST_F(LinesV2, StylesAsStrokesInlineAndOnCollectedPaths)
{
    const std::string blue = describe(0xFF0000FFu);
    const std::string white = describe(0xFFFFFFFFu);
    // Inline: butt ends and round joins, the ends and corners shaped by the builder; only the outer stroke sealed.
    EXPECT_EQ(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::single), 1),
        (std::vector<std::string>{blue + "/14/butt/round", "dots/14"}));
    EXPECT_EQ(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::doubleTrack), 1),
        (std::vector<std::string>{blue + "/14/butt/round", "dots/14", white + "/4/butt/round"}));
    EXPECT_EQ(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::road), 1),
        (std::vector<std::string>{blue + "/14/butt/round", "dots/14", white + "/7/butt/round", blue + "/2/round/miter"}));
    EXPECT_EQ(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::dashed), 1),
        (std::vector<std::string>{blue + "/14/butt/round", "dots/14", white + "/7/butt/round"}));
    // A colour override (the ghost) lays the casing first.
    StyledLineOptions ghost;
    ghost.colorOverride = Color(0xAA9AA0ABu);
    EXPECT_EQ(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::single), 1, {}, ghost),
        (std::vector<std::string>{white + "/18/butt/round", "dots/18", describe(0xAA9AA0ABu) + "/14/butt/round", "dots/14"}));
    // On a collected path: round ends and joins, miter for the dashes.
    const int alpha = withAlpha(Color(kBlue), 0.5).alpha();
    EXPECT_EQ(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::road), 0.5),
        (std::vector<std::string>{"layer/" + std::to_string(alpha), white + "/18/round/round", blue + "/14/round/round",
            white + "/7/round/round", blue + "/2/round/miter", "restore"}));
    EXPECT_EQ(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::dashed), 0.5),
        (std::vector<std::string>{"layer/" + std::to_string(alpha), white + "/18/round/round", blue + "/14/round/round",
            white + "/7/round/miter", "restore"}));
}

TEST_F(LinesV2, OpacityBelowTheThresholdOpensALayer)
{
    const MetroLinePtr line = styledLine(1, 0xC80000FFu, 10, 4, LineStyle::single);
    // 0.999 still inline, its alpha scaled.
    const auto inline999 = styledStrokes(line, 0.999);
    EXPECT_EQ(inline999.front(), describe(withOpacity(Color(0xC80000FFu), 0.999).argb) + "/10/butt/round");
    EXPECT_EQ(std::count_if(inline999.begin(), inline999.end(), [](const std::string& s) { return s.rfind("layer", 0) == 0; }), 0);
    const auto layered = styledStrokes(line, 0.998);
    EXPECT_EQ(layered.front(), "layer/" + std::to_string(withOpacity(Color(0xC80000FFu), 0.998).alpha()));
    // A translucent line colour at opacity 1: inline in that colour, no layer.
    EXPECT_EQ(styledStrokes(line, 1).front(), describe(0xC80000FFu) + "/10/butt/round");

    // _drawStyledPath with the same colour: a layer of its alpha, the strokes opaque.
    Scene s;
    s.lines = {line};
    const CanvasPainter painter(s.inputs());
    DrawPath path;
    path.moveTo(0, 0);
    path.lineTo(40, 0);
    SpyDrawTarget spy;
    _drawStyledPath(painter, spy, path, *line, Color(0xC80000FFu));
    ASSERT_EQ(spy.opsNamed("saveLayer").size(), 1u);
    EXPECT_EQ(spy.opsNamed("saveLayer")[0].paint->color.alpha(), 0xC8);
    EXPECT_EQ(spy.opsNamed("saveLayer")[0].args, (std::vector<double>{-18, -18, 58, 18}));
    EXPECT_TRUE(strokesIn(spy.opsNamed("drawPath")[1], 0xFF0000FFu));

    EXPECT_EQ(withOpacity(Color(0x80FF0000u), 1.5), Color(0x80FF0000u));
    EXPECT_EQ(withOpacity(Color(0xFFFF0000u), 0.5), withAlpha(Color(0xFFFF0000u), 0.5));
}

TEST_F(LinesV2, AnEmptyFilterDrawsNothingNotEvenTheCasing)
{
    const InsertionOrderedSet<int> none;
    StyledLineOptions ghost;
    ghost.colorOverride = Color(0xAA9AA0ABu);
    EXPECT_TRUE(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::road), 1, SegmentFilter{&none, nullptr}, ghost).empty());
    EXPECT_TRUE(styledStrokes(styledLine(1, kBlue, 14, 4, LineStyle::road), 0.5, SegmentFilter{&none, nullptr}).empty());
}

// ---- Stations ----

StationDataPtr stationOn(Point at, std::vector<std::int64_t> lines, StationState state = StationState::normal,
    double stretch = 0)
{
    auto station = std::make_shared<StationData>(*makeStation("st", at, std::move(lines)));
    station->stationState = state;
    station->stretchForward = stretch;
    return station;
}

TEST_F(LinesV2, StationsRedrawTheLinesInsideTheirFootprint)
{
    struct Case {
        const char* name;
        StationDataPtr station;
        const char* clip; // "", "clipRRect" or "clipPath"
    };
    const std::vector<Case> cases = {
        {"plain", stationOn({100, 100}, {1, 2}), "clipRRect"},
        {"stretched", stationOn({100, 100}, {1, 2}, StationState::normal, 12), "clipPath"},
        {"stretched interchange", stationOn({100, 100}, {1, 2}, StationState::interchange, 12), "clipPath"},
        {"off the lines", stationOn({30, 30}, {1}), ""},
    };
    for (const Case& c : cases) {
        Scene s = crossing();
        s.stations = {c.station};
        const SpyDrawTarget spy = compose(s);
        const int clip = firstOp(spy, [](const SpyOp& op) { return op.name == "clipRRect" || op.name == "clipPath"; });
        if (std::string(c.clip).empty()) {
            EXPECT_EQ(clip, -1) << c.name;
            continue;
        }
        ASSERT_GE(clip, 0) << c.name;
        EXPECT_EQ(spy.ops[static_cast<std::size_t>(clip)].name, c.clip) << c.name;
        // Both lines again, without casings or caps, after the clip.
        bool red = false, blue = false;
        for (std::size_t k = static_cast<std::size_t>(clip); k < spy.ops.size(); ++k) {
            const SpyOp& op = spy.ops[k];
            red = red || strokesIn(op, kRed);
            blue = blue || strokesIn(op, kBlue);
            EXPECT_FALSE(isCasing(op, 14)) << c.name;
            EXPECT_FALSE(op.name == "drawPath" && op.paint->style == PaintStyle::fill) << c.name;
        }
        EXPECT_TRUE(red && blue) << c.name;
    }
    // The rounded rectangle: ring grown by half the widest padding + 3 + 1 / scale.
    Scene s = crossing();
    s.stations = {stationOn({100, 100}, {1, 2})};
    const double ring = getStationRingGeometry(*s.stations[0], s.lines).ringSize;
    const auto clips = compose(s).opsNamed("clipRRect");
    ASSERT_EQ(clips.size(), 1u);
    const double margin = 0.5 * 4 + 3 + 1;
    EXPECT_DOUBLE_EQ(clips[0].args[0], 100 - ring / 2 - margin);
    EXPECT_DOUBLE_EQ(clips[0].args[4], 0.3 * ring + margin);

    // Without stations drawn there are no punch-outs and no redraw.
    s.base.drawStations = false;
    EXPECT_TRUE(compose(s).opsNamed("clipRRect").empty());
}

TEST_F(LinesV2, StationsRedrawOnlyWhereAHigherLevelOrATranslucentStrokeMeetsThem)
{
    // Two lines crossing at a station. On one level with opaque, still strokes the redraw would only paint
    // the same strokes over themselves; anything else keeps it.
    auto oneLevel = [](std::uint32_t upper) {
        Scene s = crossing(upper);
        s.segments = {seg({0, 100}, {200, 100}, 1, 0), seg({100, 0}, {100, 100}, 2, 0), seg({100, 100}, {100, 200}, 2, 0)};
        s.stations = {stationOn({100, 100}, {1, 2})};
        return s;
    };
    Scene twoLevels = crossing();
    twoLevels.stations = {stationOn({100, 100}, {1, 2})};
    Scene cornerElsewhere = oneLevel(kBlue);
    cornerElsewhere.segments.push_back(seg({200, 100}, {200, 200}, 1, 0));
    cornerElsewhere.radii[JunctionKey::make(Point(200, 100), Point(0, 100), Point(200, 200))] = 20.0;
    auto arcLevels = std::make_shared<JunctionZIndexMap>();
    arcLevels->set(JunctionKey::make(Point(200, 100), Point(0, 100), Point(200, 200)), 2);
    cornerElsewhere.base.arcZIndices = arcLevels;
    Scene dragging = oneLevel(kBlue);
    dragging.base.selectionDragPreviewOffset = Point(0, 1);
    dragging.base.movingLineIndices = std::make_shared<const IndexSet>(IndexSet{0});
    dragging.base.movingNodePositions = std::make_shared<const PointSet>(PointSet{Point(0, 100), Point(200, 100)});
    const struct {
        const char* name;
        Scene scene;
        bool redrawn;
    } cases[] = {
        {"one level, opaque", oneLevel(kBlue), false},
        {"one level, translucent", oneLevel(0x800000FFu), true},
        {"two levels", twoLevels, true},
        {"a corner moved to another level", cornerElsewhere, true},
        {"one level, dragged", dragging, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compose(c.scene).opsNamed("clipRRect").empty(), !c.redrawn) << c.name;

    // A ring smaller than a device pixel: the cut the redraw mends is a sliver of a pixel.
    const double ring = getStationRingGeometry(*twoLevels.stations[0], twoLevels.lines).ringSize;
    const struct {
        double scale;
        double pixelRatio;
        bool redrawn;
    } sizes[] = {{1.1 / ring, 1, true}, {0.9 / ring, 1, false}, {0.9 / ring, 2, true}};
    for (const auto& size : sizes) {
        Scene s = twoLevels;
        s.base.scale = size.scale;
        s.base.rasterPixelRatio = size.pixelRatio;
        EXPECT_EQ(compose(s).opsNamed("clipRRect").empty(), !size.redrawn) << size.scale * ring << " px";
    }

    // Skipped, the station leaves the pixels of the lines exactly as they are without it.
    Scene without = oneLevel(kBlue);
    without.stations.clear();
    const QImage skipped = paintScene(oneLevel(kBlue));
    const QImage plain = paintScene(without);
    EXPECT_EQ(skipped, plain);
}

TEST_F(LinesV2, PunchoutTestRejectsByBoxesThenMeasuresTheDrawnShape)
{
    Scene s;
    s.lines = {makeLine(1, kRed, 10, 4)};
    const CanvasPainter painter(s.inputs());
    const Rect ring(-5, -5, 5, 5);
    struct Case {
        const char* name;
        SegmentPtr segment;
        bool hit;
    };
    // Threshold: 5 + 5 + 1 = 11 from the centre; the box test grows the segment by 5 + 4 + 2 and the ring by 10.
    const std::vector<Case> cases = {
        {"through", seg({-50, 0}, {50, 0}), true},
        {"within the threshold", seg({-50, 10.9}, {50, 10.9}), true},
        {"beyond the threshold", seg({-50, 11.5}, {50, 11.5}), false},
        // The boxes only touch (15 + 11 = 26): rejected although the distance would pass a looser test.
        {"boxes touching", seg({26, -50}, {26, 50}), false},
        // An arc whose chord lies 20 away while its curve runs through the station; the same ends turning
        // the other way take the long way round, far from it.
        {"arc through", arc({-40, 20}, {40, 20}, {0, 50}, true), true},
        {"arc turning away", arc({-40, 20}, {40, 20}, {0, 50}, false), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_segmentIntersectsStationPunchout(painter, *c.segment, Point(), ring, 10), c.hit) << c.name;
}

// ---- The punch-out cache ----

TEST_F(LinesV2, DirectFramesNeverStorePunchoutsTilesKeepThemUnderTheKey)
{
    Scene s = crossing();
    s.stations = {stationOn({100, 100}, {1, 2})};
    compose(s);
    EXPECT_EQ(stationPunchoutCacheSize(), 0u);
    compose(s, Routine::lines, Rect(0, 0, 512, 512), V2TileKey{0, 0});
    compose(s, Routine::lines, Rect(0, 0, 512, 512), V2TileKey{1, 0});
    EXPECT_EQ(stationPunchoutCacheSize(), 2u);
    // A new drag step changes the key: every tile is dropped.
    s.base.selectionDragPreviewOffset = Point(1, 0);
    compose(s, Routine::lines, Rect(0, 0, 512, 512), V2TileKey{0, 0});
    EXPECT_EQ(stationPunchoutCacheSize(), 1u);
    clearStationPunchoutCache();
    EXPECT_EQ(stationPunchoutCacheSize(), 0u);
}

TEST_F(LinesV2, PunchoutCacheDropsTheFirstTileBeyond2500)
{
    Scene s;
    // Translucent, so that the station is redrawn and shows its punch-outs were found.
    s.lines = {makeLine(1, 0x80FF0000u)};
    s.segments = {seg({0, 0}, {10, 0})};
    s.stations = {stationOn({5, 0}, {1})};
    const CanvasPainterInputs in = s.inputs();
    const CanvasPainter painter(in);
    const auto cache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    const SegmentsByLineZ groups = groupSegmentsByLineZ(*in.segments, nullptr);
    const std::vector<int> stations{0};
    LinesV2Call call;
    call.cache = cache.get();
    call.cullRect = Rect(0, 0, 20, 20);
    call.segmentsByLineZ = &groups;
    call.stationIndices = &stations;
    auto drawTile = [&](int x) {
        call.tileKey = V2TileKey{x, 0};
        SpyDrawTarget spy;
        _drawLinesV2(painter, spy, call);
        return spy;
    };
    for (int x = 0; x < 2501; ++x)
        drawTile(x);
    EXPECT_EQ(stationPunchoutCacheSize(), 2500u);
    // Tile 0 was dropped and is built again (its redraw still happens), pushing out tile 1.
    EXPECT_FALSE(drawTile(0).opsNamed("clipRRect").empty());
    EXPECT_EQ(stationPunchoutCacheSize(), 2500u);
}

// ---- Frames on screen follow the view ----

TEST_F(LinesV2, SegmentsFarOutsideTheViewAreNeverVisited)
{
    Scene near = crossing();
    near.lines.push_back(makeLine(3, 0xFF00AA00u));
    near.lines.push_back(makeLine(4, 0xFF00AAAAu));
    Scene far = near;
    for (int k = 0; k < 20000; ++k) {
        const double x = 50000 + (k % 200) * 40.0;
        const double y = 50000 + (k / 200) * 40.0;
        far.segments.push_back(seg({x, y}, {x + 30, y}, 3 + k % 2, k % 3));
    }
    auto counts = [](const Scene& scene) {
        RenderDebugProbe::instance().setEnabled(true);
        RenderDebugProbe::instance().reset();
        paintScene(scene);
        const RenderProbeSnapshot snap = RenderDebugProbe::instance().snapshot();
        RenderDebugProbe::instance().setEnabled(false);
        return std::make_pair(snap.segmentsDrawn, snap.segmentsCulled);
    };
    const auto before = counts(near);
    EXPECT_GT(before.first, 0);
    EXPECT_EQ(counts(far), before);

    // An export painted on pixels (a capture of a box of the map) leaves them out too.
    far.base.isExport = true;
    near.base.isExport = true;
    EXPECT_EQ(counts(far), counts(near));
}

// An export of a box of the map (the assistant's capture) composes only the segments near the box, and draws
// there what the export of the whole map draws: dashes laid along the whole line, parallel lines, a fillet
// and a casing from a segment wholly outside the box, a cap and a station ring reaching over its edge.
TEST_F(LinesV2, AnExportOfABoxDrawsWhatTheWholeExportDrawsThere)
{
    ExportDocument d;
    d.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{
        styledLine(1, kRed, 6, 5, LineStyle::dashed), styledLine(2, kBlue, 6, 5, LineStyle::single),
        styledLine(3, 0xFF00AA00u, 6, 5, LineStyle::doubleTrack), styledLine(4, 0xFFAA00AAu, 8, 5, LineStyle::road),
        styledLine(5, 0xFF808000u, 6, 5, LineStyle::single)});
    const std::vector<SegmentPtr> segments = {
        seg({-200, 30}, {60, 30}, 1),     // dashed, across the left edge
        seg({30, -150}, {30, 250}, 2),    // two lines side by side across the top and bottom
        seg({42, -150}, {42, 250}, 3),
        seg({70, 80}, {102, 80}, 4),      // a corner just beyond the right edge: its fillet and the stroke of
        seg({102, 80}, {102, -150}, 4),   // the segment wholly outside reach in
        seg({-80, 60}, {-2, 60}, 5),      // a terminus cap just beyond the left edge
    };
    d.segments = std::make_shared<const std::vector<SegmentPtr>>(segments);
    d.stations = std::make_shared<const std::vector<StationDataPtr>>(
        std::vector<StationDataPtr>{stationOn({30, -8}, {2}, StationState::interchange)});
    d.cornerRadii = std::make_shared<const CornerRadiusMap>(buildEffectiveCornerRadii(segments));
    d.canvasUnbounded = true;
    constexpr double scale = 2;
    auto paint = [&](QSize size, Point offset) {
        CanvasPainterInputs in = exportPainterInputs(d, nullptr, offset, scale);
        in.showWatermark = false;
        QImage image = whiteImage(size.width(), size.height());
        QPainterCanvas canvas(image);
        CanvasPainter(in).paint(canvas, QSizeF(size));
        return image;
    };
    // The box (0, 0)-(100, 100), and the whole map with the box at (500, 500).
    const QImage box = paint(QSize(200, 200), Point(0, 0));
    const QImage whole = paint(QSize(1200, 1200), Point(500, 500)).copy(500, 500, 200, 200);
    EXPECT_EQ(maxImageDistance(box, whole), 0);
    // Each piece reaching in shows (pixels: the dashed line off its centre, the two side by side, the
    // segment beyond the edge, the cap).
    for (const QPoint at : {QPoint(1, 64), QPoint(60, 0), QPoint(88, 0), QPoint(197, 100), QPoint(1, 120)})
        EXPECT_GT(channelDistance(box.pixel(at), qRgb(255, 255, 255)), 20) << at.x() << "," << at.y();
}

// Stations whose place lies beyond the view while what they redraw reaches into it: a frame on screen takes
// its stations from the index, and draws what a frame visiting every station draws.
TEST_F(LinesV2, StationsReachingIntoTheViewFromBeyondItAreRedrawn)
{
    auto stretchedOn = [](Point at, double stretch) {
        auto st = std::make_shared<StationData>(*stationOn(at, {1}, StationState::interchange));
        st->stretchTanForward = stretch;
        st->stretchTanBackward = stretch;
        return StationDataPtr(st);
    };
    const struct {
        const char* name;
        StationDataPtr station;
        Point dragOffset; // the station selected and shown moved by it when not zero
    } cases[] = {
        {"ring over the view's edge", stationOn({110, 100}, {1, 2}), {}},
        {"stretched from beyond the view", stretchedOn({1000, 100}, 950), {}},
        {"dragged into the view", stationOn({400, 100}, {1, 2}), {-300, 0}},
    };
    const Rect cull(0, 0, 104, 200);
    for (const auto& c : cases) {
        Scene s = crossing();
        s.segments[0] = seg({0, 100}, {2000, 100}, 1, 0);
        s.stations = {c.station};
        if (!(c.dragOffset == Point())) {
            s.base.selectionDragPreviewOffset = c.dragOffset;
            s.base.selectedStations = std::make_shared<const IndexSet>(IndexSet{0});
        }
        auto draw = [&](const Scene& scene, bool onScreen) {
            const CanvasPainterInputs in = scene.inputs();
            const CanvasPainter painter(in);
            const auto cache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
            std::vector<int> stations(in.stations->size());
            for (std::size_t i = 0; i < stations.size(); ++i)
                stations[i] = static_cast<int>(i);
            LinesV2Call call;
            call.cache = cache.get();
            call.cullRect = cull;
            call.stationIndices = &stations;
            call.view = onScreen ? &segmentViewIndexFor(*in.segments) : nullptr;
            call.everyStation = onScreen;
            const SegmentsByLineZ groups = groupSegmentsInView(painter, call.view, cull, nullptr, *cache);
            call.segmentsByLineZ = &groups;
            QImage image = whiteImage(200, 200);
            QPainterCanvas canvas(image);
            CanvasDrawTarget target(canvas);
            target.clipRect(cull);
            _drawLinesV2PaddingOnly(painter, target, call);
            _drawLinesV2(painter, target, call);
            return image;
        };
        const QImage everyStation = draw(s, false);
        EXPECT_LE(maxImageDistance(draw(s, true), everyStation), 1) << c.name;
        // The station's redraw shows in the view.
        Scene without = s;
        without.stations.clear();
        EXPECT_GT(maxImageDistance(draw(without, false), everyStation), 50) << c.name;
    }
}

TEST_F(LinesV2, ADragIntoTheViewDrawsTheMovedSegmentThere)
{
    // The segment lies far away and is dragged into the view: drawn although the index files it far away.
    Scene s;
    s.lines = {makeLine(1, kRed, 10, 4)};
    s.segments = {seg({5000, 50}, {5100, 50})};
    s.base = crossing().base;
    s.base.suppressMovingSegments = false;
    s.base.selectionDragPreviewOffset = Point(-5000, 0);
    s.base.movingLineIndices = std::make_shared<const IndexSet>(IndexSet{0});
    s.base.movingNodePositions = std::make_shared<const PointSet>(PointSet{Point(5000, 50), Point(5100, 50)});
    s.base.renderPass = CanvasRenderPass::dynamicLayer;
    s.base.drawSelectionDragLinesInDynamic = true;
    const QImage image = paintScene(s);
    // The 0.58 preview of red over white.
    const QRgb at = image.pixel(50, 50);
    EXPECT_LE(channelDistance(at, qRgb(255, 107, 107)), 4) << describe(at);
}

} // namespace


namespace {

// A part of the small generated map drawn from the whole document and from the segments near the view
// (with joins only at their ends and the stations' own neighbourhoods): the same pixels.
TEST_F(LinesV2, TheViewsSegmentsDrawWhatTheWholeDocumentDraws)
{
    const MapSerialisationData map = MapSerialisation::fromJson(bench::generateMapEnvelope(bench::MapSize::Small));
    CanvasPainterInputs in;
    in.segments = std::make_shared<const std::vector<SegmentPtr>>(map.segments);
    // Every style, so that dashes running out of the view are laid as along the whole line.
    std::vector<MetroLinePtr> lines;
    const LineStyle styles[] = {LineStyle::dashed, LineStyle::road, LineStyle::doubleTrack, LineStyle::single};
    for (std::size_t k = 0; k < map.metroLines.size(); ++k) {
        MetroLine::Changes change;
        change.style = styles[k % 4];
        lines.push_back(map.metroLines[k]->copyWith(change));
    }
    in.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(lines);
    in.stations = std::make_shared<const std::vector<StationDataPtr>>(map.stations);
    in.cornerRadii = std::make_shared<const CornerRadiusMap>(buildEffectiveCornerRadii(map.segments));
    in.arcZIndices = std::make_shared<const JunctionZIndexMap>(map.arcZIndices);
    in.stubZIndices = std::make_shared<const StubZIndexMap>(map.stubZIndices);
    in.scale = 3;
    const CanvasPainter painter(in);
    const auto cache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    const Point focus = (*in.stations)[0]->position;
    const QSize size(480, 320);
    const Rect cull(focus.x - size.width() / 6.0, focus.y - size.height() / 6.0, focus.x + size.width() / 6.0,
        focus.y + size.height() / 6.0);
    std::vector<int> stations(in.stations->size());
    for (std::size_t i = 0; i < stations.size(); ++i)
        stations[i] = static_cast<int>(i);

    auto draw = [&](bool view) {
        LinesV2Call call;
        call.cache = cache.get();
        call.cullRect = cull;
        call.stationIndices = &stations;
        call.view = view ? &segmentViewIndexFor(*in.segments) : nullptr;
        const SegmentsByLineZ groups = groupSegmentsInView(painter, call.view, cull, nullptr, *cache);
        call.segmentsByLineZ = &groups;
        QImage image = whiteImage(size.width(), size.height());
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        target.translate(size.width() / 2.0, size.height() / 2.0);
        target.scale(in.scale, in.scale);
        target.translate(-focus.x, -focus.y);
        target.clipRect(cull);
        _drawLinesV2PaddingOnly(painter, target, call);
        _drawLinesV2(painter, target, call);
        return image;
    };
    const QImage whole = draw(false);
    const QImage near = draw(true);
    EXPECT_LE(maxImageDistance(whole, near), 1);
    // Something was drawn.
    EXPECT_GT(maxImageDistance(whole, whiteImage(size.width(), size.height())), 100);
}

} // namespace

