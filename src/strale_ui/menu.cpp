/*
 * Draws and runs a menu bar, pop-up menus and nested sub-menus. A bar or group makes one MenuEntry
 * per item and gives it a pointer to a shared scope with two index notifiers, for the open and the
 * hovered row. Entries write those indexes on hover and tap and listen to them: the entry whose
 * index is open puts a MenuGroup on the root overlay, which repeats the scheme one level deeper.
 * Closing runs through the scope's closeAll, passed down from the outermost level. New item lists
 * are merged into living entries, so an open sub-menu can survive an update.
 */
#include "strale_ui/menu.h"

#include "core/debug_log.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/popover_placement.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr double kLeadingSlot = 18.0;
// Used in pop-up rows; entries of a bar put the theme's spacing after the leading slot instead.
constexpr double kLeadingGap = 4.0;
constexpr int kSubMenuMinWidth = 240;
constexpr int kPopupInset = 3; // 1-px border and 2-px padding
// A divider takes 4 + 1 + 4 = 9 pixels across, with its line in the middle.
constexpr double kDividerMargin = 4.0;

// Runs a caller's handler from inside event handling. An empty callback is skipped and a
// std::exception is logged under the given text, so the code after the call still runs; a thrown
// value of another type passes through.
template <typename Callback, typename... Args>
void runGuarded(const char* what, const Callback& callback, Args&&... args)
{
    if (!callback)
        return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& error) {
        debugLogError(what, error);
    }
}

// Returns a reference into the item, valid while the item's data lives. A divider has no trailing
// part, so a static empty value stands in and callers need no null check.
const MenuTrailing& trailingOf(const MenuItem& item)
{
    static const MenuTrailing none;
    if (const auto* b = item.button())
        return b->trailing;
    if (const auto* c = item.checkbox())
        return c->trailing;
    return none;
}

void paintRoundedPanel(QPainter& painter, const QRectF& rect, double radius, Argb fill, Argb border)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(fill));
    painter.drawRoundedRect(rect, radius, radius);
    // A fully transparent border means fill only.
    if (qAlpha(border) == 0)
        return;
    QPen pen(toQColor(border));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel pen is centred on its path, so the path is moved in by half a pixel to keep the
    // stroke within rect. The radius shrinks by the same half so that the outer edge of the stroke
    // follows the fill.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

bool sameTrailing(const MenuTrailing& a, const MenuTrailing& b)
{
    // Equal indexes make the std::get calls on b below valid, since they can then not meet another
    // alternative.
    if (a.index() != b.index())
        return false;
    if (const auto* s = std::get_if<MenuShortcut>(&a))
        return s->activator == std::get<MenuShortcut>(b).activator;
    if (const auto* i = std::get_if<MenuIcon>(&a))
        return i->name == std::get<MenuIcon>(b).name;
    return true;
}

// Whether two items of one kind take the same room (what differs is drawn only: a value, enabled).
bool sameMeasure(const MenuItem& a, const MenuItem& b)
{
    // The pointer taken from b is not checked, so both items must be of one kind; updateEntries
    // tests sameKind before it comes here. For a sub-menu only its presence counts, as that
    // decides the arrow.
    if (const MenuButton* x = a.button()) {
        const MenuButton* y = b.button();
        return x->label == y->label && x->leading == y->leading && sameTrailing(x->trailing, y->trailing) &&
               a.hasSubMenu() == b.hasSubMenu();
    }
    if (const MenuCheckbox* x = a.checkbox()) {
        const MenuCheckbox* y = b.checkbox();
        return x->label == y->label && sameTrailing(x->trailing, y->trailing);
    }
    return true;
}

bool sameKind(const MenuItem& a, const MenuItem& b)
{
    // Two dividers match because both comparisons are false == false.
    return (a.button() != nullptr) == (b.button() != nullptr) && (a.checkbox() != nullptr) == (b.checkbox() != nullptr);
}

// Puts the items into a row of entries: an entry whose kind stays takes its new item, the others are
// made anew; the open and hovered indexes of a replaced or dropped entry are cleared.
bool reservesLeading(const std::vector<MenuItem>& items);

