#pragma once

// Label markup turned into text for the paragraph layer: styled spans, and fixed-size placeholder slots where
// inline glyphs and superscript or subscript runs sit, with the records that tell a target what to draw in
// each slot. Station labels are the title and the subtitle on a second line, laid out together.

#include "models/glyphs/glyph_data.h"
#include "rendering/canvas/text.h"

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class GlyphDecodeCache;

// Superscripts and subscripts are set at this fraction of the text's size, their baseline this fraction
// of it above (superscript) or below (subscript) the line's baseline.
inline constexpr double kScriptSizeFactor = 0.62;
inline constexpr double kSuperscriptShift = 0.36;
inline constexpr double kSubscriptShift = -0.14;

struct GlyphAwareSpan {
    TextSpan span;
    std::vector<InlineImagePlaceholder> placeholders; // in text order
};

// Parses the markup of text with the document's glyphs (aliases matched without regard to case, a later
// glyph winning) into a span in baseStyle. Glyphs not decoded yet keep a square slot of their height and
// start their decode. Text without markup is one span with no placeholders.
GlyphAwareSpan buildGlyphAwareSpan(std::string_view text, const TextStyle& baseStyle, const std::vector<GlyphPtr>& glyphs,
                                   double opacity = 1.0);
GlyphAwareSpan buildGlyphAwareSpan(std::string_view text, const TextStyle& baseStyle, const std::vector<GlyphPtr>& glyphs,
                                   double opacity, GlyphDecodeCache& cache);

// Lays a glyph-aware span out, left to right, between the widths.
LabelLayoutPtr layoutGlyphAwareTextPainter(const TextSpan& span, const std::vector<InlineImagePlaceholder>& placeholders,
                                           TextAlign align, double minWidth = 0.0,
                                           double maxWidth = std::numeric_limits<double>::infinity());

// A laid-out station label and its placeholder records, the title's first.
struct GlyphLabelLayout {
    LabelLayoutPtr painter;
    std::vector<InlineImagePlaceholder> placeholders;
    // The span laid out, for drawing the label again with another paint (rings, halos, cut-outs).
    TextSpan span;
};
using GlyphLabelLayoutPtr = std::shared_ptr<const GlyphLabelLayout>;

// The title, then (when the subtitle is not empty) a line break and the subtitle, without width limits.
// Labels without markup are kept by content, so painting a frame again builds nothing.
GlyphLabelLayoutPtr buildStationGlyphLabelLayout(const std::vector<GlyphPtr>& glyphs, std::string_view subtitle,
                                                 const TextStyle& subtitleStyle, TextAlign align, std::string_view title,
                                                 const TextStyle& titleStyle);
GlyphLabelLayoutPtr buildStationGlyphLabelLayout(const std::vector<GlyphPtr>& glyphs, std::string_view subtitle,
                                                 const TextStyle& subtitleStyle, TextAlign align, std::string_view title,
                                                 const TextStyle& titleStyle, GlyphDecodeCache& cache);

} // namespace vel
