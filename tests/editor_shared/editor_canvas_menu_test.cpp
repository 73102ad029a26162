// The canvas's context menu and rename dialog on the running editor page, offscreen: a secondary click on
// a station opens the kit's menu at the pointer, "Rename Station" opens the dialog, and the typed name is
// one undoable edit. The menu and the dialog are grabbed.

#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"

#include "editor_shared/velloria_app.h"
#include "pages/map/canvas/ui/canvas_menus.h"
#include "provider/map_data_fixtures.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/program_painter_hooks.h"
#include "strale_ui/button.h"
#include "strale_ui/context_menu.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/overlay.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

// Drives the running editor page in an offscreen window with simulated mouse and keyboard input,
// and checks the canvas's context menu and the rename dialog it opens. Most tests build one
// EditorPage, add a station through it, secondary-click the canvas, then look up the menu and the
// dialog among the children of the root overlay. Each outcome is read in two places: the station
// in the document's map, and the number of events in the engine, which tells an edit from a mere
// gesture. The last test needs no window and checks only the conversion of canvas menu items into
// kit items.
struct EditorPage {
    AuthProvider auth;
    StraleApp root{nullptr};
    // Held by pointer so that the constructor can install the painter hooks before building it,
    // and the destructor can end it while the root and the auth provider it was built from are
    // still alive.
    std::unique_ptr<VelloriaApp> app;

    EditorPage()
    {
        // Stations are drawn through the program's painter hooks, as at start-up.
        installProgramPainterHooks();
        app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                            test::offlinePlatform());
        test::showWindow(root, {1000, 700});
        // The start card lies over the canvas until it is closed.
        page().closeSplash();
        // Closing need not hide the card at once, so this runs the event loop for up to two
        // seconds. Later clicks would otherwise land on the card and not on the canvas. A
        // constructor cannot hold a fatal ASSERT, hence EXPECT.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page().splashOverlay()->isVisible(); }, 2000));
    }
    ~EditorPage()
    {
        // The app goes first and the queued UI tasks are drained after it, while the root still
        // exists. Left to the member destructors, the app would go only after the drain.
        app.reset();
        drainUiTasks();
    }
    // Dereferences the cast unchecked, so it may be called only once the app has put the editor
    // page into the root; canvas() depends on the same condition.
    EditorCoreState& page() const { return *qobject_cast<EditorCoreState*>(root.page()); }
    MapCanvas& canvas() const { return *page().canvas(); }
    // Looks the menu up afresh on each call and gives null when the overlay holds none. The tests
    // use that null, here and in dialog(), as the sign that something is closed.
    MenuGroup* menu() const { return root.overlay()->findChild<MenuGroup*>(); }
    AlertDialog* dialog() const { return root.overlay()->findChild<AlertDialog*>(); }
    // The select tool, and one station "Harbour" that the view shows at local (300, 250).
    EditorDocument& addHarbour()
    {
        EditorDocument& d = app->document();
        app->toolState().setActiveTool(MapTool::select);
        // The station is added as an engine command, so tests take their baseline event count
        // after this helper returns.
        d.engine.executeKind(CommandKind::addStation, [&] {
            d.map.addStation(testing::station("s1", {200, 150}, "Harbour"), d.selection);
        });
        // At scale 1.0 the offset is simply added to the map position: 200 + 100 = 300 and 150 +
        // 100 = 250, the local point that the tests click.
        page().canvasState().jumpToViewport({100, 100}, 1.0);
        test::settle();
        return d;
    }
    void secondaryClick(QPoint local)
    {
        // The events are sent to the window, whose coordinates are the root's, so the canvas-local
        // point is mapped first.
        const QPoint at = canvas().mapTo(&root, local);
        // The pointer is moved there before the press, so the canvas has seen it over the target
        // when the button goes down.
        QTest::mouseMove(root.windowHandle(), at);
        QTest::mousePress(root.windowHandle(), Qt::RightButton, {}, at);
        QTest::mouseRelease(root.windowHandle(), Qt::RightButton, {}, at);
        test::settle();
    }
};