// True when a row was added, dropped, replaced or changed its size: the rows need laying out again.
bool updateEntries(std::vector<MenuEntry*>& entries, std::vector<MenuItem> items, MenuScope& shared, QWidget* parent)
{
    // Entries get a const view of the scope, while this function changes reserveLeading through
    // the other reference; the entries see the new value on their next measure.
    const MenuScope* scope = &shared;
    // Read before the loop moves the items out.
    const bool reserve = reservesLeading(items);
    bool moved = entries.size() != items.size();
    std::vector<int> cleared;
    // The index is noted first, then the entry is cut off from the notifiers, so that clearing an
    // index below no longer reaches it.
    const auto retire = [&cleared](MenuEntry* entry) {
        cleared.push_back(entry->index());
        entry->detach();
        // Later: a tap on it may still be running.
        entry->deleteLater();
    };
    // Matching is by position, so a kept entry keeps its index. Going from button, divider, button
    // to button, button keeps entry 0, replaces entry 1 and drops entry 2, which leaves 1 and 2 in
    // cleared.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i < entries.size() && sameKind(entries[i]->item(), items[i])) {
            // Compared before setItem overwrites the old item.
            moved = moved || !sameMeasure(entries[i]->item(), items[i]);
            entries[i]->setItem(std::move(items[i]));
            continue;
        }
        moved = true;
        auto* fresh = new MenuEntry(std::move(items[i]), static_cast<int>(i), scope, parent);
        if (i < entries.size()) {
            retire(entries[i]);
            entries[i] = fresh;
        } else {
            entries.push_back(fresh);
        }
        // Qt doesn't show a child that is added to an already visible parent.
        if (parent->isVisible())
            fresh->show();
    }
    while (entries.size() > items.size()) {
        retire(entries.back());
        entries.pop_back();
    }
    // A fresh entry takes over the index of the one it replaces, and would otherwise start out
    // hovered or open because of its predecessor.
    for (MenuIndexNotifier* index : {scope->openIndex, scope->hoverIndex})
        if (index && index->value() && std::find(cleared.begin(), cleared.end(), *index->value()) != cleared.end())
            index->setValue(std::nullopt);
    // The reserved slot changes the width of rows whose own item stayed the same: when the first
    // checkbox joins a pop-up of plain buttons, each of those buttons grows by 18 + 4 = 22 pixels.
    // Hence the cached sizes of the whole row of entries are dropped.
    if (reserve != shared.reserveLeading) {
        shared.reserveLeading = reserve;
        for (MenuEntry* entry : entries)
            entry->remeasure();
        moved = true;
    }
    return moved;
}

bool reservesLeading(const std::vector<MenuItem>& items)
{
    return std::any_of(items.begin(), items.end(), [](const MenuItem& i) { return i.hasLeading(); });
}

} // namespace

void PopoverController::setOpen(bool open)
{
    // Setting the same state again notifies nobody, so callers may repeat a close freely. The
    // field is written before the listeners run, so they read the new state.
    if (open_ == open)
        return;
    open_ = open;
    notifyListeners();
}

void MenuIndexNotifier::setValue(std::optional<int> value)
{
    // Listeners hear of real changes only; an empty value means that no row is open or hovered.
    if (value_ == value)
        return;
    value_ = value;
    notifyListeners();
}

// The variant sits behind a shared pointer because a MenuButton itself holds MenuItems in its
// subMenu; held directly, the type would contain itself. The data is const, so whoever shares it
// can't alter it.
struct MenuItem::Data {
    std::variant<MenuButton, MenuCheckbox, MenuDivider> value;
};

MenuItem::MenuItem(MenuButton button) : data_(std::make_shared<const Data>(Data{std::move(button)})) {}
MenuItem::MenuItem(MenuCheckbox checkbox) : data_(std::make_shared<const Data>(Data{std::move(checkbox)})) {}
MenuItem::MenuItem(MenuDivider divider) : data_(std::make_shared<const Data>(Data{divider})) {}

// The pointer leads into the shared data and is null for another kind of item.
const MenuButton* MenuItem::button() const
{
    return std::get_if<MenuButton>(&data_->value);
}

const MenuCheckbox* MenuItem::checkbox() const
{
    return std::get_if<MenuCheckbox>(&data_->value);
}

bool MenuItem::isDivider() const
{
    return std::holds_alternative<MenuDivider>(data_->value);
}

// A checkbox counts as having a leading part even when unticked, so ticking it doesn't change the
// row's width. sameMeasure relies on this when it ignores the value.
bool MenuItem::hasLeading() const
{
    if (const auto* b = button())
        return !b->leading.empty();
    return checkbox() != nullptr;
}

bool MenuItem::hasSubMenu() const
{
    const auto* b = button();
    return b && !b->subMenu.empty();
}

// The left, right and general forms of a modifier share one text. A key without a case here shows
// its own label.
QString menuKeyGlyph(const LogicalKey& key)
{
    switch (key.id) {
    case LogicalKey::kControl:
    case LogicalKey::kControlLeft:
    case LogicalKey::kControlRight:
        return QStringLiteral("Ctrl");
    case LogicalKey::kShift:
    case LogicalKey::kShiftLeft:
    case LogicalKey::kShiftRight:
        return QStringLiteral("Shift");
    case LogicalKey::kAlt:
    case LogicalKey::kAltLeft:
    case LogicalKey::kAltRight:
        return QStringLiteral("Alt");
    case LogicalKey::kMeta:
    case LogicalKey::kMetaLeft:
    case LogicalKey::kMetaRight:
        return QStringLiteral("⌘");
    case LogicalKey::kEnter:
        return QStringLiteral("↵");
    case LogicalKey::kArrowLeft:
        return QStringLiteral("←");
    case LogicalKey::kArrowRight:
        return QStringLiteral("→");
    case LogicalKey::kArrowUp:
        return QStringLiteral("↑");
    case LogicalKey::kArrowDown:
        return QStringLiteral("↓");
    default:
        return key.label;
    }
}

