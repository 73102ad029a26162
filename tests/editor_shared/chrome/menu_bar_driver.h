#pragma once

// Drives the page's in-window menu bar as a user does: clicks on its titles and entries.

#include "editor_shared/chrome/in_app_menu_bar.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/menu.h"

#include <QTest>

namespace vel::test {

inline QString entryLabel(const MenuEntry* entry)
{
    if (const MenuButton* b = entry->item().button())
        return b->label;
    if (const MenuCheckbox* c = entry->item().checkbox())
        return c->label;
    return {};
}

inline MenuEntry* entryLabelled(const std::vector<MenuEntry*>& entries, const QString& label)
{
    for (MenuEntry* e : entries)
        if (entryLabel(e) == label)
            return e;
    return nullptr;
}

// Clicks a top-level title of the bar; the menu's group once it shows, or null.
inline MenuGroup* openBarMenu(InAppMenuBar* bar, const QString& title)
{
    MenuEntry* top = bar ? entryLabelled(bar->bar()->entries(), title) : nullptr;
    if (!top)
        return nullptr;
    click(*top, top->rect().center());
    MenuGroup* group = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        group = top->subMenu();
        return group && group->isVisible();
    }, 3000);
    return shown ? group : nullptr;
}

inline void clickEntry(MenuEntry* entry)
{
    click(*entry, entry->rect().center());
    QCoreApplication::processEvents();
}

} // namespace vel::test
