#pragma once

// Small drawing steps the station pass shares with the rings and the drag feedback around stations:
// a rounded rectangle turned about its centre, painting at a label's anchor, and the placeholder copies
// that keep a glyph's room in a label while drawing nothing (or a tinted silhouette) in it.

#include "models/functions/labels.h"
#include "rendering/canvas/paint.h"
#include "rendering/canvas/text.h"

#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace vel {

class DrawTarget;
class KeptLayerKey;

// The rounded rectangle, turned by angle (radians) about its centre when one is given; turned, every
// corner takes the top-left horizontal radius.
void _drawStationRRectStrokeAligned(DrawTarget& target, std::optional<double> angle, const Paint& paint, const RRect& rrect);

// Runs paint(target, offset) in a frame at the label's attach point, turned by rotation (degrees), with
// the offset that puts the label box's anchor point on the attach point.
void _paintAtLabelAnchor(DrawTarget& target, const LabelTransform& transform,
                         const std::function<void(DrawTarget&, Point)>& paint, double rotationDegrees);

// Draws the content inside a layer over bounds, counted under "stations". The rings and highlights of a
// label repaint on every pointer move: on a raster canvas the layer's pixels are kept under the key (what
// the content depends on) and composited again while it and the view transform stay the same.
void _drawStationKeptLayer(DrawTarget& target, const Rect& bounds, const KeptLayerKey& key,
                           const std::function<void(DrawTarget&)>& content);

// Copies that keep each slot's size, alignment and script text, at opacity 1, without image, picture
// or tint: glyph slots stay empty, superscripts and subscripts draw in the label's own paint.
std::vector<InlineImagePlaceholder> _blankGlyphSlots(const std::vector<InlineImagePlaceholder>& placeholders);

// A title with each backslash-n pair turned into a line break.
std::string labelTextWithBreaks(std::string_view text);

} // namespace vel
