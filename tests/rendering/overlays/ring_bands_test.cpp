/*
 * Checks the rings around selected segments in three ways: painted pixels against distances worked
 * out independently, painted pixels against outlines filled by Qt, and which shapes
 * appendSegmentRingBand accepts or refuses. The first two paint through _drawV2SelectedLineOutline
 * with inputs from bandInputs; for the distances, piecesOf breaks a segment into Pieces that are
 * measured pixel by pixel. Throughout, half the line is 5 units and w is 3 / scale, so a ring
 * keeps its width of 3 pixels: it runs from 8 to 11 units at scale 1 and from 6.5 to 8 at scale 2.
 */
#include "rendering/overlays/ring_bands.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/lines/line_fixtures.h"
#include "rendering/overlays/selection_v2.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>
#include <numbers>

using namespace vel;
using namespace vel::linetest;
using namespace vel::testing;

namespace {

const Rect kCull(-1000, -1000, 1000, 1000);

// Sets the scale in the inputs only, where it decides the ring's width in units. Callers still
// have to scale their target by the same factor.
CanvasPainterInputs bandInputs(std::vector<SegmentPtr> segments, double scale)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(segments));
    in.canvasUnbounded = true;
    in.scale = scale;
    return in;
}

// Paints all segments as selected, over a scene of 200 by 200 units. The image starts out clear,
// so a pixel's alpha tells how far the rings cover it.
QImage paintSelected(const CanvasPainterInputs& in)
{
    QImage image = clearImage(static_cast<int>(200 * in.scale), static_cast<int>(200 * in.scale));
    QPainterCanvas canvas(image);
    CanvasDrawTarget target(canvas);
    target.scale(in.scale, in.scale);
    std::vector<int> all;
    for (int i = 0; i < static_cast<int>(in.segments->size()); ++i)
        all.push_back(i);
    _drawV2SelectedLineOutline(CanvasPainter(in), target, kCull, all);
    return image;
}

// The segment's drawn geometry as straight and circular pieces, from its own description.
struct Piece {
    Point a, b;            // a straight piece
    std::optional<Point> c; // an arc about c
    // Used by arcs only. Angles are in radians, and a positive sweep turns clockwise on screen,
    // since y grows downwards.
    double r = 0, a0 = 0, sweep = 0;

    double distanceTo(Point p) const
    {
        if (!c) {
            const Point d = b - a;
            // Clamping keeps the nearest point between the ends, which gives round caps beyond
            // them. The two ends must differ, as their squared distance is the divisor.
            const double t = std::clamp(dot(p - a, d) / dot(d, d), 0.0, 1.0);
            return distanceBetween(p, a + d * t);
        }
        const double turn = 2 * std::numbers::pi;
        const double from = std::atan2(p.y - c->y, p.x - c->x) - a0;
        // Brings the angle travelled from the arc's start into the range from 0 to a full turn,
        // measured in the sweep's own direction. For a quarter sweep, a point a quarter turn
        // before the start gives three quarters, which is more than the sweep, so the nearer end
        // counts instead.
        const double along = std::fmod(std::fmod(sweep > 0 ? from : -from, turn) + turn, turn);
        if (along <= std::abs(sweep))
            return std::abs(distanceBetween(p, *c) - r);
        const auto at = [&](double angle) { return *c + Point(std::cos(angle), std::sin(angle)) * r; };
        return std::min(distanceBetween(p, at(a0)), distanceBetween(p, at(a0 + sweep)));
    }
};

// The resolved geometry is used unchecked, so only segments whose geometry resolves may be passed
// in.
std::vector<Piece> piecesOf(const BaseSegment& segment)
{
    if (const ArcSegment* arc = segment.asArc()) {
        const std::optional<ArcGeometry> g = arc->resolveGeometry();
        const double a0 = std::atan2(g->start.y - g->center.y, g->start.x - g->center.x);
        // The difference of two atan2 angles can have the wrong sign where the arc passes the jump
        // at half a turn. Going clockwise from angle 3 to -3 gives -6, and adding a full turn
        // makes it about 0.28.
        double sweep = std::atan2(g->end.y - g->center.y, g->end.x - g->center.x) - a0;
        if (g->clockwise && sweep < 0)
            sweep += 2 * std::numbers::pi;
        if (!g->clockwise && sweep > 0)
            sweep -= 2 * std::numbers::pi;
        return {{{}, {}, g->center, g->radius, a0, sweep}};
    }
    if (const BiarcSegment* biarc = segment.asBiarc()) {
        const std::optional<BiarcGeometry> g = biarc->resolveGeometry();
        return {{{}, {}, g->center0, g->radius0, g->startAngle0, g->span0},
                {{}, {}, g->center1, g->radius1, g->startAngle1, g->span1}};
    }
    return {{segment.start(), segment.end(), std::nullopt}};
}

