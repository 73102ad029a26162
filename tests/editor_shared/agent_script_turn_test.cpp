// A turn at "/standard" that reads a prefab's script and adds one more box to it: the canvas shows the
// regenerated instance, and one Ctrl+Z brings back the old source and the old instance.

#include "agent/agent_controller.h"
#include "agent/widgets/agent_panel.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/prefab/script_data.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "rendering/program_painter_hooks.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/text_field.h"
#include "support/fake_backend.h"
#include "editor_page_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

namespace vel {
namespace {

using test::FakeBackend;
using test::RecordedRequest;
using test::ScriptedReply;

// Pixels of the grab inside the box that differ from the canvas's ground by more than the tolerance.
int inkIn(const QImage& image, QRect box, QColor ground, int tolerance = 40)
{
    int ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > tolerance)
                ++ink;
        }
    return ink;
}

TEST(AgentScriptTurn, AnEditedScriptRegeneratesItsInstanceAndOneUndoTakesItBack)
{
    installProgramPainterHooks();
    const std::string before = "CanvasObject.new(\"box\", { x = -60, width = 80, height = 80, fillColor = \"#f4efe6\" })";
    FakeBackend backend;
    test::EditorPageFixture f({1280, 800}, "/standard", backend.endpoints());
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    f.auth.setAccessToken("T");
    VelloriaApp& app = *f.app;
    EditorCoreState* page = f.page();
    MapDataProvider& map = app.mapData();
    const std::string script = map.addScript(std::nullopt, before);
    map.renameScript(script, "Cards");
    const std::string prefab = map.addPrefab(map.addCollection(), script);
    const std::string instance = map.addPrefabInstance(prefab, {300, 200});
    app.history().clear();
    page->canvasState().jumpToViewport({0, 0}, 1.0);
    test::settle();
    ASSERT_EQ(map.instanceById(instance)->generatedChildIds.size(), 1u);

    // Reply 1 reads the script, reply 2 adds a second box beside the first, reply 3 closes the turn.
    const QString edit = QString::fromStdString(
        "{\"id\":\"" + script + "\",\"old_string\":\"fillColor = \\\"#f4efe6\\\" })\",\"new_string\":\"fillColor = "
        "\\\"#f4efe6\\\" })\\nCanvasObject.new(\\\"box\\\", { x = 60, width = 80, height = 80, fillColor = \\\"#d1495b\\\" })\"}");
    const std::vector<std::vector<QByteArray>> replies{
        {test::sseToolCall(0, QStringLiteral("r"), QStringLiteral("read_script"),
                           QString::fromStdString("{\"id\":\"" + script + "\"}")),
         test::kSseDone},
        {test::sseToolCall(0, QStringLiteral("e"), QStringLiteral("edit_script"), edit), test::kSseDone},
        {test::sseContent(QStringLiteral("Added a red box to the card.")), test::kSseDone},
    };
    std::size_t served = 0;
    backend.handler = [&](const RecordedRequest&) -> std::optional<ScriptedReply> {
        return ScriptedReply::events(replies.at(std::min(served++, replies.size() - 1)));
    };

    QWidget* canvas = page->canvas();
    const QColor ground = test::grabImage(*canvas).pixelColor(20, 20);
    // The second box lands 60 units right of the instance's point, at (360, 200) on the canvas.
    const QRect secondBox(345, 185, 30, 30);
    EXPECT_LT(inkIn(test::grabImage(*canvas), secondBox, ground), 20);
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    test::grabImage(f.root).save(QStringLiteral("/work/notes/grabs/agent_script_turn_before.png"));

    AgentPanel* panel = page->agentPanel();
    ASSERT_TRUE(panel);
    QWidget* input = panel->input().editor();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("Add a red box to the card"));
    QTest::keyClick(input, Qt::Key_Return);
    AgentController& agent = app.agent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent.busy() && served >= 3; }, 10000));
    QTest::qWait(100);

    EXPECT_NE(map.scripts.front()->source.find("#d1495b"), std::string::npos);
    EXPECT_EQ(map.instanceById(instance)->generatedChildIds.size(), 2u);
    ASSERT_EQ(app.history().events().size(), 1u);
    EXPECT_EQ(app.history().events().back().kind, CommandKind::agentTurn);
    test::grabImage(f.root).save(QStringLiteral("/work/notes/grabs/agent_script_turn_after.png"));
    EXPECT_GT(inkIn(test::grabImage(*canvas), secondBox, ground), 400) << "the red box is drawn";

    // Back on the canvas, as the user clicks there after the turn.
    canvas->setFocus();
    test::settle();
    ASSERT_TRUE(app.history().canUndo());
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    test::settle();
    EXPECT_EQ(map.scripts.front()->source, before);
    EXPECT_EQ(map.instanceById(instance)->generatedChildIds.size(), 1u);
    EXPECT_LT(inkIn(test::grabImage(*canvas), secondBox, ground), 20);
}

} // namespace
} // namespace vel
