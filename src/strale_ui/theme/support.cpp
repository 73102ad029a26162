/*
 * Lets a widget merge partial text and icon styles into what its descendants inherit. The setters
 * store a function in one process-wide hash, then have the widgets below restyled. A read climbs
 * to the nearest theme, starts from that theme's style and applies the functions found on the way;
 * no result is cached.
 */
#include "strale_ui/theme/support.h"

#include "strale_ui/theme/strale_theme.h"

#include <QHash>

#include <vector>

namespace vel {

namespace {

// An empty function means the widget merges nothing of that kind; collect() skips it.
struct Inherited {
    TextStyleSource text;
    IconStyleSource icon;
};

// Keyed by widget; few widgets set one, so every lookup on the way up is one hash probe.
QHash<const QWidget*, Inherited>& registry()
{
    static QHash<const QWidget*, Inherited> map;
    return map;
}

// The reference points into the hash, so use it before another entry is added or removed; the
// setters assign through it at once.
Inherited& entryFor(QWidget* widget)
{
    auto& map = registry();
    auto it = map.find(widget);
    if (it == map.end()) {
        it = map.insert(widget, {});
        // Connected once per entry, on insertion. Without it a later widget at the same address
        // would pick up the dead widget's styles.
        QObject::connect(widget, &QObject::destroyed, [widget] { registry().remove(widget); });
    }
    return *it;
}

void changed(QWidget* widget)
{
    widget->updateGeometry();
    widget->update();
    restyleDescendants(widget, StraleTheme::inheritedChangeEventType());
}

template <typename Value, typename Member, typename Base>
std::optional<Value> collect(const QWidget* widget, Member member, Base base)
{
    std::vector<const QWidget*> scopes; // innermost first
    std::optional<Value> result;
    const auto& map = registry();
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (!map.isEmpty()) {
            const auto it = map.constFind(w);
            if (it != map.constEnd() && (*it).*member)
                scopes.push_back(w);
        }
        // Checked after the registry, so a merge set on the theme widget itself still counts. A
        // theme without data also ends the walk, but gives no starting style.
        if (w->metaObject() == &StraleTheme::staticMetaObject) {
            const auto* theme = static_cast<const StraleTheme*>(w);
            if (theme->data())
                result = base(*theme->data());
            break;
        }
    }
    if (!result && scopes.empty())
        return std::nullopt;
    Value value = result.value_or(Value{});
    // In mergedWith() the argument's set attributes win, so the innermost goes last: an outer icon
    // size of 16 and an inner merge of just a colour give size 16 in the inner colour.
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        value = value.mergedWith(((*map.constFind(*it)).*member)(**it));
    return value;
}

} // namespace

TextStyle themeDefaultTextStyle(const ThemeData& theme)
{
    TextStyle style;
    style.family = kSansFamily;
    style.size = 11.0;
    style.weight = 300;
    style.colour = theme.colourScheme()[ColourRole::foreground];
    return style;
}

IconStyle themeIconStyle(const ThemeData& theme)
{
    return {theme.iconTheme().medium.size, theme.colourScheme()[ColourRole::foreground]};
}

void setInheritedTextStyle(QWidget* widget, TextStyleSource source)
{
    entryFor(widget).text = std::move(source);
    changed(widget);
}

void setInheritedTextStyle(QWidget* widget, std::optional<TextStyle> style)
{
    // With no style the function stays empty, which clears the widget's earlier merge.
    TextStyleSource source;
    if (style)
        source = [style = *style](const QWidget&) { return style; };
    setInheritedTextStyle(widget, std::move(source));
}

void setInheritedIconStyle(QWidget* widget, IconStyleSource source)
{
    entryFor(widget).icon = std::move(source);
    changed(widget);
}

void setInheritedIconStyle(QWidget* widget, std::optional<IconStyle> style)
{
    IconStyleSource source;
    if (style)
        source = [style = *style](const QWidget&) { return style; };
    setInheritedIconStyle(widget, std::move(source));
}

TextStyle inheritedTextStyle(const QWidget* widget)
{
    return collect<TextStyle>(widget, &Inherited::text, themeDefaultTextStyle).value_or(TextStyle{});
}

std::optional<IconStyle> inheritedIconStyle(const QWidget* widget)
{
    // Unlike for text, merges alone do not count: without theme data there is no icon style.
    if (!StraleTheme::maybeOf(widget))
        return std::nullopt;
    return collect<IconStyle>(widget, &Inherited::icon, themeIconStyle);
}

TextStyle textExtensionStyle(TextExtension extension, const ThemeData* theme)
{
    TextStyle style;
    switch (extension) {
    case TextExtension::muted:
        if (theme)
            style.colour = theme->colourScheme()[ColourRole::mutedForeground];
        break;
    case TextExtension::semiBold:
        style.weight = 600;
        break;
    case TextExtension::medium:
        style.weight = 500;
        break;
    case TextExtension::xSmall:
        style.size = 12.0;
        break;
    case TextExtension::small:
        style.size = 14.0;
        break;
    }
    return style;
}

} // namespace vel
