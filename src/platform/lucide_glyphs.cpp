/*
 * Looks icon names up by binary search in a table compiled in from the included list, which must
 * stay sorted by name or lookups miss entries.
 */
#include "platform/lucide_glyphs.h"

#include <algorithm>
#include <iterator>

namespace vel {

namespace {
constexpr LucideGlyphEntry kTable[] = {
#include "platform/lucide_glyph_table.inc"
};
} // namespace

std::span<const LucideGlyphEntry> lucideGlyphTable()
{
    return kTable;
}

std::optional<char32_t> lucideCodePoint(std::string_view name)
{
    const auto* end = std::end(kTable);
    const auto* it = std::lower_bound(std::begin(kTable), end, name,
                                      [](const LucideGlyphEntry& e, std::string_view n) { return e.name < n; });
    // lower_bound gives the first name not less than the one sought, which may be a different icon
    // or the end.
    if (it == end || it->name != name)
        return std::nullopt;
    return it->codePoint;
}

QString lucideGlyph(std::string_view name)
{
    const auto code = lucideCodePoint(name);
    if (!code)
        return {};
    const char32_t units[] = {*code};
    return QString::fromUcs4(units, 1);
}

} // namespace vel
