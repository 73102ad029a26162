#pragma once

// Read-outs and guides around snapping: the snap-kind chip, the snap debug dots, dashed end guides, the
// side snap guide with its distance, and the guides of canvas-object alignment.

#include "models/functions/canvas_object_alignment.h"
#include "models/functions/snap_engine_v2.h"
#include "rendering/canvas/paint.h"
#include "rendering/canvas/text.h"

#include <optional>
#include <string>
#include <vector>

namespace vel {

class CanvasPainter;
class DrawTarget;

// The candidates the snap engine considers at the pointer, with the pointer in world units and the winner.
struct LiveSnapCandidates {
    std::vector<SnapPoint> candidates;
    Point cursor;
    std::optional<SnapPoint> winner;
};
// None without a pointer. The candidates are the whole engine's, in its order, wherever they can matter: within
// 4 pixels of the winner (what the chip names) and inside `shown` (what the debug dots draw). Made once per
// frame however many read-outs ask with the same area.
std::optional<LiveSnapCandidates> _liveSnapCandidates(const CanvasPainter& painter,
                                                      const std::optional<Rect>& shown = std::nullopt);

void _drawSnapKindReadout(const CanvasPainter& painter, DrawTarget& target, const Rect& visible);
void _drawSnapKindIndicator(const CanvasPainter& painter, DrawTarget& target, const std::vector<SnapPoint>& candidates,
                            const std::optional<SnapPoint>& winner, Point cursor);
// The chip's text: the winner's kind and the other kinds within 4 screen pixels of it, or the free text.
std::string snapKindReadoutText(const std::vector<SnapPoint>& candidates, const std::optional<SnapPoint>& winner, double zoom);
void _drawSnapDebugDots(const CanvasPainter& painter, DrawTarget& target, const Rect& visible);
void _drawSegmentEndGuides(const CanvasPainter& painter, DrawTarget& target, const Rect& visible);
void _drawSideSnapGuide(const CanvasPainter& painter, DrawTarget& target, const SnapPoint& snapped);
void _drawAlignmentGuides(const CanvasPainter& painter, DrawTarget& target, const std::vector<AlignmentGuide>& guides);
void _drawDashedGuideLine(DrawTarget& target, Point a, Point b, const Paint& paint);
void _drawGuideDistanceLabel(const CanvasPainter& painter, DrawTarget& target, Point a, Point b, Color colour);
std::string _fmtGuideDistance(double distance);

Color snapKindColor(SnapKind kind);
// WCAG relative luminance of the colour's sRGB channels.
double relativeLuminance(Color colour);
// Size 11, weight 600, line height 1, the default family; black on light backgrounds, else white.
TextStyle guideLabelStyle(Color background);

} // namespace vel
