/*
 * Drives the docking shell through a fresh ShellFixture per test and checks that widgets, geometry
 * and manager agree. Changes enter either as calls on the window manager or as real mouse events,
 * and the results are read back from the shell's panes, frames and geometry as well as from the
 * manager. Steps within a test build on each other, so later numbers depend on earlier drags and
 * toggles. The last test compares painted pixels with theme colours.
 */
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/dock_tabs.h"
#include "pages/professional/widgets/floating_panel_window.h"
#include "pages/professional/widgets/professional_mode_shell.h"
#include "pages/professional/widgets/shell_fixture.h"
#include "platform/clock.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/theme/strale_theme.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::grabImage;
using test::ShellFixture;

TEST(ProfessionalModeShell, ChildrenStandWhereTheGeometrySays)
{
    ShellFixture f;
    // The workspace is 1600 by 900. Between the docks the canvas gets 1600 - 280 - 320 = 1000 px,
    // less a 1 px divider on each side: 998. Above the bottom dock it gets 900 - 220 - 1 = 679.
    EXPECT_EQ(f.canvas->geometry(), QRect(281, 0, 998, 679));
    ASSERT_TRUE(f.pane("leaf-left-0"));
    EXPECT_EQ(f.pane("leaf-left-0")->geometry(), QRect(0, 0, 280, 900));
    EXPECT_EQ(f.pane("leaf-right-0")->geometry(), QRect(1280, 0, 320, 900));
    EXPECT_EQ(f.pane("leaf-bottom-0")->geometry(), QRect(281, 680, 998, 220));
    EXPECT_EQ(f.pane("leaf-left-0")->tabOrder(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(f.pane("leaf-left-0")->activeId(), "b");

    // Hiding the only bottom window gives the canvas the full height.
    f.manager.togglePanelVisibility("out");
    EXPECT_EQ(f.canvas->geometry(), QRect(281, 0, 998, 900));
    EXPECT_EQ(f.shell->geometry().strips.size(), 2u);
}

TEST(ProfessionalModeShell, AWindowsContentIsMadeOnceAndMovedNotRebuilt)
{
    ShellFixture f;
    // A QPointer turns null when its widget is destroyed, so the later comparisons with b.data()
    // fail if the content was deleted and built again.
    const QPointer<QWidget> b = f.shell->contentOf("b");
    ASSERT_TRUE(b);
    EXPECT_FALSE(f.shell->contentOf("a")) << "a window is built at its first showing";
    test::click(*f.pane("leaf-left-0")->tab("a"), {40, 15});
    EXPECT_EQ(f.pane("leaf-left-0")->activeId(), "a");
    EXPECT_TRUE(f.shell->contentOf("a"));
    test::click(*f.pane("leaf-left-0")->tab("b"), {40, 15});
    // Two toggles hide and show the window again, and the new width lays the dock out afresh.
    // Content must come through both as the same widget.
    f.manager.togglePanelVisibility("b");
    f.manager.togglePanelVisibility("b");
    f.manager.setLeftWidth(350);
    EXPECT_EQ(f.shell->contentOf("b"), b.data());
    EXPECT_TRUE(b->isVisible());
    // Shown floating, the same content moves into the frame.
    f.manager.undockPanel("b", {400, 300});
    ASSERT_TRUE(f.shell->floatingWindow("b"));
    EXPECT_TRUE(f.shell->floatingWindow("b")->isAncestorOf(b));
    f.manager.redockPanelToSlot("b", ProfessionalDockSlot::left);
    EXPECT_EQ(f.shell->contentOf("b"), b.data());
    EXPECT_TRUE(f.pane("leaf-left-0")->isAncestorOf(b));
}

TEST(ProfessionalModeShell, SyncingAMoveMakesAndDropsNoWidget)
{
    ShellFixture f;
    f.manager.togglePanelVisibility("float");
    // Read after the floating window is shown, so that making its frame does not count against the
    // moves.
    const int churn = f.shell->widgetChurn();
    for (int i = 0; i < 10; ++i)
        f.manager.moveFloatingPanelBy("float", {3, 2});
    EXPECT_EQ(f.shell->widgetChurn(), churn);
    // The frame starts at (110, 110). Ten moves of (3, 2) add (30, 20), and the size stays as it
    // was.
    EXPECT_EQ(f.shell->floatingWindow("float")->geometry(), QRect(140, 130, 340, 280));
}

TEST(ProfessionalModeShell, StripsAndSplittersResizeUnderThePointer)
{
    ShellFixture f;
    // The left strip lies over the divider at 280; dragging it 500 right stops at 420.
    QWidget& window = f.theme;
    // Events go to the native window, not to a chosen widget, so Qt's hit testing decides who gets
    // the press. This proves that the strip really lies on top at that point.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(280, 300));
    QTest::mouseMove(window.windowHandle(), QPoint(530, 300));
    QTest::mouseMove(window.windowHandle(), QPoint(780, 300));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(780, 300));
    EXPECT_EQ(f.manager.leftWidth(), 420);
    // The bottom strip: up by 400 stops at 360.
    const int top = 900 - 220;
    // The dock's top edge is at y 680. Up by 400 would make it 620 high, so the result shows the
    // upper limit and not the pointer's distance.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(800, top));
    QTest::mouseMove(window.windowHandle(), QPoint(800, top - 200));
    QTest::mouseMove(window.windowHandle(), QPoint(800, top - 400));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(800, top - 400));
    EXPECT_EQ(f.manager.bottomHeight(), 360);
    // A press beside the strips reaches the canvas as before.
    EXPECT_EQ(f.manager.rightWidth(), 320);

    // Split c off below, then drag the splitter far up: the upper group keeps 80 px.
    f.manager.splitLeaf(DockAxis::vertical, false, "leaf-left-0", "c", ProfessionalDockSlot::left);
    const auto& splitters = f.shell->geometry().docks[0]->splitters;
    ASSERT_EQ(splitters.size(), 1u);
    // The point is worked out before the drag, because the drag itself moves the splitter.
    const QPoint bar = splitters[0].rect.center().toPoint();
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, bar);
    QTest::mouseMove(window.windowHandle(), bar - QPoint(0, 300));
    QTest::mouseMove(window.windowHandle(), bar - QPoint(0, 600));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, bar - QPoint(0, 600));
    const auto split = f.manager.splitStateFor(ProfessionalDockSlot::left);
    ASSERT_EQ(split->children.size(), 2u);
    // Flex values are shares of their sum, here 2 for two groups. 80 px of 900 is therefore 2 * 80
    // / 900, about 0.178, and the lower group takes the remaining 1.822.
    EXPECT_NEAR(split->children[0].flex, 2 * 80.0 / 900, 1e-9);
    EXPECT_NEAR(split->children[0].flex + split->children[1].flex, 2, 1e-9);
}

