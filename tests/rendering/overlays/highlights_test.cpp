/*
 * Runs the overlay drawing passes on small hand-built maps and checks what they emit. A test
 * builds painter inputs with overlayInputs, changes the fields it is about, then wraps them in a
 * CanvasPainter and passes a frame from frameFor to the pass. Most tests draw into a SpyDrawTarget
 * and compare the recorded operations with numbers worked out by hand. The stamping and culling
 * tests paint real images instead and compare pixels, since their two ways of drawing may differ
 * in operations but not in the result. The inputs must be final before frameFor is called, because
 * it builds the line cache from them.
 */
#include "rendering/overlays/highlights.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/pixel_support.h"

#include "models/functions/station_metrics.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/line_fixtures.h"
#include "rendering/lines/lines.h"
#include "rendering/painter_test_support.h"
#include "rendering/program_painter_hooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vel;
using namespace vel::testing;

namespace {

constexpr double kPi = std::numbers::pi;

CanvasPainterInputs overlayInputs(std::vector<SegmentPtr> segments, double scale = 1)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u, 10, 6),
                                                                            makeLine(2, 0xFF0019A8u, 4)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(segments));
    in.scale = scale;
    in.canvasUnbounded = true;
    return in;
}

// The frame spans 1000 units either side of the origin, which contains the geometry used here, so
// nothing is culled unless a test narrows frame.active. The index and radius maps are dereferenced
// without a check and must not be null.
PaintFrame frameFor(const CanvasPainterInputs& in)
{
    PaintFrame frame;
    frame.visible = Rect(-1000, -1000, 1000, 1000);
    frame.active = frame.visible;
    frame.occluder = frame.visible;
    frame.lineCache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    return frame;
}

// The rings of the targets: drawCircle strokes, and the dashed rings' arcs.
struct Targets {
    std::vector<SpyOp> rings;
    std::vector<AddArcOp> dashes;
    std::size_t shadows = 0;
};

// Sorts recorded operations by how a target is built: a selected node has a stroked circle, an
// idle one has arcs inside a path, and both have one shadow image. Counting shadows therefore
// counts targets whatever their state.
Targets targetsOf(const SpyDrawTarget& spy)
{
    Targets out;
    for (const SpyOp& op : spy.ops) {
        // The name is tested first because the paint is read through a pointer, and not every
        // recorded operation needs to carry one. Filled circles are the centre dots and are left
        // out.
        if (op.name == "drawCircle" && op.paint->style == PaintStyle::stroke)
            out.rings.push_back(op);
        if (op.name == "drawImageRect")
            ++out.shadows;
        if (op.name == "drawPath") {
            for (const DrawPathOp& p : op.path->ops()) {
                if (const auto* arc = std::get_if<AddArcOp>(&p))
                    out.dashes.push_back(*arc);
            }
        }
    }
    return out;
}

// A canvas target that does not offer its raw canvas: the vector form of what draws only on screen.
class VectorTarget final : public DrawTarget {
public:
    explicit VectorTarget(Canvas& canvas) : inner_(canvas) {}
    void save() override { inner_.save(); }
    void saveLayer(const Rect& b, const Paint& p) override { inner_.saveLayer(b, p); }
    void restore() override { inner_.restore(); }
    void translate(double dx, double dy) override { inner_.translate(dx, dy); }
    void scale(double sx, double sy) override { inner_.scale(sx, sy); }
    void rotate(double r) override { inner_.rotate(r); }
    void clipRect(const Rect& r) override { inner_.clipRect(r); }
    void clipRRect(const RRect& r) override { inner_.clipRRect(r); }
    void clipPath(const QPainterPath& p) override { inner_.clipPath(p); }
    void drawLine(Point a, Point b, const Paint& p) override { inner_.drawLine(a, b, p); }
    void drawRect(const Rect& r, const Paint& p) override { inner_.drawRect(r, p); }
    void drawRRect(const RRect& r, const Paint& p) override { inner_.drawRRect(r, p); }
    void drawCircle(Point c, double r, const Paint& p) override { inner_.drawCircle(c, r, p); }
    void drawPath(const DrawPath& path, const Paint& p) override { inner_.drawPath(path, p); }
    void drawPoints(PointMode m, const std::vector<Point>& pts, const Paint& p) override { inner_.drawPoints(m, pts, p); }
    void drawImageRect(const QImage& i, const Rect& s, const Rect& d, const Paint& p) override { inner_.drawImageRect(i, s, d, p); }
    void drawGlyphEffect(Color c, const Rect& d, const QImage& b, const Rect& s) override { inner_.drawGlyphEffect(c, d, b, s); }
    void drawLabel(Point o, const TextSpan& t, const LabelOptions& l) override { inner_.drawLabel(o, t, l); }
    // Answered here rather than forwarded, so shader support is not what separates the two routes.
    bool supportsShaders() const override { return true; }

private:
    CanvasDrawTarget inner_;
};

