/*
 * Exercises what a selection does to a map document: moving, deleting, hiding, and settling
 * z-index conflicts between crossing segments. A test typically loads a MapFixture, calls an
 * operation on f.map, then compares the lists in f.map, the sets in f.geometry and the count in
 * f.notified with written-out results. Nodes are not loaded as objects: a selection names them by
 * a text made from a position, and segments follow a node when one of their ends lies there. Two
 * randomised tests compare the store with a plainer calculation instead, either one station at a
 * time or by a scan of the segment list.
 */
#include "map_data_fixtures.h"

#include "core/id_set.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vel {
namespace {

using namespace vel::testing;

// Turns a position into the text a selection uses for a node, so any segment end at that position
// belongs to it.
std::string node(Point p) { return nodeIdForOffset(p); }

CanvasObjectPtr box(std::string id, Point position)
{
    auto b = std::make_shared<DecoratedBoxObjectData>();
    b->id = std::move(id);
    b->position = position;
    b->width = b->height = 10;
    return b;
}

// The children are given by id alone; a test that wants them on the canvas has to load objects
// with those ids as well.
CanvasObjectPtr instance(std::string id, Point position, std::vector<std::string> children)
{
    auto i = std::make_shared<PrefabInstanceObjectData>();
    i->id = std::move(id);
    i->position = position;
    i->generatedChildIds = std::move(children);
    return i;
}

// ---- Moving

TEST(MapDataMove, ZeroDeltaChangesNothing)
{
    MapFixture f;
    // The segment's start and the station both lie on the selected node, so there is plenty to
    // move and the false result can only come from the delta.
    f.load({straight("a", {0, 0}, {10, 0})}, {station("s", {0, 0})});
    EXPECT_FALSE(f.map.translateSelectedObjects({0, 0}, f.geometry, {}, {node({0, 0})}, {"a"}, {"s"}));
    // Negative zero compares equal to zero, so it counts as no move too.
    EXPECT_FALSE(f.map.translateSelectedObjects({-0.0, 0}, f.geometry, {}, {}, {"a"}, {}));
    EXPECT_EQ(f.notified, 0);
    // NaN is unequal to zero and would pass a test for "no move"; it has to be refused before it
    // reaches any coordinate.
    EXPECT_THROW(f.map.translateSelectedObjects({std::nan(""), 0}, f.geometry, {}, {}, {"a"}, {}), std::invalid_argument);
}

TEST(MapDataMove, SegmentsFollowTheSelection)
{
    const Point n{100, 0};
    // The nodes and segmentIds are the selection, while ends and kinds run parallel to segments:
    // entry i describes segment i after the move.
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        IdSet nodes, segmentIds;
        Point delta;
        // expected ends by segment, and whether each is straight afterwards
        std::vector<std::pair<Point, Point>> ends;
        std::vector<SegmentKind> kinds;
    };
    // A dragged node takes along the straight and arc ends lying on it, while a selected segment
    // moves with both its ends and leaves its neighbours' ends alone. An arc that has just one end
    // moved becomes a straight segment: {0, 0} to {100, 100} with its second end dragged by {10,
    // 0} gives a straight {0, 0} to {110, 100}. A biarc ignores node drags and moves when it is
    // selected itself. Ends that meet are kept: {0, 0} dragged by {10, 0} onto {10, 0} leaves a
    // segment of no length.
    const Case cases[] = {
        {"shared node drags both ends",
         {straight("a", {0, 0}, n), straight("b", n, {100, 100})}, {node(n)}, {}, {10, 0},
         {{{0, 0}, {110, 0}}, {{110, 0}, {100, 100}}}, {SegmentKind::straight, SegmentKind::straight}},
        {"selected segment leaves its neighbours",
         {straight("a", {0, 0}, n), straight("b", n, {100, 100})}, {}, {"a"}, {0, 10},
         {{{0, 10}, {100, 10}}, {n, {100, 100}}}, {SegmentKind::straight, SegmentKind::straight}},
        {"arc with one end dragged turns straight",
         {arc("c", {0, 0}, {100, 100}, {0, 100})}, {node({100, 100})}, {}, {10, 0},
         {{{0, 0}, {110, 100}}}, {SegmentKind::straight}},
        {"arc with both ends moves whole",
         {arc("c", {0, 0}, {100, 100}, {0, 100})}, {node({0, 0}), node({100, 100})}, {}, {10, 0},
         {{{10, 0}, {110, 100}}}, {SegmentKind::arc}},
        {"selected arc moves whole",
         {arc("c", {0, 0}, {100, 100}, {0, 100})}, {}, {"c"}, {10, 0},
         {{{10, 0}, {110, 100}}}, {SegmentKind::arc}},
        {"biarc does not follow a node",
         {straight("a", {0, 0}, n), biarc("d", n, {200, 50})}, {node(n)}, {}, {10, 0},
         {{{0, 0}, {110, 0}}, {n, {200, 50}}}, {SegmentKind::straight, SegmentKind::biarc}},
        {"selected biarc moves",
         {biarc("d", n, {200, 50})}, {}, {"d"}, {10, 0}, {{{110, 0}, {210, 50}}}, {SegmentKind::biarc}},
        {"ends meeting leave a zero-length segment",
         {straight("a", {0, 0}, {10, 0})}, {node({0, 0})}, {}, {10, 0}, {{{10, 0}, {10, 0}}}, {SegmentKind::straight}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        f.load(c.segments);
        // Taken before the move because the loop below finds segments by index, which means
        // something only while the order holds.
        const std::vector<std::string> idsBefore = segmentIds(f.map);
        EXPECT_TRUE(f.map.translateSelectedObjects(c.delta, f.geometry, {}, c.nodes, c.segmentIds, {}));
        EXPECT_EQ(segmentIds(f.map), idsBefore); // order and ids kept
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            const BaseSegment& s = *f.map.segments[i];
            EXPECT_EQ(s.start(), c.ends[i].first) << i;
            EXPECT_EQ(s.end(), c.ends[i].second) << i;
            EXPECT_EQ(s.kind(), c.kinds[i]) << i;
        }
        // One move gives one notification, however many segments it changed; loading the fixture
        // is not counted.
        EXPECT_EQ(f.notified, 1);
    }
}

