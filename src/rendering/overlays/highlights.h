#pragma once

// The dynamic layer's markers and previews: node targets of the select tool, hovered stub and corner
// highlights, node dots, the line tool's pending line with its dots, the station tool's ghost station and
// the pending bevel.

#include "models/metro_line.h"
#include "rendering/canvas/paint.h"
#include "rendering/export/draw_target.h"

#include <optional>

namespace vel {

class CanvasPainter;
struct CanvasPainterInputs;
struct PaintFrame;

// Node targets, stub highlight, corner highlight, then the pending line in the preview paint's colour.
void _drawHighlights(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Paint& previewPaint);
// Every line node's target while the select tool is active (never in an export).
void _drawSelectNodeTargets(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame);
// Rings round the hovered node and the selected nodes.
void _drawV2NodeDots(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame);
void _drawV2LinePreviewOverlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame);
void _drawBevelPreviewOverlay(const CanvasPainter& painter, DrawTarget& target);

// The pending segment of the line tool (straight, single arc with lead-in and tail, or biarc); none
// without a preview.
std::optional<DrawPath> pendingLinePath(const CanvasPainterInputs& in);

// The line with the id, else the first line; a line of width 10, padding 5 and colour 0xFF3A78D4 in the
// single style for a document without lines.
MetroLine previewLine(const CanvasPainter& painter, std::int64_t lineId);

// The shadow under a node target: a disc of radius 5.2k blurred by 3.2k, as an image of devicePixels per
// world unit (made once per scale).
QImage nodeTargetShadowSprite(double k, double devicePixels);

} // namespace vel
