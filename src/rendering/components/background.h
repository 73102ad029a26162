#pragma once

// The static background of a frame: the base fill, the paper card of a bounded canvas, the world grid and
// the watermark.

#include "utils/rect.h"

#include <QSizeF>

namespace vel {

class CanvasPainter;
class DrawTarget;

// The fill behind everything, in screen space: paper when unbounded, else the backdrop; none for exports.
void _drawBaseBackground(const CanvasPainter& painter, DrawTarget& target, QSizeF size);
// The card under a bounded canvas, under the world transform (canvas rectangle C).
void _drawPaperCard(const CanvasPainter& painter, DrawTarget& target, const Rect& canvasRect);
// The grid over the inner rectangle (C) within the active rectangle (A).
void _drawGridWorld(const CanvasPainter& painter, DrawTarget& target, const Rect& innerRect, const Rect& activeRect);
void _drawWatermarkWorld(const CanvasPainter& painter, DrawTarget& target, const Rect& canvasRect, const Rect& activeRect);

} // namespace vel