// Gives the texts in the fixed order control, alt, meta, shift, trigger, with separators as
// elements of their own: control and shift with a key labelled S give "Ctrl", " + ", "Shift", " +
// ", "S".
QStringList menuShortcutTexts(const SingleActivator& activator)
{
    std::vector<LogicalKey> keys;
    // The modifiers' labels stay empty because menuKeyGlyph finds their text by id.
    if (activator.control)
        keys.push_back({LogicalKey::kControl, {}});
    if (activator.alt)
        keys.push_back({LogicalKey::kAlt, {}});
    if (activator.meta)
        keys.push_back({LogicalKey::kMeta, {}});
    if (activator.shift)
        keys.push_back({LogicalKey::kShift, {}});
    keys.push_back(activator.trigger);
    QStringList texts;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            texts << QStringLiteral(" + ");
        texts << menuKeyGlyph(keys[i]);
    }
    return texts;
}

namespace {

TextStyle shortcutStyle(const ThemeData& theme)
{
    TextStyle style = theme.typography().controlText;
    style.colour = theme.colourScheme()[ColourRole::mutedForeground];
    return style;
}

double shortcutWidth(const QStringList& texts, const TextStyle& style, const QPaintDevice* device)
{
    // The separators are already in the list, so it is joined with nothing between. Painting joins
    // it the same way, which keeps the measured and the drawn width equal.
    return textAdvance(texts.join(QString()), style, device);
}

} // namespace

// ---- MenuEntry ----

struct MenuEntry::Geometry {
    EdgeInsets padding;
    double spacing = 8.0;
    double icon = 11.0;
    // Moves glyphs down by half a pixel in compact rows.
    double nudgeY = 0.0;
    bool bar = false;
    double leadingSlot = 0.0; // 0: no slot
    double labelWidth = 0.0;
    QStringList shortcut;
    std::string trailingIcon;
    // Entries of a bar show no arrow, even with a sub-menu.
    bool arrow = false;
    double trailingWidth = 0.0; // 0: no trailing part
    TextStyle labelStyle;
    TextStyle shortcutStyle;
    Argb labelColour = 0;
    Argb iconColour = 0;
};