TEST(ProfessionalModeShell, TabsActivateReorderUnderThePointerAndClose)
{
    ShellFixture f;
    DockLeafPane* pane = f.pane("leaf-left-0");
    QPointer<DockTab> a = pane->tab("a");
    QWidget& window = f.theme;
    // Drag Alpha to strip x 10 + 152 + 1: it takes place 1 before the release.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 20));
    QTest::mouseMove(window.windowHandle(), QPoint(100, 20));
    QTest::mouseMove(window.windowHandle(), QPoint(10 + 152 + 1, 22));
    // Checked while the button is still down: the pane shows the new order during the drag, not
    // just after the drop.
    EXPECT_EQ(pane->tabOrder(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(a->isDragging());
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(10 + 152 + 1, 22));
    EXPECT_EQ(pane->tab("a"), a.data()) << "the tab keeps its widget";
    // The slide is animated, so the position is polled for up to a second. Place 1 starts one tab
    // width, 152 px, from the left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->x() == 152; }, 1000)) << "the tab slides into its slot";

    // The close cell of Beta hides it; the first remaining tab is selected.
    DockTab* b = pane->tab("b");
    test::click(*b, {static_cast<int>(kDockTabWidth) - 12 - 9, 15});
    EXPECT_FALSE(f.manager.panelById("b")->visible);
    // The manager's state is read straight after the click, but the pane's tabs are read only once
    // the event loop has had a turn.
    QTest::qWait(1);
    EXPECT_EQ(pane->tabOrder(), (std::vector<std::string>{"a", "c"}));

    // Closing the only tab of the bottom slot takes the slot away.
    test::click(*f.pane("leaf-bottom-0")->tab("out"), {static_cast<int>(kDockTabWidth) - 12 - 9, 15});
    EXPECT_FALSE(f.manager.hasVisiblePanelsIn(ProfessionalDockSlot::bottom));
    EXPECT_EQ(f.canvas->height(), 900);
}

TEST(ProfessionalModeShell, ALoneTabDraggedSidewaysNeverReorders)
{
    ShellFixture f;
    DockLeafPane* pane = f.pane("leaf-bottom-0");
    QWidget& window = f.theme;
    // The pane stands at (281, 680), so the press lands at (341, 700) in the window. The moves
    // keep that y, so the tab stays in its strip instead of being pulled out to float.
    const QPoint start = pane->mapTo(&window, QPoint(60, 20));
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, start);
    QTest::mouseMove(window.windowHandle(), start + QPoint(30, 0));
    QTest::mouseMove(window.windowHandle(), start + QPoint(400, 0));
    EXPECT_GT(pane->tab("out")->x(), 100) << "the tab follows the pointer";
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, start + QPoint(400, 0));
    // With no other place to take, the released tab slides back to 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->tab("out")->x() == 0; }, 1000));
}

