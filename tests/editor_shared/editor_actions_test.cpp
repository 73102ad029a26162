// The editor's key handler in an offscreen window, its commands (select all, delete, hide, grid, tools),
// the menu tree per layout and the additions that need no pointer.

#include "agent/agent_controller.h"
#include "editor_shared/editor_files.h"
#include "editor_shared/editor_actions.h"

#include "core/debug_log.h"
#include "core/gzip.h"
#include "editor_shared/chrome/in_app_menu_bar.h"
#include "editor_shared/chrome/window_header.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/editor_menu.h"
#include "editor_shared/velloria_app.h"
#include "history/command_engine.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "platform/clock.h"
#include "provider/map_data_fixtures.h"
#include "rendering/background/background.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/tiles/qt_tiles.h"
#include "strale_ui/overlay.h"
#include "strale_ui/strale_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QImageWriter>
#include <QLineEdit>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

using testing::segmentFields;
using testing::station;
using testing::straight;

// Runs the whole program offscreen and checks that keys, commands and menu entries end in the
// right document state. Editor shows a page with its splash closed and the canvas focused. Keys
// then go either through press(), which calls the key handler and returns whether it took the
// event, or through QTest::keyClick, which uses Qt's own delivery. Results are read from the map,
// the selection, the tool state and the engine's events. Tests that look at messages build a
// second EditorCommands over the same page and app with this recording sink.
struct RecordingToasts : ToastSink {
    struct Toast {
        ToastSeverity severity;
        std::string title;
        std::string message;
    };
    // Kept in order of arrival and not cleared by the tests, so they look at back() or compare
    // sizes.
    std::vector<Toast> toasts;
    void showToast(ToastSeverity severity, const std::string& message, const std::string& title) override
    {
        // The call passes message before title while Toast stores title before message. Both are
        // strings, so a swap would compile and quietly mix them up.
        toasts.push_back({severity, title, message});
    }
};

// The running program's start page in a shown window.
struct Editor {
    // The declaration order matters: the app is constructed from references to root and auth, so
    // both must exist before it and outlive it.
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;

    // Builds the app, goes to the route, shows and activates the window, closes the splash and
    // then focuses the canvas. The order matters because each later step needs the window state of
    // the earlier ones.
    explicit Editor(const QString& route = QStringLiteral("/"))
    {
        root.resize(1280, 800);
        app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                            test::offlinePlatform());
        // The program already starts on "/", so navigation is needed just for other routes.
        if (route != QStringLiteral("/"))
            app->router().go(route);
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
        root.activateWindow();
        // Qt gives keyboard focus to a widget of the active window, so the key tests depend on
        // this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&root));
        // The start card lies over the canvas (pointer moves reach it, not the canvas) until it is closed.
        page()->closeSplash();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page()->splashOverlay()->isVisible(); }, 2000));
        // Comes last, so neither activation nor the closing splash can take the focus away again.
        page()->canvas()->setFocus();
    }
    ~Editor()
    {
        // The app is torn down while root and auth still live, and the tasks it queued are run
        // before the next test starts.
        app.reset();
        drainUiTasks();
    }

    // Null if the current page is not an editor; the other helpers use the result unchecked.
    EditorCoreState* page() const { return qobject_cast<EditorCoreState*>(root.page()); }
    EditorDocument& doc() { return app->document(); }
    MapTool tool() { return app->toolState().activeTool(); }
    QWidget* canvas() { return page()->canvas(); }
    // A press as the window delivers it; true when the editor took it.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false,
               QEvent::Type type = QEvent::KeyPress)
    {
        // Built by hand so that repeats and releases can be sent too. The text is left empty, so
        // the handler has to go by key and modifiers alone.
        QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
        return page()->commands().onKey(canvas(), &event);
    }
    void hydrate(std::vector<SegmentPtr> segments, std::vector<StationDataPtr> stations = {},
                 MapDocumentExtras extras = {})
    {
        doc().map.hydrate(1, {testing::line(1, 0xFF3A78D4)}, std::move(segments), std::move(stations),
                          std::move(extras));
    }
};

// The rows form one sequence, each starting from the tool the previous one left: select, line,
// none, station, delete, bevel. Reordering or removing a row changes what the next ones must
// expect.
TEST(EditorKeys, ToolKeysToggleAndOnlyFreshKeyDownsCount)
{
    Editor e;
    e.app->toolState().setActiveTool(MapTool::select);
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        QEvent::Type type;
        bool handled;
        MapTool after;
    };
    const Case cases[] = {
        {"2", Qt::Key_2, Qt::NoModifier, false, QEvent::KeyPress, true, MapTool::line},
        {"2 again: off", Qt::Key_2, Qt::NoModifier, false, QEvent::KeyPress, true, MapTool::none},
        {"numpad 3", Qt::Key_3, Qt::KeypadModifier, false, QEvent::KeyPress, true, MapTool::station},
        {"held 1 repeats", Qt::Key_1, Qt::NoModifier, true, QEvent::KeyPress, false, MapTool::station},
        {"release of 1", Qt::Key_1, Qt::NoModifier, false, QEvent::KeyRelease, false, MapTool::station},
        {"Ctrl+F is not bound", Qt::Key_F, Qt::ControlModifier, false, QEvent::KeyPress, false, MapTool::station},
        {"shift 1 is not 1", Qt::Key_Exclam, Qt::ShiftModifier, false, QEvent::KeyPress, false, MapTool::station},
        {"5", Qt::Key_5, Qt::NoModifier, false, QEvent::KeyPress, true, MapTool::delete_},
        {"4", Qt::Key_4, Qt::NoModifier, false, QEvent::KeyPress, true, MapTool::bevel},
        {"Escape with nothing to cancel", Qt::Key_Escape, Qt::NoModifier, false, QEvent::KeyPress, true,
         MapTool::bevel},
        {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, false, QEvent::KeyPress, false, MapTool::bevel},
    };
    for (const Case& c : cases) {
        // Both results count: a held key that is refused must return false and must also leave the
        // tool alone.
        EXPECT_EQ(e.press(c.key, c.modifiers, c.autoRepeat, c.type), c.handled) << c.what;
        EXPECT_EQ(e.tool(), c.after) << c.what;
    }
    // Through the window's own delivery as well.
    QTest::keyClick(e.canvas(), Qt::Key_1);
    EXPECT_EQ(e.tool(), MapTool::select);
    QTest::keyClick(e.canvas(), Qt::Key_I);
    EXPECT_TRUE(e.app->toolState().pickingActiveLine());
    // Escape ends the line picking. In the table above it had nothing to cancel and was still
    // reported as handled.
    QTest::keyClick(e.canvas(), Qt::Key_Escape);
    EXPECT_FALSE(e.app->toolState().pickingActiveLine());
}

