/*
 * Checks the caps that finish a line's free ends: which ends get one, their shape and direction,
 * and the order they are drawn in. Some tests render a small document to an image and probe single
 * pixels; others draw to a recording target and compare the cap paths as text. Both go through the
 * line pass with a cache built from the document's segments and radii. The last test ties the two
 * views together by comparing one fill of all the caps with caps filled one at a time.
 */
#include "rendering/lines/lines.h"

#include "line_fixtures.h"
#include "models/functions/geometry.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/painter_environment.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

using namespace vel;
using namespace vel::linetest;
using vel::testing::channelDistance;
using vel::testing::describe;
using vel::testing::SpyDrawTarget;
using vel::testing::SpyOp;
using vel::testing::maxImageDistance;
using vel::testing::whiteImage;

namespace {

constexpr QRgb kPaper = 0xFFFFFFFFu;

// The line pass as the composition strokes it: butt ends, the caps come from the path builder.
Paint linePaint(BlendMode mode = BlendMode::srcOver)
{
    // Width 10 puts the edges 5 px from the centre line, which is also the radius of a round cap.
    // The probe positions below depend on it.
    Paint p = Paint::stroke(kInk, 10);
    p.strokeCap = StrokeCap::butt;
    p.strokeJoin = StrokeJoin::round;
    p.blendMode = mode;
    return p;
}

// Renders one line at one level into a fresh image, building the cache anew on each call. The
// background can be changed because a clearing pass is easier to judge on an opaque colour than on
// white.
QImage drawOn(const LineDoc& doc, DrawCall call, QRgb background = kPaper)
{
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    {
        // The inner block ends the canvas before the image is returned, so no painter is still
        // active on it.
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        const CanvasPainter painter(doc.inputs());
        const auto cache = buildLineRenderCache(doc.arcZ, doc.radii, doc.segments, doc.stubZ);
        _drawSegmentsForLine(painter, target, call.line, call.z, *cache, call.paint, call.filter, call.groups,
            call.options);
    }
    return image;
}

struct Probe {
    int x, y;
    QRgb expected;
};

// Allows a small colour distance for rounding in the blend. Probes should sit well inside or
// outside a shape, as a pixel on an anti-aliased edge would miss both colours.
void expectPixels(const QImage& image, std::initializer_list<Probe> probes)
{
    for (const Probe& p : probes) {
        const QRgb got = image.pixel(p.x, p.y);
        EXPECT_LE(channelDistance(got, p.expected), 3)
            << "at (" << p.x << ", " << p.y << "): " << describe(got) << " instead of " << describe(p.expected);
    }
}

class LineCaps : public ::testing::Test {
protected:
    // Painter state outlives a single test within the process, so it is cleared on both sides:
    // earlier tests can't affect these, nor these the ones that follow.
    void SetUp() override { resetPainterProcessState(); }
    void TearDown() override { resetPainterProcessState(); }
};

} // namespace

TEST_F(LineCaps, RoundCapsReachHalfTheWidthBeyondEachEnd)
{
    LineDoc doc;
    doc.segments = {straight({20, 50}, {80, 50})};
    const QImage image = drawOn(doc, {.paint = linePaint()});
    // With ends at x = 20 and 80 and radius 5, the ink should run from 15 to 85: 83 and 16 lie
    // inside, 87 and 12 outside.
    expectPixels(image, {
        {83, 50, kInk.argb}, {16, 50, kInk.argb}, // 3 px beyond each end
        {81, 46, kInk.argb},                        // the half disc's side
        {87, 50, kPaper}, {12, 50, kPaper},           // beyond the radius
        {50, 50, kInk.argb}, {50, 56, kPaper},
    });
}

