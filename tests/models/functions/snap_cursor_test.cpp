/*
 * Pins down with worked numbers how a cursor snaps to track, lanes and grid. The first tests hand
 * ready-made candidates to pickSnapWinnerV2, so that capture radii, tie bands and fallbacks are
 * tested apart from any geometry. Later ones start from real segments: snapPointsV2 lists
 * candidates, snapCursorV2 returns the final point, and applyClearanceFloorV2 is called directly
 * to show the push that keeps a point clear of track. SnapEngine is given the same input in two
 * tests and has to agree with the plain functions. GoogleTest builds the fixture anew for each
 * test, so a changed setting does not leak into the next.
 */
#include "models/functions/snap_candidates.h"
#include "models/functions/snap_engine_cache.h"
#include "models/functions/snap_engine_v2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace vel;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Candidates lie on the x axis and the picking tests put the cursor at the origin, so |x| is the
// world distance and |x| times the zoom the distance in pixels.
SnapPoint at(double x, SnapKind kind, bool tangent = true)
{
    SnapPoint p(Point(x, 0), kind);
    if (tangent)
        p.tangent = Point(1, 0);
    return p;
}

struct PickCase {
    const char* name;
    std::vector<SnapPoint> candidates;
    double zoom;
    // No value means that nothing may win.
    std::optional<std::size_t> expected; // index into candidates
};

TEST(PickSnapWinner, CaptureRadiiTieBandsAndEndPreference)
{
    // The two positions are 1 px apart, inside the 2 px tie band, and both have tangents, so the
    // source decides. It is measured from the cursor: 3 beats 5, although the candidate itself is
    // farther away (11 against 10).
    SnapPoint sourcedNear = at(10, SnapKind::sideSnap);
    sourcedNear.source = Point(0, 5);
    SnapPoint sourcedFar = at(11, SnapKind::sideSnap);
    sourcedFar.source = Point(0, 3);
    // The reach is in world units and is scaled like the distance: 25 against 30 at zoom 1, 50
    // against 60 at zoom 2. The same ratio holds at both, so this candidate stays in reach.
    SnapPoint reachy = at(25, SnapKind::quantizedSegment);
    reachy.reachWorld = 30.0;
    SnapPoint shortReach = at(10, SnapKind::quantizedSegment);
    shortReach.reachWorld = 5.0;
    // Lies at the same distance as the grid point it is paired with, which has no tangent. That
    // leaves the tangent as the sole difference between the two fallbacks.
    SnapPoint tangentFallback = at(5, SnapKind::incomingDirection);
    // Boundary cases come in pairs just inside and just outside a limit, such as an end 2.9 or 3.1
    // px behind the winner. At zoom 2 an end at 11 units is 22 px away and misses its 20 px
    // radius.
    const std::vector<PickCase> cases = {
        {"end at 20 px is in reach", {at(20, SnapKind::endSnap)}, 1.0, 0},
        {"end at 20.5 px is not", {at(20.5, SnapKind::endSnap)}, 1.0, std::nullopt},
        {"intersection at 16 px is in reach", {at(16, SnapKind::intersection)}, 1.0, 0},
        {"intersection at 16.5 px is not", {at(16.5, SnapKind::intersection)}, 1.0, std::nullopt},
        {"nearer by more than 2 px wins", {at(13, SnapKind::intersection), at(10, SnapKind::quantizedSegment)}, 1.0, 1},
        {"within 2 px the tangent wins",
            {at(10, SnapKind::quantizedSegment, false), at(11, SnapKind::intersection)}, 1.0, 1},
        {"within 2 px the winner's tangent holds",
            {at(11, SnapKind::intersection), at(10, SnapKind::quantizedSegment, false)}, 1.0, 0},
        {"both tangents, equal sources: nearer wins",
            {at(11, SnapKind::quantizedSegment), at(10, SnapKind::intersection)}, 1.0, 1},
        {"equal in everything: earlier stays", {at(10, SnapKind::quantizedSegment), at(-10, SnapKind::quantizedArc)},
            1.0, 0},
        {"nearer source wins inside the tie band", {sourcedNear, sourcedFar}, 1.0, 1},
        {"end within 3 px of the winner is preferred",
            {at(10, SnapKind::quantizedSegment), at(12.9, SnapKind::endSnap)}, 1.0, 1},
        {"end beyond 3 px is not", {at(10, SnapKind::quantizedSegment), at(13.1, SnapKind::endSnap)}, 1.0, 0},
        {"grid only when nothing is in reach", {at(1, SnapKind::grid, false), at(10, SnapKind::sideSnap)}, 1.0, 1},
        {"nearest fallback", {at(6, SnapKind::grid, false), at(4, SnapKind::incomingDirection, false)}, 1.0, 1},
        {"fallback tie goes to the tangent", {at(5, SnapKind::grid, false), tangentFallback}, 1.0, 1},
        {"zoom 0 counts as 1", {at(20, SnapKind::endSnap)}, 0.0, 0},
        {"negative zoom counts as 1", {at(20, SnapKind::endSnap)}, -3.0, 0},
        {"zoom 2 doubles screen distance", {at(11, SnapKind::endSnap)}, 2.0, std::nullopt},
        {"own reach replaces the table radius", {reachy}, 1.0, 0},
        {"own reach scales with zoom", {reachy}, 2.0, 0},
        {"a short own reach excludes", {shortReach}, 1.0, std::nullopt},
        {"empty list", {}, 1.0, std::nullopt},
    };
    for (const PickCase& c : cases) {
        const auto winner = pickSnapWinnerV2(c.candidates, Point(0, 0), c.zoom);
        if (!c.expected) {
            EXPECT_FALSE(winner.has_value()) << c.name;
            continue;
        }
        // Stops the test here on an empty result, since the next line dereferences it.
        ASSERT_TRUE(winner.has_value()) << c.name;
        // Compares by value, so the candidates within one case must differ for the index to mean
        // anything.
        EXPECT_EQ(*winner, c.candidates[*c.expected]) << c.name;
    }
}

