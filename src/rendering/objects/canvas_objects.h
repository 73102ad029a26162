#pragma once

// Canvas objects drawn layer by layer around the grid and the track: decorated boxes, text labels,
// reference images (from the process-wide decode cache) and the hazard-striped border of render targets.

#include "core/rect.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/glyphs/glyph_data.h"
#include "rendering/canvas/text.h"

#include <vector>

namespace vel {

class CanvasPainter;
class DrawTarget;
class TextLabelObjectData;

// Draws the objects in z order (ties keep their order in the list). Render targets are left out of
// exports, prefab instances draw nothing; with gridOver the grid is drawn again over each reference image
// that asks for it, over the canvas and active rectangles.
void _drawCanvasObjectsAtLayer(const CanvasPainter& painter, DrawTarget& target, const Rect& canvasRect,
                               const Rect& activeRect, bool gridOver, const std::vector<CanvasObjectPtr>& objects);

// Four bands 10 thick inside the rectangle, dark with yellow stripes along x - y = i * 16 * sqrt 2.
void _drawHazardStripeBorder(DrawTarget& target, const Rect& rect);

// The laid-out text of a text object and where it goes in the object's own frame.
struct TextObjectLayout {
    TextSpan span;
    std::vector<InlineImagePlaceholder> placeholders;
    LabelLayoutPtr layout;
    // The white halo under the text (with labelPadding): the same text stroked, glyph slots left blank.
    TextSpan haloSpan;
    std::vector<InlineImagePlaceholder> haloPlaceholders;
    LabelLayoutPtr haloLayout;
    double innerWidth = 0.0;
    Point origin; // the text's top-left corner
};
// Cached by the record and the glyph list (and the decode and cap-height states it was made with).
TextObjectLayout textObjectLayout(const TextLabelObjectData& object, const std::vector<GlyphPtr>& glyphs);

} // namespace vel
