/*
 * Checks how a list of menu groups becomes a compact text signature and a tree of native menus,
 * and how those menus travel through a notifier to the widget that hosts them. The renderer's
 * signature and build are called directly on small groups, and what build returns is then fed to a
 * notifier with a PlatformMenuHost listening. The first tests therefore pin the conversion by
 * itself, and the last one pins the delivery, including a host that changes its notifier.
 */
#include "strale_ui/kit_test_support.h"

#include "platform/lucide_glyphs.h"
#include "strale_ui/app_menu.h"
#include "strale_ui/app_menu_notifier.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// The flags after the key are control, shift, alt and meta in that order; the Alt+Meta+A case
// below sets the last two by position.
SingleActivator ctrl(Qt::Key key, bool shift = false)
{
    return {LogicalKey::fromQt(key), true, shift};
}

// The default handler is an empty lambda, not an empty std::function, so New counts as having a
// handler and its signature carries a 1.
AppMenuGroup fileGroup(std::function<void()> onNew = [] {})
{
    return {.label = "File",
            .children = {AppMenuAction{.label = "New", .onSelected = onNew, .shortcut = ctrl(Qt::Key_N)},
                         AppMenuSeparator{}, AppMenuSeparator{.visible = false}}};
}

const NativeMenuItem* itemAt(const std::vector<NativeMenuEntry>& entries, std::size_t i)
{
    // Gives null both for an index past the end and for an entry of another kind, so a test that
    // dereferences the result relies on the entry being a plain item.
    return i < entries.size() ? std::get_if<NativeMenuItem>(&entries[i]) : nullptr;
}

TEST(AppMenuSignature, WritesEveryVisibleEntry)
{
    // The hidden separator still leaves its comma, which is why the text ends in "S,,". In the
    // shortcut, N is followed by the key in hex and then the slots for alt, control, meta and
    // shift, so Ctrl+N gives 6e::c:: with three slots empty.
    EXPECT_EQ(AppMenuNativeRenderer::signature({fileGroup()}), "G(File|-1)[A(New|-1|1|N:6e::c::),S,,];");

    struct Case {
        const char* name;
        AppMenuItem item;
        QString expected;
    };
    // Icons are written as the decimal code point of their glyph, and -1 stands for no icon. The
    // dereference needs "copy" to be a known glyph name.
    const auto icon = QString::number(*lucideCodePoint("copy"));
    const Case cases[] = {
        {"Ctrl+Shift+S", AppMenuAction{.label = "Save As", .onSelected = [] {}, .shortcut = ctrl(Qt::Key_S, true)},
         "A(Save As|-1|1|S:73::c::s)"},
        {"Alt+Meta+A", AppMenuAction{.label = "All", .shortcut = SingleActivator{LogicalKey::fromQt(Qt::Key_A), false, false, true, true}},
         "A(All|-1|0|A:61:a::m:)"},
        {"an icon by its code point", AppMenuAction{.label = "Copy", .icon = "copy"}, "A(Copy|" + icon + "|0|-)"},
        {"a check without checked label", AppMenuCheck{.label = "Grid", .checked = true}, "C(Grid|-|1|0|-)"},
        {"a check with one", AppMenuCheck{.label = "Show", .checkedLabel = QString("Hide"), .onSelected = [] {}},
         "C(Show|Hide|0|1|-)"},
        {"a platform entry", AppMenuPlatformProvided{}, "P(toggleFullScreen)"},
        {"a hidden action", AppMenuAction{.label = "Gone", .visible = false}, ""},
        {"a hidden group", AppMenuGroup{.label = "Gone", .visible = false}, ""},
    };
    for (const Case& c : cases) {
        const AppMenuGroup group{.label = "G", .children = {c.item}};
        // Hidden groups and actions are not among the visible children: no entry, no comma.
        const QString inner = c.expected.isEmpty() ? QString() : c.expected + ",";
        EXPECT_EQ(AppMenuNativeRenderer::signature({group}), "G(G|-1)[" + inner + "];") << c.name;
    }
    EXPECT_EQ(AppMenuNativeRenderer::signature({AppMenuGroup{.label = "Hidden", .visible = false}, fileGroup()}),
              "G(File|-1)[A(New|-1|1|N:6e::c::),S,,];");
}

