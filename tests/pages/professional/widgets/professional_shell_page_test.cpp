// The docking workspace in the running program at "/professional": the default layout around the map, a
// window's content kept through tab switches, strip drags and hiding, Settings floating from the Edit menu,
// and the same layout after a visit to another layout.

#include "editor_shared/editor_page_fixture.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/dock_tabs.h"
#include "pages/professional/widgets/floating_panel_window.h"
#include "pages/professional/widgets/professional_mode_shell.h"
#include "widgets/properties/properties_panel.h"

#include <QDir>
#include <QPointer>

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

} // namespace
} // namespace vel::test
