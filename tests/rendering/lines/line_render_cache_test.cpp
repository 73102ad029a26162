/*
 * Tests the topology lookups that line drawing reads from a cache built out of a segment list and
 * override maps for corner radii, corner levels and stub levels. The first tests build small
 * caches by hand and state the expected lists, joins, radii and degrees. A second group compares
 * the near-node queries with plain scans over generated segments, so the scans here serve as the
 * definition of the right answer. The last test keeps one follower alive over a long series of
 * edits and compares the text of its cache with that of a fresh build after each step. Segments
 * are named by their place in the list, so an insertion or a hole changes what the indexes mean.
 */
#include "rendering/lines/lines.h"

#include "line_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using namespace vel;
using namespace vel::linetest;

namespace {

// Takes the arguments in a different order from the builder: segments first, then the maps the
// tests need less often. The result is shared, so a test that uses a temporary cache must finish
// with it inside the same full expression.
std::shared_ptr<const LineRenderCache> cacheOf(const std::vector<SegmentPtr>& segments,
    const CornerRadiusMap& radii = {}, const JunctionZIndexMap& arcZ = {}, const StubZIndexMap& stubZ = {})
{
    return buildLineRenderCache(arcZ, radii, segments, stubZ);
}

// Copies the list into a vector, which gtest can compare and print. A node missing from the point
// index gives an empty vector.
std::vector<std::uint32_t> listAt(const LineRenderCache& cache, Point node)
{
    const auto list = cache.pointIndex(node);
    return {list.begin(), list.end()};
}

// A null set and an empty set both come out as an empty vector, so a test that cares whether the
// set exists has to compare the pointer itself.
std::vector<Point> nodesOf(const NodeSet* set)
{
    return set ? std::vector<Point>(set->begin(), set->end()) : std::vector<Point>{};
}

// A (line, z) pair without joins reads as an empty vector here, the same as a pair with an empty
// list.
std::vector<Point> joinsOf(const LineRenderCache& cache, std::int64_t line, std::int64_t z)
{
    const std::vector<Point>* joins = cache.joinNodes({line, z});
    return joins ? *joins : std::vector<Point>{};
}

} // namespace

TEST(LineRenderCache, EmptyDocumentHasNoTopology)
{
    const auto cache = cacheOf({});
    EXPECT_EQ(cache->pointIndexSize(), 0u);
    EXPECT_TRUE(cache->arcEndNodesByLine().empty());
    EXPECT_TRUE(cache->arcStartNodesByLine().empty());
    EXPECT_TRUE(cache->joinNodesByLineZ().empty());
    EXPECT_FALSE(cache->hasCornerRadiusEntries());
    EXPECT_EQ(_nodeDegreeAtNode(*cache, {0, 0}), 0);
}

