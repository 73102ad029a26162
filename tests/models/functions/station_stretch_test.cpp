/*
 * Checks how a station's outline is placed, turned and sized from the track around it, and what
 * follows from that outline: hit tests, distances, covered lines, bounding boxes, stretch stops,
 * tiles and handles. Most tests build a station and segments from fixtures, derive a capsule and
 * compare it with values worked out by hand. The context tests ask the same questions of an
 * indexed and a plain context, which have to agree exactly, on extreme coordinates, on random maps
 * and after a series of edits. The random maps come from fixed seeds.
 */
#include "models/functions/station_stretch.h"

#include "models/functions/geometry_printers.h"
#include "models/functions/station_fixtures.h"
#include "models/functions/station_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace vel {
namespace {

using namespace fixtures;

constexpr double kPi = std::numbers::pi;
// Ring size of a normal station on a line of width 10.
const double kRing10 = 35.0 / 3 * 0.85;

// Runs from left to right, so a station that takes its direction from this segment gets angle 0.
SegmentPtr horizontal(double y, std::int64_t lineId, double half = 100) { return straight({-half, y}, {half, y}, lineId); }

// A half circle over the top of centre (0, 100) with radius 88, passing (0, 12).
SegmentPtr topHalfCircle(std::int64_t lineId) { return arc({-88, 100}, {88, 100}, {0, 100}, 88, {0, -1}, {0, 1}, lineId); }

// Compares with exact equality, not a tolerance: both capsules are meant to come from the same
// segment through the same arithmetic, so a difference in the last digit already means another
// choice was made.
void expectSameCapsule(const StationCapsule& a, const StationCapsule& b, int station)
{
    EXPECT_EQ(a.angle, b.angle) << station;
    EXPECT_EQ(a.center, b.center) << station;
    EXPECT_EQ(a.width, b.width) << station;
    EXPECT_EQ(a.length, b.length) << station;
    EXPECT_EQ(a.ringSize, b.ringSize) << station;
}

TEST(StationCapsuleTest, AngleAxesCentreAndSize)
{
    struct Case {
        const char* name;
        StationSpec station;
        std::vector<SegmentPtr> segments;
        std::optional<double> angleOverride;
        double angle;
        Point center;
        double width;
        double length;
    };
    const std::vector<SegmentPtr> track = {horizontal(0, 1)};
    // A segment's angle keeps its drawing direction, so a chord drawn right to left gives pi and
    // not 0. On the arc at (50, 0) the tangent points along (0, 1), giving pi / 2. At the arc's
    // centre no point of the arc is nearest, and the expected 3 pi / 4 is the direction of its
    // chord from (50, 0) to (0, 50). Opposite stretches shift the centre by half their difference:
    // 6 and 2 move it (6 - 2) / 2 = 2 and widen it by 8.
    const Case cases[] = {
        {"unstretched on a horizontal line", {{0, 0}, {1}}, track, {}, 0, {0, 0}, kRing10, kRing10},
        {"forward stretch moves the centre across", {{0, 0}, {1}, StationState::normal, 20}, track, {}, 0, {0, 10},
            kRing10, kRing10 + 20},
        {"tangential stretches move it along", {{0, 0}, {1}, StationState::normal, 0, 0, 6, 2}, track, {}, 0, {2, 0},
            kRing10 + 8, kRing10},
        {"a stretched station keeps its stored angle", {{0, 0}, {1}, StationState::normal, 5, 0, 0, 0, 1.0}, track,
            0.5, 1.0, {-std::sin(1.0) * 2.5, std::cos(1.0) * 2.5}, kRing10, kRing10 + 5},
        {"an unstretched one takes the override", {{0, 0}, {1}, StationState::normal, 0, 0, 0, 0, 1.0}, track, 0.5,
            0.5, {0, 0}, kRing10, kRing10},
        {"... or its line", {{0, 0}, {1}, StationState::normal, 0, 0, 0, 0, 1.0}, track, {}, 0, {0, 0}, kRing10,
            kRing10},
        {"no lines of its own: the nearest chord of any line", {{0, 0}, {}},
            {horizontal(40, 1), straight({30, -50}, {30, 50}, 2)}, {}, kPi / 2, {0, 0}, kRing10, kRing10},
        {"own line out of reach: the nearest chord", {{0, 0}, {1}},
            {straight({50, 9.6}, {-50, 9.6}, 1), straight({12, -50}, {12, 50}, 2)}, {}, kPi, {0, 0}, kRing10,
            kRing10},
        {"no segments at all", {{0, 0}, {1}}, {}, {}, 0, {0, 0}, kRing10, kRing10},
        {"on an arc of its line", {{50, 0}, {1}}, {arc({50, 0}, {0, 50}, {0, 0}, 50, {0, 1}, {-1, 0})}, {}, kPi / 2,
            {50, 0}, kRing10, kRing10},
        {"at the centre of its only arc", {{0, 0}, {1}}, {arc({50, 0}, {0, 50}, {0, 0}, 50, {0, 1}, {-1, 0})}, {},
            3 * kPi / 4, {0, 0}, kRing10, kRing10},
    };
    const std::vector<MetroLinePtr> lines = {line(1, 10), line(2, 4)};
    for (const Case& c : cases) {
        const auto s = station(c.station);
        const StationCapsule capsule = stationCapsule(*s, c.segments, lines, c.angleOverride);
        EXPECT_NEAR(capsule.angle, c.angle, 1e-12) << c.name;
        // The forward axis is the tangent axis turned by a quarter: at angle 0 the tangent is (1,
        // 0) and forward is (0, 1), which is down the screen.
        EXPECT_NEAR(capsule.forwardAxis.x, -std::sin(c.angle), 1e-12) << c.name;
        EXPECT_NEAR(capsule.forwardAxis.y, std::cos(c.angle), 1e-12) << c.name;
        EXPECT_NEAR(capsule.tangentAxis.x, std::cos(c.angle), 1e-12) << c.name;
        EXPECT_NEAR(capsule.tangentAxis.y, std::sin(c.angle), 1e-12) << c.name;
        EXPECT_NEAR(capsule.center.x, c.center.x, 1e-12) << c.name;
        EXPECT_NEAR(capsule.center.y, c.center.y, 1e-12) << c.name;
        EXPECT_NEAR(capsule.width, c.width, 1e-12) << c.name;
        EXPECT_NEAR(capsule.length, c.length, 1e-12) << c.name;
        // The position stays at the station even where a stretch has moved the centre.
        EXPECT_EQ(capsule.position, c.station.position) << c.name;
        // The corner follows the ring size, so stretching leaves it at about 2.975 in every case.
        EXPECT_NEAR(capsule.cornerRadius, 0.3 * kRing10, 1e-12) << c.name;
    }
}

TEST(StationCapsuleTest, OwningLineReachAndTieBreak)
{
    const std::vector<MetroLinePtr> lines = {line(1, 10, 5)}; // reach (10 + 5) / 2 + 2 = 9.5
    const auto s = station({{0, 0}, {1}});
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::optional<double> angle;
    };
    // A later segment has to be nearer by more than 0.001 to win, so 0 against 0.0005 keeps the
    // first and 0 against 0.002 replaces it. That makes the order of the list part of the result.
    // The zero-length segment lies right on the station and is still passed over for the one 3
    // away. The biarc starts and ends heading along x, but its chord gives pi / 4.
    const Case cases[] = {
        {"at the reach", {straight({50, 9.5}, {-50, 9.5})}, kPi},
        {"beyond the reach", {straight({50, 9.6}, {-50, 9.6})}, std::nullopt},
        {"another line does not own it", {straight({50, 0}, {-50, 0}, 2)}, std::nullopt},
        {"nearer by less than 0.001 keeps the first", {horizontal(0.0005, 1), straight({0, -50}, {0, 50})}, 0},
        {"nearer by more replaces it", {horizontal(0.002, 1), straight({0, -50}, {0, 50})}, kPi / 2},
        {"a zero-length segment has no direction", {straight({0, 0}, {0, 0}), horizontal(3, 1)}, 0},
        {"a biarc counts as its chord", {biarc({-20, -20}, {20, 20}, {1, 0}, {1, 0})}, kPi / 4},
    };
    for (const Case& c : cases) {
        const auto angle = stationOwningLineAngle(*s, c.segments, lines);
        ASSERT_EQ(angle.has_value(), c.angle.has_value()) << c.name;
        if (angle) {
            EXPECT_NEAR(*angle, *c.angle, 1e-12) << c.name;
        }
    }
    // A station that lists no line is owned by none, even with track running straight through it.
    EXPECT_FALSE(stationOwningLineAngle(*station({{0, 0}, {}}), {horizontal(0, 1)}, lines));
}

