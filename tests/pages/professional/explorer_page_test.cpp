// The explorer in the running program's professional layout: real clicks, Shift-clicks, a double click
// that shows the script window, an F2 rename, the glyph list of Canvas Settings keeping its scroll
// through a rename, Delete shared with the editor's own key, and a collection added, named, filled by
// dragging, converted to a prefab and undone step by step.

#include "editor_shared/editor_page_fixture.h"
#include "pages/professional/explorer_fixture.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/blender_slots_list.h"
#include "pages/professional/widgets/explorer_panel.h"
#include "history/command_engine.h"
#include "strale_ui/button.h"
#include "strale_ui/menu.h"
#include "rendering/text/web_font_loader.h"
#include "strale_ui/theme/kit_fonts.h"
#include "strale_ui/text_field.h"
#include "widgets/canvas_settings_content.h"
#include "widgets/custom_glyphs_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QBuffer>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace vel::test {
namespace {

// Runs the explorer inside the whole application and checks each gesture by its effect on the
// app's map, selection, history and window manager. ExplorerPage starts the app, fills its map
// with the small scene and turns row keys into window positions for mouse events; its open() must
// succeed before any other helper is used, since the panel is null until then. Input is handled
// partly later, so tests settle or poll before reading results. Undo is checked through version
// numbers, one for each command. The small PNG made here serves as the image of the test glyphs.
std::string pngBytes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Rows are addressed by key: "s:" with a station id, "c:" with a collection id, "x:" with a script
// id. Row numbers shift as the tree changes, so they are looked up again when needed.
struct ExplorerPage {
    // Tests rely on the 1600 by 1000 size when they work out where a centred floating panel lands.
    explicit ExplorerPage(const char* route = "/professional") : f({1600, 1000}, route) {}
    EditorPageFixture f;
    ExplorerPanel* panel = nullptr;
    std::unique_ptr<ExplorerScene> scene;

    bool open()
    {
        if (!f.showPastSplash({800, 500}))
            return false;
        // Built only now because it writes straight into the running app's map, so the panel has
        // to pick the scene up as a live change.
        scene = std::make_unique<ExplorerScene>(f.app->mapData());
        panel = f.root.findChild<ExplorerPanel*>();
        // The list is built some time after the map changes; a click sent before the first build
        // would have no row to hit.
        return panel && QTest::qWaitFor([&] { return panel->isVisible() && panel->builds() > 0; }, 2000);
    }
    QWidget& viewport() const { return *panel->list()->viewport(); }
    // Sends the click to the native window, so it takes the usual route to the widget under that
    // point. It does not settle, so callers wait for the selection they expect.
    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(viewport().window()->windowHandle(), Qt::LeftButton, modifiers,
                          inWindow(viewport(), panel->labelCell(row).center()));
    }
    int rowOf(const std::string& key)
    {
        for (int i = 0; i < static_cast<int>(panel->visibleRows().size()); ++i)
            if (panel->rowKey(i) == key)
                return i;
        // Means that no visible row has this key.
        return -1;
    }
    void press(QPoint local) { QTest::mousePress(window(), Qt::LeftButton, {}, inWindow(viewport(), local)); }
    void move(QPoint local) { QTest::mouseMove(window(), inWindow(viewport(), local)); }
    void release(QPoint local)
    {
        QTest::mouseRelease(window(), Qt::LeftButton, {}, inWindow(viewport(), local));
        settle();
    }
    QWindow* window() const { return viewport().window()->windowHandle(); }
    QPoint centreOf(const std::string& key) { return panel->labelCell(rowOf(key)).center(); }
    // Drags the row of one key onto the row of another.
    void dragOnto(const std::string& key, const std::string& onto)
    {
        press(centreOf(key));
        // A short move of 12 pixels first turns the press into a drag; the next one carries it to
        // the target row.
        move(centreOf(key) + QPoint(0, 12));
        move(centreOf(onto));
        release(centreOf(onto));
    }
    // Returns void because ASSERT_TRUE and FAIL need it. A failure here ends only this helper, and
    // the calling test runs on to its own checks.
    static void choose(MenuGroup* group, const QString& label)
    {
        ASSERT_TRUE(group);
        for (MenuEntry* entry : group->entries())
            if (!entry->item().isDivider() && entry->item().button()->label == label) {
                // Qualified because the member click(), which takes a row number, hides the free
                // function. The loop ends right after the click, since the menu may close and take
                // its entries with it.
                vel::test::click(*entry, entry->rect().center());
                settle();
                return;
            }
        FAIL() << label.toStdString();
    }
    std::vector<std::string> stations() const
    {
        const IdSet ids = f.app->selection().selectedStationIds();
        return {ids.begin(), ids.end()};
    }
};