class Highlights : public PainterTest {};

TEST_F(Highlights, StampedTargetsMatchTheDrawnOnes)
{
    // The zooms cover sizes held constant on screen (0.5), the boundary (1) and sizes that grow
    // with the map (2.5). At 2.5 the right node lands at x = 300, which still fits the 320 pixel
    // wide image.
    for (double zoom : {0.5, 1.0, 2.5}) {
        CanvasPainterInputs in = overlayInputs({makeStraight("a", Point(20, 20), Point(120, 20))}, zoom);
        in.nodeTargetDashPhase = 0.7;
        const CanvasPainter painter(in);
        const auto paint = [&](bool stamped) {
            QImage image = clearImage(320, 120);
            QPainterCanvas canvas(image);
            std::unique_ptr<DrawTarget> target;
            // The target type is the one difference between the two images; transform, inputs and
            // frame are the same.
            if (stamped)
                target = std::make_unique<CanvasDrawTarget>(canvas);
            else
                target = std::make_unique<VectorTarget>(canvas);
            target->save();
            target->scale(zoom, zoom);
            _drawSelectNodeTargets(painter, *target, frameFor(in));
            target->restore();
            return image;
        };
        const QImage stamped = paint(true);
        const QImage drawn = paint(false);
        // Dashes and dot in their colours, within a pixel's rounding of the drawn ones.
        int far = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                far += channelDistance(stamped.pixel(x, y), drawn.pixel(x, y)) > 96;
        }
        // Antialiased dash edges may round differently, so up to 39 strongly differing pixels are
        // accepted out of 38400. A missing or misplaced ring would be expected to exceed that.
        EXPECT_LT(far, 40) << zoom;
        // The node at (20, 20) maps to device (50, 50) at zoom 2.5. The dot is a flat area away
        // from any edge, so a much tighter limit applies there than for the whole image.
        const QPoint dot(qRound(20 * zoom), qRound(20 * zoom));
        EXPECT_LE(channelDistance(stamped.pixel(dot), drawn.pixel(dot)), 8) << zoom;
        // Two blank images would pass the comparisons above, so this requires that the dot was
        // really painted.
        EXPECT_GT(qAlpha(stamped.pixel(dot)), 200) << zoom;
    }
}

// Targets are culled to the view by a grid for a small view and node by node for a wide one; either way a
// target just outside the view whose shadow reaches in is still drawn, and the pixels in the view are those
// of drawing every target.
TEST_F(Highlights, CulledTargetsLeaveTheViewAsDrawingThemAll)
{
    // 900 short segments give 1800 distinct nodes: starts lie at y = 20 * row and ends 7 below, so
    // no two coincide. The shift by row % 3 keeps the columns from lining up exactly, so view
    // edges cut through targets at varying offsets.
    std::vector<SegmentPtr> lattice;
    for (int row = 0; row < 30; ++row) {
        for (int col = 0; col < 30; ++col) {
            const Point a(col * 20.0 + (row % 3), row * 20.0);
            lattice.push_back(makeStraight("s" + std::to_string(row) + "_" + std::to_string(col), a, a + Point(13, 7)));
        }
    }
    const struct {
        const char* name;
        Rect view;
    } cases[] = {{"small view", Rect(203, 197, 291, 305)}, {"wide view", Rect(-40, 5, 560, 588)}};
    for (const double zoom : {1.0, 0.5}) {
        CanvasPainterInputs in = overlayInputs(lattice, zoom);
        in.nodeTargetDashPhase = 0.4;
        const CanvasPainter painter(in);
        const auto paint = [&](const Rect& active) {
            QImage image = clearImage(660, 660);
            QPainterCanvas canvas(image);
            CanvasDrawTarget target(canvas);
            target.translate(50, 50);
            target.scale(zoom, zoom);
            PaintFrame frame = frameFor(in);
            // Only the active rectangle changes between runs. The canvas is not clipped to it, so
            // a target kept by the culling is painted whole, even where it sticks out of the view.
            frame.active = active;
            _drawSelectNodeTargets(painter, target, frame);
            return image;
        };
        // This rectangle contains the whole lattice, so the image serves as the unculled
        // reference.
        const QImage all = paint(Rect(-1000, -1000, 1000, 1000));
        for (const auto& c : cases) {
            const QImage culled = paint(c.view);
            // Maps the view to pixels with the same offset of 50 and the same zoom as the
            // painting. For the small view at zoom 1, left 203 becomes 253 and the width stays 88.
            // QRect::right() and bottom() are the last pixels inside, hence the inclusive loops
            // below.
            const QRect device(static_cast<int>(50 + c.view.left * zoom), static_cast<int>(50 + c.view.top * zoom),
                static_cast<int>(c.view.width() * zoom), static_cast<int>(c.view.height() * zoom));
            int differing = 0;
            int inked = 0;
            for (int y = std::max(0, device.top()); y <= std::min(659, device.bottom()); ++y) {
                for (int x = std::max(0, device.left()); x <= std::min(659, device.right()); ++x) {
                    // Exact equality is required because both images come from the same route; a
                    // target dropped although its shadow reaches the view shows up here.
                    differing += culled.pixel(x, y) != all.pixel(x, y);
                    // Counts painted pixels in the reference, so that an empty view can't make the
                    // comparison pass trivially.
                    inked += qAlpha(all.pixel(x, y)) != 0;
                }
            }
            EXPECT_EQ(differing, 0) << c.name << " at zoom " << zoom;
            EXPECT_GT(inked, 0) << c.name;
            // The culling did leave targets out.
            EXPECT_NE(culled, all) << c.name;
        }
    }
}

