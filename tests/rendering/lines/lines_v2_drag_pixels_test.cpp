// A drag frame on screen composites the ghost and the preview from pixels kept for the drag; those frames
// must match frames drawn stroke by stroke, whatever the offset, and follow a change of what is dragged.

#include "line_fixtures.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <map>

using namespace vel;
using namespace vel::testing;
using namespace vel::linetest;

namespace {

// Forwards to the canvas but hides it, so that the frame is drawn directly (as for a target off screen).
class DirectTarget final : public DrawTarget {
public:
    explicit DirectTarget(Canvas& canvas) : to_(canvas) {}
    void save() override { to_.save(); }
    void saveLayer(const Rect& bounds, const Paint& paint) override { to_.saveLayer(bounds, paint); }
    void restore() override { to_.restore(); }
    void translate(double dx, double dy) override { to_.translate(dx, dy); }
    void scale(double sx, double sy) override { to_.scale(sx, sy); }
    void rotate(double radians) override { to_.rotate(radians); }
    void clipRect(const Rect& rect) override { to_.clipRect(rect); }
    void clipRRect(const RRect& rrect) override { to_.clipRRect(rrect); }
    void clipPath(const QPainterPath& path) override { to_.clipPath(path); }
    void drawLine(Point p1, Point p2, const Paint& paint) override { to_.drawLine(p1, p2, paint); }
    void drawRect(const Rect& rect, const Paint& paint) override { to_.drawRect(rect, paint); }
    void drawRRect(const RRect& rrect, const Paint& paint) override { to_.drawRRect(rrect, paint); }
    void drawCircle(Point center, double radius, const Paint& paint) override { to_.drawCircle(center, radius, paint); }
    void drawPath(const DrawPath& path, const Paint& paint) override { to_.drawPath(path, paint); }
    void drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint) override
    {
        to_.drawPoints(mode, points, paint);
    }
    void drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint) override
    {
        to_.drawImageRect(image, src, dst, paint);
    }
    void drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect& src) override
    {
        to_.drawGlyphEffect(color, dst, band, src);
    }
    void drawLabel(Point origin, const TextSpan& text, const LabelOptions& options) override
    {
        to_.drawLabel(origin, text, options);
    }
    bool supportsShaders() const override { return to_.supportsShaders(); }

private:
    CanvasDrawTarget to_;
};

MetroLinePtr lineOf(std::int64_t id, Color color, LineStyle style)
{
    auto line = std::make_shared<MetroLine>();
    line->id = id;
    line->color = color;
    line->width = 10.0;
    line->padding = 4.0;
    line->style = style;
    return line;
}

SegmentPtr onLine(const SegmentPtr& s, std::int64_t lineId, std::int64_t z)
{
    SegmentChanges change;
    change.lineId = lineId;
    change.zIndex = z;
    return s->copyWith(change);
}

// The segments moved whole by the delta, as the overlay of a drag moves them.
std::vector<SegmentPtr> movedBy(const std::vector<SegmentPtr>& segments, Point delta)
{
    std::vector<SegmentPtr> out;
    for (const SegmentPtr& s : segments) {
        SegmentChanges changes;
        changes.start = s->start() + delta;
        changes.end = s->end() + delta;
        if (const ArcSegment* a = s->asArc())
            out.push_back(a->copyWith(changes, a->center() + delta));
        else
            out.push_back(s->copyWith(changes));
    }
    return out;
}

// The drag layer as the map canvas builds it: only the dragged segments and the stations on their nodes,
// every one of them moving, at scale 1.5 in a 240 x 200 view that is not pixel-aligned. A still station,
// when asked for, stands where the preview passes over it and is not selected.
CanvasPainterInputs dragLayer(const std::vector<SegmentPtr>& segments, bool stillStation = false)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.drawSelectionDragLinesInDynamic = true;
    in.suppressDynamicOverlays = true;
    in.canvasUnbounded = true;
    in.showWatermark = false;
    in.scale = 1.5;
    in.offset = Point(10.3, 7.6);
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{
        lineOf(1, Color(0xFFE53935u), LineStyle::single), lineOf(2, Color(0x800000FFu), LineStyle::dashed),
        lineOf(3, Color(0xFF2E7D32u), LineStyle::doubleTrack), lineOf(4, Color(0xFFFB8C00u), LineStyle::road)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>(segments);
    in.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(segments));
    auto moving = std::make_shared<IndexSet>();
    auto nodes = std::make_shared<PointSet>();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        moving->insert(static_cast<int>(i));
        nodes->insert(segments[i]->start());
        nodes->insert(segments[i]->end());
    }
    in.movingLineIndices = moving;
    in.selectedLines = moving;
    in.movingNodePositions = nodes;
    // A station where the lines cross, so that they are drawn again inside it.
    StationData station;
    station.id = "s";
    station.position = Point(60, 60);
    station.lineIds = {1, 3};
    std::vector<StationDataPtr> stations{std::make_shared<const StationData>(station)};
    if (stillStation) {
        StationData still;
        still.id = "still";
        still.position = Point(66, 64);
        still.lineIds = {1};
        stations.push_back(std::make_shared<const StationData>(still));
    }
    in.stations = std::make_shared<std::vector<StationDataPtr>>(std::move(stations));
    in.selectedStations = std::make_shared<IndexSet>(IndexSet{0});
    return in;
}

