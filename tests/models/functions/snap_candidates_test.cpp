/*
 * Checks the points a cursor can snap to while track is drawn or a node is dragged. Segments are
 * built directly or converted from stored records, handed over as a list of pointers, and each
 * generator's positions, tangents and reaches are compared with hand-worked geometry. The groups
 * cover direction targets, segment ends, crossings, lanes beside existing track and regular steps
 * along a segment, followed by the projections beneath them. Results are often compared by index,
 * so the order of candidates is part of what is tested.
 */
#include "models/functions/snap_candidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace vel;
using namespace vel::snap;

namespace {

constexpr double kPi = std::numbers::pi;

// Points that come out of sines, cosines or roots are compared per axis with a tolerance; exact
// inputs elsewhere use plain equality.
void expectNear(const Point& a, const Point& b, double tolerance = 1e-9)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

std::vector<Point> positions(const std::vector<SnapPoint>& points)
{
    std::vector<Point> out;
    for (const auto& p : points)
        out.push_back(p.position);
    return out;
}

// The list holds pointers into the given vector, so that vector must outlive the list and must not
// grow while it is in use.
SegmentList listOf(const std::vector<SnapSegment>& segments)
{
    SegmentList out;
    for (const auto& s : segments)
        out.push_back(&s);
    return out;
}

SnapSegment arc(const char* id, Point center, double radius, double startAngle, double sweep)
{
    return SnapSegment::arcOf(id, 1, subArcRecord(center, radius, startAngle, sweep));
}

// ---- directions, drag, ends ----

TEST(DirectionTargets, WholeStepsAlongTheEightDirections)
{
    struct Case {
        const char* name;
        Point cursor;
        bool increments;
        std::vector<Point> expected;
    };
    // Steps are 10 per cell along lines such as (1, 0), (1, 1) and (2, 1). From (23, 4), the line
    // (2, 1) gives (46 + 4) / 5 = 10, one whole step, so (20, 10). On (0, 1) the foot is at 4,
    // which rounds to zero steps, and the target is dropped because it would be the start itself.
    const std::vector<Case> cases = {
        {"increments", {23, 4}, true, {{20, 0}, {10, 10}, {10, -10}, {10, 20}, {20, 10}, {20, -10}}},
        {"behind the start", {-26, 0}, true, {{-30, 0}, {-10, -10}, {-10, 10}, {-10, -20}, {-20, -10}, {-10, 20}, {-20, 10}}},
        {"on the start", {0, 0}, true, {}},
    };
    for (const Case& c : cases) {
        SnapV2Values s;
        s.cellLengthSnap = s.gridSnap = c.increments;
        std::vector<SnapPoint> out;
        appendDirectionTargets(Point(0, 0), c.cursor, s, out);
        EXPECT_EQ(positions(out), c.expected) << c.name;
        for (const auto& p : out) {
            EXPECT_EQ(p.kind, SnapKind::incomingDirection);
            EXPECT_FALSE(p.tangent.has_value());
        }
    }
}

TEST(DirectionTargets, FeetOfTheCursorWithoutIncrements)
{
    SnapV2Values s;
    s.cellLengthSnap = s.gridSnap = false;
    std::vector<SnapPoint> out;
    appendDirectionTargets(Point(0, 0), Point(23, 4), s, out);
    // All eight lines now give a target, since nothing is rounded to zero. The foot on the
    // diagonal is (23 + 4) / 2 = 13.5 on both axes.
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0].position, Point(23, 0));
    EXPECT_EQ(out[1].position, Point(0, 4));
    expectNear(out[2].position, Point(13.5, 13.5));

    // Either increment switch alone keeps whole steps.
    s.gridSnap = true;
    out.clear();
    appendDirectionTargets(Point(0, 0), Point(23, 4), s, out);
    EXPECT_EQ(out[0].position, Point(20, 0));
}

