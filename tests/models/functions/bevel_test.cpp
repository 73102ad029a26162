/*
 * Checks how a corner between two straight segments is found near the pointer, rounded off with an
 * arc, and refused when it no longer fits. The path runs from segments and pointer to a target,
 * which names both legs by list index and far end, and then to a plan with the arc and the
 * shortened legs. A target belongs to the list it was found in, so planning checks it again.
 * Further tests cover the lookup that follows edits, the drag steps, the trimming maths and the
 * default radii at joins.
 */
#include "models/functions/bevel.h"
#include "models/functions/geometry.h"
#include "models/functions/join_radii.h"

#include "core/debug_log.h"
#include "models/functions/geometry_printers.h"
#include "models/functions/station_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vel {
namespace {

using namespace fixtures;

// A right angle at (0, 0): leg A of 40 coming in along the x axis, leg B of 100 leaving down the screen.
std::vector<SegmentPtr> rightAngle() { return {straight({40, 0}, {0, 0}), straight({0, 0}, {0, 100})}; }

// A corner counts when exactly two straight segments of one line meet there at a real bend and no
// station sits on the point. Each refused row breaks one of these conditions, lies too far from
// the pointer, or has no segments at all.
TEST(BevelTargetTest, FindsQualifyingCornersOnly)
{
    const double sin60 = std::sqrt(3.0) / 2;
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::vector<StationDataPtr> stations;
        Point pointer;
        std::optional<double> maxRadius;
    };
    // The largest radius is the shorter leg times the tangent of half the angle between the legs.
    // For the right angle that is 40 · tan(45°) = 40, and for legs of 30 and 60 at 60 degrees it
    // is 30 · tan(30°), about 17.3. The pick radius of 7.5 is itself outside. A station 0.001 away
    // from the corner does not block it.
    const Case cases[] = {
        {"right angle", rightAngle(), {}, {3, 4}, 40},
        {"just inside the pick radius", rightAngle(), {}, {7.49, 0}, 40},
        {"at the pick radius", rightAngle(), {}, {7.5, 0}, std::nullopt},
        {"60 degrees", {straight({0, 0}, {30, 0}), straight({0, 0}, {60 * 0.5, 60 * sin60})}, {}, {0, 0},
            30 * std::tan(std::acos(-1.0) / 6)},
        {"a line end", {straight({0, 0}, {40, 0})}, {}, {0, 0}, std::nullopt},
        {"three segments at the node",
            {straight({40, 0}, {0, 0}), straight({0, 0}, {0, 100}), straight({0, 0}, {-30, 0})}, {}, {0, 0},
            std::nullopt},
        {"collinear legs", {straight({-40, 0}, {0, 0}), straight({0, 0}, {40, 0})}, {}, {0, 0}, std::nullopt},
        {"a hairpin", {straight({40, 0}, {0, 0}), straight({0, 0}, {40, 1})}, {}, {0, 0}, std::nullopt},
        {"a station on the corner", rightAngle(), {station({{0, 0}, {1}})}, {0, 0}, std::nullopt},
        {"a station next to the corner", rightAngle(), {station({{0, 0.001}, {1}})}, {0, 0}, 40},
        {"two lines", {straight({40, 0}, {0, 0}, 1), straight({0, 0}, {0, 100}, 2)}, {}, {0, 0}, std::nullopt},
        {"an arc at the node",
            {straight({40, 0}, {0, 0}), arc({0, 0}, {-20, 20}, {-20, 0}, 20, {0, 1}, {-1, 0})}, {}, {0, 0},
            std::nullopt},
        {"no segments", {}, {}, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto target = findBevelTarget(c.segments, c.stations, c.pointer);
        // An expected radius without a value stands for "no target". The assertion also makes sure
        // that both sides have a value before they are read below.
        ASSERT_EQ(target.has_value(), c.maxRadius.has_value()) << c.name;
        if (target) {
            EXPECT_NEAR(target->maxRadius, *c.maxRadius, 1e-9) << c.name;
            EXPECT_EQ(target->corner, Point(0, 0)) << c.name;
        }
    }
    const auto t = findBevelTarget(rightAngle(), {}, {1, 1});
    ASSERT_TRUE(t);
    // The indices are positions in the segment list, and the far ends are the leg ends away from
    // the corner. Planning later uses both to notice a changed list.
    EXPECT_EQ(t->indexA, 0);
    EXPECT_EQ(t->indexB, 1);
    EXPECT_EQ(t->farEndA, Point(40, 0));
    EXPECT_EQ(t->farEndB, Point(0, 100));
}

TEST(BevelTargetTest, NearestCornerWins)
{
    // Two corners 6 apart; the pointer between them picks the nearer.
    const std::vector<SegmentPtr> zigzag = {straight({0, -50}, {0, 0}), straight({0, 0}, {6, 0}),
        straight({6, 0}, {6, 50})};
    // The pointer at (4, 1) is about 2.2 from (6, 0) and about 4.1 from (0, 0), so both corners
    // are in reach and distance has to decide.
    EXPECT_EQ(findBevelTarget(zigzag, {}, {4, 1})->corner, Point(6, 0));
    EXPECT_EQ(findBevelTarget(zigzag, {}, {2, 1})->corner, Point(0, 0));
    // Halfway between them the corner whose point comes first in the list wins.
    EXPECT_EQ(findBevelTarget(zigzag, {}, {3, 1})->corner, Point(0, 0));
    // The same shape listed backwards mentions (6, 0) first, so the tie now goes to the other
    // corner.
    const std::vector<SegmentPtr> reversed(zigzag.rbegin(), zigzag.rend());
    EXPECT_EQ(findBevelTarget(reversed, {}, {3, 1})->corner, Point(6, 0));
}

// The lookup the bevel tool reads follows the document through edits; the corner it picks must stay the
// one a point index of the whole list names: the nearest node with exactly two segment ends, the first
// such node in the list on equal distances.
TEST(BevelTargetTest, FollowingLookupPicksThePointIndexCorner)
{
    // The fixed seed repeats the same edits on each run with a given standard library, so the step
    // number in a failure message can be followed up.
    std::mt19937 rng(8);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Ends fall on a grid of 12 by 12 points, 5 apart. With so few places, segments often share
    // nodes, which is what makes corners appear.
    auto node = [&] { return Point(5.0 * pick(12), 5.0 * pick(12)); };
    std::vector<SegmentPtr> segments;
    for (int i = 0; i < 40; ++i)
        segments.push_back(straight(node(), node(), 1 + pick(2)));
    SegmentLookup lookup;
    int found = 0;
    // Each step replaces, removes or inserts one segment. The last two shift the indices of the
    // segments behind it, which the lookup has to follow.
    for (int step = 0; step < 300; ++step) {
        const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(segments.size())));
        switch (pick(3)) {
        case 0: segments[i] = straight(node(), node(), 1 + pick(2)); break;
        case 1: segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i)); break;
        default: segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(i), straight(node(), node(), 1)); break;
        }
        // The lookup keeps state between steps, so it must be brought up to date after the edit
        // and before it is asked for a target.
        lookup.follow(segments);
        const Point pointer(pick(600) / 10.0, pick(600) / 10.0);
        // The reference is rebuilt from the whole list on each step and so cannot carry over
        // mistakes from earlier edits.
        const PointIndex index = buildPointIndex(segments);
        const PointIndex::Entry* nearest = nullptr;
        double best = kBevelPickRadius;
        for (const auto& entry : index.entries()) {
            // The strict comparison does two jobs: it keeps the first of equally near nodes, and
            // it leaves out nodes at exactly the pick radius, where best begins.
            if (entry.segments.size() == 2 && distanceBetween(entry.point, pointer) < best) {
                best = distanceBetween(entry.point, pointer);
                nearest = &entry;
            }
        }
        const auto target = findBevelTarget(lookup, {}, pointer);
        // The optionals are compared whole, so both searches must also agree when there is no
        // target.
        EXPECT_EQ(target, findBevelTarget(segments, {}, pointer)) << "step " << step;
        // The check goes one way only. The nearest node with two ends may still be no corner to
        // round, for example when its segments lie on different lines or run straight on.
        if (target) {
            ++found;
            ASSERT_TRUE(nearest) << "step " << step;
            EXPECT_EQ(target->corner, nearest->point) << "step " << step;
            EXPECT_EQ(target->indexA, static_cast<int>(nearest->segments[0])) << "step " << step;
            EXPECT_EQ(target->indexB, static_cast<int>(nearest->segments[1])) << "step " << step;
        }
    }
    // Guards against a run that passes because hardly any step found a corner and the checks above
    // were skipped.
    EXPECT_GT(found, 30);
}

