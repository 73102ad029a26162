#pragma once

// What the selection-drag layer draws while a selection is dragged: copies of the moving segments and the
// selected stations, displaced by the snapped move delta. Indices in the record refer to its own lists.

#include "core/point.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "rendering/canvas_painter_inputs.h"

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
// its shape (a centre left behind would draw the dragged arc about its old place). With no delta the
// overlay holds the very records of the lists.
SelectionDragOverlayData buildSelectionDragOverlayData(const IndexSet& movingLineIndices,
                                                       const PointSet& movingNodePositions,
                                                       const IndexSet& selectedStations, Point delta,
                                                       const std::vector<SegmentPtr>& segments,
                                                       const std::vector<StationDataPtr>& stations);

// The overlay of the last drag, made again only when what it copies or the delta changes: the canvas builds
// it at no delta and moves it by the preview offset, so a pointer move changes only that offset, and the
// painter keeps what it built for the same lists. The inputs are held, so their addresses name them.
class SelectionDragOverlayCache {
public:
    const SelectionDragOverlayData& overlayFor(const Shared<IndexSet>& movingLineIndices,
                                               const Shared<PointSet>& movingNodePositions,
                                               const Shared<IndexSet>& selectedStations, Point delta,
                                               const Shared<std::vector<SegmentPtr>>& segments,
                                               const Shared<std::vector<StationDataPtr>>& stations);
    void clear();

private:
    Shared<IndexSet> movingLineIndices_;
    Shared<PointSet> movingNodePositions_;
    Shared<IndexSet> selectedStations_;
    Point delta_;
    Shared<std::vector<SegmentPtr>> segments_;
    Shared<std::vector<StationDataPtr>> stations_;
    SelectionDragOverlayData overlay_;
    bool made_ = false;
};

} // namespace vel
