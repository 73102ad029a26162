#pragma once

#include <string_view>

namespace vel {

// The one rule for glyph aliases, shared by the store and the label markup: one or more ASCII letters,
// digits, underscores or hyphens.
bool isValidGlyphAlias(std::string_view alias);

// True for a character that may appear in a glyph alias.
constexpr bool isGlyphAliasChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace vel
