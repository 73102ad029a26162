/*
 * Checks the solvers that fit circular arcs to points and directions, and the small helpers for
 * tangents, turning sense and sweep. Most tests run a table of cases, where a solver gives either
 * the expected arc or no value. The y axis points down, so a positive sweep is clockwise and a
 * start angle of -pi/2 lies above the centre. Parallel directions, non-finite input and arcs that
 * are too small must yield an empty result.
 */
#include "models/functions/arc_geometry_resolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace vel;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expectNear(const Point& actual, const Point& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

// One table row. Rows that expect no arc leave the result fields at their defaults, since these
// are compared only after a fit was found.
struct FitCase {
    const char* name;
    Point start, tangent, end, endTangent;
    bool found;
    Point center = {};
    double radius = 0, sweep = 0, startAngle = 0;
};

void expectFit(const FitCase& c, const std::optional<ArcFit>& fit)
{
    SCOPED_TRACE(c.name);
    // The assertion leaves just this helper when it fails, so the caller's loop goes on with the
    // next case. The check below then handles rows where no arc was expected.
    ASSERT_EQ(fit.has_value(), c.found);
    if (!fit)
        return;
    expectNear(fit->center, c.center);
    EXPECT_NEAR(fit->radius, c.radius, 1e-9);
    EXPECT_NEAR(fit->sweep, c.sweep, 1e-9);
    EXPECT_NEAR(fit->startAngle, c.startAngle, 1e-9);
}

} // namespace

TEST(ArcSolvers, PointTangentToPoint)
{
    // The radius follows from the distance to the end and its offset across the tangent: for (0,
    // 20) it is 400 / (2 · 20) = 10. For (0, 1.5) it is 2.25 / 3 = 0.75, which is under the limit
    // of 1.
    const FitCase cases[] = {
        {"clockwise half circle", {0, 0}, {1, 0}, {0, 20}, {}, true, {0, 10}, 10, pi, -pi / 2},
        {"quarter circle", {0, 0}, {1, 0}, {10, 10}, {}, true, {0, 10}, 10, pi / 2, -pi / 2},
        {"counter-clockwise quarter", {0, 0}, {1, 0}, {10, -10}, {}, true, {0, -10}, 10, -pi / 2, pi / 2},
        {"end straight ahead", {0, 0}, {1, 0}, {30, 0}, {}, false},
        {"radius below 1", {0, 0}, {1, 0}, {0, 1.5}, {}, false},
        {"end on start", {3, 3}, {1, 0}, {3, 3}, {}, false},
        {"NaN end", {0, 0}, {1, 0}, {kNaN, 3}, {}, false},
        {"infinite end", {0, 0}, {1, 0}, {1, kInf}, {}, false},
    };
    for (const FitCase& c : cases)
        expectFit(c, resolvePointTangentToPoint(c.start, c.tangent, c.end));
}

TEST(ArcSolvers, TwoTangentArc)
{
    // In the off-circle case the normals at the two ends meet at (0, 12), which is 12 from the
    // start but only 10 from the end. No circle fits both, and the gap of 2 is over the tolerance.
    const FitCase cases[] = {
        {"quarter turn", {0, 0}, {1, 0}, {10, 10}, {0, 1}, true, {0, 10}, 10, pi / 2, -pi / 2},
        {"counter-clockwise quarter turn", {0, 0}, {1, 0}, {10, -10}, {0, -1}, true, {0, -10}, 10, -pi / 2, pi / 2},
        {"arrival against the end tangent", {0, 0}, {1, 0}, {10, 10}, {0, -1}, false},
        {"parallel tangents", {0, 0}, {1, 0}, {10, 10}, {1, 0}, false},
        {"end off the circle by more than 1", {0, 0}, {1, 0}, {10, 12}, {0, 1}, false},
        {"NaN tangent", {0, 0}, {kNaN, 0}, {10, 10}, {0, 1}, false},
        {"infinite start", {-kInf, 0}, {1, 0}, {10, 10}, {0, 1}, false},
    };
    // Both entry points must give the same answer for these inputs, so each row runs through both.
    for (const FitCase& c : cases) {
        expectFit(c, _resolveTwoTangentArcSingle(c.start, c.tangent, c.end, c.endTangent));
        expectFit(c, resolveTwoTangentArc(c.start, c.tangent, c.end, c.endTangent));
    }
}