TEST_F(Highlights, NodeTargetsOnlyForTheSelectToolOutsideExports)
{
    const std::vector<SegmentPtr> segments{makeStraight("a", Point(0, 0), Point(100, 0))};
    // The segment has two ends and so two targets. The other rows change one condition each, the
    // tool or the export flag, so a failure points at the condition that broke.
    const struct {
        MapTool tool;
        bool isExport;
        std::size_t targets;
    } cases[] = {{MapTool::select, false, 2}, {MapTool::line, false, 0}, {MapTool::select, true, 0}};
    for (const auto& c : cases) {
        CanvasPainterInputs in = overlayInputs(segments);
        in.tool = c.tool;
        in.isExport = c.isExport;
        SpyDrawTarget spy;
        _drawSelectNodeTargets(CanvasPainter(in), spy, frameFor(in));
        EXPECT_EQ(targetsOf(spy).shadows, c.targets);
    }
}

TEST_F(Highlights, NoTargetOnAStationOrALoneBiarcEnd)
{
    // Three nodes, three outcomes: (0, 0) is covered by a station, (200, 50) is touched by the
    // biarc alone, and (100, 0) is shared by the biarc and the straight segment. The straight end
    // is what earns the last one a target.
    CanvasPainterInputs in = overlayInputs({makeStraight("a", Point(0, 0), Point(100, 0)),
                                            linetest::biarc(Point(100, 0), Point(200, 50), Point(1, 0), Point(0, 1))});
    in.stations = std::make_shared<std::vector<StationDataPtr>>(std::vector{makeStation("st", Point(0, 0))});
    SpyDrawTarget spy;
    _drawSelectNodeTargets(CanvasPainter(in), spy, frameFor(in));
    const Targets t = targetsOf(spy);
    ASSERT_EQ(t.shadows, 1u) << "only (100, 0)";
    // The centre dot is the last circle drawn for a target, here with radius 4.6 at zoom 1.
    EXPECT_EQ(spy.opsNamed("drawCircle").back().args, (std::vector<double>{100, 0, 4.6}));
}

