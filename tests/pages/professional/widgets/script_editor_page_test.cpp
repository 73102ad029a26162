// The script editor in the running program: at "/" Insert > Script brings the Script tab forward with the
// new script; at "/professional" the explorer's double click shows the floating Script window. In both,
// text typed and left by a click on the canvas is one command, and Ctrl+Z on the canvas puts the old source
// back into the field; typing offers completions under the caret. The grabs show the coloured source, the
// gutter, an error box and the completion list.

#include "editor_shared/editor_page_fixture.h"
#include "history/command_engine.h"
#include "pages/blender/blender_sidebar_fixture.h"
#include "pages/professional/explorer_fixture.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/explorer_panel.h"
#include "pages/professional/widgets/script_editor_panel.h"
#include "rendering/text/web_font_loader.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/theme/kit_fonts.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

namespace vel::test {
namespace {

std::string storedSource(const MapDataProvider& map, const std::string& id)
{
    for (const ScriptPtr& script : map.scripts)
        if (script->id == id)
            return script->source;
    return "<gone>";
}

// A point of the widget that no window or panel above it covers.
QPoint openSpotOf(QWidget& widget)
{
    for (int y = widget.height() / 8; y < widget.height(); y += widget.height() / 8)
        for (int x = widget.width() / 8; x < widget.width(); x += widget.width() / 8) {
            const QPoint at(x, y);
            QWidget* hit = widget.window()->childAt(widget.mapTo(widget.window(), at));
            if (hit == &widget || (hit && widget.isAncestorOf(hit)))
                return at;
        }
    ADD_FAILURE() << "no open spot";
    return {};
}

// Types at the end of the field after a real click on it, then clicks the canvas; returns the commands
// that added.
std::size_t typeAndLeave(QPlainTextEdit& field, QWidget& canvas, CommandEngine& history, const char* text)
{
    click(*field.viewport(), {20, 10});
    settle();
    EXPECT_TRUE(field.hasFocus());
    field.moveCursor(QTextCursor::End);
    typeText(&field, QString::fromUtf8(text));
    const std::size_t before = history.events().size();
    click(canvas, openSpotOf(canvas));
    settle();
    EXPECT_FALSE(field.hasFocus());
    return history.events().size() - before;
}

void saveGrabs(ScriptEditorPanel& panel, MapDataProvider& map, const std::string& scriptId, const char* name)
{
    loadKitFonts();
    WebFontLoader::instance().registerBundledFonts();
    const std::string master = map.addCollection();
    const std::string prefab = map.addPrefab(master, scriptId);
    const std::string instance = map.addPrefabInstance(prefab, {0, 0});
    map.failPrefabGeneration(instance, "[string \"Script.001\"]:3: attempt to index a nil value (global 'box')");
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.errorBox()->isVisible(); }, 2000));
    settle();
    saveGrab(panel, name);
}

TEST(ScriptEditorPage, InsertScriptAtTheStartLayoutOpensItInTheScriptTab)
{
    BlenderSidebarPage p;
    ASSERT_TRUE(p.ready);
    MapDataProvider& map = p.f.app->mapData();
    CommandEngine& history = p.f.app->history();
    p.runMenu("Insert", "Script");
    BlenderWorkspace* workspace = p.workspace();
    ASSERT_EQ(workspace->tab(), BlenderWorkspace::Tab::script);
    auto* panel = qobject_cast<ScriptEditorPanel*>(workspace->panel(BlenderWorkspace::Tab::script));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->headerText() == "Script.001"; }, 2000));
    ASSERT_TRUE(panel->isVisible());
    QPlainTextEdit& field = *panel->field();
    EXPECT_EQ(field.toPlainText(), "");
    const std::string id = *panel->shownScriptId();

    p.f.app->toolState().setActiveTool(MapTool::line);
    EXPECT_EQ(typeAndLeave(field, *p.canvas(), history, "-- count\nlocal n = 3.5\nprint(\"n\", n)"), 1u);
    EXPECT_EQ(storedSource(map, id), "-- count\nlocal n = 3.5\nprint(\"n\", n)");

    // Ctrl+Z on the canvas undoes the edit, and the field shows the old source again.
    QTest::keyClick(p.canvas(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(storedSource(map, id), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.toPlainText().isEmpty(); }, 2000));

    QTest::keyClick(p.canvas(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.toPlainText() == "-- count\nlocal n = 3.5\nprint(\"n\", n)"; }, 2000));

    // Ctrl+Z in the field undoes typing there, not the document.
    click(*field.viewport(), {20, 10});
    field.moveCursor(QTextCursor::End);
    QTest::keyClicks(&field, "xyz");
    const std::size_t commands = history.events().size();
    QTest::keyClick(p.f.root.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(field.toPlainText(), "-- count\nlocal n = 3.5\nprint(\"n\", n)");
    EXPECT_EQ(history.events().size(), commands);
    EXPECT_EQ(storedSource(map, id), "-- count\nlocal n = 3.5\nprint(\"n\", n)");
    saveGrabs(*panel, map, id, "script-editor-start-layout.png");
}

