#pragma once

// Hover and selection rings of the dynamic layer: bands 3 screen pixels wide, 3 pixels clear of the
// segment, station or label they mark; and the frame, handles and hover ring of canvas objects.

#include "core/rect.h"
#include "models/document_containers.h"
#include "models/station_data.h"
#include "rendering/canvas/paint.h"

#include <optional>
#include <string>
#include <vector>

namespace vel {

class CanvasPainter;
class DrawTarget;
struct PaintFrame;

// Rings of the hovered and selected segments and stations (with their labels), culled with cull.
void _drawV2SelectionDirect(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& cull);

void _drawV2SelectedLineOutline(const CanvasPainter& painter, DrawTarget& target, const Rect& cull,
                                const std::vector<int>& segmentIndices);
void _drawV2HoveredLineRing(const CanvasPainter& painter, DrawTarget& target, const Rect& cull, int segmentIndex);
void _drawV2SelectedStationAndLabelRings(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                         const Rect& cull, const std::vector<int>& stationIndices);
void _drawV2HoveredStationRing(const CanvasPainter& painter, DrawTarget& target, const Rect& cull, int stationIndex);
void _drawV2HoveredStationLabelRing(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                    const Rect& cull, int stationIndex);

// Frame, corner and edge handles, stem and rotate handle (rotatable kinds only) and anchor dot of each
// listed object, in list order.
void _drawCanvasObjectSelectionHandles(const CanvasPainter& painter, DrawTarget& target, const StringSet& ids);
// The outline of the object's box grown by 3 screen pixels.
void _drawCanvasObjectHoverRing(const CanvasPainter& painter, DrawTarget& target, const std::string& id);

// Ring colours.
Color selectedStationRingColor(Color accent);
Color selectedLineRingColor(Color accent);

} // namespace vel
