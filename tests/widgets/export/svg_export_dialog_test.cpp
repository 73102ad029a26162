/*
 * Tests the SVG options pane by itself, without the export flow around it. PaneFixture builds the
 * pane from an area, the render targets, a flag for reference images and an optional path, and
 * shows it as the page of a real window. The pane answers through a callback that appends to
 * results: options for Export, an empty optional for Cancel.
 */
#include "widgets/export/svg_export_dialog.h"

#include "models/canvas_objects/reference_image_object_data.h"
#include "platform/file_dialogs.h"
#include "rendering/export/export_test_objects.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "widgets/export/export_controls.h"

#include <QTest>

#include <gtest/gtest.h>

namespace vel {
namespace {

struct PaneFixture {
    StraleApp root{test::makeTheme()};
    FakeFileDialogs dialogs;
    std::vector<std::optional<SvgExportOptions>> results;
    SvgExportOptionsPane* pane = nullptr;

    PaneFixture(Rect area, std::vector<CanvasObjectPtr> targets, bool references, std::optional<QString> path)
    {
        pane = new SvgExportOptionsPane(area, std::move(targets), references, dialogs, std::move(path),
                                        [this](std::optional<SvgExportOptions> options) { results.push_back(std::move(options)); });
        root.setPage(pane);
        test::showWindow(root, {400, 500});
    }
};

TEST(SvgExportOptionsPane, RowsAndSizeFollowTheChosenArea)
{
    auto image = std::make_shared<ReferenceImageObjectData>();
    image->id = "img";
    // The rectangle is given by its edges: 622.4 − 10 = 612.4 and 320.6 − 20 = 300.6, shown
    // rounded to the nearest unit as 612 × 301.
    PaneFixture f(Rect(10, 20, 622.4, 320.6), {export_test::renderTarget("rt", Rect(0, 0, 30, 30), "North")}, true,
                  QStringLiteral("/tmp/map.svg"));
    EXPECT_EQ(f.pane->rowLabels(),
              (std::vector<QString>{"Export area", "Background", "Include reference images", "Size", "Save to"}));
    EXPECT_EQ(f.pane->sizeText(), QStringLiteral("612 × 301 units · vector, scalable"));
    EXPECT_EQ(f.pane->backgroundSelect()->shownLabel(), QStringLiteral("White"));
    test::saveGrab(f.root, "svg_export_pane.png");

    // Without targets or reference images their rows are left out, and without a path Export can't
    // be pressed.
    PaneFixture plain(Rect(0, 0, 10, 10), {}, false, std::nullopt);
    EXPECT_EQ(plain.pane->rowLabels(), (std::vector<QString>{"Background", "Size", "Save to"}));
    EXPECT_FALSE(plain.pane->footer()->confirmButton()->isActive());
}

TEST(SvgExportOptionsPane, ExportAndCancelReportTheChoice)
{
    PaneFixture f(Rect(0, 0, 100, 100), {export_test::renderTarget("rt", Rect(0, 0, 5, 5))}, true,
                  QStringLiteral("/tmp/out.svg"));
    // The pane only reports and doesn't close itself here, so one pane can take both presses and
    // results keeps them in order.
    Button* confirm = f.pane->footer()->confirmButton();
    test::click(*confirm, confirm->rect().center());
    Button* cancel = f.pane->footer()->cancelButton();
    test::click(*cancel, cancel->rect().center());
    ASSERT_EQ(f.results.size(), 2u);
    ASSERT_TRUE(f.results[0]);
    EXPECT_EQ(f.results[0]->background, "white");
    // The row is offered because the pane was told there are references, yet the choice starts
    // off. Likewise an untouched area gives no target id although a target is listed.
    EXPECT_FALSE(f.results[0]->includeReferenceImages);
    EXPECT_EQ(f.results[0]->renderTargetId, std::nullopt);
    EXPECT_EQ(f.results[0]->path, QStringLiteral("/tmp/out.svg"));
    EXPECT_FALSE(f.results[1]);
}

} // namespace
} // namespace vel