// Finds the first entry with this label. Dividers have no button and are skipped; null means no
// entry matched.
MenuEntry* entryLabelled(MenuGroup& menu, const QString& label)
{
    for (MenuEntry* e : menu.entries()) {
        if (e->item().button() && e->item().button()->label == label)
            return e;
    }
    return nullptr;
}

// Follows one rename from click to undo, comparing the event count with the baseline after typing,
// where it must be unchanged, and after confirming, where it must be one higher.
TEST(EditorCanvasMenu, RenamingAStationThroughTheMenuIsOneUndoableEdit)
{
    EditorPage f;
    EditorDocument& d = f.addHarbour();
    const std::size_t stepsBefore = d.engine.events().size();

    // The station sits at local (300, 250).
    f.secondaryClick({300, 250});
    MenuGroup* menu = f.menu();
    ASSERT_NE(menu, nullptr) << "the kit's context menu opens";
    std::vector<QString> labels;
    // A divider is written as "-", so a single comparison covers the labels, their order and the
    // grouping.
    for (MenuEntry* e : menu->entries())
        labels.push_back(e->item().button() ? e->item().button()->label : QString("-"));
    EXPECT_EQ(labels, (std::vector<QString>{"Cut", "Copy", "Paste", "-", "Delete", "Dissolve", "-", "Rename Station",
                                           "Delete Station"}));
    // At the pointer (the menu sits beside it), over the canvas.
    const QPoint pointer = f.canvas().mapTo(&f.root, QPoint(300, 250));
    // Taken in root coordinates while the menu is open, as the grab below is of the root and its
    // pixels are addressed the same way.
    const QRect box(menu->mapTo(&f.root, QPoint()), menu->size());
    EXPECT_LE(std::abs(box.left() - pointer.x()), 8);
    EXPECT_TRUE(f.page().canvasState().menuPosition()) << "the hover stays frozen while the menu is open";
    test::moveTo(*entryLabelled(*menu, "Rename Station"), {20, 5});
    test::settle();
    const QImage menuGrab = test::saveGrab(f.root, "editor_canvas_context_menu.png");
    // Samples the middle of the menu's top edge, where the border colour of the theme must show,
    // within a tolerance of 3.
    EXPECT_TRUE(test::near(menuGrab.pixelColor(box.center().x(), box.top()),
                           test::role(f.root.theme(), ColourRole::popoverBorder), 3));

    MenuEntry* rename = entryLabelled(*menu, "Rename Station");
    ASSERT_NE(rename, nullptr);
    test::click(*rename, rename->rect().center());
    test::settle();
    EXPECT_FALSE(f.page().canvasState().menuPosition()) << "closing the menu clears the canvas's menu state";

    AlertDialog* dialog = f.dialog();
    ASSERT_NE(dialog, nullptr) << "the rename dialog opens";
    auto* field = dialog->findChild<TextField*>();
    ASSERT_NE(field, nullptr);
    // The station's own title is still empty at this point, so the field starts from the name the
    // label follows, not from the stored title.
    EXPECT_EQ(field->text(), "Harbour");
    EXPECT_TRUE(field->hasFocusedEditor()) << "the field has the focus";
    // With everything selected, the typed keys replace "Harbour" instead of being added to it.
    field->lineEdit()->selectAll();
    QTest::keyClicks(field->lineEdit(), "  Harbour Gate");
    test::settle();
    QTest::qWait(200);
    test::saveGrab(f.root, "editor_rename_station_dialog.png");
    EXPECT_EQ(d.engine.events().size(), stepsBefore) << "typing records nothing";

    PrimaryButton* confirm = dialog->findChild<PrimaryButton*>();
    ASSERT_NE(confirm, nullptr);
    test::click(*confirm, confirm->rect().center());
    test::settle();
    EXPECT_EQ(d.map.stations[0]->title, "  Harbour Gate") << "the text as typed, not trimmed";
    EXPECT_FALSE(d.map.stations[0]->titleFollowsName);
    EXPECT_EQ(d.engine.events().size(), stepsBefore + 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.dialog() == nullptr; }, 2000)) << "the dialog closes";

    // The undo must restore both the title and the follow flag, which shows that the rename
    // changed them in one step.
    d.engine.undoOwnLatest();
    EXPECT_EQ(d.map.stations[0]->title, "") << "one undo step: the label follows the name again";
    EXPECT_TRUE(d.map.stations[0]->titleFollowsName);
}