TEST(MapDataMove, MovedSegmentDetails)
{
    MapFixture f;
    // The flat start cap differs from the round one expected on the former arc, so a move that
    // reset the caps of straight segments would show up.
    SegmentFields flat = segmentFields("b", {100, 0}, {100, 100}, 3, 4, "Keep");
    flat.startCap = CapStyle::flat;
    f.load({arc("c", {0, 0}, {100, 100}, {0, 100}, 2, 5, "Bend"), std::make_shared<const StraightSegment>(flat)});
    // Both segments end at {100, 100}, so this single node drag turns the arc straight and bends
    // the direction of the straight segment in the same call.
    f.map.translateSelectedObjects({10, 0}, f.geometry, {}, {node({100, 100})}, {}, {});
    const BaseSegment& wasArc = *f.map.segments[0];
    EXPECT_EQ(wasArc.id(), "c");
    EXPECT_EQ(wasArc.name(), "Bend");
    EXPECT_EQ(wasArc.zIndex(), 5);
    EXPECT_EQ(wasArc.lineId(), 2);
    EXPECT_EQ(wasArc.startCap(), CapStyle::round);
    // The tangent comes from the new chord, {0, 0} to {110, 100}; the direction in which the arc
    // used to leave its start no longer applies.
    EXPECT_EQ(wasArc.entryTangent(), unitChord({0, 0}, {110, 100}));
    const BaseSegment& moved = *f.map.segments[1];
    EXPECT_EQ(moved.startCap(), CapStyle::flat); // a straight segment keeps its caps
    EXPECT_EQ(moved.entryTangent(), unitChord({100, 0}, {110, 100}));
    // A straight segment has one direction along its whole length, so moving one end has to update
    // both tangents together.
    EXPECT_EQ(moved.exitTangent(), moved.entryTangent());

    // Whole arcs keep radius and tangents and carry their centre along.
    MapFixture g;
    g.load({arc("c", {0, 0}, {100, 100}, {0, 100})});
    // Holding the old pointer keeps the arc as it was before the move, so its radius and tangent
    // can still be compared after the map has taken a new one.
    const SegmentPtr before = g.map.segments[0];
    g.map.translateSelectedObjects({5, -5}, g.geometry, {}, {}, {"c"}, {});
    const ArcSegment& after = *g.map.segments[0]->asArc();
    // The centre shifts by the same delta as the ends: {0, 100} plus {5, -5} is {5, 95}.
    EXPECT_EQ(after.center(), (Point{5, 95}));
    EXPECT_EQ(after.radius(), before->asArc()->radius());
    EXPECT_EQ(after.entryTangent(), before->entryTangent());
}

