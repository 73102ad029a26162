// The professional layout in the running program: its windows reached through View ▸ Tool Windows and
// Edit ▸ Settings in the in-window menu bar, and its layout kept in the preferences box between runs.

#include "agent/widgets/agent_panel.h"
#include "editor_shared/chrome/in_app_menu_bar.h"
#include "editor_shared/editor_page_fixture.h"
#include "pages/professional/professional_placeholder_panel.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/explorer_panel.h"
#include "pages/professional/widgets/script_editor_panel.h"
#include "storage/preferences_box.h"
#include "storage/recovery_store.h"
#include "strale_ui/menu.h"
#include "widgets/canvas_settings_content.h"
#include "widgets/lines_panel_v2.h"
#include "widgets/properties/properties_panel.h"
#include "widgets/settings_content.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace vel::test {
namespace {

// The text of a button or checkbox entry; entries of other kinds give an empty string.
QString labelOf(const MenuEntry* entry)
{
    if (const MenuButton* b = entry->item().button())
        return b->label;
    if (const MenuCheckbox* c = entry->item().checkbox())
        return c->label;
    return {};
}

// The first entry with this label, or null. The pointer belongs to the menu and lasts only as long
// as its current entries.
MenuEntry* entryLabelled(const std::vector<MenuEntry*>& entries, const QString& label)
{
    for (MenuEntry* e : entries)
        if (labelOf(e) == label)
            return e;
    return nullptr;
}

InAppMenuBar* menuBarOf(EditorPageFixture& f) { return f.root.findChild<InAppMenuBar*>(); }

// Opens a top-level menu of the bar as a click does; its group once it shows.
MenuGroup* openMenu(EditorPageFixture& f, const QString& title)
{
    InAppMenuBar* bar = menuBarOf(f);
    if (!bar)
        return nullptr;
    // An open menu is closed first, and the events processed, so that the click below starts from
    // a closed bar and opens the menu instead of acting on one already showing.
    if (bar->bar()->openIndex().value()) {
        bar->bar()->closeAll();
        QCoreApplication::processEvents();
    }
    MenuEntry* top = entryLabelled(bar->bar()->entries(), title);
    if (!top)
        return nullptr;
    QTest::mouseClick(top, Qt::LeftButton, {}, top->rect().center());
    MenuGroup* group = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        // Looked up again on each poll, not kept from before the click, because the bar may have
        // built new entries in the meantime.
        MenuEntry* shown = entryLabelled(menuBarOf(f)->bar()->entries(), title);
        group = shown ? shown->subMenu() : nullptr;
        return group && group->isVisible();
    }, 3000);
    return shown ? group : nullptr;
}

// Takes a null menu and returns null, so calls can be nested, as in openSubMenu(openMenu(...)),
// and the failure is checked once at the end.
MenuGroup* openSubMenu(MenuGroup* menu, const QString& label)
{
    MenuEntry* entry = menu ? entryLabelled(menu->entries(), label) : nullptr;
    if (!entry)
        return nullptr;
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    const bool shown = QTest::qWaitFor([&] { return entry->subMenu() && entry->subMenu()->isVisible(); }, 3000);
    return shown ? entry->subMenu() : nullptr;
}

// Returns void because the ASSERT macros need it. A failed one leaves this function only, so the
// calling test carries on after it.
void choose(MenuGroup* menu, const QString& label)
{
    ASSERT_TRUE(menu) << "no menu for " << label.toStdString();
    MenuEntry* entry = entryLabelled(menu->entries(), label);
    ASSERT_TRUE(entry) << label.toStdString();
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    QCoreApplication::processEvents();
}

struct ToolWindowCheck {
    QString label;
    bool checked;
    friend bool operator==(const ToolWindowCheck&, const ToolWindowCheck&) = default;
    friend std::ostream& operator<<(std::ostream& os, const ToolWindowCheck& c)
    {
        return os << c.label.toStdString() << (c.checked ? " [x]" : " [ ]");
    }
};

