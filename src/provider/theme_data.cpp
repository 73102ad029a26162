/*
 * Computes the values a theme is made of: colour arithmetic, corner radii, the two fixed density
 * tables, text styles and icon sizes. ThemeData combines them from a colour scheme and a density.
 * The density tables are function-local statics handed out by reference, which lets a theme refer
 * to one instead of copying it.
 */
#include "provider/theme_data.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vel {

// Multiplies the alpha byte and leaves the colour bytes alone: alpha 0x80 with factor 0.5 gives
// 128 / 255 * 0.5 * 255 = 64, or 0x40. A NaN factor keeps the old alpha, because clamp would let
// NaN through to the integer cast.
Argb scaleAlpha(Argb colour, double factor)
{
    const double alpha = static_cast<double>(colour >> 24) / 255.0;
    const double scaled = std::isnan(factor) ? alpha : alpha * factor;
    const auto level = static_cast<Argb>(std::round(std::clamp(scaled, 0.0, 1.0) * 255.0));
    return (colour & 0x00FFFFFFu) | (level << 24);
}

// Blends each of the four bytes separately, without premultiplying by alpha. t is not limited, but
// the result is: from 0 to 200 at t = 1.5 gives 300, held at 255 so that it cannot spill into the
// neighbouring byte.
Argb lerpArgb(Argb a, Argb b, double t)
{
    const auto channel = [t](Argb shift, Argb x, Argb y) {
        const double from = static_cast<double>((x >> shift) & 0xFFu);
        const double to = static_cast<double>((y >> shift) & 0xFFu);
        return static_cast<Argb>(std::clamp(std::lround(from + (to - from) * t), 0L, 255L)) << shift;
    };
    return channel(24, a, b) | channel(16, a, b) | channel(8, a, b) | channel(0, a, b);
}

// Gives the inner radius of a border: a corner of 8 inside a width of 1 becomes 7, and a corner of
// 3 inside a width of 5 becomes 0, not negative.
BorderRadius subtractByBorder(const BorderRadius& radius, double width)
{
    auto shrink = [width](double corner) { return std::max(0.0, corner - width); };
    return {shrink(radius.topLeft), shrink(radius.topRight), shrink(radius.bottomRight), shrink(radius.bottomLeft)};
}

Density::Density(DensityMode mode, double controlHeight, double menuRowHeight, double popupRowHeight,
                 double treeRowHeight, double controlPaddingX, double gap, double treeRowInsetStart,
                 double treeRowInsetEnd, double spacing, double containerPadding)
    : mode(mode), textSize(10.0), textHeight(1.1), controlHeight(controlHeight), menuRowHeight(menuRowHeight),
      popupRowHeight(popupRowHeight), treeRowHeight(treeRowHeight), controlPaddingX(controlPaddingX), gap(gap),
      treeRowInsetStart(treeRowInsetStart), treeRowInsetEnd(treeRowInsetEnd), spacing(spacing),
      containerPadding(containerPadding)
{
}

const Density& Density::compact()
{
    static const Density density(DensityMode::compact, 23, 20, 20, 22, 10, 4, 4, 10, 8, 16);
    return density;
}

const Density& Density::normal()
{
    static const Density density(DensityMode::normal, 27, 26, 26, 30, 12, 5, 8, 14, 10, 20);
    return density;
}

const Density& Density::of(DensityMode mode)
{
    return mode == DensityMode::normal ? normal() : compact();
}

EdgeInsets Density::buttonPadding() const
{
    const double y = controlPaddingY();
    return {controlPaddingX, y, controlPaddingX, y};
}

// One unit less on each side than buttonPadding, leaving room for a border one unit wide: compact
// has 9 + 1 = 10 horizontally, the same as a button without a border.
EdgeInsets Density::borderedControlPadding() const
{
    const double x = controlPaddingX - 1.0;
    const double y = controlPaddingY() - 1.0;
    return {x, y, x, y};
}

// Fields set in other win; fields it leaves unset keep this style's value, so a partial style can
// be laid over a full one.
TextStyle TextStyle::mergedWith(const TextStyle& other) const
{
    TextStyle merged = *this;
    if (other.family)
        merged.family = other.family;
    if (other.size)
        merged.size = other.size;
    if (other.weight)
        merged.weight = other.weight;
    if (other.height)
        merged.height = other.height;
    if (other.colour)
        merged.colour = other.colour;
    if (other.italic)
        merged.italic = other.italic;
    if (other.decoration)
        merged.decoration = other.decoration;
    if (other.letterSpacing)
        merged.letterSpacing = other.letterSpacing;
    return merged;
}

Typography Typography::forDensity(const Density&)
{
    // Both densities share the styles; only the metrics around the text differ.
    Typography typography;
    typography.regular.weight = 400;
    typography.medium.weight = 500;
    // Size and height repeat textSize and textHeight from the Density constructor; change them
    // together.
    typography.controlText.size = 10.0;
    typography.controlText.weight = 400;
    typography.controlText.height = 1.1;
    return typography;
}

IconThemeTokens IconThemeTokens::forDensity(const Density&, Argb colour)
{
    return {{Density::kBaseLineHeight, colour}, {20.0, colour}, {24.0, colour}};
}

ThemeData::ThemeData(ColourScheme colourScheme, const Density& density)
    : colourScheme_(std::move(colourScheme)), density_(&density), typography_(Typography::forDensity(density)),
      iconTheme_(IconThemeTokens::forDensity(density, colourScheme_[ColourRole::foreground]))
{
}

} // namespace vel
