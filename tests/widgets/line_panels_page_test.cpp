// The lines and drawing panels on the running editor page: the tool bar's Lines cell opens the lines
// panel above the bar, whose width edit reaches the open map as one undo step; the line tool shows the
// drawing settings above the bar, whose rule buttons switch the process-wide snapping.

#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/velloria_app.h"
#include "history/command_engine.h"
#include "models/functions/snap_engine_v2.h"
#include "provider/map_data_state.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "widgets/draw_panel.h"
#include "widgets/lines_panel_v2.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace vel {
namespace {

struct PageFixture : test::EditorPageFixture {
    PageFixture() : EditorPageFixture({1200, 800}) {}
    void clickWhenReachable(Button* cell)
    {
        // The footer's hover card, if the pointer left it just now, closes first.
        const auto reaches = [&] {
            QWidget* hit = root.childAt(test::inWindow(*cell, cell->rect().center()));
            return hit == cell || cell->isAncestorOf(hit);
        };
        QTRY_VERIFY_WITH_TIMEOUT(reaches(), 3000);
        test::click(*cell, cell->rect().center());
        test::settle();
    }
};

bool above(const QWidget& upper, const QWidget& lower, const QWidget& window)
{
    return upper.mapTo(&window, QPoint(0, upper.height())).y() <= lower.mapTo(&window, QPoint()).y();
}

TEST(LinePanelsPage, TheToolBarOpensTheLinesPanelAndTheLineToolShowsTheDrawingSettings)
{
    PageFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();
    ASSERT_TRUE(page);
    page->closeSplash();
    QTest::qWait(1000);
    QTest::mouseMove(f.root.windowHandle(), QPoint(600, 300));
    test::settle();
    MobileOverlayStack* stack = page->mobileOverlayStack();
    ASSERT_TRUE(stack);
    MobileToolbar* bar = page->toolbar();
    ASSERT_TRUE(bar);

    // Lines: the panel slides open above the bar, showing the map's active line.
    auto* lines = qobject_cast<LinesPanelV2*>(stack->linesPanel());
    ASSERT_TRUE(lines);
    f.clickWhenReachable(bar->desktopRowCells().back());
    EXPECT_TRUE(page->mobileLinesOpen());
    QTest::qWait(400);
    ASSERT_TRUE(lines->isVisible());
    EXPECT_TRUE(above(*lines, *bar, f.root));
    MapDataProvider& map = f.app->mapData();
    ASSERT_FALSE(map.metroLines.empty());
    EXPECT_EQ(lines->nameField()->text(), QString::fromStdString(map.activeMetroLine()->name));
    const std::size_t before = f.app->history().events().size();
    QLineEdit* width = lines->widthField()->lineEdit();
    test::click(*width, width->rect().center());
    width->selectAll();
    QTest::keyClicks(width, "16");
    test::settle();
    EXPECT_EQ(map.activeMetroLine()->width, 16.0);
    EXPECT_EQ(f.app->history().events().size(), before + 1);
    QTest::qWait(100);
    test::grabImage(f.root).save(QStringLiteral("/tmp/h3_lines_page.png"));

    // Lines closed again, then the line tool: the drawing settings show above the bar.
    f.clickWhenReachable(bar->desktopRowCells().back());
    QTest::qWait(400);
    // The second cell is the line tool (a press on the active tool's cell turns it off).
    f.app->toolState().setActiveTool(MapTool::select);
    test::settle();
    EXPECT_FALSE(stack->drawPanel()->isVisible());
    f.clickWhenReachable(bar->desktopRowCells()[1]);
    EXPECT_EQ(f.app->toolState().activeTool(), MapTool::line);
    QTest::qWait(300);
    auto* draw = qobject_cast<DrawPanel*>(stack->drawPanel());
    ASSERT_TRUE(draw);
    ASSERT_TRUE(draw->isVisible());
    EXPECT_GT(draw->height(), 100);
    EXPECT_TRUE(above(*draw, *bar, f.root));
    const bool grid = snapV2Settings().gridSnap();
    f.clickWhenReachable(draw->ruleButton(DrawPanel::Rule::gridSnap));
    EXPECT_EQ(snapV2Settings().gridSnap(), !grid);
    QTest::mouseMove(f.root.windowHandle(), QPoint(900, 300));
    QTest::qWait(100);
    test::grabImage(f.root).save(QStringLiteral("/tmp/h3_draw_page.png"));
    // Put the process-wide switch back for the tests after this one.
    snapV2Settings().setGridSnap(grid);
}

} // namespace
} // namespace vel