TEST_F(Highlights, TargetsKeepTheirScreenSizeZoomedOutAndGrowZoomedIn)
{
    // With k = 1 / zoom below zoom 1 and k = 1 from there on, the base ring is 7.6 * k. Selection
    // adds 0.9 * p * k, where p pulses with the phase: 0.5 at phase 0 and 1 at pi / 2. At zoom 0.5
    // and phase 0 that makes 15.2 + 0.9 * 0.5 * 2 = 16.1 map units.
    const struct {
        double zoom;
        double phase;
        bool selected;
        double ring;
    } cases[] = {
        {0.5, 0, true, 15.2 + 0.9}, // k = 2, p = 0.5 at phase 0
        {2, 0, true, 7.6 + 0.45},
        {2, kPi / 2, true, 7.6 + 0.9},
        {2, 0, false, 7.6},
        {0.5, 0, false, 15.2},
    };
    for (const auto& c : cases) {
        CanvasPainterInputs in = overlayInputs({makeStraight("a", Point(0, 0), Point(100, 0))}, c.zoom);
        in.nodeTargetDashPhase = c.phase;
        // Both nodes are selected, so each gets a solid ring and the rings can be counted. Without
        // a selection the same nodes get dashes instead.
        if (c.selected) {
            auto nodes = std::make_shared<PointSet>();
            nodes->insert(Point(0, 0));
            nodes->insert(Point(100, 0));
            in.selectedNodes = nodes;
        }
        SpyDrawTarget spy;
        _drawSelectNodeTargets(CanvasPainter(in), spy, frameFor(in));
        const Targets t = targetsOf(spy);
        const double k = c.zoom >= 1 ? 1 : 1 / c.zoom;
        if (c.selected) {
            ASSERT_EQ(t.rings.size(), 2u);
            EXPECT_NEAR(t.rings[0].args[2], c.ring, 1e-9) << c.zoom;
            EXPECT_EQ(t.rings[0].paint->strokeWidth, 3 * k);
        } else {
            // Two targets with six dashes each. The first target is centred on x = 0, so the right
            // side of its arc's rectangle equals the ring radius.
            ASSERT_EQ(t.dashes.size(), 12u);
            EXPECT_NEAR(t.dashes[0].rect.right, c.ring, 1e-9) << c.zoom;
        }
    }
}

TEST_F(Highlights, IdleDashesTurnWithThePhase)
{
    CanvasPainterInputs in = overlayInputs({makeStraight("a", Point(0, 0), Point(100, 0))}, 2);
    // The phase comes from the notifier here while nodeTargetDashPhase is left alone, which shows
    // that the pass reads the live value when one is supplied.
    in.dashPhaseListenable = std::make_shared<DoubleNotifier>(kPi / 2);
    SpyDrawTarget spy;
    _drawSelectNodeTargets(CanvasPainter(in), spy, frameFor(in));
    const Targets t = targetsOf(spy);
    ASSERT_EQ(t.dashes.size(), 12u);
    // The first six arcs belong to one target. They start 60 degrees apart from 30 degrees on, and
    // each sweeps about 39 degrees, leaving gaps of about 21. An arc that continued the previous
    // one would draw a line across the gap.
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(t.dashes[static_cast<std::size_t>(i)].startAngle, kPi / 6 + i * kPi / 3, 1e-12) << i;
        EXPECT_EQ(t.dashes[static_cast<std::size_t>(i)].sweepAngle, 0.6806784082777885);
        EXPECT_FALSE(t.dashes[static_cast<std::size_t>(i)].continues) << "open arcs";
    }
}

TEST_F(Highlights, TheShadowSpriteIsMadeOncePerScale)
{
    const QImage a = nodeTargetShadowSprite(1, 2);
    const QImage b = nodeTargetShadowSprite(1, 2);
    // Equal cache keys mean that both images share the same pixel data, so the second call
    // returned the stored sprite rather than an identical new one.
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    // Black at 0.3 over the disc, blurred: the middle keeps 1 - exp(-r^2 / 2 sigma^2) of it.
    const QRgb centre = a.pixel(a.width() / 2, a.height() / 2);
    // For radius 5.2 and sigma 3.2 the exponent is about -1.32, so the centre keeps 0.73 of 76.5,
    // an alpha of about 56. The tolerance of 3 leaves room for a blur done in whole pixels and 8
    // bit channels.
    EXPECT_NEAR(qAlpha(centre), 0.3 * 255 * (1 - std::exp(-(5.2 * 5.2) / (2 * 3.2 * 3.2))), 3);
    EXPECT_EQ(qRed(centre), 0);
    // The blur must have faded out by the sprite's border, otherwise the stamped shadow would show
    // a straight cut edge.
    EXPECT_LT(qAlpha(a.pixel(0, a.height() / 2)), 3);
}