TEST(NodeDragCandidates, CrossingsOfAllowedDirectionsFromTheAnchors)
{
    const SnapV2Values s;
    const Point origin(7, 7);
    auto has = [](const std::vector<SnapPoint>& points, Point p) {
        return std::any_of(points.begin(), points.end(), [&](const SnapPoint& c) { return distanceBetween(c.position, p) < 1e-9; });
    };

    // With no anchors there is nothing to line up with, so the node's own origin is the only
    // candidate; it also comes first in the cases below.
    const auto none = nodeDragCandidates({}, origin, Point(3, 3), s);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], SnapPoint(origin, SnapKind::incomingDirection));

    const auto one = nodeDragCandidates({Point(0, 0)}, origin, Point(23, 4), s);
    EXPECT_EQ(one.front().position, origin);
    EXPECT_EQ(one[1].position, Point(20, 0));

    // The diagonals from (0, 0) and (40, 0) cross at (20, 20) and (20, -20). The lines also meet
    // at the anchors themselves, but those are left out, as a segment there would have no length.
    const auto two = nodeDragCandidates({Point(0, 0), Point(40, 0)}, origin, Point(3, 3), s);
    EXPECT_EQ(two.front().position, origin);
    EXPECT_TRUE(has(two, Point(20, 20)));
    EXPECT_TRUE(has(two, Point(20, -20)));
    EXPECT_FALSE(has(two, Point(0, 0)));
    EXPECT_FALSE(has(two, Point(40, 0)));
    // Starts at 1 because index 0 is the origin, which is not a crossing.
    for (std::size_t i = 1; i < two.size(); ++i)
        for (std::size_t j = i + 1; j < two.size(); ++j)
            EXPECT_GE(distanceBetween(two[i].position, two[j].position), 0.01) << "crossings are not repeated";

    // A third anchor acts as a filter on the crossings: (20, 20) stays because it lies straight
    // above or below (20, 50), and crossings off that anchor's lines go.
    const auto three = nodeDragCandidates({Point(0, 0), Point(40, 0), Point(20, 50)}, origin, Point(3, 3), s);
    EXPECT_TRUE(has(three, Point(20, 20)));
    EXPECT_TRUE(has(three, Point(20, -20)));
    EXPECT_LT(three.size(), two.size());
    for (std::size_t i = 1; i < three.size(); ++i)
        EXPECT_TRUE(legalFromAnchor(Point(20, 50), three[i].position));
}

