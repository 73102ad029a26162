/*
 * Checks what is painted for one line id at one z level by recording it in a spy target and
 * comparing the path operations as short texts. The drawing tests fill a LineDoc and usually pass
 * it to draw(), which builds the painter and the render cache, calls _drawSegmentsForLine and
 * returns the spy, whose paths are then read back by role. The stitching tests hold
 * _stitchLineFragments against a plain reference chaining, and the last test compares draws that
 * share a memo with draws that build their own paths. Exact operation texts depend on the order in
 * which fragments are made and chained; where that order doesn't matter, sorted pieces are
 * compared instead.
 */
#include "rendering/lines/lines.h"

#include "line_fixtures.h"
#include "rendering/debug/render_probe.h"
#include "rendering/painter_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <deque>
#include <random>

using namespace vel;
using namespace vel::linetest;
using vel::testing::SpyDrawTarget;
using vel::testing::SpyOp;

namespace {

// Painter state lives as long as the process, so it is reset on both sides of a test; probe counts
// left by one test would otherwise carry into the next. SetUp runs once per test and not once per
// table row, which is why loops that check counts repeat the reset themselves.
class LinePaths : public ::testing::Test {
protected:
    void SetUp() override { resetPainterProcessState(); }
    void TearDown() override { resetPainterProcessState(); }
};

} // namespace

TEST_F(LinePaths, StraightTrimmedFromBothEndsShrinksToItsMiddle)
{
    // The two corners ask for 5 + 5 = 10 from a straight that is 6 long. The trims are cut back
    // alike and meet at 3 instead of crossing over, and the zero-length rest is still stroked. The
    // legs named in the keys are not in the document: a trim needs only the corner entry.
    LineDoc doc;
    doc.segments = {straight({0, 0}, {6, 0})};
    doc.radii[JunctionKey::make({0, 0}, {6, 0}, {0, 10})] = 5;
    doc.radii[JunctionKey::make({6, 0}, {0, 0}, {6, 10})] = 5;
    const SpyDrawTarget spy = draw(doc);
    EXPECT_EQ(roles(spy), std::vector<std::string>{"stroke"});
    EXPECT_EQ(strokeOps(spy), (std::vector<std::string>{"M 3,0", "L 3,0"}));
}

TEST_F(LinePaths, CornerFilletJoinsTheTrimmedLegs)
{
    // The value stored for a corner is the length cut from each leg at the node, here giving (0,5)
    // and (5,0). With legs at a right angle the fillet's radius equals that length, 5.
    LineDoc doc;
    doc.segments = {straight({0, 10}, {0, 0}), straight({0, 0}, {10, 0})};
    doc.radii[JunctionKey::make({0, 0}, {0, 10}, {10, 0})] = 5;
    const SpyDrawTarget spy = draw(doc);
    EXPECT_EQ(roles(spy), (std::vector<std::string>{"stroke", "cap"}));
    EXPECT_EQ(strokeOps(spy), (std::vector<std::string>{"M 0,10", "L 0,5", "A 5,0 r5 cw", "L 10,0"}));
    // A round cap starts a quarter turn before the direction it faces and sweeps half a turn: from
    // 0 at (0,10) facing (0,1), from 4.712 at (10,0) facing (1,0).
    EXPECT_EQ(capsOf(spy), (std::vector<std::vector<std::string>>{
                               {roundCapOp({0, 10}, {0, 1})}, {roundCapOp({10, 0}, {1, 0})}}));
}

TEST_F(LinePaths, TJunctionKeepsTheThroughLineWhole)
{
    // Both corners trim their legs by 5, which opens the straight run W to E between -5 and 5. The
    // stubs run from the node out to those trimmed ends and close the gap; without them the
    // through line would be broken at the junction.
    const Point n{0, 0}, w{-20, 0}, e{20, 0}, s{0, 20};
    LineDoc doc;
    doc.segments = {straight(w, n), straight(n, e), straight(n, s)};
    doc.radii[JunctionKey::make(n, w, s)] = 5;
    doc.radii[JunctionKey::make(n, e, s)] = 5;
    const SpyDrawTarget spy = draw(doc);
    EXPECT_EQ(roles(spy), (std::vector<std::string>{"stroke", "cap"}));
    EXPECT_EQ(capsOf(spy).size(), 3u);
    EXPECT_EQ(piecesOf(*withRole(spy, "stroke").front().path), sorted({
        "L -20,0>-5,0", "L 5,0>20,0", "L 0,5>0,20",       // straights trimmed by 5
        "A -5,0>0,5 r5 cw", "A 0,5>5,0 r5 cw",            // the two fillets
        "L 0,0>-5,0", "L 0,0>5,0",                        // stubs of the through legs, none on the branch
    }));
}

