/*
 * Checks how a dragged or resized box is pulled onto lines of nearby rectangles, with exact
 * positions and guide lines worked out by hand. The tests go from the settings object through the
 * two matchers, closestAxisMatch and equalSpacingMatch, to the move and resize calls that turn a
 * match into a new position or size plus guides. Tests that pass an AlignmentSwitches value are
 * independent of global state. The last test uses the overloads without that argument, which read
 * process-wide settings, so it has to put back what it changes before it ends.
 */
#include "models/functions/canvas_object_alignment.h"

#include "models/functions/geometry_printers.h"

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/functions/snap_engine_v2.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using Orientation = AlignmentGuideOrientation;
using Kind = AlignmentGuideKind;

// With these defaults edge and spacing snapping act and grid snapping does not; tests that need
// another mix change a copy of their own.
constexpr AlignmentSwitches kDefaults{};


// Anchor fractions of 0 put the position at the top-left corner, so a proposed position of (103,
// 50) reads directly as left 103 and top 50 in the numbers below.
CanvasObjectFrame topLeftAnchored(double w, double h) { return {{0, 0}, w, h, 0, 0, 0}; }

TEST(ObjectAlignmentSettingsTest, DefaultsAndEverySetterNotifies)
{
    // A local instance keeps these changes away from the process-wide settings that the last test
    // reads.
    ObjectAlignmentSettings settings;
    EXPECT_TRUE(settings.edgeSnap());
    EXPECT_TRUE(settings.spacingSnap());
    EXPECT_TRUE(settings.stationTargets());
    EXPECT_FALSE(settings.gridSnap());
    EXPECT_TRUE(settings.viewportOnly());

    int notified = 0;
    auto subscription = settings.addListener([&] { ++notified; });
    settings.setEdgeSnap(true); // unchanged values notify too
    settings.setSpacingSnap(false);
    settings.setStationTargets(false);
    settings.setGridSnap(true);
    settings.setViewportOnly(false);
    // Five setter calls give five notifications, although setEdgeSnap(true) repeats the value
    // already held.
    EXPECT_EQ(notified, 5);
    EXPECT_FALSE(settings.spacingSnap());
    EXPECT_TRUE(settings.gridSnap());
    // Both calls must yield the same object, since changes made through one call have to be seen
    // by later ones.
    EXPECT_EQ(&objectAlignmentSettings(), &objectAlignmentSettings());
}

TEST(AxisMatchTest, NearestLineWinsAndTiesKeepTheFirst)
{
    const std::vector<Rect> targets = {{0, 0, 100, 100}, {200, 0, 300, 100}};
    struct Case {
        std::vector<double> moving;
        std::optional<double> sticky;
        bool found;
        double delta;
        double line;
        double targetLeft;
    };
    // The delta is the target line minus the moving line, so 103 against 100 gives -3. In the
    // second case 55 to 50 and 105 to 100 are both 5 away, and the moving value listed first wins.
    // A sticky value has to lie near a real target line to count: 100.4 is 0.4 from 100 and widens
    // the reach to 12.8, while 99.4 is 0.6 away and leaves it at 8, too short for the distance of
    // 10.
    const Case cases[] = {
        {{103}, std::nullopt, true, -3, 100, 0},
        {{55, 105}, std::nullopt, true, -5, 50, 0},   // centre line, checked before the right edge
        {{150}, std::nullopt, false, 0, 0, 0},        // 50 from everything
        {{108}, std::nullopt, true, -8, 100, 0},      // the threshold itself counts
        {{108.01}, std::nullopt, false, 0, 0, 0},
        {{110}, 100.0, true, -10, 100, 0},            // held by the sticky line
        {{110}, 100.4, true, -10, 100, 0},            // the sticky line need only be within 0.5
        {{110}, 99.4, false, 0, 0, 0},
        {{150}, 100.0, false, 0, 0, 0},               // beyond even the sticky threshold
        {{196}, std::nullopt, true, 4, 200, 200},
    };
    for (const Case& c : cases) {
        // The normal threshold comes before the sticky one here, while snapCanvasObjectMove takes
        // the sticky 12.8 first and then 8. Both are plain numbers, so a swap would compile.
        const auto match = closestAxisMatch(c.moving, targets, rectXLines, 8, c.sticky, 12.8);
        ASSERT_EQ(match.has_value(), c.found) << c.moving[0];
        if (!match)
            continue;
        EXPECT_EQ(match->delta, c.delta) << c.moving[0];
        EXPECT_EQ(match->line, c.line) << c.moving[0];
        EXPECT_EQ(match->target.left, c.targetLeft) << c.moving[0];
    }
    // Two targets sharing a line: the first rectangle in the list owns the match.
    const auto shared = closestAxisMatch({2}, {{0, 0, 10, 10}, {0, 50, 30, 60}}, rectXLines, 8);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->target.top, 0);
}

