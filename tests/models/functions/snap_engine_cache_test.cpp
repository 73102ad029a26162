/*
 * Compares the caching SnapEngine with the plain functions on random maps, cursors and settings.
 * The plain result serves as the reference: reachableOf cuts its candidate list down to what the
 * engine reports, and then candidates, winner and snapped point must match exactly. One suite
 * keeps the map fixed and varies the call; the other lets EditedDocument change the segment list
 * step by step while one engine follows, with the revision raised before the engine is asked
 * again. Short tests at the end cover memoised results, document records and crossings near the
 * edge of the capture radius.
 */
#include "models/functions/snap_engine_cache.h"

#include "snap_map_generator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <sstream>

using namespace vel;

namespace {

std::string describe(const SnapPoint& p)
{
    std::ostringstream out;
    // Seventeen significant digits tell any two doubles apart, so a mismatch in the last bit shows
    // up in the message.
    out.precision(17);
    out << snapKindName(p.kind) << " (" << p.position.x << ", " << p.position.y << ")";
    if (p.tangent)
        out << " t(" << p.tangent->x << ", " << p.tangent->y << ")";
    if (p.reachWorld)
        out << " reach " << *p.reachWorld;
    return out.str();
}

std::string describe(const std::vector<SnapPoint>& points)
{
    std::string s;
    for (const auto& p : points)
        s += "  " + describe(p) + "\n";
    return s;
}

// The plain list also holds candidates that are too far away to win, while the engine leaves them
// out. Fallbacks stay at any distance, as they have no capture radius. The order is kept, because
// the lists are compared element by element and an earlier candidate wins a full tie.
std::vector<SnapPoint> reachableOf(const std::vector<SnapPoint>& all, const Point& cursor, double zoom)
{
    std::vector<SnapPoint> out;
    // The random zooms include 0 and -1, so the zoom has to be normalised before it is used for
    // reach.
    const double z = snap::effectiveZoom(zoom);
    for (const auto& p : all)
        if (snap::isFallback(p) || snap::inReach(p, cursor, z))
            out.push_back(p);
    return out;
}

// Everything one snap call needs besides the map and its revision.
struct Scenario {
    Point cursor;
    double zoom = 1.0;
    SnapOptions options;
    SnapV2Values settings;
    std::int64_t activeLineId = 1;
};

// Draws one call from the generator. The draws form a single sequence, so adding, removing or
// reordering one changes every later scenario for that seed. The map must hold at least one
// segment and one line id, since the index draws need a non-empty range.
Scenario randomScenario(const snaptest::GeneratedSnapMap& map, std::mt19937& rng)
{
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Returns a reference into the map, which must outlive its use.
    auto segment = [&]() -> const SnapSegment& { return map.segments[static_cast<std::size_t>(pick(static_cast<int>(map.segments.size())))]; };
    Scenario sc;
    // The count passed to pick below has to match the nine entries.
    const double zooms[] = {1.0, 0.1, 0.5, 2.0, 5.0, 9.99, 0.0, -1.0, 1.37};
    sc.zoom = zooms[pick(9)];
    auto chance = [&](int percent) { return pick(100) < percent; };
    // The switches are mostly on, so that the kinds of target compete with each other, but are off
    // often enough to meet many combinations. The master switch is not drawn and keeps its
    // default.
    sc.settings.gridSnap = chance(85);
    sc.settings.angleConstraint = chance(75);
    sc.settings.cellLengthSnap = chance(75);
    sc.settings.geometrySnap = chance(90);
    sc.settings.sideSnap = chance(85);
    sc.settings.endSnap = chance(90);
    sc.settings.intersectionSnap = chance(90);
    sc.settings.sideSnapFromEdge = chance(75);
    sc.settings.continuousArcs = chance(75);
    // The value 10 is listed twice to make it twice as likely. Zero and a negative gap are there
    // as edge cases, and the count of seven is repeated in the draw below.
    const double gaps[] = {10.0, 10.0, 5.0, 0.0, 25.0, -3.0, 12.5};
    sc.settings.sideSnapGap = gaps[pick(7)];
    // One scenario in three uses 999 in place of an id taken from the map.
    sc.activeLineId = pick(3) == 0 ? 999 : map.lineIds[static_cast<std::size_t>(pick(static_cast<int>(map.lineIds.size())))];

    // Cursors mostly near track, where candidates crowd.
    if (chance(85)) {
        const SnapSegment& s = segment();
        // Takes a random point on the chord and projects it onto the segment, so that for an arc
        // the cursor starts from the curve and not from the chord.
        const Point on = snap::closestPointOnSegment(s.start + (s.end - s.start) * uniform(0, 1), s);
        // Half of these cursors stay within 6 units per axis, close enough for tie bands to
        // matter. The others spread up to 40, across the edges of the capture radii.
        const double spread = chance(50) ? 6.0 : 40.0;
        sc.cursor = on + Point(uniform(-spread, spread), uniform(-spread, spread));
    } else {
        sc.cursor = Point(uniform(-50, map.extent + 50), uniform(-50, map.extent + 50));
    }
    // A cursor exactly on a grid point has distance zero to it and tends to produce exact ties,
    // which random decimals almost never do.
    if (chance(5))
        sc.cursor = Point(std::round(sc.cursor.x / 10) * 10, std::round(sc.cursor.y / 10) * 10);

    // Four in ten scenarios draw a line, three drag a node, and the remaining three use neither
    // option.
    const int mode = pick(10);
    if (mode < 4) {
        // Drawing a line: from a segment end or from a free point.
        if (chance(60)) {
            const SnapSegment& s = segment();
            sc.options.lineStart = chance(50) ? s.start : s.end;
        } else {
            // The offset is in whole units, up to 80 per axis, so the start is as good as never on
            // a segment end.
            sc.options.lineStart = sc.cursor + Point(std::round(uniform(-80, 80)), std::round(uniform(-80, 80)));
        }
    } else if (mode < 7) {
        // Dragging a node: the segments at it are excluded and their far ends anchor it.
        const SnapSegment& s = segment();
        // Taken from an existing end and compared exactly below, so at least the chosen segment is
        // excluded.
        const Point origin = s.end;
        sc.options.dragNodeOrigin = origin;
        for (const SnapSegment& other : map.segments) {
            if (other.start == origin || other.end == origin) {
                sc.options.excludeSegmentIds.insert(other.id);
                // Only straight segments give an anchor and at most three are kept, but every
                // segment at the node is excluded, arcs included.
                if (other.kind == SnapSegment::Kind::straight && sc.options.dragAnchors.size() < 3)
                    sc.options.dragAnchors.push_back(other.start == origin ? other.end : other.start);
            }
        }
        // Replaces the cursor drawn earlier, so that the drag stays within 25 units per axis of
        // the node.
        sc.cursor = origin + Point(uniform(-25, 25), uniform(-25, 25));
    }
    return sc;
}

// The last field counts scenarios in the first suite and edit steps in the second, where each step
// runs three scenarios.
struct MapCase {
    int segments;
    int lines;
    double extent;
    unsigned seed;
    int cursors;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in place of
// its raw bytes.
void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.segments << " segments, " << c.lines << " lines, seed " << c.seed;
}

class SnapEngineEquivalence : public ::testing::TestWithParam<MapCase> {};

// The cached engine must agree with the plain engine on every reachable candidate, on the winner and on
// the snapped point, whatever the switches, zoom, drawing mode and excluded segments.
TEST_P(SnapEngineEquivalence, MatchesPlainEngine)
{
    const MapCase mc = GetParam();
    const auto map = snaptest::generateSnapMap(mc.segments, mc.lines, mc.extent, mc.seed);
    // A stream separate from the one that made the map, yet derived from the same seed, so a
    // failing case can be repeated.
    std::mt19937 rng(mc.seed * 7919u + 1u);
    // Kept for the whole run under revision 1, so what it prepared for one scenario is there when
    // the next arrives with another line, zoom or set of switches.
    SnapEngine engine;
    int withWinners = 0;
    for (int i = 0; i < mc.cursors; ++i) {
        const Scenario sc = randomScenario(map, rng);
        const auto all = snapPointsV2(sc.activeLineId, map.segments, map.widths, sc.cursor, sc.zoom, sc.options, sc.settings);
        const auto expected = reachableOf(all, sc.cursor, sc.zoom);
        const auto& got = engine.snap(1, map.segments, map.widths, sc.activeLineId, sc.cursor, sc.zoom, sc.options, sc.settings);
        // Picks from the full list, not the reduced one, which also proves that leaving out
        // unreachable candidates does not change the winner.
        const auto winner = pickSnapWinnerV2(all, sc.cursor, sc.zoom);
        const auto snapped = snapCursorV2(sc.activeLineId, map.segments, map.widths, sc.cursor, sc.zoom, sc.options, sc.settings);
        ASSERT_EQ(got.candidates, expected) << "case " << i << " cursor (" << sc.cursor.x << ", " << sc.cursor.y
                                            << ") zoom " << sc.zoom << "\nexpected:\n"
                                            << describe(expected) << "got:\n"
                                            << describe(got.candidates);
        ASSERT_EQ(got.winner, winner) << "case " << i;
        ASSERT_EQ(got.snapped, snapped) << "case " << i << ": " << describe(got.snapped) << " vs " << describe(snapped);
        // Adds 1 when the winner is a real target. With 300 cursors more than 75 such winners are
        // needed below.
        withWinners += winner && !snap::isFallback(*winner);
    }
    // The scenarios must exercise real targets, not only fallbacks.
    EXPECT_GT(withWinners, mc.cursors / 4);
}

INSTANTIATE_TEST_SUITE_P(GeneratedMaps, SnapEngineEquivalence,
    ::testing::Values(MapCase{60, 4, 300, 1, 300}, MapCase{250, 8, 600, 2, 150}, MapCase{400, 6, 500, 3, 100},
        MapCase{300, 10, 1500, 4, 120}));

// A document under edit: each step changes the segment list as the store's operations do (records
// replaced, removed, inserted, moved within the list, copied under a repeated id, the whole list read
// anew), or goes back and forth through earlier lists as undo and redo hand them back.
class EditedDocument {
public:
    EditedDocument(const snaptest::GeneratedSnapMap& map, unsigned seed)
        : rng_(seed), extent_(map.extent), lineIds_(map.lineIds), lines_(snaptest::linesOf(map))
    {
        // The list as generated is entry 0, so undo can go back to it but no further.
        history_.push_back(snaptest::recordsOf(map));
        // Records that may join later: another map of the same size and extent.
        pool_ = snaptest::recordsOf(
            snaptest::generateSnapMap(static_cast<int>(map.segments.size()), static_cast<int>(map.lineIds.size()), map.extent, seed + 101));
    }

