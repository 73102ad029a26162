// The in-window menu bar of the running program: menus built when they open, following the editor's
// state in place while open (same rows, same open path, one build per event-loop turn), and nothing
// built for changes while every menu is closed.

#include "editor_shared/chrome/in_app_menu_bar.h"

#include "editor_shared/chrome/menu_bar_driver.h"
#include "editor_shared/editor_page_fixture.h"
#include "provider/map_data_fixtures.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace vel::test {
namespace {

// Drives the bar with real clicks and compares what it shows with the editor state behind it.
// openBarMenu clicks a title and waits for its group, entryLabelled finds rows by label, and the
// small helpers here read what trails a row. A test takes bar->builds(), the row pointers and
// openIndex() before a change and checks them again after the event loop has run. A menu left open
// at the end is shut with closeAll().
InAppMenuBar* barOf(EditorPageFixture& f) { return f.root.findChild<InAppMenuBar*>(); }

// Gives nullopt for a row that is no button and for a button trailed by something else. The
// trailing part is a variant with one alternative at a time, so a row showing a check mark has no
// key here.
std::optional<std::uint64_t> shortcutKey(const MenuEntry* entry)
{
    const MenuButton* b = entry->item().button();
    const auto* shortcut = b ? std::get_if<MenuShortcut>(&b->trailing) : nullptr;
    return shortcut ? std::optional<std::uint64_t>(shortcut->activator.trigger.id) : std::nullopt;
}

// The icon's name decides, so a different trailing icon does not count as a mark.
bool hasCheckMark(const MenuEntry* entry)
{
    const MenuButton* b = entry->item().button();
    const auto* icon = b ? std::get_if<MenuIcon>(&b->trailing) : nullptr;
    return icon && icon->name == "check";
}

TEST(InAppMenuBar, ACheckTogglesInPlaceUnderItsPlainLabelAndTheMenuStaysOpen)
{
    EditorPageFixture f({1280, 800}, "/standard");
    ASSERT_TRUE(f.showPastSplash({640, 500}));
    InAppMenuBar* bar = barOf(f);
    ASSERT_TRUE(bar);
    // The click below is expected to turn the grid off, so it must start out shown.
    ASSERT_TRUE(f.app->canvasState().showGrid());

    MenuGroup* view = openBarMenu(bar, "View");
    ASSERT_TRUE(view);
    // A QPointer becomes null if a rebuild deletes the row, so the later checks fail instead of
    // reading a dead widget.
    QPointer<MenuEntry> grid = entryLabelled(view->entries(), "Show Grid");
    ASSERT_TRUE(grid);
    ASSERT_TRUE(grid->item().checkbox());
    EXPECT_TRUE(grid->item().checkbox()->value); // checked, and still the plain label

    clickEntry(grid);
    EXPECT_FALSE(f.app->canvasState().showGrid());
    // The state has flipped by now, but the row follows in a build of its own, so this polls for
    // up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid && !grid->item().checkbox()->value; }, 2000));
    EXPECT_EQ(entryLabel(grid), "Show Grid");
    EXPECT_TRUE(bar->bar()->openIndex().value());
    EXPECT_TRUE(view->isVisible());
    // Comparing the pointer shows it is the same widget, not a new row with the same label.
    EXPECT_EQ(entryLabelled(view->entries(), "Show Grid"), grid.data());
    bar->bar()->closeAll();
}

TEST(InAppMenuBar, AnOpenMenuFollowsTheSelectionOncePerTurnKeepingItsRows)
{
    EditorPageFixture f({1280, 800}, "/standard");
    ASSERT_TRUE(f.showPastSplash({640, 500}));
    EditorDocument& d = f.app->document();
    d.map.hydrate(1, {testing::line(1, 0xFF3A78D4)}, {}, {testing::station("st", {0, 0}), testing::station("nd", {50, 0})});
    InAppMenuBar* bar = barOf(f);
    MenuGroup* edit = openBarMenu(bar, "Edit");
    ASSERT_TRUE(edit);
    QPointer<MenuEntry> cut = entryLabelled(edit->entries(), "Cut");
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->item().button()->enabled);
    const std::vector<MenuEntry*> rows = edit->entries();

