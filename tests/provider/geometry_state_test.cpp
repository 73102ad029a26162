/*
 * Checks how the geometry state counts, announces and rewrites its changes. Caches depend on the
 * counters and stamps, so the tests ask for two things: a real change raises the right counter,
 * and an operation that changes nothing leaves it alone. A table runs each operation on a new
 * provider and compares all counters at once; the later tests look at the contents after hydrate,
 * reset, level setters and remapped points. Direct edits of the public sets stay silent until
 * markChanged is called.
 */
#include "provider/geometry_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace vel {
namespace {

// The expected values in the case table are given by position, in this order. The three kinds of
// selection lock share the last counter, and the defaulted comparison checks all nine together, so
// an operation that raises a counter it should not also fails.
struct Counters {
    std::int64_t revision, segments, stations, stubs, arcs, biarcs, collections, images, locks;
    friend bool operator==(const Counters&, const Counters&) = default;
};

// The order must be that of the fields of Counters; all are integers, so a swapped pair would
// compile and report the wrong counter.
Counters countersOf(const GeometryProvider& g)
{
    return {g.revision(),          g.hiddenSegmentIdsVersion(),    g.hiddenStationIdsVersion(),
            g.hiddenStubsVersion(), g.hiddenArcsVersion(),          g.hiddenBiarcIdsVersion(),
            g.hiddenCollectionIdsVersion(), g.hiddenImageIdsVersion(), g.selectionLockVersion()};
}

// Copies the set in its own iteration order, so a comparison with a vector checks order as well as
// content.
std::vector<std::string> items(const StringSet& set) { return {set.begin(), set.end()}; }

TEST(GeometryState, EachOperationRaisesItsOwnCounter)
{
    const Point a{0, 0}, b{10, 0}, c{10, 10};
    // The corner comes first, then its two neighbours in either order.
    const JunctionKey corner = JunctionKey::make(b, c, a);
    struct Case {
        const char* name;
        std::function<void(GeometryProvider&)> op;
        Counters raised; // expected increments
    };
    // Each row lists revision first, then the counters in the order of Counters. The level setters
    // and markChanged raise the revision alone; the levels have stamps of their own, tested
    // further down. Lambdas that capture by reference use the points and the key above, which live
    // as long as the table.
    const Case cases[] = {
        {"segment", [](GeometryProvider& g) { g.toggleSegmentVisibility("s"); }, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"station", [](GeometryProvider& g) { g.toggleStationVisibility("s"); }, {1, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"stub", [&](GeometryProvider& g) { g.toggleStubVisibility(a, b); }, {1, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"arc", [&](GeometryProvider& g) { g.toggleArcVisibility(corner); }, {1, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"biarc", [](GeometryProvider& g) { g.toggleBiarcVisibility("b"); }, {1, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"collection", [](GeometryProvider& g) { g.toggleCollectionVisibility("c"); }, {1, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"image", [](GeometryProvider& g) { g.toggleImageVisibility("i"); }, {1, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"segment lock", [](GeometryProvider& g) { g.toggleSegmentSelectionLock("s"); }, {1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"station lock", [](GeometryProvider& g) { g.toggleStationSelectionLock("s"); }, {1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"image lock", [](GeometryProvider& g) { g.toggleImageSelectionLock("i"); }, {1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"stub z", [&](GeometryProvider& g) { g.setStubZIndex(a, b, 3); }, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"arc z", [&](GeometryProvider& g) { g.setArcZIndex(corner, 3); }, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mark changed", [](GeometryProvider& g) { g.markChanged(); }, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty remap", [](GeometryProvider& g) { g.remapOffsets({}); }, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A move that reaches no held key changes nothing: the tile caches keyed on the counters stay.
        {"remap of nothing held", [&](GeometryProvider& g) { g.remapOffsets({{a, c}}); }, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"remap of a hidden stub and arc",
         [&](GeometryProvider& g) {
             // The two toggles raise the revision twice and the remap once more, though it moves
             // both keys: 3 in all. The stub and arc counters each stand at 2, one for the toggle
             // and one for the remap.
             g.toggleStubVisibility(a, b);
             g.toggleArcVisibility(corner);
             g.remapOffsets({{a, c}});
         },
         {3, 0, 0, 2, 2, 0, 0, 0, 0}},
        {"reset of an empty map", [](GeometryProvider& g) { g.reset(); }, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"reset of a shown biarc", [](GeometryProvider& g) { g.toggleBiarcVisibility("b"); g.reset(); },
         {2, 0, 0, 0, 0, 2, 0, 0, 0}},
        {"hydrate of other sets",
         [](GeometryProvider& g) {
             // Only the sets that differ from the empty ones held count: the segment set and the
             // shared lock counter go up by one each, the rest stay at 0.
             GeometryDocumentState state;
             state.hiddenSegmentIds = {"s"};
             state.selectionLockedImageIds = {"i"};
             g.hydrate(state);
         },
         {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        // An undo restores the document: equal sets keep their counters.
        {"hydrate of the same sets",
         [](GeometryProvider& g) {
             g.toggleSegmentVisibility("s");
             // Passes the provider's own document state back to it. The revision goes from 1 to 2,
             // but the segment counter stays at the 1 from the toggle.
             g.hydrate(static_cast<const GeometryDocumentState&>(g));
         },
         {2, 1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new provider for each case starts all counters at zero, so the absolute values read
        // below are the increments.
        GeometryProvider geometry;
        int notified = 0;
        // Declared after the provider and the count it refers to, so it is destroyed before both.
        Subscription sub = geometry.addListener([&] { ++notified; });
        c.op(geometry);
        EXPECT_EQ(countersOf(geometry), c.raised);
        // One notification goes with each step of the revision, which also means none at all for a
        // remap that changes nothing.
        EXPECT_EQ(notified, c.raised.revision);
    }
}

TEST(GeometryState, TogglingTwiceRestoresVisibilityButCountsTwice)
{
    GeometryProvider geometry;
    geometry.toggleSegmentVisibility("seg_1");
    EXPECT_TRUE(geometry.hiddenSegmentIds.contains("seg_1"));
    geometry.toggleSegmentVisibility("seg_1");
    EXPECT_FALSE(geometry.hiddenSegmentIds.contains("seg_1"));
    // The version counts changes, not states: the set is back to what it was, yet a cache that
    // remembers version 0 sees 2 and rebuilds.
    EXPECT_EQ(geometry.hiddenSegmentIdsVersion(), 2);
    EXPECT_EQ(geometry.revision(), 2);
}

// The line caches compare the level maps' stamps: an undo that gives back equal levels keeps them, other
// levels do not.
TEST(GeometryState, HydrateKeepsTheStampOfEqualLevels)
{
    GeometryProvider geometry;
    geometry.setStubZIndex({0, 0}, {1, 1}, 4);
    geometry.setArcZIndex(JunctionKey::make({10, 0}, {10, 10}, {0, 0}), 2);
    // Read after the setters have run, so any difference later on comes from hydrate.
    const std::uint64_t stubs = geometry.stubZIndices.stamp(), arcs = geometry.arcZIndices.stamp();
    geometry.hydrate(static_cast<const GeometryDocumentState&>(geometry));
    EXPECT_EQ(geometry.stubZIndices.stamp(), stubs);
    EXPECT_EQ(geometry.arcZIndices.stamp(), arcs);
    // A separate copy of the document state, equal to the provider's until one stub level is
    // changed below. The arc levels stay equal, so their stamp must survive the same hydrate that
    // renews the stub stamp.
    GeometryDocumentState other = geometry;
    other.stubZIndices.set(StubKey{{0, 0}, {1, 1}}, 5);
    geometry.hydrate(other);
    EXPECT_NE(geometry.stubZIndices.stamp(), stubs);
    // find gives a null pointer for a missing key, so the test has to stop here before the next
    // line dereferences it.
    ASSERT_NE(geometry.stubZIndices.find(StubKey{{0, 0}, {1, 1}}), nullptr);
    EXPECT_EQ(*geometry.stubZIndices.find(StubKey{{0, 0}, {1, 1}}), 5);
    EXPECT_EQ(geometry.arcZIndices.stamp(), arcs);
}

TEST(GeometryState, HydrateReplacesAndShowsBiarcs)
{
    GeometryProvider geometry;
    geometry.toggleSegmentVisibility("old");
    geometry.toggleBiarcVisibility("biarc_1");
    geometry.setStubZIndex({0, 0}, {1, 1}, 4);
    // Names neither "old", the biarc nor the stub level, so all three must be gone afterwards:
    // hydrate replaces the contents and does not merge.
    GeometryDocumentState state;
    state.hiddenSegmentIds = {"a", "b", "c"};
    state.selectionLockedImageIds = {"img"};
    geometry.hydrate(state);
    EXPECT_EQ(items(geometry.hiddenSegmentIds), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(geometry.hiddenBiarcIds.empty());
    EXPECT_TRUE(geometry.stubZIndices.empty());
    EXPECT_TRUE(geometry.selectionLockedImageIds.contains("img"));

    // hydrate has already emptied the biarc set, so one is hidden again to give reset something to
    // clear.
    geometry.toggleBiarcVisibility("biarc_1");
    geometry.reset();
    EXPECT_TRUE(geometry.hiddenSegmentIds.empty());
    EXPECT_TRUE(geometry.hiddenBiarcIds.empty());
    EXPECT_TRUE(geometry.selectionLockedImageIds.empty());
}

TEST(GeometryState, ZIndexSettersOverwriteInPlace)
{
    GeometryProvider geometry;
    const Point a{0, 0}, b{10, 0}, c{20, 0};
    geometry.setStubZIndex(a, b, 1);
    geometry.setStubZIndex(b, c, 2);
    // Writes 5 over the 1 in the first place instead of adding an entry at the end, and iteration
    // follows insertion, so the levels read 5, 2 and, for the reversed pair, 7.
    geometry.setStubZIndex(a, b, 5);
    // A stub key keeps its order: (b, a) is another stub.
    geometry.setStubZIndex(b, a, 7);
    std::vector<std::int64_t> order;
    for (const auto& [key, z] : geometry.stubZIndices)
        order.push_back(z);
    EXPECT_EQ(order, (std::vector<std::int64_t>{5, 2, 7}));
}

TEST(GeometryState, RemapMovesKeysAndReordersNeighbours)
{
    const Point corner{10, 10}, left{0, 10}, right{20, 10}, far{40, 10}, up{10, 0};
    GeometryProvider geometry;
    const JunctionKey original = JunctionKey::make(corner, left, right);
    geometry.setArcZIndex(original, 3);
    geometry.toggleArcVisibility(original);
    geometry.setStubZIndex(corner, left, 2);
    geometry.toggleStubVisibility(corner, left);

    // The left neighbour moves past the right one in x.
    geometry.remapOffsets({{left, far}});
    const JunctionKey moved = JunctionKey::make(corner, right, far);
    ASSERT_EQ(geometry.arcZIndices.size(), 1u);
    // Reads the stored key itself: the neighbours were held as left (x 0) and right (x 20), and
    // with left moved to x 40 the right one has to come first.
    EXPECT_EQ(geometry.arcZIndices.begin()->first.a, right);
    EXPECT_EQ(geometry.arcZIndices.begin()->first.b, far);
    EXPECT_EQ(*geometry.arcZIndices.find(moved), 3);
    EXPECT_TRUE(geometry.hiddenArcs.contains(moved));
    // A stub key's pair is never reordered, even when its second point now lies before the first.
    EXPECT_TRUE(geometry.stubZIndices.contains(StubKey{corner, far}));
    EXPECT_TRUE(geometry.hiddenStubs.contains(StubKey{corner, far}));

    // Unmapped points stay; the corner itself moves too.
    geometry.remapOffsets({{corner, up}});
    // The second remap works on the keys the first one left, so far is still in place while the
    // corner moves to up.
    EXPECT_TRUE(geometry.stubZIndices.contains(StubKey{up, far}));
    EXPECT_TRUE(geometry.arcZIndices.contains(JunctionKey::make(up, right, far)));
}

TEST(GeometryState, RemapCollisionKeepsTheFirstPlaceAndTheLaterValue)
{
    const Point a{0, 0}, b{10, 0}, c{20, 0}, d{30, 0};
    GeometryProvider geometry;
    geometry.setStubZIndex(a, b, 1);
    geometry.setStubZIndex(c, d, 9);
    geometry.setStubZIndex(a, c, 2);
    // (a, c) becomes (a, b): it lands on the first entry's key.
    geometry.remapOffsets({{c, b}});
    // The second point is enough to tell the entries apart. (a, b) stays first but takes the value
    // 2 from the entry that landed on it, and (c, d) becomes (b, d) with its 9.
    std::vector<std::pair<Point, std::int64_t>> entries;
    for (const auto& [key, z] : geometry.stubZIndices)
        entries.emplace_back(key.b, z);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, b);
    EXPECT_EQ(entries[0].second, 2);
    EXPECT_EQ(entries[1].first, d);
}

TEST(GeometryState, DirectEditsBecomeVisibleThroughMarkChanged)
{
    GeometryProvider geometry;
    int notified = 0;
    Subscription sub = geometry.addListener([&] { ++notified; });
    // A batch of direct edits by the document store notifies once.
    for (int i = 0; i < 100; ++i)
        geometry.hiddenStationIds.insert("st_" + std::to_string(i));
    geometry.markChanged();
    // Exactly one also shows that the hundred inserts themselves notified nobody.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(geometry.hiddenStationIds.size(), 100u);
}

} // namespace
} // namespace vel
