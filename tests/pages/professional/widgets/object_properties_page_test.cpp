// The object inspector in the running program at route "/": the lower sidebar panel beside the canvas.
// A box inserted and clicked on the canvas shows there, and a typed opacity is one command.

#include "pages/professional/widgets/object_properties_panel.h"

#include "editor_shared/editor_page_fixture.h"
#include "history/editor_document.h"
#include "json/format_double.h"
#include "provider/map_data_fixtures.h"
#include "provider/tool_state.h"
#include "editor_shared/editor_actions.h"
#include "strale_ui/editor_chrome.h"
#include "strale_ui/panel.h"
#include "strale_ui/text_field.h"
#include "strale_ui/theme/kit_fonts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>

#include <cmath>
#include <iostream>

namespace vel {
namespace {

TEST(InspectorPage, ABoxClickedOnTheCanvasIsEditedInTheSidebar)
{
    loadKitFonts();
    test::EditorPageFixture f({1280, 800}, "/");
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    EditorCoreState* page = f.page();
    auto* shell = page->findChild<StraleShell*>();
    ASSERT_TRUE(shell);
    auto* panel = page->findChild<ObjectPropertiesPanel*>();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_FALSE(panel->subject());
    // The lower sidebar panel, at the sidebar's initial width.
    EXPECT_EQ(shell->sidebarWidth(), 320.0);
    EXPECT_TRUE(shell->panel(2)->isAncestorOf(panel));

    // Insert ▸ Box: a box at the middle of the view, as one command.
    EditorDocument& doc = f.app->document();
    page->commands().addDecoratedBox();
    ASSERT_EQ(doc.map.canvasObjects.size(), 1u);
    const Point world = doc.map.canvasObjects.front()->position;
    doc.engine.clear();
    test::settle();

    // Click the box where the canvas shows it, with the select tool.
    f.app->toolState().setActiveTool(MapTool::select);
    test::settle();
    MapCanvas* canvas = page->canvas();
    ASSERT_TRUE(canvas);
    const MapCanvasState& view = page->canvasState();
    const QPoint onScreen(static_cast<int>(world.x * view.zoom() + view.pan().x),
                          static_cast<int>(world.y * view.zoom() + view.pan().y));
    ASSERT_TRUE(canvas->rect().contains(onScreen));
    test::click(*canvas, onScreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject().has_value(); }, 2000));
    EXPECT_EQ(panel->subject()->typeLabel, "Box");

    auto* opacity = panel->valueField("Opacity");
    ASSERT_TRUE(opacity);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opacity->isVisible(); }, 1000));
    // Typed as a user does: focus, select all, type, Enter.
    opacity->textField()->requestFocus();
    opacity->textField()->lineEdit()->selectAll();
    for (const char c : std::string("0.5"))
        QTest::keyClick(f.root.windowHandle(), c);
    QTest::keyClick(f.root.windowHandle(), Qt::Key_Return);
    test::settle();
    ASSERT_EQ(doc.engine.events().size(), 1u);
    EXPECT_EQ(commandKindName(doc.engine.events().front().kind), "updateCanvasObject");
    EXPECT_EQ(doc.map.canvasObjects.back()->opacity, 0.5);
    test::settle();
    EXPECT_EQ(opacity->text(), "0.50");

    // The canvas draws its tiles on workers: let them come in before the grab.
    QTest::qWait(800);
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    const QImage image = test::grabImage(f.root);
    image.save(QStringLiteral("/tmp/velloria-grabs/inspector_page_box.png"));
    std::cout << "grab: /tmp/velloria-grabs/inspector_page_box.png\n";
    // The sidebar panel is painted: the inspector's surface beside its header.
    const QPoint corner = panel->mapTo(&f.root, QPoint(panel->width() - 4, 4));
    EXPECT_TRUE(test::near(image.pixelColor(corner), test::role(f.root.theme(), ColourRole::panel), 6));
}