TEST(MapDataMove, StationsReattachWhereTheyLand)
{
    struct Case {
        const char* name;
        Point from, delta;
        std::vector<std::int64_t> lineIds;
    };
    const std::vector<SegmentPtr> track = {
        straight("g4", {0, 0}, {100, 0}, 4),
        straight("g2", {0, 0}, {0, 100}, 2),
        arc("a6", {200, 0}, {300, 100}, {200, 100}, 6),
        biarc("b9", {0, 0}, {-100, 50}, 9),
        straight("g4b", {100, 0}, {200, 0}, 4),
    };
    const Case cases[] = {
        {"interior of a segment of line 4", {50, 50}, {0, -50}, {4}},
        {"empty space", {50, 0}, {0, 50}, {}},
        {"shared node of two lines, in segment order", {10, 10}, {-10, -10}, {4, 2}},
        {"within 0.1 of the track", {50, 50}, {0, -49.95}, {4}},
        {"0.1 away is too far", {50, 50}, {0, -49.9}, {}},
        {"on the arc", {0, 0}, {200 + 100 * std::cos(-M_PI / 4), 100 + 100 * std::sin(-M_PI / 4)}, {6}},
        {"inside the arc's circle", {0, 0}, {250, 60}, {}},
        {"each line once", {0, 0}, {100, 0}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        auto s = std::make_shared<StationData>(*station("st", c.from, "", {77}));
        // Excluded lines are kept apart from the attached ones, and a move must carry them over
        // unchanged.
        s->excludedLineIds = {3};
        f.load(track, {s, station("still", c.from, "", {1})});
        f.map.translateSelectedObjects(c.delta, f.geometry, {}, {}, {}, {"st"});
        const StationData& moved = *f.map.stations[0];
        EXPECT_EQ(moved.position, c.from + c.delta);
        EXPECT_EQ(moved.nodeId, nodeIdForOffset(c.from + c.delta));
        EXPECT_EQ(moved.lineIds, c.lineIds);
        EXPECT_EQ(moved.excludedLineIds, std::vector<std::int64_t>{3});
        EXPECT_EQ(f.map.stations[1]->position, c.from); // not selected: stays
    }
}

TEST(MapDataMove, ManyStationsAttachAsOneByOne)
{
    // Enough stations to use the spatial index; the result must match the plain rule station by station.
    std::mt19937 rng(5);
    // Drawing whole steps rather than free coordinates makes it likely that stations fall right on
    // track, on shared nodes or on crossings.
    std::uniform_int_distribution<int> cell(-20, 20);
    std::vector<SegmentPtr> track;
    for (int i = 0; i < 300; ++i) {
        const Point a{cell(rng) * 10.0, cell(rng) * 10.0};
        // Both steps can be zero, so the track may include a segment that starts and ends at the
        // same point.
        const Point b = a + Point{cell(rng) * 10.0, cell(rng) * 5.0};
        // Every seventh piece is a quarter circle of radius 30 around a + {0, 30}; the others are
        // straight. Line ids run from 0 to 4, so several segments of one line often pass near the
        // same station.
        track.push_back(i % 7 == 0 ? arc("g" + std::to_string(i), a, a + Point{30, 30}, a + Point{0, 30}, i % 5)
                                   : straight("g" + std::to_string(i), a, b, i % 5));
    }
    std::vector<StationDataPtr> stations;
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back("s" + std::to_string(i));
        stations.push_back(station(ids.back(), {cell(rng) * 10.0, cell(rng) * 5.0}));
    }
    MapFixture many;
    many.load(track, stations);
    // A sideways step of 0.05 stays below the 0.1 reach, so a station that began on straight or
    // arc track is still attached after the move.
    many.map.translateSelectedObjects({0.05, 0}, many.geometry, {}, {}, {}, IdSet(ids.begin(), ids.end()));
    int attached = 0;
    // Every fifteenth station is compared, 14 of the 200, because each comparison loads a fixture
    // of its own.
    for (std::size_t i = 0; i < stations.size(); i += 15) {
        MapFixture one;
        one.load(track, {stations[i]});
        // With one station selected the same operation handles a move too small to need the index,
        // which makes it the reference for the big one.
        one.map.translateSelectedObjects({0.05, 0}, one.geometry, {}, {}, {}, {ids[i]});
        EXPECT_EQ(many.map.stations[i]->lineIds, one.map.stations[0]->lineIds) << ids[i];
    }
    for (const StationDataPtr& s : many.map.stations)
        attached += s->lineIds.empty() ? 0 : 1;
    EXPECT_GT(attached, 10); // the sample is not trivially empty
}