TEST(EditorKeys, EditCommandsRunFromTheirChords)
{
    Editor e;
    EditorDocument& d = e.doc();
    // Segment "a" comes from hydrate and cannot be undone; the one added next is a command, so the
    // first Ctrl+Z takes the count from 2 to 1 and the redo back to 2.
    e.hydrate({straight("a", {0, 0}, {100, 0}, 1)}, {station("st", {0, 0})});
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 100}, {100, 100}); });
    ASSERT_EQ(d.map.segments.size(), 2u);

    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(d.map.segments.size(), 1u);
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(d.map.segments.size(), 2u);

    d.selection.selectSegment("a");
    QTest::keyClick(e.canvas(), Qt::Key_Delete);
    EXPECT_EQ(testing::segmentIds(d.map).size(), 1u);
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(d.map.segments.size(), 2u);

    d.selection.selectStation("st");
    QTest::keyClick(e.canvas(), Qt::Key_H);
    EXPECT_TRUE(d.geometry.hiddenStationIds.contains("st"));
    // Hiding a station is recorded under the same command kind as hiding a segment.
    EXPECT_EQ(d.engine.events().back().kind, CommandKind::toggleSegmentVisibility);
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(d.geometry.hiddenStationIds.contains("st"));

    // The grid toggle is one undoable command.
    const bool grid = d.canvas.showGrid();
    QTest::keyClick(e.canvas(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(d.canvas.showGrid(), !grid);
    EXPECT_EQ(d.engine.events().back().kind, CommandKind::toggleGrid);
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(d.canvas.showGrid(), grid);

    // Select all through Ctrl+A; framing with nothing framable says so.
    QTest::keyClick(e.canvas(), Qt::Key_A, Qt::ControlModifier);
    // The two segments are "a" and the one the engine added; the undo steps above must have
    // restored both.
    EXPECT_EQ(d.selection.selectedSegmentIds().size(), 2u);
}

// While the assistant's turn runs it owns the history: the menus offer no undo, redo, new, open or recover,
// their chords do nothing, and closing the map stops the turn and commits it first. Its edits are then one
// step that Ctrl+Z takes back.
TEST(EditorKeys, AnAssistantTurnLocksTheHistoryAndIsOneStep)
{
    Editor e;
    EditorDocument& d = e.doc();
    // An ordinary step made before the turn. It gives undo something to work on, so a refused undo
    // is really due to the lock, and it is the segment left at the end.
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 100}, {100, 100}); });
    AgentController& agent = e.app->agent();
    e.auth.setAccessToken("T");
    // The offline backend never answers before the turn is stopped.
    const UiDone turn = agent.sendUserMessage(QStringLiteral("Add two segments"));
    // The lock must be on as soon as sendUserMessage returns, without an event loop turn.
    ASSERT_TRUE(d.editsLocked());
    // An edit from outside the turn reaches nothing; the turn's own (as its tools run them) join it.
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 500}, {100, 500}); });
    EXPECT_EQ(d.map.segments.size(), 1u);
    {
        // Edits count as the turn's own while this holder lives. The braces end it, so later calls
        // are outsiders again.
        CommandEngine::Holder turnEdits(d.engine);
        d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 200}, {100, 200}); });
        d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 300}, {100, 300}); });
    }

    RecordingToasts toasts;
    EditorCommands commands(*e.page(), *e.app, toasts);
    // Shared by the four handlers below, so any one of them running would show.
    int replaced = 0;
    commands.documents.newMap = [&] { ++replaced; };
    commands.documents.openMap = [&] { ++replaced; };
    commands.documents.openRecent = [&](const QString&) { ++replaced; };
    commands.documents.recoverLastSession = [&] { ++replaced; };
    // The four handlers are set, yet their entries come out empty: the lock removes them, not a
    // missing handler.
    const EditorActions locked = commands.buildEditorActions();
    EXPECT_FALSE(locked.canUndo);
    EXPECT_FALSE(locked.canRedo);
    EXPECT_FALSE(locked.onNewMap);
    EXPECT_FALSE(locked.onOpenMap);
    EXPECT_FALSE(locked.onOpenRecent);
    EXPECT_FALSE(locked.onRecoverLastSession);
    // Running the action directly must be refused as well, so the lock does not rest on the menu
    // entries alone.
    commands.runKeymapAction(KeymapAction::newMap);
    commands.runKeymapAction(KeymapAction::openMap);
    EXPECT_EQ(replaced, 0);
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    // One segment from before plus two from the turn; a Ctrl+Z that got through would have left
    // fewer.
    EXPECT_EQ(d.map.segments.size(), 3u);

    agent.cancel();
    // cancel() finishes the turn within the call: its result is ready, the lock is off and the
    // edits are committed as one agentTurn event.
    EXPECT_TRUE(turn.isReady());
    EXPECT_FALSE(d.editsLocked());
    EXPECT_EQ(d.engine.events().back().kind, CommandKind::agentTurn);
    EXPECT_TRUE(commands.buildEditorActions().canUndo);
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    // One undo takes back both edits of the turn, from 3 segments to 1, and leaves the step made
    // before it.
    EXPECT_EQ(d.map.segments.size(), 1u);

    // Closing the map while a turn runs commits the turn before the unsaved-changes question.
    const UiDone second = agent.sendUserMessage(QStringLiteral("Add one more"));
    {
        CommandEngine::Holder turnEdits(d.engine);
        d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 400}, {100, 400}); });
    }
    // The answer is ignored, because the checks concern what has happened by the time this call
    // returns.
    e.page()->files().confirmCloseWithUnsavedChanges([](bool, std::exception_ptr) {});
    EXPECT_TRUE(second.isReady());
    EXPECT_FALSE(d.editsLocked());
    EXPECT_FALSE(d.engine.transactionOpen());
    EXPECT_EQ(d.engine.events().back().kind, CommandKind::agentTurn);
}