TEST(AlignmentMoveTest, EdgeMatchesOnBothAxes)
{
    const Rect target{0, 0, 100, 100};
    const auto result = snapCanvasObjectMove({103, 50}, topLeftAnchored(40, 20), {target}, std::nullopt, std::nullopt,
        12.8, 8, kDefaults);
    EXPECT_EQ(result.position, Point(100, 50));
    // A guide spans the box and its target together. The horizontal one ends at 143, which is 103
    // + 40, so its extent comes from the dragged box before the x snap, not from the snapped one
    // ending at 140.
    EXPECT_EQ(result.guides, (std::vector<AlignmentGuide>{{Orientation::vertical, Kind::edge, 100, 0, 100, target},
                                 {Orientation::horizontal, Kind::edge, 50, 0, 143, target}}));
}

TEST(AlignmentMoveTest, EqualSpacingWhenNoEdgeIsNear)
{
    const Rect left{0, 0, 20, 20};
    const Rect right{100, 0, 120, 20};
    // Along x the closest edge lines are 28 apart (72 to 100), so spacing takes over: the gap from
    // 20 to 100 leaves 60 beside the 20 wide box, 30 per side, which puts its left at 50. Along y
    // the top at 3 is within 8 of the targets' top at 0, so an edge match decides that axis.
    const auto result = snapCanvasObjectMove({52, 3}, topLeftAnchored(20, 20), {left, right}, std::nullopt,
        std::nullopt, 12.8, 8, kDefaults);
    EXPECT_EQ(result.position, Point(50, 0));
    // Spacing guides run along the snapped box, 20 to 50 and 70 to 100, but sit at y 13, the
    // centre of the box before its y snap (3 + 10). The x axis's guides come before those of the y
    // axis.
    EXPECT_EQ(result.guides,
        (std::vector<AlignmentGuide>{{Orientation::horizontal, Kind::spacing, 13, 20, 50, left},
            {Orientation::horizontal, Kind::spacing, 13, 70, 100, right},
            {Orientation::horizontal, Kind::edge, 0, 0, 72, left}}));

    // Overlapping neither target across, nothing matches.
    const auto apart = snapCanvasObjectMove({52, 30}, topLeftAnchored(20, 20), {left, right}, std::nullopt,
        std::nullopt, 12.8, 8, kDefaults);
    EXPECT_EQ(apart.position, Point(52, 30));
    EXPECT_TRUE(apart.guides.empty());

    // With edge snapping off, spacing still works on both axes.
    AlignmentSwitches spacingOnly;
    spacingOnly.edgeSnap = false;
    // These two overlap the box across x but not across y, so they serve as neighbours for the
    // vertical spacing alone. The gap from -80 to 100 leaves 160 beside the box, 80 per side,
    // which puts its top at 0.
    const Rect top{40, -100, 80, -80};
    const Rect bottom{40, 100, 80, 120};
    const auto vertical = snapCanvasObjectMove({52, 3}, topLeftAnchored(20, 20), {left, right, top, bottom},
        std::nullopt, std::nullopt, 12.8, 8, spacingOnly);
    EXPECT_EQ(vertical.position, Point(50, 0));
    // Fatal on purpose: the indexing below would read past the end of a shorter list.
    ASSERT_EQ(vertical.guides.size(), 4u);
    EXPECT_EQ(vertical.guides[2], (AlignmentGuide{Orientation::vertical, Kind::spacing, 62, -80, 0, top}));
    EXPECT_EQ(vertical.guides[3], (AlignmentGuide{Orientation::vertical, Kind::spacing, 62, 20, 100, bottom}));
}