// Every pixel well inside some segment's band (between L/2 + w and L/2 + 2w from it) is covered, every pixel
// well away from all bands is clear: where rings meet, cross, join or turn, the fill is their union, just
// as a layer per ring gives.
TEST(RingBands, SelectedRingsCoverTheBandAroundEachSegment)
{
    const Point down(0, 1), right(1, 0);
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        bool allBands; // at scale 1; false: some segment keeps its strokes
    } cases[] = {
        {"straight", {straight({20, 40}, {180, 60})}, true},
        {"joined at a bend", {straight({20, 100}, {100, 100}), straight({100, 100}, {160, 40})}, true},
        {"crossing", {straight({20, 20}, {180, 180}), straight({20, 180}, {180, 20})}, true},
        {"parallel and close", {straight({20, 100}, {180, 100}), straight({20, 112}, {180, 112})}, true},
        {"fillet of 45 degrees", {arc({40, 60}, {40 + 40 * std::sqrt(0.5), 100 - 40 * std::sqrt(0.5)}, {40, 100}, true)}, true},
        {"quarter turn and a straight", {arc({40, 40}, {100, 100}, {40, 100}, true), straight({100, 100}, {100, 180})}, true},
        {"half turn", {arc({100, 40}, {100, 160}, {100, 100}, true)}, true},
        {"lane change", {biarc({20, 100}, {160, 140}, right, right)}, true},
        {"biarc into a turn", {biarc({20, 40}, {120, 160}, right, down)}, true},
        {"arc tighter than the ring", {arc({90, 100}, {100, 110}, {90, 110}, true), straight({20, 100}, {90, 100})}, false},
        {"biarc looping back behind its start", {biarc({100, 60}, {80, 100}, right, Point(-1, 0))}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<Piece>> shapes;
        for (const SegmentPtr& s : c.segments)
            shapes.push_back(piecesOf(*s));
        for (const double scale : {1.0, 2.0}) {
            const QImage image = paintSelected(bandInputs(c.segments, scale));
            const double w = 3 / scale;
            const double inner = 5 + w, outer = 5 + 2 * w;
            // Pixel centres this far from a band's edge lie wholly on one side of it.
            const double margin = 0.75 / scale;
            int wrong = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const Point p((x + 0.5) / scale, (y + 0.5) / scale);
                    bool inside = false, near = false;
                    // A segment's distance is the smallest over its pieces, so the joint inside a
                    // biarc does not count as an end. Segments are then combined with or, which
                    // makes the expected fill a union.
                    for (const std::vector<Piece>& shape : shapes) {
                        double d = std::numeric_limits<double>::infinity();
                        for (const Piece& piece : shape)
                            d = std::min(d, piece.distanceTo(p));
                        // At scale 1 a pixel must be covered between 8.75 and 10.25 units and
                        // clear below 7.25 or above 11.75. What lies in between may be partly
                        // covered and is not checked.
                        inside = inside || (d > inner + margin && d < outer - margin);
                        near = near || (d > inner - margin && d < outer + margin);
                    }
                    const int a = qAlpha(image.pixel(x, y));
                    if ((inside && a < 250) || (!near && a > 4)) {
                        // Every wrong pixel is counted, but only the first three are reported one
                        // by one.
                        if (++wrong <= 3)
                            ADD_FAILURE() << c.name << " at scale " << scale << ": pixel " << x << "," << y << " alpha "
                                          << a << (inside ? " inside" : " outside");
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << c.name << " at scale " << scale;

            bool allBands = true;
            for (const SegmentPtr& s : c.segments) {
                QPainterPath path;
                // The call stands before the && so that it runs for every segment, even after one
                // has been refused.
                allBands = appendSegmentRingBand(path, *s, outer, inner) && allBands;
            }
            // The flag holds for scale 1 alone, because the ring narrows in units as the scale
            // grows: an arc of radius 10 is tighter than the outer distance of 11 there, but not
            // than 8 at scale 2.
            if (scale == 1.0) {
                EXPECT_EQ(allBands, c.allBands) << c.name;
            }
        }
    }
}

// Bands written into the pixels, on the image and inside a layer, against Qt filling their outlines.
TEST(RingBands, BandsInThePixelsMatchTheirFilledOutlines)
{
    const Point right(1, 0), down(0, 1);
    // Edge pixels are shaded by their centre's distance rather than the area covered; the two differ most
    // where an edge meets the pixel grid obliquely, which along a curve happens at every angle.
    constexpr int kStraightShare = 25, kCurvedShare = 16;
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        int share = kStraightShare; // at most one ink pixel in this many off by more than 24
    } cases[] = {
        {"level", {straight({20, 50}, {180, 50})}},
        {"steep", {straight({30, 10}, {60, 190})}},
        {"joined at a bend", {straight({20, 100}, {100, 100}), straight({100, 100}, {160, 40})}},
        {"crossing", {straight({20, 20}, {180, 180}), straight({20, 180}, {180, 20})}},
        {"running off the image", {straight({-50, 120}, {250, 90})}},
        {"quarter turn", {arc({40, 40}, {100, 100}, {40, 100}, true)}, kCurvedShare},
        {"half turn counter-clockwise", {arc({100, 160}, {100, 40}, {100, 100}, false)}, kCurvedShare},
        {"lane change", {biarc({20, 100}, {160, 140}, right, right)}, kCurvedShare},
        {"biarc into a turn", {biarc({20, 40}, {120, 160}, right, down)}, kCurvedShare},
        {"arc running off the image", {arc({-40, 20}, {120, 180}, {-40, 180}, true)}, kCurvedShare},
    };
    // Its edges on whole pixels at every scale, and away from the image's corner.
    const Rect kLayer(16, 24, 200, 200);
    for (const Case& c : cases) {
        for (const double scale : {0.5, 1.0, 2.0}) {
            for (const bool inLayer : {false, true}) {
                CanvasPainterInputs in = bandInputs(c.segments, scale);
                std::vector<int> all;
                for (int i = 0; i < static_cast<int>(c.segments.size()); ++i)
                    all.push_back(i);
                // The layer opens after the scaling, so its bounds are in document units, and
                // restore() composites it before the pixels are compared.
                const auto paint = [&](QPainterCanvas& canvas) {
                    CanvasDrawTarget target(canvas);
                    target.scale(in.scale, in.scale);
                    if (inLayer)
                        target.saveLayer(kLayer, Paint());
                    _drawV2SelectedLineOutline(CanvasPainter(in), target, kCull, all);
                    if (inLayer)
                        target.restore();
                };
                const int side = static_cast<int>(200 * scale);
                QImage direct = clearImage(side, side);
                {
                    QPainterCanvas canvas(direct);
                    paint(canvas);
                }
                QImage filled = clearImage(side, side);
                {
                    QPainter painter(&filled);
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.scale(scale, scale);
                    // The layer cuts the rings off at its bounds, so the reference is clipped to
                    // the same rectangle, also after scaling.
                    if (inLayer)
                        painter.setClipRect(QRectF(kLayer.left, kLayer.top, kLayer.width(), kLayer.height()));
                    const double w = 3 / scale;
                    for (const SegmentPtr& segment : c.segments) {
                        QPainterPath band;
                        // Under QPainterPath's default odd-even rule, parts that an outline covers
                        // twice would come out empty.
                        band.setFillRule(Qt::WindingFill);
                        // Each shape here has to be accepted at every scale, or there would be no
                        // reference to compare with. The widest ring, at scale 0.5, reaches 17
                        // units, well below the quarter turn's radius of 60.
                        ASSERT_TRUE(appendSegmentRingBand(band, *segment, 5 + 2 * w, 5 + w)) << c.name;
                        painter.fillPath(band, QColor::fromRgba(selectedLineRingColor(in.canvasSelectionAccent).argb));
                    }
                }
                const Stray stray = strayFrom(direct, filled);
                const std::string name = std::string(c.name) + " at scale " + std::to_string(scale) + (inLayer ? " in a layer" : "");
                EXPECT_GT(stray.ink, 0) << name;
                EXPECT_LE(stray.worst, 64) << name;
                // With 1600 inked pixels, a curved case may have 100 loose ones and a straight
                // case 64.
                EXPECT_LE(stray.loose, stray.ink / c.share) << name;
            }
        }
    }
}

