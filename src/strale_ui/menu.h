#pragma once

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"
#include "strale_ui/layer_link.h"
#include "strale_ui/logical_key.h"
#include "strale_ui/tap_region.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vel {

class MenuGroup;

// Mirrors whether an entry's sub-menu is shown; setting the value it holds does nothing.
class PopoverController : public ChangeNotifier {
public:
    bool isOpen() const { return open_; }
    void setOpen(bool open);

private:
    bool open_ = false;
};

// An observable "none or an index" (which entry's sub-menu is open, which entry is hovered).
class MenuIndexNotifier : public ChangeNotifier {
public:
    std::optional<int> value() const { return value_; }
    void setValue(std::optional<int> value);

private:
    std::optional<int> value_;
};

// A keyboard shortcut drawn at the end of an entry.
struct MenuShortcut {
    SingleActivator activator{};
};
// An icon of the icon font drawn at the end of an entry, by name.
struct MenuIcon {
    std::string name{};
};
using MenuTrailing = std::variant<std::monostate, MenuShortcut, MenuIcon>;

// Called with the widget of the entry that was used.
using MenuCallback = std::function<void(QWidget* context)>;

struct MenuButton;
struct MenuCheckbox;
struct MenuDivider;

// One entry of a bar or menu: a button, a checkbox or a divider. Cheap to copy (shared, immutable).
// Declared before the entry kinds, so that a button can hold a list of them.
class MenuItem {
public:
    MenuItem(MenuButton button);
    MenuItem(MenuCheckbox checkbox);
    MenuItem(MenuDivider divider);

    const MenuButton* button() const;
    const MenuCheckbox* checkbox() const;
    bool isDivider() const;
    // A button with a leading icon, and every checkbox (its check box stands in the leading slot).
    bool hasLeading() const;
    bool hasSubMenu() const;

private:
    struct Data;
    std::shared_ptr<const Data> data_;
};

// An entry with a one-line label. It has a sub-menu only when subMenu is not empty.
struct MenuButton {
    QString label{};
    std::vector<MenuItem> subMenu{};
    // Runs first on every tap.
    MenuCallback onPressed{};
    MenuTrailing trailing{};
    // An icon before the label, by name; empty for none.
    std::string leading{};
    // Disabled: half opacity, basic cursor, taps ignored (hover still moves the group's hover index).
    bool enabled = true;
    // A tap on an entry without a sub-menu closes the whole menu.
    bool autoClose = true;
    // Told whether this entry's sub-menu is shown.
    std::shared_ptr<PopoverController> popoverController{};
};

// An entry with a check mark in its leading slot; a tap calls onChanged with the negated value.
struct MenuCheckbox {
    bool value = false;
    std::function<void(QWidget* context, bool value)> onChanged{};
    QString label{};
    bool autoClose = true;
    // A shortcut (or icon) drawn after the label.
    MenuTrailing trailing{};
};

struct MenuDivider {};

// The texts a shortcut is drawn as: control, alt, meta, shift, then the key, with " + " between them
// (Ctrl+Shift+S is "Ctrl", " + ", "Shift", " + ", "S").
QStringList menuShortcutTexts(const SingleActivator& activator);
// A key's text in a shortcut: "Ctrl", "Shift", "Alt", "⌘", "↵", arrows as arrows, else its label.
QString menuKeyGlyph(const LogicalKey& key);

// What a bar or group shares with its entries.
struct MenuScope {
    bool isMenubar = false;
    bool reserveLeading = false;
    QPointF subMenuOffset{};
    // The entries' button density; none follows the theme's density mode.
    std::optional<bool> compact{};
    std::function<void()> closeAll{};
    MenuIndexNotifier* openIndex = nullptr;
    MenuIndexNotifier* hoverIndex = nullptr;
    TapRegionGroupId groupId = nullptr;
};

// One entry of a bar or group, painting its row itself. Outside a bar or group (no scope) it tracks its
// hover alone and a tap only runs onPressed.
class MenuEntry : public QWidget {
    Q_OBJECT
public:
    MenuEntry(MenuItem item, int index, const MenuScope* scope, QWidget* parent = nullptr);
    ~MenuEntry() override;