TEST(EditorKeys, ArrowsNudgeTheSelectionAsOneStepPerBurst)
{
    Editor e;
    FakeClock clock;
    // Set before the first key, so bursts are measured in the test's own time and not by how fast
    // the machine runs.
    e.page()->canvasState().clock = &clock;
    EditorDocument& d = e.doc();
    e.hydrate({}, {station("st", {100, 100})});
    // Nothing selected: still handled, nothing recorded.
    EXPECT_TRUE(e.press(Qt::Key_Up));
    EXPECT_TRUE(d.engine.events().empty());

    d.selection.selectStation("st");
    // Counted after selecting, so the differences below come from nudges alone.
    const std::size_t before = d.engine.events().size();
    QTest::keyClick(e.canvas(), Qt::Key_Up);
    // One press moves by 10, and Up lowers y from 100 to 90 because y grows downwards.
    EXPECT_EQ(d.map.stations[0]->position, (Point{100, 90}));
    EXPECT_EQ(d.engine.events().size(), before + 1);
    clock.advance(300);
    // Shift and Ctrl do not change the distance: Left still moves 10, from x = 100 to 90.
    EXPECT_TRUE(e.press(Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier));
    EXPECT_EQ(d.map.stations[0]->position, (Point{90, 90}));
    EXPECT_EQ(d.engine.events().size(), before + 1) << "within 700 ms: the same step";
    // Held down: repeats do nothing.
    EXPECT_FALSE(e.press(Qt::Key_Down, Qt::NoModifier, true));
    // At 701 ms the pause is just over the limit, so the next press opens a new step. Right and
    // Down then follow with no time between them and share it, which makes before + 2.
    clock.advance(701);
    EXPECT_TRUE(e.press(Qt::Key_Right));
    EXPECT_TRUE(e.press(Qt::Key_Down));
    EXPECT_EQ(d.map.stations[0]->position, (Point{100, 100}));
    EXPECT_EQ(d.engine.events().size(), before + 2);
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    // Undo takes back the second burst as a whole, from (100, 100) to (90, 90), and leaves the
    // first in place.
    EXPECT_EQ(d.map.stations[0]->position, (Point{90, 90}));
}

TEST(EditorKeys, TextFieldsCaptureAndDialogsKeepKeysFromTheMap)
{
    Editor e;
    EditorDocument& d = e.doc();
    e.hydrate({straight("a", {0, 0}, {100, 0}, 1)}, {station("st", {0, 0})});
    d.selection.selectStation("st");

    // Typing into a text field of the window types.
    auto* field = new QLineEdit(e.page());
    field->show();
    field->setFocus();
    // The station is selected, so an H that leaked through to the map would hide it.
    QTest::keyClick(field, Qt::Key_H);
    EXPECT_EQ(field->text(), "h");
    EXPECT_FALSE(d.geometry.hiddenStationIds.contains("st"));
    // The field has to go and the canvas has to get the focus back, or the next keys would not
    // reach the map.
    delete field;
    e.canvas()->setFocus();

    // A shortcut field capturing a chord.
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 100}, {100, 100}); });
    const int shortcutField = 0;
    // The address of the local identifies who is capturing, so the same pointer is passed to end
    // the capture.
    beginShortcutCapture(&shortcutField);
    // The handler declines the chord during a capture, so the added segment is not undone and the
    // count stays at 2.
    EXPECT_FALSE(e.press(Qt::Key_Z, Qt::ControlModifier));
    endShortcutCapture(&shortcutField);
    EXPECT_EQ(d.map.segments.size(), 2u);

    // A kit dialog over the editor.
    DialogRoute* route = showDialog(e.page(), [](DialogRoute&) { return new QWidget; });
    ASSERT_TRUE(route);
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(d.map.segments.size(), 2u);
    // close() does not delete the route at once; the QPointer turns null when it is really gone,
    // and the next step waits for that.
    QPointer<DialogRoute> open(route);
    route->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 2000));

    // A file dialog of its own window.
    {
        QFileDialog dialog(nullptr);
        // A native dialog would not be a Qt widget that QTest can send keys to.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&dialog, Qt::Key_Delete);
        // Undo would have removed a segment and Delete the selected station, so both counts must
        // be unchanged.
        EXPECT_EQ(d.map.segments.size(), 2u);
        EXPECT_EQ(d.map.stations.size(), 1u);
    }

    e.canvas()->setFocus();
    // The counter-check: with the field, capture and dialogs gone, the same chord works again, so
    // the refusals above came from them.
    QTest::keyClick(e.canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(d.map.segments.size(), 1u);

    // The menus only show chords: nothing registers a shortcut with Qt.
    EXPECT_TRUE(e.root.findChildren<QShortcut*>().isEmpty());
    // An action carrying a shortcut would let Qt run the chord next to the editor's own key
    // handler.
    for (const QAction* action : e.root.findChildren<QAction*>())
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
}

TEST(EditorKeys, RebindingMovesTheActionToTheNewChord)
{
    Editor e;
    e.app->toolState().setActiveTool(MapTool::select);
    // The three flags are off, so the new chord is a bare L. The old key is released, not kept as
    // a second one: 2 is then no longer handled.
    e.app->keymap().rebind(KeymapAction::toolLine, {'l', false, false, false});
    EXPECT_FALSE(e.press(Qt::Key_2));
    EXPECT_TRUE(e.press(Qt::Key_L));
    EXPECT_EQ(e.tool(), MapTool::line);
    e.app->keymap().resetAll();
    EXPECT_TRUE(e.press(Qt::Key_2));
    // With the default chord back, 2 acts on the line tool that L made active and therefore
    // toggles it off.
    EXPECT_EQ(e.tool(), MapTool::none);
}

