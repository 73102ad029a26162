#pragma once

// The in-window menu bar: on each build it asks the menu definition for its top-level groups and shows
// those whose visible flag is set; inside them visible sub-groups, visible actions (disabled without a
// callback; the trailing icon, else the shortcut, at the right), every check under its plain label and
// shown separators. Platform entries belong to the native menu only.
// The menus are built when one opens. While one is open, a change of the state they show (the sources:
// canvas state, selection, tool, history, professional windows) updates them in place, once per
// event-loop turn, keeping the rows whose place is unchanged and the open path; with every menu closed a
// change costs nothing.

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

    explicit InAppMenuBar(MenuDefinition definition, std::vector<ChangeNotifier*> sources = {},
                          QWidget* parent = nullptr);

    // The state the menus show changed: an open menu follows on the next event-loop turn.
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
    bool menuOpen() const;

    MenuDefinition definition_;
    Menubar* bar_ = nullptr;
    std::vector<Subscription> sources_;
    Subscription openChanges_;
    bool wasOpen_ = false;
    bool pending_ = false;
    int builds_ = 0;
};

} // namespace vel