TEST(AlignmentMoveTest, SpacingNeedsRoomAndANeighbourOnEachSide)
{
    struct Case {
        std::vector<Rect> targets;
        double start;
        double end;
        std::optional<double> delta;
    };
    // In the first case the box at 52 to 72 has its centred place at 50, hence -2. The sixth case
    // tells the neighbours apart by its number: measuring from the rectangle that ends at 10 would
    // centre the box at 45 and give -7, also within the threshold of 8, so the expected -2 shows
    // that the one ending at 20 was used.
    const Case cases[] = {
        {{{0, 0, 20, 10}, {100, 0, 120, 10}}, 52, 72, -2},
        {{{0, 0, 20, 10}}, 52, 72, std::nullopt},                         // nothing after
        {{{0, 0, 20, 10}, {30, 0, 40, 10}}, 22, 42, std::nullopt},        // overlaps the second along
        {{{0, 0, 20, 10}, {35, 0, 50, 10}}, 20, 40, std::nullopt},        // no room: free < 0
        {{{0, 0, 20, 10}, {100, 0, 120, 10}}, 70, 90, std::nullopt},      // 20 away from the centred place
        {{{0, 0, 20, 10}, {-50, 0, 10, 10}, {100, 0, 120, 10}}, 52, 72, -2}, // the nearer neighbour before counts
        {{{0, 20, 20, 30}, {100, 0, 120, 10}}, 52, 72, std::nullopt},     // first only touches across
    };
    for (const Case& c : cases) {
        const auto match = equalSpacingMatch(true, c.targets, c.end, c.start, 20, 0, 8);
        ASSERT_EQ(match.has_value(), c.delta.has_value()) << c.start;
        if (match) {
            EXPECT_EQ(match->delta, *c.delta) << c.start;
        }
    }
}

TEST(AlignmentMoveTest, StickyLineHoldsWithTheLargerThreshold)
{
    const Rect target{0, 0, 100, 100};
    // The left edge at 110 is 10 from the line at 100: beyond the normal 8 but within the sticky
    // 12.8. The y of 300 is far from the target, so x alone can change.
    const auto held = snapCanvasObjectMove({110, 300}, topLeftAnchored(10, 10), {target}, 100.0, std::nullopt, 12.8,
        8, kDefaults);
    EXPECT_EQ(held.position, Point(100, 300));
    const auto free = snapCanvasObjectMove({110, 300}, topLeftAnchored(10, 10), {target}, std::nullopt, std::nullopt,
        12.8, 8, kDefaults);
    EXPECT_EQ(free.position, Point(110, 300));
}

