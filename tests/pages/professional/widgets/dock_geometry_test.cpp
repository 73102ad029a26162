/*
 * Checks the layout arithmetic of a three-slot dock workspace against exact pixel rectangles, then
 * the two rules that govern resizing. Most layout cases start from one default input, change a
 * slot or two and compute the geometry afresh, so they share no state. Splitter drags are checked
 * as a plain function of two flex values, a movement and an extent. The resize filter does hold
 * state, an overflow per window id and axis, so its calls form a sequence in which each expected
 * value depends on the ones before.
 */
#include "pages/professional/widgets/dock_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel {
namespace {

// Slot 0 is the left dock, 1 the right and 2 the bottom. Each holds one leaf of flex 1, so the
// leaf has no neighbour and the slot needs no splitter.
DockGeometryInput defaultLayout(QSizeF workspace = {1600, 900})
{
    DockGeometryInput in;
    in.workspace = workspace;
    in.docks[0] = {true, false, false, {{"leaf-left-0", 1.0}}};
    in.docks[1] = {true, false, false, {{"leaf-right-0", 1.0}}};
    in.docks[2] = {true, false, false, {{"leaf-bottom-0", 1.0}}};
    return in;
}

TEST(DockGeometry, TheDefaultLayoutAtSixteenHundredByNineHundred)
{
    const DockGeometry g = computeDockGeometry(defaultLayout());
    ASSERT_TRUE(g.docks[0] && g.docks[1] && g.docks[2]);
    EXPECT_EQ(g.docks[0]->pane, QRectF(0, 0, 280, 900));
    EXPECT_EQ(*g.docks[0]->divider, QRectF(280, 0, 1, 900));
    EXPECT_EQ(*g.docks[1]->divider, QRectF(1279, 0, 1, 900));
    EXPECT_EQ(g.docks[1]->pane, QRectF(1280, 0, 320, 900));
    // The canvas gets what is left over: 1600 − 280 − 320 − 2 divider pixels = 998 wide, and 900 −
    // 220 − 1 = 679 high.
    EXPECT_EQ(g.canvas, QRectF(281, 0, 998, 679));
    EXPECT_EQ(*g.docks[2]->divider, QRectF(281, 679, 998, 1));
    EXPECT_EQ(g.docks[2]->pane, QRectF(281, 680, 998, 220));
    ASSERT_EQ(g.strips.size(), 3u);
    // Strips are 8 px wide and reach past the 1 px divider on both sides: 276 to 284 around the
    // divider at 280. With a bottom dock the side strips stop at 680, where its pane starts.
    EXPECT_EQ(g.strips[0].rect, QRectF(276, 0, 8, 680));
    EXPECT_EQ(g.strips[1].rect, QRectF(1276, 0, 8, 680));
    EXPECT_EQ(g.strips[2].rect, QRectF(280, 676, 1000, 8));
}

TEST(DockGeometry, EmptySlotsTakeNoRoomAndHaveNoStrip)
{
    DockGeometryInput in = defaultLayout();
    in.docks[2] = {};
    DockGeometry g = computeDockGeometry(in);
    EXPECT_FALSE(g.docks[2]);
    EXPECT_EQ(g.canvas, QRectF(281, 0, 998, 900));
    ASSERT_EQ(g.strips.size(), 2u);
    EXPECT_EQ(g.strips[0].rect, QRectF(276, 0, 8, 900));

    in.docks[0] = {};
    g = computeDockGeometry(in);
    EXPECT_EQ(g.canvas, QRectF(0, 0, 1279, 900));
    ASSERT_EQ(g.strips.size(), 1u);
    // Strips are packed without gaps, so the slot is read from the strip and not from its index.
    EXPECT_EQ(g.strips[0].slot, 1);
}

TEST(DockGeometry, ACollapsedSlotKeepsItsPlaceAtZeroSizeWithoutDividerOrStrip)
{
    DockGeometryInput in = defaultLayout();
    in.docks[2].collapsed = true;
    const DockGeometry g = computeDockGeometry(in);
    ASSERT_TRUE(g.docks[2]);
    EXPECT_EQ(g.docks[2]->pane.height(), 0);
    EXPECT_FALSE(g.docks[2]->divider);
    EXPECT_EQ(g.canvas.height(), 900);
    EXPECT_EQ(g.strips.size(), 2u);
}

TEST(DockGeometry, ANarrowWindowNeverMakesTheCanvasNegative)
{
    // The side docks and dividers need 280 + 320 + 2 = 602 px and the bottom one 221, so each of
    // these sizes is too small on both axes.
    for (const QSizeF size : {QSizeF(300, 100), QSizeF(0, 0), QSizeF(600, 150)}) {
        const DockGeometry g = computeDockGeometry(defaultLayout(size));
        EXPECT_GE(g.canvas.width(), 0) << size.width();
        EXPECT_GE(g.canvas.height(), 0) << size.height();
    }
}

TEST(DockGeometry, GroupsShareTheirSlotByFlexWithSplittersBetween)
{
    DockGeometryInput in = defaultLayout();
    in.docks[0] = {true, false, false, {{"a", 1.0}, {"b", 3.0}}};
    DockGeometry g = computeDockGeometry(in);
    ASSERT_EQ(g.docks[0]->leaves.size(), 2u);
    // 900 − 4 px of splitter, one quarter and three quarters.
    EXPECT_DOUBLE_EQ(g.docks[0]->leaves[0].second.height(), 224);
    ASSERT_EQ(g.docks[0]->splitters.size(), 1u);
    EXPECT_EQ(g.docks[0]->splitters[0].rect, QRectF(0, 224, 280, 4));
    EXPECT_EQ(g.docks[0]->leaves[1].second, QRectF(0, 228, 280, 672));

    // The third flag lays the leaves side by side. Two splitters leave 320 − 8 = 312 px, 104 for
    // each leaf, and the last must still end exactly at the workspace edge.
    in.docks[1] = {true, false, true, {{"c", 1.0}, {"d", 1.0}, {"e", 1.0}}};
    g = computeDockGeometry(in);
    ASSERT_EQ(g.docks[1]->leaves.size(), 3u);
    EXPECT_DOUBLE_EQ(g.docks[1]->leaves[2].second.right(), 1600);
    EXPECT_TRUE(g.docks[1]->splitters[1].horizontal);
    EXPECT_EQ(g.docks[1]->splitters[1].extent, 320);
}

TEST(DockGeometry, FlexFactors)
{
    // Factors are thousandths clamped to 1..999999: 0.0004 gives 0.4 and is raised to 1. NaN and
    // infinity need a defined result too, as converting them to int has none in C++.
    const struct {
        double flex;
        int factor;
    } cases[] = {{1.0, 1000}, {0.0004, 1}, {0.05, 50}, {2.5, 2500}, {1e9, 999999}, {-3, 1},
                 {std::numeric_limits<double>::quiet_NaN(), 1}, {std::numeric_limits<double>::infinity(), 999999}};
    for (const auto& c : cases)
        EXPECT_EQ(dockFlexFactor(c.flex), c.factor) << c.flex;
}

TEST(DockGeometry, SplitterDragsKeepEightyPixelsAndThePairsTotal)
{
    // Equal flexes over 600 px are 300 px each. Moving by −500 would leave −200, so the first
    // stops at 80 px.
    const auto dragged = draggedLeafFlex(1, 1, -500, 600);
    ASSERT_TRUE(dragged);
    EXPECT_NEAR(dragged->first, 80.0 / 600 * 2, 1e-9);
    EXPECT_NEAR(dragged->second, 2 - 80.0 / 600 * 2, 1e-9);
    EXPECT_NEAR(draggedLeafFlex(1, 1, 150, 600)->first, 1.5, 1e-9);
    // A 140 px slot is too short for two groups of 80 px: the splitter does not move.
    EXPECT_FALSE(draggedLeafFlex(1, 1, 30, 140));
}

TEST(FloatingResizeHysteresis, AnEdgePastTheMinimumWaitsForThePointerToComeBack)
{
    FloatingResizeHysteresis h;
    // 230 wide, left edge 30 in: 10 of it resizes, 20 is overflow.
    EXPECT_EQ(h.filter("a", {230, 300}, {30, 0}, FloatingResizeEdge::left), QPointF(10, 0));
    EXPECT_EQ(h.overflowX("a"), 20);
    // 15 back: still at the minimum.
    EXPECT_EQ(h.filter("a", {220, 300}, {-15, 0}, FloatingResizeEdge::left), QPointF(0, 0));
    EXPECT_EQ(h.overflowX("a"), 5);
    // 10 more: 5 pays the overflow back, 5 grows the window.
    EXPECT_EQ(h.filter("a", {220, 300}, {-10, 0}, FloatingResizeEdge::left), QPointF(-5, 0));
    EXPECT_EQ(h.overflowX("a"), 0);

    // A right edge shrinks with negative movement; the axis it does not move passes through.
    EXPECT_EQ(h.filter("b", {220, 300}, {-40, 7}, FloatingResizeEdge::right), QPointF(0, 7));
    EXPECT_EQ(h.overflowX("b"), 40);
    EXPECT_EQ(h.overflowX("a"), 0) << "each window keeps its own overflow";
    // Bottom edge, height axis: 150 high, 30 up → 10 resizes, 20 overflow.
    EXPECT_EQ(h.filter("c", {300, 150}, {0, -30}, FloatingResizeEdge::bottomRight), QPointF(0, -10));
    EXPECT_EQ(h.overflowY("c"), 20);
    h.clear("c");
    EXPECT_EQ(h.overflowY("c"), 0);
}

} // namespace
} // namespace vel
