#pragma once

// The in-window menu bar: on each build it asks the menu definition for its top-level groups and shows
// those whose visible flag is set; inside them visible sub-groups, visible actions (disabled without a
// callback; the trailing icon, else the shortcut, at the right), every check and shown separators.
// Platform entries belong to the native menu only. The menus are built afresh each time one opens, so
// they show the state of that moment without following every change of the editor.

#include "core/change_notifier.h"
#include "strale_ui/app_menu.h"
#include "strale_ui/menu.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace vel {

class InAppMenuBar : public QWidget {
    Q_OBJECT
public:
    using MenuDefinition = std::function<std::vector<AppMenuGroup>()>;

    explicit InAppMenuBar(MenuDefinition definition, QWidget* parent = nullptr);

    // Builds the bar again from a fresh definition (the state it reads changed); not while a menu is open.
    void rebuild();
    // How many times the definition was asked for.
    int builds() const { return builds_; }
    Menubar* bar() const { return bar_; }

    QSize sizeHint() const override;

    // The bar's entries for groups of the definition.
    static std::vector<MenuItem> menuItems(const std::vector<AppMenuGroup>& groups);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();

    MenuDefinition definition_;
    Menubar* bar_ = nullptr;
    Subscription openChanges_;
    bool pending_ = false;
    bool waitingForClose_ = false;
    // A menu was just opened on a bar built for it: no second build.
    bool builtForOpen_ = false;
    int builds_ = 0;
};

} // namespace vel