// The keyboard finishes the dialog: Enter in the field renames as the primary button does, Esc cancels.
TEST(EditorCanvasMenu, EnterRenamesAndEscapeCancels)
{
    EditorPage f;
    EditorDocument& d = f.addHarbour();
    const std::size_t steps = d.engine.events().size();
    // Returns null on any failure because a fatal assertion cannot be used in a lambda that
    // returns a value; the caller asserts on the result.
    const auto openDialog = [&]() -> TextField* {
        f.secondaryClick({300, 250});
        MenuGroup* menu = f.menu();
        if (!menu)
            return nullptr;
        MenuEntry* rename = entryLabelled(*menu, "Rename Station");
        if (!rename)
            return nullptr;
        test::click(*rename, rename->rect().center());
        test::settle();
        AlertDialog* dialog = f.dialog();
        return dialog ? dialog->findChild<TextField*>() : nullptr;
    };
    struct Case {
        const char* name;
        Qt::Key key;
        bool renamed;
    };
    // Escape has to come first: it leaves the title empty and the count at its baseline, so Enter
    // starts from the same state. The other way round, the title from Enter would still be there
    // when Escape is checked.
    for (const Case& c : {Case{"Escape", Qt::Key_Escape, false}, Case{"Enter", Qt::Key_Return, true}}) {
        SCOPED_TRACE(c.name);
        TextField* field = openDialog();
        ASSERT_NE(field, nullptr);
        field->lineEdit()->selectAll();
        QTest::keyClicks(field->lineEdit(), "Harbour Gate");
        QTest::keyClick(field->lineEdit(), c.key);
        test::settle();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.dialog() == nullptr; }, 2000)) << "the dialog closes";
        EXPECT_EQ(d.map.stations[0]->title, c.renamed ? "Harbour Gate" : "");
        EXPECT_EQ(d.engine.events().size(), steps + (c.renamed ? 1 : 0));
    }
}

// The context menu enables the clipboard entries and Delete as the Edit menu does for the same selection.
TEST(EditorCanvasMenu, TheClipboardEntriesFollowTheEditMenu)
{
    EditorPage f;
    EditorDocument& d = f.addHarbour();
    struct Case {
        const char* name;
        bool selectStation;
        QPoint at;
    };
    // The second point lies 250 to the right of the station and 200 below it, clear of its symbol.
    for (const Case& c : {Case{"the selected station", true, {300, 250}}, Case{"empty canvas, nothing selected", false, {550, 450}}}) {
        SCOPED_TRACE(c.name);
        if (c.selectStation)
            d.selection.selectStation("s1");
        else
            d.selection.clearSelection();
        test::settle();
        f.secondaryClick(c.at);
        MenuGroup* menu = f.menu();
        ASSERT_NE(menu, nullptr);
        const std::vector<AppMenuGroup> edit = f.page().buildMenuDefinition();
        for (const char* label : {"Cut", "Copy", "Paste"}) {
            MenuEntry* entry = entryLabelled(*menu, label);
            ASSERT_NE(entry, nullptr) << label;
            const AppMenuAction* action = test::menuAction(edit, "Edit", label);
            ASSERT_NE(action, nullptr) << label;
            // In the Edit menu an action without a handler counts as disabled, so the handler's
            // presence is compared with the entry's enabled flag.
            EXPECT_EQ(entry->item().button()->enabled, static_cast<bool>(action->onSelected)) << label;
        }
        EXPECT_EQ(entryLabelled(*menu, "Cut")->item().button()->enabled, c.selectStation);
        // Paste is expected to be enabled in both rounds, with or without a selection, unlike Cut
        // and Delete.
        EXPECT_TRUE(entryLabelled(*menu, "Paste")->item().button()->enabled);
        EXPECT_EQ(entryLabelled(*menu, "Delete")->item().button()->enabled, c.selectStation);
        // Esc, then a click near the far corner of the 1000 by 700 window, ends this round's menu,
        // so that the next lookup cannot find the old one.
        QTest::keyClick(f.root.windowHandle(), Qt::Key_Escape);
        test::click(f.root, {990, 690});
        test::settle();
    }
    // Copy from the menu copies the selection, as the Edit menu's does.
    d.selection.selectStation("s1");
    f.secondaryClick({300, 250});
    MenuEntry* copy = entryLabelled(*f.menu(), "Copy");
    ASSERT_NE(copy, nullptr);
    test::click(*copy, copy->rect().center());
    test::settle();
    EXPECT_FALSE(f.page().canvasState().menuPosition());
    const std::vector<AppMenuGroup> menu = f.page().buildMenuDefinition();
    EXPECT_TRUE(static_cast<bool>(test::menuAction(menu, "Edit", "Paste")->onSelected));
}

