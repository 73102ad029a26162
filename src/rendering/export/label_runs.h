#pragma once

// Labels as the vector exports write them: the text of a span as runs of one style, each placed where the
// paragraph layout put it, and the target that only collects the fonts those runs use.

#include "rendering/export/draw_target.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct LabelRun {
    std::string text; // UTF-8, never empty
    TextStyle style;  // merged down the span tree
    std::optional<Paint> foreground;
    int start = 0; // UTF-16 offset in the laid-out text, a placeholder counting one unit
};

struct PlacedLabelRun {
    std::string text; // one line's part of a run
    TextStyle style;
    std::optional<Paint> foreground;
    double x = 0.0;        // left edge of its first character, from the paragraph's left
    double baseline = 0.0; // of its line, from the paragraph's top
    int start = 0;         // UTF-16 offset of its first character in the laid-out text
};

std::vector<LabelRun> flattenLabelRuns(const TextSpan& span);
// The runs of span on the lines of paragraph, which must be span laid out (with its placeholders).
std::vector<PlacedLabelRun> placeLabelRuns(const GlyphParagraph& paragraph, const TextSpan& span);
// Each placeholder that got a box, with its box moved by origin and the foreground its span inherits (a
// script slot's text is drawn with it, as on the canvas, where the halo pass strokes it).
void forEachPlacedPlaceholder(const LabelLayout& layout, const TextSpan& span, const LabelOptions& options, Point origin,
                              const std::function<void(const InlineImagePlaceholder&, const Rect& box,
                                                       const std::optional<Paint>& foreground)>& visit);

struct FontKey {
    std::string family;
    bool italic = false;
    int weight = 400;
    friend bool operator==(const FontKey&, const FontKey&) = default;
};

// Draws nothing; notes the font of every run and script slot of the labels painted through it, each key
// once, in the order first seen.
class FontCollectTarget final : public DrawTarget {
public:
    const std::vector<FontKey>& fonts() const { return fonts_; }
    // Notes a style's font when it names a family.
    void note(const TextStyle& style);

    void save() override {}
    void saveLayer(const Rect&, const Paint&) override {}
    void restore() override {}
    void translate(double, double) override {}
    void scale(double, double) override {}
    void rotate(double) override {}
    void clipRect(const Rect&) override {}
    void clipRRect(const RRect&) override {}
    void clipPath(const QPainterPath&) override {}
    void drawLine(Point, Point, const Paint&) override {}
    void drawRect(const Rect&, const Paint&) override {}
    void drawRRect(const RRect&, const Paint&) override {}
    void drawCircle(Point, double, const Paint&) override {}
    void drawPath(const DrawPath&, const Paint&) override {}
    void drawPoints(PointMode, const std::vector<Point>&, const Paint&) override {}
    void drawImageRect(const QImage&, const Rect&, const Rect&, const Paint&) override {}
    void drawGlyphEffect(Color, const Rect&, const QImage&, const Rect&) override {}
    void drawLabel(Point origin, const TextSpan& text, const LabelOptions& options = {}) override;
    // False, so that what the painter draws with shaders on screen (the watermark) reaches labels here too.
    bool supportsShaders() const override { return false; }

private:
    std::vector<FontKey> fonts_;
};

} // namespace vel