// Opens the submenu, reads it and closes the bar again. An empty list means that the menu did not
// open, which a comparison with the expected list then reports.
std::vector<ToolWindowCheck> toolWindowChecks(EditorPageFixture& f)
{
    std::vector<ToolWindowCheck> out;
    MenuGroup* windows = openSubMenu(openMenu(f, QStringLiteral("View")), QStringLiteral("Tool Windows"));
    if (!windows)
        return out;
    // Labels and values are copied out before the menus close, as the entries may not outlive
    // that.
    for (const MenuEntry* e : windows->entries())
        if (const MenuCheckbox* c = e->item().checkbox())
            out.push_back({c->label, c->value});
    menuBarOf(f)->bar()->closeAll();
    QCoreApplication::processEvents();
    return out;
}

using test::PreferencesBox;

TEST(ProfessionalPage, ToolWindowsAndSettingsAreReachedFromTheMenuAndComeBackNextRun)
{
    // Declared outside the inner block so that it outlives the first application and is still
    // there for the second.
    PreferencesBox box;
    {
        EditorPageFixture f({1600, 1000}, "/professional");
        ASSERT_TRUE(f.showPastSplash({800, 500}));
        ProfessionalWindowManager& windows = f.app->windowManager();

        const std::vector<ToolWindowCheck> first = toolWindowChecks(f);
        EXPECT_EQ(first, (std::vector<ToolWindowCheck>{{"Lines", true}, {"Explorer", true}, {"Properties", true},
                                                        {"Settings", false}, {"Agent", false}}));
        // Opened afresh, since toolWindowChecks() closed every menu when it was done.
        MenuGroup* windowsMenu = openSubMenu(openMenu(f, QStringLiteral("View")), QStringLiteral("Tool Windows"));
        ASSERT_TRUE(windowsMenu);
        choose(windowsMenu, QStringLiteral("Lines"));
        EXPECT_FALSE(windows.panelById("lines")->visible);
        // Hiding Lines also takes it out of its dock group, which keeps Tools alone. The same
        // group is expected after the restart.
        EXPECT_EQ(windows.splitStateFor(ProfessionalDockSlot::left)->children[0].panelIds,
                  std::vector<std::string>{"tools"});
        // A check leaves its menu open, and the open menu follows the manager: Lines shows unchecked.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            MenuEntry* lines = entryLabelled(windowsMenu->entries(), QStringLiteral("Lines"));
            return lines && lines->item().checkbox() && !lines->item().checkbox()->value;
        }, 2000));
        EXPECT_TRUE(menuBarOf(f)->bar()->openIndex().value());
        menuBarOf(f)->bar()->closeAll();
        QCoreApplication::processEvents();
        const std::vector<ToolWindowCheck> second = toolWindowChecks(f);
        // Makes sure the first element exists before it is compared; an unopened menu would give
        // an empty list.
        ASSERT_EQ(second.size(), 5u);
        EXPECT_EQ(second[0], (ToolWindowCheck{"Lines", false}));
        // With every menu closed, changes of the manager build nothing.
        const int builds = menuBarOf(f)->builds();
        // Toggled twice, so there are two notifications for the menu bar to react to but the
        // layout ends as it was.
        windows.togglePanelVisibility("agent");
        windows.togglePanelVisibility("agent");
        QCoreApplication::processEvents();
        EXPECT_EQ(menuBarOf(f)->builds(), builds);

        // Edit ▸ Settings shows the window floating in the middle of the 1600 × 1000 window; again hides it.
        MenuGroup* edit = openMenu(f, QStringLiteral("Edit"));
        ASSERT_TRUE(edit);
        choose(edit, QStringLiteral("Settings"));
        ASSERT_TRUE(windows.isPanelFloating("settings"));
        // The window is 320 by 260, so centring gives (1600 - 320) / 2 = 640 and (1000 - 260) / 2
        // = 370.
        EXPECT_EQ(windows.panelById("settings")->floatingOffset, Point(640, 370));
        // In this layout the command shows the tool window in place of the settings overlay, not
        // as well as it.
        EXPECT_FALSE(f.page()->commands().settingsShown());
        // Unlike a check, this choice closes its menu, which is waited for so that the next
        // openMenu() finds the bar closed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menuBarOf(f)->bar()->openIndex().value(); }, 2000));
        choose(openMenu(f, QStringLiteral("Edit")), QStringLiteral("Canvas Settings"));
        EXPECT_TRUE(windows.isPanelFloating("canvas-settings"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menuBarOf(f)->bar()->openIndex().value(); }, 2000));
        choose(openMenu(f, QStringLiteral("Edit")), QStringLiteral("Canvas Settings"));
        EXPECT_FALSE(windows.panelById("canvas-settings")->visible);
        // The two settings windows are independent: hiding one leaves the other floating.
        EXPECT_TRUE(windows.isPanelFloating("settings"));
        // Quitting at once: the change is less than 600 ms old.
    }
    // A second application object on the same preferences box.
    EditorPageFixture again({1600, 1000}, "/professional");
    ProfessionalWindowManager& windows = again.app->windowManager();
    EXPECT_FALSE(windows.panelById("lines")->visible);
    EXPECT_TRUE(windows.isPanelFloating("settings"));
    EXPECT_EQ(windows.panelById("settings")->floatingOffset, Point(640, 370));
    EXPECT_EQ(windows.splitStateFor(ProfessionalDockSlot::left)->children[0].panelIds,
              std::vector<std::string>{"tools"});
}