TEST(LegalFromAnchor, OnlyTheEightDirectionLines)
{
    struct Case {
        Point p;
        bool legal;
    };
    // (10, 20) lies on the line (1, 2), while (10, 30) lies on none. Being 0.0001 off a line at
    // distance 30 is accepted and 0.01 is not; a point as close as 0.005 to the anchor has no
    // usable direction.
    const Case cases[] = {{{30, 0}, true}, {{0, -30}, true}, {{-20, -20}, true}, {{10, 20}, true}, {{-20, 10}, true},
        {{10, 30}, false}, {{0.005, 0}, false}, {{0, 0}, false}, {{30, 0.0001}, true}, {{30, 0.01}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(legalFromAnchor(Point(0, 0), c.p), c.legal) << c.p.x << ", " << c.p.y;
}

TEST(EndCandidates, DirectionOfTravelAtBothEnds)
{
    std::vector<SnapPoint> out;
    // The arc starts at angle -90 degrees, which is (0, 0), and turns to angle 0 at (10, 10), so
    // travel goes from (1, 0) to (0, 1).
    appendEndCandidates(arc("arc", Point(0, 10), 10, -kPi / 2, kPi / 2), out);
    ASSERT_EQ(out.size(), 2u);
    expectNear(out[0].position, Point(0, 0));
    expectNear(*out[0].tangent, Point(1, 0));
    expectNear(out[1].position, Point(10, 10));
    expectNear(*out[1].tangent, Point(0, 1));

    out.clear();
    appendEndCandidates(SnapSegment::straight("s", 1, Point(0, 0), Point(30, 40)), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(*out[0].tangent, Point(0.6, 0.8));
    EXPECT_EQ(out[1].position, Point(30, 40));

    out.clear();
    appendEndCandidates(SnapSegment::unresolvedArc("u", 1, Point(0, 0), Point(0, -5)), out);
    EXPECT_EQ(*out[0].tangent, Point(0, -1)) << "an unresolved arc uses its chord";

    out.clear();
    appendEndCandidates(SnapSegment::biarcOf("b", 1, Point(0, 0), Point(9, 9), Point(0, 1), Point(1, 0), std::nullopt), out);
    EXPECT_EQ(*out[0].tangent, Point(0, 1)) << "a biarc keeps its stored tangents";
    EXPECT_EQ(*out[1].tangent, Point(1, 0));

    out.clear();
    // A segment of no length has no direction of travel, so it offers no ends at all.
    appendEndCandidates(SnapSegment::straight("z", 1, Point(4, 4), Point(4, 4)), out);
    EXPECT_TRUE(out.empty());

    // Shared ends are not merged.
    const std::vector<SnapSegment> chain{SnapSegment::straight("a", 1, Point(0, 0), Point(10, 0)),
        SnapSegment::straight("b", 1, Point(10, 0), Point(20, 0))};
    EXPECT_EQ(endSnapCandidates(listOf(chain)).size(), 4u);
}

// ---- intersections ----

TEST(IntersectionCandidates, CrossingsOfSegmentPieces)
{
    struct Case {
        const char* name;
        std::vector<SnapSegment> segments;
        std::vector<Point> expected;
    };
    // A meeting at a segment's end is not a crossing, which is why the shared end and the T give
    // nothing. The line y = 5 meets the circle of radius 10 where x * x = 100 - 25 = 75. For the
    // two arcs, the circles meet at (5, sqrt(75)) and (5, -sqrt(75)), but the first arc covers
    // only y >= 0. Crossings at x = 10 and 10.4 are near enough to count as one.
    const std::vector<Case> cases = {
        {"an X", {SnapSegment::straight("a", 1, {0, 0}, {20, 20}), SnapSegment::straight("b", 1, {0, 20}, {20, 0})}, {{10, 10}}},
        {"shared end", {SnapSegment::straight("a", 1, {0, 0}, {20, 20}), SnapSegment::straight("b", 1, {20, 20}, {40, 0})}, {}},
        {"a T", {SnapSegment::straight("a", 1, {0, 0}, {20, 0}), SnapSegment::straight("b", 1, {10, 0}, {10, 20})}, {}},
        {"parallel", {SnapSegment::straight("a", 1, {0, 0}, {20, 0}), SnapSegment::straight("b", 1, {0, 5}, {20, 5})}, {}},
        {"collinear overlap", {SnapSegment::straight("a", 1, {0, 0}, {20, 0}), SnapSegment::straight("b", 1, {5, 0}, {30, 0})}, {}},
        {"line through an arc", {arc("c", {0, 0}, 10, 0, kPi), SnapSegment::straight("l", 1, {-20, 5}, {20, 5})},
            {{-std::sqrt(75.0), 5}, {std::sqrt(75.0), 5}}},
        {"line across the circle outside the span", {arc("c", {0, 0}, 10, 0, kPi), SnapSegment::straight("l", 1, {-20, -5}, {20, -5})}, {}},
        {"line touching an arc", {arc("c", {0, 0}, 10, 0, kPi), SnapSegment::straight("l", 1, {-20, 10}, {20, 10})}, {{0, 10}}},
        {"concentric arcs", {arc("c", {0, 0}, 10, 0, kPi), arc("d", {0, 0}, 20, 0, kPi)}, {}},
        {"two arcs", {arc("c", {0, 0}, 10, 0, kPi), arc("d", {10, 0}, 10, kPi / 2, kPi)}, {{5, std::sqrt(75.0)}}},
        {"crossings 0.4 apart keep the first",
            {SnapSegment::straight("a", 1, {0, 0}, {20, 0}), SnapSegment::straight("b", 1, {10, -10}, {10, 10}),
                SnapSegment::straight("c", 1, {10.4, -10}, {10.4, 10})},
            {{10, 0}}},
    };
    for (const Case& c : cases) {
        const auto found = intersectionCandidates(listOf(c.segments));
        ASSERT_EQ(found.size(), c.expected.size()) << c.name;
        // Compared by index, so the line through the arc must list its left crossing first.
        for (std::size_t i = 0; i < found.size(); ++i) {
            expectNear(found[i].position, c.expected[i], 1e-6);
            EXPECT_EQ(found[i].kind, SnapKind::intersection);
            EXPECT_TRUE(found[i].tangent && found[i].secondTangent) << c.name;
        }
    }
    const std::vector<SnapSegment> x{SnapSegment::straight("a", 1, {0, 0}, {20, 20}), SnapSegment::straight("b", 1, {0, 20}, {20, 0})};
    const auto cross = intersectionCandidates(listOf(x));
    // The first tangent belongs to the segment earlier in the list and the second to the later
    // one; both are unit vectors.
    expectNear(*cross[0].tangent, Point(std::sqrt(0.5), std::sqrt(0.5)));
    expectNear(*cross[0].secondTangent, Point(std::sqrt(0.5), -std::sqrt(0.5)));
}

TEST(IntersectionCandidates, ArcSpanToleranceAndPieceHelpers)
{
    // Just past the end of the span by less than 1e-6 radians still counts; by 1e-5 it does not.
    EXPECT_TRUE(angleInArcSpan(Point(std::cos(kPi / 2 + 5e-7), std::sin(kPi / 2 + 5e-7)), Point(0, 0), 0, kPi / 2));
    EXPECT_FALSE(angleInArcSpan(Point(std::cos(kPi / 2 + 1e-5), std::sin(kPi / 2 + 1e-5)), Point(0, 0), 0, kPi / 2));
    // A negative sweep runs the other way, so from angle 0 it covers (0, -1) and leaves out (0,
    // 1).
    EXPECT_TRUE(angleInArcSpan(Point(0, -1), Point(0, 0), 0, -kPi / 2));
    EXPECT_FALSE(angleInArcSpan(Point(0, 1), Point(0, 0), 0, -kPi / 2));
    // Angles that are not finite never loop and are never inside.
    EXPECT_FALSE(angleInArcSpan(Point(1, 0), Point(0, 0), std::numeric_limits<double>::infinity(), 1));
    EXPECT_FALSE(angleInArcSpan(Point(1, 0), Point(0, 0), std::nan(""), 1));
    (void)angleInArcSpan(Point(1, 0), Point(0, 0), 1e300, 7);

    // The lines would meet at x = 11, past the first segment's end at 10, so there is no result.
    EXPECT_FALSE(straightStraightIx({0, 0}, {10, 0}, {11, -5}, {11, 5}).has_value());
    // Circles that just touch, 20 apart with radii of 10, give one point and not the same point
    // twice.
    EXPECT_EQ(circleCircleIx({0, 0}, {20, 0}, 10, 10), std::vector<Point>{Point(10, 0)});
    // Identical circles share infinitely many points, so none is singled out.
    EXPECT_TRUE(circleCircleIx({0, 0}, {0, 0}, 10, 10).empty());
    EXPECT_EQ(straightCircleIx({0, 0}, {0, 0}, {0, 0}, 5).size(), 0u);

    // A biarc gives one piece per half; an unresolved one its chord; pieces of one biarc never pair.
    const auto s = SnapSegment::biarcOf("b", 1, {0, 0}, {20, 0}, {1, 0}, {1, 0},
        std::array<ArcSpan, 2>{subArcRecord({0, 10}, 10, -kPi / 2, kPi / 2), subArcRecord({20, 10}, 10, kPi, kPi / 2)});
    EXPECT_EQ(segmentPrimitives(s).size(), 2u);
    EXPECT_TRUE(intersectionCandidates({&s}).empty());
    const auto u = SnapSegment::biarcOf("u", 1, {0, 0}, {20, 0}, {1, 0}, {1, 0}, std::nullopt);
    ASSERT_EQ(segmentPrimitives(u).size(), 1u);
    EXPECT_FALSE(segmentPrimitives(u)[0].isArc);
}

TEST(DirectionIntersectionCandidates, RaysReachOneRadiusPastTheCursor)
{
    struct Case {
        const char* name;
        double x;
        double zoom;
        bool found;
    };
    // The cursor is about 30 from the start. At zoom 1 the ray gets to 50 but not to 60, and at
    // zoom 2 it no longer gets to 50, because the extra length past the cursor shrinks as zoom
    // grows.
    const Case cases[] = {{"within the ray", 50, 1.0, true}, {"beyond the ray", 60, 1.0, false},
        {"zoom 2 shortens the ray", 50, 2.0, false}, {"zoom 0 counts as 1", 50, 0.0, true}};
    SnapV2Values s;
    for (const Case& c : cases) {
        // The segment spans only y from -20 to 20, so the horizontal ray alone can hit it: the (2,
        // 1) ray is already at y = 25 when x = 50.
        const std::vector<SnapSegment> segments{SnapSegment::straight("v", 1, {c.x, -20}, {c.x, 20})};
        const auto found = directionIntersectionCandidates(intersectionRayDirections({0, 0}, {30, 2}, s), {0, 0},
            listOf(segments), {30, 2}, c.zoom);
        if (!c.found) {
            EXPECT_TRUE(found.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].position, Point(c.x, 0));
        EXPECT_EQ(*found[0].tangent, Point(1, 0));
        EXPECT_EQ(*found[0].secondTangent, Point(0, 1));
    }
    // Without the angle constraint only the ray towards the cursor is cast.
    s.angleConstraint = false;
    const auto rays = intersectionRayDirections({0, 0}, {30, 30}, s);
    ASSERT_EQ(rays.size(), 1u);
    // The ray is the plain difference from start to cursor, not a unit vector.
    EXPECT_EQ(rays[0], Point(30, 30));
    // A cursor 0.0005 from the start is too close to give a direction.
    EXPECT_TRUE(intersectionRayDirections({0, 0}, {0.0005, 0}, s).empty());
    const std::vector<SnapSegment> diagonal{SnapSegment::straight("d", 1, {40, 0}, {0, 40})};
    const auto found = directionIntersectionCandidates(rays, {0, 0}, listOf(diagonal), {30, 30}, 1.0);
    ASSERT_EQ(found.size(), 1u);
    expectNear(found[0].position, Point(20, 20));
}

// ---- side lanes ----

class SideLanes : public ::testing::Test {
protected:
    std::vector<SnapSegment> segments{SnapSegment::straight("a", 1, {0, 0}, {100, 0})};
    LineWidths widths{{1, 8.0}, {2, 8.0}};
    SnapV2Values s;

    std::vector<SideCandidate> at(Point cursor) { return sideSnapCandidates(2, listOf(segments), widths, cursor, s); }
};

TEST_F(SideLanes, OneTargetOppositeTheFootWithoutIncrements)
{
    s.cellLengthSnap = false;
    const auto found = at({33, 21});
    ASSERT_EQ(found.size(), 1u);
    // The lane is 18 from the centre line: half of each width, 4 + 4, plus the gap of 10. The
    // target sits opposite the cursor's foot at x = 33.
    EXPECT_EQ(found[0].position, Point(33, 18));
    EXPECT_EQ(found[0].source, Point(33, 0));
    EXPECT_EQ(found[0].tangent, Point(1, 0));
    EXPECT_EQ(found[0].sourceLineId, 1);
    // The reach is set only for stepped targets, so it must be empty here.
    EXPECT_FALSE(found[0].reachWorld.has_value());
}

TEST_F(SideLanes, SteppedTargetsOnTheTwoLanesAroundTheCursor)
{
    const auto found = at({33, 21});
    // Eleven steps from x = 0 to 100 on two lanes make 22 targets. They alternate at each step,
    // the lane at 18 first and the one at 28 second; the cursor at 21 lies between them.
    ASSERT_EQ(found.size(), 22u);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(found[2 * i].position, Point(10.0 * i, 18));
        EXPECT_EQ(found[2 * i + 1].position, Point(10.0 * i, 28));
        // Targets form cells of 10 by 10, whose half diagonal is about 7.071. The reach is
        // slightly larger, so a cursor in the middle of a cell is still within reach of a corner.
        EXPECT_NEAR(*found[2 * i].reachWorld, 7.0852, 1e-4);
    }
    EXPECT_EQ(at({33, -21})[0].position, Point(0, -18));
    EXPECT_EQ(at({33, -21})[1].position, Point(0, -28));
    EXPECT_EQ(at({33, 0})[0].position, Point(0, 18)) << "on the centre line counts as the positive side";
}

TEST_F(SideLanes, LaneOffsetsByDistance)
{
    struct Case {
        double distance;
        bool fromEdge;
        double gap;
        bool increments;
        std::vector<double> lanes;
    };
    // Measured from the edge, the lanes lie at 8 + 10 = 18, then 28, 38 and 48; measured from the
    // centre line, at 10, 20, 30 and 40. A distance gets the lanes on either side of it, below the
    // first lane it gets the first two, and past the last only the last, so 60 gives 48. A gap of
    // 0 leaves the single edge lane at 8, or nothing from the centre, and a gap that is not a
    // number gives nothing.
    const Case cases[] = {{21, true, 10, true, {18, 28}}, {5, true, 10, true, {18, 28}}, {60, true, 10, true, {48}},
        {38, true, 10, true, {38, 48}}, {21, false, 10, true, {20, 30}}, {45, false, 10, true, {40}},
        {21, true, 10, false, {18}}, {21, false, 0, true, {}}, {21, false, 0, false, {}}, {21, true, 0, true, {8}},
        {21, true, std::nan(""), true, {}}};
    for (const Case& c : cases) {
        s.sideSnapFromEdge = c.fromEdge;
        s.sideSnapGap = c.gap;
        s.cellLengthSnap = c.increments;
        EXPECT_EQ(sideSnapLaneOffsets(c.distance, 8, s), c.lanes) << c.distance << " " << c.fromEdge << " " << c.gap;
    }
}

TEST_F(SideLanes, ArcLanesAreConcentric)
{
    s.cellLengthSnap = false;
    segments = {arc("c", {0, 0}, 50, 0, kPi / 2)};
    // The cursor is at radius 40, inside the arc of radius 50, so the lane lies inwards at 50 - 18
    // = 32; with steps on, the second is at 50 - 28 = 22.
    const auto found = at(Point(std::cos(0.7), std::sin(0.7)) * 40);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].position.distance(), 32, 1e-9);
    expectNear(found[0].tangent, Point(-std::sin(0.7), std::cos(0.7)));
    s.cellLengthSnap = true;
    for (const auto& c : at(Point(std::cos(0.7), std::sin(0.7)) * 40)) {
        const double r = c.position.distance();
        EXPECT_TRUE(std::abs(r - 32) < 1e-9 || std::abs(r - 22) < 1e-9) << r;
    }
}

