/*
 * Maps line styles to their stored names and back through two separate lists, so a new style must
 * be added to both or its saved name won't load.
 */
#include "models/line_style.h"

namespace vel {

std::string_view lineStyleName(LineStyle value)
{
    switch (value) {
    case LineStyle::single:
        return "single";
    case LineStyle::doubleTrack:
        return "doubleTrack";
    case LineStyle::road:
        return "road";
    case LineStyle::dashed:
        return "dashed";
    }
    // Reached only by a value outside the enumerators, for which toString gives "LineStyle." with
    // nothing after the dot.
    return {};
}

std::optional<LineStyle> lineStyleFromName(std::string_view name)
{
    if (name == "single")
        return LineStyle::single;
    if (name == "doubleTrack")
        return LineStyle::doubleTrack;
    if (name == "road")
        return LineStyle::road;
    if (name == "dashed")
        return LineStyle::dashed;
    return std::nullopt;
}

std::string toString(LineStyle value)
{
    return "LineStyle." + std::string(lineStyleName(value));
}

} // namespace vel