// The stub runs from a towards b, and each fillet at a trims it by some length. The highlight
// covers the stretch between the smallest and the largest trim. At these right angles the trim
// equals the radius, so radii 5 and 12 give x = 105 to 112. A segment going straight through
// counts as a trim of 0.
TEST_F(Highlights, StubHighlightBetweenTheCornerTrims)
{
    const Point a(100, 100);
    const Point b(140, 100);
    const struct Case {
        const char* name;
        std::vector<std::pair<Point, double>> corners; // other neighbour, radius
        bool straightThrough;
        // Empty means that nothing is drawn, as when a single corner leaves no second trim to span
        // to. That differs from the last case, whose span has zero length but is still drawn, and
        // whose round cap makes it a dot.
        std::optional<std::pair<double, double>> span; // x range of the highlight
    } cases[] = {
        {"two corners", {{Point(100, 60), 5}, {Point(100, 140), 12}}, false, std::pair{105.0, 112.0}},
        {"one corner", {{Point(100, 60), 5}}, false, std::nullopt},
        {"one corner, straight through", {{Point(100, 60), 5}}, true, std::pair{100.0, 105.0}},
        {"straight through, no fillet", {}, true, std::pair{100.0, 100.0}},
    };
    for (const Case& c : cases) {
        std::vector<SegmentPtr> segments{makeStraight("ab", a, b, 2)};
        auto radii = std::make_shared<CornerRadiusMap>();
        for (const auto& [other, radius] : c.corners) {
            segments.push_back(makeStraight("o", other, a, 1));
            // The radius is keyed by the junction and both neighbours, so b and the other end must
            // match the segments' end points exactly for the fillet to be found.
            radii->emplace(JunctionKey::make(a, b, other), radius);
        }
        if (c.straightThrough)
            segments.push_back(makeStraight("w", Point(60, 100), a, 1));
        CanvasPainterInputs in = overlayInputs(segments);
        in.tool = MapTool::line;
        in.cornerRadii = radii;
        in.hoveredStub = StubKey{a, b};
        SpyDrawTarget spy;
        _drawHighlights(CanvasPainter(in), spy, frameFor(in), Paint());
        const auto lines = spy.opsNamed("drawLine");
        if (!c.span) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0].args, (std::vector<double>{c.span->first, 100, c.span->second, 100})) << c.name;
        // The wider white stroke goes first and the coloured one over it, leaving a white rim of 1
        // on either side.
        EXPECT_EQ(lines[0].paint->strokeWidth, 8);
        EXPECT_EQ(lines[0].paint->color, Color(0xFFFFFFFFu));
        EXPECT_EQ(lines[1].paint->strokeWidth, 6);
        EXPECT_EQ(lines[1].paint->strokeCap, StrokeCap::round);
        EXPECT_EQ(lines[1].paint->color, withAlpha(Color(0xFF0019A8u), 0.5)) << "the hovered segment's line at 0.5";
    }
}

// Two arms meet at a right angle with radius 10, so the fillet touches them 10 units from the
// corner, at (110, 100) and (100, 110). The delete tool must change the colour but not the shape.
TEST_F(Highlights, CornerHighlightIsTheFillet)
{
    const Point c(100, 100);
    const Point n1(140, 100);
    const Point n2(100, 140);
    for (MapTool tool : {MapTool::line, MapTool::delete_}) {
        CanvasPainterInputs in = overlayInputs({makeStraight("x", c, n1), makeStraight("y", n2, c)});
        in.tool = tool;
        auto radii = std::make_shared<CornerRadiusMap>();
        radii->emplace(JunctionKey::make(c, n1, n2), 10);
        in.cornerRadii = radii;
        // The same key finds the radius and names the hovered corner.
        in.hoveredArc = JunctionKey::make(c, n1, n2);
        SpyDrawTarget spy;
        _drawHighlights(CanvasPainter(in), spy, frameFor(in), Paint());
        const auto paths = spy.opsNamed("drawPath");
        ASSERT_EQ(paths.size(), 2u);
        const auto& ops = paths[1].path->ops();
        ASSERT_EQ(ops.size(), 2u);
        const Point p1 = std::get<MoveToOp>(ops[0]).point;
        const auto arc = std::get<ArcToPointOp>(ops[1]);
        // The key orders its neighbours: (100, 140) before (140, 100).
        EXPECT_EQ(p1, Point(100, 110));
        EXPECT_EQ(arc.end, Point(110, 100));
        // The radius is compared with a tolerance because it may come out of trigonometry rather
        // than straight from the map.
        EXPECT_NEAR(arc.radius.x, 10, 1e-12);
        EXPECT_FALSE(arc.largeArc);
        EXPECT_TRUE(arc.clockwise) << "cross < 0";
        EXPECT_EQ(paths[1].paint->color, tool == MapTool::delete_ ? Color(0xFFFF7777u) : withAlpha(Color(0xFFE32017u), 0.5));
    }
}