TEST(EditorCommands, AFailingActionBecomesAToastNotAnException)
{
    Editor e;
    RecordingToasts toasts;
    EditorCommands commands(*e.page(), *e.app, toasts);
    commands.documents.newMap = [] { throw std::runtime_error("disk on fire"); };
    DebugLogCapture log;
    // The exception is caught inside the action and its text goes both to the toast and to the
    // debug log.
    EXPECT_NO_THROW(commands.runKeymapAction(KeymapAction::newMap));
    ASSERT_EQ(toasts.toasts.size(), 1u);
    EXPECT_EQ(toasts.toasts[0].severity, ToastSeverity::error);
    EXPECT_EQ(toasts.toasts[0].message, "disk on fire");
    EXPECT_TRUE(log.contains("disk on fire"));
    // The same through the menu's callback.
    const EditorActions actions = commands.buildEditorActions();
    // The menu callback is guarded by itself, so a second toast arrives although no key was
    // involved.
    EXPECT_NO_THROW(actions.onNewMap());
    EXPECT_EQ(toasts.toasts.size(), 2u);
}

// Resolving z-index conflicts renumbers outside any command and, when a segment changed, drops every tile
// the canvas cached; with nothing left to renumber the tiles stay.
TEST(EditorCommands, ResolvedZIndexConflictsDropTheCachedTiles)
{
    Editor e;
    // The segments cross at (150, 50) and belong to different lines, which gives the resolver a
    // conflict to settle.
    e.doc().map.hydrate(1, {testing::line(1, 0xFF3A78D4), testing::line(2, 0xFFE03030)},
                        {straight("a", {0, 50}, {300, 50}, 1), straight("b", {150, 0}, {150, 300}, 2)}, {}, {});
    // The cache is one shared instance, so the tiles it holds outlive a single canvas or test.
    QtTileCache& tiles = QtTileCache::instance();
    const auto paintTiles = [&] {
        // repaint() paints before it returns, so the count read next includes the tiles of this
        // paint.
        e.canvas()->repaint();
        return tiles.pictureCount(TilePictureSlice::lines);
    };
    // The cases run in order on one document: the first lifts "b" to level 1 and empties the
    // cache, the second finds it at 1 already and leaves the tiles alone.
    const struct Case {
        const char* name;
        std::int64_t zOfB;
        bool tilesKept;
    } cases[] = {
        {"the crossing lines share a level", 1, false},
        {"nothing left to renumber", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refills what the previous case dropped. Without tiles to begin with, the check for kept
        // or dropped ones would say nothing.
        ASSERT_GT(paintTiles(), 0u);
        e.page()->commands().resolveZIndexConflicts();
        EXPECT_EQ(e.doc().map.segments[1]->zIndex(), c.zOfB);
        EXPECT_EQ(tiles.pictureCount(TilePictureSlice::lines) > 0, c.tilesKept);
        EXPECT_FALSE(e.doc().engine.canUndo()) << "not undoable";
    }
}

// Select all over a fixture of everything that must stay out.
TEST(EditorCommands, SelectAllLeavesHiddenLockedAndNonExposedItemsOut)
{
    Editor e;
    EditorDocument& d = e.doc();
    MapDocumentExtras extras;
    auto collection = [](const char* id) {
        auto c = std::make_shared<CollectionData>();
        c->id = id;
        c->name = id;
        return CollectionPtr(c);
    };
    extras.collections = {collection("top"), collection("mid")};
    // "deep" sits in "mid" and "mid" in "top", so hiding "top" has to reach a station two levels
    // down.
    extras.collectionParentOf.set("mid", std::string("top"));
    extras.stationParentOf.set("deep", std::string("mid"));
    auto image = [](const char* id) {
        auto o = std::make_shared<DecoratedBoxObjectData>();
        o->id = id;
        o->width = o->height = 10;
        return CanvasObjectPtr(o);
    };
    // The children are separate canvas objects named by id; the expose flag decides whether Select
    // All may take them one by one.
    auto instance = [](const char* id, std::vector<std::string> children, bool expose) {
        auto o = std::make_shared<PrefabInstanceObjectData>();
        o->id = id;
        o->prefabId = "p";
        o->generatedChildIds = std::move(children);
        o->exposeChildren = expose;
        return CanvasObjectPtr(o);
    };
    // Three instances cover the combinations: exposed but hidden, not exposed, and exposed and
    // visible. Of their children just "o1" may end up selected.
    extras.canvasObjects = {image("box"),          image("lockedBox"), instance("hiddenInst", {"h1"}, true),
                            image("h1"),           instance("closed", {"c1"}, false), image("c1"),
                            instance("open", {"o1"}, true), image("o1")};
    e.hydrate({straight("s1", {0, 0}, {100, 0}, 1), straight("s2", {100, 0}, {100, 100}, 1),
               straight("locked", {200, 0}, {300, 0}, 1),
               std::make_shared<const BiarcSegment>([] {
                   SegmentFields f = segmentFields("bi", {0, 200}, {100, 300}, 1);
                   f.entryTangent = f.exitTangent = Point{1, 0};
                   return f;
               }()),
               testing::arc("arc", {300, 100}, {400, 200}, {300, 200}, 1)},
              {station("onEnd", {0, 0}), station("deep", {500, 500}), station("plain", {600, 600})}, extras);
    d.geometry.hiddenCollectionIds.insert("top");
    d.geometry.selectionLockedSegmentIds.insert("locked");
    d.geometry.selectionLockedImageIds.insert("lockedBox");
    d.geometry.hiddenImageIds.insert("hiddenInst");
    // Selected beforehand to show that Select All replaces a collection selection instead of
    // adding to it.
    d.selection.selectCollection("mid");
    // The "Selectable" toggles do not matter.
    d.selection.toggleNodesSelectable();

    int notified = 0;
    // The listener stays connected as long as the subscription lives, so it is held in a local.
    Subscription sub = d.selection.addListener([&] { ++notified; });
    e.page()->commands().selectAll();
    // Stations, segments, nodes and images change together, yet listeners hear of it once.
    EXPECT_EQ(notified, 1);
    // Copies in iteration order, so the comparisons check the order too: "arc" is expected before
    // "bi" although it was loaded after it.
    const auto ids = [](const IdSet& set) { return std::vector<std::string>(set.begin(), set.end()); };
    EXPECT_EQ(ids(d.selection.selectedStationIds()), (std::vector<std::string>{"onEnd", "plain"}));
    EXPECT_EQ(ids(d.selection.selectedSegmentIds()), (std::vector<std::string>{"s1", "s2", "arc", "bi"}));
    // A node id is made of its coordinates. The end shared by s1 and s2 at (100, 0) appears once,
    // (0, 0) is missing because station "onEnd" sits there, and the ends of "locked" and "bi" are
    // left out.
    EXPECT_EQ(ids(d.selection.selectedNodeIds()),
              (std::vector<std::string>{"node_100.0_0.0", "node_100.0_100.0", "node_300.0_100.0",
                                        "node_400.0_200.0"}));
    // Missing are the locked box, the hidden instance with its child "h1", and "c1", whose
    // instance does not expose it. "closed" itself is still taken.
    EXPECT_EQ(ids(d.selection.selectedImageIds()),
              (std::vector<std::string>{"box", "closed", "open", "o1"}));
    EXPECT_FALSE(d.selection.selectedCollectionId());
    // Shown again, the deep station is taken.
    d.geometry.hiddenCollectionIds = {};
    // Just the hidden collections were cleared, so the locked box and the unexposed child must
    // stay out in this second run.
    e.page()->commands().selectAll();
    EXPECT_TRUE(d.selection.selectedStationIds().contains("deep"));
    EXPECT_FALSE(d.selection.selectedImageIds().contains("c1"));
    EXPECT_FALSE(d.selection.selectedImageIds().contains("lockedBox"));
}

// ---- The menu tree

const AppMenuGroup* topGroup(const std::vector<AppMenuGroup>& groups, const QString& label)
{
    // The result points into the vector passed in, so that vector must stay alive while it is
    // used.
    for (const AppMenuGroup& g : groups)
        if (g.label == label)
            return &g;
    return nullptr;
}

// Searches the direct children alone, and an item of another kind is skipped even if its label
// matches. The result points into the items given.
template <class T>
const T* entry(const std::vector<AppMenuItem>& items, const QString& label)
{
    for (const AppMenuItem& item : items) {
        const T* found = item.as<T>();
        if (found && found->label == label)
            return found;
    }
    return nullptr;
}

// Null stands for a missing group as well as a missing entry. A check item such as "Show Grid" is
// not found here, since it is no action.
const AppMenuAction* menuAction(const std::vector<AppMenuGroup>& groups, const char* group, const char* label)
{
    const AppMenuGroup* g = topGroup(groups, group);
    return g ? entry<AppMenuAction>(g->children, label) : nullptr;
}

TEST(EditorMenu, WhatEachLayoutShows)
{
    struct Case {
        const char* route;
        bool tools;
        bool canvasSettings;
        bool toolWindows;
    };
    // Two kinds of absence are told apart: Tools and Canvas Settings remain in the tree with
    // visible set to false, while Tool Windows is not in the tree at all.
    const Case cases[] = {
        {"/", true, false, false},
        {"/standard", false, true, false},
        {"/professional", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        Editor e(c.route);
        const std::vector<AppMenuGroup> menu = e.page()->buildMenuDefinition();
        std::vector<QString> labels;
        for (const AppMenuGroup& g : menu)
            labels.push_back(g.label);
        // The six groups and their order are the same for the three routes, because a hidden group
        // keeps its place.
        EXPECT_EQ(labels, (std::vector<QString>{"File", "Edit", "Tools", "Insert", "View", "Info"}));
        EXPECT_EQ(topGroup(menu, "Tools")->visible, c.tools);
        EXPECT_EQ(menuAction(menu, "Edit", "Canvas Settings")->visible, c.canvasSettings);
        EXPECT_EQ(entry<AppMenuGroup>(topGroup(menu, "View")->children, "Tool Windows") != nullptr, c.toolWindows);
        // Entries the bar hides and the compact menu still lists.
        EXPECT_FALSE(menuAction(menu, "File", "Download")->visible);
        EXPECT_FALSE(menuAction(menu, "View", "Hard Reload")->visible);
        EXPECT_FALSE(menuAction(menu, "Info", "Download and Install")->visible);
    }
}

TEST(EditorMenu, EntriesFollowTheStateOfTheirBuild)
{
    Editor e("/standard");
    EditorCommands& commands = e.page()->commands();
    // Each call builds a new tree. A pointer taken from an unnamed result is valid to the end of
    // that statement, so trees that are needed longer are kept in locals.
    const auto menu = [&] { return e.page()->buildMenuDefinition(); };

    // No recent files: one disabled entry.
    const auto empty = menu();
    const AppMenuGroup* recents = entry<AppMenuGroup>(topGroup(empty, "File")->children, "Open Recents");
    ASSERT_TRUE(recents);
    ASSERT_EQ(recents->children.size(), 1u);
    EXPECT_EQ(recents->children[0].as<AppMenuAction>()->label, "No recent files");
    // An empty onSelected is what makes an entry disabled.
    EXPECT_FALSE(recents->children[0].as<AppMenuAction>()->onSelected);

    std::vector<QString> opened;
    // Set on the page's own commands; trees built earlier do not change, so the menu is built
    // again below.
    commands.documents.recentFiles = [] { return std::vector<QString>{"/maps/b.vel", "C:\\maps\\a.vel"}; };
    commands.documents.openRecent = [&](const QString& path) { opened.push_back(path); };
    commands.documents.sharingCanvas = [] { return true; };
    const auto built = menu();
    const AppMenuGroup* filled = entry<AppMenuGroup>(topGroup(built, "File")->children, "Open Recents");
    ASSERT_EQ(filled->children.size(), 2u);
    // The label is the file name alone, also for a path with backslashes: "C:\maps\a.vel" shows as
    // "a.vel".
    EXPECT_EQ(filled->children[1].as<AppMenuAction>()->label, "a.vel");
    filled->children[0].as<AppMenuAction>()->onSelected();
    // The callback passes on the full path, not the shortened label.
    EXPECT_EQ(opened, std::vector<QString>{"/maps/b.vel"});
    EXPECT_TRUE(menuAction(built, "View", "Stop Sharing Canvas"));
    EXPECT_FALSE(menuAction(built, "View", "Share Canvas"));

    // Without a selection Cut, Copy and Duplicate are disabled; their keys still run.
    for (const char* label : {"Cut", "Copy", "Duplicate"})
        EXPECT_FALSE(menuAction(menu(), "Edit", label)->onSelected) << label;
    for (const char* label : {"Paste", "Select All"})
        EXPECT_TRUE(menuAction(menu(), "Edit", label)->onSelected) << label;
    // The key counts as handled with nothing selected, although the menu entry is disabled in the
    // same state.
    EXPECT_TRUE(e.press(Qt::Key_D, Qt::ControlModifier));
    e.hydrate({}, {station("st", {0, 0})});
    e.doc().selection.selectStation("st");
    for (const char* label : {"Cut", "Copy", "Duplicate"})
        EXPECT_TRUE(menuAction(menu(), "Edit", label)->onSelected) << label;

    // Shortcuts show the current chords; the grid check reads its state.
    EXPECT_EQ(menuAction(menu(), "File", "Save As...")->shortcut, (SingleActivator{LogicalKey::character('s'), true, true}));
    e.app->keymap().rebind(KeymapAction::save, {'w', true, false, false});
    // For a character key the trigger id is the character's own code.
    EXPECT_EQ(menuAction(menu(), "File", "Save")->shortcut->trigger.id, std::uint64_t('w'));
    e.app->keymap().resetAll();
    const auto view = menu();
    const AppMenuCheck* grid = entry<AppMenuCheck>(topGroup(view, "View")->children, "Show Grid");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->checked, e.doc().canvas.showGrid());
    // The tree carries a separate label for the checked state, although the in-window bar goes on
    // showing the plain one.
    EXPECT_EQ(grid->checkedLabel, QString("Hide Grid"));

    // Insert adds through the menu; choosing the station tool twice keeps it.
    menuAction(menu(), "Insert", "Station")->onSelected();
    menuAction(menu(), "Insert", "Station")->onSelected();
    // The second choice keeps the tool, unlike its number key, which toggles it off.
    EXPECT_EQ(e.tool(), MapTool::station);
    menuAction(menu(), "Insert", "Decorated Box")->onSelected();
    EXPECT_EQ(e.doc().map.canvasObjects.size(), 1u);
}

TEST(EditorMenu, TheBarIsBuiltWhenAMenuOpensNotOnEveryChange)
{
    Editor e("/standard");
    auto* header = qobject_cast<WindowHeader*>(e.page()->header());
    ASSERT_TRUE(header);
    InAppMenuBar* bar = header->menuBar();
    // Loading the map comes before the count is taken, and the event loop runs in between, so
    // anything it triggers is not charged to the loop below.
    e.hydrate({}, {station("st", {0, 0})});
    QCoreApplication::processEvents();
    const int builds = bar->builds();
    for (int i = 0; i < 5; ++i) {
        e.doc().selection.selectStation("st");
        e.doc().selection.clearSelection();
        e.app->toolState().setActiveTool(i % 2 ? MapTool::line : MapTool::select);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->builds(), builds);

    // Opening "Edit" builds the bar afresh with the state of now and shows that menu.
    e.doc().selection.selectStation("st");
    // Opens the menu by setting the index directly, without a click; 1 stands for "Edit".
    bar->bar()->openIndex().setValue(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->builds() == builds + 1; }, 2000));
    // One more turn of the event loop, so that a second build or a menu that closes again would be
    // caught by the checks after it.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->bar()->openIndex().value(), std::optional<int>(1));
    EXPECT_EQ(bar->builds(), builds + 1);
    bar->bar()->closeAll();
}

