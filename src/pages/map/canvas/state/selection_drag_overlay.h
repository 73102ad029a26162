#pragma once

// What the selection-drag layer draws while a selection is dragged: copies of the moving segments and the
// selected stations, displaced by the snapped move delta. Indices in the record refer to its own lists.

#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "rendering/canvas_painter_inputs.h"
#include "utils/point.h"

#include <vector>

namespace vel {

struct SelectionDragOverlayData {
    Shared<std::vector<SegmentPtr>> overlaySegments;
    Shared<std::vector<StationDataPtr>> overlayStations;
    Shared<IndexSet> selectedLines;
    Shared<IndexSet> selectedStations;
    Shared<IndexSet> movingLineIndices;
    Shared<PointSet> movingNodePositions;
};

// A segment's moving ends move by delta; an arc whose two ends both move takes its centre along, so it keeps
// its shape (a centre left behind would draw the dragged arc about its old place).
SelectionDragOverlayData buildSelectionDragOverlayData(const IndexSet& movingLineIndices,
                                                       const PointSet& movingNodePositions,
                                                       const IndexSet& selectedStations, Point delta,
                                                       const std::vector<SegmentPtr>& segments,
                                                       const std::vector<StationDataPtr>& stations);

} // namespace vel