// Covers the two ways of backing out, leaving the menu and leaving the dialog; the event count at
// the end must equal the baseline across both.
TEST(EditorCanvasMenu, CancelAndAClosedMenuChangeNothing)
{
    EditorPage f;
    EditorDocument& d = f.addHarbour();
    const std::size_t steps = d.engine.events().size();

    // A click outside closes the menu and the canvas's menu state with it.
    f.secondaryClick({300, 250});
    ASSERT_NE(f.menu(), nullptr);
    test::click(f.root, {900, 600});
    test::settle();
    EXPECT_FALSE(f.page().canvasState().menuPosition());

    // Cancel closes the dialog without an edit.
    f.secondaryClick({300, 250});
    MenuGroup* menu = f.menu();
    ASSERT_NE(menu, nullptr);
    MenuEntry* rename = entryLabelled(*menu, "Rename Station");
    ASSERT_NE(rename, nullptr);
    test::click(*rename, rename->rect().center());
    test::settle();
    AlertDialog* dialog = f.dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<TextField*>()->lineEdit()->selectAll();
    // Something is typed first, so that Cancel has a changed text to discard.
    QTest::keyClicks(dialog->findChild<TextField*>()->lineEdit(), "Elsewhere");
    OutlineButton* cancel = dialog->findChild<OutlineButton*>();
    ASSERT_NE(cancel, nullptr);
    test::click(*cancel, cancel->rect().center());
    test::settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.dialog() == nullptr; }, 2000));
    EXPECT_TRUE(d.map.stations[0]->titleFollowsName);
    EXPECT_EQ(d.engine.events().size(), steps);
}

TEST(CanvasMenus, EntriesBecomeKitEntries)
{
    // The two handlers add 1 and 10, so the final 11 shows that each ran exactly once; Delete
    // running twice, for example, would give 12.
    int ran = 0;
    const std::vector<CanvasMenuItem> items{
        {"Cut", false, {}, {}},
        CanvasMenuItem::divider(),
        {"Delete", true, "Delete", [&] { ++ran; }},
        {"Hide Line", true, {}, [&] { ran += 10; }},
    };
    const std::vector<MenuItem> kit = kitMenuItems(items);
    ASSERT_EQ(kit.size(), 4u);
    ASSERT_TRUE(kit[0].button());
    EXPECT_EQ(kit[0].button()->label, "Cut");
    EXPECT_FALSE(kit[0].button()->enabled);
    EXPECT_TRUE(kit[1].isDivider());
    const MenuButton* del = kit[2].button();
    ASSERT_TRUE(del);
    EXPECT_TRUE(del->enabled);
    EXPECT_TRUE(del->autoClose);
    ASSERT_TRUE(std::holds_alternative<MenuShortcut>(del->trailing)) << "only Delete has a key glyph";
    // The item's shortcut text "Delete" must arrive as a real key activator, not as a plain
    // string.
    EXPECT_EQ(std::get<MenuShortcut>(del->trailing).activator, SingleActivator{LogicalKey::fromQt(Qt::Key_Delete)});
    // An item with no shortcut text keeps the empty alternative, so nothing is drawn after its
    // label.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(kit[3].button()->trailing));
    del->onPressed(nullptr);
    kit[3].button()->onPressed(nullptr);
    EXPECT_EQ(ran, 11);
}

} // namespace
} // namespace vel
