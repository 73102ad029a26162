#pragma once

#include "strale_ui/logical_key.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vel {

struct AppMenuAction;
struct AppMenuCheck;
struct AppMenuGroup;
struct AppMenuSeparator;
struct AppMenuPlatformProvided;

// One entry of the application menu; declared before the kinds so that a group can hold a list of them.
class AppMenuItem {
public:
    using Data = std::variant<AppMenuAction, AppMenuCheck, AppMenuGroup, AppMenuSeparator, AppMenuPlatformProvided>;

    AppMenuItem(AppMenuAction item);
    AppMenuItem(AppMenuCheck item);
    AppMenuItem(AppMenuGroup item);
    AppMenuItem(AppMenuSeparator item);
    AppMenuItem(AppMenuPlatformProvided item);

    const Data& data() const;
    template <typename T>
    const T* as() const;

private:
    struct Holder;
    std::shared_ptr<const Holder> data_;
};

// The application menu, described once for the in-window bar and the platform's native menu. Icons are
// names of the icon font.
struct AppMenuAction {
    QString label{};
    std::optional<std::string> icon{};
    std::optional<std::string> trailingIcon{};
    // None: the action is disabled.
    std::function<void()> onSelected{};
    std::optional<SingleActivator> shortcut{};
    bool visible = true;
};

struct AppMenuCheck {
    QString label{};
    std::optional<QString> checkedLabel{};
    bool checked = false;
    std::function<void()> onSelected{};
    std::optional<SingleActivator> shortcut{};
};

struct AppMenuGroup {
    QString label{};
    std::optional<std::string> icon{};
    std::vector<AppMenuItem> children{};
    bool visible = true;

    // The children without hidden groups and actions (checks, separators and platform entries stay).
    std::vector<AppMenuItem> visibleChildren() const;
};

struct AppMenuSeparator {
    bool visible = true;
};

// An entry the platform provides; the only kind is its full-screen toggle.
enum class PlatformProvidedMenu { toggleFullScreen };
struct AppMenuPlatformProvided {
    PlatformProvidedMenu type = PlatformProvidedMenu::toggleFullScreen;
};

struct AppMenuItem::Holder {
    Data value;
};

inline const AppMenuItem::Data& AppMenuItem::data() const
{
    return data_->value;
}

template <typename T>
const T* AppMenuItem::as() const
{
    return std::get_if<T>(&data_->value);
}

// The platform's native menu model: menus, items and groups of items set apart from their neighbours.
struct NativeMenu;
struct NativeMenuItem {
    QString label{};
    std::optional<SingleActivator> shortcut{};
    std::function<void()> onSelected{};
};
struct NativeMenuItemGroup;
using NativeMenuEntry = std::variant<NativeMenuItem, std::shared_ptr<NativeMenu>, std::shared_ptr<NativeMenuItemGroup>>;
struct NativeMenu {
    QString label{};
    std::vector<NativeMenuEntry> items{};
};
struct NativeMenuItemGroup {
    std::vector<NativeMenuEntry> items{};
};

namespace AppMenuNativeRenderer {
// A text that changes whenever anything the native menus show changes: labels, icons, enabled and
// checked flags, shortcuts and the structure.
QString signature(const std::vector<AppMenuGroup>& groups);
// One native menu per visible group; visible separators split the entries into item groups, empty
// sections left out.
std::vector<NativeMenu> build(const std::vector<AppMenuGroup>& groups);
} // namespace AppMenuNativeRenderer

} // namespace vel
