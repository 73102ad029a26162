/*
 * Checks the geometry that decides where a dragged panel would land: near which workspace edge, on
 * which target square, in which split zone of a group's body, and at which place in a tab strip.
 * The first tests pass plain sizes and points picked on both sides of each boundary. The last one
 * computes a full dock layout and looks points up in its strips and bodies.
 */
#include "pages/professional/widgets/dock_drop_targets.h"

#include <gtest/gtest.h>

#include <limits>

namespace vel {
namespace {

using Slot = ProfessionalDockSlot;

// One pointer position with both expected answers. A row with near false must have no target,
// since the target is looked up only for points near an edge.
struct EdgeCase {
    QPointF p;
    bool near;
    std::optional<Slot> target;
};

TEST(DockDropTargets, EdgesAndTargetSquaresOfATwelveHundredByEightHundredWorkspace)
{
    const QSizeF s(1200, 800);
    const std::vector<EdgeCase> cases{
        {{96, 400}, true, std::nullopt},     // the reach includes 96
        {{97, 400}, false, std::nullopt},
        {{1104, 400}, true, std::nullopt},   // W − 96
        {{1103, 400}, false, std::nullopt},
        {{600, 704}, true, std::nullopt},    // H − 96
        {{600, 703}, false, std::nullopt},
        {{600, 0}, false, std::nullopt},     // the top edge has no dock
        {{-1, 400}, false, std::nullopt},    // outside the workspace
        {{1201, 400}, false, std::nullopt},
        {{600, 801}, false, std::nullopt},
        {{0, 0}, true, std::nullopt},        // the corner belongs to the left edge
        // Squares include their left and top edges only.
        {{10, 374}, true, Slot::left},
        {{61.9, 425.9}, true, Slot::left},
        {{62, 400}, true, std::nullopt},
        {{36, 426}, true, std::nullopt},
        {{9.9, 400}, true, std::nullopt},
        {{1138, 374}, true, Slot::right},
        {{1190, 400}, true, std::nullopt},
        {{574, 738}, true, Slot::bottom},
        {{626, 760}, true, std::nullopt},
        {{600, 790}, true, std::nullopt},
        {{600, 737.9}, true, std::nullopt},
    };
    for (const EdgeCase& c : cases) {
        EXPECT_EQ(isNearDockEdge(c.p, s), c.near) << c.p.x() << "," << c.p.y();
        // The shell asks for a target only near an edge; the squares all lie there.
        EXPECT_EQ(c.near ? dockTargetAt(c.p, s) : std::nullopt, c.target) << c.p.x() << "," << c.p.y();
    }
    // Squares are 52 wide, lie 10 in from their edge and are centred along it. On the left, y is
    // (800 − 52) / 2 = 374; on the right, x is 1200 − 10 − 52 = 1138; at the bottom, y is 800 − 10
    // − 52 = 738.
    EXPECT_EQ(dockTargetSquare(Slot::left, s), QRectF(10, 374, 52, 52));
    EXPECT_EQ(dockTargetSquare(Slot::right, s), QRectF(1138, 374, 52, 52));
    EXPECT_EQ(dockTargetSquare(Slot::bottom, s), QRectF(574, 738, 52, 52));
}

TEST(DockDropTargets, SplitZonesOfAFourHundredByThreeHundredBody)
{
    const QSizeF body(400, 300);
    // The outer zones take 22 % on each side and the centre runs from 25 % to 75 %, with a gap
    // between that gives no zone. For a height of 300 the top ends at 66 and the centre starts at
    // 75; for a width of 400 the left ends at 88 and the right starts at 312. Top and bottom win
    // over left and right.
    const std::vector<std::pair<QPointF, std::optional<DockSplitDir>>> cases{
        {{200, 65}, DockSplitDir::top},
        {{200, 66}, std::nullopt}, // on the 22 % line: neither top nor yet centre
        {{200, 74}, std::nullopt},
        {{200, 75}, DockSplitDir::center},
        {{50, 50}, DockSplitDir::top}, // corners go to top and bottom
        {{390, 290}, DockSplitDir::bottom},
        {{200, 235}, DockSplitDir::bottom},
        {{200, 150}, DockSplitDir::center},
        {{315, 150}, DockSplitDir::right},
        {{310, 150}, std::nullopt},
        {{300, 150}, DockSplitDir::center},
        {{87, 150}, DockSplitDir::left},
        {{95, 150}, std::nullopt},
        {{0, 150}, DockSplitDir::left},   // edges belong to the body
        {{400, 300}, DockSplitDir::bottom},
        {{-1, 150}, std::nullopt},
        {{401, 150}, std::nullopt},
    };
    for (const auto& [p, dir] : cases)
        EXPECT_EQ(splitZoneAt(p, body), dir) << p.x() << "," << p.y();
    // With no width the point would still lie within the top 22 % of the height, so an empty body
    // has to be ruled out first.
    EXPECT_EQ(splitZoneAt({0, 0}, {0, 300}), std::nullopt) << "a body with no room";
}

TEST(DockDropTargets, TabPlacesAlongAStrip)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Each row is x, the highest index allowed, and the result. Tabs start at 10 and are 152
    // apart: x = 315 gives (315 − 10) / 152 = 2.0, index 2, and 161.9 is still index 0. Results
    // are held between 0 and the highest index. NaN and infinity need care because converting them
    // to int is undefined in C++.
    const std::vector<std::tuple<double, int, int>> cases{
        {10 + 152 * 2 + 1, 3, 2}, {161.9, 3, 0}, {162, 3, 1}, {-500, 3, 0}, {5000, 3, 3},
        {5000, 0, 0}, {nan, 3, 0}, {inf, 3, 3}, {-inf, 3, 0},
    };
    for (const auto& [x, last, index] : cases)
        EXPECT_EQ(dockTabIndexAt(x, last), index) << x << " of " << last;
}

// The hover tests walk the rectangles the shell placed its tab groups at.
TEST(DockDropTargets, StripAndBodyBoxesOfTheLaidOutGroups)
{
    DockGeometryInput in;
    in.workspace = {1600, 900};
    in.docks[0] = {true, false, false, {{"l0", 1.0}, {"l1", 1.0}}};
    in.docks[1] = {true, true, false, {}}; // collapsed: nothing to hover
    in.docks[2] = {true, false, true, {{"b0", 1.0}}};
    const DockGeometry g = computeDockGeometry(in);
    const QRectF l1 = *dockLeafRect(g, "l1");
    // Two groups of equal flex share the height of 900 with a gap of 4: (900 − 4) / 2 = 448 each,
    // so the second starts at 448 + 4 = 452.
    EXPECT_EQ(l1, QRectF(0, 452, 280, 448));

    // Turns a miss into "-", so that hits and misses compare as plain strings.
    const auto strip = [&](QPointF p) -> std::string {
        const auto hit = dockStripAt(g, p);
        return hit ? *hit->leafId : std::string("-");
    };
    EXPECT_EQ(strip({0, 0}), "l0");
    EXPECT_EQ(strip({280, 35}), "l0") << "edges included";
    EXPECT_EQ(strip({140, 35.5}), "-");
    EXPECT_EQ(strip({140, 452 + 20}), "l1");
    EXPECT_EQ(strip({281, 20}), "-") << "the canvas";
    EXPECT_EQ(strip({700, 680}), "b0");
    EXPECT_EQ(dockStripAt(g, {700, 680})->slot, ProfessionalDockSlot::bottom);

    // Body boxes start at y 34 of the group; l0's body is 280 × 414.
    const auto split = dockSplitAt(g, {140, 34 + 50});
    // The result is dereferenced below, so a miss has to end the test here.
    ASSERT_TRUE(split);
    EXPECT_EQ(*split->leaf.leafId, "l0");
    // 50 down a body of 414 is above the 22 % line at about 91, hence top; 207 in the next check
    // is exactly half, hence centre.
    EXPECT_EQ(split->dir, DockSplitDir::top);
    EXPECT_EQ(dockSplitAt(g, {140, 34 + 207})->dir, DockSplitDir::center);
    // x = 270 of 280 is past the right zone's start at 78 %, about 218. The y is measured from the
    // second group's top at 452.
    EXPECT_EQ(dockSplitAt(g, {270, 452 + 34 + 207})->dir, DockSplitDir::right);
    EXPECT_EQ(*dockSplitAt(g, {270, 452 + 34 + 207})->leaf.leafId, "l1");
    EXPECT_FALSE(dockSplitAt(g, {800, 300})) << "the canvas has no zones";
    EXPECT_FALSE(dockLeafRect(g, "gone"));
}

} // namespace
} // namespace vel