TEST(StationCapsuleTest, ContainsWithInflate)
{
    const auto s = station({{0, 0}, {1}});
    const StationCapsule c = stationCapsuleAt(*s, 0, 10);
    struct Case {
        Point point;
        double inflate;
        bool inside;
    };
    // Half the size is 5 and the edge counts as inside. The point (5, 5) is the corner of the
    // square, so this test ignores the rounding that the drawn outline has. An inflate of 2 moves
    // the limit from 5 to 7.
    for (const Case& k : {Case{{5, 5}, 0, true}, Case{{5.01, 0}, 0, false}, Case{{7, 0}, 2, true},
             Case{{7.01, 0}, 2, false}, Case{{0, -7}, 2, true}})
        EXPECT_EQ(stationCapsuleContains(c, k.point, k.inflate), k.inside) << k.point.x << "," << k.point.y;

    // Turned a quarter: the long side runs down the screen.
    const auto stretched = station({{0, 0}, {1}, StationState::normal, 0, 0, 20, 0});
    // The tangential stretch of 20 makes the capsule 30 wide and moves its centre by 10. With the
    // tangent pointing down the screen it covers y from -5 to 25 and x from -5 to 5.
    const StationCapsule turned = stationCapsuleAt(*stretched, kPi / 2, 10);
    EXPECT_TRUE(stationCapsuleContains(turned, {0, 24}));
    EXPECT_FALSE(stationCapsuleContains(turned, {24, 0}));
}