TEST_F(LinePaths, CollinearLegsWithoutCornersGetZeroLengthStubs)
{
    LineDoc doc;
    doc.segments = {straight({-20, 0}, {0, 0}), straight({0, 0}, {20, 0})};
    const SpyDrawTarget spy = draw(doc);
    // The straights come first and chain through the node to (20,0), so by the time the stubs are
    // tried the chain no longer ends at (0,0). They therefore form a contour of their own: one
    // move and two zero-length lines.
    EXPECT_EQ(strokeOps(spy), (std::vector<std::string>{"M -20,0", "L 0,0", "L 20,0", "M 0,0", "L 0,0", "L 0,0"}));
}

TEST_F(LinePaths, NodesWithArcsOrHiddenCornersGetNoJoins)
{
    const Point n{0, 0}, a{0, 10}, b{10, 0};
    // The expected pieces must be written in sorted order, because piecesOf sorts its result and
    // these lists don't pass through sorted().
    struct Case {
        const char* name;
        std::vector<SegmentPtr> extra;
        bool hideCorner;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"plain corner", {}, false, {"A 0,5>5,0 r5 cw", "L 0,10>0,5", "L 5,0>10,0"}},
        {"an arc of another line ends there: trims stay, no fillet",
            {arc({-10, -10}, n, {-10, 0}, true, {.line = 2})}, false, {"L 0,10>0,5", "L 5,0>10,0"}},
        {"a hidden corner leaves a gap", {}, true, {"L 0,10>0,5", "L 5,0>10,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDoc doc;
        doc.segments = {straight(a, n), straight(n, b)};
        doc.segments.insert(doc.segments.end(), c.extra.begin(), c.extra.end());
        const JunctionKey corner = JunctionKey::make(n, a, b);
        doc.radii[corner] = 5;
        if (c.hideCorner)
            doc.hiddenArcs.insert(corner);
        EXPECT_EQ(piecesOf(*withRole(draw(doc), "stroke").front().path), c.pieces);
    }
}

TEST_F(LinePaths, ArcEndsAreNeverTrimmed)
{
    // The line's own arc starts at the node: no trim there and no joins, whatever the corner entries say.
    const Point n{0, 0};
    // The straight has to reach (0,0) although the corner entry asks for 5; trimming it would
    // leave a gap, as no fillet is drawn at a node where an arc ends.
    LineDoc doc;
    doc.segments = {straight({-20, 0}, n), arc(n, {10, 10}, {0, 10}, true)};
    doc.radii[JunctionKey::make(n, {-20, 0}, {10, 10})] = 5;
    const auto pieces = piecesOf(*withRole(draw(doc), "stroke").front().path);
    // An arc is recorded as three pieces: a zero-length line at its start, the arc itself and a
    // zero-length line at its end. The lines at (0,0) and (10,10) belong to it and are not stubs.
    EXPECT_EQ(pieces, sorted({"L -20,0>0,0", "L 0,0>0,0", "A 0,0>10,10 r10 cw", "L 10,10>10,10"}));
}

TEST_F(LinePaths, CornerBetweenLevelsIsDrawnApartBeforeTheStroke)
{
    const Point n{0, 0}, w{-20, 0}, s{0, 20};
    LineDoc doc;
    doc.segments = {straight(w, n, {.z = 0}), straight(n, s, {.z = 1})};
    doc.radii[JunctionKey::make(n, w, s)] = 5;
    // The corner has no z entry of its own and appears at level 1, the higher of its two legs.
    // Only one leg is in this level's stroke, so the fillet can't be chained to both and becomes a
    // butt piece, painted first so that the stroke covers the seam.
    const SpyDrawTarget spy = draw(doc, {.z = 1});
    EXPECT_EQ(roles(spy), (std::vector<std::string>{"butt", "stroke", "cap"}));
    EXPECT_EQ(opsOf(*withRole(spy, "butt").front().path), (std::vector<std::string>{"M -5,0", "A 0,5 r5 cw"}));
    EXPECT_EQ(withRole(spy, "butt").front().paint->strokeWidth, 10);
    // The leg of level 1 keeps its trim and starts at (0,5), exactly where the separate fillet
    // ends.
    EXPECT_EQ(strokeOps(spy), (std::vector<std::string>{"M 0,5", "L 0,20"}));
}

TEST_F(LinePaths, FlagsAndFiltersDecideWhatIsDrawnAndCounted)
{
    const Point n{0, 0}, a{0, 10}, b{10, 0};
    // One continuous run: two legs with a fillet, a quarter circle and a biarc. In the full stroke
    // the fillet and the arc give the two A pieces, the biarc gives two ARC pieces, and the legs
    // plus the arc's zero-length end lines give four L pieces.
    LineDoc base;
    base.segments = {
        straight(a, n),
        straight(n, b),
        arc({10, 0}, {20, 10}, {10, 10}, true),
        biarc({20, 10}, {60, 30}, {0, 1}, {1, 0}),
    };
    base.radii[JunctionKey::make(n, a, b)] = 5;
    // A null filter means no restriction, while an empty one selects nothing, so the two must not
    // be treated alike.
    const InsertionOrderedSet<int> none;
    const InsertionOrderedSet<int> firstLeg{0};
    struct Case {
        const char* name;
        bool arcs, straights;
        const InsertionOrderedSet<int>* filter;
        std::vector<std::string> kinds; // the piece kinds of the stroke, sorted
        std::int64_t counted;
    };
    // Each flag governs its own kind, and the biarc disappears only when both are off. With arcs
    // off the fillet stays, since it belongs to the straights: two legs and the biarc count as 3.
    // With straights off the arc and the biarc remain, which makes 2, and the L pieces left are
    // the arc's end lines. Fillets add to the pieces but not to the count.
    const Case cases[] = {
        {"everything", true, true, nullptr, {"A", "A", "ARC", "ARC", "L", "L", "L", "L"}, 4},
        {"empty filter", true, true, &none, {}, 0},
        {"both flags off", false, false, nullptr, {}, 0},
        {"arcs off", false, true, nullptr, {"A", "ARC", "ARC", "L", "L"}, 3},
        {"straights off", true, false, nullptr, {"A", "ARC", "ARC", "L", "L"}, 2},
        {"a filter without the second leg drops the fillet", true, true, &firstLeg, {"L"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the probe is switched on, so the count of each row starts at
        // zero.
        resetPainterProcessState();
        RenderDebugProbe::instance().setEnabled(true);
        LineDoc doc = base;
        doc.drawArcs = c.arcs;
        doc.drawStraights = c.straights;
        const SpyDrawTarget spy = draw(doc, {.filter = c.filter});
        std::vector<std::string> kinds;
        for (const SpyOp& op : withRole(spy, "stroke")) {
            for (const std::string& piece : piecesOf(*op.path))
                kinds.push_back(piece.substr(0, piece.find(' ')));
        }
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, c.kinds);
        // Whatever is drawn with the call's own paint arrives as one path. Several strokes would
        // paint overlaps twice, which shows with a translucent colour.
        EXPECT_LE(withRole(spy, "stroke").size(), 1u);
        if (c.kinds.empty()) {
            EXPECT_TRUE(spy.ops.empty());
        }
        EXPECT_EQ(RenderDebugProbe::instance().snapshot().segmentsDrawn, c.counted);
    }
}

TEST_F(LinePaths, CullingTouchesStraightsAndNodesOnly)
{
    // Stroke 4 at scale 2: straights keep 4 + 10 around them, nodes are visited within 14 of the rectangle
    // or when a leg, grown by 4 + 8, reaches it.
    const Rect cull{0, 0, 100, 100};
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::int64_t drawn, culled;
    };
    // The first two rows bracket the margin of 14: an end at -14.5 reaches -0.5 and misses the
    // left edge at 0, while one at -13.5 reaches 0.5 and overlaps it. Arcs and biarcs are drawn
    // without a test against the rectangle and count as drawn, however far away they lie.
    const Case cases[] = {
        {"straight beyond the margin", {straight({-30, 50}, {-14.5, 50})}, 0, 1},
        {"straight within the margin", {straight({-30, 50}, {-13.5, 50})}, 1, 0},
        {"straight across the rectangle", {straight({-500, 50}, {500, 50})}, 1, 0},
        {"arcs and biarcs far away are still drawn",
            {arc({500, 500}, {510, 510}, {500, 510}, false), biarc({600, 600}, {640, 620}, {1, 0}, {1, 0})}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetPainterProcessState();
        RenderDebugProbe::instance().setEnabled(true);
        LineDoc doc;
        doc.segments = c.segments;
        doc.scale = 2;
        const SpyDrawTarget spy = draw(doc, {.options = {.cullRect = cull}, .paint = strokePaint(4)});
        const auto snapshot = RenderDebugProbe::instance().snapshot();
        EXPECT_EQ(snapshot.segmentsDrawn, c.drawn);
        EXPECT_EQ(snapshot.segmentsCulled, c.culled);
    }
}

TEST_F(LinePaths, NodeCullingVisitsNodesNearTheRectangleOrWithALegReachingIt)
{
    const Rect cull{0, 0, 100, 100};
    struct Case {
        const char* name;
        Point node;
        Point farA, farB; // collinear through the node, so a visit adds two zero-length stubs
        bool visited;
    };
    // The vertical legs isolate the node rule: grown by 12, legs at x = -14 reach only -2 and legs
    // at x = 114 only 102, so neither touches the rectangle. In the last row the node is 40 away,
    // but the leg ending at -5 reaches 7 and causes the visit.
    const Case cases[] = {
        {"inside the rectangle grown by 28 px", {-13.9, 50}, {-13.9, 30}, {-13.9, 70}, true},
        {"on the grown left edge (inclusive)", {-14, 50}, {-14, 30}, {-14, 70}, true},
        {"on the grown right edge (exclusive), legs away", {114, 50}, {114, 30}, {114, 70}, false},
        {"outside, legs away", {-40, 50}, {-40, 30}, {-40, 70}, false},
        {"outside, a leg reaches in", {-40, 50}, {-80, 50}, {-5, 50}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDoc doc;
        doc.segments = {straight(c.farA, c.node), straight(c.node, c.farB)};
        doc.scale = 2;
        const SpyDrawTarget spy = draw(doc, {.options = {.cullRect = cull}, .paint = strokePaint(4)});
        // Both straights have distinct ends, so neither can match this text; what is counted are
        // the stubs alone. On the left edge the straights themselves are culled and the stubs must
        // still be there.
        const std::string stub = "L " + pt(c.node) + ">" + pt(c.node);
        std::size_t stubs = 0;
        for (const SpyOp& op : withRole(spy, "stroke")) {
            for (const std::string& piece : piecesOf(*op.path))
                stubs += piece == stub;
        }
        EXPECT_EQ(stubs, c.visited ? 2u : 0u);
    }
}

TEST_F(LinePaths, PrimitiveVisibilityIsAStrictOverlapWhereNaNPasses)
{
    const Rect r{0, 0, 10, 10};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Point a, b;
        double margin;
        bool visible;
    };
    // The margin widens the bounds of the two points, and touching isn't enough: -1 + 1 = 0 only
    // meets the left edge, while -1 + 1.01 overlaps it. Comparisons with NaN are false, so the NaN
    // rows fit a test that rejects what lies outside; one that accepts what lies inside would drop
    // them.
    const Case cases[] = {
        {{-5, 5}, {-1, 5}, 1, false}, // touches the left edge only
        {{-5, 5}, {-1, 5}, 1.01, true},
        {{11, 5}, {20, 5}, 1, false},
        {{11, 5}, {20, 5}, 1.5, true},
        {{5, -20}, {5, -3}, 2, false},
        {{5, 13}, {5, 20}, 2, false},
        {{-50, -50}, {50, 50}, 0, true}, // spans the rectangle
        {{nan, 5}, {20, 5}, 0, true},
        {{20, 20}, {30, 30}, nan, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_isPrimitiveVisible(c.a, c.b, r, c.margin), c.visible) << c.a << " " << c.b << " " << c.margin;
}

TEST_F(LinePaths, DraggedPiecesUseDocumentPositionsForLookupsAndPreviewsForGeometry)
{
    // The corner is looked up at the node's document position while the geometry follows the drag.
    const Point n{0, 0}, a{0, 10}, b{10, 0};
    LineDoc doc;
    doc.segments = {straight(a, n), straight(n, b)};
    doc.radii[JunctionKey::make(n, a, b)] = 5;
    doc.moving.insert(n);
    doc.dragOffset = {0, -10}; // n moves to (0, -10)
    // The cut of 5 is kept while the angle changes. From (0,-10) the legs now open at 45 degrees,
    // so the cuts fall at (0,-5) and at 5 × 0.7071 along the diagonal, (3.536,-6.464). The radius
    // that touches both is 5 × tan(22.5°) = 2.071.
    EXPECT_EQ(piecesOf(*withRole(draw(doc), "stroke").front().path),
        sorted({"L 0,10>0,-5", "L 3.536,-6.464>10,0", "A 0,-5>3.536,-6.464 r2.071 cw"}));
    // Without the preview offset nothing moves.
    EXPECT_EQ(piecesOf(*withRole(draw(doc, {.options = {.applyPreviewOffset = false}}), "stroke").front().path),
        sorted({"L 0,10>0,5", "L 5,0>10,0", "A 0,5>5,0 r5 cw"}));
}

TEST_F(LinePaths, DraggedArcIsSolvedAgainOrDrawnAsItsChord)
{
    const Point a{0, 0}, b{10, 10};
    struct Case {
        const char* name;
        std::vector<Point> moving;
        std::vector<std::string> ops;
    };
    // The arc leaves (0,0) vertically and arrives horizontally, which a circle can do only when
    // width and height are equal. Moving one end makes them 15 and 10, so the chord is drawn,
    // without the zero-length lines an arc carries.
    const Case cases[] = {
        {"still", {}, {"M 0,0", "L 0,0", "A 10,10 r10 ccw", "L 10,10"}},
        {"both ends moved alike: the same arc, moved", {a, b}, {"M 5,0", "L 5,0", "A 15,10 r10 ccw", "L 15,10"}},
        {"one end moved: no arc honours both tangents", {b}, {"M 0,0", "L 15,10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDoc doc;
        doc.segments = {arc(a, b, {10, 0}, false)};
        for (const Point& p : c.moving)
            doc.moving.insert(p);
        // The offset is set in every row, also in the one where nothing moves. It must act only on
        // positions listed as moving.
        doc.dragOffset = {5, 0};
        const SpyDrawTarget spy = draw(doc);
        EXPECT_EQ(strokeOps(spy), c.ops);
    }
}

TEST_F(LinePaths, DraggedBiarcIsMovedWhenBothEndsMoveAlikeElseSolvedAgain)
{
    const Point a{0, 0}, b{40, 20};
    // Builds and draws a document with this one biarc. The same helper makes the dragged curve and
    // the curve created at the target place, so the two can be compared text for text.
    auto biarcOps = [&](Point from, Point to, std::vector<Point> moving, Point offset) {
        LineDoc doc;
        doc.segments = {biarc(from, to, {1, 0}, {1, 0})};
        for (const Point& p : moving)
            doc.moving.insert(p);
        doc.dragOffset = offset;
        return strokeOps(draw(doc));
    };
    const auto still = biarcOps(a, b, {}, {});
    ASSERT_EQ(still.size(), 2u);
    // Moved alike: exactly the still shape, shifted.
    EXPECT_EQ(biarcOps(a, b, {a, b}, {5, 0}), biarcOps(a + Point(5, 0), b + Point(5, 0), {}, {}));
    // Guards the comparison above: if the offset were ignored on both sides, they could agree
    // without anything having moved.
    EXPECT_NE(biarcOps(a, b, {a, b}, {5, 0}), still);
    // One end moved: solved for the new ends.
    EXPECT_EQ(biarcOps(a, b, {b}, {5, 0}), biarcOps(a, b + Point(5, 0), {}, {}));
}

TEST_F(LinePaths, NodeStageIgnoresTheCandidatesButHonoursTheFilter)
{
    // A tile that holds only the first leg still draws the corner that reaches into it.
    const Point n{0, 0}, a{0, 10}, b{10, 0};
    LineDoc doc;
    doc.segments = {straight(a, n), straight(n, b)};
    doc.radii[JunctionKey::make(n, a, b)] = 5;
    // Groups name the segment indices that are candidates for a line and level. They limit which
    // straights are drawn but not which nodes are visited, so the fillet appears although index 1
    // is missing. A filter is stricter and drops a fillet when one of its legs is left out.
    SegmentsByLineZ onlyFirst;
    onlyFirst.set({1, 0}, {0});
    EXPECT_EQ(piecesOf(*withRole(draw(doc, {.groups = &onlyFirst}), "stroke").front().path),
        sorted({"L 0,10>0,5", "A 0,5>5,0 r5 cw"}));
    // Without any candidate at that level the corner is still drawn, and nothing else.
    SegmentsByLineZ otherLevel;
    otherLevel.set({1, 3}, {0, 1});
    const SpyDrawTarget spy = draw(doc, {.groups = &otherLevel});
    // No cap is expected, because caps come with candidate segments and this level has none.
    EXPECT_EQ(roles(spy), std::vector<std::string>{"stroke"});
    EXPECT_EQ(strokeOps(spy), (std::vector<std::string>{"M 0,5", "A 5,0 r5 cw"}));
}

TEST_F(LinePaths, StaleIndicesAreSkipped)
{
    // The cache and the groups were made for a longer list than the painter holds.
    const Point n{0, 0};
    LineDoc longer;
    longer.segments = {straight({-10, 0}, n), straight({0, 10}, n), straight(n, {10, 0})};
    longer.radii[JunctionKey::make(n, {-10, 0}, {10, 0})] = 5;
    const auto cache = buildLineRenderCache(longer.arcZ, longer.radii, longer.segments, longer.stubZ);
    // The copy keeps the corner entry but only segment 0. The draw is called directly below
    // because draw() would build the cache from the same document and the two could never
    // disagree.
    LineDoc shorter = longer;
    shorter.segments.resize(1);
    const CanvasPainter painter(shorter.inputs());
    SegmentsByLineZ groups;
    // Index 0 is the only one the painter can resolve; 1 and 2 are past its shortened list, and 99
    // and -1 fit neither list.
    groups.set({1, 0}, {0, 1, 2, 99, -1});
    SpyDrawTarget spy;
    _drawSegmentsForLine(painter, spy, 1, 0, *cache, strokePaint(), nullptr, &groups);
    EXPECT_EQ(roles(spy), (std::vector<std::string>{"stroke", "cap"}));
    // The trim from the corner entry still applies and ends the straight at -5, but the fillet's
    // other leg can't be resolved and is not drawn.
    EXPECT_EQ(strokeOps(spy), (std::vector<std::string>{"M -10,0", "L -5,0"}));
}

TEST_F(LinePaths, CustomPathCollectsTheGeometryAndDrawsNothing)
{
    const Point n{0, 0}, w{-20, 0}, e{20, 0}, s{0, 20};
    LineDoc doc;
    doc.segments = {straight(w, n), straight(n, e), straight(n, s)};
    doc.radii[JunctionKey::make(n, w, s)] = 5;
    DrawPath collected;
    // With a custom path the fragments are added in the order they are made and are not stitched.
    // That is why the fillet has its own move at the end, and neither strokes nor caps reach the
    // target.
    const SpyDrawTarget spy = draw(doc, {.options = {.customPath = &collected}});
    EXPECT_TRUE(spy.ops.empty());
    // The straights, the stubs of W (out to 5) and of E (zero length), then the fillet.
    EXPECT_EQ(opsOf(collected), (std::vector<std::string>{"M -20,0", "L -5,0", "M 0,0", "L 20,0", "M 0,5", "L 0,20",
                                    "M 0,0", "L -5,0", "M 0,0", "L 0,0", "M -5,0", "A 0,5 r5 cw"}));
}

TEST_F(LinePaths, CustomPathStubAddsNoMoveWhereThePathAlreadyStands)
{
    // Both straights end at the node, so both zero-length stubs start where the path stands.
    LineDoc doc;
    doc.segments = {straight({20, 0}, {0, 0}), straight({-20, 0}, {0, 0})};
    DrawPath collected;
    draw(doc, {.options = {.customPath = &collected}});
    // The second straight leaves the path at (0,0), so the stubs add just their lines. Where the
    // path stands elsewhere, as after a stub out to (-5,0), a move comes first.
    EXPECT_EQ(opsOf(collected), (std::vector<std::string>{"M 20,0", "L 0,0", "M -20,0", "L 0,0", "L 0,0", "L 0,0"}));
}

TEST_F(LinePaths, StubsFollowTheirOwnLevelAndVisibility)
{
    const Point w{-20, 0}, n{0, 0}, e{20, 0};
    struct Case {
        const char* name;
        StubZIndexMap stubZ;
        StubKeySet hidden;
        std::int64_t z;
        std::vector<std::string> roles;
    };
    // A stub travels with the stroke only while its partner is on the same level. Lifting E's stub
    // to 2 therefore turns W's into a separate butt piece at level 0, and level 2 holds nothing
    // but E's.
    const Case cases[] = {
        {"both stubs with the stroke", {}, {}, 0, {"stroke"}},
        {"E's stub lifted: W's stub is drawn apart, E's not at this level", {{StubKey{n, e}, 2}}, {}, 0,
            {"butt", "stroke"}},
        {"E's stub on its own level", {{StubKey{n, e}, 2}}, {}, 2, {"butt"}},
        {"a hidden stub is left out", {}, {StubKey{n, w}}, 0, {"stroke"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDoc doc;
        // Flat ends without an extension: no caps to tell apart from the stubs.
        doc.segments = {straight(w, n, {.startCap = CapStyle::flat}), straight(n, e, {.endCap = CapStyle::flat})};
        doc.stubZ = c.stubZ;
        doc.hiddenStubs = c.hidden;
        const SpyDrawTarget spy = draw(doc, {.z = c.z});
        EXPECT_EQ(roles(spy), c.roles);
        std::size_t stubs = 0;
        for (const SpyOp& op : spy.ops) {
            for (const std::string& piece : piecesOf(*op.path))
                stubs += piece == "L 0,0>0,0";
        }
        // Of the two stubs, one is lost at level 0 for each hidden or lifted key. At level 2 just
        // the lifted one remains.
        const std::size_t expected = c.z == 2 ? 1 : 2 - c.hidden.size() - c.stubZ.size();
        EXPECT_EQ(stubs, expected);
    }
}

namespace {

// The chaining as written: whole sweeps over the untaken fragments until one adds nothing.
DrawPath stitchBySweeps(const std::vector<DrawPath>& fragments)
{
    // A slow but plain reference for _stitchLineFragments. The order of the result matters as much
    // as the joins: chains start at the lowest untaken index, and any faster method has to pick
    // the same fragments in the same order.
    DrawPath result;
    std::vector<bool> taken(fragments.size(), false);
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (taken[i])
            continue;
        taken[i] = true;
        // A fragment without end points can't be joined to anything. It is added at its turn and
        // skipped when later chains look for partners.
        if (!fragments[i].firstPoint() || !fragments[i].currentPoint()) {
            result.addPath(fragments[i]);
            continue;
        }
        std::deque<std::size_t> chain{i};
        Point head = *fragments[i].firstPoint(), tail = *fragments[i].currentPoint();
        // The ends change during a sweep, so one pass isn't enough. With 0>1, 2>3 and 1>2 the
        // first sweep passes over 2>3, then takes 1>2; only the second sweep finds 2>3 fitting the
        // new tail.
        for (bool added = true; added;) {
            added = false;
            for (std::size_t j = 0; j < fragments.size(); ++j) {
                const DrawPath& f = fragments[j];
                if (taken[j] || !f.firstPoint() || !f.currentPoint())
                    continue;
                // The tail is tried before the head, so a fragment that fits both, such as 1>0
                // after 0>1, is appended. Swapping the tests would change the order of closed
                // chains.
                if (closeEnough(*f.firstPoint(), tail)) {
                    chain.push_back(j);
                    tail = *f.currentPoint();
                } else if (closeEnough(*f.currentPoint(), head)) {
                    chain.push_front(j);
                    head = *f.firstPoint();
                } else {
                    continue;
                }
                taken[j] = true;
                added = true;
            }
        }
        // addPath drops the move of a fragment that begins where the path stands, which makes the
        // chain one contour.
        for (std::size_t k : chain)
            result.addPath(fragments[k]);
    }
    return result;
}

DrawPath piece(Point a, Point b)
{
    DrawPath p;
    p.moveTo(a.x, a.y);
    p.lineTo(b.x, b.y);
    return p;
}

} // namespace

TEST_F(LinePaths, StitchingChainsFragmentsWithoutReversingThem)
{
    struct Case {
        const char* name;
        std::vector<DrawPath> fragments;
        std::vector<std::string> ops;
    };
    DrawPath empty;
    // In the third row 1.0099 lies 0.0099 from the end at 1 and joins, losing its own start point,
    // while 2.011 is 0.011 from 2 and begins a new contour.
    const Case cases[] = {
        {"appended and prepended", {piece({0, 0}, {1, 0}), piece({1, 0}, {2, 0}), piece({-1, 0}, {0, 0})},
            {"M -1,0", "L 0,0", "L 1,0", "L 2,0"}},
        {"one that fits only reversed starts its own chain", {piece({0, 0}, {1, 0}), piece({2, 0}, {1, 0})},
            {"M 0,0", "L 1,0", "M 2,0", "L 1,0"}},
        {"ends within 0.01 meet, farther ones do not",
            {piece({0, 0}, {1, 0}), piece({1.0099, 0}, {2, 0}), piece({2.011, 0}, {3, 0})},
            {"M 0,0", "L 1,0", "L 2,0", "M 2.011,0", "L 3,0"}},
        {"an empty fragment is passed through where it stands",
            {piece({5, 5}, {6, 5}), empty, piece({4, 5}, {5, 5})}, {"M 4,5", "L 5,5", "L 6,5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DrawPath stitched = _stitchLineFragments(c.fragments);
        EXPECT_EQ(opsOf(stitched), c.ops);
        // The texts round to thousandths, so the raw operations are compared with the reference as
        // well.
        EXPECT_EQ(stitched.ops(), stitchBySweeps(c.fragments).ops());
    }
}

TEST_F(LinePaths, StitchedArcsContinueTheContour)
{
    // A straight into a quarter circle: the arc is marked as continuing, so exports join it.
    DrawPath arcPiece;
    arcPiece.addArc({0, 0, 20, 20}, -std::numbers::pi / 2, std::numbers::pi / 2); // (10,0) to (20,10)
    // The arc is listed first and starts the chain; the straight ends at its start (10,0) and is
    // put in front. The trailing + shows the arc taken up into that contour.
    const DrawPath stitched = _stitchLineFragments({arcPiece, piece({0, 0}, {10, 0})});
    EXPECT_EQ(opsOf(stitched), (std::vector<std::string>{"M 0,0", "L 10,0", "ARC c10,10 r10 from4.712 sweep1.571 +"}));
}

TEST_F(LinePaths, StitchingEqualsTheSweepsOnGeneratedFragments)
{
    // The fixed seed makes a failing round repeatable with the same standard library; the mapping
    // done by the distribution is not fixed by the standard.
    std::mt19937 rng(77);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // The zeros make exact meetings frequent. The other offsets lie on both sides of the 0.01
    // tolerance, and two of them can combine to cross it, as 0.004 and -0.009 do with 0.013.
    const double jitters[] = {0, 0, 0, 0.004, -0.009, 0.0101, 0.02};
    auto point = [&] {
        // Only 6 × 3 = 18 grid places serve up to 40 fragments, so many ends coincide and the
        // choice between several partners is tested often.
        return Point(pick(6), pick(3)) + Point(jitters[pick(7)], jitters[pick(7)]);
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<DrawPath> fragments;
        const int count = 1 + pick(40);
        for (int k = 0; k < count; ++k) {
            const int kind = pick(12);
            if (kind == 0) {
                fragments.emplace_back();
            } else if (kind == 1) {
                DrawPath p;
                const Point c = point();
                // The radius is 1 and the arc starts and ends on an axis, so its ends fall one
                // grid step from the centre, where straight pieces can meet them.
                p.addArc({c.x - 1, c.y - 1, c.x + 1, c.y + 1}, pick(4) * std::numbers::pi / 2,
                    (pick(2) ? 1 : -1) * std::numbers::pi / 2);
                fragments.push_back(p);
            } else {
                const Point a = point();
                // About one straight in eight is forced to zero length, like a stub, and can fit a
                // chain's head and tail at once.
                fragments.push_back(piece(a, pick(8) == 0 ? a : point()));
            }
        }
        ASSERT_EQ(_stitchLineFragments(fragments).ops(), stitchBySweeps(fragments).ops());
    }
}

TEST_F(LinePaths, ALineBuiltOnceDrawsWhatEachPassBuildingItsOwnDraws)
{
    // One line at level 0 with a fillet, a T junction, a corner and a stub on another level, an arc, a biarc,
    // round and flat ends, and a dragged node; a little of it far outside the cull rectangle.
    const Point n{0, 0}, w{-40, 0}, e{40, 0}, s{0, 40}, far{900, 0};
    LineDoc doc;
    doc.segments = {
        straight(w, n, {.startCap = CapStyle::flat}),
        straight(n, e),
        straight(n, s, {.z = 1}),
        arc(e, {60, 20}, {40, 20}, true),
        biarc({60, 20}, {60, 60}, {0, 1}, {0, 1}),
        straight({60, 60}, {20, 60}),
        straight({20, 60}, far, {.endCap = CapStyle::flat}),
        straight(w, {-40, -40}),
    };
    doc.radii[JunctionKey::make(n, w, s)] = 8;
    doc.radii[JunctionKey::make(w, n, {-40, -40})] = 6;
    doc.stubZ.set(StubKey{n, e}, 1);
    doc.moving.insert(Point(-40, -40));
    doc.dragOffset = Point(3, -2);
    const CanvasPainterInputs in = doc.inputs();
    const CanvasPainter painter(in);
    const auto cache = buildLineRenderCache(doc.arcZ, doc.radii, doc.segments, doc.stubZ);
    const SegmentsByLineZ groups = groupSegmentsByLineZ(doc.segments, nullptr);
    // These are positions in the segment list above; 7 is the leg whose far end is being dragged.
    const InsertionOrderedSet<int> some{0, 1, 3, 6};
    const InsertionOrderedSet<int> moving{7};

    struct Pass {
        const char* name;
        Paint paint;
        const InsertionOrderedSet<int>* only = nullptr;
        LinePathOptions options{};
    };
    Paint clear = strokePaint(6);
    clear.blendMode = BlendMode::clear;
    const Rect cull(-60, -60, 100, 100);
    // Neighbouring passes differ in few inputs, such as width, filter, rectangle, caps or preview
    // offset. Reusing a stored path while overlooking one of these gives the wrong drawing, for
    // example caps of radius 7 from the casing in the stroke of width 10.
    const std::vector<Pass> passes = {
        {"casing", strokePaint(14), nullptr, {.cullRect = cull, .flatCapExtension = 2}},
        {"stroke", strokePaint(10), nullptr, {.cullRect = cull}},
        {"clear", clear, nullptr, {.cullRect = cull}},
        {"some segments", strokePaint(10), &some, {.cullRect = cull}},
        {"without the moving", strokePaint(10), nullptr, {.cullRect = cull, .excludedSegments = &moving}},
        {"no caps", strokePaint(10), nullptr, {.cullRect = cull, .suppressTerminusCaps = true}},
        {"a tight rectangle", strokePaint(10), nullptr, {.cullRect = Rect(-5, -5, 5, 5)}},
        {"no rectangle", strokePaint(4), nullptr, {}},
        {"at the old place", strokePaint(10), nullptr, {.cullRect = cull, .applyPreviewOffset = false}},
    };
    // Width, role and blend mode are added to the text because a reused path can be right while
    // the paint it is drawn with is not.
    auto describe = [](const SpyDrawTarget& spy) {
        std::vector<std::string> out;
        for (const SpyOp& op : spy.ops) {
            std::string line = op.describe();
            if (op.paint)
                line += " w" + num(op.paint->strokeWidth) + " " + roleOf(op) + (op.paint->blendMode == BlendMode::clear ? " clear" : "");
            if (op.path && op.path->records()) {
                for (const std::string& piece : opsOf(*op.path))
                    line += " " + piece;
            }
            out.push_back(line);
        }
        return out;
    };
    auto counts = []() {
        const RenderProbeSnapshot snap = RenderDebugProbe::instance().snapshot();
        return std::make_pair(snap.segmentsDrawn, snap.segmentsCulled);
    };
    RenderDebugProbe::instance().setEnabled(true);
    // One memo serves all passes in both rounds, so each pass meets entries made under other
    // options.
    LinePathMemo memo;
    // Twice through the passes: the second round draws every pass from what the first one built.
    for (int round = 0; round < 2; ++round) {
        for (const Pass& pass : passes) {
            RenderDebugProbe::instance().reset();
            SpyDrawTarget own;
            _drawSegmentsForLine(painter, own, 1, 0, *cache, pass.paint, pass.only, &groups, pass.options);
            const auto ownCounts = counts();
            RenderDebugProbe::instance().reset();
            // The options are copied so that the memo is the sole difference between the two
            // draws.
            LinePathOptions options = pass.options;
            options.memo = &memo;
            SpyDrawTarget built;
            _drawSegmentsForLine(painter, built, 1, 0, *cache, pass.paint, pass.only, &groups, options);
            // Two empty recordings would compare equal and prove nothing.
            EXPECT_FALSE(own.ops.empty()) << pass.name;
            EXPECT_EQ(describe(built), describe(own)) << pass.name << " round " << round;
            // Reusing built geometry must still report the segments drawn and culled, as if the
            // pass had done the work itself.
            EXPECT_EQ(counts(), ownCounts) << pass.name;
        }
    }
    RenderDebugProbe::instance().setEnabled(false);
}