TEST_F(SideLanes, LanesOnOtherTrackAndEmptySegmentsGiveNothing)
{
    s.cellLengthSnap = false;
    // The lane at y = 18 would run only 1 away from this line at y = 19, practically on top of it.
    segments.push_back(SnapSegment::straight("b", 1, {0, 19}, {100, 19}));
    for (const auto& c : at({33, 21}))
        EXPECT_GT(std::abs(c.position.y - 19), 2) << "a lane on the neighbouring line is dropped";
    segments = {SnapSegment::straight("z", 1, {5, 5}, {5, 5})};
    EXPECT_TRUE(at({33, 21}).empty());
    s.sideSnapFromEdge = false;
    // With no gap measured from the centre, the lane would coincide with the track itself, so
    // there is no target.
    s.sideSnapGap = 0;
    segments = {SnapSegment::straight("a", 1, {0, 0}, {100, 0})};
    EXPECT_TRUE(at({33, 21}).empty());
}

// ---- quantized geometry ----

TEST(GeometryCandidates, QuantizedPointsOnAStraightSegment)
{
    struct Case {
        const char* name;
        Point cursor;
        bool increments;
        double zoom;
        std::optional<Point> target;
        std::optional<double> reach;
    };
    // Steps of 10 put the foot at 33 on 30. The reach is the hypotenuse of half a step, 5, and a
    // length that halves with zoom: 14 at zoom 1 gives sqrt(884) / 2, and 7 at zoom 2 gives
    // sqrt(296) / 2. The foot at 3 rounds to step 0, which is an end and so no target here,
    // whereas without increments only a foot within 0.5 of an end is dropped.
    const Case cases[] = {
        {"increments", {33, 7}, true, 1.0, Point(30, 0), std::sqrt(884.0) / 2},
        {"increments at zoom 2", {33, 7}, true, 2.0, Point(30, 0), std::sqrt(296.0) / 2},
        {"foot without increments", {33, 7}, false, 1.0, Point(33, 0), std::nullopt},
        {"nearest step is an end", {3, 5}, true, 1.0, std::nullopt, std::nullopt},
        {"foot near the start", {3, 5}, false, 1.0, Point(3, 0), std::nullopt},
        {"foot within 0.5 of the end", {99.6, 5}, false, 1.0, std::nullopt, std::nullopt},
    };
    const std::vector<SnapSegment> segments{SnapSegment::straight("a", 1, {0, 0}, {100, 0})};
    for (const Case& c : cases) {
        SnapV2Values s;
        s.cellLengthSnap = c.increments;
        const auto found = geometryCandidates(c.cursor, listOf(segments), c.zoom, s);
        if (!c.target) {
            EXPECT_TRUE(found.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].position, *c.target) << c.name;
        EXPECT_EQ(found[0].kind, SnapKind::quantizedSegment);
        EXPECT_EQ(*found[0].tangent, Point(1, 0));
        ASSERT_EQ(found[0].reachWorld.has_value(), c.reach.has_value()) << c.name;
        if (c.reach) {
            EXPECT_NEAR(*found[0].reachWorld, *c.reach, 1e-12) << c.name;
        }
    }
}

