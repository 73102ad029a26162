// The running editor while the assistant's turn owns the map: a title still being typed lands first as its
// own step, the properties are greyed and take nothing, the canvas selects but moves nothing, Delete does
// nothing; once the turn is over all of it edits again.

#include "agent/agent_controller.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "provider/map_data_fixtures.h"
#include "provider/tool_state.h"
#include "rendering/program_painter_hooks.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/text_field.h"
#include "support/fake_backend.h"
#include "widgets/properties/properties_panel.h"
#include "widgets/properties/station_properties.h"
#include "editor_page_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;

// Mean lightness of the widget's pixels.
double meanLightness(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).lightness();
    return sum / std::max(1, image.width() * image.height());
}

TEST(AgentEditLock, TheEditorSelectsButEditsNothingWhileATurnRuns)
{
    installProgramPainterHooks();
    FakeBackend backend;
    ScriptedReply stalled;
    stalled.stall = true;
    backend.answer("POST", "/api/v1/agent/completions", stalled);
    test::EditorPageFixture f({1280, 800}, "/standard", backend.endpoints());
    ASSERT_TRUE(f.showPastSplash({900, 200}));
    f.auth.setAccessToken("T");
    StraleApp& root = f.root;
    VelloriaApp& app = *f.app;
    EditorCoreState* page = f.page();

    // A shows at the canvas's local (300, 250), B at (500, 250).
    f.showAlderAndBirch();
    QWidget* canvas = page->canvas();
    const auto at = [&](QPoint local) { return canvas->mapTo(&root, local); };
    const auto clickCanvas = [&](QPoint local) {
        QTest::mouseMove(root.windowHandle(), at(local));
        QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, at(local));
        test::settle();
    };

    clickCanvas({300, 250});
    StationProperties* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        editor = root.findChild<StationProperties*>();
        return editor && editor->key() == QStringLiteral("station_props_a") && editor->isVisible();
    }, 3000));
    // The overlay slides in.
    QTest::qWait(400);
    TextField* title = editor->titleField();
    title->requestFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->hasFocusedEditor(); }, 1000));
    title->lineEdit()->selectAll();
    for (QChar c : QStringLiteral("Quay"))
        QTest::keyClick(root.windowHandle(), c.toLatin1());
    auto* panel = qobject_cast<PropertiesPanel*>(editor->parentWidget());
    for (QWidget* w = editor; !panel && w; w = w->parentWidget())
        panel = qobject_cast<PropertiesPanel*>(w);
    ASSERT_TRUE(panel);
    const double before = meanLightness(test::grabImage(*panel));
    ASSERT_TRUE(app.history().events().empty());

    // The turn starts while the title field still holds the typed text.
    AgentController& agent = app.agent();
    const UiDone turn = agent.sendUserMessage(QStringLiteral("Rename the stops"));
    ASSERT_TRUE(app.document().editsLocked());
    EXPECT_EQ(app.mapData().stations[0]->title, "Quay");
    ASSERT_EQ(app.history().events().size(), 1u) << "the title is its own step, ahead of the turn";
    test::settle();
    EXPECT_FALSE(panel->isEnabled());
    const QImage greyed = test::grabImage(*panel);
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    test::grabImage(root).save(QStringLiteral("/work/notes/grabs/agent_edit_lock_properties.png"));
    EXPECT_GT(std::abs(meanLightness(greyed) - before), 1.0) << "the panel shows greyed";

    // The canvas selects B but a drag of it moves nothing; Delete deletes nothing.
    QTest::mouseMove(root.windowHandle(), at({500, 250}));
    QTest::mousePress(root.windowHandle(), Qt::LeftButton, {}, at({500, 250}));
    for (int x = 510; x <= 580; x += 10)
        QTest::mouseMove(root.windowHandle(), at({x, 250}));
    QTest::mouseRelease(root.windowHandle(), Qt::LeftButton, {}, at({580, 250}));
    test::settle();
    EXPECT_EQ(app.selection().selectedStationIds(), IdSet{"b"});
    EXPECT_EQ(app.mapData().stations[1]->position, (Point{400, 150}));
    QTest::keyClick(root.windowHandle(), Qt::Key_Delete);
    test::settle();
    EXPECT_EQ(app.mapData().stations.size(), 2u);
    EXPECT_TRUE(agent.busy()) << "the reply is still open";

    agent.cancel();
    ASSERT_TRUE(turn.isReady());
    EXPECT_FALSE(app.document().editsLocked());
    test::settle();
    EXPECT_EQ(app.history().events().size(), 1u) << "a turn that changed nothing records nothing";
    QTest::keyClick(root.windowHandle(), Qt::Key_Delete);
    test::settle();
    EXPECT_EQ(app.mapData().stations.size(), 1u) << "Delete works again";
}

} // namespace
} // namespace vel