// ---- Adding objects

QByteArray encodedImage(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save writes to a device that is already open for writing.
    buffer.open(QIODevice::WriteOnly);
    // Depends on Qt having a writer for the format. A failure is reported with the format's name,
    // but the function still returns whatever was written.
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// A PNG whose header claims a size; its pixel data is that of a 1 x 1 image.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = encodedImage(1, 1, "png");
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height, big-endian.
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first: 60000 is 0xEA60, so the four bytes become 00 00 EA 60.
        bytes[16 + i] = char((width >> (24 - 8 * i)) & 0xFF);
        bytes[20 + i] = char((height >> (24 - 8 * i)) & 0xFF);
    }
    // A PNG chunk's checksum covers its type and data: 4 + 13 = 17 bytes from offset 12, so it is
    // stored at 29. With a stale checksum a reader could reject the file as damaged before its
    // size mattered.
    const std::uint32_t crc = crc32(std::string_view(bytes.constData() + 12, 17));
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

TEST(EditorAddObjects, LabelBoxTargetAndScriptAreOneCommandEach)
{
    Editor e;
    RecordingToasts toasts;
    EditorCommands commands(*e.page(), *e.app, toasts);
    EditorDocument& d = e.doc();
    const Point centre = commands.viewportCenterWorld();
    // The centre is the world point at half the viewport's width and height, and new objects are
    // placed on it.
    EXPECT_EQ(centre, e.page()->canvasState().worldFromViewportFraction({0.5, 0.5}));

    struct Case {
        std::function<void()> add;
        CanvasObjectKind kind;
        double width, height;
        const char* title;
        const char* idPrefix;
    };
    const Case cases[] = {
        {[&] { commands.addTextLabel(); }, CanvasObjectKind::text, 160, 40, "Text label added", "txt"},
        {[&] { commands.addDecoratedBox(); }, CanvasObjectKind::box, 160, 80, "Box added", "box"},
        {[&] { commands.addRenderTarget(); }, CanvasObjectKind::renderTarget, 400, 300, "Render target added", "target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::size_t events = d.engine.events().size();
        c.add();
        // Holds in each pass because the pass before it undid its own object.
        ASSERT_EQ(d.map.canvasObjects.size(), 1u);
        const CanvasObjectPtr& o = d.map.canvasObjects.back();
        EXPECT_EQ(o->kind(), c.kind);
        // rfind with position 0 looks at the start alone, so this tests for a prefix; the rest of
        // the id is free.
        EXPECT_EQ(o->id.rfind(c.idPrefix, 0), 0u) << o->id;
        EXPECT_EQ(o->position, centre);
        EXPECT_EQ(o->width, c.width);
        EXPECT_EQ(o->height, c.height);
        EXPECT_EQ(o->zIndex, 0);
        EXPECT_EQ(o->name, "");
        // The new object is selected at once, so the user can go on editing it.
        EXPECT_EQ(d.selection.selectedImageId(), o->id);
        EXPECT_EQ(toasts.toasts.back().title, c.title);
        EXPECT_EQ(toasts.toasts.back().severity, ToastSeverity::success);
        EXPECT_EQ(d.engine.events().size(), events + 1);
        // One undo has to remove the object completely, which also leaves the map empty for the
        // next case.
        d.engine.undoOwnLatest();
        EXPECT_TRUE(d.map.canvasObjects.empty());
    }
    // Added again after the loop, because the loop undid the label it had checked for the common
    // fields.
    commands.addTextLabel();
    const auto* label = dynamic_cast<const TextLabelObjectData*>(d.map.canvasObjects.back().get());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text, "Label");
    EXPECT_EQ(label->fontFamily, "Inter");
    EXPECT_EQ(label->fontSize, 11);
    EXPECT_EQ(label->color, Color(0xFF444466u));
    EXPECT_EQ(toasts.toasts.back().message, "Label added at the center of the canvas.");

    // A script goes to the top level even with a collection open.
    d.selection.selectCollection("some");
    commands.addScript();
    ASSERT_EQ(d.map.scripts.size(), 1u);
    // Just the prefix is fixed; what follows it is left open.
    EXPECT_EQ(d.map.scripts[0]->name.substr(0, 7), "Script.");
    EXPECT_EQ(d.selection.selectedScriptId(), d.map.scripts[0]->id);
    EXPECT_EQ(toasts.toasts.back().title, "Script added");
    d.engine.undoOwnLatest();
    EXPECT_TRUE(d.map.scripts.empty());
}