TEST(GeometryCandidates, StepCountsAndNearestPoints)
{
    struct Case {
        double length;
        double steps;
    };
    // The count is the length over 10, rounded with halves going up and held between 1 and 10000.
    // So 15 gives 2 and 14.9 gives 1; a length that is not a number gives 1, and an infinite one
    // the maximum.
    for (const Case c : {Case{104, 10}, Case{15, 2}, Case{14.9, 1}, Case{4, 1}, Case{0, 1}, Case{1e9, 10000},
             Case{std::nan(""), 1}, Case{std::numeric_limits<double>::infinity(), 10000}})
        EXPECT_EQ(stepCount(c.length), c.steps) << c.length;

    const auto short4 = SnapSegment::straight("s", 1, {0, 0}, {4, 0});
    // A length of 4 makes a single step, so the only points are the two ends, and with ends
    // excluded no candidate remains.
    EXPECT_EQ(allQuantizedPoints(short4), (std::vector<Point>{{0, 0}, {4, 0}}));
    EXPECT_TRUE(geometryCandidates({2, 1}, {&short4}, 1.0, SnapV2Values{}).empty());
    const auto dot = SnapSegment::straight("d", 1, {3, 3}, {3, 3});
    // Start and end coincide, and the point is listed once.
    EXPECT_EQ(allQuantizedPoints(dot), std::vector<Point>{Point(3, 3)});

    // Equal distances go to the point nearer the start, in both the plain and the windowed search.
    const auto long20 = SnapSegment::straight("l", 1, {0, 0}, {20, 0});
    EXPECT_EQ(quantizedPointOnSegment({5, 3}, long20), Point(0, 0));
    EXPECT_EQ(quantizedPointOnSegmentNear({5, 3}, long20), Point(0, 0));
    // The windowed search looks only at steps near the foot, so it is compared with the full
    // search beyond both ends, on a step's neighbourhood and close to the end.
    for (const Point p : {Point(-50, 1), Point(75, -3), Point(11, 0), Point(19.9, 7)})
        EXPECT_EQ(quantizedPointOnSegmentNear(p, long20), quantizedPointOnSegment(p, long20));
}