TEST(StationCapsuleTest, SegmentDistanceToCapsule)
{
    const StationCapsule c = stationCapsuleAt(*station({{0, 0}, {1}}), 0, 10);
    struct Case {
        const char* name;
        SegmentPtr segment;
        double distance;
    };
    // The capsule is the square from -5 to 5. A segment that crosses it or lies within it is at 0.
    // From (8, 9) the corner (5, 5) is 3 and 4 away, so 5. The chord from (10, 0) to (0, 10)
    // passes through that corner, hence 0. The quarter arc's middle sample is 20 from the origin
    // on the diagonal, and the corner is 5 sqrt(2) along the same diagonal.
    const Case cases[] = {
        {"through without an end inside", straight({-50, -50}, {50, 50}), 0},
        {"short and inside", straight({-1, 0}, {1, 0}), 0},
        {"parallel to an edge at 3", horizontal(8, 1), 3},
        {"beyond a corner", straight({8, 9}, {15, 9}), 5},
        {"a corner nearest to the chord", straight({10, 0}, {0, 10}), (10 - 5 - 5) / std::sqrt(2.0) + 0},
        {"an arc by its nearest sample", arc({20, 0}, {0, 20}, {0, 0}, 20, {0, 1}, {-1, 0}), 20 - 5 * std::sqrt(2.0)},
        {"a biarc by its chord", biarc({-50, 8}, {50, 8}, {1, 0}, {1, 0}), 3},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(segmentToCapsuleDistance(*k.segment, c), k.distance, 1e-12) << k.name;

    // Gives the distance outside the rectangle, with 0 for a point inside and no negative depth.
    EXPECT_EQ(pointToLocalRect({8, 9}, 5, 5), 5);
    EXPECT_EQ(pointToLocalRect({1, -2}, 5, 5), 0);
    EXPECT_TRUE(segsCross({0, 0}, {10, 0}, {10, -5}, {10, 5})); // an end on the other segment
    EXPECT_FALSE(segsCross({0, 0}, {10, 0}, {0, 1}, {10, 1}));  // parallel
    EXPECT_FALSE(segsCross({0, 0}, {10, 0}, {11, -5}, {11, 5}));
}

TEST(StationCapsuleTest, SampledArcPointsAndUnresolvedArcs)
{
    const auto quarter = arc({20, 0}, {0, 20}, {0, 0}, 20, {0, 1}, {-1, 0});
    const auto samples = sampleSegment(*quarter->asArc());
    // Ten equal steps of 9 degrees, both ends included, which puts index 5 at 45 degrees.
    ASSERT_EQ(samples.size(), 11u);
    EXPECT_NEAR(samples[5].x, 20 * std::cos(kPi / 4), 1e-12);
    EXPECT_NEAR(samples[5].y, 20 * std::sin(kPi / 4), 1e-12);
    // A radius below 1 does not resolve: just the ends.
    const auto tiny = arc({0.5, 0}, {0, 0.5}, {0, 0}, 0.5, {0, 1}, {-1, 0});
    EXPECT_EQ(sampleSegment(*tiny->asArc()), (std::vector<Point>{{0.5, 0}, {0, 0.5}}));
}

TEST(StationCapsuleTest, CoveredLinesWithinAQuarterOfHalfWidth)
{
    const std::vector<MetroLinePtr> lines = {line(1, 10), line(3, 8)};
    const StationCapsule c = stationCapsuleAt(*station({{0, 0}, {1}}), 0, 10); // half size 5
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::set<std::int64_t> covered;
    };
    const Case cases[] = {
        {"within 1 of a width-8 line", {horizontal(0, 1), horizontal(6, 3)}, {1, 3}},
        {"at 1.01", {horizontal(0, 1), horizontal(6.01, 3)}, {1}},
        {"an unknown line uses the first line's width", {horizontal(6.25, 9)}, {9}},
        {"nothing near", {horizontal(40, 1)}, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(stationCoveredLineIds(c, k.segments, lines), k.covered) << k.name;
}

TEST(StationCapsuleTest, BoundingBoxes)
{
    const std::vector<MetroLinePtr> lines = {line(1, 10)};
    const std::vector<SegmentPtr> track = {horizontal(0, 1)};
    const double outer = kRing10 / 2 + 4.5;
    const Rect plain = stationBoundingBox(*station({{10, 20}, {1}}), lines, track);
    EXPECT_NEAR(plain.left, 10 - outer, 1e-12);
    EXPECT_NEAR(plain.right, 10 + outer, 1e-12);
    EXPECT_NEAR(plain.top, 20 - outer, 1e-12);
    EXPECT_NEAR(plain.bottom, 20 + outer, 1e-12);

    // At 45 degrees both half extents are (w/2 + l/2 + padding) / sqrt(2) about the capsule centre.
    const auto tilted = station({{0, 0}, {1}, StationState::normal, 10, 0, 0, 0, kPi / 4});
    const Rect box = stationBoundingBox(*tilted, lines, track);
    // The padding is added to each half side before turning, which is why it counts twice: (4.96 +
    // 9.96 + 9) / sqrt(2) is about 16.91. The stored angle applies although the track is
    // horizontal, because the station is stretched.
    const double half = (kRing10 / 2 + (kRing10 + 10) / 2 + 2 * 4.5) / std::sqrt(2.0);
    const Point center(-std::sin(kPi / 4) * 5, std::cos(kPi / 4) * 5);
    EXPECT_NEAR(box.left, center.x - half, 1e-9);
    EXPECT_NEAR(box.right, center.x + half, 1e-9);
    EXPECT_NEAR(box.top, center.y - half, 1e-9);
    EXPECT_NEAR(box.bottom, center.y + half, 1e-9);
}

TEST(StationCapsuleTest, OutlinePaths)
{
    const auto s = station({{5, 0}, {1}, StationState::normal, 0, 0, 0, 0});
    StationCapsule c = stationCapsuleAt(*s, 0, 10);
    c.width = 30; // a capsule 30 along the track, 10 across
    // The centre is (5, 0), so the long side runs from -10 to 20, and the inflate of 2 makes that
    // -12 to 22. Only the angle is rewritten here while the axes keep their values for angle 0, so
    // the turned box holds only if the path is built from the angle.
    for (const auto& [angle, expected] : {std::pair{0.0, Rect(-12, -7, 22, 7)}, {kPi / 2, Rect(-2, -17, 12, 17)}}) {
        c.angle = angle;
        const QRectF bounds = stationCapsulePath(c, 2).boundingRect();
        EXPECT_NEAR(bounds.left(), expected.left, 1e-6) << angle;
        EXPECT_NEAR(bounds.top(), expected.top, 1e-6) << angle;
        EXPECT_NEAR(bounds.right(), expected.right, 1e-6) << angle;
        EXPECT_NEAR(bounds.bottom(), expected.bottom, 1e-6) << angle;
    }
    // Rounded corners: the rectangle's corner lies outside, a point just inside an edge lies inside.
    c.angle = 0;
    // The rectangle's corner is at (-10, -5), and the first point is just 0.05 inside both edges,
    // where the rounding has cut the shape away.
    const QPainterPath path = stationCapsulePath(c, 0);
    EXPECT_FALSE(path.contains(QPointF(-9.95, -4.95)));
    EXPECT_TRUE(path.contains(QPointF(19.9, 0)));

    const QPainterPath tile = stationTileBlobPath({100, 100}, 10, kPi / 4, 1);
    EXPECT_TRUE(tile.contains(QPointF(100, 100)));
    // Turned 45 degrees, the rounded corner (radius 4 on a side of 12) reaches 2 sqrt(2) + 4 down the screen.
    EXPECT_TRUE(tile.contains(QPointF(100, 106.7)));
    // Without rounding, the corner of a side of 12 would reach 6 sqrt(2), about 8.49, and this
    // point would be inside.
    EXPECT_FALSE(tile.contains(QPointF(100, 107)));
}

TEST(StationCapsuleTest, StretchGeomForLabels)
{
    const std::vector<MetroLinePtr> lines = {line(1, 10)};
    const std::vector<SegmentPtr> track = {horizontal(0, 1)};
    EXPECT_FALSE(stationStretchGeom(*station({{0, 0}, {1}}), track, lines, 20));
    // Stretches of 0.01 or less do not count.
    EXPECT_FALSE(stationStretchGeom(*station({{0, 0}, {1}, StationState::normal, 0.01}), track, lines, 20));

    const auto s = station({{3, 4}, {1}, StationState::normal, 10, 0, 4, 0});
    const auto blob = stationStretchGeom(*s, track, lines, 20);
    ASSERT_TRUE(blob);
    // The centre is an offset from the station, not a map position: half of the tangential 4 and
    // half of the forward 10, with the station itself at (3, 4). The half sizes are (20 + 4) / 2 =
    // 12 and (20 + 10) / 2 = 15.
    EXPECT_EQ(blob->center, Point(2, 5));
    EXPECT_EQ(blob->halfWidth, 12);
    EXPECT_EQ(blob->halfLength, 15);
    EXPECT_EQ(blob->widthAxis, Point(1, 0));
    EXPECT_EQ(blob->lengthAxis, Point(0, 1));
}

TEST(StationCapsuleTest, MapWithoutLinesUsesDefaultWidthAndPadding)
{
    // With no lines every segment counts as width 10 and padding 5.
    const std::vector<MetroLinePtr> none;
    const auto s = station({{0, 0}, {1}});
    struct Case {
        const char* name;
        double y;
        bool owns;
        bool covers;
    };
    // The owning reach is measured from the station's position but coverage from the capsule's
    // edge at 5, so track at 9.5 can give the station its angle without being covered.
    const Case cases[] = {
        {"owning reach (10 + 5) / 2 + 2", 9.5, true, false},
        {"beyond the owning reach", 9.6, false, false},
        {"covered within 1.25 of the capsule", 6.25, true, true},
        {"not covered beyond", 6.26, true, false},
    };
    const StationCapsule capsule = stationCapsuleAt(*s, 0, 10);
    for (const Case& c : cases) {
        const std::vector<SegmentPtr> segments = {horizontal(c.y, 1)};
        EXPECT_EQ(stationOwningLineAngle(*s, segments, none).has_value(), c.owns) << c.name;
        EXPECT_EQ(stationCoveredLineIds(capsule, segments, none).size(), c.covers ? 1u : 0u) << c.name;
    }
    // A stretch of 12 takes the side from 5 to 17, the far edge of a line at 12 with the default
    // width of 10.
    EXPECT_EQ(stationStretchStops(*s, capsule, {horizontal(12, 1)}, none, false, true), (std::vector<double>{12}));
    EXPECT_NEAR(stationCapsule(*s, {}, none).ringSize, kRing10, 1e-12);
    const auto stretched = station({{0, 0}, {1}, StationState::normal, 20});
    EXPECT_EQ(stationStretchTilePositions(*stretched, stationCapsuleAt(*stretched, 0, 10), {horizontal(12, 1)}, none),
        (std::vector<StretchTile>{{1, {0, 12}}}));
}

TEST(StationGeometryContextTest, ExtremeCoordinatesNeitherCrashNorDiffer)
{
    const std::vector<MetroLinePtr> lines = {line(1, 10)};
    // The difference between the ends of the first segment overflows to infinity, so a length or
    // direction taken from it is no longer an ordinary number.
    const std::vector<SegmentPtr> segments = {straight({-1e308, 0}, {1e308, 0}), straight({0, -1e300}, {0, 1e300}),
        straight({5, 5}, {5, 25}), horizontal(3, 1)};
    const StationGeometryContext indexed(segments, lines);
    const StationGeometryContext plain(segments, lines, StationGeometryContext::Mode::plain);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Point p : {Point(0, 0), Point(1e307, 1e307), Point(-1e308, 4), Point(nan, 0), Point(3, 3)}) {
        const auto s = station({p, {1}});
        // NaN equals nothing, itself included, so this also demands that the angle stays a number
        // for the station at a NaN position.
        EXPECT_EQ(stationCapsule(*s, indexed).angle, stationCapsule(*s, plain).angle);
        EXPECT_EQ(indexed.nearestChord(p), plain.nearestChord(p));
    }
    // A far-away station in an ordinary map.
    const std::vector<SegmentPtr> small = {horizontal(0, 1), straight({0, 0}, {0, 50})};
    const StationGeometryContext smallIndexed(small, lines);
    const StationGeometryContext smallPlain(small, lines, StationGeometryContext::Mode::plain);
    // These coordinates go past what 32-bit and, for 1e300, 64-bit integers hold, where converting
    // a double directly is undefined.
    for (Point p : {Point(1e300, -1e300), Point(-5e9, 3)})
        EXPECT_EQ(smallIndexed.nearestChord(p), smallPlain.nearestChord(p));
}

// ---- Stretch stops, tiles and handles ----

TEST(StretchStopsTest, SegmentBesideTheSide)
{
    const StationCapsule c = stationCapsuleAt(*station({{0, 0}, {1}}), 0, 10);
    const Point n(0, 1);
    const Point r(1, 0);
    struct Case {
        const char* name;
        SegmentPtr segment;
        std::optional<double> s;
    };
    // The result is how far along n the segment's point nearest to the station lies. For the slope
    // from (-10, 12) to (10, 18) that point is at t = (10 * 20 - 12 * 6) / (20 * 20 + 6 * 6) = 128
    // / 436, so y is 12 + 6 t, about 13.76. A slope of 6 in 20 passes and 45 degrees does not. The
    // extent handed in is the full width of 10, and a nearest point at x = 10 still counts while
    // 10.5 does not.
    const Case cases[] = {
        {"parallel below", horizontal(12, 2), 12},
        {"at 80", horizontal(80, 2), 80},
        {"beyond 80", horizontal(80.5, 2), std::nullopt},
        {"behind the side", horizontal(-12, 2), std::nullopt},
        {"through the station", horizontal(0, 2), std::nullopt},
        {"too steep", straight({-10, 12}, {10, 22}, 2), std::nullopt},
        {"slightly sloped", straight({-10, 12}, {10, 18}, 2), 12 + 6 * 128.0 / 436},
        {"nearest point at the side's extent", straight({10, 12}, {60, 12}, 2), 12},
        {"nearest point beyond the side's extent", straight({10.5, 12}, {60, 12}, 2), std::nullopt},
        {"an arc by its nearest sample", topHalfCircle(2), 12},
    };
    for (const Case& k : cases) {
        const auto s = segmentBesideBlob(*k.segment, c, r, n, c.width);
        ASSERT_EQ(s.has_value(), k.s.has_value()) << k.name;
        if (s) {
            EXPECT_NEAR(*s, *k.s, 1e-9) << k.name;
        }
    }
}

TEST(StretchStopsTest, StopsWalkTheRunOfLinesBesideTheSide)
{
    std::vector<MetroLinePtr> lines = {line(1, 10), line(2, 6), line(3, 6), line(4, 6)};
    struct Case {
        const char* name;
        StationState state;
        std::vector<SegmentPtr> segments;
        std::vector<double> stops;
    };
    // A stop is the stretch that brings the side, which starts at 5, to the line's far edge: a
    // width-6 line at 12 ends at 15, so 10, and one at 20 ends at 23, so 18. The line at 2 ends at
    // 5, where the side already is. The segment at 60 is within the limit of 80, so it is dropped
    // for the gap after 20. Stops come out in order of distance, whatever the order of the
    // segments, and equal ones are kept.
    const Case cases[] = {
        {"one line 12 below", StationState::normal, {horizontal(0, 1), horizontal(12, 2)}, {10}},
        {"interchange adds 2", StationState::interchange, {horizontal(0, 1), horizontal(12, 2)}, {12}},
        {"a line 2 below needs no stop", StationState::normal, {horizontal(0, 1), horizontal(2, 2)}, {}},
        {"a wide gap ends the run", StationState::normal,
            {horizontal(60, 4), horizontal(0, 1), horizontal(20, 3), horizontal(12, 2)}, {10, 18}},
        {"two segments of one line give two stops", StationState::normal,
            {horizontal(12, 2, 50), straight({-60, 12}, {60, 12}, 2)}, {10, 10}},
        {"an arc beside the side", StationState::normal, {topHalfCircle(2)}, {10}},
    };
    for (const Case& k : cases) {
        const auto s = station({{0, 0}, {1}, k.state});
        const StationCapsule c = stationCapsuleAt(*s, 0, 10);
        const auto stops = stationStretchStops(*s, c, k.segments, lines, false, true);
        ASSERT_EQ(stops.size(), k.stops.size()) << k.name;
        for (std::size_t i = 0; i < stops.size(); ++i)
            EXPECT_NEAR(stops[i], k.stops[i], 1e-9) << k.name;
    }
}

TEST(StretchStopsTest, UsableSides)
{
    const std::vector<MetroLinePtr> lines = {line(1, 10), line(2, 6)};
    const std::vector<SegmentPtr> segments = {horizontal(0, 1), horizontal(12, 2), straight({-12, -40}, {-12, 40}, 2)};
    struct Case {
        const char* name;
        StationSpec station;
        StretchUsableSides sides;
    };
    // The flags stand for forward, backward, tangential forward and tangential backward. Track at
    // y = 12 gives the first and track at x = -12 the last. In the second case the backward
    // stretch of 3 and the tangential one of 0.02 open the two sides that have no track beside
    // them.
    const Case cases[] = {
        {"stops below and to the left", {{0, 0}, {1}}, {true, false, false, true}},
        {"a stretched side is usable without stops", {{0, 0}, {1}, StationState::normal, 0, 3, 0.02, 0},
            {true, true, true, true}},
        {"0.01 is no stretch", {{0, 0}, {1}, StationState::normal, 0, 0.01, 0, 0}, {true, false, false, true}},
    };
    for (const Case& k : cases) {
        const auto s = station(k.station);
        EXPECT_EQ(stationStretchUsableSides(*s, stationCapsuleAt(*s, 0, 10), segments, lines), k.sides) << k.name;
    }
}

TEST(StretchStopsTest, TilePositions)
{
    std::vector<MetroLinePtr> lines = {line(1, 10)};
    for (std::int64_t id = 2; id <= 8; ++id)
        lines.push_back(line(id, 6));
    const std::vector<SegmentPtr> segments = {
        horizontal(0, 1),
        horizontal(2, 2),    // under the ring
        horizontal(14, 3),
        horizontal(20, 4),
        horizontal(16, 5),   // excluded
        horizontal(24, 6),   // beyond the stretched side by more than 0.5
        horizontal(12, 3),   // a nearer segment of line 3 keeps line 3's place
        horizontal(22.5, 7), // exactly 0.5 beyond
        horizontal(-12, 8),  // beside the backward side
    };
    // The forward side ends at 5 + 20 = 25 and the backward side at 5 + 10 = 15. A width-6 line
    // has to fit with its far edge, give or take 0.5: at 22.5 it ends at 25.5 and gets a tile, at
    // 24 it ends at 27 and gets none. On the backward side the line at -12 ends exactly at 15.
    const auto s = station({{0, 0}, {1}, StationState::normal, 20, 10, 0, 0, std::nullopt, {5}});
    const auto tiles = stationStretchTilePositions(*s, stationCapsuleAt(*s, 0, 10), segments, lines);
    // Tiles follow the first appearance of each line in the segment list, not the distance, with
    // the forward side's tiles before the backward one.
    EXPECT_EQ(tiles, (std::vector<StretchTile>{{3, {0, 12}}, {4, {0, 20}}, {7, {0, 22.5}}, {8, {0, -12}}}));

    const auto unstretched = station({{0, 0}, {1}});
    EXPECT_TRUE(stationStretchTilePositions(*unstretched, stationCapsuleAt(*unstretched, 0, 10), segments, lines)
                    .empty());
}

TEST(StretchStopsTest, HandlePositionsFromTheStationPosition)
{
    const auto s = station({{0, 0}, {1}, StationState::normal, 30});
    const StationCapsule c = stationCapsuleAt(*s, 0, 10);
    // The stretch comes from the argument, not from the capsule: passing 0 gives 5 + 0 + 4 = 9
    // although this capsule is stretched by 30 and its centre has moved to (0, 15). The last call
    // goes 5 + 6 + 4 = 15 backward along the tangent.
    EXPECT_EQ(stationStretchHandlePos(c, false, 0, true, 4), Point(0, 9));
    EXPECT_EQ(stationStretchHandlePos(c, false, 30, true, 4), Point(0, 39));
    EXPECT_EQ(stationStretchHandlePos(c, true, 6, false, 4), Point(-15, 0));
}

// ---- The indexed context gives exactly the scanning results ----

struct RandomMap {
    std::vector<MetroLinePtr> lines;
    std::vector<SegmentPtr> segments;
    std::vector<StationDataPtr> stations;
};

RandomMap randomMap(unsigned seed, int segments = 500)
{
    std::mt19937 rng(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    RandomMap map;
    for (std::int64_t id = 1; id <= 4; ++id)
        map.lines.push_back(line(id, uniform(2, 14), uniform(0, 8)));
    std::vector<Point> nodes;
    for (int i = 0; i < segments; ++i) {
        const std::int64_t lineId = pick(10) == 0 ? 9 : 1 + pick(4);
        // The check for an empty list comes first because pick needs at least 1. About two thirds
        // of the segments start at an existing node, which links them into a network with shared
        // ends.
        Point a = nodes.empty() || pick(3) == 0 ? Point(std::round(uniform(-600, 600)), std::round(uniform(-600, 600)))
                                                : nodes[static_cast<std::size_t>(pick(static_cast<int>(nodes.size())))];
        const int dir = pick(8);
        const double length = 10.0 * (1 + pick(8));
        // Rounding turns 0.707 into 1, so diagonal steps have equal x and y parts and the nodes
        // stay on whole coordinates, where exact ties are common.
        const Point step(std::round(std::cos(dir * kPi / 4)) * length, std::round(std::sin(dir * kPi / 4)) * length);
        const Point b = pick(40) == 0 ? a : a + step;
        const int kind = pick(6);
        if (kind == 0 && step.x != 0 && step.y != 0) {
            // A quarter arc between a and b.
            const Point center(b.x, a.y);
            const double radius = std::abs(step.x);
            const Point entry = leftPerp((a - center) / radius) * (pick(2) == 0 ? 1.0 : -1.0);
            map.segments.push_back(arc(a, b, center, radius, entry, entry, lineId));
        } else if (kind == 1) {
            map.segments.push_back(biarc(a, b, {1, 0}, {0, 1}, lineId));
        } else {
            // Also takes the arcs that were drawn with a step along one axis, since those have no
            // such corner.
            map.segments.push_back(straight(a, b, lineId));
        }
        if (pick(25) == 0)
            map.segments.push_back(map.segments.back()); // duplicates tie exactly
        nodes.push_back(a);
        nodes.push_back(b);
    }
    for (int i = 0; i < 400; ++i) {
        StationSpec spec;
        // The choices place a station exactly on a node, mostly far from the map, on a grid of 5,
        // or, for the two remaining values, within 15 of a node along each axis.
        const int where = pick(5);
        if (where == 0)
            spec.position = nodes[static_cast<std::size_t>(pick(static_cast<int>(nodes.size())))];
        else if (where == 1)
            spec.position = Point(uniform(-3000, 3000), uniform(-3000, 3000));
        else if (where == 2)
            spec.position = Point(std::round(uniform(-620, 620) / 5) * 5, std::round(uniform(-620, 620) / 5) * 5);
        else
            spec.position = nodes[static_cast<std::size_t>(pick(static_cast<int>(nodes.size())))]
                + Point(uniform(-15, 15), uniform(-15, 15));
        for (int k = pick(3); k > 0; --k)
            spec.lineIds.push_back(pick(6) == 0 ? 9 : 1 + pick(4));
        spec.state = static_cast<StationState>(pick(4));
        if (pick(3) == 0) {
            // The factor is 0 or 1, so each side is left unstretched about half the time and mixed
            // combinations occur.
            spec.forward = pick(2) * uniform(0, 40);
            spec.backward = pick(2) * uniform(0, 40);
            spec.tanForward = pick(2) * uniform(0, 40);
            spec.tanBackward = pick(2) * uniform(0, 40);
            if (pick(2) == 0)
                spec.stretchAngle = uniform(-kPi, kPi);
        }
        if (pick(4) == 0)
            spec.excluded.push_back(1 + pick(4));
        map.stations.push_back(station(spec));
    }
    return map;
}

// Every station query on an indexed context against the same on a scanning one; returns how many
// stations own their angle.
int expectSameAsScanning(const std::vector<StationDataPtr>& stations, const StationGeometryContext& indexed,
    const StationGeometryContext& plain, const std::string& where)
{
    int owned = 0;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationData& s = *stations[i];
        const std::string n = where + " station " + std::to_string(i);
        const auto angle = stationOwningLineAngle(s, indexed);
        EXPECT_EQ(angle, stationOwningLineAngle(s, plain)) << n;
        owned += angle.has_value();
        EXPECT_EQ(indexed.nearestChord(s.position), plain.nearestChord(s.position)) << n;
        // The indexed capsule goes into both sides of the checks below, so a wrong capsule is
        // reported once by expectSameCapsule and does not make the later comparisons differ.
        const StationCapsule c = stationCapsule(s, indexed);
        expectSameCapsule(c, stationCapsule(s, plain), static_cast<int>(i));
        EXPECT_EQ(stationCoveredLineIds(c, indexed), stationCoveredLineIds(c, plain)) << n;
        EXPECT_EQ(stationBoundingBox(s, indexed), stationBoundingBox(s, plain)) << n;
        EXPECT_EQ(stationStretchUsableSides(s, c, indexed), stationStretchUsableSides(s, c, plain)) << n;
        EXPECT_EQ(stationStretchTilePositions(s, c, indexed), stationStretchTilePositions(s, c, plain)) << n;
        for (bool tangential : {false, true})
            for (bool forward : {false, true})
                EXPECT_EQ(stationStretchStops(s, c, indexed, tangential, forward),
                    stationStretchStops(s, c, plain, tangential, forward))
                    << n;
    }
    return owned;
}

TEST(StationGeometryContextTest, IndexedMatchesScanningOnRandomMaps)
{
    // The last map is long enough to be prepared in slices side by side.
    for (const auto& [seed, segments] : {std::pair{1u, 500}, {2u, 500}, {3u, 500}, {4u, 5000}}) {
        const RandomMap map = randomMap(seed, segments);
        const StationGeometryContext indexed(map.segments, map.lines);
        const StationGeometryContext plain(map.segments, map.lines, StationGeometryContext::Mode::plain);
        // The count guards against an empty success: if few of the 400 stations had an owning
        // line, equal results would say little about the search for it.
        EXPECT_GT(expectSameAsScanning(map.stations, indexed, plain, "seed " + std::to_string(seed)), 50)
            << "the generated map should put many stations on their lines";
    }
    // A map without segments or lines.
    const std::vector<SegmentPtr> none;
    const std::vector<MetroLinePtr> noLines;
    const StationGeometryContext empty(none, noLines);
    EXPECT_FALSE(empty.nearestChord({0, 0}));
    EXPECT_EQ(stationCapsule(*station({{0, 0}, {1}}), empty).angle, 0);
}

// One indexed context follows a map through edits (segments moved, removed, inserted, reordered, copied,
// a line widened) and must keep answering as a scan of the map as it now is.
TEST(StationGeometryContextTest, FollowsEdits)
{
    RandomMap map = randomMap(4);
    const RandomMap other = randomMap(5);
    std::mt19937 rng(6);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    // Built once and carried through all edits by follow, while the plain context below is made
    // anew at each step. State left over from an earlier step would therefore show as a
    // difference.
    StationGeometryContext indexed(map.segments, map.lines);
    std::vector<StationDataPtr> probes(map.stations.begin(), map.stations.begin() + 60);
    for (int step = 0; step < 30; ++step) {
        auto& list = map.segments;
        std::string edit;
        switch (pick(6)) {
        case 0: {
            edit = "move";
            for (int k = 0; k < 5; ++k) {
                // A reference to the slot, so the moved copy replaces the segment in the list. An
                // arc's centre has to move by the same amount as its ends to keep its radius. The
                // y part is fixed at 10, so each move is a real one.
                SegmentPtr& s = list[pick(list.size())];
                const Point d(10.0 * static_cast<double>(pick(5)) - 20, 10);
                s = s->isArc() ? s->asArc()->copyWith(SegmentChanges{.start = s->start() + d, .end = s->end() + d},
                                                      s->asArc()->center() + d)
                               : s->copyWith(SegmentChanges{.start = s->start() + d, .end = s->end() + d});
            }
            break;
        }
        case 1:
            edit = "remove";
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(pick(list.size())));
            break;
        case 2:
            edit = "insert";
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(pick(list.size() + 1)), other.segments[pick(other.segments.size())]);
            break;
        case 3: {
            edit = "reorder";
            const std::size_t from = pick(list.size());
            // Holds the segment by value, since the erase below removes its slot. The new place is
            // drawn from the shortened list, and adding 1 allows the end.
            const SegmentPtr s = list[from];
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(pick(list.size() + 1)), s);
            break;
        }
        case 4:
            edit = "repeat";
            // The same segment now sits in two slots at equal distance, and the tie has to fall as
            // it does in the scan.
            list.push_back(list[pick(list.size())]);
            break;
        default: {
            edit = "widen a line";
            // The line is replaced by a changed copy while the segments stay as they are. Six more
            // in width adds 3 to the line's owning reach, so stations can change owner without any
            // segment moving.
            auto widened = std::make_shared<MetroLine>(*map.lines[pick(map.lines.size())]);
            widened->width += 6;
            for (auto& l : map.lines)
                if (l->id == widened->id)
                    l = widened;
            break;
        }
        }
        indexed.follow(map.segments, map.lines);
        const StationGeometryContext plain(map.segments, map.lines, StationGeometryContext::Mode::plain);
        expectSameAsScanning(probes, indexed, plain, "step " + std::to_string(step) + " (" + edit + ")");
        // Later steps build on the same context, so one difference would be repeated in every step
        // that follows.
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace vel

