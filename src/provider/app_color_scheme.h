#pragma once

#include "provider/colour_scheme.h"

#include <array>
#include <optional>
#include <string_view>

namespace vel {

// The ten colour families of the program; stored by name.
enum class AppColorScheme { zinc, stone, carbon, crimson, amber, forest, teal, slate, indigo, fuchsia };

inline constexpr std::array<AppColorScheme, 10> kAppColorSchemes = {
    AppColorScheme::zinc,   AppColorScheme::stone,  AppColorScheme::carbon, AppColorScheme::crimson,
    AppColorScheme::amber,  AppColorScheme::forest, AppColorScheme::teal,   AppColorScheme::slate,
    AppColorScheme::indigo, AppColorScheme::fuchsia,
};

std::string_view appColorSchemeName(AppColorScheme scheme);
// Exact, case-sensitive match of a stored name.
std::optional<AppColorScheme> appColorSchemeFromName(std::string_view name);

// The family's dark table, or its light table (derived once and then kept) when light is true.
const ColourScheme& scheme(AppColorScheme family, bool light);
// The preview chip of a family in the settings pickers.
Argb swatchFor(AppColorScheme family, bool light);

// Accent colours the user may lay over a family's own primary colours; none keeps them.
enum class AppAccentColor {
    none, red, orange, amber, yellow, lime, green, emerald, teal, cyan, sky, blue, indigo, violet, purple,
    fuchsia, pink, rose,
};

inline constexpr std::array<AppAccentColor, 18> kAppAccentColors = {
    AppAccentColor::none,   AppAccentColor::red,    AppAccentColor::orange,  AppAccentColor::amber,
    AppAccentColor::yellow, AppAccentColor::lime,   AppAccentColor::green,   AppAccentColor::emerald,
    AppAccentColor::teal,   AppAccentColor::cyan,   AppAccentColor::sky,     AppAccentColor::blue,
    AppAccentColor::indigo, AppAccentColor::violet, AppAccentColor::purple,  AppAccentColor::fuchsia,
    AppAccentColor::pink,   AppAccentColor::rose,
};

std::string_view appAccentColorName(AppAccentColor accent);
std::optional<AppAccentColor> appAccentColorFromName(std::string_view name);
// The colour an accent applies; nothing for none.
std::optional<Argb> accentColour(AppAccentColor accent);

} // namespace vel