// With a scope the entry follows the shared indexes. Without one it stands alone: it keeps its own
// hover state, runs its callbacks and opens no sub-menu.
MenuEntry::MenuEntry(MenuItem item, int index, const MenuScope* scope, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), index_(index), scope_(scope)
{
    if (scope_) {
        if (scope_->openIndex)
            openListener_ = scope_->openIndex->addListener([this] { syncPortal(); });
        if (scope_->hoverIndex)
            hoverListener_ = scope_->hoverIndex->addListener([this] { onHoverChanged(); });
    }
    // The sub-menu is placed on the overlay relative to this link, so the link needs its target
    // before the menu can open.
    if (item_.hasSubMenu())
        link_.setTarget(this);
    if (!item_.isDivider())
        setCursor(enabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // With WA_Hover Qt would repaint on every enter and leave; the entry asks for a repaint
    // itself, when its highlight changes.
    setAttribute(Qt::WA_Hover, false);
}

MenuEntry::~MenuEntry()
{
    // Listeners go first, so an index change set off by the steps below can't call into an entry
    // that is being destroyed.
    openListener_.reset();
    hoverListener_.reset();
    // The sub-menu lives on the overlay and not under this widget, so it doesn't go with the
    // children and has to be removed here.
    if (subMenu_) {
        subMenu_->hide();
        subMenu_->deleteLater();
    }
    if (const auto* b = item_.button(); b && b->popoverController)
        b->popoverController->setOpen(false);
}

void MenuEntry::setItem(MenuItem item)
{
    // Read before the item is moved from.
    const bool keepsSubMenu = item.hasSubMenu();
    // An unwanted sub-menu is closed while the old item is still in place, because hideSubMenu
    // reads the popover controller from item_.
    if (subMenu_ && !keepsSubMenu) {
        if (subMenuOpen())
            scope_->openIndex->setValue(std::nullopt);
        // Clearing the open index runs syncPortal through the listener, which normally has hidden
        // the menu and emptied subMenu_ by now.
        if (subMenu_)
            hideSubMenu();
    }
    // A copy of the shared pointer keeps the old controller alive after item_ is replaced, so it
    // can still be told that it closed.
    std::shared_ptr<PopoverController> before = item_.button() ? item_.button()->popoverController : nullptr;
    const bool resized = !sameMeasure(item_, item);
    const bool wasEnabled = enabled();
    item_ = std::move(item);
    if (keepsSubMenu)
        link_.setTarget(this);
    // A sub-menu that is still up means that the new item has one too, so item_.button() is not
    // null here. The open menu is updated in place rather than closed and reopened.
    if (subMenu_) {
        subMenu_->setEntries(item_.button()->subMenu);
        const std::shared_ptr<PopoverController>& now = item_.button()->popoverController;
        // The menu stays open but changes its controller: the old one is told it is closed, the
        // new one that it is open.
        if (before != now) {
            if (before)
                before->setOpen(false);
            if (now)
                now->setOpen(true);
        }
    }
    if (!item_.isDivider() && enabled() != wasEnabled)
        setCursor(enabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (resized)
        remeasure();
    update();
}

void MenuEntry::remeasure()
{
    // Dropped before updateGeometry, or the layout would be given the old size again.
    size_.reset();
    updateGeometry();
}

bool MenuEntry::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    // The cached size depends on the font and theme found through the parents. It is dropped
    // before the base class handles the event, so a size asked for meanwhile is measured afresh.
    if (type == QEvent::ParentChange || type == QEvent::FontChange || type == StraleTheme::changeEventType() ||
        type == StraleTheme::inheritedChangeEventType())
        size_.reset();
    return QWidget::event(event);
}

// Takes the entry out of use while it waits for its deferred deletion: it no longer hears the
// notifiers, and its sub-menu closes now rather than in the destructor.
void MenuEntry::detach()
{
    openListener_.reset();
    hoverListener_.reset();
    if (subMenu_)
        hideSubMenu();
    hide();
}

// A checkbox is always enabled and a divider never, so a divider can't be highlighted or tapped.
bool MenuEntry::enabled() const
{
    if (const auto* b = item_.button())
        return b->enabled;
    return item_.checkbox() != nullptr;
}

// The scope's setting wins over the theme's density. With neither, the entry is compact.
bool MenuEntry::compact() const
{
    if (scope_ && scope_->compact)
        return *scope_->compact;
    const ThemeData* theme = StraleTheme::maybeOf(this);
    return !theme || theme->density().mode != DensityMode::normal;
}

bool MenuEntry::isHovered() const
{
    if (!scope_)
        return localHover_;
    // An empty index equals no number, so with nothing hovered the comparison is false for every
    // entry.
    return scope_->hoverIndex && scope_->hoverIndex->value() == index_;
}

bool MenuEntry::subMenuOpen() const
{
    return item_.hasSubMenu() && scope_ && scope_->openIndex && scope_->openIndex->value() == index_;
}

bool MenuEntry::isHighlighted() const
{
    // A row stays highlighted while its sub-menu is open, even after the pointer has moved into
    // that menu.
    return !item_.isDivider() && enabled() && (isHovered() || subMenuOpen());
}

MenuGroup* MenuEntry::subMenu() const
{
    return subMenu_;
}

// Works out the sizes, texts and colours that measuredSize and paintEvent share, so that a row is
// drawn in the room it asked for. Without a theme the defaults come back; both callers check the
// theme first.
MenuEntry::Geometry MenuEntry::measure() const
{
    Geometry g;
    const ThemeData* theme = StraleTheme::maybeOf(this);
    if (!theme)
        return g;
    // Row padding follows the entry's own compactness, while the spacing between its parts comes
    // from the theme's density.
    const Density& metrics = Density::of(compact() ? DensityMode::compact : DensityMode::normal);
    g.padding = {metrics.controlPaddingX, metrics.menuRowPaddingY(), metrics.controlPaddingX, metrics.menuRowPaddingY()};
    g.spacing = theme->density().spacing;
    g.icon = theme->iconTheme().small.size > 0.0 ? theme->iconTheme().small.size : 11.0;
    g.nudgeY = compact() ? 0.5 : 0.0;
    g.bar = scope_ && scope_->isMenubar;
    const ColourScheme& scheme = theme->colourScheme();
    // A disabled row is drawn at half opacity.
    const double alpha = enabled() ? 1.0 : 0.5;
    g.labelColour = scaleAlpha(scheme[ColourRole::menuForeground], alpha);
    g.iconColour = scaleAlpha(scheme[ColourRole::mutedForeground], alpha);
    TextStyle label;
    label.weight = g.bar ? 500 : 400;
    label.colour = g.labelColour;
    g.labelStyle = inheritedTextStyle(this).mergedWith(label);
    g.shortcutStyle = shortcutStyle(*theme);

    // In a pop-up, rows without an icon or tick still get the empty slot once a neighbour has one,
    // so that the labels line up. A bar gives a slot just to entries that use it: 16 pixels at a
    // spacing of 8.
    if (item_.hasLeading())
        g.leadingSlot = g.bar ? 2.0 * g.spacing : kLeadingSlot;
    else if (scope_ && scope_->reserveLeading && !g.bar)
        g.leadingSlot = kLeadingSlot;

    const auto* b = item_.button();
    const auto* c = item_.checkbox();
    g.labelWidth = textAdvance(b ? b->label : c ? c->label : QString(), g.labelStyle, this);
    const MenuTrailing& trailing = trailingOf(item_);
    if (const auto* s = std::get_if<MenuShortcut>(&trailing))
        g.shortcut = menuShortcutTexts(s->activator);
    else if (const auto* i = std::get_if<MenuIcon>(&trailing))
        g.trailingIcon = i->name;
    g.arrow = !g.bar && item_.hasSubMenu();
    double trailingWidth = 0.0;
    if (!g.shortcut.isEmpty())
        trailingWidth = shortcutWidth(g.shortcut, g.shortcutStyle, this);
    else if (!g.trailingIcon.empty())
        trailingWidth = g.icon;
    // The gap is added only when something stands before the arrow: a shortcut of 40, spacing of 8
    // and icon of 11 give 59, and a lone arrow gives 11.
    if (g.arrow)
        trailingWidth += (trailingWidth > 0.0 ? g.spacing : 0.0) + g.icon;
    g.trailingWidth = trailingWidth;
    return g;
}

QSize MenuEntry::sizeHint() const
{
    if (size_)
        return *size_;
    const QSize size = measuredSize();
    // The empty size measured without a theme is not cached, so the entry is measured properly
    // once a theme can be found.
    if (StraleTheme::maybeOf(this))
        size_ = size;
    return size;
}

QSize MenuEntry::measuredSize() const
{
    const ThemeData* theme = StraleTheme::maybeOf(this);
    if (!theme)
        return {0, 0};
    if (item_.isDivider()) {
        // The length along the line is 0 because the container stretches the divider: to the
        // viewport's width in a pop-up, to the bar's row height in a bar.
        const int across = static_cast<int>(2 * kDividerMargin + 1);
        return scope_ && scope_->isMenubar ? QSize(across, 0) : QSize(0, across);
    }
    const Geometry g = measure();
    // Example for a pop-up row with spacing 8 and icon 11: a label of 60, a reserved slot of 18 +
    // 4 and an arrow of 8 + 11 give 101, plus the padding on both sides. The result is rounded up
    // so that the last fraction of a pixel isn't cut off.
    double width = g.padding.left + g.padding.right + g.labelWidth;
    if (g.leadingSlot > 0.0)
        width += g.leadingSlot + (g.bar ? g.spacing : kLeadingGap);
    if (g.trailingWidth > 0.0)
        width += g.spacing + g.trailingWidth;
    const double height = g.padding.top + Density::kBaseLineHeight + g.padding.bottom;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

QSize MenuEntry::minimumSizeHint() const
{
    // The width may shrink to nothing, the height may not.
    return {0, sizeHint().height()};
}

void MenuEntry::paintEvent(QPaintEvent*)
{
    ++paints_;
    const ThemeData* theme = StraleTheme::maybeOf(this);
    if (!theme)
        return;
    QPainter painter(this);
    const ColourScheme& scheme = theme->colourScheme();
    if (item_.isDivider()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(scheme[ColourRole::divider]));
        if (scope_ && scope_->isMenubar)
            painter.drawRect(QRectF(kDividerMargin, 0, 1, height()));
        else
            painter.drawRect(QRectF(0, kDividerMargin, width(), 1));
        return;
    }
    const Geometry g = measure();
    // Remembers what is on screen, so onHoverChanged can tell whether a repaint would change
    // anything.
    lastHighlighted_ = isHighlighted();
    if (lastHighlighted_) {
        const double radius = g.bar ? 6.0 : 4.0;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(scheme[ColourRole::menuHighlight]));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    const QRectF content(g.padding.left, g.padding.top, width() - g.padding.left - g.padding.right,
                         height() - g.padding.top - g.padding.bottom);
    double x = content.left();
    double right = content.right();
    if (g.bar) {
        // The parts sit in a row of their own width, centred in the entry.
        double total = g.labelWidth;
        if (g.leadingSlot > 0.0)
            total += g.leadingSlot + g.spacing;
        if (g.trailingWidth > 0.0)
            total += g.spacing + g.trailingWidth;
        // With a content width of 100 and parts of 60 the row starts 20 pixels in. Parts wider
        // than the entry start at the left edge instead of before it.
        x = content.left() + std::max(0.0, (content.width() - total) / 2.0);
        right = x + total;
    }
    if (g.leadingSlot > 0.0) {
        const QRectF slot(x, content.top(), g.leadingSlot, content.height());
        // Pop-up icons are shifted by half the difference between 4 and the left padding: a
        // padding of 8 moves them 2 pixels to the left.
        const QPointF shift(g.bar ? 0.0 : (4.0 - g.padding.left) / 2.0, g.nudgeY);
        if (const auto* b = item_.button(); b && !b->leading.empty())
            paintIconGlyph(painter, slot.translated(shift), b->leading, g.icon, toQColor(g.iconColour));
        else if (const auto* c = item_.checkbox(); c && c->value)
            paintIconGlyph(painter, slot.translated(shift), "check", g.icon, toQColor(g.iconColour));
        // The slot is passed over even when nothing was drawn in it, as for an unticked checkbox.
        x += g.leadingSlot + (g.bar ? g.spacing : kLeadingGap);
    }
    // In a pop-up the trailing part ends at the right edge of the content, and the label gets what
    // remains, less one spacing.
    const double trailingStart = g.trailingWidth > 0.0 ? right - g.trailingWidth : right;
    const double labelRight = g.trailingWidth > 0.0 ? trailingStart - g.spacing : right;
    const auto* b = item_.button();
    const auto* c = item_.checkbox();
    // Dividers have returned above, so an item that isn't a button is a checkbox and c is not
    // null.
    paintTextLine(painter, QRectF(x, content.top(), std::max(0.0, labelRight - x), content.height()),
                  b ? b->label : c->label, g.labelStyle, Qt::AlignLeft, true);
    if (g.trailingWidth > 0.0) {
        double tx = trailingStart;
        if (!g.shortcut.isEmpty()) {
            const double w = shortcutWidth(g.shortcut, g.shortcutStyle, this);
            paintTextLine(painter, QRectF(tx, content.top(), w, content.height()), g.shortcut.join(QString()),
                          g.shortcutStyle);
            tx += w;
        } else if (!g.trailingIcon.empty()) {
            const QRectF box(tx, content.top() + (g.bar ? 0.0 : g.nudgeY), g.icon, content.height());
            paintIconGlyph(painter, box, g.trailingIcon, g.icon, toQColor(g.iconColour));
            tx += g.icon;
        }
        if (g.arrow) {
            // Repeats the rule of measure(): a gap before the arrow if a shortcut or icon was
            // drawn.
            if (tx > trailingStart)
                tx += g.spacing;
            paintIconGlyph(painter, QRectF(tx, content.top() + g.nudgeY, g.icon, content.height()), "chevron-right",
                           g.icon, toQColor(g.iconColour));
        }
    }
}

void MenuEntry::enterEvent(QEnterEvent*)
{
    handleHover(true);
}

void MenuEntry::leaveEvent(QEvent*)
{
    handleHover(false);
}

void MenuEntry::mousePressEvent(QMouseEvent* event)
{
    // The press is only noted; the action waits for the release. Accepting the event keeps it from
    // going on to the parent.
    pressed_ = event->button() == Qt::LeftButton && !item_.isDivider();
    event->accept();
}

void MenuEntry::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A tap needs press and release of the left button on this entry, so sliding off before
    // letting go cancels it.
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before handleTap, whose callbacks may delete the entry; nothing of it is touched
    // after that call.
    pressed_ = false;
    if (tap && enabled())
        handleTap();
}