    // Refers into the history, which a later step may reallocate or shorten. Copy the list if it
    // has to survive a step.
    const std::vector<SegmentPtr>& segments() const { return history_[at_]; }
    const std::vector<MetroLinePtr>& lines() const { return lines_; }

    // Gives the plain engine the current state as values, built afresh from the records and lines,
    // so that it shares nothing with what the cached engine has kept.
    snaptest::GeneratedSnapMap snapshot() const
    {
        snaptest::GeneratedSnapMap map;
        map.segments = SnapSegment::fromAll(segments());
        map.widths = LineWidths::fromLines(lines_);
        map.lineIds = lineIds_;
        map.extent = extent_;
        return map;
    }

    // Applies one random step and names it.
    std::string step()
    {
        // One roll chooses between undo, redo and an edit. When there is nothing to undo or redo,
        // the low roll falls through to edit, where anything below 24 inserts a record.
        const int roll = pick(100);
        if (roll < 10 && at_ > 0) {
            --at_;
            return "undo";
        }
        if (roll < 16 && at_ + 1 < history_.size()) {
            ++at_;
            return "redo";
        }
        // Copies the pointers, not the records. Edits replace entries in this copy, so the older
        // lists in the history stay as they were.
        std::vector<SegmentPtr> list = segments();
        std::string name = edit(list, roll);
        // A new edit drops the lists that could have been redone. With five lists and at_ at 2,
        // three are kept, the new one becomes the fourth and at_ moves to 3.
        history_.resize(at_ + 1);
        history_.push_back(std::move(list));
        ++at_;
        return name;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // The list must not be empty.
    std::size_t anyIndex(const std::vector<SegmentPtr>& list) { return static_cast<std::size_t>(pick(static_cast<int>(list.size()))); }
    // Gives -20 to 20 per axis in steps of 10. A zero shift is possible and yields new records
    // with the same geometry.
    Point gridStep() { return Point(10.0 * (pick(5) - 2), 10.0 * (pick(5) - 2)); }

    // Returns a new record and leaves the old one to the history. The centre of an arc follows its
    // start: equal shifts move the arc as a whole, while a shift of the end alone leaves the
    // centre in place.
    static SegmentPtr moved(const SegmentPtr& s, const Point& startShift, const Point& endShift)
    {
        const SegmentChanges changes{.start = s->start() + startShift, .end = s->end() + endShift};
        if (const ArcSegment* arc = s->asArc())
            return arc->copyWith(changes, arc->center() + startShift);
        return s->copyWith(changes);
    }

    // The limits are cumulative, so the distance between two of them is the share of that edit in
    // percent. A list of fewer than four records gets an insert whatever the roll, which keeps the
    // index draws of the other branches valid.
    std::string edit(std::vector<SegmentPtr>& list, int roll)
    {
        if (list.size() < 4 || roll < 24) {
            // One more than the size, so that the record can also go at the very end.
            const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(list.size()) + 1));
            // The pool keeps its pointer, so the same record may enter the list more than once.
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), pool_[static_cast<std::size_t>(pick(static_cast<int>(pool_.size())))]);
            return "insert";
        }
        if (roll < 40) {
            const std::size_t i = anyIndex(list);
            const Point d = gridStep();
            list[i] = moved(list[i], d, d);
            return "move one segment";
        }
        if (roll < 50) {
            // Drag a node: every segment ending there follows it.
            const Point node = list[anyIndex(list)]->end();
            const Point d = gridStep();
            for (SegmentPtr& s : list) {
                // Shifts just the ends that lie on the node and leaves the far ends in place, so
                // segments that were joined there stay joined.
                if (s->start() == node || s->end() == node)
                    s = moved(s, s->start() == node ? d : Point(), s->end() == node ? d : Point());
            }
            return "drag node";
        }
        if (roll < 60) {
            // Removes one to three records but leaves at least one; the next edit then inserts if
            // fewer than four remain.
            const int count = 1 + pick(3);
            for (int k = 0; k < count && list.size() > 1; ++k)
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(anyIndex(list)));
            return "delete";
        }
        if (roll < 66) {
            // A straight segment split in two at its middle.
            const std::size_t i = anyIndex(list);
            // Holds the record, because its place in the list is overwritten before the function
            // ends.
            const SegmentPtr s = list[i];
            const Point middle = (s->start() + s->end()) / 2.0;
            // Both halves start from the same fields, so they keep the line. The first keeps the
            // id as well and the second gets a suffix. An arc picked here also turns into two
            // straight pieces that meet in the middle of its chord.
            SegmentFields first = s->fields();
            first.end = middle;
            SegmentFields second = s->fields();
            second.id += "_split";
            second.start = middle;
            list[i] = std::make_shared<const StraightSegment>(first);
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::make_shared<const StraightSegment>(second));
            return "split";
        }
        if (roll < 72) {
            // Many segments move at once.
            const Point d = gridStep();
            // Each record moves with a chance of one in five, all by the same shift, so on a large
            // map far more records change than in the single edits.
            for (SegmentPtr& s : list)
                if (pick(5) == 0)
                    s = moved(s, d, d);
            return "move many";
        }
        if (roll < 78) {
            // The same segment twice under one id (a new record).
            const std::size_t i = anyIndex(list);
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(anyIndex(list)), list[i]->copyWith(SegmentChanges{}));
            return "repeated id";
        }
        if (roll < 84) {
            const std::size_t from = anyIndex(list);
            // Keeps the record alive between erase and insert. The same pointer goes back in, so
            // the order changes but not the record.
            const SegmentPtr s = list[from];
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(anyIndex(list)), s);
            return "reorder";
        }
        // Every pointer is new while the contents and their order stay the same.
        if (roll < 88) {
            for (SegmentPtr& s : list)
                s = s->copyWith(SegmentChanges{});
            return "read anew";
        }
        if (roll < 94) {
            const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(lines_.size())));
            // Changes a copy, so whoever still holds the old line sees no change. The segment list
            // stays as it is, which means the engine has to notice the new width through the lines
            // alone.
            auto line = std::make_shared<MetroLine>(*lines_[i]);
            // Gives widths from 4 to 19 in steps of 3. They are not part of the history, so undo
            // does not bring an old width back.
            line->width = 4.0 + 3.0 * pick(6);
            lines_[i] = line;
            return "line width";
        }
        // The unchanged list is still added to the history and the test still raises the revision,
        // so the engine also meets a new revision without any change.
        return "nothing";
    }

    std::mt19937 rng_;
    double extent_;
    std::vector<std::int64_t> lineIds_;
    std::vector<MetroLinePtr> lines_;
    std::vector<SegmentPtr> pool_;
    std::vector<std::vector<SegmentPtr>> history_;
    // Index of the current list in history_, which holds at least one list and always has this
    // entry.
    std::size_t at_ = 0;
};