TEST(MapDataMove, StationsFollowTheTrackAsItIsNow)
{
    // Moves of many stations keep an index of the track between calls; it must follow changed segments.
    std::vector<StationDataPtr> stations;
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back("s" + std::to_string(i));
        // The stations stand from {0, 0} to {190, 0}, all of them on the segment loaded below,
        // which runs to {200, 0}.
        stations.push_back(station(ids.back(), {i * 10.0, 0}));
    }
    const IdSet all(ids.begin(), ids.end());
    MapFixture f;
    f.load({straight("a", {0, 0}, {200, 0}, 1)}, stations);
    // Reads the station list anew on each call and returns a copy, so a result never refers to a
    // station that a later move has replaced.
    const auto lineIdsOf = [&](std::size_t i) { return f.map.stations[i]->lineIds; };

    // The steps are small because they add up: no station checked here is moved more than four
    // times, so it ends at most 0.04 from the track, within the 0.1 reach. An empty result then
    // means the track is gone, not that the station drifted off.
    f.map.translateSelectedObjects({0, 0.01}, f.geometry, {}, {}, {}, all);
    EXPECT_EQ(lineIdsOf(3), std::vector<std::int64_t>{1});
    // The geometry stays as it was and just the line changes from 1 to 2, so an index that watched
    // positions alone would go on answering 1.
    f.map.updateSegmentAt(0, straight("a", {0, 0}, {200, 0}, 2));
    f.map.translateSelectedObjects({0, 0.01}, f.geometry, {}, {}, {}, all);
    EXPECT_EQ(lineIdsOf(3), std::vector<std::int64_t>{2}) << "a changed segment";
    f.map.translateSelectedObjects({0, 0.01}, f.geometry, {}, {}, {}, {ids[4]});
    EXPECT_EQ(lineIdsOf(4), std::vector<std::int64_t>{2}) << "one station, index still current";
    f.map.deleteSegmentAt(0, f.geometry);
    // A single station is moved straight after the deletion, before a large move has had a reason
    // to renew the index; the answer must not come from the old one.
    f.map.translateSelectedObjects({0, 0.01}, f.geometry, {}, {}, {}, {ids[5]});
    EXPECT_TRUE(lineIdsOf(5).empty()) << "one station, index out of date";
    f.map.translateSelectedObjects({0, 0.01}, f.geometry, {}, {}, {}, all);
    EXPECT_TRUE(lineIdsOf(3).empty()) << "a removed segment";
}

