// The docking workspace in the running program at "/professional": the default layout around the map, a
// window's content kept through tab switches, strip drags and hiding, Settings floating from the Edit menu,
// and the same layout after a visit to another layout.

#include "editor_shared/editor_page_fixture.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/dock_drag_feedback.h"
#include "pages/professional/widgets/dock_tabs.h"
#include "pages/professional/widgets/floating_panel_window.h"
#include "pages/professional/widgets/professional_mode_shell.h"
#include "widgets/properties/properties_panel.h"

#include <QDir>
#include <QPointer>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace vel::test {
namespace {

ProfessionalModeShell* shellOf(EditorPageFixture& f) { return f.root.findChild<ProfessionalModeShell*>(); }

void saveGrab(EditorPageFixture& f, const char* name)
{
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    grabImage(f.root).save(QStringLiteral("/tmp/velloria-grabs/") + QLatin1String(name));
}

TEST(ProfessionalShellPage, TheDefaultLayoutAroundTheMap)
{
    EditorPageFixture f({1600, 1000}, "/professional");
    ASSERT_TRUE(f.showPastSplash({800, 500}));
    ProfessionalModeShell* shell = shellOf(f);
    ASSERT_TRUE(shell);
    DockLeafPane* left = shell->leafPane("leaf-left-0");
    DockLeafPane* right = shell->leafPane("leaf-right-0");
    DockLeafPane* bottom = shell->leafPane("leaf-bottom-0");
    ASSERT_TRUE(left && right && bottom);
    EXPECT_EQ(left->tabOrder(), (std::vector<std::string>{"tools", "lines"}));
    EXPECT_EQ(left->activeId(), "lines");
    EXPECT_EQ(right->tabOrder(), (std::vector<std::string>{"explorer", "properties"}));
    EXPECT_EQ(right->activeId(), "explorer");
    EXPECT_EQ(bottom->tabOrder(), (std::vector<std::string>{"output"}));
    // The map fills the middle of the workspace, over the bottom dock.
    QWidget* workspace = shell->workspace();
    const QRect canvas = shell->geometry().canvas.toRect();
    EXPECT_EQ(canvas.left(), 281);
    EXPECT_EQ(canvas.right() + 1, workspace->width() - 321);
    EXPECT_EQ(canvas.bottom() + 1, workspace->height() - 221);
    EXPECT_EQ(left->height(), workspace->height()) << "the side docks run the full height";
    saveGrab(f, "professional_default_layout.png");
}

TEST(ProfessionalShellPage, AWindowsContentSurvivesTabsStripsAndHiding)
{
    EditorPageFixture f({1600, 1000}, "/professional");
    ASSERT_TRUE(f.showPastSplash({800, 500}));
    ProfessionalModeShell* shell = shellOf(f);
    ProfessionalWindowManager& windows = f.app->windowManager();
    DockLeafPane* right = shell->leafPane("leaf-right-0");
    ASSERT_TRUE(right);
    click(*right->tab("properties"), {40, 15});
    const QPointer<QWidget> properties = shell->contentOf("properties");
    ASSERT_TRUE(properties && properties->findChild<PropertiesPanel*>());
    EXPECT_TRUE(properties->isVisible());
    click(*right->tab("explorer"), {40, 15});
    EXPECT_FALSE(properties->isVisible());
    click(*right->tab("properties"), {40, 15});
    // The right strip, dragged 100 px left, widens the right dock.
    QWidget* workspace = shell->workspace();
    const QPoint strip = workspace->mapTo(&f.root, QPoint(workspace->width() - 320, 300));
    QTest::mousePress(f.root.windowHandle(), Qt::LeftButton, {}, strip);
    QTest::mouseMove(f.root.windowHandle(), strip - QPoint(50, 0));
    QTest::mouseMove(f.root.windowHandle(), strip - QPoint(100, 0));
    QTest::mouseRelease(f.root.windowHandle(), Qt::LeftButton, {}, strip - QPoint(100, 0));
    EXPECT_EQ(windows.rightWidth(), 420);
    windows.togglePanelVisibility("properties");
    windows.togglePanelVisibility("properties");
    EXPECT_EQ(shell->contentOf("properties"), properties.data());
    EXPECT_TRUE(properties->isVisible());
}

TEST(ProfessionalShellPage, SettingsFloatsFromTheEditMenuAndTheLayoutOutlivesAVisitElsewhere)
{
    EditorPageFixture f({1600, 1000}, "/professional");
    ASSERT_TRUE(f.showPastSplash({800, 500}));
    ProfessionalWindowManager& windows = f.app->windowManager();
    f.page()->commands().buildEditorActions().onOpenSettings();
    QCoreApplication::processEvents();
    FloatingPanelWindow* frame = shellOf(f)->floatingWindow("settings");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(shellOf(f)->contentOf("settings"));
    saveGrab(f, "professional_settings_floating.png");

    windows.setLeftWidth(333);
    f.app->router().go("/standard");
    QCoreApplication::processEvents();
    EXPECT_FALSE(shellOf(f));
    f.app->router().go("/professional");
    QCoreApplication::processEvents();
    ProfessionalModeShell* shell = shellOf(f);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->leafPane("leaf-left-0")->width(), 333);
    EXPECT_TRUE(shell->floatingWindow("settings"));
}