// A NaN fails every ordered comparison, so a careless "is it farther" test would let such a
// candidate through. The infinite grid point shows that fallbacks, which have no capture radius,
// need a finite distance too.
TEST(PickSnapWinner, NeverChoosesACandidateAtANonFiniteDistance)
{
    SnapPoint badReach = at(1, SnapKind::quantizedSegment);
    badReach.reachWorld = kNaN;
    const SnapPoint nanPosition(Point(kNaN, 0), SnapKind::endSnap, Point(1, 0));
    const SnapPoint farAway(Point(std::numeric_limits<double>::infinity(), 0), SnapKind::grid);
    EXPECT_FALSE(pickSnapWinnerV2({nanPosition}, Point(0, 0), 1.0).has_value());
    EXPECT_FALSE(pickSnapWinnerV2({farAway}, Point(0, 0), 1.0).has_value());
    EXPECT_FALSE(pickSnapWinnerV2({badReach}, Point(0, 0), 1.0).has_value());
    // The bad candidate comes first in the list and must not block the good one behind it, which
    // is 15 px away and so within the 20 px for ends.
    EXPECT_EQ(pickSnapWinnerV2({nanPosition, at(15, SnapKind::endSnap)}, Point(0, 0), 1.0), at(15, SnapKind::endSnap));
    // A zoom that is not a number must not cost the user the grid fallback.
    EXPECT_EQ(pickSnapWinnerV2({at(3, SnapKind::grid, false)}, Point(0, 0), kNaN), at(3, SnapKind::grid, false));
}