TEST(AlignmentMoveTest, MasterSwitchAndGridSnap)
{
    AlignmentSwitches off;
    off.snapEnabled = false;
    off.gridSnap = true;
    const Rect target{0, 0, 100, 100};
    // Both an edge match (103 to 100) and a grid step (27 to 30) are on offer here, so an
    // unchanged position shows that the master switch overrules each of them.
    const auto untouched = snapCanvasObjectMove({103, 27}, topLeftAnchored(10, 10), {target}, std::nullopt,
        std::nullopt, 12.8, 8, off);
    EXPECT_EQ(untouched.position, Point(103, 27));
    EXPECT_TRUE(untouched.guides.empty());

    AlignmentSwitches grid;
    grid.gridSnap = true;
    // Without targets the grid decides: 13 goes to 10 and 27 to 30, and no guide is drawn for it.
    const auto snapped = snapCanvasObjectMove({13, 27}, topLeftAnchored(10, 10), {}, std::nullopt, std::nullopt,
        12.8, 8, grid);
    EXPECT_EQ(snapped.position, Point(10, 30));
    EXPECT_TRUE(snapped.guides.empty());
    const auto nearZero = snapCanvasObjectMove({-3, -4}, topLeftAnchored(10, 10), {}, std::nullopt, std::nullopt,
        12.8, 8, grid);
    // Rounding a small negative number can give -0.0, which compares equal to 0.0, so the sign bit
    // has to be tested on its own.
    EXPECT_FALSE(std::signbit(nearZero.position.x));
    EXPECT_FALSE(std::signbit(nearZero.position.y));

    const auto noTargets = snapCanvasObjectMove({13, 27}, topLeftAnchored(10, 10), {}, std::nullopt, std::nullopt,
        12.8, 8, kDefaults);
    EXPECT_EQ(noTargets.position, Point(13, 27));
}

TEST(AlignmentResizeTest, EdgeSnapsTheDraggedEdgeOntoTheLine)
{
    // The box as it was before the drag; its opposite edge stays fixed while the dragged one
    // moves.
    const auto before = topLeftAnchored(100, 50);
    const Rect target{0, 200, 150, 300};
    // Right edge dragged to 146: snaps to the target's right at 150.
    const auto right = snapCanvasObjectResizeEdge({{0, 0}, 146, 50}, 1, before, {target}, 8, kDefaults);
    EXPECT_EQ(right.resize, (CanvasObjectResizeResult{{0, 0}, 150, 50}));
    EXPECT_EQ(right.guides, (std::vector<AlignmentGuide>{{Orientation::vertical, Kind::edge, 150, 0, 300, target}}));

    // A line beyond the fixed edge flips the box to the far side, its dragged edge on the line.
    const Rect farLeft{-40, 0, -30, 10};
    // The dragged right edge at 4 is 34 from the line at -30, within the threshold of 40. The
    // fixed left edge stays at x 0, so the box now covers -30 to 0.
    const auto flipped = snapCanvasObjectResizeEdge({{0, 0}, 4, 50}, 1, before, {farLeft}, 40, kDefaults);
    EXPECT_EQ(flipped.resize, (CanvasObjectResizeResult{{-30, 0}, 30, 50}));

    // Bottom edge onto a top line.
    const Rect below{500, 80, 600, 90};
    const auto bottom = snapCanvasObjectResizeEdge({{0, 0}, 100, 75}, 2, before, {below}, 8, kDefaults);
    EXPECT_EQ(bottom.resize, (CanvasObjectResizeResult{{0, 0}, 100, 80}));
    EXPECT_EQ(bottom.guides,
        (std::vector<AlignmentGuide>{{Orientation::horizontal, Kind::edge, 80, 0, 600, below}}));
}

TEST(AlignmentResizeTest, CornerKeepsTheSideOfTheUnalignedCorner)
{
    const auto before = topLeftAnchored(100, 50);
    const Rect target{-30, -300, -10, -200};
    // Corner 2 dragged to (4, 4) (the minimum); the target's left line at -10 lies beyond the fixed corner.
    const auto result = snapCanvasObjectResizeCorner({{0, 0}, 4, 4}, 2, before, {target}, 16, kDefaults);
    // Unlike the edge resize above, the box does not flip. The distance from the fixed corner to
    // the line, 10, becomes the width, but the box stays on its own side and covers 0 to 10. The
    // guide is still drawn at -10.
    EXPECT_EQ(result.resize, (CanvasObjectResizeResult{{0, 0}, 10, 4}));
    ASSERT_EQ(result.guides.size(), 1u);
    EXPECT_EQ(result.guides[0], (AlignmentGuide{Orientation::vertical, Kind::edge, -10, -300, 4, target}));

    const Rect both{0, 0, 120, 70};
    // The two axes match separately: 117 goes to 120 and 66 to 70, giving one guide apiece.
    const auto snapped = snapCanvasObjectResizeCorner({{0, 0}, 117, 66}, 2, before, {both}, 8, kDefaults);
    EXPECT_EQ(snapped.resize, (CanvasObjectResizeResult{{0, 0}, 120, 70}));
    EXPECT_EQ(snapped.guides.size(), 2u);
}