// The store finds what a move touches through lookups that follow its lists from edit to edit. Edits of
// every kind (its own operations and outside writers replacing its lists) come between moves; each move
// must touch exactly what a scan of the lists as they now are would.
TEST(MapDataMove, MovesFollowTheDocumentThroughEdits)
{
    // The fixed seed makes a failing step come back on the next run with the same standard
    // library.
    std::mt19937 rng(21);
    // Gives a number from 0 to n - 1. It needs n of at least 1, which is why the picks from the
    // segment list below are guarded against an empty list.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // There are just 144 grid points, so ends and stations coincide often, and multiples of 10
    // compare exactly.
    auto grid = [&] { return Point(10.0 * pick(12), 10.0 * pick(12)); };
    int serial = 0;
    auto segment = [&]() -> SegmentPtr {
        // Sixty segments are loaded with fifty ids, so g0 to g9 are there twice from the start and
        // lookups by id have to cope with it.
        const std::string id = "g" + std::to_string(serial++ % 50); // ids repeat now and then
        const Point a = grid();
        switch (pick(6)) {
        case 0: return arc(id, a, a + Point{30, 30}, a + Point{0, 30}, 1 + pick(3));
        case 1: return biarc(id, a, a + Point{20, 10}, 1 + pick(3));
        default: return straight(id, a, grid(), 1 + pick(3));
        }
    };
    std::vector<SegmentPtr> track;
    for (int i = 0; i < 60; ++i)
        track.push_back(segment());
    std::vector<StationDataPtr> stations;
    // Ids s0 to s4 are given to two stations each; choosing such an id has to move both.
    for (int i = 0; i < 30; ++i)
        stations.push_back(station("s" + std::to_string(i % 25), grid()));
    MapFixture f;
    f.load(track, stations);

    // The plain rule, written as a scan: a straight or arc segment touches the point when an end
    // equals it or when it passes within 0.1. Each line is listed once, where its first touching
    // segment stands.
    const auto expectedLineIds = [&](const Point& p) {
        std::vector<std::int64_t> ids;
        for (const SegmentPtr& s : f.map.segments) {
            // The ends are tested apart from the distance because an arc whose geometry cannot be
            // resolved can still be met at its ends.
            bool touches = s->start() == p || s->end() == p;
            if (s->isStraight())
                touches = touches || distToSegment(p, s->start(), s->end()) < 0.1;
            else if (const ArcSegment* a = s->asArc()) {
                const auto g = a->resolveGeometry();
                touches = touches || (g && distToArc(p, g->start, g->end, g->clockwise, g->radius) < 0.1);
            } else {
                // Undoes an end match from above, since a biarc attaches no station even at its
                // own ends.
                touches = false;
            }
            if (touches && std::find(ids.begin(), ids.end(), s->lineId()) == ids.end())
                ids.push_back(s->lineId());
        }
        return ids;
    };

    for (int step = 0; step < 400; ++step) {
        const std::string at = "step " + std::to_string(step);
        // Rolls 0 to 3 edit the document, 4 to 6 move a node and 7 to 9 move stations. When the
        // segment list is empty, rolls 0 and 2 fall through to the node move, which then uses the
        // origin and has nothing to change.
        const int roll = pick(10);
        // This refers to the map's own list, so it shows the result of each operation without
        // being fetched again.
        auto& segs = f.map.segments;
        if (roll == 0 && !segs.empty()) {
            f.map.deleteSegmentAt(pick(static_cast<int>(segs.size())), f.geometry);
        } else if (roll == 1) {
            f.map.addSegment(segment());
        } else if (roll == 2 && !segs.empty()) {
            f.map.updateSegmentAt(pick(static_cast<int>(segs.size())), segment());
        } else if (roll == 3) {
            // An outside writer: a list read anew, or put back as it was.
            std::vector<SegmentPtr> list = pick(2) ? track : segs;
            // About one entry in four is swapped for a copy with no changes, so equal content may
            // come back as a different object.
            for (SegmentPtr& s : list)
                if (pick(4) == 0)
                    s = s->copyWith(SegmentChanges{});
            segs = std::move(list);
            // In one case of three the stations return to their loaded state, which also undoes
            // their earlier moves.
            f.map.stations = pick(3) ? f.map.stations : stations;
            f.map.notifyListeners();
        } else if (roll < 7) {
            // A node moves: the straight and arc segments ending there follow it, nothing else changes.
            const Point n = segs.empty() ? Point() : (pick(2) ? segs[pick(static_cast<int>(segs.size()))]->start()
                                                              : segs[pick(static_cast<int>(segs.size()))]->end());
            const Point d(10, -10);
            // Copying the list keeps the old pointers, so both the old ends and the identity of
            // each segment can be compared afterwards.
            const std::vector<SegmentPtr> before = segs;
            f.map.translateSelectedObjects(d, f.geometry, {}, {node(n)}, {}, {});
            ASSERT_EQ(segs.size(), before.size()) << at;
            for (std::size_t i = 0; i < segs.size(); ++i) {
                const bool follows = !before[i]->isBiarc() && (before[i]->start() == n || before[i]->end() == n);
                // Comparing pointers tests both directions: a follower must have been replaced,
                // and a segment away from the node must still be the very same object.
                EXPECT_EQ(segs[i] != before[i], follows) << at << " segment " << i;
                if (follows) {
                    // Each end is judged by itself, so a segment with both ends on the node is
                    // expected to move whole.
                    EXPECT_EQ(segs[i]->start(), before[i]->start() == n ? n + d : before[i]->start()) << at;
                    EXPECT_EQ(segs[i]->end(), before[i]->end() == n ? n + d : before[i]->end()) << at;
                }
            }
        } else {
            // Stations move (every station with a chosen id) and take the lines of the track they land on.
            std::vector<std::string> ids;
            // Half the time one or two ids are drawn, otherwise up to twenty, so small and large
            // moves alternate. Repeated draws merge in the IdSet.
            for (int k = 1 + pick(pick(2) ? 2 : 20); k > 0; --k)
                ids.push_back("s" + std::to_string(pick(25)));
            const IdSet chosen(ids.begin(), ids.end());
            const std::vector<StationDataPtr> before = f.map.stations;
            f.map.translateSelectedObjects({10, 0}, f.geometry, {}, {}, {}, chosen);
            for (std::size_t i = 0; i < before.size(); ++i) {
                const StationData& now = *f.map.stations[i];
                if (!chosen.contains(before[i]->id)) {
                    EXPECT_EQ(f.map.stations[i], before[i]) << at;
                    continue;
                }
                EXPECT_EQ(now.position, before[i]->position + Point(10, 0)) << at;
                // The expected lines are worked out at the landing point from the segments as they
                // are in this step, after whatever edits came before.
                EXPECT_EQ(now.lineIds, expectedLineIds(now.position)) << at << " station " << i;
            }
        }
        // Each step builds on the state left by the last, so going on after a failure would only
        // repeat it in many forms.
        if (HasFailure())
            return;
    }
}