class SnapEngineAcrossEdits : public ::testing::TestWithParam<MapCase> {};

// One engine follows the document through every step; after each, it must agree with the plain engine
// on the document as it now is.
TEST_P(SnapEngineAcrossEdits, MatchesPlainEngine)
{
    const MapCase mc = GetParam();
    EditedDocument doc(snaptest::generateSnapMap(mc.segments, mc.lines, mc.extent, mc.seed), mc.seed);
    std::mt19937 rng(mc.seed * 104729u + 3u);
    SnapEngine engine;
    // Goes up with every step, including undo: an earlier list returns under a new number, not its
    // old one.
    std::uint64_t revision = 1;
    std::string history;
    std::vector<SegmentPtr> before;
    for (int step = 0; step < mc.cursors; ++step) {
        // Step 0 checks the document as generated, before any edit.
        if (step > 0) {
            history += " " + doc.step();
            ++revision;
        }
        const snaptest::GeneratedSnapMap now = doc.snapshot();
        // The second and third scenarios run on an unchanged document and so test the state left
        // behind by the first.
        for (int k = 0; k < 3; ++k) {
            const Scenario sc = randomScenario(now, rng);
            const auto all = snapPointsV2(sc.activeLineId, now.segments, now.widths, sc.cursor, sc.zoom, sc.options, sc.settings);
            const auto& got = engine.snap(revision, doc.segments(), doc.lines(), sc.activeLineId, sc.cursor, sc.zoom,
                sc.options, sc.settings);
            // Looks at the first call after an edit, since that is the one that takes in the
            // change. At step 0 there is no earlier list to follow from.
            if (k == 0 && step > 0) {
                // A step that touched a few records is followed from the list before it, not laid out anew.
                const RecordListChange change = recordListChange(before, doc.segments());
                if (change.removed.size() + change.added.size() <= 16) {
                    ASSERT_FALSE(engine.lastPreparationWasFull()) << "step " << step << " after" << history;
                }
            }
            ASSERT_EQ(got.candidates, reachableOf(all, sc.cursor, sc.zoom))
                << "step " << step << " after" << history << "\nexpected:\n"
                << describe(reachableOf(all, sc.cursor, sc.zoom)) << "got:\n" << describe(got.candidates);
            ASSERT_EQ(got.winner, pickSnapWinnerV2(all, sc.cursor, sc.zoom)) << "step " << step << " after" << history;
            ASSERT_EQ(got.snapped, snapCursorV2(sc.activeLineId, now.segments, now.widths, sc.cursor, sc.zoom, sc.options, sc.settings))
                << "step " << step << " after" << history;
        }
        // A copy of the pointers, taken before the next step changes the history.
        before = doc.segments();
    }
}

