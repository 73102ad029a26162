#pragma once

#include "models/color.h"
#include "models/glyphs/glyph_data.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vel {

enum class MarkdownScript { subscript, superscript };

struct MarkdownNode;

// A run of plain text.
struct MarkdownTextRun {
    std::string text;
};

// Children drawn with style changes; an unset field keeps what the enclosing style has.
struct MarkdownStyledSpan {
    std::vector<MarkdownNode> children;
    std::optional<int> weight;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strikethrough;
    std::optional<Color> color; // always opaque
    std::optional<MarkdownScript> script;
};

// An inline glyph image.
struct MarkdownGlyphRef {
    GlyphPtr glyph;
};

struct MarkdownNode : std::variant<MarkdownTextRun, MarkdownStyledSpan, MarkdownGlyphRef> {
    using variant::variant;
};

// Maps a lower-cased alias to its glyph, or null when no glyph has that alias.
using GlyphLookup = std::function<GlyphPtr(std::string_view lowerAlias)>;

constexpr int kMarkdownBoldWeight = 700;

// Parses the inline label markup. Never fails: markup that is not closed or not recognised comes back as text.
std::vector<MarkdownNode> parseMicroMarkdown(std::string_view text, const GlyphLookup& lookup);

} // namespace vel