// Completion at "/": typed in the real window, accepted by keys and by a click on the list.
TEST(ScriptEditorPage, TheScriptTabOffersCompletionsAsTheUserTypes)
{
    BlenderSidebarPage p;
    ASSERT_TRUE(p.ready);
    loadKitFonts();
    CommandEngine& history = p.f.app->history();
    p.runMenu("Insert", "Script");
    auto* panel = qobject_cast<ScriptEditorPanel*>(p.workspace()->panel(BlenderWorkspace::Tab::script));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->headerText() == "Script.001"; }, 2000));
    QPlainTextEdit& field = *panel->field();
    click(*field.viewport(), {20, 10});
    settle();
    ASSERT_TRUE(field.hasFocus());
    const std::size_t commands = history.events().size();
    const auto names = [&] {
        QStringList out;
        for (const LuaSuggestion& s : panel->suggestions())
            out.push_back(s.name);
        return out;
    };
    const auto selected = [&] { return panel->suggestions()[static_cast<std::size_t>(panel->selectedSuggestion())].name; };
    QWidget& list = *panel->suggestionsList();

    QTest::keyClicks(&field, "ma");
    settle();
    EXPECT_EQ(names(), QStringList{"math"});
    EXPECT_TRUE(list.isVisible());
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.toPlainText(), "math");
    QTest::keyClicks(&field, ".");
    settle();
    ASSERT_EQ(names().size(), 27);
    EXPECT_EQ(selected(), "abs");
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(selected(), "ult");
    QTest::keyClick(&field, Qt::Key_Down);
    EXPECT_EQ(selected(), "abs");
    saveGrab(*panel, "script-editor-suggestions-start-layout.png");
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_FALSE(list.isVisible());
    QTest::keyClicks(&field, "f");
    settle();
    EXPECT_EQ(names(), (QStringList{"floor", "fmod"}));
    ASSERT_TRUE(list.isVisible());

    // A real click on "floor": inserted, the field keeps the focus, nothing is committed.
    QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, panel->suggestionRowRect(0).center());
    settle();
    EXPECT_EQ(field.toPlainText(), "math.floor");
    EXPECT_TRUE(field.hasFocus());
    EXPECT_EQ(history.events().size(), commands);

    // A click elsewhere in the text moves the caret and closes the list.
    QTest::keyClicks(&field, "(ma");
    settle();
    ASSERT_TRUE(list.isVisible());
    click(*field.viewport(), {2, 5});
    settle();
    EXPECT_FALSE(list.isVisible());
    EXPECT_TRUE(field.hasFocus());
}

TEST(ScriptEditorPage, TheExplorersDoubleClickShowsTheScriptWindowAtTheProfessionalLayout)
{
    EditorPageFixture f({1600, 1000}, "/professional");
    ASSERT_TRUE(f.showPastSplash({800, 500}));
    MapDataProvider& map = f.app->mapData();
    CommandEngine& history = f.app->history();
    ExplorerScene scene(map);
    map.updateScriptSource(scene.script, "-- old");
    auto* explorer = f.root.findChild<ExplorerPanel*>();
    ASSERT_TRUE(explorer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return explorer->isVisible() && explorer->builds() > 0; }, 2000));
    int row = -1;
    for (int i = 0; i < static_cast<int>(explorer->visibleRows().size()); ++i)
        if (explorer->rowKey(i) == "x:" + scene.script)
            row = i;
    ASSERT_GE(row, 0);
    QWidget& rows = *explorer->list()->viewport();
    click(rows, explorer->labelCell(row).center());
    click(rows, explorer->labelCell(row).center());
    ProfessionalWindowManager& windows = f.app->windowManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.isPanelFloating("script-editor"); }, 2000));

    ScriptEditorPanel* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        panel = f.root.findChild<ScriptEditorPanel*>();
        return panel && panel->isVisible() && panel->shownScriptId() == scene.script;
    }, 2000));
    QPlainTextEdit& field = *panel->field();
    EXPECT_EQ(panel->headerText(), "Script.001");
    EXPECT_EQ(field.toPlainText(), "-- old");

    QWidget* canvas = f.page()->canvas();
    f.app->toolState().setActiveTool(MapTool::line);
    EXPECT_EQ(typeAndLeave(field, *canvas, history, "\nlocal x = 'new'"), 1u);
    EXPECT_EQ(storedSource(map, scene.script), "-- old\nlocal x = 'new'");
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(storedSource(map, scene.script), "-- old");
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.toPlainText() == "-- old"; }, 2000));
    saveGrabs(*panel, map, scene.script, "script-editor-professional.png");
}

} // namespace
} // namespace vel::test