TEST(ExplorerPage, RowsAnswerClicksShiftClicksDoubleClicksAndF2)
{
    ExplorerPage p;
    ASSERT_TRUE(p.open());
    ProfessionalWindowManager& windows = p.f.app->windowManager();
    // The explorer is the first tab of the right dock.
    EXPECT_EQ(windows.splitStateFor(ProfessionalDockSlot::right)->children[0].panelIds.front(), "explorer");
    ASSERT_EQ(p.panel->visibleRows().size(), 11u);

    p.click(p.rowOf("s:st_beta"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.stations() == std::vector<std::string>{"st_beta"}; }, 2000));
    // Outlasts the double click interval, so the next click counts as a new single one.
    QTest::qWait(ExplorerPanel::kMultiClickMillis + 50);
    p.click(p.rowOf("s:st_gamma"), Qt::ShiftModifier);
    // The scene has just three stations, so a count of 3 shows that the range from Beta to Gamma
    // also took in Alpha.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.stations().size() == 3; }, 2000));
    EXPECT_EQ(p.f.app->selection().selectedSegmentIds().size(), 0u);

    // A double click on the script opens it in the Script window, floating in the middle of the window.
    QTest::qWait(ExplorerPanel::kMultiClickMillis + 50);
    const int script = p.rowOf("x:" + p.scene->script);
    p.click(script);
    // Follows at once, with no wait in between, so that the pair counts as a double click.
    p.click(script);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.isPanelFloating("script-editor"); }, 2000));
    // The panel measures 420 by 380, which puts its top left corner at (590, 310).
    EXPECT_EQ(windows.panelById("script-editor")->floatingOffset, Point((1600 - 420) / 2.0, (1000 - 380) / 2.0));
    EXPECT_EQ(p.f.app->selection().selectedScriptId(), p.scene->script);

    // F2 renames the selected station in place; Enter commits it as one undoable command.
    QTest::qWait(ExplorerPanel::kMultiClickMillis + 50);
    p.click(p.rowOf("s:st_gamma"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.stations() == std::vector<std::string>{"st_gamma"}; }, 2000));
    QTest::keyClick(p.f.root.windowHandle(), Qt::Key_F2);
    // The Return below is sent to the window and goes to whichever widget has the focus, so the
    // field must hold it by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.panel->renameField()->lineEdit()->hasFocus(); }, 2000));
    EXPECT_EQ(p.panel->renamingKey(), "s:st_gamma");
    // Typing replaces the old name, which shows that the rename began with the text selected;
    // otherwise "Gamma" would remain in the result.
    QTest::keyClicks(p.panel->renameField()->lineEdit(), "Gamma Square");
    QTest::keyClick(p.f.root.windowHandle(), Qt::Key_Return);
    settle();
    // Index 2 is Gamma because the scene adds the stations in the order Alpha, Beta, Gamma.
    EXPECT_EQ(p.f.app->mapData().stations[2]->name, "Gamma Square");
    EXPECT_FALSE(p.panel->renamingKey());
    p.f.app->history().undoOwnLatest();
    EXPECT_EQ(p.f.app->mapData().stations[2]->name, "Gamma");

    // The grab with the program's own fonts and icons (each test runs in a process of its own under ctest).
    loadKitFonts();
    WebFontLoader::instance().registerBundledFonts();
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    p.click(p.rowOf("c:" + p.scene->b));
    QTest::qWait(ExplorerPanel::kMultiClickMillis + 50);
    moveTo(p.viewport(), p.panel->labelCell(p.rowOf("s:st_alpha")).center());
    settle();
    p.panel->grab().save(QStringLiteral("/tmp/velloria-grabs/explorer.png"));
}

TEST(ExplorerPage, AGlyphRenameInCanvasSettingsKeepsItsListScrolled)
{
    ExplorerPage p;
    ASSERT_TRUE(p.open());
    MapDataProvider& map = p.f.app->mapData();
    for (int i = 0; i < 12; ++i)
        map.addGlyph("glyph" + std::to_string(i), pngBytes(), "png");
    p.f.app->windowManager().showPanelFloatingCentered("canvas-settings", {1600, 1000});
    CustomGlyphsPanel* glyphs = nullptr;
    // The panel's content appears some time after the call, so each poll searches afresh and
    // stores what it finds in glyphs for use after the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* content = p.f.root.findChild<CanvasSettingsContent*>();
        glyphs = content ? content->glyphsPanel() : nullptr;
        return glyphs && glyphs->isVisible() && glyphs->slotsList();
    }, 3000));
    glyphs->selectGlyph(*map.glyphs[11]);
    QScrollBar* bar = glyphs->slotsList()->scrollArea()->verticalScrollBar();
    // A list too short to scroll has value and maximum both 0, which would pass the first test;
    // the second demands a real scroll range.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum() && bar->maximum() > 0; }, 2000));
    const int scrolled = bar->value();

    TextField* alias = glyphs->aliasField();
    alias->requestFocus();
    alias->lineEdit()->selectAll();
    QTest::keyClicks(alias->lineEdit(), "renamed");
    QTest::keyClick(alias->lineEdit(), Qt::Key_Return);
    // Once the alias has reached the map, the list has had its reason to refresh. The wait after
    // this outlasts a reveal scroll, so a jump would have shown in the bar's value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return map.glyphs[11]->alias == "renamed"; }, 2000));
    QTest::qWait(BlenderSlotsList::kRevealMillis + 50);
    EXPECT_EQ(bar->value(), scrolled);
}