TEST_F(LineCaps, FlatCapsExtendByTheirLength)
{
    struct Case {
        const char* name;
        double extension;
        std::initializer_list<Probe> probes;
    };
    // An extension of 3 carries the ink to x = 83 and back to 17 at the full stroke width. The
    // probe at (82, 54) also tells the shape: its pixel centre is about 5.1 px from the end at
    // (80, 50), outside a round cap of radius 5 but inside the rectangle.
    const Case cases[] = {
        {"no extension: butt ends", 0, {{81, 50, kPaper}, {18, 50, kPaper}, {79, 50, kInk.argb}}},
        {"3 × 10 beyond each end", 3,
            {{81, 50, kInk.argb}, {82, 46, kInk.argb}, {82, 54, kInk.argb}, {18, 50, kInk.argb},
                {84, 50, kPaper}, {82, 56, kPaper}, {16, 50, kPaper}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDoc doc;
        doc.segments = {straight({20, 50}, {80, 50}, {.startCap = CapStyle::flat, .endCap = CapStyle::flat})};
        expectPixels(drawOn(doc, {.options = {.flatCapExtension = c.extension}, .paint = linePaint()}), c.probes);
    }
}

TEST_F(LineCaps, EndWhereTheLineGoesOnOnlyBelowKeepsItsButt)
{
    // The biarc leaves the straight's end downwards; above the end only a cap can paint.
    const Point end{60, 50};
    struct Case {
        const char* name;
        // The straight is on level 1 and only level 1 is drawn. With the biarc on 0 the line does
        // go on, but underneath, so the straight ends in a butt there; with both on level 1 the
        // end gets its cap.
        std::int64_t biarcZ;
        QRgb aboveTheEnd;
    };
    const Case cases[] = {
        {"biarc one level down: butt", 0, kPaper},
        {"biarc on the same level: cap", 1, kInk.argb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDoc doc;
        doc.segments = {straight({20, 50}, end, {.z = 1}), biarc(end, {90, 80}, {0, 1}, {1, 0}, {.z = c.biarcZ})};
        const QImage image = drawOn(doc, {.paint = linePaint(), .z = 1});
        // The second probe is at the straight's other end, which is free in both cases and must
        // keep its round cap.
        expectPixels(image, {{62, 47, c.aboveTheEnd}, {16, 50, kInk.argb}});
        // The straight's own cap at the shared end, told apart from the biarc's start cap.
        std::size_t capsAtTheEnd = 0;
        // A cap's direction points out of its segment. The straight's faces right, (1, 0), while
        // the biarc sets off downwards, so its start cap would face up and doesn't match this
        // path.
        for (const std::vector<std::string>& cap : capsOf(draw(doc, {.paint = linePaint(), .z = 1})))
            capsAtTheEnd += cap == std::vector<std::string>{roundCapOp(end, {1, 0})};
        EXPECT_EQ(capsAtTheEnd, c.biarcZ == 1 ? 1u : 0u);
    }
}

TEST_F(LineCaps, WhichEndsGetCaps)
{
    const Point a{20, 50}, b{80, 50};
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        LinePathOptions options;
        std::vector<std::string> caps; // the cap paths in drawing order
        CornerRadiusMap radii{};
    };
    const std::string roundA = roundCapOp(a, {-1, 0}), roundB = roundCapOp(b, {1, 0});
    // The 3 px extension at b: a rectangle from x = 80 to 83 over the full width, y = 45 to 55,
    // starting on the side at y = 55.
    const std::string flatB = "M 80,55 L 83,55 L 83,45 L 80,45 Z";
    auto joined = [](const std::vector<std::string>& ops) {
        std::string out;
        for (const std::string& op : ops)
            out += (out.empty() ? "" : " ") + op;
        return out;
    };
    // The two mixed cases are the same line drawn in opposite directions, and both put the round
    // cap first, so for a straight the kind decides the order and not the end. A neighbour of
    // another line also counts towards an end's degree, which is why b gets no cap there. In the
    // last case the corner radii take 5 from each end of a segment only 6 long, so nothing is left
    // to cap.
    const Case cases[] = {
        {"round at both ends", {straight(a, b)}, {}, {roundA, roundB}},
        {"suppressed", {straight(a, b)}, {.suppressTerminusCaps = true}, {}},
        {"a straight registers its round ends before its flat ones",
            {straight(a, b, {.startCap = CapStyle::round, .endCap = CapStyle::flat})}, {.flatCapExtension = 3},
            {roundA, flatB}},
        {"a straight's round end comes before its flat start",
            {straight(b, a, {.startCap = CapStyle::flat, .endCap = CapStyle::round})}, {.flatCapExtension = 3},
            {roundA, flatB}},
        {"an end shared with another line's straight has degree 2",
            {straight(a, b), straight(b, {80, 90}, {.line = 2})}, {}, {roundA}},
        {"a straight trimmed away has no ends", {straight({0, 0}, {6, 0})}, {}, {},
            {{JunctionKey::make({0, 0}, {6, 0}, {0, 10}), 5}, {JunctionKey::make({6, 0}, {0, 0}, {6, 10}), 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDoc doc;
        doc.segments = c.segments;
        doc.radii = c.radii;
        const SpyDrawTarget spy = draw(doc, {.options = c.options});
        std::vector<std::string> caps;
        for (const std::vector<std::string>& cap : capsOf(spy))
            caps.push_back(joined(cap));
        // One fill may hold several caps, which are split apart again for the comparison above. At
        // most one rather than exactly one, since some cases have no caps at all.
        EXPECT_LE(withRole(spy, "cap").size(), 1u) << "all caps in one fill";
        EXPECT_EQ(caps, c.caps);
    }
}

TEST_F(LineCaps, CurvesRegisterEachEndsKindsTogether)
{
    // Arcs and biarcs: round start, flat start, round end, flat end.
    const Point a{20, 50}, b{40, 30};
    LineDoc doc;
    // A quarter circle of radius 20 around (40, 50), leaving a upwards and reaching b heading
    // right. The start is flat and the end round on purpose: by the order used for straights the
    // round cap would come first, here the start does.
    doc.segments = {arc(a, b, {40, 50}, true, {.startCap = CapStyle::flat, .endCap = CapStyle::round})};
    const SpyDrawTarget spy = draw(doc, {.options = {.flatCapExtension = 3}});
    const auto caps = capsOf(spy);
    ASSERT_EQ(caps.size(), 2u);
    // The flat start faces back against the entry tangent (down), the round end along the end tangent (right).
    EXPECT_EQ(caps[0], (std::vector<std::string>{"M 15,50", "L 15,53", "L 25,53", "L 25,50", "Z"}));
    EXPECT_EQ(caps[1], std::vector<std::string>{roundCapOp(b, {1, 0})});
}

TEST_F(LineCaps, BiarcEndCapFacesItsTravelWhicheverWayTheLastArcTurns)
{
    struct Case {
        const char* name;
        Point end;
    };
    const Case cases[] = {{"S-bend down", {40, 20}}, {"S-bend up", {40, -20}}};
    std::set<bool> signs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentPtr s = biarc({0, 0}, c.end, {1, 0}, {1, 0});
        const std::optional<BiarcGeometry> g = s->asBiarc()->resolveGeometry();
        ASSERT_TRUE(g);
        signs.insert(g->span1 > 0);
        // The travel at the end, measured: from a point just before the end along the second arc.
        const double endAngle = g->startAngle1 + g->span1;
        // Steps back by a millionth of a radian against the turn, so the sign has to follow the
        // span's. The chord from there to the end then points along the travel for either sense,
        // without relying on a tangent formula that could share a sign error with the code under
        // test.
        const double before = endAngle - (g->span1 > 0 ? 1e-6 : -1e-6);
        const Point p0 = g->center1 + Point(std::cos(before), std::sin(before)) * g->radius1;
        const Point p1 = g->center1 + Point(std::cos(endAngle), std::sin(endAngle)) * g->radius1;
        const Point travel = normalize(p1 - p0);

        LineDoc doc;
        doc.segments = {s};
        const auto caps = capsOf(draw(doc));
        ASSERT_EQ(caps.size(), 2u);
        EXPECT_EQ(caps[0], std::vector<std::string>{roundCapOp({0, 0}, {-1, 0})});
        EXPECT_EQ(caps[1], std::vector<std::string>{roundCapOp(c.end, travel)});
    }
    // Guards the test's own data: if both bends ended in an arc of the same sense, the loop would
    // pass without trying the other one.
    EXPECT_EQ(signs.size(), 2u) << "both senses of the last arc are covered";
}

TEST_F(LineCaps, CapsTakeTheStrokesBlendMode)
{
    LineDoc doc;
    doc.segments = {straight({20, 50}, {80, 50})};
    const SpyDrawTarget spy = draw(doc, {.paint = linePaint(BlendMode::clear)});
    for (const SpyOp& op : withRole(spy, "cap")) {
        EXPECT_EQ(op.paint->blendMode, BlendMode::clear);
        EXPECT_EQ(op.paint->color, kInk);
        EXPECT_TRUE(op.paint->antiAlias);
    }
    // In a clearing pass the caps clear as well.
    const QImage image = drawOn(doc, {.paint = linePaint(BlendMode::clear)}, 0xFFFF0000u);
    // The first probe lies beyond the end at x = 80, where only the cap can have cleared. Cleared
    // pixels are fully transparent, and the red one away from the line shows that nothing else was
    // touched.
    expectPixels(image, {{82, 50, 0x00000000u}, {50, 50, 0x00000000u}, {50, 30, 0xFFFF0000u}});
}

TEST_F(LineCaps, OneFillOfAllCapsPaintsAsEachCapFilledAlone)
{
    // Ends facing every way, round and flat, none touching another: the one fill must cover what separate
    // fills of each cap would, to the anti-aliased edge.
    LineDoc doc;
    // The caps are kept apart because overlapping ones would differ for a good reason: separate
    // anti-aliased fills blend twice where their edges meet, a single fill only once.
    doc.segments = {
        straight({10, 10}, {40, 10}),
        straight({60, 15}, {85, 40}),
        straight({15, 85}, {15, 45}),
        straight({40, 80}, {80, 62}, {.startCap = CapStyle::flat, .endCap = CapStyle::round}),
    };
    struct End {
        Point at;
        Point direction;
        bool flat = false;
    };
    // Written out by hand, each direction pointing away from its segment. They must be kept in
    // step with the segments above, including which end is flat.
    const std::vector<End> ends = {
        {{10, 10}, {-1, 0}}, {{40, 10}, {1, 0}},
        {{60, 15}, normalize(Point(-25, -25))}, {{85, 40}, normalize(Point(25, 25))},
        {{15, 85}, {0, 1}}, {{15, 45}, {0, -1}},
        {{40, 80}, normalize(Point(-40, 18)), true}, {{80, 62}, normalize(Point(40, -18))},
    };
    constexpr double kFlat = 3;
    QImage alone = whiteImage(100, 100);
    {
        QPainterCanvas canvas(alone);
        CanvasDrawTarget target(canvas);
        const CanvasPainter painter(doc.inputs());
        const auto cache = buildLineRenderCache(doc.arcZ, doc.radii, doc.segments, doc.stubZ);
        // The reference image takes its strokes from the same line pass with the caps suppressed,
        // so that any difference from the full drawing comes from the caps alone.
        _drawSegmentsForLine(painter, target, 1, 0, *cache, linePaint(), nullptr, nullptr,
            {.suppressTerminusCaps = true});
        // Has to match the paint the line pass gives its caps, ink with anti-aliasing, or the
        // edges would differ.
        Paint fill = Paint::fill(kInk);
        fill.antiAlias = true;
        for (const End& e : ends) {
            if (e.flat)
                _drawFlatCapExtension(target, e.at, e.direction, fill, 5, kFlat);
            else
                _drawSemiCircleCap(target, e.at, e.direction, fill, 5);
        }
    }
    // Both ways of drawing the path are held to the same reference. The memo is declared inside
    // the loop, so each round starts with an empty one.
    for (const bool memo : {false, true}) {
        SCOPED_TRACE(memo ? "built once and replayed" : "built and drawn at once");
        LinePathMemo paths;
        const QImage together = drawOn(doc, {.options = {.flatCapExtension = kFlat, .memo = memo ? &paths : nullptr},
                                                .paint = linePaint()});
        EXPECT_LE(maxImageDistance(together, alone), 2);
    }
}