void MenuEntry::handleHover(bool entered)
{
    if (item_.isDivider())
        return;
    if (!scope_) {
        localHover_ = entered;
        update();
        return;
    }
    if (scope_->hoverIndex) {
        // On leaving, the index is cleared only if it is still this entry's own; a neighbour that
        // has already claimed it keeps it.
        if (entered)
            scope_->hoverIndex->setValue(index_);
        else if (scope_->hoverIndex->value() == index_)
            scope_->hoverIndex->setValue(std::nullopt);
    }
    // Leaving doesn't close the sub-menu, so the pointer can travel from the row into it.
    if (!entered || !scope_->openIndex)
        return;
    // Entering a row without a sub-menu closes the one a sibling has open. A row with one opens it
    // at once in a pop-up; in a bar hovering only switches between menus once one is open, and the
    // first needs a tap.
    if (!item_.hasSubMenu())
        scope_->openIndex->setValue(std::nullopt);
    else if (!scope_->isMenubar || scope_->openIndex->value())
        scope_->openIndex->setValue(index_);
}

void MenuEntry::handleTap()
{
    // The callback may delete this entry, so the guard is checked before members are used again.
    const QPointer<MenuEntry> self(this);
    if (const auto* b = item_.button())
        runGuarded("MenuButton onPressed failed: ", b->onPressed, this);
    else if (const auto* c = item_.checkbox())
        runGuarded("MenuCheckbox onChanged failed: ", c->onChanged, this, !c->value);
    if (!self || !scope_)
        return;
    if (item_.hasSubMenu()) {
        // A tap toggles the sub-menu and returns before autoClose, so opening a level doesn't
        // close the whole menu.
        if (scope_->openIndex)
            scope_->openIndex->setValue(subMenuOpen() ? std::nullopt : std::optional<int>(index_));
        return;
    }
    // Read from item_ after the callback, which may have replaced the item.
    const bool autoClose = item_.button() ? item_.button()->autoClose : item_.checkbox()->autoClose;
    if (autoClose)
        runGuarded("Menu closeAll failed: ", scope_->closeAll);
}