    // Read after the menu opened, because opening makes a build of its own.
    const int builds = bar->builds();
    // Several changes in one turn: one build.
    d.selection.selectStation("st");
    d.selection.toggleStationSelection("nd");
    f.app->toolState().setActiveTool(MapTool::select);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cut && cut->item().button()->enabled; }, 2000));
    // The wait can return right after the first build; settling gives a second one the chance to
    // run and break the count.
    test::settle();
    EXPECT_EQ(bar->builds(), builds + 1);
    EXPECT_EQ(edit->entries(), rows);
    EXPECT_TRUE(edit->isVisible());
    // Index 1 is "Edit", the title after "File".
    EXPECT_EQ(bar->bar()->openIndex().value(), std::optional<int>(1));

    // Cleared again: disabled in place.
    d.selection.clearSelection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cut && !cut->item().button()->enabled; }, 2000));
    EXPECT_EQ(entryLabelled(edit->entries(), "Cut"), cut.data());
    bar->bar()->closeAll();
    QCoreApplication::processEvents();

    // Closed: changes build nothing until a menu opens.
    const int closed = bar->builds();
    // An even pass ends on the select tool, an odd one on the line tool, and each leaves the
    // selection empty.
    for (int i = 0; i < 5; ++i) {
        d.selection.selectStation("st");
        d.selection.clearSelection();
        f.app->toolState().setActiveTool(i % 2 ? MapTool::line : MapTool::select);
    }
    test::settle();
    EXPECT_EQ(bar->builds(), closed);
    d.selection.selectStation("st");
    edit = openBarMenu(bar, "Edit");
    ASSERT_TRUE(edit);
    // Sixteen calls that touch the state (5 × 3 + 1) cost one build, made on opening.
    EXPECT_EQ(bar->builds(), closed + 1);
    EXPECT_TRUE(entryLabelled(edit->entries(), "Cut")->item().button()->enabled);
    bar->bar()->closeAll();
}

TEST(InAppMenuBar, TheToolsMenuMarksTheActiveToolAndAChoiceClosesTheMenus)
{
    EditorPageFixture f({1280, 800}, "/");
    ASSERT_TRUE(f.showPastSplash({640, 500}));
    f.app->toolState().setActiveTool(MapTool::line);
    InAppMenuBar* bar = barOf(f);
    MenuGroup* tools = openBarMenu(bar, "Tools");
    ASSERT_TRUE(tools);
    // Yields one word per tool in a fixed order, so a failure prints the whole menu. It captures
    // tools by reference and therefore reads the reopened group after the reassignment below.
    const auto marks = [&] {
        std::vector<std::string> out;
        for (const char* label : {"Select", "Line", "Station", "Bevel", "Delete"}) {
            const MenuEntry* e = entryLabelled(tools->entries(), label);
            if (!e)
                out.push_back("missing");
            else if (hasCheckMark(e))
                out.push_back("check");
            else
                out.push_back(shortcutKey(e) ? std::string(1, char(*shortcutKey(e))) : "none");
        }
        return out;
    };
    // The check takes the place of the active tool's digit: Line loses its "2" while the others
    // keep theirs.
    EXPECT_EQ(marks(), (std::vector<std::string>{"1", "check", "3", "4", "5"}));

    clickEntry(entryLabelled(tools->entries(), "Station"));
    EXPECT_EQ(f.app->toolState().activeTool(), MapTool::station);
    // Choosing a button row closes the menus, unlike the checkbox row of the first test.
    EXPECT_FALSE(bar->bar()->openIndex().value());
    test::settle();
    tools = openBarMenu(bar, "Tools");
    ASSERT_TRUE(tools);
    EXPECT_EQ(marks(), (std::vector<std::string>{"1", "2", "check", "4", "5"}));
    bar->bar()->closeAll();
}

} // namespace
} // namespace vel::test