TEST(AlignmentResizeTest, NoAlignmentWhenRotatedSwitchedOffOrWithoutTargets)
{
    const Rect target{0, 0, 150, 100};
    // The right edge at 146 is 4 from the target's right at 150, so it would snap if the
    // conditions below did not prevent it.
    const CanvasObjectResizeResult dragged{{0, 0}, 146, 50};
    auto rotated = topLeftAnchored(100, 50);
    // Even a rotation this small turns alignment off.
    rotated.rotation = 1e-9;
    AlignmentSwitches noEdges;
    noEdges.edgeSnap = false;
    AlignmentSwitches off;
    off.snapEnabled = false;

    // The vectors are spelled out so that the four tuples have one type, which the braced list in
    // a range-for needs.
    for (const auto& [object, targets, switches] :
        {std::tuple{rotated, std::vector<Rect>{target}, kDefaults},
            std::tuple{topLeftAnchored(100, 50), std::vector<Rect>{}, kDefaults},
            std::tuple{topLeftAnchored(100, 50), std::vector<Rect>{target}, noEdges},
            std::tuple{topLeftAnchored(100, 50), std::vector<Rect>{target}, off}}) {
        const auto edge = snapCanvasObjectResizeEdge(dragged, 1, object, targets, 8, switches);
        EXPECT_EQ(edge.resize, dragged);
        EXPECT_TRUE(edge.guides.empty());
        const auto corner = snapCanvasObjectResizeCorner(dragged, 2, object, targets, 8, switches);
        EXPECT_EQ(corner.resize, dragged);
        EXPECT_TRUE(corner.guides.empty());
    }
}

// The record overloads read the process-wide switches; each case restores them.
TEST(AlignmentGlobalSwitchesTest, RecordOverloadsObeyTheCurrentSettings)
{
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->width = 10;
    box->height = 10;
    box->anchorX = 0;
    box->anchorY = 0;
    const std::vector<Rect> targets = {{0, 0, 100, 100}};
    // No switches are passed, so each call of the lambda picks up the global settings of that
    // moment.
    auto move = [&] { return snapCanvasObjectMove({103, 27}, *box, targets, std::nullopt, std::nullopt, 12.8, 8); };

    EXPECT_EQ(move().position, Point(100, 27));

    // The y result is the telling one: 27 has no edge line within 8 and now goes to the grid at
    // 30, while x ends at 100 by either route.
    objectAlignmentSettings().setGridSnap(true);
    EXPECT_EQ(move().position, Point(100, 30));
    snapV2Settings().setEnabled(false);
    EXPECT_EQ(move().position, Point(103, 27));
    // Restored before the next step. The checks in this test are EXPECT, which carries on after a
    // failure; an ASSERT here could return early and leave changed settings to later tests in the
    // same process.
    snapV2Settings().setEnabled(true);
    objectAlignmentSettings().setGridSnap(false);

    objectAlignmentSettings().setEdgeSnap(false);
    const auto resized = snapCanvasObjectResizeEdge({{0, 0}, 96, 10}, 1, *box, targets, 8);
    EXPECT_EQ(resized.resize, (CanvasObjectResizeResult{{0, 0}, 96, 10}));
    // Puts the switch back and lets the corner call show that it acts again: 96 and 97 both go to
    // 100.
    objectAlignmentSettings().setEdgeSnap(true);
    EXPECT_EQ(snapCanvasObjectResizeCorner({{0, 0}, 96, 97}, 2, *box, targets, 8).resize,
        (CanvasObjectResizeResult{{0, 0}, 100, 100}));
}

} // namespace
} // namespace vel
