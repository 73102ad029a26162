/*
 * Checks how the map document adds, splits, converts, dissolves and deletes segments, and what
 * each edit does to state kept elsewhere. Hidden flags, stub and junction entries live in the
 * geometry object and are keyed by segment ids or by points, so an edit that changes ids or end
 * points has to move or drop them too. Tests load segments into a fixture, make an edit by index,
 * id or node, then read back the order, the fields, the geometry and the selection. The
 * notification count shows which calls are silent when nothing changes and which are not.
 */
#include "map_data_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace vel {
namespace {

using namespace vel::testing;

// Meeting only end to end does not count, but an end on the other segment's interior does,
// whichever segment comes first. Collinear segments must share some length, and a zero-length
// segment does not match even when it lies on the other one.
TEST(MapDataSegments, OverlapOrCrossTest)
{
    struct Case {
        const char* name;
        Point p1, p2, q1, q2;
        bool expected;
    };
    const Case cases[] = {
        {"proper crossing", {0, 0}, {10, 10}, {0, 10}, {10, 0}, true},
        {"end to end only", {0, 0}, {10, 0}, {10, 0}, {20, 5}, false},
        {"end on the interior", {0, 0}, {10, 0}, {5, 0}, {5, 8}, true},
        {"interior end the other way round", {5, 0}, {5, 8}, {0, 0}, {10, 0}, true},
        {"collinear overlap of 5", {0, 0}, {10, 0}, {5, 0}, {15, 0}, true},
        {"collinear touching at an end", {0, 0}, {10, 0}, {10, 0}, {20, 0}, false},
        {"collinear apart", {0, 0}, {10, 0}, {11, 0}, {20, 0}, false},
        {"parallel apart", {0, 0}, {10, 0}, {0, 1}, {10, 1}, false},
        {"disjoint", {0, 0}, {1, 1}, {5, 5}, {6, 7}, false},
        {"zero-length first", {3, 3}, {3, 3}, {0, 0}, {10, 10}, false},
        {"zero-length second", {0, 0}, {10, 10}, {4, 4}, {4, 4}, false},
        {"shared end at an angle", {0, 0}, {10, 0}, {0, 0}, {0, 10}, false},
        {"near miss within tolerance counts as touching", {0, 0}, {10, 0}, {5, 1e-8}, {5, 9}, true},
        {"same segment reversed", {0, 0}, {10, 0}, {10, 0}, {0, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapDataProvider::segmentsOverlapOrCross(c.p1, c.p2, c.q1, c.q2), c.expected) << c.name;
}

// The new z is one more than the highest z among the segments it crosses or overlaps, or 0 if
// there are none. Crossing segments of z 8 and z 2 therefore gives 9. Merely continuing from an
// end keeps 0, so a chain of segments does not climb with each piece, and biarcs are left out of
// the search.
TEST(MapDataSegments, NewSegmentLiesAboveWhatItCrosses)
{
    struct Case {
        const char* name;
        std::vector<SegmentPtr> existing;
        Point start, end;
        std::int64_t z;
    };
    const Case cases[] = {
        {"empty document", {}, {0, 0}, {100, 0}, 0},
        {"across a segment of z 3", {straight("a", {0, 0}, {100, 0}, 0, 3)}, {50, -50}, {50, 50}, 4},
        {"continuing end to end", {straight("a", {0, 0}, {100, 0}, 0, 3)}, {100, 0}, {200, 50}, 0},
        {"ending on the middle of z 2", {straight("a", {0, 0}, {100, 0}, 0, 2)}, {50, 0}, {50, 50}, 3},
        {"collinear overlap of 20", {straight("a", {0, 0}, {100, 0}, 0, 6)}, {80, 0}, {150, 0}, 7},
        {"collinear touch at an end", {straight("a", {0, 0}, {100, 0}, 0, 6)}, {100, 0}, {150, 0}, 0},
        {"biarc below is ignored", {biarc("b", {0, 0}, {100, 0}, 0, 9)}, {50, -50}, {50, 50}, 0},
        {"arc tested by its chord", {arc("a", {0, 0}, {100, 100}, {0, 100}, 0, 4)}, {0, 100}, {100, 0}, 5},
        {"zero-length new segment", {straight("a", {0, 0}, {100, 0}, 0, 3)}, {50, 0}, {50, 0}, 0},
        {"highest of several", {straight("a", {0, 0}, {100, 0}, 0, 8), straight("b", {0, 10}, {100, 10}, 0, 2)},
         {50, -50}, {50, 50}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        f.load(c.existing);
        f.map.addLineSegment(c.start, c.end);
        // The new segment goes before any biarc.
        ASSERT_EQ(f.map.segments.size(), c.existing.size() + 1);
        // Biarcs sit at the end, so the size less the number of biarcs is the place of the first
        // one. With a single biarc this is 1 - 1 = 0, and the new segment is expected at the
        // front.
        const std::size_t at = c.existing.size() - static_cast<std::size_t>(std::count_if(
            c.existing.begin(), c.existing.end(), [](const SegmentPtr& s) { return s->isBiarc(); }));
        EXPECT_EQ(f.map.segments[at]->zIndex(), c.z);
        EXPECT_EQ(f.notified, 1);
    }
}

// The arc flag is only a request: without an entry and exit tangent pair or a tangent direction
// the result is straight, even if a centre and radius are given. With a tangent pair and no centre
// the circle is solved from the ends: leaving (0, 0) along (1, 0) and reaching (100, 100) along
// (0, 1) gives centre (0, 100) and radius 100. An entry tangent along the chord fits no circle,
// and the arc then keeps centre (0, 0) and radius 1.
TEST(MapDataSegments, AddLineSegmentBuildsStraightOrArc)
{
    const Point start{0, 0}, end{100, 100};
    struct Case {
        const char* name;
        bool isArc;
        LineSegmentArc arc;
        SegmentKind kind;
        Point center;
        double radius;
    };
    const Case cases[] = {
        {"straight", false, {}, SegmentKind::straight, {}, 0},
        {"arc flag alone", true, {}, SegmentKind::straight, {}, 0},
        {"centre and radius without tangents", true, {.center = Point{0, 100}, .radius = 100.0},
         SegmentKind::straight, {}, 0},
        {"tangents and given centre", true,
         {.center = Point{0, 100}, .radius = 100.0, .entryTangent = Point{1, 0}, .exitTangent = Point{0, 1}},
         SegmentKind::arc, {0, 100}, 100},
        {"tangents without centre: solved", true, {.entryTangent = Point{1, 0}, .exitTangent = Point{0, 1}},
         SegmentKind::arc, {0, 100}, 100},
        {"collinear tangent: no solution", true, {.entryTangent = Point{1, 1} / std::sqrt(2.0), .exitTangent = Point{0, 1}},
         SegmentKind::arc, {0, 0}, 1},
        {"tangent direction with centre", true,
         {.tangentDir = Point{1, 0}, .center = Point{0, 100}, .radius = 100.0}, SegmentKind::arc, {0, 100}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        // New segments take the active line's id, and no line with id 4 has to exist for that.
        f.map.activeLineId = 4;
        f.map.addLineSegment(start, end, c.isArc, c.arc);
        const BaseSegment& s = *f.map.segments.back();
        EXPECT_EQ(s.kind(), c.kind);
        EXPECT_EQ(s.lineId(), 4);
        EXPECT_TRUE(s.zLevelPadding());
        EXPECT_EQ(s.startCap(), CapStyle::round);
        EXPECT_EQ(s.endCap(), CapStyle::round);
        // Only the prefix is checked, because the rest of the id is generated.
        EXPECT_EQ(s.id().rfind("seg_", 0), 0u);
        if (c.kind == SegmentKind::straight) {
            EXPECT_EQ(s.name(), "Segment.001");
            // A straight segment's tangents are the unit vector of its chord, (100, 100) divided
            // by its length, and are the same at both ends.
            EXPECT_NEAR(s.entryTangent().x, std::sqrt(0.5), 1e-12);
            EXPECT_EQ(s.entryTangent(), s.exitTangent());
        } else {
            EXPECT_EQ(s.name(), "Arc.001");
            EXPECT_NEAR(s.asArc()->center().x, c.center.x, 1e-9);
            EXPECT_NEAR(s.asArc()->center().y, c.center.y, 1e-9);
            EXPECT_NEAR(s.asArc()->radius(), c.radius, 1e-9);
        }
    }
}

TEST(MapDataSegments, TangentDirectionArcGetsCircleTangents)
{
    MapFixture f;
    // Quarter circle about (0, 100) from the top (0, 0) to the right (100, 100): clockwise on screen.
    f.map.addLineSegment({0, 0}, {100, 100}, true, {.tangentDir = Point{1, 0}, .center = Point{0, 100}, .radius = 100.0});
    const BaseSegment& s = *f.map.segments.back();
    // Each tangent is the radius vector at that end turned a quarter, (x, y) to (-y, x), and
    // scaled to length 1. At the start the radius (0, -100) gives (1, 0); at the end (100, 0)
    // gives (0, 1).
    EXPECT_NEAR(s.entryTangent().x, 1, 1e-12);
    EXPECT_NEAR(s.entryTangent().y, 0, 1e-12);
    EXPECT_NEAR(s.exitTangent().x, 0, 1e-12);
    EXPECT_NEAR(s.exitTangent().y, 1, 1e-12);
}

// Validation has to come before any write or notification, or a throw would leave the document
// half edited. Index 0 exists, so the update and the split are refused for their coordinates and
// not for their index.
TEST(MapDataSegments, NonFiniteInputIsRejectedBeforeAnyChange)
{
    const double inf = std::numeric_limits<double>::infinity();
    MapFixture f;
    f.load({straight("a", {0, 0}, {10, 0})});
    EXPECT_THROW(f.map.addLineSegment({0, 0}, {inf, 0}), std::invalid_argument);
    EXPECT_THROW(f.map.addLineSegment({0, 0}, {1, 0}, true, {.radius = std::nan("")}), std::invalid_argument);
    EXPECT_THROW(f.map.addSegment(straight("b", {0, std::nan("")}, {1, 0})), std::invalid_argument);
    EXPECT_THROW(f.map.updateSegmentAt(0, straight("b", {0, 0}, {inf, 0})), std::invalid_argument);
    EXPECT_THROW(f.map.splitLineAt(0, {inf, 0}, f.geometry), std::invalid_argument);
    EXPECT_EQ(segmentIds(f.map), (std::vector<std::string>{"a"}));
    EXPECT_EQ(f.notified, 0);
}

// The given id, z and line are stored as they are: z is not worked out again and the active line
// is not applied. Only a missing name is filled in, with a prefix for the kind of segment.
TEST(MapDataSegments, AddSegmentKeepsWhatTheCallerGave)
{
    MapFixture f;
    f.map.addSegment(biarc("bi", {0, 0}, {10, 5}, 3, 7));
    f.map.addSegment(biarc("named", {0, 0}, {10, 5}, 3, 7, "Mine"));
    EXPECT_EQ(segmentNames(f.map), (std::vector<std::string>{"Biarc.001", "Mine"}));
    EXPECT_EQ(f.map.segments[0]->id(), "bi");
    EXPECT_EQ(f.map.segments[0]->zIndex(), 7);
    EXPECT_EQ(f.map.segments[0]->lineId(), 3);
    EXPECT_EQ(f.notified, 2);
}

// The store keeps biarcs after every other kind, as the map file writes them: new segments of other kinds
// go before the first biarc, so a capture, an undo and a reopen all see one order.
TEST(MapDataSegments, NewSegmentsKeepBiarcsLast)
{
    using Edit = std::function<void(MapFixture&)>;
    struct Case {
        const char* name;
        Edit edit;
        std::vector<std::string> ids; // "*" for each new segment
    };
    // A replacement or a split does not have to keep its index. Splitting s1 puts both halves
    // after a1, just before b1. A straight segment replacing b2 moves ahead of b1, and a biarc
    // replacing s1 goes to the very end.
    const Case cases[] = {
        {"straight segment", [](MapFixture& f) { f.map.addSegment(straight("new", {0, 50}, {10, 50})); },
         {"s1", "a1", "new", "b1", "b2"}},
        {"biarc", [](MapFixture& f) { f.map.addSegment(biarc("new", {0, 50}, {10, 50})); },
         {"s1", "a1", "b1", "b2", "new"}},
        {"drawn segment", [](MapFixture& f) { f.map.addLineSegment({0, 50}, {10, 50}); }, {"s1", "a1", "*", "b1", "b2"}},
        {"split", [](MapFixture& f) { f.map.splitLineAt(0, {5, 0}, f.geometry); }, {"a1", "*", "*", "b1", "b2"}},
        {"straight put in a biarc's place", [](MapFixture& f) { f.map.updateSegmentAt(3, straight("new", {0, 50}, {10, 50})); },
         {"s1", "a1", "new", "b1"}},
        {"biarc put in a straight segment's place", [](MapFixture& f) { f.map.updateSegmentAt(0, biarc("new", {0, 50}, {10, 50})); },
         {"a1", "b1", "b2", "new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        f.load({straight("s1", {0, 0}, {10, 0}), arc("a1", {10, 0}, {20, 10}, {10, 10}), biarc("b1", {0, 0}, {-10, 5}),
                biarc("b2", {-10, 5}, {-20, 0})});
        const std::vector<std::string> before = segmentIds(f.map);
        c.edit(f);
        std::vector<std::string> ids = segmentIds(f.map);
        // Generated ids cannot be predicted, so an id that was neither loaded nor given by the
        // case is turned into a star before comparing.
        for (std::string& id : ids) {
            if (std::find(before.begin(), before.end(), id) == before.end() && id != "new")
                id = "*";
        }
        EXPECT_EQ(ids, c.ids);
    }
}

// The split segment leaves its place and the halves go after the remaining ones, so the indices
// behind it shift down by one. Their numbers go on past Segment.005, so neither half repeats a
// name still in use. Both inherit z and line.
TEST(MapDataSegments, SplitAppendsTwoNamedStraightHalves)
{
    MapFixture f;
    std::vector<SegmentPtr> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(straight("g" + std::to_string(i), {0, i * 10.0}, {100, i * 10.0}, 2, 4,
                                "Segment.00" + std::to_string(i + 1)));
    f.load(five);
    f.map.splitLineAt(2, {30, 20}, f.geometry);
    ASSERT_EQ(f.map.segments.size(), 6u);
    const std::vector<std::string> ids = segmentIds(f.map);
    EXPECT_EQ((std::vector<std::string>(ids.begin(), ids.begin() + 4)), (std::vector<std::string>{"g0", "g1", "g3", "g4"}));
    const BaseSegment& a = *f.map.segments[4];
    const BaseSegment& b = *f.map.segments[5];
    EXPECT_EQ(a.name(), "Segment.006");
    EXPECT_EQ(b.name(), "Segment.007");
    EXPECT_EQ(a.start(), (Point{0, 20}));
    EXPECT_EQ(a.end(), (Point{30, 20}));
    EXPECT_EQ(b.start(), (Point{30, 20}));
    EXPECT_EQ(b.end(), (Point{100, 20}));
    EXPECT_EQ(a.zIndex(), 4);
    EXPECT_EQ(b.lineId(), 2);
    EXPECT_EQ(f.notified, 1);
}

// An arc does not stay curved when split: both halves are straight, from one end to the split
// point and from there to the other end. The point (50, 50) lies on the chord, so both halves
// share its direction.
TEST(MapDataSegments, SplitArcFollowsChord)
{
    MapFixture f;
    f.load({arc("a", {0, 0}, {100, 100}, {0, 100})});
    f.map.splitLineAt(0, {50, 50}, f.geometry);
    ASSERT_EQ(f.map.segments.size(), 2u);
    for (const SegmentPtr& half : f.map.segments) {
        EXPECT_TRUE(half->isStraight());
        EXPECT_NEAR(half->entryTangent().x, std::sqrt(0.5), 1e-12);
    }
    // A zero-length half points along (1, 0).
    f.map.splitLineAt(0, {0, 0}, f.geometry);
    // The split at index 0 removed the half from (0, 0) to (50, 50). The other old half moved to
    // index 0, which leaves the zero-length piece at index 1 and the rest at index 2.
    EXPECT_EQ(f.map.segments[1]->entryTangent(), (Point{1, 0}));
}

// Stub keys hold a node and the far end of its segment; junction keys hold a node and two far
// ends. After g is split at p, the far end seen from s, and likewise from e, is p, so the keys
// must be rewritten or the hidden flags and z values would no longer match anything.
TEST(MapDataSegments, SplitCarriesGeometryStateToTheHalves)
{
    const Point s{0, 0}, e{100, 0}, p{40, 0}, other{0, -50}, far{100, 50};
    MapFixture f;
    f.load({straight("g", s, e), straight("h", s, other)});
    f.geometry.hiddenSegmentIds.insert("g");
    f.geometry.hiddenStubs.insert(StubKey{s, e});
    f.geometry.hiddenStubs.insert(StubKey{e, s});
    f.geometry.stubZIndices.set(StubKey{s, e}, 5);
    f.geometry.hiddenArcs.insert(JunctionKey::make(s, e, other));
    // The two arms are given here in the opposite order from the lookup below, so the key must not
    // depend on arm order.
    f.geometry.arcZIndices.set(JunctionKey::make(s, other, e), 3);
    f.geometry.arcZIndices.set(JunctionKey::make(e, s, far), 8);
    f.geometry.arcZIndices.set(JunctionKey::make(other, s, far), 1); // not on the split segment
    int geometryNotified = 0;
    Subscription sub = f.geometry.addListener([&] { ++geometryNotified; });

    f.map.splitLineAt(0, p, f.geometry);
    // Segment h moved to index 0 when g was taken out, so the halves are at 1 and 2.
    const std::string a = f.map.segments[1]->id(), b = f.map.segments[2]->id();
    EXPECT_FALSE(f.geometry.hiddenSegmentIds.contains("g"));
    EXPECT_TRUE(f.geometry.hiddenSegmentIds.contains(a));
    EXPECT_TRUE(f.geometry.hiddenSegmentIds.contains(b));
    EXPECT_TRUE(f.geometry.hiddenStubs.contains(StubKey{s, p}));
    EXPECT_TRUE(f.geometry.hiddenStubs.contains(StubKey{e, p}));
    EXPECT_FALSE(f.geometry.hiddenStubs.contains(StubKey{s, e}));
    ASSERT_NE(f.geometry.stubZIndices.find(StubKey{s, p}), nullptr);
    EXPECT_EQ(*f.geometry.stubZIndices.find(StubKey{s, p}), 5);
    EXPECT_TRUE(f.geometry.hiddenArcs.contains(JunctionKey::make(s, p, other)));
    ASSERT_NE(f.geometry.arcZIndices.find(JunctionKey::make(s, p, other)), nullptr);
    EXPECT_EQ(*f.geometry.arcZIndices.find(JunctionKey::make(s, p, other)), 3);
    ASSERT_NE(f.geometry.arcZIndices.find(JunctionKey::make(e, p, far)), nullptr);
    EXPECT_EQ(*f.geometry.arcZIndices.find(JunctionKey::make(e, p, far)), 8);
    EXPECT_NE(f.geometry.arcZIndices.find(JunctionKey::make(other, s, far)), nullptr);
    // Three entries before and three after: the old keys are moved, not copied, and the junction
    // at the other node keeps its key.
    EXPECT_EQ(f.geometry.arcZIndices.size(), 3u);
    EXPECT_EQ(geometryNotified, 1);
}

// Index -1 lies before the list and 2 is the first place past its two segments. Both leave the
// document as it was, without a throw.
TEST(MapDataSegments, OutOfRangeIndicesAreIgnored)
{
    for (std::int64_t index : {std::int64_t{-1}, std::int64_t{2}}) {
        SCOPED_TRACE(index);
        MapFixture f;
        f.load({straight("a", {0, 0}, {10, 0}), arc("b", {10, 0}, {20, 10}, {10, 10})});
        f.map.splitLineAt(index, {5, 0}, f.geometry);
        f.map.setZIndexAt(index, 3);
        f.map.setLineForSegmentAt(index, 3);
        f.map.setZLevelPaddingAt(index, false);
        f.map.renameSegmentAt(index, "x");
        f.map.updateSegmentAt(index, straight("c", {0, 0}, {1, 1}));
        f.map.convertArcSegmentToStraightAt(index);
        EXPECT_FALSE(f.map.canConvertArcSegmentToStraightAt(index));
        EXPECT_EQ(segmentIds(f.map), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(f.notified, 0);
        f.map.deleteSegmentAt(index, f.geometry); // still notifies
        EXPECT_EQ(f.notified, 1);
    }
}

// Records are replaced whole, so each setter must carry over the other fields, including the arc's
// centre. There is no check for an equal value: five calls give five notifications.
TEST(MapDataSegments, SettersReplaceOneFieldAndAlwaysNotify)
{
    MapFixture f;
    f.load({arc("a", {0, 0}, {100, 100}, {0, 100}, 1, 2, "Arc.001")});
    f.map.setZIndexAt(0, 2); // same value: still a notification
    f.map.setZIndexAt(0, 9);
    f.map.setLineForSegmentAt(0, 5);
    f.map.setZLevelPaddingAt(0, false);
    f.map.renameSegmentAt(0, "");
    const BaseSegment& s = *f.map.segments[0];
    ASSERT_TRUE(s.isArc());
    EXPECT_EQ(s.asArc()->center(), (Point{0, 100}));
    EXPECT_EQ(s.zIndex(), 9);
    EXPECT_EQ(s.lineId(), 5);
    EXPECT_FALSE(s.zLevelPadding());
    // Renaming stores an empty name as given; no numbered name is put in its place.
    EXPECT_EQ(s.name(), "");
    EXPECT_EQ(f.notified, 5);
}

// Unlike setZIndexAt, this call stays silent when nothing changes. An empty set does nothing, the
// unknown id zz is skipped, and a and b already have z 3. In the last call only c changes, from 1
// to 3, which is enough for one notification.
TEST(MapDataSegments, SetZIndexForIdsNotifiesOnlyOnChange)
{
    MapFixture f;
    f.load({straight("a", {0, 0}, {1, 0}, 0, 3), straight("b", {0, 0}, {1, 0}, 0, 3), biarc("c", {0, 0}, {1, 0}, 0, 1)});
    f.map.setZIndexForIds({}, 3);
    f.map.setZIndexForIds({"a", "b", "zz"}, 3);
    EXPECT_EQ(f.notified, 0);
    f.map.setZIndexForIds({"a", "c"}, 3);
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.map.segments[2]->zIndex(), 3);
    EXPECT_TRUE(f.map.segments[2]->isBiarc());
}

// Only diagonal, 1 by 2 and 2 by 1 directions may become straight, with either sign. The offsets
// are rounded first, and the cases fit a step of 10: (14, 16) becomes 1 by 2 and is allowed, while
// (4, 4) becomes 0 by 0 and is refused.
TEST(MapDataSegments, ArcToStraightDirections)
{
    struct Case {
        const char* name;
        Point end;
        bool allowed;
    };
    const Case cases[] = {
        {"diagonal", {50, 50}, true},     {"horizontal", {100, 0}, false}, {"one by two", {20, 40}, true},
        {"rounds to 1:2", {14, 16}, true}, {"closed", {0, 0}, false},      {"two by one negative", {-40, -20}, true},
        {"vertical", {0, 30}, false},     {"three by one", {30, 10}, false}, {"rounds to zero", {4, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        SegmentFields fields = segmentFields("a", {0, 0}, c.end, 2, 6, "Arc.003");
        // A flat cap is set so that the test can tell a reset to round from a copied value.
        fields.startCap = CapStyle::flat;
        f.load({std::make_shared<const ArcSegment>(fields, Point{0, 50}, 50.0), straight("s", {0, 0}, {50, 50})});
        EXPECT_EQ(f.map.canConvertArcSegmentToStraightAt(0), c.allowed);
        EXPECT_FALSE(f.map.canConvertArcSegmentToStraightAt(1)); // not an arc
        // Converting makes the same check itself, so a refused direction leaves the arc in place
        // and sends nothing.
        f.map.convertArcSegmentToStraightAt(0);
        const BaseSegment& s = *f.map.segments[0];
        EXPECT_EQ(s.isStraight(), c.allowed);
        EXPECT_EQ(f.notified, c.allowed ? 1 : 0);
        if (c.allowed) {
            // The id stays, so state keyed by it still applies. The name stays too, although the
            // segment is no longer an arc.
            EXPECT_EQ(s.id(), "a");
            EXPECT_EQ(s.name(), "Arc.003");
            EXPECT_EQ(s.zIndex(), 6);
            EXPECT_EQ(s.lineId(), 2);
            EXPECT_EQ(s.startCap(), CapStyle::round);
            EXPECT_EQ(s.entryTangent(), unitChord({0, 0}, c.end));
        }
    }
}

// A node can go only if exactly two segments meet there, both on one line, neither a biarc, with
// no station on it. Their far ends must differ: in the closed loop both are (0, 0), and the merged
// segment would have no length.
TEST(MapDataSegments, DissolvableNodes)
{
    const Point n{10, 0};
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::vector<StationDataPtr> stations;
        bool dissolvable;
    };
    const Case cases[] = {
        {"two of one line", {straight("a", {0, 0}, n, 1), straight("b", n, {20, 5}, 1)}, {}, true},
        {"with a station", {straight("a", {0, 0}, n, 1), straight("b", n, {20, 5}, 1)}, {station("s", n)}, false},
        {"three segments",
         {straight("a", {0, 0}, n, 1), straight("b", n, {20, 5}, 1), straight("c", n, {10, 9}, 1)}, {}, false},
        {"two lines", {straight("a", {0, 0}, n, 1), straight("b", n, {20, 5}, 2)}, {}, false},
        {"closed loop", {straight("a", {0, 0}, n, 1), arc("b", n, {0, 0}, {5, 0}, 1)}, {}, false},
        {"straight and biarc", {straight("a", {0, 0}, n, 1), biarc("b", n, {20, 5}, 1)}, {}, false},
        {"line end", {straight("a", {0, 0}, n, 1)}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        f.load(c.segments, c.stations);
        EXPECT_EQ(f.map.canDissolveNode(n), c.dissolvable);
        // Dissolving must agree with the query in every case, and a refusal returns false and
        // changes nothing.
        EXPECT_EQ(f.map.dissolveNode(n, f.geometry, f.selection), c.dissolvable);
        EXPECT_EQ(f.notified, c.dissolvable ? 1 : 0);
        if (!c.dissolvable) {
            EXPECT_EQ(f.map.segments.size(), c.segments.size());
        }
    }
}

// A runs from a to n and B from n to b, so the merged segment runs from a to b. It is straight
// although A was an arc, and takes the higher z, 6 out of 2 and 6.
TEST(MapDataSegments, DissolveMergesAndCleansUp)
{
    const Point a{0, 0}, n{10, 0}, b{20, 5}, x{10, -10};
    MapFixture f;
    f.load({straight("keep", x, {10, -20}, 7, 0, "Keep"), arc("A", a, n, {5, 0}, 1, 2, "Arc.001"), straight("B", n, b, 1, 6, "Segment.004")});
    f.geometry.hiddenSegmentIds.insert("B");
    f.geometry.hiddenStubs.insert(StubKey{n, b});
    f.geometry.arcZIndices.set(JunctionKey::make(n, a, b), 4);
    f.geometry.arcZIndices.set(JunctionKey::make(n, x, {99, 99}), 2); // no removed segment runs to (99, 99)
    f.map.segmentParentOf.set("A", "col");
    f.selection.setMultiSelection({nodeIdForOffset(n), "node_other"}, {"A", "keep"}, {});

    ASSERT_TRUE(f.map.dissolveNode(n, f.geometry, f.selection));
    ASSERT_EQ(f.map.segments.size(), 2u);
    const BaseSegment& merged = *f.map.segments[1];
    EXPECT_TRUE(merged.isStraight());
    EXPECT_EQ(merged.start(), a);
    EXPECT_EQ(merged.end(), b);
    EXPECT_EQ(merged.zIndex(), 6);
    EXPECT_EQ(merged.lineId(), 1);
    EXPECT_EQ(merged.name(), "Segment.001"); // counted without the two removed segments
    // Only B was hidden, and that is enough to hide the merged segment.
    EXPECT_TRUE(f.geometry.hiddenSegmentIds.contains(merged.id()));
    EXPECT_FALSE(f.geometry.hiddenSegmentIds.contains("B"));
    // Entries at the dissolved node that belong to the removed segments are dropped, not moved,
    // because the node no longer exists for them.
    EXPECT_TRUE(f.geometry.hiddenStubs.empty());
    EXPECT_EQ(f.geometry.arcZIndices.size(), 1u);
    EXPECT_FALSE(f.map.segmentParentOf.contains("A"));
    // The removed segment and the dissolved node leave the selection, while unrelated entries
    // stay. The merged segment is not selected in their place.
    EXPECT_EQ(std::vector<std::string>(f.selection.selectedSegmentIds().begin(), f.selection.selectedSegmentIds().end()),
              std::vector<std::string>{"keep"});
    EXPECT_EQ(std::vector<std::string>(f.selection.selectedNodeIds().begin(), f.selection.selectedNodeIds().end()),
              std::vector<std::string>{"node_other"});
}

// Deleting g clears its flags by id and its stubs from both ends, so the stub seen from e goes as
// well. The junction at s goes because one of its two arms is gone. The stub from s to o belongs
// to h and survives.
TEST(MapDataSegments, DeleteSegmentAtCleansItsGeometry)
{
    const Point s{0, 0}, e{10, 0}, o{0, 10};
    MapFixture f;
    f.load({straight("g", s, e), straight("h", s, o)});
    f.geometry.hiddenSegmentIds.insert("g");
    f.geometry.selectionLockedSegmentIds.insert("g");
    f.geometry.hiddenStubs.insert(StubKey{e, s});
    f.geometry.stubZIndices.set(StubKey{s, e}, 1);
    f.geometry.stubZIndices.set(StubKey{s, o}, 2);
    f.geometry.hiddenArcs.insert(JunctionKey::make(s, e, o));
    f.selection.selectSegment("g");
    f.map.deleteSegmentAt(0, f.geometry);
    EXPECT_EQ(segmentIds(f.map), std::vector<std::string>{"h"});
    EXPECT_TRUE(f.geometry.hiddenSegmentIds.empty());
    EXPECT_TRUE(f.geometry.selectionLockedSegmentIds.empty());
    EXPECT_TRUE(f.geometry.hiddenStubs.empty());
    EXPECT_EQ(f.geometry.stubZIndices.size(), 1u);
    EXPECT_TRUE(f.geometry.hiddenArcs.empty());
    EXPECT_TRUE(f.selection.selectedSegmentIds().contains("g")); // the delete tool leaves the selection alone
    EXPECT_EQ(f.notified, 1);
}

} // namespace
} // namespace vel
