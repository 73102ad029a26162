/*
 * Accepts an alias only when it is non-empty and isGlyphAliasChar holds throughout.
 */
#include "models/functions/glyph_shortcode.h"

#include <algorithm>

namespace vel {

bool isValidGlyphAlias(std::string_view alias)
{
    return !alias.empty() && std::all_of(alias.begin(), alias.end(), isGlyphAliasChar);
}

} // namespace vel