TEST(SnapWorldToGrid, RoundsHalvesAwayFromZeroWithoutNegativeZero)
{
    struct Case {
        Point in;
        Point out;
    };
    // The grid step is 10. Halves go outwards on both sides of zero: -15 gives -20 and 5 gives 10,
    // while 14.9 falls back to 10.
    const Case cases[] = {{{14.9, -15}, {10, -20}}, {{-3, 4}, {0, 0}}, {{5, -5}, {10, -10}}, {{-25, 25}, {-30, 30}},
        {{-0.0, -4.99}, {0, 0}}, {{1234.5, -0.1}, {1230, 0}}};
    for (const Case& c : cases) {
        const Point p = snapWorldToGrid(c.in);
        EXPECT_EQ(p, c.out) << c.in.x << ", " << c.in.y;
        // Negative zero compares equal to zero, so the equality check above cannot catch it.
        // Inputs such as -3 and -0.1 would give it with plain rounding.
        EXPECT_FALSE(std::signbit(p.x) && p.x == 0.0);
        EXPECT_FALSE(std::signbit(p.y) && p.y == 0.0);
    }
}

// One straight segment (0,0)-(100,0) on line 1; the active line is 2; both width 8.
class SnapCursorOnOneSegment : public ::testing::Test {
protected:
    // The floor tests keep pointers to the first element, so the vector must not grow or be
    // reassigned while they are in use.
    std::vector<SnapSegment> segments{SnapSegment::straight("seg_a", 1, Point(0, 0), Point(100, 0))};
    // With both widths 8 the centre lines are (8 + 8) / 2 = 8 apart when the edges touch. The
    // default gap of 10 on top of that gives the 18 that recurs below.
    LineWidths widths{{1, 8.0}, {2, 8.0}};
    SnapV2Values settings;

    SnapV2Values onlyFallbacks() const
    {
        // Side snapping keeps its value on purpose, because the clearance floor depends on it:
        // with it off, the grid point is returned without a push.
        SnapV2Values s = settings;
        s.geometrySnap = s.endSnap = s.intersectionSnap = false;
        return s;
    }
};

TEST_F(SnapCursorOnOneSegment, MasterSwitchOffReturnsTheRawCursor)
{
    settings.enabled = false;
    const Point cursor(33.3, 7.7);
    // The candidate list is empty here, yet snapCursorV2 still returns a point: the cursor
    // unrounded, labelled as grid.
    EXPECT_TRUE(snapPointsV2(2, segments, widths, cursor, 1.0, {}, settings).empty());
    EXPECT_EQ(snapCursorV2(2, segments, widths, cursor, 1.0, {}, settings), SnapPoint(cursor, SnapKind::grid));
    SnapEngine engine;
    EXPECT_EQ(engine.snap(1, segments, widths, 2, cursor, 1.0, {}, settings).snapped, SnapPoint(cursor, SnapKind::grid));
}

TEST_F(SnapCursorOnOneSegment, EveryFamilyOffReturnsTheRawCursor)
{
    SnapV2Values s = onlyFallbacks();
    // The master switch stays on, so this takes the normal path through picking and ends with no
    // candidate at all.
    s.gridSnap = s.sideSnap = s.angleConstraint = false;
    const Point cursor(33.3, 7.7);
    EXPECT_EQ(snapCursorV2(2, segments, widths, cursor, 1.0, {}, s), SnapPoint(cursor, SnapKind::grid));
}

TEST_F(SnapCursorOnOneSegment, FreeLineStartRestrictsGridAndSideTargets)
{
    // Captures the settings by reference, so the change to continuousArcs further down is seen by
    // the same lambda.
    auto kinds = [&](const SnapOptions& options) {
        std::set<SnapKind> found;
        for (const auto& p : snapPointsV2(2, segments, widths, Point(40, 12), 1.0, options, settings))
            found.insert(p.kind);
        return found;
    };
    SnapOptions freeStart;
    // Touches no segment, so it counts as a free start. Grid and side targets would ignore the
    // direction of the new line and are left out.
    freeStart.lineStart = Point(40, 40);
    EXPECT_FALSE(kinds(freeStart).count(SnapKind::grid));
    EXPECT_FALSE(kinds(freeStart).count(SnapKind::sideSnap));
    EXPECT_TRUE(kinds(freeStart).count(SnapKind::incomingDirection));

    SnapOptions onEnd;
    // The end of the segment, where a line may be continued, so both kinds come back.
    onEnd.lineStart = Point(100, 0);
    EXPECT_TRUE(kinds(onEnd).count(SnapKind::grid));
    EXPECT_TRUE(kinds(onEnd).count(SnapKind::sideSnap));

    settings.continuousArcs = false;
    EXPECT_FALSE(kinds(onEnd).count(SnapKind::grid)) << "without continuous arcs a segment end is a free start";
}