INSTANTIATE_TEST_SUITE_P(GeneratedMaps, SnapEngineAcrossEdits,
    ::testing::Values(MapCase{60, 4, 300, 11, 120}, MapCase{200, 6, 500, 12, 60}, MapCase{300, 10, 1500, 13, 40}));

TEST(SnapEngine, MemoisesUntilTheRevisionOrAnArgumentChanges)
{
    auto map = snaptest::generateSnapMap(80, 3, 300, 9);
    SnapEngine engine;
    const Point cursor = map.segments[5].start + Point(3, 4);
    const auto* first = &engine.snap(1, map.segments, map.widths, 1, cursor, 1.0);
    // Copied by value, because the result belongs to the engine and a later call may overwrite it.
    const auto firstSnapped = first->snapped;
    // The same address shows that repeating the call hands back the result the engine already
    // holds.
    EXPECT_EQ(&engine.snap(1, map.segments, map.widths, 1, cursor, 1.0), first);

    // A new revision with changed geometry is seen: move every segment far away.
    for (auto& s : map.segments)
        s = SnapSegment::straight(s.id, s.lineId, s.start + Point(5000, 5000), s.end + Point(5000, 5000));
    const auto& moved = engine.snap(2, map.segments, map.widths, 1, cursor, 1.0);
    EXPECT_EQ(moved.snapped, snapCursorV2(1, map.segments, map.widths, cursor, 1.0));
    // Without this check the test could pass with a stale result, if the snapped point happened to
    // be the same before and after the move.
    EXPECT_NE(moved.snapped, firstSnapped);
}

} // namespace