TEST(ArcSolvers, CornerFitTrimsTheLongerLeg)
{
    struct Case {
        const char* name;
        Point start, t0, end, t1;
        bool found;
        std::optional<Point> trimmedStart = {};
        Point arcEnd = {}, center = {};
        double radius = 0, sweep = 0, startAngle = 0;
    };
    const double s5 = std::sqrt(5.0);
    // The arc touches both legs at equal distances from their corner, so the shorter leg decides.
    // In the first row the corner is (30, 0) with legs of 30 and 10: the start moves to (20, 0)
    // and the arc ends at the given end. In the second the legs are 10 and 30, so the start stays
    // and the arc stops at (10, 10).
    const Case cases[] = {
        {"start leg longer", {0, 0}, {1, 0}, {30, 10}, {0, 1}, true, Point{20, 0}, {30, 10}, {20, 10}, 10, pi / 2,
         -pi / 2},
        {"end leg longer", {0, 0}, {1, 0}, {10, 30}, {0, 1}, true, std::nullopt, {10, 10}, {0, 10}, 10, pi / 2,
         -pi / 2},
        {"corner behind the start would loop backwards", {0, 0}, {1, 0}, {10, 30}, {1 / s5, 2 / s5}, false},
        {"corner beyond the end", {0, 0}, {1, 0}, {10, -30}, {0, 1}, false},
        {"corner closer than 1 to the start", {0, 0}, {1, 0}, {0.5, 30}, {0, 1}, false},
        {"corner closer than 1 to the end", {0, 0}, {1, 0}, {30, 0.5}, {0, 1}, false},
        {"parallel directions", {0, 0}, {1, 0}, {30, 10}, {1, 0}, false},
        {"NaN direction", {0, 0}, {kNaN, 0}, {30, 10}, {0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ArcCornerFit> fit = _resolveArcCaseCsingle(c.start, c.t0, c.end, c.t1);
        ASSERT_EQ(fit.has_value(), c.found);
        if (!fit)
            continue;
        // An empty trimmedStart means the arc begins at the given start, so its presence is
        // checked before its value.
        ASSERT_EQ(fit->trimmedStart.has_value(), c.trimmedStart.has_value());
        if (c.trimmedStart)
            expectNear(*fit->trimmedStart, *c.trimmedStart);
        expectNear(fit->arcEnd, c.arcEnd);
        expectNear(fit->center, c.center);
        EXPECT_NEAR(fit->radius, c.radius, 1e-9);
        EXPECT_NEAR(fit->sweep, c.sweep, 1e-9);
        EXPECT_NEAR(fit->startAngle, c.startAngle, 1e-9);
    }
}

TEST(ArcSolvers, TangentAndTurningHelpers)
{
    expectNear(arcTangentAt({0, 0}, true, {10, 0}, 10), {0, 1});
    expectNear(arcTangentAt({0, 0}, false, {10, 0}, 10), {0, -1});
    // The arguments are centre, tangent and point on the circle. At (10, 0) a clockwise arc moves
    // down the screen, towards +y.
    EXPECT_TRUE(arcClockwiseFrom({0, 0}, {0, 1}, {10, 0}));
    EXPECT_FALSE(arcClockwiseFrom({0, 0}, {0, -1}, {10, 0}));
    // A tangent pointing straight at the centre counts as clockwise.
    EXPECT_TRUE(arcClockwiseFrom({0, 0}, {-1, 0}, {10, 0}));
}

TEST(ArcSolvers, SweepNormalisation)
{
    struct Case {
        double sweep;
        bool clockwise;
        double expected;
    };
    // Clockwise sweeps end up between 0 and 2 pi, the others between -2 pi and 0. A whole turn is
    // kept and not folded to 0, while 5 pi drops two turns and becomes pi.
    const Case cases[] = {
        {-pi / 2, true, 3 * pi / 2}, {pi / 2, false, -3 * pi / 2}, {0, true, 0}, {0, false, 0},
        {2 * pi, true, 2 * pi},      {-2 * pi, false, -2 * pi},    {5 * pi, true, pi},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(normalizeSweep(c.sweep, c.clockwise), c.expected, 1e-9) << c.sweep << " " << c.clockwise;

    // Values that never settle by adding whole turns come back without hanging.
    EXPECT_TRUE(std::isinf(normalizeSweep(-kInf, true)));
    EXPECT_TRUE(std::isnan(normalizeSweep(kNaN, false)));
    // At 1e300 one turn is far smaller than the gap between neighbouring doubles, so adding or
    // subtracting it changes nothing. Only the range of the result is checked, since its exact
    // angle has no meaning.
    const double huge = normalizeSweep(1e300, true);
    EXPECT_TRUE(huge >= 0 && huge <= kTwoPi);
}