TEST(BevelRadiusTest, DragGrowsInStepsOfFive)
{
    struct Case {
        double drag;
        double max;
        double radius;
    };
    // Results are multiples of five unless the maximum cuts them off: a drag of 100 with a maximum
    // of 37 gives 37, not 35. Small and negative drags give 0.
    for (const Case& c : {Case{3.2, 100, 25}, Case{0.3, 100, 0}, Case{1.5625, 100, 15}, Case{100, 37, 37},
             Case{-3, 100, 0}})
        EXPECT_EQ(bevelRadiusForDrag(c.drag, c.max), c.radius) << c.drag;
}

TEST(BevelPlanTest, RightAngleAtRadius25)
{
    const auto segments = rightAngle();
    const auto target = findBevelTarget(segments, {}, {0, 0});
    ASSERT_TRUE(target);
    // At a right angle the arc takes as much from each leg as its radius. With 25 it runs from
    // (25, 0) to (0, 25) around (25, 25), leaving 15 of leg A and 75 of leg B.
    const auto plan = planBevel(segments, *target, 25);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->indexA, 0);
    EXPECT_EQ(plan->indexB, 1);
    const ArcSegment& arc = *plan->arc;
    EXPECT_EQ(arc.start(), Point(25, 0));
    EXPECT_EQ(arc.end(), Point(0, 25));
    EXPECT_EQ(arc.center(), Point(25, 25));
    EXPECT_EQ(arc.radius(), 25);
    // Leg A travels towards the corner, so the arc is entered along -x and left down the screen
    // along leg B.
    EXPECT_EQ(arc.entryTangent(), Point(-1, 0));
    EXPECT_EQ(arc.exitTangent(), Point(0, 1));
    // A search limited to position 0 works as a "starts with" test; the rest of the id is left
    // open.
    EXPECT_EQ(arc.id().rfind("seg_", 0), 0u);
    EXPECT_EQ(arc.name(), "");
    EXPECT_EQ(arc.startCap(), CapStyle::round);
    EXPECT_TRUE(arc.resolveGeometry().has_value());

    // The legs keep their direction of travel and end at the arc.
    ASSERT_TRUE(plan->trimmedA);
    EXPECT_EQ(plan->trimmedA->start(), Point(40, 0));
    EXPECT_EQ(plan->trimmedA->end(), Point(25, 0));
    EXPECT_EQ(plan->trimmedA->entryTangent(), Point(-1, 0));
    ASSERT_TRUE(plan->trimmedB);
    EXPECT_EQ(plan->trimmedB->start(), Point(0, 25));
    EXPECT_EQ(plan->trimmedB->end(), Point(0, 100));
    EXPECT_EQ(plan->trimmedB->exitTangent(), Point(0, 1));
}