// The hovered point is ringed even though no line has a node there, while a selected point that is
// not a node is skipped. At zoom 2 the screen-sized parts are halved: 4.5 becomes 2.25, so the
// ring radius is 4.25.
TEST_F(Highlights, NodeDotsRingTheHoveredAndSelectedNodes)
{
    CanvasPainterInputs in = overlayInputs({makeStraight("a", Point(0, 0), Point(100, 0), 2)}, 2);
    in.hoveredNode = Point(50, 50); // no line node
    auto selected = std::make_shared<PointSet>();
    selected->insert(Point(100, 0));
    selected->insert(Point(7, 7)); // not a node: ignored
    in.selectedNodes = selected;
    SpyDrawTarget spy;
    _drawV2NodeDots(CanvasPainter(in), spy, frameFor(in));
    const auto circles = spy.opsNamed("drawCircle");
    // One ring for the hovered point, then a ring and a filled centre for the selected node.
    ASSERT_EQ(circles.size(), 3u);
    EXPECT_EQ(circles[0].args, (std::vector<double>{50, 50, 2 + 4.5 / 2}));
    EXPECT_EQ(circles[1].args, (std::vector<double>{100, 0, 4.25}));
    EXPECT_EQ(circles[1].paint->strokeWidth, 1.5);
    EXPECT_EQ(circles[2].args, (std::vector<double>{100, 0, 0.5}));
    EXPECT_EQ(circles[2].paint->style, PaintStyle::fill);

    // With nothing hovered or selected the pass must record nothing at all, not even a save and
    // restore pair.
    in.selectedNodes = std::make_shared<PointSet>();
    in.hoveredNode.reset();
    in.mousePos.reset();
    SpyDrawTarget none;
    _drawV2NodeDots(CanvasPainter(in), none, frameFor(in));
    EXPECT_TRUE(none.ops.empty());
}

// The same inputs are changed step by step, so fields set earlier stay set. This also checks
// precedence: the single arc wins over the plain line, and the biarc is used although a line
// preview, an entry and an exit are still present.
TEST_F(Highlights, PendingLinePaths)
{
    CanvasPainterInputs in = overlayInputs({});
    in.linePreview = LinePreview{Point(0, 0), Point(100, 0)};
    EXPECT_EQ(pendingLinePath(in)->ops(), (std::vector<DrawPathOp>{MoveToOp{Point(0, 0)}, LineToOp{Point(100, 0)}}));

    // Centre (50, 0), radius 20, from pi over a quarter turn: the arc runs from (30, 0) to (50,
    // -20). Those are the entry and exit points set further down, so the straight parts meet it
    // without a gap.
    in.linePreviewSingleArc = ArcPreview{Point(50, 0), 20, kPi, kPi / 2};
    const auto bare = pendingLinePath(in)->ops();
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(std::get<AddArcOp>(bare[0]).rect, Rect(30, -20, 70, 20));
    EXPECT_EQ(std::get<AddArcOp>(bare[0]).sweepAngle, kPi / 2);

    in.linePreviewArcEntry = Point(30, 0);
    in.linePreviewArcExit = Point(50, -20);
    in.linePreview = LinePreview{Point(0, 0), Point(50, -40)};
    const auto full = pendingLinePath(in)->ops();
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(full[1], DrawPathOp(LineToOp{Point(30, 0)}));
    EXPECT_TRUE(std::get<AddArcOp>(full[2]).continues) << "joined to the lead-in";
    EXPECT_EQ(full[3], DrawPathOp(LineToOp{Point(50, -40)}));

    in.linePreviewSingleArc.reset();
    auto biarc = std::make_shared<BiarcData>();
    biarc->p0 = Point(0, 0);
    biarc->pm = Point(10, 0);
    biarc->p1 = Point(20, 0);
    biarc->radius0 = 6;
    // The sign of a span gives the direction and its size picks the arc: -3.5 exceeds pi in
    // magnitude, so it is the large arc, counterclockwise, while 1 is a small clockwise one.
    biarc->span0 = -3.5;
    biarc->radius1 = 6;
    biarc->span1 = 1;
    in.linePreviewBiarc = biarc;
    const auto arcs = pendingLinePath(in)->ops();
    ASSERT_EQ(arcs.size(), 3u);
    EXPECT_TRUE(std::get<ArcToPointOp>(arcs[1]).largeArc);
    EXPECT_FALSE(std::get<ArcToPointOp>(arcs[1]).clockwise);
    EXPECT_FALSE(std::get<ArcToPointOp>(arcs[2]).largeArc);
    EXPECT_TRUE(std::get<ArcToPointOp>(arcs[2]).clockwise);
    // The large arc bulges beyond the chord's half length.
    EXPECT_GT(pendingLinePath(in)->getBounds().height(), 8);
}

