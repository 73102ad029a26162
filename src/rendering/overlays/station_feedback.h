#pragma once

// Feedback the station pass draws around stations: the grey ghost left at the stored position while a
// selection drag moves a station, the outline around the hovered station's label text (pulsing when it is
// also selected), and the outline of the station the station tool would place.

#include "rendering/canvas/text.h"

#include <vector>

namespace vel {

class CanvasPainter;
class DrawTarget;
struct PaintFrame;

// Only for a selected station while the drag offset is not zero.
void _drawStationDragGhost(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, int stationIndex);
// Only for the hovered station, and not with v2StrictOnly.
void _drawStationLabelHighlight(const CanvasPainter& painter, DrawTarget& target, int stationIndex);
// Only with the station tool and a pointer over the canvas.
void _drawStationToolCursorPreview(const CanvasPainter& painter, DrawTarget& target);

// The dash phase at paint time: the listenable's value when there is one, else nodeTargetDashPhase.
double effectiveNodeTargetDashPhase(const CanvasPainter& painter);

// Copies of the glyph slots that keep the glyph's image and size and draw it as a silhouette in the
// ghost's grey.
std::vector<InlineImagePlaceholder> _ghostGlyphSlots(const std::vector<InlineImagePlaceholder>& placeholders);

} // namespace vel
