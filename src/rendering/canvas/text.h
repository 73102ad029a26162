#pragma once

// Styled text handed to drawLabel, and the layout that turns it into glyph runs.

#include "models/canvas_objects/text_label_object_data.h"
#include "models/color.h"
#include "provider/theme_data.h"
#include "utils/rect.h"

#include <QByteArray>
#include <QGlyphRun>
#include <QImage>
#include <QSizeF>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class Picture;

enum class TextDirection { ltr, rtl };

// What an unstyled span falls back to (the size: kDefaultTextSize).
inline constexpr int kDefaultTextWeight = 400;
inline constexpr Color kDefaultTextColor{0xFF000000u};
inline const char* const kDefaultTextFamily = "Inter";

// A tree of text runs: the span's own text, then its children, each inheriting the style (the kit's
// TextStyle: family, size, weight, line height, colour).
struct TextSpan {
    std::string text; // UTF-8
    TextStyle style{};
    std::vector<TextSpan> children{};

    // All text of the tree in order.
    std::string plainText() const;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

enum class PlaceholderAlignment { baseline, aboveBaseline, belowBaseline, top, bottom, middle };
enum class TextBaseline { alphabetic, ideographic };

// One inline glyph or superscript/subscript slot of a laid-out label.
struct InlineImagePlaceholder {
    QImage image;                          // null when absent
    std::shared_ptr<const Picture> picture; // an SVG glyph as a vector picture
    std::optional<QSizeF> sourceSize{};
    std::optional<Rect> visibleBounds{};
    std::optional<QByteArray> svgBytes{};
    double width = 0.0;
    double height = 0.0;
    double opacity = 1.0;
    std::optional<Color> tint{};
    std::optional<std::string> text{};
    std::optional<TextStyle> textStyle{};
    double baselineDistance = 0.0;
    PlaceholderAlignment alignment = PlaceholderAlignment::middle;
    std::optional<TextBaseline> baseline{};
    double baselineOffset = 0.0;
};

// A run of glyphs in one colour, positioned relative to the layout's top-left corner.
struct LabelGlyphRun {
    QGlyphRun run;
    Color color;
};

struct LabelLayout {
    double width = 0.0;
    double height = 0.0;
    std::vector<LabelGlyphRun> runs;
    std::vector<Rect> placeholderBoxes; // relative to the top-left corner
};

// Lays the span out as a paragraph between minWidth and maxWidth (unbounded: infinity) and aligns its
// lines within the resulting width (the longest line clamped to the two). The one layout every label
// goes through: this version handles plain styled spans and reserves no placeholder boxes.
std::shared_ptr<const LabelLayout> layoutLabel(const TextSpan& text, TextAlign align, double minWidth,
                                               double maxWidth,
                                               const std::vector<InlineImagePlaceholder>& placeholders);

} // namespace vel