TEST(InspectorPage, AStationAndASegmentClickedOnTheCanvasShowInTheSidebar)
{
    loadKitFonts();
    test::EditorPageFixture f({1280, 800}, "/");
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    EditorCoreState* page = f.page();
    auto* panel = page->findChild<ObjectPropertiesPanel*>();
    ASSERT_TRUE(panel && panel->isVisible());

    // A station and a long segment away from it, around the middle of the view.
    EditorDocument& doc = f.app->document();
    const MapCanvasState& view = page->canvasState();
    const auto toWorld = [&view](QPoint p) {
        return Point{(p.x() - view.pan().x) / view.zoom(), (p.y() - view.pan().y) / view.zoom()};
    };
    MapCanvas* canvas = page->canvas();
    ASSERT_TRUE(canvas);
    const QPoint middle = canvas->rect().center();
    const Point stationAt = toWorld(middle - QPoint(150, 0));
    const Point from = toWorld(middle + QPoint(0, 120));
    const Point to = toWorld(middle + QPoint(300, 120));
    doc.map.hydrate(1, {testing::line(1, 0xFF3A78D4)}, {testing::straight("s1", from, to, 1, 0, "Main")},
                    {testing::station("a", stationAt, "Alpha", {1})});
    doc.engine.clear();
    f.app->toolState().setActiveTool(MapTool::select);
    test::settle();
    const auto onScreen = [&view](Point world) {
        return QPoint(static_cast<int>(std::lround(world.x * view.zoom() + view.pan().x)),
                      static_cast<int>(std::lround(world.y * view.zoom() + view.pan().y)));
    };

    test::click(*canvas, onScreen(stationAt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject() && panel->subject()->typeLabel == "Station"; }, 2000));
    EXPECT_EQ(panel->subject()->title, "Alpha");
    auto* x = panel->valueField("Position", 0);
    ASSERT_TRUE(x);
    ASSERT_TRUE(QTest::qWaitFor([&] { return x->isVisible(); }, 1000));
    x->textField()->requestFocus();
    x->textField()->lineEdit()->selectAll();
    const std::string typed = json::formatFixed(stationAt.x + 1.0, 3);
    for (const char c : typed)
        QTest::keyClick(f.root.windowHandle(), c);
    QTest::keyClick(f.root.windowHandle(), Qt::Key_Return);
    test::settle();
    ASSERT_EQ(doc.engine.events().size(), 1u);
    EXPECT_EQ(commandKindName(doc.engine.events().front().kind), "updateStation");
    EXPECT_NEAR(doc.map.stations.front()->position.x, stationAt.x + 1.0, 1e-3);
    EXPECT_EQ(doc.map.stations.front()->position.y, stationAt.y);

    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    QTest::qWait(800);
    const QImage stationImage = test::grabImage(f.root);
    stationImage.save(QStringLiteral("/tmp/velloria-grabs/inspector_page_station.png"));
    std::cout << "grab: /tmp/velloria-grabs/inspector_page_station.png\n";
    // The Label row of the sidebar panel is painted on the panel surface.
    QWidget* labelRow = panel->row(QStringLiteral("Label"));
    ASSERT_TRUE(labelRow && labelRow->isVisible());
    const QRect rowRect(labelRow->mapTo(&f.root, QPoint(0, 0)), labelRow->size());
    const QColor surface = test::role(f.root.theme(), ColourRole::panel);
    EXPECT_FALSE(test::near(test::farthestFrom(stationImage.copy(rowRect), surface), surface, 60));

    const Point along{(from.x + to.x) / 2, (from.y + to.y) / 2};
    test::click(*canvas, onScreen(along));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject() && panel->subject()->typeLabel == "Segment"; }, 2000));
    EXPECT_EQ(panel->subject()->title, "Main");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->row(QStringLiteral("Line")) && panel->row(QStringLiteral("Line"))->isVisible(); }, 1000));
    QTest::qWait(800);
    const QImage segmentImage = test::grabImage(f.root);
    segmentImage.save(QStringLiteral("/tmp/velloria-grabs/inspector_page_segment.png"));
    std::cout << "grab: /tmp/velloria-grabs/inspector_page_segment.png\n";
}

} // namespace
} // namespace vel