TEST(ExplorerPage, DeleteInTheExplorerRunsOnceBesideTheEditorsOwnKey)
{
    ExplorerPage p;
    ASSERT_TRUE(p.open());
    MapDataProvider& map = p.f.app->mapData();
    SelectionProvider& selection = p.f.app->selection();
    CommandEngine& history = p.f.app->history();
    const std::string one = map.addPrefabInstance(p.scene->prefab, {100, 0});
    const std::string two = map.addPrefabInstance(p.scene->prefab, {300, 0});
    settle();
    const std::size_t objects = map.canvasObjects.size();
    ASSERT_EQ(objects, 5u); // the label, two instances and a copy of the label in each

    // The open collection: the panel deletes it; the editor's delete does not run as well.
    p.click(p.rowOf("c:" + p.scene->a));
    ASSERT_TRUE(QTest::qWaitFor([&] { return selection.selectedCollectionId() == p.scene->a; }, 2000));
    // Taken just before the key press, so that a difference of exactly 1 proves a single command,
    // not one from the panel and another from the editor.
    auto before = history.currentVersion();
    QTest::keyClick(p.window(), Qt::Key_Delete);
    settle();
    EXPECT_FALSE(map.collectionExists(p.scene->a));
    EXPECT_EQ(history.currentVersion(), before + 1);
    // Deleting a collection removes the grouping only; the stations under it stay on the map.
    EXPECT_EQ(map.stations.size(), 3u);

    // Two instances and a text label: the instances go with their children, the label stays.
    selection.setMultiSelection({}, {}, {}, IdSet{one, two, "txt_label"});
    // The selection was set by code and not by a click, so the panel needs the focus explicitly
    // for the key to reach it first.
    p.panel->setFocus();
    settle();
    before = history.currentVersion();
    QTest::keyClick(p.window(), Qt::Key_Delete);
    settle();
    // Of the five objects, each instance takes itself and its copied label away: 5 - 2 * 2 = 1.
    EXPECT_EQ(map.canvasObjects.size(), 1u);
    EXPECT_EQ(map.canvasObjects[0]->id, "txt_label");
    EXPECT_TRUE(selection.selectedImageIds().empty());
    EXPECT_EQ(history.currentVersion(), before + 1);

    // Only stations: the panel declines and the editor deletes them, in one step.
    selection.setMultiSelection({}, {}, IdSet{"st_beta", "st_gamma"});
    p.panel->setFocus();
    settle();
    before = history.currentVersion();
    QTest::keyClick(p.window(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(map.stations.size(), 1u);
    EXPECT_EQ(history.currentVersion(), before + 1);
}

TEST(ExplorerPage, AddNameFillConvertAndUndoEachStep)
{
    ExplorerPage p;
    ASSERT_TRUE(p.open());
    MapDataProvider& map = p.f.app->mapData();
    CommandEngine& history = p.f.app->history();
    const auto start = history.currentVersion();

    // The plus button, then "Add Collection"; the new row is renaming with its name selected.
    IconButton* add = p.panel->addButton();
    click(*add, add->rect().center());
    settle();
    ASSERT_TRUE(p.panel->addMenu());
    ExplorerPage::choose(qobject_cast<MenuGroup*>(p.panel->addMenu()), "Add Collection");
    const std::string id = map.collections.back()->id;
    EXPECT_EQ(map.collections.back()->name, "Collection.001");
    QLineEdit* line = p.panel->renameField()->lineEdit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->hasFocus(); }, 2000));
    // With the whole name selected, the typed "Depot" replaces it instead of being added to it.
    EXPECT_EQ(line->selectedText(), "Collection.001");
    QTest::keyClicks(line, "Depot");
    QTest::keyClick(p.window(), Qt::Key_Return);
    settle();
    EXPECT_EQ(map.collections.back()->name, "Depot");

    // Two stations dragged onto it; the grab shows the second one over the collection.
    const std::string depot = "c:" + id;
    p.dragOnto("s:st_gamma", depot);
    EXPECT_EQ(map.parentOfStation("st_gamma"), id);
    loadKitFonts();
    WebFontLoader::instance().registerBundledFonts();
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    // Done step by step instead of with dragOnto(), so that the picture can be taken while the
    // button is still down.
    p.press(p.centreOf("s:st_alpha"));
    p.move(p.centreOf("s:st_alpha") + QPoint(0, 12));
    p.move(p.centreOf(depot) + QPoint(10, 3));
    settle();
    EXPECT_EQ(p.panel->dropHighlightRow(), p.rowOf(depot));
    const QRect area(p.panel->mapTo(&p.f.root, QPoint(0, 0)), p.panel->size());
    p.f.root.grab(area).save(QStringLiteral("/tmp/velloria-grabs/explorer-row-drag.png"));
    // Released at the very point of the last move, so the drop lands on the row whose highlight
    // was just checked.
    p.release(p.centreOf(depot) + QPoint(10, 3));
    EXPECT_EQ(map.parentOfStation("st_alpha"), id);

    // Convert it from its row's menu; the grab shows the menu.
    QTest::mouseClick(p.window(), Qt::RightButton, {}, inWindow(p.viewport(), p.centreOf(depot)));
    settle();
    ASSERT_TRUE(p.panel->contextMenu());
    auto* menu = p.panel->contextMenu()->findChild<MenuGroup*>();
    ASSERT_TRUE(menu);
    // The menu can reach beyond the panel, so the picture covers both rectangles and a border of 8
    // pixels.
    const QRect menuArea = QRect(p.panel->mapTo(&p.f.root, QPoint(0, 0)), p.panel->size())
                               .united(QRect(menu->mapTo(&p.f.root, QPoint(0, 0)), menu->size()))
                               .adjusted(-8, -8, 8, 8);
    p.f.root.grab(menuArea).save(QStringLiteral("/tmp/velloria-grabs/explorer-context-menu.png"));
    ExplorerPage::choose(menu, "Convert to Prefab");
    ASSERT_EQ(map.prefabs.size(), 2u);
    EXPECT_EQ(map.prefabs.back()->masterCollectionId, id);
    EXPECT_TRUE(p.f.app->geometry().hiddenCollectionIds.contains(id));
    // Five commands so far: add, rename, two drops and the conversion. Hiding the new master
    // collection is part of the conversion and adds no version of its own.
    EXPECT_EQ(history.currentVersion(), start + 5);
    // Leaves the name field without committing a name, so the conversion is still the latest
    // command when the undo steps begin.
    QTest::keyClick(p.panel->renameField()->lineEdit(), Qt::Key_Escape);

    // Each step undoes alone.
    history.undoOwnLatest();
    EXPECT_EQ(map.prefabs.size(), 1u);
    EXPECT_FALSE(p.f.app->geometry().hiddenCollectionIds.contains(id));
    history.undoOwnLatest();
    // Alpha goes back to collection A, where the scene had put it, while Gamma in the next step
    // goes back to having no parent.
    EXPECT_EQ(map.parentOfStation("st_alpha"), p.scene->a);
    history.undoOwnLatest();
    EXPECT_EQ(map.parentOfStation("st_gamma"), std::nullopt);
    history.undoOwnLatest();
    EXPECT_EQ(map.collections.back()->name, "Collection.001");
    history.undoOwnLatest();
    EXPECT_FALSE(map.collectionExists(id));
}

TEST(ExplorerPage, TheStartLayoutsExplorerHasTheRowMenuAndDelete)
{
    ExplorerPage p("/");
    ASSERT_TRUE(p.open());
    MapDataProvider& map = p.f.app->mapData();
    QTest::mouseClick(p.window(), Qt::RightButton, {}, inWindow(p.viewport(), p.centreOf("s:st_gamma")));
    settle();
    ASSERT_TRUE(p.panel->contextMenu());
    ExplorerPage::choose(p.panel->contextMenu()->findChild<MenuGroup*>(), "Hide Station");
    EXPECT_TRUE(p.f.app->geometry().hiddenStationIds.contains("st_gamma"));
    p.click(p.rowOf("c:" + p.scene->b));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.f.app->selection().selectedCollectionId() == p.scene->b; }, 2000));
    QTest::keyClick(p.window(), Qt::Key_Delete);
    settle();
    EXPECT_FALSE(map.collectionExists(p.scene->b));
    // B lay inside A, so deleting it hands its station to the parent collection and does not leave
    // it at the top level.
    EXPECT_EQ(map.parentOfStation("st_beta"), p.scene->a);
}

} // namespace
} // namespace vel::test
