/*
 * Drives the application window from a test: the canvas helpers send mouse events, runMenu calls a
 * menu action directly, and the helpers that act end by settling, so the next check sees the
 * result. Page, workspace, canvas and document are looked up on each call, not cached. The drawing
 * helpers change the shared snap settings and the active tool, and finish by setting snapping on
 * and the select tool, whatever was set before.
 */
#pragma once

// The start layout at "/" on the real window, past the splash, with helpers to reach the sidebar's tabs
// and to draw on the canvas with real clicks.

#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"
#include "models/functions/snap_engine_v2.h"
#include "pages/blender/blender_editor.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "provider/tool_state.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/theme/kit_fonts.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <gtest/gtest.h>

#include <QTest>

namespace vel::test {

struct BlenderSidebarPage {
    EditorPageFixture f{{1600, 1000}, "/"};
    // Initialised after f, which it uses, so the two must stay in this order.
    bool ready = f.showPastSplash({800, 500});

    EditorCoreState* page() const { return f.page(); }
    BlenderWorkspace* workspace() const { return page()->findChild<BlenderWorkspace*>(); }
    MapCanvas* canvas() const { return page()->canvas(); }
    EditorDocument& doc() const { return f.app->document(); }

    void showTab(BlenderWorkspace::Tab tab)
    {
        QWidget* button = workspace()->tabButton(tab);
        click(*button, button->rect().center());
        settle();
    }
    void clickCanvas(QPoint at, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseMove(canvas(), at);
        QTest::mouseClick(canvas(), Qt::LeftButton, modifiers, at);
        settle();
    }
    // Straight segments along the points with the line tool and the active line, snapping off.
    void drawPath(const std::vector<QPoint>& points)
    {
        snapV2Settings().setEnabled(false);
        f.app->toolState().setActiveTool(MapTool::line);
        // Each pair of neighbours is drawn by two clicks, so three points give two segments and
        // the middle point is clicked twice. The bound is written i + 1 < size because size - 1
        // would wrap round on an empty list.
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            clickCanvas(points[i]);
            QTest::mouseMove(canvas(), (points[i] + points[i + 1]) / 2);
            clickCanvas(points[i + 1]);
        }
        f.app->toolState().setActiveTool(MapTool::select);
        snapV2Settings().setEnabled(true);
        settle();
    }
    void placeStation(QPoint at)
    {
        snapV2Settings().setEnabled(false);
        f.app->toolState().setActiveTool(MapTool::station);
        clickCanvas(at);
        f.app->toolState().setActiveTool(MapTool::select);
        snapV2Settings().setEnabled(true);
        settle();
    }
    void runMenu(const char* group, const char* label)
    {
        const std::vector<AppMenuGroup> menu = page()->buildMenuDefinition();
        const AppMenuAction* action = menuAction(menu, group, label);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(action && action->onSelected) << label;
        action->onSelected();
        settle();
    }
    void undo()
    {
        page()->setFocus();
        QTest::keyClick(page(), Qt::Key_Z, Qt::ControlModifier);
        settle();
    }
};

} // namespace vel::test
