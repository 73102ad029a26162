#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {

enum class TextVerticalAlign { top, center, bottom };

// The bare value name stored in JSON ("top").
std::string_view textVerticalAlignName(TextVerticalAlign value);
// Exact names only; nullopt for anything else.
std::optional<TextVerticalAlign> textVerticalAlignFromName(std::string_view name);
// "TextVerticalAlign.top"
std::string toString(TextVerticalAlign value);

} // namespace vel
