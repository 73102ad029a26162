/*
 * Takes one PNG export from the File menu to the decoded picture. HOME is redirected to a
 * temporary folder before the page is built, the options pane gets a small resolution and is
 * confirmed, and the progress pane is followed to Done. Panes appear while the event loop runs, so
 * the test polls for the top one and casts its content to the type expected next.
 */
#include "editor_shared/editor_page_fixture.h"

#include "strale_ui/app_menu.h"
#include "strale_ui/button.h"
#include "strale_ui/overlay.h"
#include "strale_ui/text_field.h"
#include "widgets/export/export_controls.h"
#include "widgets/export/png_export_dialog.h"
#include "widgets/pane_dialog.h"

#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vel {
namespace {

// The action under the group path, looking into sub-groups.
const AppMenuAction* nestedAction(const std::vector<AppMenuItem>& items, const std::vector<QString>& path, std::size_t at)
{
    // Goes down one label per call and compares actions only at the last one. The first group that
    // matches decides the result, even when nothing is found inside it. The pointer returned
    // belongs to `items`.
    for (const AppMenuItem& item : items) {
        if (at + 1 == path.size()) {
            if (const auto* action = item.as<AppMenuAction>(); action && action->label == path[at])
                return action;
        } else if (const auto* group = item.as<AppMenuGroup>(); group && group->label == path[at]) {
            return nestedAction(group->children, path, at + 1);
        }
    }
    return nullptr;
}

// HOME for the duration of a test.
struct HomeFolder {
    QTemporaryDir dir;
    // Initialised before the constructor body runs, so it keeps the HOME that the destructor puts
    // back.
    QByteArray previous = qgetenv("HOME");
    HomeFolder()
    {
        QDir(dir.path()).mkpath(QStringLiteral("Documents"));
        qputenv("HOME", dir.path().toLocal8Bit());
    }
    ~HomeFolder() { qputenv("HOME", previous); }
};

TEST(ExportPngPageTest, FileExportPngWritesTheMapToDocuments)
{
    // Comes before the fixture so that the redirected HOME covers the page's whole life.
    HomeFolder home;
    test::EditorPageFixture f;
    ASSERT_TRUE(f.showPastSplash({600, 400}));
    EditorCoreState* page = f.page();
    // Stays in scope for the whole test, since `png` points into it.
    std::vector<AppMenuItem> items;
    for (const AppMenuGroup& group : page->buildMenuDefinition())
        items.emplace_back(group);
    const AppMenuAction* png = nestedAction(items, {"File", "Export", "PNG"}, 0);
    ASSERT_TRUE(png);
    ASSERT_TRUE(png->onSelected) << "the entry is disabled";
    png->onSelected();

    // The newest pane still open over the window.
    const auto top = [&]() -> PaneRoute* {
        // The last route in findChildren's order that is not closing; null when there is none.
        PaneRoute* open = nullptr;
        for (PaneRoute* route : page->window()->findChildren<PaneRoute*>()) {
            if (!route->isClosing())
                open = route;
        }
        return open;
    };
    PngExportOptionsPane* pane = nullptr;
    // `pane` is set at each poll, so once this assertion holds it is the options pane now on top.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        PaneRoute* route = top();
        pane = route ? qobject_cast<PngExportOptionsPane*>(route->content()) : nullptr;
        return pane != nullptr;
    }, 3000));
    const QString expected = home.dir.path() + "/Documents/map.png";
    EXPECT_EQ(pane->path(), expected);
    // A small picture of the default canvas: 300 cells at 4 pixels each.
    QLineEdit* resolution = pane->resolutionField()->textField()->lineEdit();
    // With the old text selected, the typed 4 replaces it.
    resolution->setFocus();
    resolution->selectAll();
    QTest::keyClicks(resolution, QStringLiteral("4"));
    QTest::keyClick(resolution, Qt::Key_Return);
    EXPECT_EQ(pane->dimensionsText(), QStringLiteral("1200 × 1200 px"));
    Button* confirm = pane->footer()->confirmButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isVisible(); }, 1000));
    test::click(*confirm, confirm->rect().center());

    ExportProgressBody* body = nullptr;
    // The first polls may still find the options pane, for which the cast gives null. Past this
    // assertion `body` cannot be null.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        PaneRoute* route = top();
        body = route ? qobject_cast<ExportProgressBody*>(route->content()) : nullptr;
        return body && body->messageText() == QStringLiteral("Done");
    }, 30000));
    EXPECT_EQ(body->percentText(), QStringLiteral("100%"));
    // The bar's last step animates for 150 ms.
    QTest::qWait(200);
    test::saveGrab(f.root, "png_export_page_done.png");
    QImageReader reader(expected);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(1200, 1200));
    test::click(*body->closeButton(), body->closeButton()->rect().center());
    // A route that is closing no longer counts, so its closing animation need not have ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return top() == nullptr; }, 2000));
}

} // namespace
} // namespace vel