// The same drag after the snapped delta changed: the overlay's segments, nodes and stations moved whole, the
// document's lists and tables kept.
CanvasPainterInputs afterGridStep(const CanvasPainterInputs& drag, Point delta)
{
    CanvasPainterInputs in = drag;
    in.segments = std::make_shared<std::vector<SegmentPtr>>(movedBy(*drag.segments, delta));
    auto nodes = std::make_shared<PointSet>();
    for (const Point& p : *drag.movingNodePositions)
        nodes->insert(p + delta);
    in.movingNodePositions = nodes;
    auto stations = std::make_shared<std::vector<StationDataPtr>>();
    for (const StationDataPtr& st : *drag.stations) {
        StationData::Changes moved;
        moved.position = st->position + delta;
        stations->push_back(st->copyWith(moved));
    }
    in.stations = stations;
    return in;
}

QImage frame(const CanvasPainterInputs& in, bool kept)
{
    QImage image = whiteImage(240, 200);
    QPainterCanvas canvas(image);
    if (kept) {
        CanvasPainter(in).paint(canvas, QSizeF(240, 200));
    } else {
        DirectTarget direct(canvas);
        CanvasPainter(in)._paintCore(direct, QSizeF(240, 200));
    }
    return image;
}

class LinesV2DragPixels : public PainterTest {};