namespace vel {
namespace {

using namespace fixtures;

TEST(StationGeometryContextTest, NearestSegmentMeasuresArcsAsDrawn)
{
    const std::vector<MetroLinePtr> lines = {line(1, 10), line(2, 10)};
    // From (40, 40) the quarter circle is 6.57 away, its chord 21.2, the straight above 10.
    const SegmentPtr quarter = arc({50, 0}, {0, 50}, {0, 0}, 50, {0, 1}, {-1, 0}, 1);
    const SegmentPtr above = straight({20, 50}, {100, 50}, 2);
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        Point at;
        std::optional<int> nearest;
    };
    // The result is an index into the segment list, with the lower one winning at equal distance.
    // A zero-length segment does take part here, unlike in the search for the owning line: it is 1
    // away from (5, 6) and the straight one is 14.
    const Case cases[] = {
        {"the arc, not its chord", {above, quarter}, {40, 40}, 1},
        {"equal distances: the first", {straight({0, 10}, {100, 10}, 2), straight({0, -10}, {100, -10}, 1)}, {50, 0}, 0},
        {"a zero-length segment counts as its point", {straight({5, 5}, {5, 5}), straight({0, 20}, {10, 20})}, {5, 6}, 0},
        {"no segments", {}, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const StationGeometryContext indexed(c.segments, lines);
        const StationGeometryContext plain(c.segments, lines, StationGeometryContext::Mode::plain);
        EXPECT_EQ(indexed.nearestSegment(c.at), c.nearest) << c.name;
        EXPECT_EQ(plain.nearestSegment(c.at), c.nearest) << c.name;
    }
    const std::vector<SegmentPtr> map = {above, quarter, horizontal(0, 1), straight({-40, -60}, {30, 90}, 2)};
    const StationGeometryContext indexed(map, lines);
    const StationGeometryContext plain(map, lines, StationGeometryContext::Mode::plain);
    // The steps of 7 and 11 give 35 by 22 query points, on both sides of the arc and well outside
    // the arc itself.
    for (int x = -120; x <= 120; x += 7) {
        for (int y = -120; y <= 120; y += 11)
            EXPECT_EQ(indexed.nearestSegment(Point(x, y)), plain.nearestSegment(Point(x, y))) << x << "," << y;
    }
}

} // namespace
} // namespace vel
