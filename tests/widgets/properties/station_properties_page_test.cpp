// On the running editor page: selecting a station shows its editor in the properties overlay, the
// editor's title field stores a typed title as one undo step (grab saved).

#include "widgets/properties/station_properties.h"

#include "editor_shared/editor_core.h"
#include "history/command_types.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "provider/tool_state.h"
#include "editor_shared/overlays/mobile_overlay_stack.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/velloria_app.h"
#include "provider/map_data_fixtures.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/program_painter_hooks.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/select.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace vel {
namespace {

TEST(StationPropertiesPage, SelectingAStationShowsItsEditorInTheOverlay)
{
    // The program's drawing hooks, as its main installs them (the type previews and the canvas use them).
    installProgramPainterHooks();
    test::EditorPageFixture f;
    ASSERT_TRUE(f.showPastSplash({900, 200}));
    StraleApp& root = f.root;
    std::unique_ptr<VelloriaApp>& app = f.app;
    EditorCoreState* page = f.page();

    auto hub = std::make_shared<StationData>(*testing::station("hub", {0, 0}, "Harbour", {1}));
    hub->stationState = StationState::interchange;
    app->mapData().hydrate(1, {testing::line(1, 0xFF3A78D4)},
                           {testing::straight("a", {-200, 0}, {200, 0}, 1)}, {hub});
    app->history().clear();
    app->selection().selectStation(std::string("hub"));
    StationProperties* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        editor = root.findChild<StationProperties*>();
        return editor && editor->isVisible() && editor->height() > 100;
    }, 3000));
    QTest::qWait(400);
    EXPECT_EQ(editor->key(), QStringLiteral("station_props_hub"));
    // The overlay leaves out the renaming rows.
    EXPECT_FALSE(editor->showNameFields());
    EXPECT_EQ(editor->typeSelect()->value()->toInt(), static_cast<int>(StationState::interchange));

    TextField* subtitle = editor->subtitleField();
    subtitle->requestFocus();
    for (QChar c : QStringLiteral("Pier 4"))
        QTest::keyClick(root.windowHandle(), c.toLatin1());
    QTest::keyClick(root.windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->mapData().stations[0]->subtitle == "Pier 4"; }, 2000));
    EXPECT_EQ(app->history().events().size(), 1u);
    QTest::qWait(200);

    QWidget* overlay = page->mobileOverlayStack()->propertiesOverlay();
    ASSERT_TRUE(overlay);
    const QImage shot = test::grabImage(root);
    shot.save(QStringLiteral("/tmp/h2_station_editor_page.png"));
    const QRect area(overlay->mapTo(&root, QPoint()), overlay->size());
    test::grabImage(*overlay).save(QStringLiteral("/tmp/h2_station_editor_panel.png"));
    EXPECT_TRUE(root.rect().contains(area.center()));

    app.reset();
    drainUiTasks();
}

// A click on another station on the canvas takes the focus from the Title field and replaces the editor
// before the focus-commit delay ends: the typed title still reaches the station it was typed for.
TEST(StationPropertiesPage, ATitleTypedForOneStationIsKeptWhenAnotherIsClickedOnTheCanvas)
{
    installProgramPainterHooks();
    test::EditorPageFixture f;
    ASSERT_TRUE(f.showPastSplash({900, 200}));
    StraleApp& root = f.root;
    VelloriaApp& app = *f.app;
    EditorCoreState* page = f.page();

    // A shows at the canvas's local (300, 250), B at (500, 250).
    f.showAlderAndBirch();
    QWidget* canvas = page->canvas();
    const auto clickCanvas = [&](QPoint local) {
        const QPoint at = canvas->mapTo(&root, local);
        QTest::mouseMove(root.windowHandle(), at);
        QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, at);
    };
    const auto editorFor = [&](const char* id) {
        StationProperties* editor = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            editor = root.findChild<StationProperties*>();
            return editor && editor->key() == QStringLiteral("station_props_") + id && editor->isVisible();
        }, 3000);
        return shown ? editor : nullptr;
    };

    clickCanvas({300, 250});
    StationProperties* editor = editorFor("a");
    ASSERT_TRUE(editor);
    TextField* title = editor->titleField();
    title->requestFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->hasFocusedEditor(); }, 1000));
    title->lineEdit()->selectAll();
    for (QChar c : QStringLiteral("Quay"))
        QTest::keyClick(root.windowHandle(), c.toLatin1());
    EXPECT_TRUE(app.history().events().empty()) << "typing alone commits nothing";

    clickCanvas({500, 250});
    ASSERT_TRUE(editorFor("b"));
    test::settle();
    EXPECT_EQ(app.mapData().stations[0]->title, "Quay");
    EXPECT_EQ(app.mapData().stations[1]->title, "");
    ASSERT_EQ(app.history().events().size(), 1u);
    EXPECT_EQ(commandKindName(app.history().events().front().kind), "updateStation");
}

} // namespace
} // namespace vel