TEST(MapDataMove, GeometryKeysFollowMovedPoints)
{
    const Point n{100, 0}, a{0, 0}, b{100, 100};
    MapFixture f;
    f.load({straight("a", a, n), straight("b", n, b)});
    // These entries are keyed by positions, not by segment ids. If the keys stayed at {100, 0}
    // after the node went to {110, 0}, the hidden stub, the hidden arc and its z-index would no
    // longer be found.
    f.geometry.hiddenStubs.insert(StubKey{n, b});
    f.geometry.hiddenArcs.insert(JunctionKey::make(n, a, b));
    f.geometry.arcZIndices.set(JunctionKey::make(n, a, b), 6);
    f.map.translateSelectedObjects({10, 0}, f.geometry, {}, {node(n)}, {}, {});
    const Point moved{110, 0};
    EXPECT_TRUE(f.geometry.hiddenStubs.contains(StubKey{moved, b}));
    EXPECT_TRUE(f.geometry.hiddenArcs.contains(JunctionKey::make(moved, a, b)));
    // The lookup gives a pointer that is null when there is no entry, so this has to hold before
    // the value is read.
    ASSERT_NE(f.geometry.arcZIndices.find(JunctionKey::make(moved, a, b)), nullptr);
    EXPECT_EQ(*f.geometry.arcZIndices.find(JunctionKey::make(moved, a, b)), 6);
}

TEST(MapDataMove, CanvasObjectsMoveWithInstanceChildren)
{
    MapFixture f;
    MapDocumentExtras extras;
    extras.canvasObjects = {instance("inst", {0, 0}, {"k1", "k2"}), box("k1", {5, 5}), box("k2", {6, 6}),
                            box("free", {1, 1}), box("chosen", {2, 2})};
    f.load({}, {}, {makeDefaultMetroLine()}, std::move(extras));
    f.map.translateSelectedObjects({10, -10}, f.geometry, {"inst", "chosen"}, {}, {}, {});
    // k1 and k2 move though they are not selected, because their instance is: {5, 5} plus {10,
    // -10} gives {15, -5}. The unselected "free" stays at {1, 1}.
    const std::vector<Point> expected = {{10, -10}, {15, -5}, {16, -4}, {1, 1}, {12, -8}};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(f.map.canvasObjects[i]->position, expected[i]) << i;
    EXPECT_EQ(f.notified, 1);
}

// ---- Deleting

TEST(MapDataDelete, SelectedNodeTakesItsTrackButNotBiarcsOrStations)
{
    const Point n{0, 0};
    MapFixture f;
    // Segments a and c start at the node and b ends there, so both directions of attachment are
    // covered; d touches it too but is a biarc, and e lies elsewhere.
    f.load({straight("a", n, {10, 0}), straight("b", {0, 10}, n), arc("c", n, {-10, -10}, {-10, 0}),
            biarc("d", n, {20, 20}), straight("e", {50, 50}, {60, 60})},
           {station("on-node", n)});
    f.selection.setMultiSelection({node(n)}, {}, {});
    f.map.deleteSelectedObjects(f.geometry, f.selection);
    // The comparison includes order: the surviving biarc comes after e, although it was loaded
    // before it.
    EXPECT_EQ(segmentIds(f.map), (std::vector<std::string>{"e", "d"}));
    EXPECT_EQ(f.map.stations.size(), 1u);
    EXPECT_EQ(f.notified, 1);
}

TEST(MapDataDelete, NodeIdsCompareAsText)
{
    MapFixture f;
    f.load({straight("a", {-0.0, 5}, {10, 0}), straight("b", {0, 5}, {20, 0})});
    // The first text is the id of b's start at {0, 5}. Segment a starts at -0.0, which equals 0 as
    // a number but not as text, so a stays; nor does "node_10_0" reach its end at {10, 0}.
    f.selection.setMultiSelection({"node_0.0_5.0", "node_10_0"}, {}, {}); // non-canonical text matches nothing
    f.map.deleteSelectedObjects(f.geometry, f.selection);
    EXPECT_EQ(segmentIds(f.map), std::vector<std::string>{"a"});
}

