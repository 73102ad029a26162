/*
 * Implements the two drawing calls that take more than one canvas operation: tinted glyph images
 * and text labels.
 */
#include "rendering/export/canvas_draw_target.h"

#include <limits>

namespace vel {

void CanvasDrawTarget::drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect& src)
{
    // The separate layer confines srcIn to the glyph image: the tint keeps the image's alpha and
    // replaces its colour. Drawn directly, it would blend against the picture already underneath.
    canvas_.saveLayer(dst, Paint());
    Paint image;
    image.filterQuality = FilterQuality::high;
    canvas_.drawImageRect(band, src, dst, image);
    Paint tint = Paint::fill(color);
    tint.blendMode = BlendMode::srcIn;
    canvas_.drawRect(dst, tint);
    canvas_.restore();
}

void CanvasDrawTarget::drawLabel(Point origin, const TextSpan& text, const LabelOptions& options)
{
    // A ready layout wins; the text, alignment and widths are then ignored.
    if (options.laidOut) {
        paintLabel(canvas_, origin, *options.laidOut, options.placeholders);
        return;
    }
    const auto layout = layoutLabel(text, options.textAlign, options.minWidth.value_or(0.0),
        options.maxWidth.value_or(std::numeric_limits<double>::infinity()), options.placeholders);
    paintLabel(canvas_, origin, *layout, options.placeholders);
}

} // namespace vel
