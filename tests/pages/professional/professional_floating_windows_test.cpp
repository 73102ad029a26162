/*
 * Checks how a floating window is clamped, resized and moved, using the Settings window, whose
 * smallest size here is 220 by 140. Each case starts from a layout record that places the window,
 * makes a change through the manager and compares the resulting rectangle. Most also count
 * notifications, since listeners should hear of a real change once and of an unchanged rectangle
 * not at all.
 */
#include "layout_fixture.h"

#include <gtest/gtest.h>

namespace vel::test {
namespace {

using Edge = FloatingResizeEdge;

// The manager with the Settings window floating at the given rectangle.
std::unique_ptr<LayoutFixture> floatingAt(double x, double y, double w, double h)
{
    // The rectangle goes in through the stored record, so no earlier move or resize affects the
    // starting state or the notification count. std::to_string writes six decimals, which is exact
    // for the whole numbers used here.
    const std::string record = R"({"panels":[{"id":"settings","visible":true,"isFloating":true,"floatingOffsetX":)" +
                               std::to_string(x) + R"(,"floatingOffsetY":)" + std::to_string(y) +
                               R"(,"floatingSizeW":)" + std::to_string(w) + R"(,"floatingSizeH":)" + std::to_string(h) +
                               "}]}";
    // On the heap, because the store's functions hold the fixture's address.
    return std::make_unique<LayoutFixture>(json::parse(record));
}

// Compared exactly, without a tolerance, so the cases keep to whole numbers.
struct Rect4 {
    double x, y, w, h;
    friend bool operator==(const Rect4&, const Rect4&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Rect4& r)
    {
        return os << "(" << r.x << ", " << r.y << ") " << r.w << " x " << r.h;
    }
};

Rect4 rectOf(LayoutFixture& f)
{
    const ProfessionalPanel p = f.panel("settings");
    return {p.floatingOffset.x, p.floatingOffset.y, p.floatingSize.width, p.floatingSize.height};
}

TEST(FloatingWindows, ClampingBringsAWindowInsideTheWorkspace)
{
    struct Case {
        const char* name;
        Rect4 start;
        PanelSize workspace;
        Rect4 expected;
    };
    // The furthest left edge is the workspace width less the window's: 1000 - 320 = 680. A window
    // larger than the workspace goes to the origin and shrinks, but not below its minimum, so a
    // 200 wide workspace still gives a 220 wide window that sticks out by 20.
    for (const Case& c : {
             Case{"fits: moves in", {900, 10, 320, 260}, {1000, 800}, {680, 10, 320, 260}},
             Case{"too big: pinned and shrunk", {50, 50, 500, 400}, {400, 300}, {0, 0, 400, 300}},
             Case{"narrower than the minimum", {50, 10, 320, 260}, {200, 800}, {0, 10, 220, 260}},
             Case{"already inside", {10, 10, 320, 260}, {1000, 800}, {10, 10, 320, 260}},
         }) {
        auto f = floatingAt(c.start.x, c.start.y, c.start.w, c.start.h);
        f->m().clampFloatingPanelToBounds("settings", c.workspace);
        EXPECT_EQ(rectOf(*f), c.expected) << c.name;
        if (c.start == c.expected) {
            EXPECT_EQ(f->notifications, 0) << c.name;
        }
    }
}

TEST(FloatingWindows, ResizingKeepsTheMinimumAndTheWorkspace)
{
    struct Case {
        const char* name;
        Rect4 start;
        Edge edge;
        Point movement;
        PanelSize workspace;
        Rect4 expected;
    };
    // The side opposite the dragged one stays put. Dragging the left side of a window from 100 to
    // 420 can bring it to 420 - 220 = 200 at most, and the top of one from 100 to 360 to 360 - 140
    // = 220. Rightwards and downwards the workspace is the limit: 1200 - 100 = 1100 wide and 800 -
    // 100 = 700 high.
    for (const Case& c : {
             Case{"left side stops at the origin", {30, 100, 320, 260}, Edge::left, {-50, 0}, {1200, 800}, {0, 100, 350, 260}},
             Case{"left side stops at the minimum", {100, 100, 320, 260}, Edge::left, {500, 0}, {1200, 800}, {200, 100, 220, 260}},
             Case{"bottom-right stops at the workspace", {100, 100, 320, 260}, Edge::bottomRight, {1000, 1000}, {1200, 800},
                  {100, 100, 1100, 700}},
             Case{"top-left both ways", {100, 100, 320, 260}, Edge::topLeft, {-20, 30}, {1200, 800}, {80, 130, 340, 230}},
             Case{"right side never below the minimum", {100, 100, 320, 260}, Edge::right, {-500, 0}, {1200, 800},
                  {100, 100, 220, 260}},
             Case{"top side stops at the minimum", {100, 100, 320, 260}, Edge::top, {0, 500}, {1200, 800}, {100, 220, 320, 140}},
             // Centred in a window narrower than the minimum: the right side lies 210 px from the origin, so a
             // left resize has no room and leaves that axis alone; the top still moves.
             Case{"no room for the left side", {-110, -80, 320, 260}, Edge::topLeft, {10, 10}, {100, 100}, {-110, 0, 320, 180}},
             Case{"no room for the top side", {10, -50, 320, 180}, Edge::top, {0, 30}, {1200, 800}, {10, -50, 320, 180}},
         }) {
        auto f = floatingAt(c.start.x, c.start.y, c.start.w, c.start.h);
        f->m().resizeFloatingPanelBy(c.workspace, c.movement, c.edge, "settings");
        EXPECT_EQ(rectOf(*f), c.expected) << c.name;
        // A corner that changes both axes still notifies once, and a resize without room on its
        // axis stays silent.
        EXPECT_EQ(f->notifications, c.start == c.expected ? 0 : 1) << c.name;
    }

    // A zero movement of any edge of a window inside the workspace changes nothing and says nothing.
    auto f = floatingAt(100, 100, 320, 260);
    // All eight edges act on the same window, so even a small drift from one of them would remain
    // and show in the final rectangle.
    for (const Edge edge : {Edge::left, Edge::right, Edge::top, Edge::bottom, Edge::topLeft, Edge::topRight,
                            Edge::bottomLeft, Edge::bottomRight})
        f->m().resizeFloatingPanelBy({1200, 800}, {0, 0}, edge, "settings");
    EXPECT_EQ(rectOf(*f), (Rect4{100, 100, 320, 260}));
    EXPECT_EQ(f->notifications, 0);
}

TEST(FloatingWindows, ADragMayLeaveTheWorkspaceUntilItEnds)
{
    auto f = floatingAt(100, 100, 320, 260);
    f->m().moveFloatingPanelBy("settings", {-300, 900});
    // Moving by a distance knows no workspace, so the window may lie wholly outside it: 100 - 300
    // = -200 and 100 + 900 = 1000.
    EXPECT_EQ(rectOf(*f), (Rect4{-200, 1000, 320, 260}));
    f->m().clampFloatingPanelToBounds("settings", {1200, 800});
    // The clamp at the end of the drag brings it back to 0 and 800 - 260 = 540.
    EXPECT_EQ(rectOf(*f), (Rect4{0, 540, 320, 260}));
    f->notifications = 0;
    // Given a workspace, the move clamps at once: x stops at 1200 - 320 = 880 and y at 0.
    f->m().moveFloatingPanelTo("settings", {5000, -5}, PanelSize{1200, 800});
    EXPECT_EQ(rectOf(*f), (Rect4{880, 0, 320, 260}));
    f->m().moveFloatingPanelTo("settings", {880, 0});
    // The second move went to where the window already was, so only the first one counts.
    EXPECT_EQ(f->notifications, 1);
    // Docking and hiding keep the rectangle for the next time it floats.
    f->m().redockPanelToSlot("settings", ProfessionalDockSlot::right);
    f->m().undockPanel("settings", {880, 0});
    EXPECT_EQ(rectOf(*f), (Rect4{880, 0, 320, 260}));
}

} // namespace
} // namespace vel::test