// Runs on each change of the open index and brings the sub-menu in line with it. Calling it twice
// does no harm, since it compares the wanted state with subMenu_ first.
void MenuEntry::syncPortal()
{
    const bool should = subMenuOpen();
    if (should && !subMenu_)
        showSubMenu();
    else if (!should && subMenu_)
        hideSubMenu();
    // Being open is part of the highlight, so the row may need a repaint too.
    onHoverChanged();
}

void MenuEntry::onHoverChanged()
{
    // When the index moves from one row to another, just the rows whose highlight differs from
    // what they last painted are redrawn.
    if (isHighlighted() != lastHighlighted_)
        update();
}

void MenuEntry::showSubMenu()
{
    RootOverlay* overlay = RootOverlay::of(this);
    const ThemeData* theme = StraleTheme::maybeOf(this);
    // With no overlay or theme nothing opens and subMenu_ stays null, so the next change of the
    // open index can try again.
    if (!overlay || !theme)
        return;
    const double spacing = theme->density().spacing;
    const bool bar = scope_->isMenubar;
    std::optional<PopoverPlacement> placement;
    if (const auto box = link_.targetRectIn(overlay))
        placement = resolvePopoverPlacement(QRectF(overlay->rect()), QSizeF(kSubMenuMinWidth, 0), QRectF(*box), spacing,
                                            bar ? PopoverAxis::vertical : PopoverAxis::horizontal);
    // Without a placement a bar's menu hangs from the entry's bottom left corner, and a nested
    // menu starts at the top right corner of its row.
    const Alignment target = placement ? placement->targetAnchor : bar ? Alignment::bottomLeft() : Alignment::topRight();
    const Alignment follower = placement ? placement->followerAnchor : Alignment::topLeft();
    const bool below = placement ? placement->opensDown : true;
    const bool right = placement ? placement->opensRight : true;
    // With a spacing of 8, a bar menu opening downwards is offset by (-4, 8) plus the scope's (0,
    // 4), so (-4, 12); a nested one opening right and down gets (8, -5).
    const QPointF offset = bar ? QPointF(-spacing / 2.0, below ? spacing : -spacing) + scope_->subMenuOffset
                               : QPointF(right ? spacing : -spacing, below ? -0.625 * spacing : 0.625 * spacing);

    MenuGroup::Options options;
    // The outer closeAll and group id are handed on unchanged, so a tap on a row at any depth
    // closes the whole chain and the levels share one id.
    options.onDismiss = scope_->closeAll;
    options.groupId = scope_->groupId;
    // A sub-menu takes the theme's density, not the bar's.
    const ThemeData* overlayTheme = StraleTheme::maybeOf(overlay);
    options.compact = !overlayTheme || overlayTheme->density().mode != DensityMode::normal;
    options.minWidth = kSubMenuMinWidth;
    // A menu taller than the overlay is capped at its height and scrolls.
    options.maxHeight = overlay->height();
    auto* group = new MenuGroup(item_.button()->subMenu, options);
    new TapRegion(group, scope_->groupId);
    overlay->insert(group, RootOverlay::EntrySize::content);
    new LayerFollower(&link_, group, target, follower, offset);
    // Set before the controller notifies, so a listener that closes the menu straight away finds
    // it here to hide.
    subMenu_ = group;
    if (const auto& controller = item_.button()->popoverController)
        controller->setOpen(true);
}