TEST(MapDataDelete, RemovedItemsLeaveNoEntriesBehind)
{
    MapFixture f;
    MapDocumentExtras extras;
    extras.canvasObjects = {instance("inst", {0, 0}, {"k1"}), box("k1", {0, 0}), box("keep", {0, 0})};
    extras.imageParentOf.set("inst", "col");
    // An entry that holds no parent is still an entry, and must go when its object does.
    extras.imageParentOf.set("k1", std::nullopt);
    extras.imageParentOf.set("keep", "col");
    extras.stationParentOf.set("s", "col");
    extras.stationParentOf.set("t", "col");
    extras.segmentParentOf.set("g", "col");
    f.load({straight("g", {0, 0}, {10, 0}), straight("h", {0, 0}, {0, 10})}, {station("s", {1, 1}), station("t", {2, 2})},
           {makeDefaultMetroLine()}, std::move(extras));
    // Segment h is hidden but not selected, so its entry has to survive while that of g is
    // removed.
    for (const char* id : {"g", "h"})
        f.geometry.hiddenSegmentIds.insert(id);
    f.geometry.selectionLockedSegmentIds.insert("g");
    f.geometry.hiddenStationIds.insert("s");
    f.geometry.selectionLockedStationIds.insert("s");
    f.geometry.hiddenImageIds.insert("k1");
    f.geometry.selectionLockedImageIds.insert("inst");
    // "nothing" and "ghost" match no item in the document; they must neither disturb the deletion
    // nor remain selected.
    f.selection.setMultiSelection({}, {"g", "nothing"}, {"s", "ghost"}, {"inst"});

    f.map.deleteSelectedObjects(f.geometry, f.selection);
    EXPECT_EQ(segmentIds(f.map), std::vector<std::string>{"h"});
    ASSERT_EQ(f.map.stations.size(), 1u);
    EXPECT_EQ(f.map.stations[0]->id, "t");
    // Deleting the instance also removes its generated child k1, which was not selected, so one of
    // three objects is left.
    ASSERT_EQ(f.map.canvasObjects.size(), 1u);
    EXPECT_EQ(f.map.canvasObjects[0]->id, "keep");
    EXPECT_FALSE(f.map.segmentParentOf.contains("g"));
    EXPECT_FALSE(f.map.stationParentOf.contains("s"));
    EXPECT_TRUE(f.map.stationParentOf.contains("t"));
    EXPECT_FALSE(f.map.imageParentOf.contains("inst"));
    EXPECT_FALSE(f.map.imageParentOf.contains("k1"));
    EXPECT_TRUE(f.map.imageParentOf.contains("keep"));
    EXPECT_FALSE(f.geometry.hiddenSegmentIds.contains("g"));
    EXPECT_TRUE(f.geometry.hiddenSegmentIds.contains("h"));
    EXPECT_TRUE(f.geometry.selectionLockedSegmentIds.empty());
    EXPECT_TRUE(f.geometry.hiddenStationIds.empty());
    EXPECT_TRUE(f.geometry.selectionLockedStationIds.empty());
    EXPECT_TRUE(f.geometry.hiddenImageIds.empty());
    EXPECT_TRUE(f.geometry.selectionLockedImageIds.empty());
    // The selection is empty afterwards, ids that named nothing included.
    EXPECT_TRUE(f.selection.selectedSegmentIds().empty());
    EXPECT_TRUE(f.selection.selectedStationIds().empty());
    EXPECT_TRUE(f.selection.selectedImageIds().empty());
    EXPECT_EQ(f.notified, 1);
}

TEST(MapDataDelete, EmptySelectionDoesNothing)
{
    MapFixture f;
    f.load({straight("g", {0, 0}, {10, 0})});
    f.map.deleteSelectedObjects(f.geometry, f.selection);
    EXPECT_EQ(f.notified, 0);
    EXPECT_EQ(f.map.segments.size(), 1u);
}

// ---- Hiding