TEST(EditorAddObjects, ImportedImagesAreSizedFromTheirHeaderAndChecked)
{
    Editor e;
    RecordingToasts toasts;
    EditorCommands commands(*e.page(), *e.app, toasts);
    EditorDocument& d = e.doc();
    QTemporaryDir dir;
    struct Case {
        const char* file;
        QByteArray bytes;
        bool added;
        const char* name;
        const char* format;
        double width, height;
    };
    // The longer side becomes 400 and the ratio is kept: 800 × 200 gives 400 × 100, 100 × 50 is
    // enlarged to 400 × 200, and 30 × 60 gives 200 × 400. The name loses just its last suffix, so
    // "plan.old.PNG" becomes "plan.old". SVG text under a .png name is refused, so the content
    // counts and not the suffix.
    const Case cases[] = {
        {"plan.old.PNG", encodedImage(800, 200, "png"), true, "plan.old", "png", 400, 100},
        {"small.webp", encodedImage(100, 50, "webp"), true, "small", "webp", 400, 200},
        {"photo.jpeg", encodedImage(30, 60, "jpeg"), true, "photo", "jpeg", 200, 400},
        {"notes.txt", QByteArray("just some words"), false, "", "", 0, 0},
        {"vector.png", QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"), false,
         "", "", 0, 0},
        // Larger than can ever be drawn: refused from its header, before a decode.
        {"huge.png", pngClaiming(60000, 60000), false, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Closing flushes the bytes, so the import reads a complete file.
        f.close();
        // Takes the place of the file dialog. The path is captured by value because the callback
        // stays in commands after this pass has ended.
        commands.chooseImageFile = [path] { return std::optional<QString>(path); };
        const std::size_t events = d.engine.events().size();
        d.selection.clearSelection();
        commands.importReferenceImage();
        if (!c.added) {
            EXPECT_TRUE(d.map.canvasObjects.empty());
            // A refused file records no command, so there is no empty step to undo.
            EXPECT_EQ(d.engine.events().size(), events);
            EXPECT_EQ(toasts.toasts.back().title, "Failed to import image");
            // The toast names the file without its folder.
            EXPECT_EQ(toasts.toasts.back().message, c.file);
            EXPECT_EQ(toasts.toasts.back().severity, ToastSeverity::error);
            continue;
        }
        ASSERT_EQ(d.map.canvasObjects.size(), 1u);
        const auto* image = dynamic_cast<const ReferenceImageObjectData*>(d.map.canvasObjects[0].get());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->name, c.name);
        EXPECT_EQ(image->format, c.format);
        EXPECT_DOUBLE_EQ(image->width, c.width);
        EXPECT_DOUBLE_EQ(image->height, c.height);
        // One level below the 0 that labels, boxes and render targets start with, so an imported
        // image lies beneath them.
        EXPECT_EQ(image->zIndex, -1);
        EXPECT_EQ(image->position, commands.viewportCenterWorld());
        EXPECT_EQ(d.selection.selectedImageId(), image->id);
        EXPECT_EQ(toasts.toasts.back().title, "Image imported");
        EXPECT_EQ(d.engine.events().size(), events + 1);
        // Empties the map again; the refused cases rely on finding no object in it.
        d.engine.undoOwnLatest();
        EXPECT_TRUE(d.map.canvasObjects.empty());
    }
    // A cancelled dialog is silent; a file that cannot be read is named.
    const std::size_t shown = toasts.toasts.size();
    commands.chooseImageFile = [] { return std::nullopt; };
    commands.importReferenceImage();
    EXPECT_EQ(toasts.toasts.size(), shown);
    DebugLogCapture log;
    // This file was not created, so reading it fails. The toast gives the name alone, while the
    // log entry checked below has the full path.
    commands.importReferenceImageFile(dir.filePath("missing.gif"));
    EXPECT_EQ(toasts.toasts.back().message, "missing.gif");
    EXPECT_TRUE(log.contains("Failed to read reference image '" + dir.filePath("missing.gif").toStdString() + "': "));
}

