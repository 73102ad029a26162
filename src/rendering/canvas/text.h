#pragma once

// Styled text handed to drawLabel, its inline placeholders, and the layout every label goes through.

#include "core/rect.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/color.h"
#include "provider/theme_data.h"
#include "rendering/canvas/paint.h"
#include "rendering/text/glyph_paragraph.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class Canvas;
class GlyphEffectCache;
class Picture;

enum class TextDirection { ltr, rtl };

// What an unstyled span falls back to (the size: kDefaultTextSize).
inline constexpr int kDefaultTextWeight = 400;
inline constexpr Color kDefaultTextColor{0xFF000000u};
inline const char* const kDefaultTextFamily = "Inter";

// A tree of text runs: the span's own text, then its children, each inheriting the style (the kit's
// TextStyle) and the foreground paint.
struct TextSpan {
    std::string text; // UTF-8
    TextStyle style{};
    std::vector<TextSpan> children{};
    // Draws the text with this paint (a stroke for halos, an erasing fill) in place of its colours.
    std::optional<Paint> foreground{};
    // Stands for the next inline placeholder instead of text; text and children are ignored.
    bool placeholder = false;

    // All text of the tree in order.
    std::string plainText() const;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

enum class TextBaseline { alphabetic, ideographic };

// What a target draws in the box of one inline placeholder: a glyph, or the text of a superscript or
// subscript slot. A record with neither text, picture nor image leaves its box empty.
struct InlineImagePlaceholder {
    QImage image;                           // a raster glyph, or null
    std::shared_ptr<const Picture> picture; // an SVG glyph
    std::optional<QSizeF> sourceSize{};
    std::optional<Rect> visibleBounds{};    // the inked part of the SVG, in its units
    std::optional<QByteArray> svgBytes{};   // for the vector exports
    double width = 0.0;
    double height = 0.0;
    double opacity = 1.0;
    std::optional<Color> tint{}; // drawn as a silhouette in this colour
    std::shared_ptr<GlyphEffectCache> effects{};
    std::optional<std::string> scriptText{};
    std::optional<TextStyle> scriptStyle{};
    double scriptBaseline = 0.0; // from the slot's top to the script text's baseline
    PlaceholderAlignment alignment = PlaceholderAlignment::middle;
    std::optional<TextBaseline> baseline{};
    double baselineOffset = 0.0; // baseline alignment: from the slot's top to the line's baseline
};

// A span laid out: the shared paragraph and the paint of each of its runs.
struct LabelLayout {
    struct RunPaint {
        Paint paint;
        bool foreground = false; // a span's foreground paint rather than its colour
    };
    GlyphParagraphPtr paragraph;
    std::vector<RunPaint> runPaints; // one per paragraph run

    double width() const { return paragraph->width(); }
    double height() const { return paragraph->height(); }
    const std::vector<Rect>& placeholderBoxes() const { return paragraph->placeholderBoxes(); }
};

using LabelLayoutPtr = std::shared_ptr<const LabelLayout>;

// Called for each run of a span tree in paragraph order: a non-empty text (text set) or a placeholder
// (text null), with its merged style and the foreground paint it inherits. The paragraph's runs and the
// exporters' runs both come from this one walk, so their offsets agree.
using LabelSpanVisitor = std::function<void(const std::string* text, const TextStyle& style,
                                            const std::optional<Paint>& foreground)>;
void walkLabelSpans(const TextSpan& text, const LabelSpanVisitor& visit);

// The paragraph of a span: its runs with their fonts, and the placeholders' sizes and alignments.
ParagraphSpec paragraphSpecOf(const TextSpan& text, TextAlign align, double minWidth, double maxWidth,
                              const std::vector<InlineImagePlaceholder>& placeholders);

// Lays the span out between minWidth and maxWidth (unbounded: infinity), through the process-wide
// paragraph cache: equal content is laid out once.
LabelLayoutPtr layoutLabel(const TextSpan& text, TextAlign align = TextAlign::left, double minWidth = 0.0,
                           double maxWidth = std::numeric_limits<double>::infinity(),
                           const std::vector<InlineImagePlaceholder>& placeholders = {});

// Draws the laid-out text with its top-left corner at origin, then each placeholder in its box.
void paintLabel(Canvas& canvas, Point origin, const LabelLayout& layout,
                const std::vector<InlineImagePlaceholder>& placeholders);

} // namespace vel