namespace {

TEST(SnapEngine, WorksOnDocumentRecords)
{
    auto line = std::make_shared<MetroLine>();
    line->id = 4;
    line->width = 12;
    const std::vector<MetroLinePtr> lines{line};
    SegmentFields straight;
    straight.id = "seg_1";
    straight.lineId = 4;
    straight.end = Point(100, 0);
    // A quarter circle of radius 10 about (100, 10). It starts where the straight segment ends and
    // leaves upwards along y.
    SegmentFields curve = straight;
    curve.id = "seg_2";
    curve.start = Point(100, 0);
    curve.end = Point(110, 10);
    curve.exitTangent = Point(0, 1);
    const std::vector<SegmentPtr> segments{std::make_shared<StraightSegment>(straight),
        std::make_shared<ArcSegment>(curve, Point(100, 10), 10.0)};

    SnapEngine engine;
    // One cursor near the straight segment, one about 0.6 outside the arc, one beyond the lane at
    // 20, and one close to the join.
    for (const Point cursor : {Point(33, 7), Point(108, 3), Point(60, 25), Point(101, 1)}) {
        const auto& result = engine.snap(7, segments, lines, 1, cursor, 1.0, {}, SnapV2Values{});
        EXPECT_EQ(result.snapped, snapCursorV2(1, segments, lines, cursor, 1.0, {}, SnapV2Values{}));
    }
    // Lanes beside the wide line keep (12 + 8) / 2 + 10 from its centre.
    const auto& beside = engine.snap(7, segments, lines, 1, Point(50, 19), 1.0, {}, SnapV2Values{});
    // The grid point nearest to this cursor is also (50, 20), so the position alone would not
    // prove that the lane won.
    EXPECT_EQ(beside.snapped.kind, SnapKind::sideSnap);
    EXPECT_EQ(beside.snapped.position, Point(50, 20));
}

} // namespace

