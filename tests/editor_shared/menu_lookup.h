#pragma once

// Finds an action of the application menu by its top group's label and its own label. The action lives in
// the menu: keep the menu while the action is used.

#include "strale_ui/app_menu.h"

#include <vector>

namespace vel::test {

inline const AppMenuAction* menuAction(const std::vector<AppMenuGroup>& groups, const QString& group,
                                       const QString& label)
{
    for (const AppMenuGroup& g : groups) {
        if (g.label != group)
            continue;
        for (const AppMenuItem& item : g.children) {
            if (const auto* action = item.as<AppMenuAction>(); action && action->label == label)
                return action;
        }
    }
    return nullptr;
}

} // namespace vel::test