    const MenuItem& item() const { return item_; }
    // A new item of the same kind in this place: the row repaints, and an open sub-menu stays open with
    // its entries updated in place (it closes when the new item has none).
    void setItem(MenuItem item);
    // Leaves its bar or group: stops following it and closes its sub-menu.
    void detach();
    // Its size is measured again (the group's leading slot changed).
    void remeasure();
    int index() const { return index_; }
    bool isHovered() const;
    bool isHighlighted() const;
    // The sub-menu shown now, if any.
    MenuGroup* subMenu() const;
    // Paints so far (a hover change repaints only the rows whose highlight changed).
    int paintCount() const { return paints_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Geometry;
    Geometry measure() const;
    QSize measuredSize() const;
    bool compact() const;
    bool enabled() const;
    bool subMenuOpen() const;
    void handleHover(bool entered);
    void handleTap();
    void syncPortal();
    void onHoverChanged();
    void showSubMenu();
    void hideSubMenu();

    MenuItem item_;
    int index_;
    const MenuScope* scope_;
    bool localHover_ = false;
    bool pressed_ = false;
    bool lastHighlighted_ = false;
    int paints_ = 0;
    // Measuring text is slow and a row is laid out often: its size is kept until what it shows or
    // inherits changes.
    mutable std::optional<QSize> size_;
    LayerLink link_;
    QPointer<MenuGroup> subMenu_;
    Subscription openListener_;
    Subscription hoverListener_;
};

struct MenuGroupOptions {
    // Closes the menu this group belongs to (a sub-menu gets its bar's or menu's closeAll).
    std::function<void()> onDismiss{};
    // The tap-region group of the tree; none: this group itself.
    TapRegionGroupId groupId = nullptr;
    // Button density; none: normal when the theme's density is normal, else compact.
    std::optional<bool> compact{};
    int minWidth = 0;
    std::optional<int> maxHeight{};
};

// A vertical menu of entries on the popup panel (2-px padding, `popover` fill, 1-px `popoverBorder`,
// radius 6), as wide as its widest entry (at least minWidth) and scrolling when taller than its maximum
// height. Used for every sub-menu, context menu and drop-down menu.
class MenuGroup : public KitWidget {
    Q_OBJECT
public:
    using Options = MenuGroupOptions;

    explicit MenuGroup(std::vector<MenuItem> children, Options options = {}, QWidget* parent = nullptr);

    MenuIndexNotifier& openIndex() { return openIndex_; }
    MenuIndexNotifier& hoverIndex() { return hoverIndex_; }
    const MenuScope& scope() const { return scope_; }
    const std::vector<MenuEntry*>& entries() const { return entries_; }
    // New entries in place: every row whose kind is unchanged keeps its widget (and an open sub-menu),
    // the others are made anew.
    void setEntries(std::vector<MenuItem> children);

    void setMinWidth(int width);
    void setMaxHeight(std::optional<int> height);
    // How far the rows are scrolled (0 when they fit).
    int scrollOffset() const { return scroll_; }
    void scrollTo(int offset);
    int contentHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int contentWidth() const;

    MenuIndexNotifier openIndex_;
    MenuIndexNotifier hoverIndex_;
    MenuScope scope_;
    Options options_;
    QWidget* viewport_;
    QWidget* column_;
    std::vector<MenuEntry*> entries_;
    int scroll_ = 0;
};

// A horizontal in-window menu bar of top-level entries. Hovering only highlights until a tap opens a
// menu; then hovering another entry switches to it. A press outside the bar and all its open menus
// closes everything.
class Menubar : public KitWidget {
    Q_OBJECT
public:
    explicit Menubar(std::vector<MenuItem> children, bool bordered = false, bool compact = true,
                     QWidget* parent = nullptr);
    ~Menubar() override;

    MenuIndexNotifier& openIndex() { return openIndex_; }
    MenuIndexNotifier& hoverIndex() { return hoverIndex_; }
    const std::vector<MenuEntry*>& entries() const { return entries_; }
    // New entries in place, as MenuGroup::setEntries; the open menu stays open.
    void setEntries(std::vector<MenuItem> children);
    void closeAll();
    TapRegionGroupId groupId() const { return this; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int inset() const;

    MenuIndexNotifier openIndex_;
    // While a menu is open Escape closes it, wherever the keyboard focus is.
    Subscription escapeWatch_;
    bool filteringKeys_ = false;
    MenuIndexNotifier hoverIndex_;
    MenuScope scope_;
    bool bordered_;
    std::vector<MenuEntry*> entries_;
};

// A shortcut drawn as key texts in the control text style, in `mutedForeground`.
class MenuShortcutView : public QWidget {
    Q_OBJECT
public:
    explicit MenuShortcutView(SingleActivator activator, QWidget* parent = nullptr);
    QStringList texts() const { return menuShortcutTexts(activator_); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SingleActivator activator_;
};

} // namespace vel