namespace {

// Crossings 0.4 apart thin each other in list order, so whether one inside the capture radius survives
// can depend on a chain of crossings that starts outside it.
TEST(SnapEngine, CrossingsThinnedAcrossTheEdgeOfTheRadius)
{
    struct Case {
        const char* name;
        std::vector<double> verticals;
        std::vector<Point> expected;
    };
    // Lists the crossings from the farthest to the nearest, so the one at 15.9 comes last and its
    // fate depends on all those before it. For n = 3 the list is 16.7, 16.3, 15.9.
    auto chain = [](int n) {
        std::vector<double> xs;
        for (int k = n - 1; k >= 0; --k)
            xs.push_back(15.9 + 0.4 * k);
        return xs;
    };
    // Intersections are caught within 16 px, so just 15.9 is inside. With three crossings 16.7
    // drops 16.3, and 15.9 survives because 16.7 is 0.8 away. The pattern alternates along the
    // chain: an odd count keeps the last crossing, an even count drops it. An engine that looked
    // only inside the radius would keep it every time.
    const Case cases[] = {
        {"dropped by one outside", chain(2), {}},
        {"kept because its dropper was dropped", chain(3), {{15.9, 0}}},
        {"alone", chain(1), {{15.9, 0}}},
        {"long even chain", chain(10), {}},
        {"long odd chain", chain(11), {{15.9, 0}}},
    };
    SnapV2Values s;
    // Leaves intersections as the kind under test. The grid has to be off as well, since its
    // fallback would otherwise appear in the lists expected to be empty.
    s.geometrySnap = s.sideSnap = s.endSnap = s.gridSnap = false;
    for (const Case& c : cases) {
        std::vector<SnapSegment> segments{SnapSegment::straight("h", 1, {-100, 0}, {100, 0})};
        for (const double x : c.verticals)
            segments.push_back(SnapSegment::straight("v" + std::to_string(x), 1, {x, -2}, {x, 2}));
        // A new engine for each case, because the segments differ while the revision stays 1.
        SnapEngine engine;
        const auto& got = engine.snap(1, segments, LineWidths{}, 1, Point(0, 0), 1.0, {}, s);
        EXPECT_EQ(got.candidates, reachableOf(snapPointsV2(1, segments, LineWidths{}, Point(0, 0), 1.0, {}, s), Point(0, 0), 1.0))
            << c.name;
        // Guards the indexing below, as the loop runs over the expected points.
        ASSERT_EQ(got.candidates.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_LT(distanceBetween(got.candidates[i].position, c.expected[i]), 1e-9) << c.name;
    }
}

} // namespace