TEST(EditorAddObjects, WithoutACanvasObjectsGoToTheOrigin)
{
    Editor e("/mobile");
    RecordingToasts toasts;
    EditorCommands commands(*e.page(), *e.app, toasts);
    // The commands were built while the canvas still existed, so they must look it up anew on each
    // use and cope with finding none. Editor::canvas() is of no use after this.
    delete e.page()->canvas();
    EXPECT_EQ(commands.viewportCenterWorld(), (Point{0, 0}));
    commands.addDecoratedBox();
    EXPECT_EQ(e.doc().map.canvasObjects.back()->position, (Point{0, 0}));
    commands.frameSelectionInViewport();
    // Framing without a canvas ends in this toast.
    EXPECT_EQ(toasts.toasts.back().title, "Nothing to frame");
    EXPECT_EQ(toasts.toasts.back().message, "Select something with a position on the canvas first.");
}

// A grab once two grabs in a row agree: watermark stamps are drawn on workers and arrive late on a busy
// machine.
QImage grabCanvas(QWidget* canvas, const char* name)
{
    // Starts as a null image, which no real grab equals, so at least two grabs are taken.
    QImage grab;
    // Gives up after 100 tries, at least five seconds of waiting, and then uses the last grab
    // without reporting a failure.
    for (int i = 0; i < 100; ++i) {
        QCoreApplication::processEvents();
        // One fixed format keeps the comparison here and the pixel reads of the callers
        // independent of the format the grab arrives in.
        QImage next = canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const bool settled = next == grab;
        grab = std::move(next);
        if (settled)
            break;
        QTest::qWait(50);
    }
    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    EXPECT_TRUE(grab.save(dir + "/" + name));
    std::cout << "grab: " << (dir + "/" + name).toStdString() << "\n";
    return grab;
}

