#pragma once

// Icons of the Lucide icon font by name. The table is made from the pinned package's own index, so a
// name always draws the glyph it says in the font that is bundled (code points differ between builds of
// the font and are never written as numbers elsewhere).

#include <QString>

#include <optional>
#include <span>
#include <string_view>

namespace vel {

inline constexpr const char* kLucideFamily = "lucide";

std::optional<char32_t> lucideCodePoint(std::string_view name);
// The glyph as text for the icon font; empty for an unknown name.
QString lucideGlyph(std::string_view name);

struct LucideGlyphEntry {
    std::string_view name;
    char32_t codePoint;
};
// Every entry, sorted by name.
std::span<const LucideGlyphEntry> lucideGlyphTable();

} // namespace vel
