#include "rendering/text/label_fonts.h"

#include "models/station_label_constants.h"
#include "rendering/text/web_font_loader.h"

#include <algorithm>
#include <cmath>

namespace vel {

std::string labelFontFamilyFor(std::string_view family, const CustomFontRegistry& registry)
{
    if (registry.isRegistered(family))
        return std::string(family);
    if (WebFontLoader::isBuiltIn(family))
        return std::string(family);
    return "Inter";
}

TextStyle googleFontStyleForFamily(std::string_view family, std::optional<int> weight, const CustomFontRegistry& registry)
{
    TextStyle style;
    style.family = labelFontFamilyFor(family, registry);
    style.weight = weight;
    style.height = 1.1;
    return style;
}

TextStyle kStationLabelFontTextStyle() { return googleFontStyleForFamily(kStationLabelFontFamily); }

QString qtFontFamily(std::string_view family, const CustomFontRegistry& registry)
{
    // A document font is known to Qt by its id, which may even be a built-in family's name.
    if (!registry.isRegistered(family) && WebFontLoader::isBuiltIn(family))
        return WebFontLoader::instance().qtFamily(family);
    return QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
}

int fontWeightForValue(double value)
{
    if (std::isnan(value))
        return 400;
    return static_cast<int>(std::clamp(std::round(value), 1.0, 1000.0));
}

} // namespace vel