TEST(GeometryCandidates, ArcsAndBiarcHalves)
{
    const ArcSpan quarter = subArcRecord({0, 0}, 20, 0, kPi / 2);
    const auto points = allQuantizedArcPoints(quarter);
    // The length is 20 * pi / 2, about 31.4, which rounds to three steps: four points at 0, 30, 60
    // and 90 degrees.
    ASSERT_EQ(points.size(), 4u);
    expectNear(points[1], Point(20 * std::cos(kPi / 6), 20 * std::sin(kPi / 6)));
    EXPECT_NEAR(arcAlongStep(quarter), 10 * kPi / 3, 1e-9) << "a length of 31.4 in three steps";

    const auto quarterSegment = SnapSegment::arcOf("q", 1, quarter);
    // Scaling by 1.1 moves the cursor straight outwards to radius 22, so its nearest step is still
    // the point at 30 degrees.
    const auto found = geometryCandidates(points[1] * 1.1, {&quarterSegment}, 1.0, SnapV2Values{});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, SnapKind::quantizedArc);
    EXPECT_EQ(found[0].position, points[1]);
    expectNear(*found[0].tangent, Point(-std::sin(kPi / 6), std::cos(kPi / 6)));

    // The junction of a biarc's halves can be a target; its outer ends cannot.
    const ArcSpan first = subArcRecord({0, 10}, 10, -kPi / 2, kPi / 2);
    // This half starts at angle pi about (20, 10), which is (10, 10), exactly where the first half
    // ends.
    const ArcSpan second = subArcRecord({20, 10}, 10, kPi, -kPi / 2);
    const auto biarc = SnapSegment::biarcOf("b", 1, first.start, second.end, {1, 0}, {1, 0}, std::array<ArcSpan, 2>{first, second});
    const auto atJunction = geometryCandidates(first.end + Point(0.3, 0), {&biarc}, 1.0, SnapV2Values{});
    ASSERT_FALSE(atJunction.empty());
    expectNear(atJunction[0].position, Point(10, 10));
}