TEST_F(SnapCursorOnOneSegment, ClearanceFloorPushesStraightAway)
{
    const std::vector<const SnapSegment*> floor{&segments[0]};
    // The point keeps its side of the segment: y = 3 goes up to 18, y = -3 down to -18. At 25 it
    // is already clear and stays, as it does when the floor list is empty.
    EXPECT_EQ(applyClearanceFloorV2(2, std::nullopt, floor, widths, Point(50, 3), settings), Point(50, 18));
    EXPECT_EQ(applyClearanceFloorV2(2, std::nullopt, floor, widths, Point(50, -3), settings), Point(50, -18));
    EXPECT_EQ(applyClearanceFloorV2(2, std::nullopt, floor, widths, Point(50, 25), settings), Point(50, 25));
    EXPECT_EQ(applyClearanceFloorV2(2, std::nullopt, {}, widths, Point(50, 3), settings), Point(50, 3));

    // On the segment itself the push follows the chord's left normal.
    EXPECT_EQ(applyClearanceFloorV2(2, std::nullopt, floor, widths, Point(50, 0), settings), Point(50, 18));

    // Lanes from the centre line: the floor is the larger of h (8) and the first lane (10).
    settings.sideSnapFromEdge = false;
    EXPECT_EQ(applyClearanceFloorV2(2, std::nullopt, floor, widths, Point(50, 3), settings), Point(50, 10));
}

TEST_F(SnapCursorOnOneSegment, ClearanceFloorSlidesAlongTheDirection)
{
    const std::vector<const SnapSegment*> floor{&segments[0]};
    // The calls pass (7, 7) while the expected points use the unit vector, so the slide must not
    // depend on the length of the direction. A step of 0.5 lifts the point by about 0.354: 42
    // steps end at 17.85, still short of 18, and 43 at about 18.2.
    const Point u = Point(7, 7) / Point(7, 7).distance();
    // Forward first: 43 half-unit steps lift the point from 3 to beyond 18.
    EXPECT_EQ(applyClearanceFloorV2(2, Point(7, 7), floor, widths, Point(50, 3), settings), Point(50, 3) + u * 21.5);
    // Backwards when that is nearer.
    EXPECT_EQ(applyClearanceFloorV2(2, Point(7, 7), floor, widths, Point(50, -3), settings), Point(50, -3) + u * -21.5);
    // Parallel to the segment nothing within 60 units clears: unchanged.
    EXPECT_EQ(applyClearanceFloorV2(2, Point(1, 0), floor, widths, Point(50, 3), settings), Point(50, 3));
    // A direction that is zero or not a number is no slide.
    EXPECT_EQ(applyClearanceFloorV2(2, Point(0, 0), floor, widths, Point(50, 3), settings), Point(50, 3));
    EXPECT_EQ(applyClearanceFloorV2(2, Point(kNaN, 1), floor, widths, Point(50, 3), settings), Point(50, 3));
}

TEST_F(SnapCursorOnOneSegment, FloorSparesSegmentsAtTheLineStartAndExcludedOnes)
{
    const SnapV2Values s = onlyFallbacks();
    const Point cursor(40, 7);
    // The grid target (40, 10) wins; with no line start the segment pushes it to the floor.
    EXPECT_EQ(snapCursorV2(2, segments, widths, cursor, 1.0, {}, s), SnapPoint(Point(40, 18), SnapKind::grid));

    SnapOptions fromEnd;
    // The line being drawn starts on this segment, so it has to be allowed close to it; a floor
    // here would push the line off its own start.
    fromEnd.lineStart = Point(0, 0);
    EXPECT_EQ(snapCursorV2(2, segments, widths, cursor, 1.0, fromEnd, s), SnapPoint(Point(40, 10), SnapKind::grid));

    SnapOptions excluded;
    excluded.excludeSegmentIds = {"seg_a"};
    EXPECT_EQ(snapCursorV2(2, segments, widths, cursor, 1.0, excluded, s), SnapPoint(Point(40, 10), SnapKind::grid));

    SnapV2Values noSide = s;
    noSide.sideSnap = false;
    EXPECT_EQ(snapCursorV2(2, segments, widths, cursor, 1.0, {}, noSide), SnapPoint(Point(40, 10), SnapKind::grid));
}

