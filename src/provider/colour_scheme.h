#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vel {

// 0xAARRGGBB, the same layout as QRgb.
using Argb = std::uint32_t;

// A colour in HSL with its opacity; every component in 0..1 except hue (degrees, 0..360).
struct Hsl {
    double alpha = 1.0;
    double hue = 0.0;
    double saturation = 0.0;
    double lightness = 0.0;
};

// Our own conversions: QColor keeps 16-bit channels and rounds differently, which would shift the derived
// theme colours by one level here and there. Channels are rounded to the nearest of 256 levels.
Hsl hslFromArgb(Argb colour);
Argb argbFromHsl(const Hsl& hsl);

// The selection accent drawn on the canvas: a livelier, lighter form of a colour, never close to white.
Argb brightenForSelectionRing(Argb colour);

enum class Brightness { light, dark };

// The kit's colour roles, in declaration order.
enum class ColourRole : std::uint8_t {
    background,
    foreground,
    card,
    cardForeground,
    popover,
    popoverBorder,
    tooltip,
    tooltipBorder,
    popoverForeground,
    primary,
    primaryHovered,
    primaryForeground,
    secondary,
    secondaryHovered,
    secondaryForeground,
    muted,
    mutedForeground,
    destructive,
    border,
    divider,
    switchTrack,
    input,
    inputHovered,
    inputFocused,
    controlBorder,
    ring,
    red,
    green,
    blue,
    yellow,
    orange,
    chrome,
    panel,
    panelBorder,
    panelBorderActive,
    canvasBackdrop,
    canvasPaper,
    canvasGridMinor,
    canvasGridMajor,
    canvasGridMajorDot,
    canvasBoundary,
    canvasAlignmentGuide,
    canvasSelectionRing,
    sidePanel,
    sidePanelAlt,
    listRowHighlight,
    listRowForeground,
    menuForeground,
    menuHighlight,
    ghostHovered,
    section,
    sectionBorder,
    sectionForeground,
};

inline constexpr std::size_t kColourRoleCount = 53;

// An immutable set of the kit's colours for one brightness.
class ColourScheme {
public:
    using Colours = std::array<Argb, kColourRoleCount>;

    ColourScheme(Brightness brightness, const Colours& colours) : brightness_(brightness), colours_(colours) {}

    Brightness brightness() const { return brightness_; }
    Argb operator[](ColourRole role) const { return colours_[static_cast<std::size_t>(role)]; }
    const Colours& colours() const { return colours_; }

    // The scheme with an accent colour in place of its own primary colours; unchanged without an accent.
    ColourScheme withAccent(std::optional<Argb> accent) const;

    friend bool operator==(const ColourScheme&, const ColourScheme&) = default;

private:
    Brightness brightness_;
    Colours colours_;
};

// Selects one of the kit's two metric sets; stored by name in the settings.
enum class DensityMode { compact, normal };

std::string_view densityModeName(DensityMode mode);
std::optional<DensityMode> densityModeFromName(std::string_view name);

} // namespace vel