void MenuEntry::hideSubMenu()
{
    // Deleted later: the tap that closes it may be running inside it.
    subMenu_->hide();
    subMenu_->deleteLater();
    // Cleared before the controller notifies, so its listeners already see the entry as closed.
    // Callers make sure that subMenu_ is set and that item_ is still the button that opened it.
    subMenu_ = nullptr;
    if (const auto& controller = item_.button()->popoverController)
        controller->setOpen(false);
}

// ---- MenuGroup ----

MenuGroup::MenuGroup(std::vector<MenuItem> children, Options options, QWidget* parent)
    : KitWidget(parent), options_(std::move(options)), viewport_(new QWidget(this)), column_(new QWidget(viewport_))
{
    // The scope is filled in before the entries are made, because their constructor subscribes to
    // the two indexes at once. reservesLeading also has to read the items before they are moved
    // out.
    scope_.isMenubar = false;
    scope_.reserveLeading = reservesLeading(children);
    scope_.compact = options_.compact;
    scope_.closeAll = options_.onDismiss;
    scope_.openIndex = &openIndex_;
    scope_.hoverIndex = &hoverIndex_;
    // An outermost group has no id given and uses its own address.
    scope_.groupId = options_.groupId ? options_.groupId : static_cast<TapRegionGroupId>(this);
    int index = 0;
    for (MenuItem& item : children)
        entries_.push_back(new MenuEntry(std::move(item), index++, &scope_, column_));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MenuGroup::setEntries(std::vector<MenuItem> children)
{
    // Rows that only look different repaint themselves.
    if (updateEntries(entries_, std::move(children), scope_, column_))
        rebuild();
}

void MenuGroup::setMinWidth(int width)
{
    options_.minWidth = width;
    rebuild();
}

void MenuGroup::setMaxHeight(std::optional<int> height)
{
    options_.maxHeight = height;
    rebuild();
}

int MenuGroup::contentWidth() const
{
    int width = 0;
    for (const MenuEntry* entry : entries_)
        width = std::max(width, entry->sizeHint().width());
    return width;
}

int MenuGroup::contentHeight() const
{
    int height = 0;
    for (const MenuEntry* entry : entries_)
        height += entry->sizeHint().height();
    return height;
}

QSize MenuGroup::sizeHint() const
{
    // The inset counts on both sides: a content of 200 asks for 206, which a minimum of 240 raises
    // to 240. A height limit below zero counts as zero.
    const int width = std::max(options_.minWidth, contentWidth() + 2 * kPopupInset);
    int height = contentHeight() + 2 * kPopupInset;
    if (options_.maxHeight)
        height = std::min(height, std::max(0, *options_.maxHeight));
    return {width, height};
}

QSize MenuGroup::minimumSizeHint() const
{
    return {0, 0};
}

void MenuGroup::scrollTo(int offset)
{
    const int room = std::max(0, viewport_->height());
    // With a content of 500 and a viewport of 394 the offset runs from 0 to 106; content that fits
    // can't scroll.
    const int clamped = std::clamp(offset, 0, std::max(0, contentHeight() - room));
    if (clamped == scroll_)
        return;
    scroll_ = clamped;
    // Moving the column is enough: the rows keep their places in it and the viewport clips them.
    column_->move(0, -scroll_);
}

void MenuGroup::relayout()
{
    const QRect inner = rect().adjusted(kPopupInset, kPopupInset, -kPopupInset, -kPopupInset);
    // A group smaller than its insets gives an invalid rectangle, which becomes an empty viewport.
    viewport_->setGeometry(inner.isValid() ? inner : QRect());
    const int total = contentHeight();
    // The content may have shrunk since the last layout, so the offset is brought back into range
    // before the column is placed.
    scroll_ = std::clamp(scroll_, 0, std::max(0, total - viewport_->height()));
    column_->setGeometry(0, -scroll_, viewport_->width(), total);
    int y = 0;
    for (MenuEntry* entry : entries_) {
        const int h = entry->sizeHint().height();
        entry->setGeometry(0, y, viewport_->width(), h);
        y += h;
    }
}

void MenuGroup::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    QPainter painter(this);
    paintRoundedPanel(painter, QRectF(rect()), 6.0, theme->colourScheme()[ColourRole::popover],
                      theme->colourScheme()[ColourRole::popoverBorder]);
}