TEST_F(Highlights, AnInvalidPendingLineIsRedUnderThePreviewColour)
{
    // Installs the program's hooks for this test and is scoped, so other tests don't inherit them.
    // It must be alive while _paintCore runs.
    ScopedPainterHooks program(std::make_shared<ProgramPainterHooks>());
    for (bool strict : {false, true}) {
        CanvasPainterInputs in = overlayInputs({});
        in.tool = MapTool::line;
        in.linePreview = LinePreview{Point(0, 0), Point(100, 0)};
        in.linePreviewInvalid = true;
        in.v2StrictOnly = strict;
        SpyDrawTarget spy(true);
        CanvasPainter(in)._paintCore(spy, QSizeF(400, 300));
        // Each stroke: a layer of the colour's alpha, the white casing, the colour opaque.
        std::vector<Color> colours;
        for (const SpyOp& op : spy.opsNamed("drawPath")) {
            // Skips the white casings, so the list holds the line colours in drawing order. The
            // order matters, as the preview must be painted over the red.
            if (op.paint->color != Color(0xFFFFFFFFu))
                colours.push_back(op.paint->color);
        }
        std::vector<int> alphas;
        for (const SpyOp& op : spy.opsNamed("saveLayer"))
            alphas.push_back(op.paint->color.alpha());
        const Color preview(0xFFE32017u);
        const std::vector<Color> expected =
            strict ? std::vector<Color>{preview} : std::vector<Color>{Color(0xFFFF4444u), preview};
        // The preview's 0.67 of 255 rounds to 171, whereas the red layer uses 170. The values are
        // close but distinct, so a swap of the two layers is still caught.
        const std::vector<int> expectedAlphas = strict ? std::vector<int>{171} : std::vector<int>{0xAA, 171};
        EXPECT_EQ(alphas, expectedAlphas) << strict;
        EXPECT_EQ(colours, expected) << strict;
    }
}

