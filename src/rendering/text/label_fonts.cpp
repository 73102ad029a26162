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
    // Labels ask for the same few families again and again; the application's answer changes only when
    // its registry loads a font.
    thread_local struct {
        int fontRevision = -1;
        std::string family;
        QString answer;
    } last;
    const bool application = &registry == &CustomFontRegistry::instance();
    if (application && last.fontRevision == registry.fontRevision() && last.family == family)
        return last.answer;
    QString answer;
    // A document font is known to Qt by its id, which may even be a built-in family's name.
    if (!registry.isRegistered(family) && WebFontLoader::isBuiltIn(family))
        answer = WebFontLoader::instance().qtFamily(family);
    else
        answer = QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
    if (application) {
        last.fontRevision = registry.fontRevision();
        last.family = std::string(family);
        last.answer = answer;
    }
    return answer;
}

int fontWeightForValue(double value)
{
    if (std::isnan(value))
        return 400;
    return static_cast<int>(std::clamp(std::round(value), 1.0, 1000.0));
}

} // namespace vel