// The user's road: Properties pulled out of its strip onto the left edge target, then onto the Lines strip
// first and third, then onto the lower zone of the Explorer body, and last let go in a ring.
TEST(ProfessionalShellPage, DraggingATabDocksItAtAnEdgeInAStripInAZoneOrNowhere)
{
    EditorPageFixture f({1600, 1000}, "/professional");
    ASSERT_TRUE(f.showPastSplash({800, 500}));
    ProfessionalModeShell* shell = shellOf(f);
    ASSERT_TRUE(shell);
    ProfessionalWindowManager& windows = f.app->windowManager();
    QWidget* workspace = shell->workspace();
    QWindow* window = f.root.windowHandle();
    const auto at = [&](double x, double y) { return workspace->mapTo(&f.root, QPointF(x, y).toPoint()); };
    const double w = workspace->width();
    const double h = workspace->height();
    // Presses the tab and pulls it 21 px down: it floats under the pointer.
    const auto pullOut = [&](const char* leafId, const char* panel) -> QPoint {
        DockLeafPane* pane = shell->leafPane(leafId);
        EXPECT_TRUE(pane && pane->tab(panel));
        if (!pane || !pane->tab(panel))
            return {};
        // On the tab's part that the pane does not cut off.
        DockTab* tab = pane->tab(panel);
        const int x = std::min(60, pane->width() - tab->x() - 10);
        const QPoint start = tab->mapTo(&f.root, QPoint(x, 15));
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, start + QPoint(0, 10));
        EXPECT_FALSE(windows.isPanelFloating(panel));
        QTest::mouseMove(window, start + QPoint(0, 21));
        EXPECT_TRUE(windows.isPanelFloating(panel));
        const QPoint local = workspace->mapFrom(&f.root, start + QPoint(0, 21));
        EXPECT_EQ(windows.panelById(panel)->floatingOffset, Point(local.x() - 24, local.y() - 16));
        return start + QPoint(0, 21);
    };
    const auto carry = [&](QPoint from, QPoint to) {
        QTest::mouseMove(window, (from + to) / 2);
        QTest::mouseMove(window, to);
    };
    const auto release = [&](QPoint to) { QTest::mouseRelease(window, Qt::LeftButton, {}, to); };

    // 1. To the left edge target: the left group, as wide as the window was.
    const double floatingWidth = windows.panelById("properties")->floatingSize.width;
    QPoint p = pullOut("leaf-right-0", "properties");
    const QPoint leftTarget = at(36, h / 2);
    carry(p, leftTarget);
    QTest::qWait(250);
    EXPECT_TRUE(shell->edgeTarget(ProfessionalDockSlot::left)->isVisible());
    saveGrab(f, "dock_drag_edge_target.png");
    release(leftTarget);
    EXPECT_FALSE(windows.isPanelFloating("properties"));
    EXPECT_EQ(windows.splitStateFor(ProfessionalDockSlot::left)->children[0].panelIds,
              (std::vector<std::string>{"tools", "lines", "properties"}));
    EXPECT_EQ(windows.leftWidth(), std::clamp(floatingWidth, 220.0, 420.0));
    QTest::qWait(250);
    EXPECT_FALSE(shell->edgeTarget(ProfessionalDockSlot::left)->isVisible()) << "slid out again";

    // 2. Onto the Lines strip, first left of x 162, then at x 10 + 152 × 2 + 1: the third place.
    p = pullOut("leaf-left-0", "properties");
    carry(p, at(100, 18));
    release(at(100, 18));
    EXPECT_EQ(windows.splitStateFor(ProfessionalDockSlot::left)->children[0].panelIds,
              (std::vector<std::string>{"properties", "tools", "lines"}));
    p = pullOut("leaf-left-0", "properties");
    const QPoint third = at(10 + 152 * 2 + 1, 18);
    carry(p, third);
    QTest::qWait(250);
    ASSERT_TRUE(shell->leafPane("leaf-left-0")->previewTab());
    EXPECT_TRUE(shell->leafPane("leaf-left-0")->previewTab()->isVisible());
    saveGrab(f, "dock_drag_virtual_tab.png");
    release(third);
    EXPECT_EQ(windows.splitStateFor(ProfessionalDockSlot::left)->children[0].panelIds,
              (std::vector<std::string>{"tools", "lines", "properties"}));

    // 3. Onto the lower zone of the Explorer body: a new group below it.
    p = pullOut("leaf-left-0", "properties");
    const double bodyTop = 34;
    const QPoint lower = at(w - 200, bodyTop + (h - bodyTop) * 0.8);
    ASSERT_LT(workspace->mapFrom(&f.root, lower).y(), h - 96) << "outside the bottom edge's reach";
    carry(p, lower);
    EXPECT_EQ(shell->dockHover().split, DockSplitDir::bottom);
    QTest::qWait(200);
    saveGrab(f, "dock_drag_split_zone.png");
    release(lower);
    const auto right = windows.splitStateFor(ProfessionalDockSlot::right);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->axis, DockAxis::vertical);
    ASSERT_EQ(right->children.size(), 2u);
    EXPECT_EQ(right->children[0].panelIds, std::vector<std::string>{"explorer"});
    EXPECT_EQ(right->children[1].panelIds, std::vector<std::string>{"properties"});

    // 4. Let go in the ring of the Explorer body, more than 96 px from the edges: floating, inside.
    const std::string newLeaf = right->children[1].id;
    p = pullOut(newLeaf.c_str(), "properties");
    const QRectF explorer = *dockLeafRect(shell->geometry(), "leaf-right-0");
    const QPoint ring = at(explorer.center().x(), explorer.top() + bodyTop + (explorer.height() - bodyTop) * 0.235);
    carry(p, ring);
    EXPECT_FALSE(shell->dockHover().split);
    release(ring);
    ASSERT_TRUE(windows.isPanelFloating("properties"));
    const ProfessionalPanel floating = *windows.panelById("properties");
    EXPECT_LE(floating.floatingOffset.x + floating.floatingSize.width, w);
    EXPECT_GE(floating.floatingOffset.x, 0);
    EXPECT_EQ(windows.splitStateFor(ProfessionalDockSlot::right)->children.size(), 1u);
}

} // namespace
} // namespace vel::test
