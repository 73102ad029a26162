#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vel {

struct GlyphData;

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
    std::optional<std::uint32_t> color; // ARGB, always opaque
    std::optional<MarkdownScript> script;
};

// An inline glyph image.
struct MarkdownGlyphRef {
    std::shared_ptr<const GlyphData> glyph;
};

struct MarkdownNode : std::variant<MarkdownTextRun, MarkdownStyledSpan, MarkdownGlyphRef> {
    using variant::variant;
};

// Maps a lower-cased alias to its glyph, or null when no glyph has that alias.
using GlyphLookup = std::function<std::shared_ptr<const GlyphData>(std::string_view lowerAlias)>;

constexpr int kMarkdownBoldWeight = 700;

// Parses the inline label markup. Never fails: markup that is not closed or not recognised comes back as text.
std::vector<MarkdownNode> parseMicroMarkdown(std::string_view text, const GlyphLookup& lookup);

} // namespace vel