// Pins down where a band is refused. Moved inwards by the outer distance, an arc of radius 20
// still has an edge at 19.9 but shrinks to a point at 20. The two biarcs with the same directions
// differ only in where they end: straight below the start is accepted, 20 units behind it is not.
TEST(RingBands, ShapesWhoseOutlinesWouldCrossKeepTheirStrokes)
{
    const Point right(1, 0), down(0, 1), left(-1, 0);
    struct Case {
        const char* name;
        SegmentPtr segment;
        double outer;
        bool filled;
    } cases[] = {
        {"arc wider than the ring", arc({0, 0}, {20, 20}, {0, 20}, true), 19.9, true},
        {"arc as tight as the ring", arc({0, 0}, {20, 20}, {0, 20}, true), 20, false},
        {"biarc looping back behind its start", biarc({0, 0}, {-20, 40}, right, left), 5, false},
        {"biarc making a half turn", biarc({0, 0}, {0, 40}, right, left), 5, true},
        {"biarc turning a quarter", biarc({0, 0}, {60, 60}, right, down), 5, true},
        {"ends at one point", straight({5, 5}, {5, 5}), 5, false},
    };
    for (const Case& c : cases) {
        QPainterPath path;
        EXPECT_EQ(appendSegmentRingBand(path, *c.segment, c.outer, c.outer - 1), c.filled) << c.name;
        // A refused shape must leave the path untouched, so that a caller can go on collecting
        // other bands in it.
        EXPECT_EQ(path.isEmpty(), !c.filled) << c.name << ": nothing appended when refused";
    }
}

} // namespace