TEST_F(SnapCursorOnOneSegment, NodeDragWithTwoAnchorsIsNeverFloored)
{
    const SnapV2Values s = onlyFallbacks();
    SnapOptions drag;
    drag.dragNodeOrigin = Point(40, 10);
    // The 45 degree line from (30, 0) and the 135 degree line from (50, 0) meet at (40, 10). A
    // push to 18 would leave both lines and break the angles at the anchors.
    drag.dragAnchors = {Point(30, 0), Point(50, 0)};
    // The crossing (40, 10) of the diagonals through both anchors wins and stays 10 from the segment.
    const SnapPoint snapped = snapCursorV2(2, segments, widths, Point(41, 9), 1.0, drag, s);
    EXPECT_EQ(snapped, SnapPoint(Point(40, 10), SnapKind::incomingDirection));

    // One anchor: the vertical target (30, 10) below it slides back up its direction to clear the segment.
    drag.dragAnchors = {Point(30, 30)};
    drag.dragNodeOrigin = Point(60, 60);
    // With a single anchor the target can move along its line and keep its angle: from y = 10 it
    // takes 8 units, or 16 half-unit steps, to reach 18.
    EXPECT_EQ(snapCursorV2(2, segments, widths, Point(31, 11), 1.0, drag, s),
        SnapPoint(Point(30, 18), SnapKind::incomingDirection));
}

TEST_F(SnapCursorOnOneSegment, QuantizedTargetWinsOverGridAndKeepsItsFields)
{
    // The grid point (30, 10) is nearer, about 4.2 against 7.6 for (30, 0), but a fallback counts
    // only when nothing else is in reach.
    const SnapPoint snapped = snapCursorV2(2, segments, widths, Point(33, 7), 1.0, {}, settings);
    EXPECT_EQ(snapped.kind, SnapKind::quantizedSegment);
    EXPECT_EQ(snapped.position, Point(30, 0));
}

TEST(SnapCursorRobustness, NonFiniteInputsStillReturnAPoint)
{
    // The healthy segment comes first, so real candidates exist beside the broken ones.
    std::vector<SnapSegment> segments{SnapSegment::straight("a", 1, Point(0, 0), Point(100, 0)),
        SnapSegment::straight("nan", 1, Point(kNaN, 0), Point(10, kNaN)),
        SnapSegment::straight("inf", 1, Point(-std::numeric_limits<double>::infinity(), 5), Point(0, 5))};
    const LineWidths widths;
    SnapOptions drawing;
    drawing.lineStart = Point(0, 0);
    SnapEngine engine;
    struct Case {
        Point cursor;
        double zoom;
    };
    const Case cases[] = {{Point(kNaN, 3), 1.0}, {Point(std::numeric_limits<double>::infinity(), 0), 1.0},
        {Point(50, 7), kNaN}, {Point(50, 7), std::numeric_limits<double>::infinity()}};
    for (const Case& c : cases) {
        const SnapPoint plain = snapCursorV2(1, segments, widths, c.cursor, c.zoom, drawing, SnapV2Values{});
        const SnapPoint cached = engine.snap(1, segments, widths, 1, c.cursor, c.zoom, drawing, SnapV2Values{}).snapped;
        // A finite cursor must give a finite point even when the zoom is not. For the other
        // cursors no position is promised.
        if (c.cursor.isFinite()) {
            EXPECT_TRUE(plain.position.isFinite());
        }
        // Only the kinds are compared, since a NaN position would not be equal even to itself.
        EXPECT_EQ(plain.kind, cached.kind);
    }
}

} // namespace
