#include "editor_shared/chrome/in_app_menu_bar.h"

#include <QResizeEvent>

namespace vel {
namespace {

std::vector<MenuItem> entriesOf(const std::vector<AppMenuItem>& children)
{
    std::vector<MenuItem> out;
    for (const AppMenuItem& child : children) {
        if (const auto* group = child.as<AppMenuGroup>()) {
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
            if (action->onSelected)
                button.onPressed = [run = action->onSelected](QWidget*) { run(); };
            out.emplace_back(std::move(button));
        } else if (const auto* check = child.as<AppMenuCheck>()) {
            MenuCheckbox box;
            box.value = check->checked;
            box.label = check->checked && check->checkedLabel ? *check->checkedLabel : check->label;
            if (check->shortcut)
                box.trailing = MenuShortcut{*check->shortcut};
            if (check->onSelected)
                box.onChanged = [run = check->onSelected](QWidget*, bool) { run(); };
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

InAppMenuBar::InAppMenuBar(MenuDefinition definition, QWidget* parent)
    : QWidget(parent), definition_(std::move(definition))
{
    build();
}

void InAppMenuBar::rebuild()
{
    // Coalesced to one build per event-loop turn, never inside an entry's own tap, and not while a menu
    // is open: then once it closes.
    if (pending_)
        return;
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        pending_ = false;
        if (bar_ && bar_->openIndex().value()) {
            waitingForClose_ = true;
            return;
        }
        build();
    }, Qt::QueuedConnection);
}

void InAppMenuBar::build()
{
    openChanges_.reset();
    if (bar_) {
        bar_->hide();
        bar_->deleteLater();
    }
    ++builds_;
    bar_ = new Menubar(menuItems(definition_ ? definition_() : std::vector<AppMenuGroup>{}), false, true, this);
    bar_->setGeometry(rect());
    bar_->show();
    openChanges_ = bar_->openIndex().addListener([this] {
        const std::optional<int> open = bar_->openIndex().value();
        if (!open) {
            builtForOpen_ = false;
            if (waitingForClose_) {
                waitingForClose_ = false;
                rebuild();
            }
            return;
        }
        if (builtForOpen_) {
            builtForOpen_ = false;
            return;
        }
        // A menu opens: build the bar from the state of now and open the same menu on it.
        QMetaObject::invokeMethod(this, [this, index = *open] {
            if (!bar_ || bar_->openIndex().value() != index)
                return;
            builtForOpen_ = true;
            build();
            bar_->openIndex().setValue(index);
        }, Qt::QueuedConnection);
    });
    updateGeometry();
}

QSize InAppMenuBar::sizeHint() const { return bar_ ? bar_->sizeHint() : QSize(); }

void InAppMenuBar::resizeEvent(QResizeEvent* event)
{
    if (bar_)
        bar_->setGeometry(QRect(QPoint(), event->size()));
}

} // namespace vel
