#pragma once

// Which font a label's family name stands for.

#include "models/fonts/custom_font_registry.h"
#include "provider/theme_data.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace vel {

// The family of googleFontStyleForFamily: a document font registered under exactly this name; else the
// built-in family of that exact name (case included); else Inter.
std::string labelFontFamilyFor(std::string_view family,
                               const CustomFontRegistry& registry = CustomFontRegistry::instance());

// The base text style of a label family: that family (as labelFontFamilyFor chooses it), the weight and a
// line height of 1.1. Callers add size and colour.
TextStyle googleFontStyleForFamily(std::string_view family, std::optional<int> weight = std::nullopt,
                                   const CustomFontRegistry& registry = CustomFontRegistry::instance());

// The station labels' base style: googleFontStyleForFamily of kStationLabelFontFamily, without a weight.
TextStyle kStationLabelFontTextStyle();

// The family to hand Qt for a style's family: a registered document font's id as it is; a built-in family
// its bundled source (Inter when it has none); any other name as it is.
QString qtFontFamily(std::string_view family, const CustomFontRegistry& registry = CustomFontRegistry::instance());

// A weight from any number: rounded half away from zero and clamped to 1 .. 1000.
int fontWeightForValue(double value);

} // namespace vel