TEST(BevelPlanTest, CarriesTheLegsZIndexLineAndPadding)
{
    SegmentFields a = segmentFields({40, 0}, {0, 0}, 7, {-1, 0}, {-1, 0});
    a.zIndex = 3;
    a.zLevelPadding = false;
    a.name = "keep me";
    SegmentFields b = segmentFields({0, 0}, {0, 100}, 7, {0, 1}, {0, 1});
    b.zIndex = 5;
    const std::vector<SegmentPtr> segments = {std::make_shared<const StraightSegment>(a),
        std::make_shared<const StraightSegment>(b)};
    // The radius of 20 is well below the maximum of 40, so something remains of both legs and
    // trimmedA can be read without a check.
    const auto plan = planBevel(segments, *findBevelTarget(segments, {}, {0, 0}), 20);
    ASSERT_TRUE(plan);
    // The legs have z-indexes 3 and 5 and the arc gets 5. Leg A's switched-off padding does not
    // pass to the arc, while the trimmed leg keeps its own name, z-index and padding.
    EXPECT_EQ(plan->arc->zIndex(), 5);
    EXPECT_EQ(plan->arc->lineId(), 7);
    EXPECT_TRUE(plan->arc->zLevelPadding());
    EXPECT_EQ(plan->trimmedA->name(), "keep me");
    EXPECT_EQ(plan->trimmedA->zIndex(), 3);
    EXPECT_FALSE(plan->trimmedA->zLevelPadding());
}

TEST(BevelPlanTest, RadiusLimits)
{
    const auto segments = rightAngle();
    const BevelTarget target = *findBevelTarget(segments, {}, {0, 0});
    // A radius of 9.99 is too small for a plan, even though the corner has room for 40.
    EXPECT_FALSE(planBevel(segments, target, 9.99));
    // Above the maximum the maximum is used: the shorter leg disappears.
    const auto capped = planBevel(segments, target, 200);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->arc->radius(), 40);
    // With the radius cut from 200 to 40, leg A is used up completely and has no trimmed piece.
    // Callers must expect either leg to be missing.
    EXPECT_FALSE(capped->trimmedA);
    ASSERT_TRUE(capped->trimmedB);
    EXPECT_EQ(capped->trimmedB->start(), Point(0, 40));

    const std::vector<SegmentPtr> shortLegs = {straight({8, 0}, {0, 0}), straight({0, 0}, {0, 8})};
    const BevelTarget small = *findBevelTarget(shortLegs, {}, {0, 0});
    EXPECT_EQ(small.maxRadius, 8);
    // The maximum is applied before the lower limit: 50 is first cut to 8, which is then too
    // small, so there is no plan at all.
    EXPECT_FALSE(planBevel(shortLegs, small, 50));
}