TEST(Projections, OntoArcsSegmentsAndTheTrackNearby)
{
    const ArcSpan arcSpan = subArcRecord({0, 0}, 10, 0, kPi / 2);
    expectNear(projectOntoArc({20, 20}, arcSpan), Point(10 * std::sqrt(0.5), 10 * std::sqrt(0.5)));
    // The angle of (5, -10) is outside the quarter, so the result is the nearer of the two ends.
    expectNear(projectOntoArc({5, -10}, arcSpan), arcSpan.start);
    expectNear(projectOntoArc({-10, 5}, arcSpan), arcSpan.end);
    // Outside the span at equal distances from both ends: the start.
    expectNear(projectOntoArc({-10, -10}, arcSpan), arcSpan.start);
    // Near the centre, inside the span: the start.
    EXPECT_EQ(projectOntoArc({0.0005, 0.0005}, arcSpan), arcSpan.start);
    // A huge or missing angle never hangs the projection.
    ArcSpan wild = arcSpan;
    wild.startAngle = 1e300;
    (void)projectOntoArc({3, 3}, wild);
    wild.startAngle = std::numeric_limits<double>::infinity();
    // No angle counts as inside a span with an infinite start, so the nearer end wins: squared
    // distances from (3, 4) are 65 to (10, 0) and 45 to (0, 10).
    expectNear(projectOntoArc({3, 4}, wild), arcSpan.end);

    // A segment this short is treated as a point and gives its start, although the clamped foot
    // would be its end.
    EXPECT_EQ(projectOnSegment({5, 5}, {0, 0}, {0.001, 0}), Point(0, 0));
    EXPECT_EQ(projectOnSegment({50, 5}, {0, 0}, {10, 0}), Point(10, 0));

    const std::vector<SnapSegment> track{SnapSegment::straight("a", 1, {0, 0}, {100, 0})};
    EXPECT_TRUE(pointOnAnySegment({50, 1.99}, listOf(track)));
    // The limit of 2 is exclusive.
    EXPECT_FALSE(pointOnAnySegment({50, 2}, listOf(track)));
}

} // namespace

