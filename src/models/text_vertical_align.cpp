/*
 * Maps vertical text alignments to their stored names and back, with both directions spelling each
 * name alike so that written values can be read.
 */
#include "models/text_vertical_align.h"

namespace vel {

std::string_view textVerticalAlignName(TextVerticalAlign value)
{
    switch (value) {
    case TextVerticalAlign::top:
        return "top";
    case TextVerticalAlign::center:
        return "center";
    case TextVerticalAlign::bottom:
        return "bottom";
    }
    // Only a value outside the enumerators gets here, and its name is empty.
    return {};
}

std::optional<TextVerticalAlign> textVerticalAlignFromName(std::string_view name)
{
    if (name == "top")
        return TextVerticalAlign::top;
    if (name == "center")
        return TextVerticalAlign::center;
    if (name == "bottom")
        return TextVerticalAlign::bottom;
    return std::nullopt;
}

std::string toString(TextVerticalAlign value)
{
    return "TextVerticalAlign." + std::string(textVerticalAlignName(value));
}

} // namespace vel