TEST_F(LinesV2DragPixels, KeptFramesMatchDirectOnesAtEveryOffset)
{
    const std::vector<SegmentPtr> all = {
        onLine(straight(Point(0, 60), Point(60, 60)), 1, 0),
        onLine(straight(Point(60, 60), Point(120, 20)), 1, 0),
        onLine(straight(Point(60, 0), Point(60, 60)), 3, 1),
        onLine(straight(Point(60, 60), Point(60, 120)), 3, 1),
        onLine(arc(Point(0, 100), Point(60, 40), Point(0, 40), false), 2, 2),
        onLine(straight(Point(60, 40), Point(130, 40)), 2, 2),
        onLine(straight(Point(10, 10), Point(130, 110)), 4, 0),
    };
    // The inputs of each drag are made once, as the map canvas keeps its lists from frame to frame; fewer
    // segments dragged must not show the dropped ones.
    const CanvasPainterInputs allDragged = dragLayer(all);
    const CanvasPainterInputs fewerDragged = dragLayer(std::vector<SegmentPtr>(all.begin(), all.begin() + 4));
    // The overlay after grid steps: 10 units are 15 device pixels, 1 unit one and a half. At the start it
    // meets the document's corner radii (its own corners); moved, it meets none, unless the document has a
    // corner of the same shape there.
    const CanvasPainterInputs gridStep = afterGridStep(allDragged, Point(10, 0));
    const CanvasPainterInputs twoGridSteps = afterGridStep(allDragged, Point(10, -10));
    const CanvasPainterInputs fractionalStep = afterGridStep(allDragged, Point(11, -10));
    CanvasPainterInputs cornersAhead = allDragged;
    std::vector<SegmentPtr> withCopy = all;
    for (const SegmentPtr& s : movedBy(all, Point(10, -10)))
        withCopy.push_back(s);
    cornersAhead.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(withCopy));
    const CanvasPainterInputs cornersAheadOneStep = afterGridStep(cornersAhead, Point(10, 0));
    const CanvasPainterInputs cornersAheadTwoSteps = afterGridStep(cornersAhead, Point(10, -10));
    // A corner of other segments of the document where a corner of the drag lands (its seal gives way).
    CanvasPainterInputs otherCorner = allDragged;
    std::vector<SegmentPtr> withOther = all;
    withOther.push_back(onLine(straight(Point(70, 0), Point(70, 50)), 1, 0));
    withOther.push_back(onLine(straight(Point(70, 50), Point(120, 50)), 1, 0));
    otherCorner.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(withOther));
    const CanvasPainterInputs otherCornerOneStep = afterGridStep(otherCorner, Point(10, 0));
    const CanvasPainterInputs otherCornerTwoSteps = afterGridStep(otherCorner, Point(10, -10));
    const CanvasPainterInputs withStillStation = dragLayer(all, true);
    struct Case {
        const char* name;
        const CanvasPainterInputs* drag;
        Point offset;
        bool drawsAgain; // the kept pixels cannot serve
    };
    // Scale 1.5: a move of 2 / 1.5 is 2 device pixels.
    const Case cases[] = {
        {"first step", &allDragged, Point(6, 4), true},
        {"whole device pixels further", &allDragged, Point(6 + 2 / 1.5, 4 - 4 / 1.5), false},
        {"a fraction of a pixel", &allDragged, Point(6.25, 4.1), true},
        {"far, fractional", &allDragged, Point(-20.3, 11.7), true},
        {"back to the first", &allDragged, Point(6, 4), true},
        {"the same again", &allDragged, Point(6, 4), false},
        {"a grid step, the document's corners left behind", &gridStep, Point(6, 4), true},
        {"another grid step, the pointer on", &twoGridSteps, Point(6 + 2 / 1.5, 4), false},
        {"a grid step back, the pointer back", &gridStep, Point(6 - 4 / 1.5, 4 + 2 / 1.5), false},
        {"a step of a pixel and a half", &fractionalStep, Point(6 - 4 / 1.5, 4 + 2 / 1.5), true},
        {"away from the corners of the same shape", &cornersAheadOneStep, Point(6, 4), true},
        {"onto the corners of the same shape", &cornersAheadTwoSteps, Point(6, 4), true},
        {"away from a corner of other segments", &otherCornerOneStep, Point(6, 4), true},
        {"onto a corner of other segments", &otherCornerTwoSteps, Point(6, 4), true},
        {"a station that does not move", &withStillStation, Point(6, 4), true},
        {"the still station, the pointer on", &withStillStation, Point(6 + 2 / 1.5, 4), true},
        {"back to the first", &allDragged, Point(6, 4), true},
        // Content small enough is kept whole: no place of the drag needs it drawn again.
        {"whole pixels, beyond the margin", &allDragged, Point(6 + 150 / 1.5, 4), false},
        {"fewer segments dragged", &fewerDragged, Point(6, 4), true},
        {"fewer, moved on", &fewerDragged, Point(6 + 3 / 1.5, 4 + 1 / 1.5), false},
    };
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    probe.setEnabled(true);
    for (const Case& c : cases) {
        CanvasPainterInputs in = *c.drag;
        in.selectionDragPreviewOffset = c.offset;
        const QImage direct = frame(in, false);
        probe.reset();
        const QImage kept = frame(in, true);
        const RenderProbeSnapshot counts = probe.snapshot();
        // Only the rounding of compositing the ghost as one image instead of stroke by stroke.
        EXPECT_LE(maxImageDistance(kept, direct), 2) << c.name;
        EXPECT_EQ(counts.linesSaveLayers, 1) << c.name;
        EXPECT_EQ(counts.segmentsDrawn > 0, c.drawsAgain) << c.name;
    }
    probe.setEnabled(false);
    // Something was drawn: the ghost and the preview differ from an empty frame.
    CanvasPainterInputs in = allDragged;
    in.selectionDragPreviewOffset = Point(6, 4);
    EXPECT_GT(maxImageDistance(frame(in, true), whiteImage(240, 200)), 100);
}