TEST(MapDataHide, EachItemFlipsOnItsOwn)
{
    MapFixture f;
    f.load({straight("a", {0, 0}, {10, 0}), straight("b", {10, 0}, {20, 0}), biarc("c", {10, 0}, {0, 30}),
            straight("d", {50, 0}, {60, 0})},
           {station("s1", {0, 0}), station("s2", {5, 5})});
    f.geometry.hiddenSegmentIds.insert("d");
    // The node at {10, 0} reaches a and b. Segment c starts there as well and is also selected by
    // id; it must end up hidden, which a second flip in the same call would undo.
    f.selection.setMultiSelection({node({10, 0})}, {"c", "d"}, {"s1", "s2"}, {"img"});
    int geometryNotified = 0;
    Subscription sub = f.geometry.addListener([&] { ++geometryNotified; });

    f.map.toggleHideSelectedObjects(f.geometry, f.selection);
    EXPECT_TRUE(f.geometry.hiddenSegmentIds.contains("a"));
    EXPECT_TRUE(f.geometry.hiddenSegmentIds.contains("b"));
    EXPECT_FALSE(f.geometry.hiddenSegmentIds.contains("c"));
    EXPECT_TRUE(f.geometry.hiddenBiarcIds.contains("c"));
    EXPECT_FALSE(f.geometry.hiddenSegmentIds.contains("d")); // was hidden: shown
    EXPECT_TRUE(f.geometry.hiddenStationIds.contains("s1"));
    EXPECT_TRUE(f.geometry.hiddenStationIds.contains("s2"));
    EXPECT_TRUE(f.geometry.hiddenImageIds.contains("img"));
    EXPECT_GT(geometryNotified, 0);
    EXPECT_EQ(f.notified, 0); // the document itself is unchanged

    // Flipping the same selection again reverses each item: the stations are shown and d, which
    // the first call had shown, is hidden once more.
    f.map.toggleHideSelectedObjects(f.geometry, f.selection);
    EXPECT_TRUE(f.geometry.hiddenStationIds.empty());
    EXPECT_TRUE(f.geometry.hiddenSegmentIds.contains("d"));
}

TEST(MapDataHide, OpenCollectionFlipsAlone)
{
    MapFixture f;
    f.selection.selectCollection("col");
    f.map.toggleHideSelectedObjects(f.geometry, f.selection);
    EXPECT_TRUE(f.geometry.hiddenCollectionIds.contains("col"));
    SelectionProvider empty;
    const std::int64_t revision = f.geometry.revision();
    f.map.toggleHideSelectedObjects(f.geometry, empty);
    // An unchanged revision shows that toggling with nothing selected does not even count as a
    // change to the geometry.
    EXPECT_EQ(f.geometry.revision(), revision);
}

// ---- Z-index conflicts

TEST(MapDataZConflicts, Resolution)
{
    const std::vector<MetroLinePtr> lines = {line(1, 0xFF000001), line(2, 0xFF000002), line(3, 0xFF000003),
                                             line(5, 0xFF000005), line(6, 0xFF000001)};
    // The z values are those expected afterwards, in segment order, and changed is how many
    // segments got a new one.
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::vector<std::int64_t> z;
        std::int64_t changed;
    };
    const Case cases[] = {
        {"same style never conflicts",
         {straight("a", {0, 0}, {10, 10}, 1), straight("b", {0, 10}, {10, 0}, 6)}, {0, 0}, 0},
        {"different colours at z 0",
         {straight("x", {0, 0}, {10, 10}, 5), straight("y", {0, 10}, {10, 0}, 2)}, {1, 0}, 1},
        {"chain packs from the lowest",
         {straight("A", {0, 0}, {10, 10}, 1, 4), straight("B", {0, 10}, {20, -10}, 2, 4),
          straight("C", {15, -20}, {15, 0}, 3, 9)},
         {4, 5, 6}, 2},
        {"ties broken by id as text",
         {straight("s10", {0, 0}, {10, 10}, 2), straight("s9", {0, 10}, {10, 0}, 2), straight("t", {5, -5}, {5, 15}, 1)},
         {1, 2, 0}, 2},
        {"touching end to end is no conflict",
         {straight("a", {0, 0}, {10, 0}, 1), straight("b", {10, 0}, {20, 5}, 2)}, {0, 0}, 0},
        {"biarcs are left out",
         {biarc("a", {0, 0}, {10, 10}, 1), straight("b", {0, 10}, {10, 0}, 2)}, {0, 0}, 0},
        {"missing lines keyed by id",
         {straight("a", {0, 0}, {10, 10}, 40), straight("b", {0, 10}, {10, 0}, 41), straight("c", {0, 5}, {10, 5}, 40)},
         {0, 2, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        f.load(c.segments, {}, lines);
        EXPECT_EQ(f.map.resolveZIndexConflicts(), c.changed);
        std::vector<std::int64_t> z;
        for (const SegmentPtr& s : f.map.segments)
            z.push_back(s->zIndex());
        EXPECT_EQ(z, c.z);
        // With nothing to change the document must stay silent; otherwise the whole resolution is
        // announced once.
        EXPECT_EQ(f.notified, c.changed > 0 ? 1 : 0);
    }
}

} // namespace
} // namespace vel