void MenuGroup::wheelEvent(QWheelEvent* event)
{
    // Left unaccepted when there is nothing to scroll, so that a parent can use it.
    if (contentHeight() <= viewport_->height()) {
        event->ignore();
        return;
    }
    // Pixel deltas are taken as they are; otherwise a usual wheel notch of 120 scrolls 40 pixels.
    // A positive step moves towards the top.
    const int step = event->pixelDelta().isNull() ? event->angleDelta().y() / 3 : event->pixelDelta().y();
    scrollTo(scroll_ - step);
    event->accept();
}

// ---- Menubar ----

Menubar::Menubar(std::vector<MenuItem> children, bool bordered, bool compact, QWidget* parent)
    : KitWidget(parent), bordered_(bordered)
{
    // As in MenuGroup, the scope has to be complete before the entries subscribe through it.
    scope_.isMenubar = true;
    scope_.reserveLeading = reservesLeading(children);
    scope_.subMenuOffset = {0.0, 4.0};
    scope_.compact = compact;
    scope_.closeAll = [this] { closeAll(); };
    scope_.openIndex = &openIndex_;
    scope_.hoverIndex = &hoverIndex_;
    // The bar's own address is the id that its sub-menus inherit.
    scope_.groupId = this;
    int index = 0;
    for (MenuItem& item : children)
        entries_.push_back(new MenuEntry(std::move(item), index++, &scope_, this));
    new TapRegion(this, this, [this] { closeAll(); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // While a menu is open the bar watches the application's events, as the key press may go to
    // another widget. Moving from one open entry to the next changes the index but not open, so
    // the filter stays put.
    escapeWatch_ = openIndex_.addListener([this] {
        const bool open = openIndex_.value().has_value();
        if (open == filteringKeys_)
            return;
        filteringKeys_ = open;
        if (open)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    });
}

Menubar::~Menubar()
{
    if (filteringKeys_)
        qApp->removeEventFilter(this);
}

bool Menubar::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The override is taken so that no shortcut on Escape fires; the press itself closes the menu.
        event->accept();
        if (type == QEvent::KeyPress)
            closeAll();
        // Returning true keeps Escape from the widget it was meant for. The closing empties
        // openIndex_, whose listener then removes this filter.
        return true;
    }
    return KitWidget::eventFilter(watched, event);
}

void Menubar::setEntries(std::vector<MenuItem> children)
{
    // Rows that only look different repaint themselves.
    if (updateEntries(entries_, std::move(children), scope_, this))
        rebuild();
}

void Menubar::closeAll()
{
    // The open entry hides its group in response; deeper levels go as the entries of that group
    // are destroyed.
    openIndex_.setValue(std::nullopt);
    hoverIndex_.setValue(std::nullopt);
}

int Menubar::inset() const
{
    if (!bordered_)
        return 0;
    const ThemeData* theme = maybeTheme();
    // Half the spacing, rounded, and one pixel more: a spacing of 8 gives 5. Without a theme a
    // spacing of 8 is assumed.
    return static_cast<int>(std::round((theme ? theme->density().spacing : 8.0) / 2.0)) + 1;
}

QSize Menubar::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const QSize hint = entries_[i]->sizeHint();
        // Gaps of 2 pixels stand between entries and not at the ends: three entries of 50 give
        // 154, or 164 with an inset of 5. relayout steps by the same gap.
        width += hint.width() + (i > 0 ? 2 : 0);
        height = std::max(height, hint.height());
    }
    return {width + 2 * inset(), height + 2 * inset()};
}

void Menubar::relayout()
{
    const int pad = inset();
    int height = 0;
    for (const MenuEntry* entry : entries_)
        height = std::max(height, entry->sizeHint().height());
    int x = pad;
    for (MenuEntry* entry : entries_) {
        const int w = entry->sizeHint().width();
        // Entries get the height of the tallest one, which also stretches dividers, whose own
        // height is 0.
        entry->setGeometry(x, pad, w, height);
        x += w + 2;
    }
}

void Menubar::paintEvent(QPaintEvent*)
{
    if (!bordered_)
        return;
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    QPainter painter(this);
    paintRoundedPanel(painter, QRectF(rect()), 6.0, theme->colourScheme()[ColourRole::background],
                      theme->colourScheme()[ColourRole::border]);
}

// ---- MenuShortcutView ----

MenuShortcutView::MenuShortcutView(SingleActivator activator, QWidget* parent)
    : QWidget(parent), activator_(std::move(activator))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MenuShortcutView::sizeHint() const
{
    const ThemeData* theme = StraleTheme::maybeOf(this);
    if (!theme)
        return {0, 0};
    const TextStyle style = shortcutStyle(*theme);
    // Rounded up to whole pixels so that the text fits; paintEvent draws the same joined text in
    // the same style.
    return {static_cast<int>(std::ceil(shortcutWidth(texts(), style, this))),
            static_cast<int>(std::ceil(lineHeightOf(style)))};
}

void MenuShortcutView::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = StraleTheme::maybeOf(this);
    if (!theme)
        return;
    QPainter painter(this);
    paintTextLine(painter, QRectF(rect()), texts().join(QString()), shortcutStyle(*theme));
}

} // namespace vel