// Grid steps onto and off the document's corners draw the kept images again only around those corners; the
// frames must be those of images drawn afresh at each step, pixel for pixel. A line with dashes there is
// drawn whole again: its dashes are laid out along the whole line, so a corner can move every one.
TEST_F(LinesV2DragPixels, MendedKeptImagesMatchImagesDrawnAfresh)
{
    struct Variant {
        const char* name;
        std::int64_t lineOfL;
        bool mendsAroundCorners;
    };
    for (const Variant v : {Variant{"single", 1, true}, Variant{"road", 4, false}}) {
        resetPainterProcessState();
        // An L and a straight of line 3 dragged. The document also has a corner of other segments at (60, 50),
        // where a step of (20, 0) lays the L's corner (its seal gives way), and a copy of the L at (10, 40)
        // from it, its fillet on a level of its own, which that step draws in place of the L's corner.
        const std::int64_t l = v.lineOfL;
        const std::vector<SegmentPtr> dragged = {
            onLine(straight(Point(10, 50), Point(40, 50)), l, 0),
            onLine(straight(Point(40, 50), Point(40, 20)), l, 0),
            onLine(straight(Point(110, 10), Point(110, 50)), 3, 1),
            onLine(straight(Point(110, 50), Point(110, 90)), 3, 1),
        };
        std::vector<SegmentPtr> document = dragged;
        for (const SegmentPtr& s : std::vector<SegmentPtr>{
                 onLine(straight(Point(60, 70), Point(60, 50)), l, 0),
                 onLine(straight(Point(60, 50), Point(90, 50)), l, 0),
                 onLine(straight(Point(20, 90), Point(50, 90)), l, 0),
                 onLine(straight(Point(50, 90), Point(50, 60)), l, 0),
             })
            document.push_back(s);
        CanvasPainterInputs start = dragLayer(dragged);
        start.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(document));
        auto levels = std::make_shared<JunctionZIndexMap>();
        levels->set(JunctionKey::make(Point(50, 90), Point(20, 90), Point(50, 60)), 2);
        start.arcZIndices = levels;
        start.stations = std::make_shared<std::vector<StationDataPtr>>();
        start.selectedStations = std::make_shared<IndexSet>();
        std::map<std::pair<double, double>, CanvasPainterInputs> steps;
        auto stepped = [&](Point delta) -> const CanvasPainterInputs& {
            auto [found, added] = steps.try_emplace({delta.x, delta.y});
            if (added)
                found->second = afterGridStep(start, delta);
            return found->second;
        };
        struct Step {
            const char* name;
            Point delta;
            Point offset;
            bool meets; // what the images show moved onto or off a corner since the step before
        };
        // Scale 1.5: a move of 2 / 1.5 is 2 device pixels, a grid step of 10 is 15.
        const Step walk[] = {
            {"first frame, on no corner", Point(10, 0), Point(6, 4), false},
            {"the pointer on", Point(10, 0), Point(6 + 2 / 1.5, 4), false},
            {"onto the corner of other segments", Point(20, 0), Point(6 + 2 / 1.5, 4), true},
            {"onto the corner of the same shape", Point(10, 40), Point(6, 4 - 2 / 1.5), true},
            {"the pointer on there", Point(10, 40), Point(6 + 4 / 1.5, 4 - 2 / 1.5), false},
            {"off every corner", Point(10, 0), Point(6, 4), true},
        };
        RenderDebugProbe& probe = RenderDebugProbe::instance();
        probe.setEnabled(true);
        std::vector<QImage> walked;
        std::vector<std::int64_t> drawnWalking;
        for (const Step& s : walk) {
            CanvasPainterInputs in = stepped(s.delta);
            in.selectionDragPreviewOffset = s.offset;
            probe.reset();
            walked.push_back(frame(in, true));
            drawnWalking.push_back(probe.snapshot().segmentsDrawn);
        }
        for (std::size_t k = 0; k < std::size(walk); ++k) {
            const Step& s = walk[k];
            CanvasPainterInputs in = stepped(s.delta);
            in.selectionDragPreviewOffset = s.offset;
            resetPainterProcessState();
            probe.setEnabled(true);
            probe.reset();
            const QImage afresh = frame(in, true);
            const std::int64_t drawnAfresh = probe.snapshot().segmentsDrawn;
            EXPECT_EQ(maxImageDistance(walked[k], afresh), 0) << v.name << ": " << s.name;
            EXPECT_LE(maxImageDistance(walked[k], frame(in, false)), 2) << v.name << ": " << s.name;
            if (s.meets && v.mendsAroundCorners) {
                EXPECT_GT(drawnWalking[k], 0) << v.name << ": " << s.name;
                EXPECT_LT(drawnWalking[k], drawnAfresh) << v.name << ": " << s.name;
            } else if (s.meets) {
                EXPECT_EQ(drawnWalking[k], drawnAfresh) << v.name << ": " << s.name;
            } else if (k > 0) {
                EXPECT_EQ(drawnWalking[k], 0) << v.name << ": " << s.name;
            }
        }
        probe.setEnabled(false);
    }
}

} // namespace