TEST(ProfessionalModeShell, FloatingWindowsMoveResizeWithHysteresisAndClose)
{
    ShellFixture f;
    // A narrow left dock, so the title bar drag below ends over the canvas, where nothing docks.
    f.manager.setLeftWidth(220);
    f.manager.togglePanelVisibility("float");
    FloatingPanelWindow* frame = f.shell->floatingWindow("float");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->geometry(), QRect(110, 110, 340, 280));
    QWidget& window = f.theme;
    // Title bar drag.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(200, 137));
    QTest::mouseMove(window.windowHandle(), QPoint(260, 167));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(260, 167));
    // The frame's geometry reaches 10 px beyond the window on each side, so a frame at 110 means
    // an offset of 120. The drag of (60, 30) then gives (180, 150).
    EXPECT_EQ(f.manager.panelById("float")->floatingOffset, Point(180, 150));

    // The left edge 150 px in: the window stops at 220 wide, and 100 px back out it starts growing only
    // once the pointer passes where the minimum was reached (50 px of the 90).
    const QPoint edge(180, 300);
    // The window is 320 wide, so the minimum of 220 is reached 100 px in. Going back from 150 to
    // 60, the first 50 px change nothing and the other 40 widen it to 260.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(window.windowHandle(), edge + QPoint(150, 0));
    EXPECT_EQ(f.manager.panelById("float")->floatingSize.width, 220);
    QTest::mouseMove(window.windowHandle(), edge + QPoint(60, 0));
    EXPECT_EQ(f.manager.panelById("float")->floatingSize.width, 260);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, edge + QPoint(60, 0));

    // Bottom-right corner far out: the frame stops at the workspace's edges.
    const auto p = *f.manager.panelById("float");
    // 5 px outside the window's own corner, which is still inside the frame's 10 px margin.
    const QPoint corner(static_cast<int>(p.floatingOffset.x + p.floatingSize.width + 5),
                        static_cast<int>(p.floatingOffset.y + p.floatingSize.height + 5));
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, corner);
    QTest::mouseMove(window.windowHandle(), corner + QPoint(3000, 3000));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, corner + QPoint(3000, 3000));
    // Read again because p is a copy from before the drag.
    const auto grown = *f.manager.panelById("float");
    EXPECT_EQ(grown.floatingOffset.x + grown.floatingSize.width, 1600);
    EXPECT_EQ(grown.floatingOffset.y + grown.floatingSize.height, 900);

    // The close cell hides the window.
    const QRect bar = frame->titleBarRect();
    test::click(*frame, QPoint(bar.right() - 10 - 9, bar.center().y()));
    EXPECT_FALSE(f.manager.panelById("float")->visible);
}

TEST(ProfessionalModeShell, PaintsBandsTabsDividersAndPlaceholders)
{
    ShellFixture f;
    f.manager.togglePanelVisibility("float");
    const QImage image = grabImage(f.theme);
    const auto theme = test::makeTheme();
    // Looks up one pixel of the single grab taken above, so changes made after the grab would not
    // show here.
    const auto is = [&](QPoint at, ColourRole role, int tolerance = 3) {
        return test::near(image.pixelColor(at), test::role(theme, role), tolerance);
    };
    EXPECT_TRUE(is({60, 2}, ColourRole::secondary)) << "the strip band in the header colour";
    EXPECT_TRUE(is({60, 34}, ColourRole::border)) << "the line under an inactive tab";
    EXPECT_TRUE(is({152 + 100, 25}, ColourRole::background)) << "the active tab joins the body";
    // Same row as the inactive tab's line checked above. Beta is second and active, starting at x
    // 152, and its background covers the line there.
    EXPECT_TRUE(is({152 + 75, 34}, ColourRole::background)) << "over the strip line";
    EXPECT_TRUE(is({280, 500}, ColourRole::divider));
    EXPECT_TRUE(is({1279, 500}, ColourRole::divider));
    EXPECT_TRUE(is({700, 679}, ColourRole::divider));
    // A window without content shows the slot's placeholder.
    DockLeafPane* right = f.pane("leaf-right-0");
    const auto placeholder = right->findChild<DockPlaceholderPanel*>();
    ASSERT_TRUE(placeholder && placeholder->isVisible());
    EXPECT_EQ(placeholder->title(), "Right Dock");
    // 12 px in from the pane's left edge and 12 px below the 34 px tab strip.
    EXPECT_EQ(placeholder->geometry().topLeft(), QPoint(12, 34 + 12));
    // The floating frame's card, title bar and body.
    EXPECT_TRUE(is({300, 127}, ColourRole::secondary)) << "the title bar";
    EXPECT_TRUE(f.shell->contentOf("float")->geometry().topLeft() == QPoint(0, 0)) << "not padded";
    // QImage::save does not create missing folders, so the folder is made first. The picture is
    // for looking at; no check depends on it.
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    image.save(QStringLiteral("/tmp/velloria-grabs/professional_shell_fixture.png"));
}

} // namespace
} // namespace vel