namespace {

// Builds the shared part of a stored record. The line id of 3 differs from the 1 used elsewhere,
// so the conversion must really copy it.
SegmentFields fieldsOf(const char* id, Point start, Point end, Point entry, Point exit)
{
    SegmentFields f;
    f.id = id;
    f.lineId = 3;
    f.start = start;
    f.end = end;
    f.entryTangent = entry;
    f.exitTangent = exit;
    return f;
}

TEST(SnapSegmentFromRecords, ResolvesArcsAndBiarcsOnce)
{
    const ArcSegment arcRecord(fieldsOf("arc", {0, 0}, {10, 10}, {1, 0}, {0, 1}), {0, 10}, 10);
    const SnapSegment arc = SnapSegment::from(arcRecord);
    ASSERT_TRUE(arc.arc.has_value());
    EXPECT_EQ(arc.lineId, 3);
    std::vector<SnapPoint> ends;
    appendEndCandidates(arc, ends);
    ASSERT_EQ(ends.size(), 2u);
    expectNear(*ends[0].tangent, Point(1, 0));
    expectNear(*ends[1].tangent, Point(0, 1));

    const ArcSegment tiny(fieldsOf("tiny", {0, 0}, {1, 0}, {0, 1}, {0, -1}), {0.5, 0}, 0.5);
    const SnapSegment unresolved = SnapSegment::from(tiny);
    EXPECT_EQ(unresolved.kind, SnapSegment::Kind::arc);
    // The kind stays arc even though no span was resolved, so code must check the optional before
    // using the arc and fall back to the chord.
    EXPECT_FALSE(unresolved.arc.has_value());
    ASSERT_EQ(segmentPrimitives(unresolved).size(), 1u);
    EXPECT_FALSE(segmentPrimitives(unresolved)[0].isArc) << "an arc that does not resolve is its chord";

    // The end tangents fit one quarter circle about (0, 10), so both halves share its centre and
    // radius and take 45 degrees each. They join at (10 * cos 45, 10 - 10 * sin 45), about (7.07,
    // 2.93).
    const BiarcSegment biarcRecord(fieldsOf("bi", {0, 0}, {10, 10}, {1, 0}, {0, 1}));
    const SnapSegment biarc = SnapSegment::from(biarcRecord);
    ASSERT_TRUE(biarc.biarc.has_value());
    for (const ArcSpan& half : *biarc.biarc) {
        expectNear(half.center, Point(0, 10), 1e-9);
        EXPECT_NEAR(half.radius, 10, 1e-9);
        EXPECT_NEAR(half.sweep, kPi / 4, 1e-9);
    }
    expectNear((*biarc.biarc)[0].end, Point(7.0710678118654755, 2.9289321881345245), 1e-9);

    // Both tangents run along the chord, so there is no curve to resolve and the halves stay
    // empty.
    const BiarcSegment straightBiarc(fieldsOf("flat", {0, 0}, {20, 0}, {1, 0}, {1, 0}));
    EXPECT_FALSE(SnapSegment::from(straightBiarc).biarc.has_value());
}

} // namespace
