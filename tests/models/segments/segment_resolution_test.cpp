/*
 * Checks how arc and biarc segments turn stored points and tangents into circle geometry, and when
 * they yield an empty optional instead. Arcs go through both ArcSegment::resolveGeometry and
 * resolveArcGeometry, so the two must agree on which input is usable. Solvable biarcs are resolved
 * through BiarcSegment, while degenerate ones go straight to resolveBiarc. Angles are in radians,
 * and a positive sweep means a growing atan2 angle, which the arc table pairs with clockwise being
 * true.
 */
#include "models/functions/arc_geometry_resolver.h"
#include "models/segments/base_segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace vel;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

SegmentFields fields(Point start, Point end, Point entry, Point exit)
{
    SegmentFields f;
    f.start = start;
    f.end = end;
    f.entryTangent = entry;
    f.exitTangent = exit;
    return f;
}

// Passes the entry tangent as the exit tangent too. The resolved end tangent has to come from the
// circle: the quarter turn enters with (0, 1) but must report (-1, 0) at its end.
ArcSegment arc(Point start, Point end, Point entry, Point center, double radius)
{
    return ArcSegment(fields(start, end, entry, entry), center, radius);
}

void expectNear(const Point& actual, const Point& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4);
    EXPECT_NEAR(actual.y, expected.y, 1e-4);
}

} // namespace

