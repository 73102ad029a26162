#pragma once

// Line composition by z level: white casings first, then the strokes.

#include "rendering/components/lines.h"
#include "rendering/components/qt_tiles.h"

#include <vector>

namespace vel {

class CanvasPainter;
class DrawTarget;
struct PaintFrame;

// The white casings of the grouped segments.
void _drawLinesV2PaddingOnly(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
    const SegmentsByLineZ& segmentsByLineZ);
// The line strokes of the grouped segments, with the stations of the list redrawn where lines cross them.
void _drawLinesV2(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, bool drawArcSegments,
    bool drawStraightSegments, V2TileKey tileKey, const SegmentsByLineZ& segmentsByLineZ,
    const std::vector<int>& stationIndices);

} // namespace vel
