/*
 * Turns the definition's tree of menu groups into Menubar entries and decides when that tree is
 * asked for again. The constructor builds once; later builds come when the bar goes from closed to
 * open, or through a queued call after a source changes while a menu is open. wasOpen_ and
 * pending_ keep these two routes from building twice for one cause. The conversion recurses
 * through sub-groups and copies what it needs, because the tree is a temporary that is gone after
 * the build.
 */
#include "editor_shared/chrome/in_app_menu_bar.h"

#include <QResizeEvent>

namespace vel {
namespace {

std::vector<MenuItem> entriesOf(const std::vector<AppMenuItem>& children)
{
    std::vector<MenuItem> out;
    for (const AppMenuItem& child : children) {
        if (const auto* group = child.as<AppMenuGroup>()) {
            // Skipping here drops the whole subtree: the children of a hidden group are not
            // visited, whatever their own flags say.
            if (!group->visible)
                continue;
            MenuButton button;
            button.label = group->label;
            button.leading = group->icon.value_or(std::string());
            button.subMenu = entriesOf(group->children);
            out.emplace_back(std::move(button));
        } else if (const auto* action = child.as<AppMenuAction>()) {
            if (!action->visible)
                continue;
            MenuButton button;
            button.label = action->label;
            button.leading = action->icon.value_or(std::string());
            if (action->trailingIcon)
                button.trailing = MenuIcon{*action->trailingIcon};
            else if (action->shortcut)
                button.trailing = MenuShortcut{*action->shortcut};
            button.enabled = static_cast<bool>(action->onSelected);
            // The callback is copied into the closure, since the press comes long after the tree
            // it was read from has been destroyed.
            if (action->onSelected)
                button.onPressed = [run = action->onSelected](QWidget*) { run(); };
            out.emplace_back(std::move(button));
        } else if (const auto* check = child.as<AppMenuCheck>()) {
            MenuCheckbox box;
            box.value = check->checked;
            // The plain label, checked or not: the check mark tells the state.
            box.label = check->label;
            if (check->shortcut)
                box.trailing = MenuShortcut{*check->shortcut};
            if (check->onSelected)
                box.onChanged = [run = check->onSelected](QWidget*, bool) { run(); };
            box.autoClose = false;
            out.emplace_back(std::move(box));
        } else if (const auto* separator = child.as<AppMenuSeparator>()) {
            if (separator->visible)
                out.emplace_back(MenuDivider{});
        }
    }
    return out;
}

} // namespace

std::vector<MenuItem> InAppMenuBar::menuItems(const std::vector<AppMenuGroup>& groups)
{
    std::vector<MenuItem> out;
    for (const AppMenuGroup& group : groups) {
        if (!group.visible)
            continue;
        MenuButton button;
        button.label = group.label;
        button.subMenu = entriesOf(group.children);
        out.emplace_back(std::move(button));
    }
    return out;
}

InAppMenuBar::InAppMenuBar(MenuDefinition definition, std::vector<ChangeNotifier*> sources, QWidget* parent)
    : QWidget(parent), definition_(std::move(definition))
{
    ++builds_;
    bar_ = new Menubar(menuItems(definition_ ? definition_() : std::vector<AppMenuGroup>{}), false, true, this);
    for (ChangeNotifier* source : sources)
        if (source)
            sources_.push_back(source->addListener([this] { rebuild(); }));
    openChanges_ = bar_->openIndex().addListener([this] {
        // Only the step from closed to open builds here. If a queued rebuild is still waiting, as
        // when a menu closes and reopens within one turn, that call does the building.
        const bool open = menuOpen();
        // A menu opens: it shows the state of now. Switching between menus keeps what is built.
        if (open && !wasOpen_ && !pending_)
            build();
        wasOpen_ = open;
    });
}

bool InAppMenuBar::menuOpen() const { return bar_->openIndex().value().has_value(); }

void InAppMenuBar::rebuild()
{
    // The next open builds anyway; an open menu follows once per turn, never inside an entry's own tap.
    if (pending_ || !menuOpen())
        return;
    // Set before the call is posted, so ten changes in one turn post one build.
    pending_ = true;
    // With this widget as the context object, Qt drops the queued call if the widget is destroyed
    // first. The flag is cleared before building, so a change during the build can queue another,
    // and openness is tested again because the menu may have closed meanwhile.
    QMetaObject::invokeMethod(this, [this] {
        pending_ = false;
        if (menuOpen())
            build();
    }, Qt::QueuedConnection);
}

void InAppMenuBar::build()
{
    ++builds_;
    bar_->setEntries(menuItems(definition_ ? definition_() : std::vector<AppMenuGroup>{}));
    // The size hint is the bar's own, which new entries may have altered, so the parent layout has
    // to ask again.
    updateGeometry();
}

QSize InAppMenuBar::sizeHint() const { return bar_->sizeHint(); }

void InAppMenuBar::resizeEvent(QResizeEvent* event) { bar_->setGeometry(QRect(QPoint(), event->size())); }

} // namespace vel