// Pixels of a row of the canvas whose colour differs from the same pixel of another grab by more than
// the tolerance in any channel.
int changedPixels(const QImage& a, const QImage& b, int y, int x0, int x1, int tolerance)
{
    // Both ends of the range count, so 450 to 750 is 301 pixels. Alpha is ignored, and the row and
    // range must lie inside both images.
    int changed = 0;
    for (int x = x0; x <= x1; ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
            std::abs(qBlue(p) - qBlue(q)) > tolerance)
            ++changed;
    }
    return changed;
}

// The whole road on the real start page: the line tool draws with the mouse, Ctrl+Z takes it back.
TEST(EditorKeys, ALineDrawnWithTheMouseIsUndoneByCtrlZ)
{
    // Installed before the editor is created, so that its very first paint already uses the
    // program's painters.
    installProgramPainterHooks();
    Editor e;
    // The grid shader loads in the background. A first grab taken without it would differ from the
    // later ones all over the canvas.
    ASSERT_TRUE(QTest::qWaitFor([] { return gridShaderStatus() == GridShaderStatus::loaded; }, 10000));
    // The start page opens with the line tool active; no key is needed to choose it.
    ASSERT_EQ(e.tool(), MapTool::line);
    QWidget* canvas = e.canvas();
    const QImage before = grabCanvas(canvas, "editor_keys_before.png");

    const QPoint a(400, 300), b(800, 300);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, a);
    // A stop half way makes the canvas follow the pointer as it would in a real drawing, not jump
    // from end to end.
    QTest::mouseMove(canvas, QPoint(600, 300));
    QTest::mouseMove(canvas, b);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, b);
    // Escape ends the drawing (the line would go on from its end).
    QTest::keyClick(canvas, Qt::Key_Escape);
    // Moves the pointer off the line, so a hover effect does not colour the row that is compared.
    QTest::mouseMove(canvas, QPoint(600, 500));
    ASSERT_EQ(e.doc().map.segments.size(), 1u);
    const QImage drawn = grabCanvas(canvas, "editor_keys_drawn.png");
    // Along the line nearly every pixel changed; well above and below it nothing did.
    EXPECT_GT(changedPixels(before, drawn, 300, 450, 750, 40), 290);
    // Both rows span 301 pixels: on the line at least 291 must differ by more than 40, while 100
    // px above it none may differ by more than 8.
    EXPECT_EQ(changedPixels(before, drawn, 200, 450, 750, 8), 0);
    const QRgb mid = drawn.pixel(600, 300);
    // The middle of the line has to be clearly blue, with a margin of more than 60 over red, so a
    // merely darkened pixel does not pass.
    EXPECT_GT(qBlue(mid), qRed(mid) + 60) << "the default line is blue";

    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(e.doc().map.segments.empty());
    const QImage undone = grabCanvas(canvas, "editor_keys_undone.png");
    // The band reaches 10 px above and below the line and 20 px past each end, so leftovers of its
    // edges or caps would be found too.
    for (int y = 290; y <= 310; ++y)
        EXPECT_EQ(changedPixels(before, undone, y, 380, 820, 8), 0) << y;
}

} // namespace
} // namespace vel