// The line tool shows a halo and a dot under the cursor, and the station tool a ghost made of
// three rounded squares. The ghost takes a line's colour when exactly one line is under it; where
// two lines meet, or on bare paper, it uses a neutral one.
TEST_F(Highlights, CursorDotsAndTheGhostStation)
{
    const std::vector<SegmentPtr> segments{makeStraight("a", Point(0, 100), Point(100, 100), 1),
                                           makeStraight("b", Point(100, 0), Point(100, 100), 2)};
    const struct Case {
        const char* name;
        MapTool tool;
        Point mouse;
        bool picking;
        bool unbounded;
        bool preview;
        std::size_t circles; // fills
        std::size_t shapes;  // ghost rounded squares
        std::optional<Color> ghost;
    } cases[] = {
        {"line tool", MapTool::line, Point(300, 400), false, true, false, 2, 0, std::nullopt},
        {"line tool with a pending line", MapTool::line, Point(300, 400), false, true, true, 0, 0, std::nullopt},
        {"picking", MapTool::line, Point(300, 400), true, true, false, 0, 0, std::nullopt},
        {"outside the canvas", MapTool::line, Point(-35, 400), false, false, false, 0, 0, std::nullopt},
        {"on the canvas's left edge", MapTool::line, Point(0, 400), false, false, false, 2, 0, std::nullopt},
        {"ghost on two lines", MapTool::station, Point(100, 100), false, true, false, 0, 3, withAlpha(Color(0xFF444466u), 0.55)},
        {"ghost on one line", MapTool::station, Point(50, 101), false, true, false, 0, 3, withAlpha(Color(0xFFE32017u), 0.55)},
        {"ghost on paper", MapTool::station, Point(300, 400), false, true, false, 0, 3, withAlpha(Color(0xFF444466u), 0.55)},
        {"ghost while picking", MapTool::station, Point(300, 400), true, true, false, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = overlayInputs(segments);
        in.tool = c.tool;
        in.mousePos = c.mouse;
        in.pickingActiveLine = c.picking;
        in.canvasUnbounded = c.unbounded;
        // Despite the height of 50, a mouse at (0, 400) still counts as on the canvas, so don't
        // read these sizes as mouse coordinates when adding cases.
        in.canvasWidth = 50;
        in.canvasHeight = 50;
        if (c.preview)
            in.linePreview = LinePreview{Point(0, 0), Point(30, 0)};
        SpyDrawTarget spy;
        _drawV2LinePreviewOverlay(CanvasPainter(in), spy, frameFor(in));
        std::size_t fills = 0;
        // Stroked circles are not counted, so only filled cursor dots affect the expected number.
        for (const SpyOp& op : spy.opsNamed("drawCircle"))
            fills += op.paint->style == PaintStyle::fill;
        EXPECT_EQ(fills, c.circles) << c.name;
        const auto shapes = spy.opsNamed("drawRRect");
        // A mismatch stops the test here, before the indexing below could run past the end.
        ASSERT_EQ(shapes.size(), c.shapes) << c.name;
        if (c.ghost) {
            EXPECT_EQ(shapes[0].paint->color, Color(0x80FFFFFFu)) << c.name;
            EXPECT_EQ(shapes[2].paint->color, *c.ghost) << c.name;
        }
        if (c.circles == 2) {
            const auto circles = spy.opsNamed("drawCircle");
            EXPECT_EQ(circles[0].args[2], 10 / 2.0 + 6 / 2.0) << "white halo of (width + padding) / 2";
            EXPECT_EQ(circles[1].args[2], 5);
            EXPECT_EQ(circles[1].paint->color, Color(0xFFE32017u));
        }
    }
}

// The active line id is still 1 but no line has it, so the previews must fall back to a built-in
// width of 10, padding of 5 and blue colour instead of failing on the empty list.
TEST_F(Highlights, WithoutLinesThePreviewsUseTheDefaultLine)
{
    CanvasPainterInputs in = overlayInputs({});
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>();
    in.tool = MapTool::line;
    in.mousePos = Point(10, 10);
    in.lineStartScreen = Point(0, 0);
    SpyDrawTarget dots;
    _drawV2LinePreviewOverlay(CanvasPainter(in), dots, frameFor(in));
    const auto circles = dots.opsNamed("drawCircle");
    ASSERT_EQ(circles.size(), 3u);
    // Half the default width plus half the default padding, 7.5, against 8 for the line with
    // padding 6.
    EXPECT_EQ(circles[0].args[2], 5 + 2.5);
    EXPECT_EQ(circles[1].paint->color, Color(0xFF3A78D4u));
    EXPECT_EQ(circles[2].args[2], 5) << "the line-start dot, 5 / z";

    in.linePreview = LinePreview{Point(0, 0), Point(30, 0)};
    SpyDrawTarget line;
    _drawV2LinePreviewOverlay(CanvasPainter(in), line, frameFor(in));
    ASSERT_EQ(line.opsNamed("drawPath").size(), 2u) << "casing and line";
    EXPECT_EQ(line.opsNamed("drawPath")[0].paint->strokeWidth, 10 + 5);
    EXPECT_EQ(line.opsNamed("drawPath")[1].paint->strokeWidth, 10);
    EXPECT_EQ(line.opsNamed("drawPath")[1].paint->color, Color(0xFF3A78D4u));

    // The line preview is still set, yet the station tool draws its ghost; a pending line
    // suppresses the line tool's cursor dots but not this.
    in.tool = MapTool::station;
    SpyDrawTarget ghost;
    _drawV2LinePreviewOverlay(CanvasPainter(in), ghost, frameFor(in));
    EXPECT_EQ(ghost.opsNamed("drawRRect").size(), 3u);
}

TEST_F(Highlights, ABevelWithoutLegsDrawsOnlyTheFillet)
{
    auto plan = std::make_shared<BevelPlan>();
    plan->arc = std::static_pointer_cast<const ArcSegment>(
        linetest::arc(Point(90, 100), Point(100, 90), Point(90, 90), false, linetest::Ends{2}));
    CanvasPainterInputs in = overlayInputs({});
    in.bevelPreview = plan;
    SpyDrawTarget spy;
    _drawBevelPreviewOverlay(CanvasPainter(in), spy);
    const auto paths = spy.opsNamed("drawPath");
    ASSERT_EQ(paths.size(), 2u) << "casing and line";
    const auto& ops = paths[1].path->ops();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0], DrawPathOp(MoveToOp{Point(90, 100)}));
    const auto arc = std::get<AddArcOp>(ops[1]);
    // Without a leading leg the path moves to the arc's own start and the arc continues from
    // there, so the same joining works with and without legs.
    EXPECT_TRUE(arc.continues);
    EXPECT_EQ(arc.rect, Rect(80, 80, 100, 100));
    EXPECT_EQ(paths[1].paint->color, Color(0xFF0019A8u));
    EXPECT_EQ(spy.opsNamed("saveLayer").at(0).paint->color.alpha(), 171) << "in a layer at 0.67";

    // The inputs share this plan, so adding the leg here changes what the next pass draws. The
    // path now starts at the leg's far end, (40, 100).
    plan->trimmedA = std::static_pointer_cast<const StraightSegment>(makeStraight("ta", Point(40, 100), Point(90, 100)));
    SpyDrawTarget legged;
    _drawBevelPreviewOverlay(CanvasPainter(in), legged);
    EXPECT_EQ(legged.opsNamed("drawPath")[0].path->ops()[0], DrawPathOp(MoveToOp{Point(40, 100)}));
}

} // namespace