TEST(BevelPlanTest, StaleTargetsAreLoggedNotThrown)
{
    const auto before = rightAngle();
    const BevelTarget target = *findBevelTarget(before, {}, {0, 0});
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
    };
    // The target was taken from the unchanged list, and each row alters one thing it depends on:
    // the number of segments, the kind of leg B, its end at the node, or the far end of leg A,
    // moved from 40 to 41.
    const Case cases[] = {
        {"index out of range", {before[0]}},
        {"no longer straight", {before[0], arc({0, 0}, {0, 100}, {0, 50}, 50, {1, 0}, {-1, 0})}},
        {"no longer ending at the node", {before[0], straight({0, 1}, {0, 100})}},
        {"far end moved", {straight({41, 0}, {0, 0}), before[1]}},
    };
    for (const Case& c : cases) {
        DebugLogCapture log;
        EXPECT_FALSE(bevelTargetStillValid(target, c.segments)) << c.name;
        EXPECT_FALSE(planBevel(c.segments, target, 25)) << c.name;
        // Two calls were made but one line is expected, so only one of them may log. The line is
        // compared in full, wording and coordinates included.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[bevel] stale target at Offset(0.0, 0.0) - segments "
                                                         "changed since the drag started, skipping"}))
            << c.name;
    }
    EXPECT_TRUE(bevelTargetStillValid(target, before));
}

TEST(BevelMathTest, TanHalfTurnAndTrimming)
{
    // The arguments are the cosine and sine of the turn, and the result equals sin / (1 + cos).
    // For a full reversal that form is 0 / 0, yet infinity is expected, since the tangent of half
    // the turn grows without limit there.
    EXPECT_DOUBLE_EQ(tanHalfTurn(0, 1), 1);
    EXPECT_DOUBLE_EQ(tanHalfTurn(0.5, std::sqrt(3.0) / 2), std::tan(std::acos(-1.0) / 6));
    EXPECT_TRUE(std::isinf(tanHalfTurn(-1, 0)));

    const auto segment = std::static_pointer_cast<const StraightSegment>(straight({0, 0}, {10, 0}));
    // Moving the end at (0, 0) to (9.995, 0) would leave a piece of 0.005, which is treated as
    // nothing. Moving it to (4, 0) leaves 6, with the direction unchanged.
    EXPECT_FALSE(trimToward(*segment, {0, 0}, {9.995, 0}));
    const auto trimmed = trimToward(*segment, {0, 0}, {4, 0});
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->start(), Point(4, 0));
    EXPECT_EQ(trimmed->end(), Point(10, 0));
    EXPECT_EQ(trimmed->entryTangent(), Point(1, 0));
}

TEST(JoinRadiiTest, OneEntryPerBendingSameLinePair)
{
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::vector<JunctionKey> keys;
    };
    // Each key holds the node and then the far ends of the pair, ordered by x and then y. With
    // three segments of one line, the two lying opposite run straight on and give no entry, but
    // each forms a bend with the third, so there are two. The arc leaves along +x, in line with
    // its neighbour, yet it counts as a bend because its far end (20, 20) is used.
    const Case cases[] = {
        {"L shape", {straight({0, 100}, {0, 0}), straight({0, 0}, {40, 0})}, {{{0, 0}, {0, 100}, {40, 0}}}},
        {"straight continuation", {straight({-40, 0}, {0, 0}), straight({0, 0}, {40, 1})}, {}},
        {"two lines crossing at a node",
            {straight({-40, 0}, {0, 0}, 1), straight({0, 0}, {40, 0}, 1), straight({0, -40}, {0, 0}, 2),
                straight({0, 0}, {0, 40}, 2)},
            {}},
        {"three same-line segments",
            {straight({-40, 0}, {0, 0}), straight({0, 0}, {40, 0}), straight({0, 0}, {0, 40})},
            {{{0, 0}, {-40, 0}, {0, 40}}, {{0, 0}, {0, 40}, {40, 0}}}},
        {"an arc's other end point, not its tangent",
            {straight({-40, 0}, {0, 0}), arc({0, 0}, {20, 20}, {0, 20}, 20, {1, 0}, {0, 1})},
            {{{0, 0}, {-40, 0}, {20, 20}}}},
        {"no segments", {}, {}},
    };
    for (const Case& c : cases) {
        const CornerRadiusMap radii = buildEffectiveCornerRadii(c.segments);
        // Comparing sizes first catches extra entries, which the search for the expected keys
        // would not notice.
        EXPECT_EQ(radii.size(), c.keys.size()) << c.name;
        for (const JunctionKey& key : c.keys) {
            auto it = radii.find(key);
            ASSERT_NE(it, radii.end()) << c.name;
            // Each entry starts with the same default radius of 5, whatever the angle or the leg
            // lengths.
            EXPECT_EQ(it->second, 5.0) << c.name;
        }
    }
}

} // namespace
} // namespace vel
