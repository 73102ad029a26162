// Info > Download and Install on the running editor page: the download dialog opens in an untitled pane
// and, with no release server answering, says so (grab saved); its close button closes it.

#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/hud/scene_stats_footer.h"
#include "editor_shared/menu_lookup.h"
#include "editor_shared/velloria_app.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/overlay.h"
#include "strale_ui/strale_app.h"
#include "update/download_install_dialog.h"
#include "update/update_check_service.h"
#include "strale_ui/pane_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

namespace vel {
namespace {

TEST(DownloadPage, TheInfoMenuOpensTheDownloadDialog)
{
    AuthProvider auth;
    StraleApp root{nullptr};
    root.resize(1280, 800);
    // Nobody listens on port 1: every lookup fails at once.
    auto app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                             test::offlinePlatform());
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* page = qobject_cast<EditorCoreState*>(root.page());
    page->closeSplash();
    const std::vector<AppMenuGroup> menu = page->buildMenuDefinition();
    const AppMenuAction* action = test::menuAction(menu, "Info", "Download and Install");
    ASSERT_TRUE(action);
    ASSERT_TRUE(action->onSelected);
    action->onSelected();
    auto* route = page->window()->findChild<PaneRoute*>();
    ASSERT_TRUE(route);
    auto* shell = qobject_cast<BlenderPaneShell*>(route->pane());
    ASSERT_TRUE(shell);
    auto* pane = qobject_cast<DownloadInstallPane*>(shell->content());
    ASSERT_TRUE(pane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->errorText().isEmpty(); }, 5000));
    EXPECT_EQ(pane->errorText(), "Couldn't reach the release server.");
    EXPECT_EQ(pane->fileText(), "-");
    // The pane grows with the error line.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->height() == pane->sizeHint().height(); }, 1000));
    QTest::qWait(250);
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    test::grabImage(root).save(QStringLiteral("/tmp/velloria-grabs/download_dialog_page.png"));
    QPointer<PaneRoute> open(route);
    test::click(*shell->closeButton(), shell->closeButton()->rect().center());
    EXPECT_TRUE(route->isClosing());
    app.reset();
    drainUiTasks();
}

} // namespace
} // namespace vel