TEST(ArcResolution, ResolvesOrientedArcs)
{
    struct Case {
        const char* name;
        Point start, end, entry;
        double radius;
        bool clockwise;
        Point endTangent;
        double sweep;
    };
    // Both 10-radius rows share start, end and centre. Entering along (0, 1) goes from angle 0 up
    // to pi/2; entering along (0, -1) takes the long way down to -3*pi/2, which is the same end
    // point.
    const Case cases[] = {
        {"quarter turn clockwise", {10, 0}, {0, 10}, {0, 1}, 10, true, {-1, 0}, pi / 2},
        {"entry tangent alone sets the sense", {10, 0}, {0, 10}, {0, -1}, 10, false, {1, 0}, -3 * pi / 2},
        {"radius 1 is enough", {1, 0}, {0, 1}, {0, 1}, 1, true, {-1, 0}, pi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArcSegment segment = arc(c.start, c.end, c.entry, {0, 0}, c.radius);
        const std::optional<ArcGeometry> g = segment.resolveGeometry();
        ASSERT_TRUE(g);
        EXPECT_EQ(g->clockwise, c.clockwise);
        expectNear(g->endTangent, c.endTangent);
        EXPECT_EQ(g->radius, c.radius);
        const std::optional<ArcSpan> span = resolveArcGeometry(segment);
        ASSERT_TRUE(span);
        EXPECT_NEAR(span->sweep, c.sweep, 1e-9);
        EXPECT_NEAR(span->startAngle, std::atan2(c.start.y, c.start.x), 1e-12);
    }
}

TEST(ArcResolution, UnusableArcsResolveToNothing)
{
    struct Case {
        const char* name;
        ArcSegment segment;
    };
    // The 0.5 row has both points exactly on its circle, so only the size of the radius can rule
    // it out. Equal start and end count as no arc, not as a full circle.
    const Case cases[] = {
        {"radius below 1", arc({0.5, 0}, {0, 0.5}, {0, 1}, {0, 0}, 0.5)},
        {"start equals end", arc({10, 0}, {10, 0}, {0, 1}, {0, 0}, 10)},
        {"NaN radius", arc({10, 0}, {0, 10}, {0, 1}, {0, 0}, kNaN)},
        {"NaN centre", arc({10, 0}, {0, 10}, {0, 1}, {kNaN, 0}, 10)},
        {"infinite end", arc({10, 0}, {kInf, kInf}, {0, 1}, {0, 0}, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.segment.resolveGeometry());
        EXPECT_FALSE(resolveArcGeometry(c.segment));
    }
}

TEST(BiarcResolution, SolvesBothArcs)
{
    struct Case {
        const char* name;
        Point p0, t0, p1, t1;
        Point junction, junctionTangent, center0;
        double radius0, startAngle0, span0;
        Point center1;
        double radius1, span1;
    };
    const double h = std::sqrt(0.5);
    // In the S-curve the junction is the chord's midpoint (10, 5). A circle touching (1, 0) at the
    // origin has its centre at (0, r), and 10² + (5 - r)² = r² gives r = 12.5. The second arc
    // mirrors it with the opposite sweep.
    const Case cases[] = {
        {"equal tangents make an S-curve", {0, 0}, {1, 0}, {20, 10}, {1, 0}, {10, 5}, {0.6, 0.8}, {0, 12.5}, 12.5,
         -pi / 2, 0.927295, {20, -2.5}, 12.5, -0.927295},
        {"perpendicular tangents split a quarter circle", {0, 0}, {1, 0}, {10, 10}, {0, 1}, {7.0711, 2.9289},
         {h, h}, {0, 10}, 10, -pi / 2, pi / 4, {0, 10}, 10, pi / 4},
        {"opposite tangents turn about the chord's perpendicular", {0, 0}, {1, 0}, {20, 0}, {-1, 0}, {10, 10},
         {0, 1}, {0, 10}, 10, -pi / 2, pi / 2, {20, 10}, 10, -3 * pi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BiarcSegment segment(fields(c.p0, c.p1, c.t0, c.t1));
        const std::optional<BiarcGeometry> g = segment.resolveGeometry();
        ASSERT_TRUE(g);
        expectNear(g->junction, c.junction);
        expectNear(g->junctionTangent, c.junctionTangent);
        expectNear(g->center0, c.center0);
        EXPECT_NEAR(g->radius0, c.radius0, 1e-4);
        EXPECT_NEAR(g->startAngle0, c.startAngle0, 1e-4);
        EXPECT_NEAR(g->span0, c.span0, 1e-4);
        expectNear(g->center1, c.center1);
        EXPECT_NEAR(g->radius1, c.radius1, 1e-4);
        EXPECT_NEAR(g->span1, c.span1, 1e-4);
        // The second arc starts at the junction and ends at the segment's end.
        const double end1 = g->startAngle1 + g->span1;
        // The start angle of the second arc has no column in the table; it is checked through the
        // point it produces. Going through cosine and sine also makes whole turns in the angle
        // irrelevant.
        expectNear(g->center1 + Point{std::cos(g->startAngle1), std::sin(g->startAngle1)} * g->radius1, c.junction);
        expectNear(g->center1 + Point{std::cos(end1), std::sin(end1)} * g->radius1, c.p1);
    }
}

TEST(BiarcResolution, DegenerateShapesGiveNothing)
{
    struct Case {
        const char* name;
        Point p0, t0, p1, t1;
    };
    // Equal tangents along the chord describe a straight line, which has no finite radius or
    // centre. The other finite rows have tangents at right angles to the chord or no chord at all.
    // NaN and infinity must be turned away in points and tangents alike.
    const Case cases[] = {
        {"straight run with equal tangents", {0, 0}, {1, 0}, {20, 0}, {1, 0}},
        {"opposite tangents along the chord's normal", {0, 0}, {1, 0}, {0, 20}, {-1, 0}},
        {"opposite tangents on a zero chord", {5, 5}, {1, 0}, {5, 5}, {-1, 0}},
        {"equal tangents on a zero chord", {5, 5}, {1, 0}, {5, 5}, {1, 0}},
        {"NaN point", {kNaN, 0}, {1, 0}, {20, 10}, {0, 1}},
        {"NaN tangent", {0, 0}, {kNaN, kNaN}, {20, 10}, {0, 1}},
        {"infinite end", {0, 0}, {1, 0}, {kInf, 10}, {0, 1}},
        {"infinite tangent", {0, 0}, {kInf, 0}, {20, 10}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(resolveBiarc(c.p0, c.t0, c.p1, c.t1));
    }
}