TEST(AppMenuBuild, SeparatorsMakeItemGroupsWithoutEmptyOnes)
{
    int newCalls = 0;
    AppMenuGroup file{.label = "File",
                      .children = {AppMenuSeparator{}, AppMenuSeparator{},
                                   AppMenuAction{.label = "New", .onSelected = [&] { ++newCalls; }},
                                   AppMenuSeparator{}}};
    std::vector<NativeMenu> menus = AppMenuNativeRenderer::build({file});
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].label, "File");
    // Three separators and one action give a single entry: the two leading separators and the
    // trailing one would each border an empty group, and those are dropped.
    ASSERT_EQ(menus[0].items.size(), 1u);
    const auto* group = std::get_if<std::shared_ptr<NativeMenuItemGroup>>(&menus[0].items[0]);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ((*group)->items.size(), 1u);
    const NativeMenuItem* item = itemAt((*group)->items, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->label, "New");
    item->onSelected();
    EXPECT_EQ(newCalls, 1);
}

TEST(AppMenuBuild, ConvertsChecksNestedGroupsAndSkipsHiddenAndPlatformEntries)
{
    AppMenuGroup view{
        .label = "View",
        .children = {AppMenuCheck{.label = "Grid", .checked = true, .shortcut = ctrl(Qt::Key_G)},
                     AppMenuCheck{.label = "Show rulers", .checkedLabel = QString("Hide rulers"), .checked = true},
                     AppMenuAction{.label = "Hidden", .visible = false},
                     AppMenuAction{.label = "Disabled"},
                     AppMenuPlatformProvided{},
                     AppMenuGroup{.label = "Zoom", .children = {AppMenuAction{.label = "In"}}},
                     AppMenuGroup{.label = "Gone", .visible = false}}};
    const std::vector<NativeMenu> menus = AppMenuNativeRenderer::build({view, AppMenuGroup{.label = "X", .visible = false}});
    ASSERT_EQ(menus.size(), 1u);
    const auto& items = menus[0].items;
    // Seven children leave four entries, since the hidden action, the platform entry and the
    // hidden group are skipped. With no separator among them the items stand directly in the menu,
    // not inside an item group.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(itemAt(items, 0)->label, "Grid");
    EXPECT_EQ(itemAt(items, 0)->shortcut, ctrl(Qt::Key_G));
    // A checked entry shows its checked label when it has one; Grid is checked too but has none,
    // so it keeps its plain label.
    EXPECT_EQ(itemAt(items, 1)->label, "Hide rulers");
    EXPECT_EQ(itemAt(items, 2)->label, "Disabled");
    // An action without a handler is still built, with an empty callback.
    EXPECT_FALSE(itemAt(items, 2)->onSelected);
    const auto* zoom = std::get_if<std::shared_ptr<NativeMenu>>(&items[3]);
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ((*zoom)->label, "Zoom");
    EXPECT_EQ((*zoom)->items.size(), 1u);
}

TEST(AppMenuNotifier, UpdateNotifiesEvenForAnEqualListAndTheHostFollows)
{
    AppMenuNotifier notifier;
    int notified = 0;
    const Subscription s = notifier.addListener([&] { ++notified; });
    notifier.update({});
    notifier.update({});
    EXPECT_EQ(notified, 2);

    auto* child = new QWidget;
    PlatformMenuHost host(&notifier, child);
    EXPECT_TRUE(host.menus().empty());
    notifier.update(AppMenuNativeRenderer::build({fileGroup()}));
    ASSERT_EQ(host.menus().size(), 1u);
    EXPECT_EQ(host.menus()[0].label, "File");

    AppMenuNotifier other;
    // Changing the notifier takes over the new one's current list at once, here an empty one,
    // without waiting for its next update.
    host.setNotifier(&other);
    EXPECT_TRUE(host.menus().empty());
    notifier.update({});
    other.update(AppMenuNativeRenderer::build({fileGroup(), AppMenuGroup{.label = "Edit"}}));
    // Edit has no children and still counts as a menu.
    EXPECT_EQ(host.menus().size(), 2u);

    // The child is shown unchanged, filling the host.
    test::showWindow(host, {300, 200});
    EXPECT_EQ(host.child(), child);
    EXPECT_EQ(child->size(), QSize(300, 200));
}

} // namespace
} // namespace vel
