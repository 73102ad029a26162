/*
 * Tests the plain geometry helpers with tables of inputs and expected values: reading and writing
 * node ids, distances to segments and arcs, unit vectors, an index of segment end points, arc
 * bounds and the greatest common divisor. The tables lean on the edges of each function, such as
 * points beyond a segment's end, chords of almost no length, signed zeros, infinities and the
 * smallest integer. Tests share no state and can run in any order.
 */
#include "models/functions/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace vel;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a segment from its two end points, leaving the other fields at their defaults.
SegmentPtr straight(Point a, Point b)
{
    SegmentFields f;
    f.start = a;
    f.end = b;
    return std::make_shared<const StraightSegment>(f);
}

} // namespace

TEST(NodeIdReading, ReadsOnlyWellFormedIds)
{
    struct Case {
        const char* id;
        std::optional<Point> expected;
    };
    // Numbers may carry a sign, an exponent or a bare leading point, and Infinity has to be
    // spelled out, so inf and hexadecimal are refused. Values out of range are still read: 1e400
    // becomes infinity and -1e-400 becomes -0.0. A missing or third number makes the whole id
    // invalid.
    const Case cases[] = {
        {"node_100.0_200.0", Point{100, 200}},
        {"node_-10.5_-20", Point{-10.5, -20}},
        {"node_+1e3_.5", Point{1000, 0.5}},
        {"node_1.5e-7_1E+21", Point{1.5e-7, 1e21}},
        {"node_1e400_-1e-400", Point{kInf, -0.0}},
        {"node_-Infinity_0", Point{-kInf, 0}},
        {"node__5", std::nullopt},
        {"node_5_", std::nullopt},
        {"node_5", std::nullopt},
        {"node_a_1", std::nullopt},
        {"nodes_1_2", std::nullopt},
        {"node_1_2_3", std::nullopt},
        {"node_1e_2", std::nullopt},
        {"node_._2", std::nullopt},
        {"node_ 1_2", std::nullopt},
        {"node_0x10_2", std::nullopt},
        {"node_inf_2", std::nullopt},
        {"node_1..2_2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<Point> p = offsetFromNodeId(c.id);
        ASSERT_EQ(p.has_value(), c.expected.has_value());
        if (p) {
            EXPECT_EQ(p->x, c.expected->x);
            EXPECT_EQ(p->y, c.expected->y);
            // Since -0.0 equals 0.0, the comparison above cannot see a lost sign.
            EXPECT_EQ(std::signbit(p->y), std::signbit(c.expected->y));
        }
    }
    // Kept out of the table because NaN is unequal to itself and would fail the comparison there.
    const std::optional<Point> notANumber = offsetFromNodeId("node_NaN_-NaN");
    ASSERT_TRUE(notANumber);
    EXPECT_TRUE(std::isnan(notANumber->x) && std::isnan(notANumber->y));
}

TEST(NodeIdReading, RoundTripsEveryFinitePosition)
{
    // Chosen to strain the text form: 0.1 + 0.2 needs 17 significant digits, and 5e-324 and
    // 1.7976931348623157e308 are the smallest and largest positive doubles. The checks below are
    // exact, so an id written with fewer digits than needed would fail.
    const double values[] = {0.0, -0.0, 0.1 + 0.2, -30, 12.5, 1e21, 1.5e-7, 5e-324, 1.7976931348623157e308,
                             -123456.789, 1e-6, 0.000001234};
    for (double x : values) {
        for (double y : values) {
            const std::optional<Point> p = offsetFromNodeId(nodeIdForOffset({x, y}));
            ASSERT_TRUE(p) << nodeIdForOffset({x, y});
            EXPECT_EQ(p->x, x);
            EXPECT_EQ(p->y, y);
            // Checking the sign of x is enough to cover the listed values, as each takes its turn
            // as x.
            EXPECT_EQ(std::signbit(p->x), std::signbit(x));
        }
    }
}

TEST(Distances, ToSegment)
{
    struct Case {
        Point p, a, b;
        double expected;
    };
    // Beyond an end the distance is to that end: (13, 4) is 3 and 4 from (10, 0), hence 5. In the
    // last case the distance goes to a; measured to the far end it would be about 4.997, which the
    // tolerance tells apart.
    const Case cases[] = {
        {{5, 3}, {0, 0}, {10, 0}, 3},     // projects inside
        {{13, 4}, {0, 0}, {10, 0}, 5},    // beyond b
        {{-3, -4}, {0, 0}, {10, 0}, 5},   // before a
        {{3, 4}, {0, 0}, {0, 0}, 5},      // a = b
        {{3, 4}, {0, 0}, {0.005, 0}, 5},  // shorter than 0.01 counts as a point
    };
    for (const Case& c : cases)
        EXPECT_NEAR(distToSegment(c.p, c.a, c.b), c.expected, 1e-12);
}

TEST(Distances, ToArc)
{
    struct Case {
        const char* name;
        Point p, start, end;
        bool clockwise;
        double radius;
        double expected;
    };
    // Distances within the span are the gap between the point's distance to the centre and the
    // radius: for (3, 4) that is 10 - 5. Outside the span the nearer end counts, so (-10, 0) is
    // measured to (0, 10) even though it lies on the circle. With radius 1 on a chord of 10 the
    // centre is (5, 0) and the radius stays 1, so (5, 5) is 5 - 1 = 4 away.
    const Case cases[] = {
        // Quarter arc from (10,0) to (0,10) about the origin.
        {"outside the circle, within the span", {20, 20}, {10, 0}, {0, 10}, true, 10, std::hypot(20, 20) - 10},
        {"inside the circle, within the span", {3, 4}, {10, 0}, {0, 10}, true, 10, 5},
        {"at the centre", {0, 0}, {10, 0}, {0, 10}, true, 10, 10},
        {"projection outside the span measures to the nearer end", {0, -20}, {10, 0}, {0, 10}, true, 10,
         std::hypot(10, 20)},
        {"the long way round is not part of the arc", {-10, 0}, {10, 0}, {0, 10}, true, 10, std::hypot(10, 10)},
        {"other flag puts the centre across the chord", {10, 10}, {10, 0}, {0, 10}, false, 10, 10},
        {"short chord measures to start", {3, 4}, {0, 0}, {0.0005, 0}, true, 10, 5},
        {"radius below half the chord centres on the midpoint", {5, 5}, {0, 0}, {10, 0}, true, 1, 4},
        {"half circle", {0, 10}, {-10, 0}, {10, 0}, true, 10, 0},
        // Three quarters clockwise about the origin from (10,0) to (0,-10): measured as the mirrored short arc.
        {"an arc over half a turn", {-10, 0}, {10, 0}, {0, -10}, true, 10, std::hypot(20, 10) - 10},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(distToArc(c.p, c.start, c.end, c.clockwise, c.radius), c.expected, 1e-9) << c.name;

    EXPECT_TRUE(std::isnan(distToArc({0, 0}, {kNaN, 0}, {10, 0}, true, 10)));
    // No result is checked; the call just has to return for an infinite radius.
    distToArc({0, 0}, {0, 0}, {10, 0}, true, kInf);
}

TEST(Vectors, NormalizeGivesUnitOrZero)
{
    struct Case {
        Point v, expected;
    };
    // A length of 0.00005 counts as zero and gives the zero vector, while 0.0002 is still scaled
    // to a unit vector.
    const Case cases[] = {{{3, 4}, {0.6, 0.8}}, {{0, 0.00005}, {0, 0}}, {{0, 0}, {0, 0}}, {{-0.0002, 0}, {-1, 0}}};
    for (const Case& c : cases) {
        EXPECT_NEAR(normalize(c.v).x, c.expected.x, 1e-12);
        EXPECT_NEAR(normalize(c.v).y, c.expected.y, 1e-12);
    }
}

TEST(PointIndexing, ListsSegmentsByEndPointInFirstSeenOrder)
{
    // The third segment starts and ends at one point, and the fourth starts at -0.0, which must
    // share an entry with 0.
    const std::vector<SegmentPtr> segments = {
        straight({0, 0}, {10, 0}),
        straight({10, 0}, {10, 10}),
        straight({5, 5}, {5, 5}),
        straight({-0.0, 0}, {20, 0}),
    };
    const PointIndex index = buildPointIndex(segments);
    // Eight end points fall on five distinct positions. The check is fatal because the loop below
    // indexes an array of five.
    ASSERT_EQ(index.size(), 5u);
    const Point order[] = {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {20, 0}};
    for (std::size_t i = 0; i < index.size(); ++i)
        EXPECT_EQ(index.entries()[i].point, order[i]);
    EXPECT_EQ(*index.find({10, 0}), (std::vector<std::size_t>{0, 1}));
    // A segment whose ends coincide is listed twice, once per end, so the list is not a set of
    // distinct segments.
    EXPECT_EQ(*index.find({5, 5}), (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(*index.find({0, 0}), (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(index.find({1, 1}), nullptr);
}

TEST(ArcBoxes, CoverTheArcAndTheAxisExtremesItPasses)
{
    struct Case {
        const char* name;
        Point center;
        double radius, startAngle, sweep;
        Rect expected;
    };
    // A box covers both ends plus any axis extreme in between. The half turn from pi passes 3 pi /
    // 2, which adds the top at -1, while the arc from 0.1 to 0.3 passes none, so its ends alone
    // fix the box. A start of 100 pi is fifty whole turns and must act like 0.
    const Case cases[] = {
        {"quarter from 0", {0, 0}, 10, 0, pi / 2, {0, 0, 10, 10}},
        {"full turn", {0, 0}, 10, -pi, 2 * pi, {-10, -10, 10, 10}},
        {"negative sweep from the other end", {0, 0}, 10, pi / 2, -pi / 2, {0, 0, 10, 10}},
        {"small arc touching no axis", {5, 5}, 2, 0.1, 0.2, {5 + 2 * std::cos(0.3), 5 + 2 * std::sin(0.1),
                                                            5 + 2 * std::cos(0.1), 5 + 2 * std::sin(0.3)}},
        {"half turn across the top", {0, 0}, 1, pi, pi, {-1, -1, 1, 0}},
        {"angles far beyond one turn", {0, 0}, 10, 100 * pi, pi / 2, {0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect box = arcBounds(c.center, c.radius, c.startAngle, c.sweep);
        EXPECT_NEAR(box.left, c.expected.left, 1e-9);
        EXPECT_NEAR(box.top, c.expected.top, 1e-9);
        EXPECT_NEAR(box.right, c.expected.right, 1e-9);
        EXPECT_NEAR(box.bottom, c.expected.bottom, 1e-9);
    }
    // Angles that no number of turns can reach come back without hanging.
    arcBounds({0, 0}, 1, 1e300, 1);
    // Start plus sweep is NaN here, so the end angle cannot be compared in any useful way.
    arcBounds({0, 0}, 1, -kInf, kInf);
    arcBounds({0, 0}, 1, kNaN, 1);
}

TEST(IntegerGcd, FollowsEuclidWithNonNegativeRemainders)
{
    struct Case {
        std::int64_t a, b, expected;
    };
    constexpr std::int64_t minInt = std::numeric_limits<std::int64_t>::min();
    // The remainder is taken as non-negative, so -4 and 6 go through 2 and end at 2. The sign of
    // the second number survives when it divides the first at once, as in (0, -6) giving -6. The
    // pair minInt and -1 needs care because that remainder overflows in C++.
    const Case cases[] = {
        {12, 18, 6}, {18, 12, 6}, {7, 0, 7}, {0, -6, -6}, {-4, 6, 2}, {4, -6, 2}, {0, 0, 0}, {minInt, -1, -1},
        {minInt, minInt, minInt}, {minInt, 6, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gcd(c.a, c.b), c.expected) << c.a << ", " << c.b;
}