TEST(LineRenderCache, PointIndexLeavesBiarcsOutButKeepsTheirPositions)
{
    const Point p{0, 0}, q{10, 0}, b0{-40, 0}, b1{-20, 10};
    const auto cache = cacheOf({biarc(b0, b1, {1, 0}, {1, 0}), straight(p, q)});
    EXPECT_EQ(listAt(*cache, p), std::vector<std::uint32_t>{1});
    EXPECT_EQ(listAt(*cache, q), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(cache->pointIndex(b0).empty());
    EXPECT_EQ(nodesOf(cache->arcEndNodes(1)), (std::vector<Point>{b0, b1}));
    EXPECT_TRUE(cache->contains(cache->arcEndNodes(1), b1));
    EXPECT_FALSE(cache->contains(cache->arcEndNodes(1), p));
    EXPECT_EQ(cache->arcStartNodes(1), nullptr);
    // The keys stand in the order the indexed segments bring them: the straight's start p, then
    // its end q. The biarc's two ends add no key.
    ASSERT_EQ(cache->pointIndexSize(), 2u);
    EXPECT_EQ(cache->pointIndexKey(0), p);
    EXPECT_EQ(cache->pointIndexKey(1), q);
}

TEST(LineRenderCache, ArcsRecordBothEndsAndTheirStart)
{
    const Point a{0, 0}, b{10, 10}, c{10, 0};
    // The straight at place 0 ends where the arc at place 1 starts, so the list at a is {0, 1}. Of
    // the two, just the arc adds to the arc sets, which is why (-10, 0) is absent from them.
    const auto cache = cacheOf({straight({-10, 0}, a, {.line = 2}), arc(a, b, c, true, {.line = 2})});
    EXPECT_EQ(nodesOf(cache->arcEndNodes(2)), (std::vector<Point>{a, b}));
    EXPECT_EQ(nodesOf(cache->arcStartNodes(2)), std::vector<Point>{a});
    EXPECT_TRUE(cache->contains(cache->arcStartNodes(2), a));
    EXPECT_FALSE(cache->contains(cache->arcStartNodes(2), b));
    EXPECT_EQ(listAt(*cache, a), (std::vector<std::uint32_t>{0, 1}));
}

TEST(LineRenderCache, EndNumbersAnswerForAnyList)
{
    const Point a{0, 0}, b{10, 0}, c{10, 10}, far{500, 500};
    const auto cache = cacheOf({straight(a, b), nullptr, straight(b, c)});
    // The flag selects the segment's start when false and its end when true. The point passed
    // along decides the answer: segment 0 starts at a, but asked about c it must give the number
    // of c. A stale place may therefore cost a search but must not return a wrong node.
    const struct {
        const char* name;
        std::size_t segment;
        bool end;
        Point at;
        std::uint32_t expected;
    } cases[] = {
        {"its own start", 0, false, a, cache->nodeNumber(a)},
        {"its own end", 2, true, c, cache->nodeNumber(c)},
        // Another list puts other segments at these places.
        {"another segment's end at the place", 0, false, c, cache->nodeNumber(c)},
        {"a place without a record", 1, true, b, cache->nodeNumber(b)},
        {"beyond the list", 7, false, b, cache->nodeNumber(b)},
        {"a node the cache does not know", 0, true, far, NodeNumbers::npos},
    };
    for (const auto& k : cases)
        EXPECT_EQ(cache->endNumber(k.segment, k.end, k.at), k.expected) << k.name;
}

TEST(LineRenderCache, ClosedSegmentIsListedTwice)
{
    // Start and end are the same node, and each end adds its own entry, so index 0 appears twice
    // and the degree is 2 with a single segment in the list.
    const Point n{5, 5};
    const auto cache = cacheOf({straight(n, n)});
    EXPECT_EQ(listAt(*cache, n), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(_nodeDegreeAtNode(*cache, n), 2);
    // Listed twice means shared: its own (line, z) joins there.
    EXPECT_EQ(joinsOf(*cache, 1, 0), std::vector<Point>{n});
}

TEST(LineRenderCache, SharedEndsJoinEveryLineAndLevelEndingThere)
{
    const Point n{0, 0};
    const auto cache = cacheOf({
        straight({-10, 0}, n, {.line = 1, .z = 0}),
        straight(n, {0, 10}, {.line = 2, .z = 2}),
        straight({50, 50}, {60, 50}, {.line = 1, .z = 0}), // ends shared with nothing
    });
    EXPECT_EQ(joinsOf(*cache, 1, 0), std::vector<Point>{n});
    EXPECT_EQ(joinsOf(*cache, 2, 2), std::vector<Point>{n});
    EXPECT_EQ(cache->joinNodesByLineZ().size(), 2u);
}

TEST(LineRenderCache, JoinKeysAndNodesKeepSegmentOrder)
{
    // A path walked backwards: the join set lists its nodes in the order the segments reach them.
    const Point a{0, 0}, b{10, 0}, c{20, 0}, d{30, 0};
    const auto cache = cacheOf({
        straight(c, d, {.line = 3, .z = 1}),
        straight(b, c, {.line = 3, .z = 1}),
        straight(a, b, {.line = 3, .z = 1}),
        straight(d, {30, 10}, {.line = 1, .z = 0}),
    });
    // The first segment brings c, shared with the second, and d, shared with the fourth. The
    // second adds b and meets c again, and a has a single segment, so it does not join. The result
    // is c, d, b rather than the order along the path.
    EXPECT_EQ(joinsOf(*cache, 3, 1), (std::vector<Point>{c, d, b}));
    std::vector<LineZKey> keys;
    for (const auto& [key, nodes] : cache->joinNodesByLineZ())
        keys.push_back(key);
    // The key (3, 1) comes first because the first segment has it. Sorted keys would put (1, 0) in
    // front.
    EXPECT_EQ(keys, (std::vector<LineZKey>{{3, 1}, {1, 0}}));
}

TEST(LineRenderCache, EachNodeJoinsALevelOnce)
{
    // n reaches (1, 0), then (2, 0), then (1, 0) again through a segment, a stub and a corner.
    const Point n{0, 0}, a{-10, 0}, b{10, 0}, c{0, 10};
    // The overrides name level 0, which is the level the segments already have. The corner and the
    // stub toward c lead to (1, 0) and the stub toward b to (2, 0), so they must find n already
    // listed.
    const auto cache = cacheOf(
        {straight(a, n, {.line = 1}), straight(n, b, {.line = 2}), straight(n, c, {.line = 1})}, {},
        {{JunctionKey::make(n, a, c), 0}}, {{StubKey{n, c}, 0}, {StubKey{n, b}, 0}});
    EXPECT_EQ(joinsOf(*cache, 1, 0), std::vector<Point>{n});
    EXPECT_EQ(joinsOf(*cache, 2, 0), std::vector<Point>{n});
}

TEST(LineRenderCache, StubAndCornerOverridesJoinTheLevelTheyName)
{
    const Point n{0, 0}, f{10, 0}, w{-10, 0}, s{0, 10};
    // All three segments share n at level 0, which gives the plain joins (1, 0) and (2, 0). These
    // are the two entries that each case below starts from.
    const std::vector<SegmentPtr> segments{
        straight(w, n, {.line = 1}),
        straight(n, f, {.line = 2}),
        straight(n, s, {.line = 1}),
    };
    struct Case {
        const char* name;
        StubZIndexMap stubZ;
        JunctionZIndexMap arcZ;
        LineZKey joined;          // gains n
        std::size_t extraEntries; // (line, z) pairs beyond the plain joins at z 0
    };
    const Case cases[] = {
        {"stub toward f names f's line", {{StubKey{n, f}, 3}}, {}, {2, 3}, 1},
        {"stub with a far end no segment reaches adds nothing", {{StubKey{n, {99, 99}}, 3}}, {}, {0, 0}, 0},
        {"stub at a node without segments adds nothing", {{StubKey{{7, 7}, f}, 3}}, {}, {0, 0}, 0},
        {"corner takes the line of its first neighbour", {}, {{JunctionKey::make(n, w, f), 4}}, {1, 4}, 1},
        {"corner falls back to the second neighbour's line", {}, {{JunctionKey{n, {99, 99}, f}, 4}}, {2, 4}, 1},
        {"corner reaching neither neighbour adds nothing", {}, {{JunctionKey{n, {98, 98}, {99, 99}}, 4}}, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cache = cacheOf(segments, {}, c.arcZ, c.stubZ);
        EXPECT_EQ(cache->joinNodesByLineZ().size(), 2 + c.extraEntries);
        // In cases without an extra entry the joined pair is a placeholder, and the unchanged
        // entry count is the whole check.
        if (c.extraEntries) {
            EXPECT_EQ(joinsOf(*cache, c.joined.lineId, c.joined.z), std::vector<Point>{n});
        }
    }
}

TEST(LineRenderCache, SeveralSegmentsMatchingOneStubEachJoinTheirOwnLine)
{
    const Point n{0, 0}, f{10, 0};
    // The two segments run in opposite directions between n and f. Both match the stub, so
    // direction does not matter and the search must not stop at the first match.
    const auto cache = cacheOf({straight(n, f, {.line = 1}), straight(f, n, {.line = 2})}, {}, {},
        {{StubKey{n, f}, 3}});
    EXPECT_EQ(joinsOf(*cache, 1, 3), std::vector<Point>{n});
    EXPECT_EQ(joinsOf(*cache, 2, 3), std::vector<Point>{n});
}

TEST(LineRenderCache, CornerEntriesAreGroupedByCornerInMapOrder)
{
    const Point n{0, 0}, m{10, 0};
    CornerRadiusMap radii;
    radii[JunctionKey::make(n, {-10, 0}, {0, 10})] = 5;
    radii[JunctionKey::make(m, {0, 0}, {10, 10})] = 7;
    radii[JunctionKey::make(n, {0, -10}, {10, 0})] = 9;
    // No segments are given, so corner entries must come from the radius map alone and not depend
    // on a node being present in the segment list.
    const auto cache = cacheOf({}, radii);
    std::vector<std::pair<Point, double>> expectedAtN;
    // The expected order is read from the same map object the cache was built from, since the map
    // promises no order by itself. Grouping by corner must keep the relative order of the entries
    // at n even though an entry for m may lie between them.
    for (const auto& [key, radius] : radii) {
        if (key.corner == n)
            expectedAtN.emplace_back(key.a, radius);
    }
    std::vector<std::pair<Point, double>> got;
    for (const CornerRadiusEntry& e : cache->cornerRadiusEntries(n))
        got.emplace_back(e.key.a, e.radius);
    EXPECT_EQ(got, expectedAtN);
    EXPECT_EQ(cache->cornerRadiusEntries(m).size(), 1u);
    EXPECT_TRUE(cache->cornerRadiusEntries({5, 5}).empty());
}

TEST(SegmentRadius, LargestMatchingRadiusAtTheNode)
{
    const Point n{0, 0}, other{10, 0}, third{0, 10};
    struct Case {
        const char* name;
        std::vector<std::pair<JunctionKey, double>> entries;
        double expected;
    };
    // Corner and neighbour are matched exactly, without the 0.75 reach that the degree queries
    // use: a neighbour 0.001 away already gives 0. Radii below 1 count as none, so 0.6 gives 0
    // while 1 is kept.
    const Case cases[] = {
        {"no entries", {}, 0},
        {"largest of 5 and 8", {{JunctionKey::make(n, other, third), 5}, {JunctionKey::make(n, other, {-10, 0}), 8}}, 8},
        {"other end as second neighbour", {{JunctionKey::make(n, {-10, 0}, other), 6}}, 6},
        {"below 1 is none", {{JunctionKey::make(n, other, third), 0.6}}, 0},
        {"exactly 1 counts", {{JunctionKey::make(n, other, third), 1}}, 1},
        {"neighbour off by 0.001", {{JunctionKey::make(n, {10.001, 0}, third), 5}}, 0},
        {"corner elsewhere", {{JunctionKey::make({0, 0.001}, other, third), 5}}, 0},
        {"negative radii never count", {{JunctionKey::make(n, other, third), -8}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CornerRadiusMap radii;
        for (const auto& [key, radius] : c.entries)
            radii[key] = radius;
        // The lookup over the whole map and the one over the entries cached for the node must
        // agree, so each case goes through both.
        EXPECT_EQ(segmentRadius(radii, n, other), c.expected);
        const auto cache = cacheOf({}, radii);
        EXPECT_EQ(segmentRadius(cache->cornerRadiusEntries(n), n, other), c.expected);
    }
}

TEST(NodeDegree, CountsEndsAtOrNearTheNode)
{
    const Point key{0, 0};
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        Point node;
        int expected;
    };
    const std::vector<SegmentPtr> twoAtKey{straight({-10, 0}, key), straight(key, {10, 0})};
    // The reach of 0.75 is inclusive. Within it the entries of several nodes are summed: (0, 0)
    // and (0.4, 0) both lie 0.2 from the probe and hold one entry each, giving 2. Biarcs have no
    // entries and count once per segment, so one with both ends in reach gives 1.
    const Case cases[] = {
        {"exact key", twoAtKey, key, 2},
        {"0.5 from a key with two entries", twoAtKey, {0.5, 0}, 2},
        {"exactly at the reach", twoAtKey, {0, 0.75}, 2},
        {"just beyond the reach", twoAtKey, {0, 0.76}, 0},
        {"two keys within reach add up", {straight({-10, 0}, {0, 0}), straight({0.4, 0}, {10, 0})}, {0.2, 0}, 2},
        {"only a biarc end 0.6 away", {biarc({0.6, 0}, {40, 20}, {1, 0}, {1, 0})}, key, 1},
        {"a biarc with both ends in reach counts once", {biarc({0.3, 0}, {-0.3, 0}, {0, 1}, {0, -1})}, key, 1},
        {"hidden kinds count alike", {biarc({0, 0.5}, {30, 0}, {1, 0}, {1, 0}), biarc({0, -0.5}, {-30, 0}, {-1, 0}, {-1, 0})},
            key, 2},
        {"nothing near", twoAtKey, {100, 100}, 0},
        {"not a number", twoAtKey, {std::nan(""), 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_nodeDegreeAtNode(*cacheOf(c.segments), c.node), c.expected);
    }
}

TEST(NodeDegree, PointIndexKeyWinsOverNearbyBiarcs)
{
    // Counting the segments in reach would give 2 here. The exact node has one entry in the point
    // index, and that answer is taken before any biarc is looked at.
    const auto cache = cacheOf({straight({-10, 0}, {0, 0}), biarc({0, 0}, {30, 10}, {1, 0}, {1, 0})});
    // A straight meeting a biarc stays an open end by degree: biarcs are not in the point index.
    EXPECT_EQ(_nodeDegreeAtNode(*cache, {0, 0}), 1);
}

TEST(HigherZConnection, ButtOnlyWhereTheLineGoesOnBelowAlone)
{
    const Point x{0, 0};
    struct Case {
        const char* name;
        std::vector<SegmentPtr> others; // appended after the tested straight of line 1 at z 1
        bool lower;
        bool same;
    };
    // The reach applies here as well: an end 0.7 away still connects and one 0.8 away does not. A
    // connection on the same level overrides a lower one, so with both present the butt end is not
    // used.
    const Case cases[] = {
        {"nothing else", {}, false, false},
        {"same line lower", {biarc(x, {30, 10}, {1, 0}, {1, 0}, {.z = 0})}, true, false},
        {"same line lower, within reach", {straight({0.7, 0}, {30, 0}, {.z = 0})}, true, false},
        {"same line lower, beyond reach", {straight({0.8, 0}, {30, 0}, {.z = 0})}, false, false},
        {"same line same level", {biarc(x, {30, 10}, {1, 0}, {1, 0}, {.z = 1})}, false, true},
        {"both", {straight(x, {30, 0}, {.z = 0}), straight(x, {0, 30}, {.z = 1})}, true, true},
        {"higher only", {straight(x, {30, 0}, {.z = 2})}, false, false},
        {"other line lower", {straight(x, {30, 0}, {.line = 2, .z = 0})}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tested straight must stay at place 0, because the queries below pass 0 as the
        // segment to leave out. The other segments follow from place 1.
        std::vector<SegmentPtr> segments{straight({-30, 0}, x, {.z = 1})};
        segments.insert(segments.end(), c.others.begin(), c.others.end());
        const auto cache = cacheOf(segments);
        EXPECT_EQ(_hasLowerZConnectionAtNode(*cache, 0, 1, x, 1), c.lower);
        EXPECT_EQ(_hasSameZConnectionAtNode(*cache, 0, 1, x, 1), c.same);
        EXPECT_EQ(_shouldUseButtAtHigherZConnection(*cache, 0, 1, x, 1), c.lower && !c.same);
    }
}

TEST(HigherZConnection, TheSegmentItselfNeverConnects)
{
    // A closed segment has both ends at the node, but both are its own.
    const auto cache = cacheOf({straight({0, 0}, {0, 0}, {.z = 0})});
    // The place passed in is what excludes a segment. Asked as segment 0 the closed straight is
    // skipped; asked as segment 1, which is not in this list, the same straight counts as another
    // one at level 0, below 1.
    EXPECT_FALSE(_hasLowerZConnectionAtNode(*cache, 0, 1, {0, 0}, 1));
    EXPECT_TRUE(_hasLowerZConnectionAtNode(*cache, 1, 1, {0, 0}, 1));
}

namespace {

// The questions answered by scanning every segment, as the drawing would without the end index.
int degreeByScan(const LineRenderCache& cache, const std::vector<SegmentPtr>& segments, Point node)
{
    // An exact node settles the degree at once, even when other nodes lie within reach. The steps
    // below must keep this order, or nearby nodes would be added to an exact match.
    if (const auto list = cache.pointIndex(node); !list.empty())
        return static_cast<int>(list.size());
    // Adds up the list sizes of the nodes in reach. A closed segment therefore counts twice here,
    // unlike in the last step.
    int sum = 0;
    for (std::size_t k = 0; k < cache.pointIndexSize(); ++k) {
        if (distanceBetween(cache.pointIndexKey(k), node) <= 0.75)
            sum += static_cast<int>(cache.pointIndexList(k).size());
    }
    if (sum > 0)
        return sum;
    // Reached when no indexed node with entries is in reach, which leaves biarc ends to be found.
    // The unit is now the segment, so two ends in reach add 1. The list must hold no null entries,
    // since each one is read directly.
    int count = 0;
    for (const SegmentPtr& s : segments) {
        if (distanceBetween(s->start(), node) <= 0.75 || distanceBetween(s->end(), node) <= 0.75)
            ++count;
    }
    return count;
}

bool connectionByScan(const std::vector<SegmentPtr>& segments, std::size_t i, std::int64_t line, Point node,
    std::int64_t z, bool lower)
{
    // Looks for a segment other than i, on the given line, with at least one end within 0.75 of
    // the node. The first match on level decides the answer.
    for (std::size_t j = 0; j < segments.size(); ++j) {
        const BaseSegment& s = *segments[j];
        if (j == i || s.lineId() != line)
            continue;
        if (distanceBetween(s.start(), node) > 0.75 && distanceBetween(s.end(), node) > 0.75)
            continue;
        // Lower means strictly below z, so a segment on the same level is found by the other
        // question alone and one above z by neither.
        if (lower ? s.zIndex() < z : s.zIndex() == z)
            return true;
    }
    return false;
}

// Ends on a coarse grid, many of them nudged by less or a little more than the node reach, so that exact
// matches, near matches and near misses all occur; every kind, closed segments, z levels 0 to 3.
std::vector<SegmentPtr> generatedSegments(std::mt19937& rng, int count)
{
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // The eleven entries must match the pick(11) calls below. The last value matters when both
    // axes draw it: the distance is then 0.5303 times the square root of 2, about 0.75, which puts
    // a diagonal offset right at the reach.
    const double nudges[] = {0, 0, 0, 0, 0.3, -0.5, 0.74, 0.75, -0.76, 1.2, 0.5303300858899106};
    auto node = [&] {
        // The grid runs from 0 to 110 in steps of 10, far wider than the nudges, so near matches
        // arise among nodes of the same grid point. About one node in three is nudged.
        Point p(10.0 * pick(12), 10.0 * pick(12));
        if (pick(3) == 0)
            p = p + Point(nudges[pick(11)], nudges[pick(11)]);
        return p;
    };
    std::vector<SegmentPtr> segments;
    for (int k = 0; k < count; ++k) {
        const Ends e{.line = 1 + pick(3), .z = pick(4)};
        const Point a = node();
        // Reusing a for about one segment in fifteen makes closed segments common enough to
        // matter; two independent draws would rarely coincide.
        const Point b = pick(15) == 0 ? a : node();
        // Biarcs and arcs each take one case in five and straights the other three, so the point
        // index and the biarc fallback both get work.
        switch (pick(5)) {
        case 0: segments.push_back(biarc(a, b, {1, 0}, {0, 1}, e)); break;
        case 1: segments.push_back(arc(a, b, (a + b) / 2 + Point(0, 5), pick(2) == 0, e)); break;
        default: segments.push_back(straight(a, b, e)); break;
        }
    }
    return segments;
}

} // namespace

TEST(SegmentEndIndex, AnswersEqualTheScansOnGeneratedMaps)
{
    // The fixed seed makes a failure repeatable. The standard fixes the engine's numbers but not
    // how the distributions use them, so another standard library may generate different maps.
    std::mt19937 rng(20240518);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // The lists grow from 10 segments in the first round to 205 in the last, on the same grid,
        // so later rounds are much more crowded.
        const std::vector<SegmentPtr> segments = generatedSegments(rng, 10 + round * 5);
        const auto cache = cacheOf(segments);
        std::vector<Point> probes;
        for (const SegmentPtr& s : segments) {
            probes.push_back(s->start());
            probes.push_back(s->end());
            // The first offset is about 0.67 long and stays within reach of the start. The second
            // is 0.75 long and lands on the limit, where rounding or a wrong comparison would
            // show.
            probes.push_back(s->start() + Point(0.6, -0.3));
            probes.push_back(s->end() + Point(-0.75, 0));
        }
        for (int k = 0; k < 50; ++k)
            probes.emplace_back(std::uniform_real_distribution<double>(-5, 125)(rng),
                std::uniform_real_distribution<double>(-5, 125)(rng));
        for (const Point& p : probes) {
            ASSERT_EQ(_nodeDegreeAtNode(*cache, p), degreeByScan(*cache, segments, p)) << p;
            // Segment, line and level are drawn independently, so the excluded segment often has
            // nothing to do with the probe. Levels run from 0, with nothing below it, to 4, one
            // above the highest generated level.
            const std::size_t i = static_cast<std::size_t>(rng() % segments.size());
            const std::int64_t line = 1 + static_cast<std::int64_t>(rng() % 3);
            const std::int64_t z = static_cast<std::int64_t>(rng() % 5);
            ASSERT_EQ(_hasLowerZConnectionAtNode(*cache, i, line, p, z), connectionByScan(segments, i, line, p, z, true))
                << p;
            ASSERT_EQ(_hasSameZConnectionAtNode(*cache, i, line, p, z), connectionByScan(segments, i, line, p, z, false))
                << p;
        }
    }
}

TEST(SegmentEndIndex, FarAwayAndNonFiniteEndsStayCorrect)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The coordinates are too large, infinite or not a number, so none of them fits an ordinary
    // grid range. The usable answers must survive: (3, 3.5) is still 0.5 from the end at (3, 3),
    // whose segment has a NaN start.
    const std::vector<SegmentPtr> segments{
        straight({1e300, 0}, {1e300, 0.5}),
        straight({-1e300, 5}, {inf, 5}),
        straight({std::nan(""), 0}, {3, 3}),
    };
    const auto cache = cacheOf(segments);
    for (const Point& p : {Point{1e300, 0.25}, Point{-1e300, 5}, Point{3, 3.5}, Point{inf, 5}, Point{0, 0}})
        EXPECT_EQ(_nodeDegreeAtNode(*cache, p), degreeByScan(*cache, segments, p)) << p;
}

TEST(NodeNumbers, NumbersNodesInOrderAndFindsThemExactly)
{
    NodeNumbers numbers;
    std::vector<Point> nodes;
    // Places 5000 different nodes in rows of 70, with each third one raised by 0.001. Node 0 is
    // thus (0, 0.001), and node 71 is (10, 10).
    for (int k = 0; k < 5000; ++k)
        nodes.emplace_back(10.0 * (k % 70), 10.0 * (k / 70) + (k % 3 == 0 ? 0.001 : 0.0));
    for (std::uint32_t k = 0; k < nodes.size(); ++k)
        ASSERT_EQ(numbers.add(nodes[k]), k);
    // Finding a node and adding it again must both give its first number, also after the table has
    // grown to its full size. The size check below then shows that repeated adds created nothing.
    for (std::uint32_t k = 0; k < nodes.size(); ++k) {
        ASSERT_EQ(numbers.find(nodes[k]), k);
        ASSERT_EQ(numbers.add(nodes[k]), k);
    }
    EXPECT_EQ(numbers.size(), nodes.size());
    // The first probe lies between the grid points. The second is 0.001 from node 0 and must still
    // miss, because numbers are given by exact position and not by reach.
    EXPECT_EQ(numbers.find({5, 5}), NodeNumbers::npos);
    EXPECT_EQ(numbers.find({0, 0.002}), NodeNumbers::npos);
    // Minus zero is the same node; a NaN never is.
    const std::uint32_t origin = numbers.add({0.0, 0.0});
    // The origin is a new node at this point, since node 0 sits at (0, 0.001). The two zeros
    // compare equal but differ in their bits, so a hash taken from the raw bits would lose this
    // match.
    EXPECT_EQ(numbers.find({-0.0, -0.0}), origin);
    // Adding a NaN node does return a number, but NaN is unequal to itself, so a search cannot
    // find it again and a second add gives a different number.
    const std::uint32_t nan = numbers.add({std::nan(""), 0});
    EXPECT_EQ(numbers.find({std::nan(""), 0}), NodeNumbers::npos);
    EXPECT_NE(numbers.add({std::nan(""), 0}), nan);
}

namespace {

// Everything a drawing can ask of a cache, in the orders it reads, with node numbers turned back into
// nodes (a follower numbers them differently). `probes` are nodes to ask about besides the keys.
std::string describe(const LineRenderCache& cache, const std::vector<Point>& probes,
    const std::vector<std::int64_t>& lineIds)
{
    std::ostringstream out;
    // The closing semicolon keeps an empty list visible and separates two lists written one after
    // the other.
    auto list = [&](std::span<const std::uint32_t> l) {
        for (std::uint32_t i : l)
            out << ' ' << i;
        out << ';';
    };
    out << "keys:";
    for (std::size_t k = 0; k < cache.pointIndexSize(); ++k) {
        out << ' ' << pt(cache.pointIndexKey(k)) << '=';
        list(cache.pointIndexList(k));
    }
    // Lines and nodes are written in iteration order without sorting, so a different order counts
    // as a difference.
    auto sets = [&](const char* name, const OrderedLookup<std::int64_t, NodeSet>& byLine) {
        out << '\n' << name << ':';
        for (const auto& [line, set] : byLine) {
            out << " line " << line << '=';
            for (const Point& p : set)
                out << ' ' << pt(p);
        }
    };
    sets("arc ends", cache.arcEndNodesByLine());
    sets("arc starts", cache.arcStartNodesByLine());
    out << "\njoins:";
    for (const auto& [key, nodes] : cache.joinNodesByLineZ()) {
        out << " (" << key.lineId << ',' << key.z << ")=";
        for (const Point& p : nodes)
            out << ' ' << pt(p);
        out << " #";
        // The join nodes are written a second time, through their numbers. This ties the number
        // list to the node list while the numbers themselves stay out of the text.
        for (std::uint32_t n : cache.joinNodeNumbers(key))
            out << ' ' << pt(cache.nodeAt(n));
    }
    out << "\ncorners: " << cache.hasCornerRadiusEntries();
    for (const Point& p : probes) {
        // For a probe that is not a node this is npos, and it is passed on unchanged to the
        // lookups by number below. The list is written by position and by number, so a
        // disagreement between the two ways also appears in the text.
        const std::uint32_t n = cache.nodeNumber(p);
        out << "\nat " << pt(p) << ": numbered " << (n != NodeNumbers::npos) << " list";
        list(cache.pointIndex(p));
        list(cache.pointIndexAt(n));
        out << " degree " << _nodeDegreeAtNode(cache, p);
        for (const std::int64_t line : lineIds)
            out << " arc end/start " << cache.contains(cache.arcEndNodes(line), p)
                << cache.contains(cache.arcStartNodes(line), p);
        // The radius map has no order of its own; the entries at a node are compared as a set.
        std::vector<std::string> corners;
        for (const CornerRadiusEntry& e : cache.cornerRadiusEntries(p))
            corners.push_back(pt(e.key.a) + '/' + pt(e.key.b) + '=' + num(e.radius));
        std::sort(corners.begin(), corners.end());
        out << " corners";
        for (const std::string& c : corners)
            out << ' ' << c;
        if (cache.cornerRadiusEntriesAt(n).size() != corners.size())
            out << " corners by number differ";
        std::vector<std::string> ends;
        // Returning false keeps the search going, so the callback collects the ends in reach
        // instead of stopping at the first. They are sorted afterwards because the order of the
        // visits is not part of what must match.
        cache.segmentEnds().anyNear(p, [&](const SegmentEndIndex::End& e) {
            ends.push_back(pt(e.at) + ' ' + std::to_string(e.segment) + (e.biarc ? "b " : " ")
                + std::to_string(e.lineId) + '/' + std::to_string(e.z));
            return false;
        });
        std::sort(ends.begin(), ends.end());
        out << " ends";
        for (const std::string& e : ends)
            out << " [" << e << ']';
    }
    return out.str();
}

} // namespace

// Random edits on a small lattice, where ends often meet, lines cross and nodes come and go: after each
// edit, undo or redo the follower's cache must answer every question as a fresh build of the same lists.
TEST(LineRenderCacheFollower, MatchesAFreshBuildAcrossEditsUndosAndRedos)
{
    // Counts over all six seeds, whereas the count of followed steps starts again with each seed.
    int patched = 0; // caches before an in-place edit copied and patched
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        // The last seeds draw straights only, where a node move or a change of line or level is patched.
        const bool straightsOnly = seed > 4;
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        auto lattice = [&] { return Point(10.0 * pick(6), 10.0 * pick(5)); };
        auto make = [&](Point a, Point b, std::int64_t line, std::int64_t z, int kind) -> SegmentPtr {
            const Ends e{.line = line, .z = z};
            // The arc's third point is equally far from both ends and sees them at a right angle:
            // for (0, 0) and (10, 10) it is (5, 5) + (5, -5) = (10, 0). With equal ends it would
            // fall on the ends themselves, so such a request becomes a straight.
            if (kind == 1 && !(a == b))
                return arc(a, b, (a + b) * 0.5 + Point(b.y - a.y, a.x - b.x) * 0.5, true, e);
            if (kind == 2)
                return biarc(a, b, {1, 0}, {0, 1}, e);
            return straight(a, b, e);
        };
        auto randomSegment = [&] { return make(lattice(), lattice(), 1 + pick(3), pick(2), straightsOnly ? 0 : pick(5) % 3); };
        // Gives back the kind number that make takes, so an edit can rebuild a segment as the same
        // kind. An arc that was closed by a move has become a straight and stays one in later
        // edits.
        auto kindOf = [](const BaseSegment& s) { return s.kind() == SegmentKind::arc ? 1 : s.kind() == SegmentKind::biarc ? 2 : 0; };

        std::vector<SegmentPtr> segments;
        for (int i = 0; i < 40; ++i)
            segments.push_back(randomSegment());
        // Each entry is a whole segment list that shares its segment objects with the others, so
        // an undo brings back the very same pointers. The stub and corner overrides are not part
        // of it and keep their values through undo and redo.
        std::vector<std::vector<SegmentPtr>> undo, redo;
        StubZIndexMap stubZ;
        JunctionZIndexMap arcZ;
        LineRenderCacheFollower follower;
        std::vector<Point> seen; // every node any revision had, so vanished nodes are asked about too
        int followed = 0;
        for (int step = 0; step < 120; ++step) {
            SCOPED_TRACE(step);
            // Step 0 gets -1, which takes the node move branch below, but its result is stored
            // without an undo entry. Later steps draw 0 to 12, with four of the thirteen values
            // moving a node.
            const int what = step == 0 ? -1 : pick(13);
            std::vector<SegmentPtr> next = segments;
            if (what <= 3 && !next.empty()) {
                // Move a node: every segment ending there is replaced in place.
                const SegmentPtr& some = next[static_cast<std::size_t>(pick(static_cast<int>(next.size())))];
                // The position is copied before the loop below, which may replace the very segment
                // it was read from. If the chosen place is a hole, the default point is used
                // instead.
                const Point from = some ? (pick(2) ? some->start() : some->end()) : Point{};
                // Now and then far outside the ends' bounds, where a kept end grid clamps it to its rim.
                const Point to = lattice() + (pick(10) == 0 ? Point(900, -700) : Point(pick(3) == 0 ? 0.5 : 0.0, 0.0));
                // The target may already be a node, so a move can merge two nodes or close a
                // segment. A target shifted by 0.5 is within reach of its lattice point but
                // remains a separate node.
                for (SegmentPtr& s : next) {
                    if (!s || (s->start() != from && s->end() != from))
                        continue;
                    // Builds a new segment instead of changing the old one, because the current
                    // list and the undo lists still point to it. Each end is checked separately,
                    // so a closed segment at the node moves as a whole.
                    s = make(s->start() == from ? to : s->start(), s->end() == from ? to : s->end(), s->lineId(),
                        s->zIndex(), kindOf(*s));
                }
            } else if (what <= 5) {
                // An insertion shifts the index of each segment behind it. The extra 1 in the
                // range allows appending at the end.
                next.insert(next.begin() + pick(static_cast<int>(next.size()) + 1), randomSegment());
            } else if (what <= 7 && !next.empty()) {
                next.erase(next.begin() + pick(static_cast<int>(next.size())));
            } else if (what == 8 && !next.empty()) {
                // Another line or level for one segment, or a hole in the list.
                SegmentPtr& s = next[static_cast<std::size_t>(pick(static_cast<int>(next.size())))];
                // A chosen hole stays a hole, and a segment becomes one with a chance of one in
                // four. The new line and level may equal the old ones, which replaces the object
                // without changing its values.
                s = pick(4) == 0 || !s ? nullptr : make(s->start(), s->end(), 1 + pick(3), pick(2), kindOf(*s));
            } else if (what == 9 && !next.empty()) {
                // Overrides of stubs and corners at present nodes.
                const SegmentPtr& s = next[static_cast<std::size_t>(pick(static_cast<int>(next.size())))];
                if (s) {
                    // The stub runs along the chosen segment. The corner's second neighbour is a
                    // random lattice point that may have no segment to the corner, so overrides
                    // that match just one neighbour occur too.
                    stubZ.set(StubKey{s->start(), s->end()}, pick(3));
                    arcZ.set(JunctionKey::make(s->end(), s->start(), lattice()), pick(3));
                }
            } else if (what == 10 && !undo.empty()) {
                // The current list moves to the other stack before it is overwritten, so a later
                // redo can restore it.
                redo.push_back(segments);
                segments = undo.back();
                undo.pop_back();
                next = segments;
            } else if (what == 11 && !redo.empty()) {
                undo.push_back(segments);
                segments = redo.back();
                redo.pop_back();
                next = segments;
            } else if (what == 12) {
                // Most of the list replaced at once.
                for (SegmentPtr& s : next)
                    s = s ? make(s->start(), s->end(), s->lineId(), s->zIndex(), kindOf(*s)) : nullptr;
            }
            // Otherwise nothing changed: the same list again.
            if (what < 10 || what == 12) {
                // Undo and redo have already updated the list and both stacks, so they skip this
                // block. A new edit stores the previous list and drops the redo lists, which no
                // longer follow from the current state.
                if (what >= 0)
                    undo.push_back(segments);
                redo.clear();
                segments = next;
            }

            // The radii are computed from a list without holes, while both builds below receive
            // the list with its holes, so that the indexes keep their meaning.
            std::vector<SegmentPtr> records;
            std::copy_if(segments.begin(), segments.end(), std::back_inserter(records), [](auto& s) { return s != nullptr; });
            const CornerRadiusMap radii = buildEffectiveCornerRadii(records);
            // The follower carries its state from step to step, while the free function starts
            // from nothing with the same inputs. The two flags read below describe this latest
            // call and must be read before the next one.
            const auto got = follower.follow(arcZ, radii, segments, stubZ);
            const auto want = buildLineRenderCache(arcZ, radii, segments, stubZ);
            followed += !follower.lastBuildWasFull();
            patched += follower.lastBuildWasPatched();
            std::vector<std::int64_t> lineIds{1, 2, 3};
            for (const SegmentPtr& s : segments) {
                if (!s)
                    continue;
                for (const Point& p : {s->start(), s->end()})
                    if (std::find(seen.begin(), seen.end(), p) == seen.end())
                        seen.push_back(p);
            }
            std::vector<Point> probes = seen;
            // The point (5, 5) is out of reach of the lattice. The point (10.4, 0) equals no node
            // the edits create but lies 0.4 from (10, 0) and 0.1 from (10.5, 0), so it exercises
            // the sum over nearby nodes.
            probes.push_back({5, 5});
            probes.push_back({10.4, 0});
            ASSERT_EQ(describe(*got, probes, lineIds), describe(*want, probes, lineIds));
            // The numbers kept for each end name the node a search finds.
            for (std::size_t i = 0; i < segments.size(); ++i) {
                if (!segments[i])
                    continue;
                // Compares two answers of the same cache, because the follower may number nodes
                // differently from a fresh build. Holes have no ends and are skipped above.
                ASSERT_EQ(got->endNumber(i, false, segments[i]->start()), got->nodeNumber(segments[i]->start()));
                ASSERT_EQ(got->endNumber(i, true, segments[i]->end()), got->nodeNumber(segments[i]->end()));
            }
        }
        // The sequences mostly follow; a test that always rebuilt would prove nothing.
        EXPECT_GT(followed, 60);
    }
    // Guards the patching path itself: if the follower stopped patching and copied or rebuilt
    // instead, the comparisons above would still succeed and the path would go untested.
    EXPECT_GT(patched, 80);
}
