#pragma once

// Styles that widgets inherit from above them: the default text style and the icon theme. The theme
// sets both (Geist 11 px, weight 300 and the icon size 20, in `foreground`); any widget can merge more
// into what its descendants inherit. Like the theme, they are read at layout and paint time: a merge may
// be a function, evaluated at each read, so that it follows the theme and its widget's state.

#include "provider/theme_data.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace vel {

// An icon theme in which each attribute may be left to the one above.
struct IconStyle {
    std::optional<double> size;
    std::optional<Argb> colour;

    IconStyle mergedWith(const IconStyle& other) const
    {
        return {other.size ? other.size : size, other.colour ? other.colour : colour};
    }
    friend bool operator==(const IconStyle&, const IconStyle&) = default;
};

// What the theme itself gives the widgets below it.
TextStyle themeDefaultTextStyle(const ThemeData& theme);
IconStyle themeIconStyle(const ThemeData& theme);

// A merge evaluated at each read; given the widget it was set on.
using TextStyleSource = std::function<TextStyle(const QWidget& scope)>;
using IconStyleSource = std::function<IconStyle(const QWidget& scope)>;

// Merges a style into what the widget and everything below it inherit (replacing what the widget merged
// before); nothing removes it. Widgets below are laid out and repainted.
void setInheritedTextStyle(QWidget* widget, std::optional<TextStyle> style);
void setInheritedTextStyle(QWidget* widget, TextStyleSource source);
void setInheritedIconStyle(QWidget* widget, std::optional<IconStyle> style);
void setInheritedIconStyle(QWidget* widget, IconStyleSource source);

// The default text style at the widget: the nearest theme's default with every merge between it and the
// widget applied, outermost first. Without a theme above, only the merges.
TextStyle inheritedTextStyle(const QWidget* widget);
// The icon theme at the widget; nothing when no theme is above it.
std::optional<IconStyle> inheritedIconStyle(const QWidget* widget);

// Styles a text merges into its inherited default (its own explicit style still wins).
enum class TextExtension { muted, semiBold, medium, xSmall, small };
// Without a theme, the muted colour is left to the inherited style.
TextStyle textExtensionStyle(TextExtension extension, const ThemeData* theme);

// Icon themes an icon merges from the theme's icon tokens into the one around it.
enum class IconExtension { small, medium };

} // namespace vel