// Outside the professional layout the same entries open the settings overlays, and the menu has no
// tool windows.
TEST(ProfessionalPage, OtherLayoutsKeepTheSettingsOverlay)
{
    PreferencesBox box;
    EditorPageFixture f({1600, 1000}, "/standard");
    // The action is called directly, without going through the menu, to test where the command
    // leads in this layout.
    const EditorActions actions = f.page()->commands().buildEditorActions();
    actions.onOpenSettings();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.page()->commands().settingsShown());
    // The window manager exists in this layout too, so its panel is checked to have stayed hidden.
    EXPECT_FALSE(f.app->windowManager().panelById("settings")->visible);
}

TEST(ProfessionalPage, EachWindowBuildsItsContent)
{
    EditorPageFixture f({1600, 1000}, "/professional");
    // Under the application's root, where the theme is; gone before the application.
    const std::unique_ptr<QWidget> holder(new QWidget(&f.root));
    QWidget& parent = *holder;
    const ProfessionalWindowContext context = f.app->professionalWindowContext(&parent);
    // Gives null for an id that is not registered or has no builder. The casts below pass null on,
    // so a missing window fails its own expectation and does not crash. The built widget belongs
    // to the holder through its parent, so nothing here deletes it.
    const auto build = [&](const char* id) -> QWidget* {
        const ProfessionalPanelRegistration* r = f.app->windowRegistry()[id];
        return r && r->builder ? r->builder(context) : nullptr;
    };
    const auto* tools = qobject_cast<ProfessionalPlaceholderPanel*>(build("tools"));
    ASSERT_TRUE(tools);
    EXPECT_EQ(tools->text(), "Tool window reserved for future professional workflow tools.");
    const auto* output = qobject_cast<ProfessionalPlaceholderPanel*>(build("output"));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text(), "Output window reserved for future diagnostics and logs.");
    EXPECT_TRUE(qobject_cast<LinesPanelV2*>(build("lines")));
    const auto* properties = qobject_cast<PropertiesPanel*>(build("properties"));
    ASSERT_TRUE(properties);
    // The Properties window is built with its name fields switched on, which the type check alone
    // would not show.
    EXPECT_TRUE(properties->showNameFields());
    EXPECT_TRUE(qobject_cast<SettingsContent*>(build("settings")));
    EXPECT_TRUE(qobject_cast<CanvasSettingsContent*>(build("canvas-settings")));
    EXPECT_TRUE(qobject_cast<ExplorerPanel*>(build("explorer")));
    EXPECT_TRUE(qobject_cast<ScriptEditorPanel*>(build("script-editor")));
    // dynamic_cast goes by the C++ type and works without Qt's meta-object for the class, which
    // qobject_cast relies on.
    EXPECT_TRUE(dynamic_cast<AgentPanel*>(build("agent")));
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_EQ(child->parentWidget(), &parent);
}

} // namespace
} // namespace vel::test
