/*
 * Turns the menu description into two things: a signature text for detecting changes and a native
 * menu model. Both start from the visible groups and recurse through visibleChildren(), so hidden
 * groups and actions appear in neither. The signature writes a tagged record per entry, while the
 * conversion first splits a list at its visible separators and then converts each section. The two
 * must be kept in step: a property that build() starts to show also has to enter the signature, or
 * a change to it would go unnoticed.
 */
#include "strale_ui/app_menu.h"

#include "platform/lucide_glyphs.h"

#include <QStringList>

namespace vel {

// The data sits behind a shared pointer to const, so copying an item, as the filtered and split
// lists below do, shares its content instead of copying a whole subtree.
AppMenuItem::AppMenuItem(AppMenuAction item) : data_(std::make_shared<const Holder>(Holder{std::move(item)})) {}
AppMenuItem::AppMenuItem(AppMenuCheck item) : data_(std::make_shared<const Holder>(Holder{std::move(item)})) {}
AppMenuItem::AppMenuItem(AppMenuGroup item) : data_(std::make_shared<const Holder>(Holder{std::move(item)})) {}
AppMenuItem::AppMenuItem(AppMenuSeparator item) : data_(std::make_shared<const Holder>(Holder{item})) {}
AppMenuItem::AppMenuItem(AppMenuPlatformProvided item) : data_(std::make_shared<const Holder>(Holder{item})) {}

std::vector<AppMenuItem> AppMenuGroup::visibleChildren() const
{
    // Only the direct children are filtered here; nested groups filter their own when they are
    // visited in turn.
    std::vector<AppMenuItem> result;
    for (const AppMenuItem& child : children) {
        if (const auto* g = child.as<AppMenuGroup>(); g && !g->visible)
            continue;
        if (const auto* a = child.as<AppMenuAction>(); a && !a->visible)
            continue;
        result.push_back(child);
    }
    return result;
}

namespace {

QString iconCode(const std::optional<std::string>& icon)
{
    // The resolved code point is written, not the name, so two names for one glyph count as equal.
    // No icon and an unknown name both give -1.
    if (icon)
        if (const auto code = lucideCodePoint(*icon))
            return QString::number(static_cast<qulonglong>(*code));
    return QStringLiteral("-1");
}

QString shortcutSignature(const std::optional<SingleActivator>& shortcut)
{
    if (!shortcut)
        return QStringLiteral("-");
    const SingleActivator& s = *shortcut;
    // Each modifier keeps its own slot, empty when it is off, so the fields stay in fixed
    // positions: control and shift alone end in "::c::s".
    return QStringList{s.trigger.label,
                       QString::number(static_cast<qulonglong>(s.trigger.id), 16),
                       s.alt ? QStringLiteral("a") : QString(),
                       s.control ? QStringLiteral("c") : QString(),
                       s.meta ? QStringLiteral("m") : QString(),
                       s.shift ? QStringLiteral("s") : QString()}
        .join(QLatin1Char(':'));
}

// Declared ahead because groups and entries write each other recursively.
void writeSignature(QString& out, const AppMenuItem& item);

void writeGroup(QString& out, const AppMenuGroup& group)
{
    out += QStringLiteral("G(") + group.label + QLatin1Char('|') + iconCode(group.icon) + QStringLiteral(")[");
    // The comma follows each child even if that child wrote nothing, so hiding a separator still
    // changes the text from "S," to ",".
    for (const AppMenuItem& child : group.visibleChildren()) {
        writeSignature(out, child);
        out += QLatin1Char(',');
    }
    out += QLatin1Char(']');
}

void writeSignature(QString& out, const AppMenuItem& item)
{
    if (const auto* g = item.as<AppMenuGroup>()) {
        if (g->visible)
            writeGroup(out, *g);
    } else if (const auto* a = item.as<AppMenuAction>()) {
        // Callbacks cannot be compared, so only whether one is set goes in. That is the enabled
        // flag; swapping one callback for another leaves the signature as it was.
        if (a->visible)
            out += QStringLiteral("A(") + a->label + QLatin1Char('|') + iconCode(a->icon) + QLatin1Char('|') +
                   (a->onSelected ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('|') +
                   shortcutSignature(a->shortcut) + QLatin1Char(')');
    } else if (const auto* c = item.as<AppMenuCheck>()) {
        // Both labels and the checked flag are written, so a toggle changes the text even when
        // there is no separate checked label.
        out += QStringLiteral("C(") + c->label + QLatin1Char('|') + c->checkedLabel.value_or(QStringLiteral("-")) +
               QLatin1Char('|') + (c->checked ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('|') +
               (c->onSelected ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('|') +
               shortcutSignature(c->shortcut) + QLatin1Char(')');
    } else if (const auto* s = item.as<AppMenuSeparator>()) {
        if (s->visible)
            out += QLatin1Char('S');
    } else if (item.as<AppMenuPlatformProvided>()) {
        out += QStringLiteral("P(toggleFullScreen)");
    }
}

std::vector<NativeMenuEntry> convertItems(const std::vector<AppMenuItem>& items);

std::optional<NativeMenuEntry> toNativeItem(const AppMenuItem& item)
{
    if (const auto* g = item.as<AppMenuGroup>()) {
        if (!g->visible)
            return std::nullopt;
        auto menu = std::make_shared<NativeMenu>();
        menu->label = g->label;
        menu->items = convertItems(g->visibleChildren());
        return NativeMenuEntry(std::move(menu));
    }
    if (const auto* a = item.as<AppMenuAction>()) {
        if (!a->visible)
            return std::nullopt;
        return NativeMenuEntry(NativeMenuItem{a->label, a->shortcut, a->onSelected});
    }
    if (const auto* c = item.as<AppMenuCheck>()) {
        // The native item has no checked state, so the label is the only place where it can show.
        // Without a checkedLabel both states look alike.
        const QString label = c->checked && c->checkedLabel ? *c->checkedLabel : c->label;
        return NativeMenuEntry(NativeMenuItem{label, c->shortcut, c->onSelected});
    }
    // Platform entries have no native counterpart in this model and are dropped; separators were
    // already consumed by convertItems.
    return std::nullopt;
}

std::vector<NativeMenuEntry> convertItems(const std::vector<AppMenuItem>& items)
{
    // There is one section at the start and one more per visible separator. The list A, separator,
    // separator, B, C becomes {A}, {}, {B, C}, which converts to A followed by one item group
    // holding B and C.
    std::vector<std::vector<AppMenuItem>> sections(1);
    for (const AppMenuItem& item : items) {
        if (const auto* s = item.as<AppMenuSeparator>()) {
            if (s->visible)
                sections.emplace_back();
            // A hidden separator is skipped without a split, so its neighbours stay in the same
            // section.
            continue;
        }
        sections.back().push_back(item);
    }
    std::vector<NativeMenuEntry> result;
    bool first = true;
    for (const auto& section : sections) {
        std::vector<NativeMenuEntry> converted;
        for (const AppMenuItem& item : section)
            if (auto native = toNativeItem(item))
                converted.push_back(std::move(*native));
        if (first) {
            // The first section's items go in directly, even when it is empty.
            first = false;
            for (auto& entry : converted)
                result.push_back(std::move(entry));
            continue;
        }
        // Tested after conversion, so a section that held only platform entries vanishes like one
        // between two adjacent separators.
        if (converted.empty())
            continue;
        auto group = std::make_shared<NativeMenuItemGroup>();
        group->items = std::move(converted);
        result.emplace_back(std::move(group));
    }
    return result;
}

} // namespace

QString AppMenuNativeRenderer::signature(const std::vector<AppMenuGroup>& groups)
{
    QString out;
    for (const AppMenuGroup& group : groups) {
        if (!group.visible)
            continue;
        writeGroup(out, group);
        out += QLatin1Char(';');
    }
    return out;
}

std::vector<NativeMenu> AppMenuNativeRenderer::build(const std::vector<AppMenuGroup>& groups)
{
    std::vector<NativeMenu> menus;
    for (const AppMenuGroup& group : groups) {
        if (!group.visible)
            continue;
        menus.push_back({group.label, convertItems(group.visibleChildren())});
    }
    return menus;
}

} // namespace vel
