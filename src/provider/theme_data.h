#pragma once

#include "core/edge_insets.h"
#include "provider/colour_scheme.h"

#include <optional>
#include <string>

namespace vel {

// The colour with its opacity multiplied by the factor (clamped to 0..1).
Argb scaleAlpha(Argb colour, double factor);
// Each channel (alpha too) the fraction t of the way from a to b, rounded.
Argb lerpArgb(Argb a, Argb b, double t);

// Four circular corners.
struct BorderRadius {
    double topLeft = 0.0;
    double topRight = 0.0;
    double bottomRight = 0.0;
    double bottomLeft = 0.0;

    static constexpr BorderRadius circular(double radius) { return {radius, radius, radius, radius}; }
    friend bool operator==(const BorderRadius&, const BorderRadius&) = default;
};

// The radius of content that sits inside an outline of the given width: each corner shrinks by the width,
// never below zero.
BorderRadius subtractByBorder(const BorderRadius& radius, double width);

// The kit's sizes and spacings. Exactly one instance exists per mode, so the metrics can be compared by
// address and never drift apart.
class Density {
public:
    static const Density& compact();
    static const Density& normal();
    static const Density& of(DensityMode mode);

    Density(const Density&) = delete;
    Density& operator=(const Density&) = delete;

    DensityMode mode;
    double textSize;
    double textHeight;
    double controlHeight;
    double menuRowHeight;
    double popupRowHeight;
    double treeRowHeight;
    double controlPaddingX;
    double gap;
    double treeRowInsetStart;
    double treeRowInsetEnd;
    double spacing;
    double containerPadding;

    // Vertical paddings centre one line of base text (10 px at line height 1.1, rounded to 11).
    static constexpr double kBaseLineHeight = 11.0;

    double controlPaddingY() const { return (controlHeight - kBaseLineHeight) / 2.0; }
    double menuRowPaddingY() const { return (menuRowHeight - kBaseLineHeight) / 2.0; }
    double popupRowPaddingY() const { return (popupRowHeight - kBaseLineHeight) / 2.0; }
    EdgeInsets buttonPadding() const;
    // For a control whose 1-pixel outline sits inside its box.
    EdgeInsets borderedControlPadding() const;

private:
    Density(DensityMode mode, double controlHeight, double menuRowHeight, double popupRowHeight, double treeRowHeight,
            double controlPaddingX, double gap, double treeRowInsetStart, double treeRowInsetEnd, double spacing,
            double containerPadding);
};

// Lines drawn along text; both may be on.
struct TextDecoration {
    bool underline = false;
    bool lineThrough = false;

    friend bool operator==(const TextDecoration&, const TextDecoration&) = default;
};

// A text style; unset attributes are inherited from the surrounding style.
struct TextStyle {
    std::optional<std::string> family;
    std::optional<double> size;
    std::optional<int> weight;
    std::optional<double> height;
    std::optional<Argb> colour;
    std::optional<bool> italic{};
    std::optional<TextDecoration> decoration{};
    // Extra space after each character, in pixels.
    std::optional<double> letterSpacing{};

    // This style with every attribute the other one sets taken from it.
    TextStyle mergedWith(const TextStyle& other) const;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The size of text whose style sets none.
inline constexpr double kDefaultTextSize = 14.0;

inline constexpr const char* kSansFamily = "Geist";
inline constexpr const char* kMonoFamily = "GeistMono";

struct Typography {
    TextStyle regular;
    TextStyle medium;
    // Every control label starts from this style.
    TextStyle controlText;

    static Typography forDensity(const Density& density);

    friend bool operator==(const Typography&, const Typography&) = default;
};

struct IconThemeValue {
    double size = 0.0;
    Argb colour = 0;

    friend bool operator==(const IconThemeValue&, const IconThemeValue&) = default;
};

struct IconThemeTokens {
    IconThemeValue small;
    IconThemeValue medium;
    IconThemeValue large;

    static IconThemeTokens forDensity(const Density& density, Argb colour);

    friend bool operator==(const IconThemeTokens&, const IconThemeTokens&) = default;
};

// The kit's look: colours, metrics, text styles and icon sizes. Immutable; a settings change makes a new
// one, and readers are rebuilt whenever the object they read is replaced, even by an equal one.
class ThemeData {
public:
    ThemeData(ColourScheme colourScheme, const Density& density);

    const ColourScheme& colourScheme() const { return colourScheme_; }
    const Density& density() const { return *density_; }
    const Typography& typography() const { return typography_; }
    const IconThemeTokens& iconTheme() const { return iconTheme_; }

    static constexpr BorderRadius borderRadiusSm() { return BorderRadius::circular(4.0); }
    static constexpr BorderRadius borderRadiusMd() { return BorderRadius::circular(6.0); }
    static constexpr BorderRadius borderRadiusLg() { return BorderRadius::circular(8.0); }
    static constexpr BorderRadius borderRadiusXl() { return BorderRadius::circular(10.0); }
    static constexpr BorderRadius borderRadiusXxl() { return BorderRadius::circular(12.0); }
    static constexpr double radiusMdRadius() { return 6.0; }

private:
    ColourScheme colourScheme_;
    const Density* density_;
    Typography typography_;
    IconThemeTokens iconTheme_;
};

} // namespace vel
