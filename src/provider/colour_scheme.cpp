/*
 * Converts between packed ARGB and HSL, and builds on that to brighten a selection ring and to lay
 * an accent over a scheme. Alpha sits in the top byte, then red, green and blue. Channels are
 * handled as fractions from 0 to 1 and rounded back to bytes at the end.
 */
#include "provider/colour_scheme.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

double channel(Argb colour, int shift)
{
    return static_cast<double>((colour >> shift) & 0xFFu) / 255.0;
}

// Nearest of 256 levels, halves away from zero.
Argb level(double unit)
{
    const double scaled = std::round(std::clamp(unit, 0.0, 1.0) * 255.0);
    return static_cast<Argb>(scaled);
}

} // namespace

Hsl hslFromArgb(Argb colour)
{
    const double r = channel(colour, 16);
    const double g = channel(colour, 8);
    const double b = channel(colour, 0);
    const double maxC = std::max({r, g, b});
    const double minC = std::min({r, g, b});
    const double delta = maxC - minC;

    Hsl hsl;
    hsl.alpha = channel(colour, 24);
    // A grey has no hue to compute, and dividing by a delta of 0 must be avoided.
    if (delta > 0.0) {
        double hue;
        if (maxC == r)
            hue = std::fmod((g - b) / delta, 6.0);
        else if (maxC == g)
            hue = (b - r) / delta + 2.0;
        else
            hue = (r - g) / delta + 4.0;
        // Reds leaning towards blue come out negative: 0xFFF43F5E gives about -0.17, which becomes
        // 5.83 and then roughly 350 degrees.
        if (hue < 0.0)
            hue += 6.0;
        hsl.hue = 60.0 * hue;
    }
    hsl.lightness = (maxC + minC) / 2.0;
    const double denominator = 1.0 - std::abs(2.0 * hsl.lightness - 1.0);
    // Pure black and white carry no saturation (the quotient would be 0/0).
    hsl.saturation = denominator > 0.0 ? std::clamp(delta / denominator, 0.0, 1.0) : 0.0;
    return hsl;
}

Argb argbFromHsl(const Hsl& hsl)
{
    const double hue = std::clamp(hsl.hue, 0.0, 360.0);
    const double lightness = std::clamp(hsl.lightness, 0.0, 1.0);
    const double chroma = (1.0 - std::abs(2.0 * lightness - 1.0)) * std::clamp(hsl.saturation, 0.0, 1.0);
    const double secondary = chroma * (1.0 - std::abs(std::fmod(hue / 60.0, 2.0) - 1.0));
    // Added to all three channels to lift them to the wanted lightness.
    const double match = lightness - chroma / 2.0;

    double r = 0.0, g = 0.0, b = 0.0;
    if (hue < 60.0) {
        r = chroma; g = secondary;
    } else if (hue < 120.0) {
        r = secondary; g = chroma;
    } else if (hue < 180.0) {
        g = chroma; b = secondary;
    } else if (hue < 240.0) {
        g = secondary; b = chroma;
    } else if (hue < 300.0) {
        r = secondary; b = chroma;
    } else {
        // A hue of exactly 360 lands here with secondary at 0, giving the same red as 0.
        r = chroma; b = secondary;
    }
    return (level(hsl.alpha) << 24) | (level(r + match) << 16) | (level(g + match) << 8) | level(b + match);
}

Argb brightenForSelectionRing(Argb colour)
{
    Hsl hsl = hslFromArgb(colour);
    hsl.saturation = std::clamp(hsl.saturation + 0.16, 0.0, 1.0);
    // The cap of 0.78 keeps the ring from fading into white, so a colour lighter than that comes
    // out darker.
    hsl.lightness = std::clamp(hsl.lightness + 0.13, 0.0, 0.78);
    return argbFromHsl(hsl);
}

ColourScheme ColourScheme::withAccent(std::optional<Argb> accent) const
{
    if (!accent)
        return *this;
    const Argb colour = *accent;
    // White or black content on the accent, with the accent's own opacity.
    const Argb opacity = colour & 0xFF000000u;
    // The accent 0xFFD946EF has a lightness of about 0.61 and gets black, while 0xFF3B82F6 at
    // about 0.60 does too; below 0.5 it is white.
    const Argb contrast = hslFromArgb(colour).lightness < 0.5 ? (opacity | 0x00FFFFFFu) : opacity;

    // Works on a copy, so the shared scheme this is called on stays unchanged.
    Colours colours = colours_;
    auto set = [&colours](ColourRole role, Argb value) { colours[static_cast<std::size_t>(role)] = value; };
    set(ColourRole::primary, colour);
    set(ColourRole::primaryHovered, colour);
    set(ColourRole::ring, colour);
    set(ColourRole::primaryForeground, contrast);
    set(ColourRole::canvasSelectionRing, brightenForSelectionRing(colour));
    return ColourScheme(brightness_, colours);
}

std::string_view densityModeName(DensityMode mode)
{
    return mode == DensityMode::normal ? "normal" : "compact";
}

std::optional<DensityMode> densityModeFromName(std::string_view name)
{
    if (name == "compact")
        return DensityMode::compact;
    if (name == "normal")
        return DensityMode::normal;
    return std::nullopt;
}

} // namespace vel
