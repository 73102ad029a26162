/*
 * Builds the displaced copies that stand for a dragged selection, and keeps the last result so
 * that unchanged inputs cost no rebuild. The free function filters the segments and stations by
 * index, shifts them by the delta, then numbers the results afresh. The cache compares its
 * arguments with those of its last build and calls that function only on a difference.
 */
#include "pages/map/canvas/state/selection_drag_overlay.h"

#include "models/functions/geometry.h"

#include <algorithm>

namespace vel {

SelectionDragOverlayData buildSelectionDragOverlayData(const IndexSet& movingLineIndices,
                                                       const PointSet& movingNodePositions,
                                                       const IndexSet& selectedStations, Point delta,
                                                       const std::vector<SegmentPtr>& segments,
                                                       const std::vector<StationDataPtr>& stations)
{
    // Sorting fixes the overlay in ascending list order, whatever order the set yields.
    std::vector<int> lineOrder(movingLineIndices.begin(), movingLineIndices.end());
    std::sort(lineOrder.begin(), lineOrder.end());
    auto overlaySegments = std::make_shared<std::vector<SegmentPtr>>();
    overlaySegments->reserve(lineOrder.size());
    for (int i : lineOrder) {
        // Indices outside the list are dropped, so overlay positions close up: with five segments
        // and moving indices {7, 2}, 7 is skipped and segment 2 lands at overlay index 0.
        if (i < 0 || static_cast<std::size_t>(i) >= segments.size())
            continue;
        if (delta == Point{}) {
            overlaySegments->push_back(segments[static_cast<std::size_t>(i)]);
            continue;
        }
        const BaseSegment& s = *segments[static_cast<std::size_t>(i)];
        // The set is matched against endpoints before the move, so it must hold undisplaced
        // positions. With delta (5, 0) and only the end in the set, (0, 0)-(10, 0) stretches to
        // (0, 0)-(15, 0).
        const bool startMoves = movingNodePositions.contains(s.start());
        const bool endMoves = movingNodePositions.contains(s.end());
        SegmentChanges changes;
        changes.start = startMoves ? s.start() + delta : s.start();
        changes.end = endMoves ? s.end() + delta : s.end();
        if (const ArcSegment* arc = s.asArc())
            overlaySegments->push_back(
                arc->copyWith(changes, startMoves && endMoves ? arc->center() + delta : arc->center()));
        else
            overlaySegments->push_back(s.copyWith(changes));
    }

    std::vector<int> stationOrder(selectedStations.begin(), selectedStations.end());
    std::sort(stationOrder.begin(), stationOrder.end());
    auto overlayStations = std::make_shared<std::vector<StationDataPtr>>();
    overlayStations->reserve(stationOrder.size());
    for (int i : stationOrder) {
        if (i < 0 || static_cast<std::size_t>(i) >= stations.size())
            continue;
        if (delta == Point{}) {
            overlayStations->push_back(stations[static_cast<std::size_t>(i)]);
            continue;
        }
        const StationData& s = *stations[static_cast<std::size_t>(i)];
        const Point moved = s.position + delta;
        StationData::Changes changes;
        changes.position = moved;
        // The node id is derived from the moved position, so the copy's id and position agree.
        changes.nodeId = nodeIdForOffset(moved);
        overlayStations->push_back(s.copyWith(changes));
    }

    // Counted from the finished list, not from the input set, so skipped indices leave no gaps.
    auto lines = std::make_shared<IndexSet>();
    for (int i = 0; i < static_cast<int>(overlaySegments->size()); ++i)
        lines->insert(i);
    auto stationIndices = std::make_shared<IndexSet>();
    for (int i = 0; i < static_cast<int>(overlayStations->size()); ++i)
        stationIndices->insert(i);
    auto nodes = std::make_shared<PointSet>();
    for (const Point& p : movingNodePositions)
        nodes->insert(p + delta);
    // One set serves as both selectedLines and movingLineIndices, so it is copied: moving it into
    // the first would leave the second null.
    return {std::move(overlaySegments), std::move(overlayStations), lines, std::move(stationIndices), lines,
            std::move(nodes)};
}

// The returned reference is to the cache's own member, so a later rebuild or clear() changes what
// it shows. The shared inputs must not be null when a build is needed.
const SelectionDragOverlayData& SelectionDragOverlayCache::overlayFor(const Shared<IndexSet>& movingLineIndices,
                                                                    const Shared<PointSet>& movingNodePositions,
                                                                    const Shared<IndexSet>& selectedStations,
                                                                    Point delta,
                                                                    const Shared<std::vector<SegmentPtr>>& segments,
                                                                    const Shared<std::vector<StationDataPtr>>& stations)
{
    // Sets and lists are compared by pointer, so a change made in place goes unnoticed; callers
    // must pass a new object.
    if (made_ && movingLineIndices == movingLineIndices_ && movingNodePositions == movingNodePositions_
        && selectedStations == selectedStations_ && delta == delta_ && segments == segments_ && stations == stations_)
        return overlay_;
    overlay_ = buildSelectionDragOverlayData(*movingLineIndices, *movingNodePositions, *selectedStations, delta,
                                             *segments, *stations);
    // The keys are stored after the build, so if it throws, the old keys still match the old
    // overlay.
    movingLineIndices_ = movingLineIndices;
    movingNodePositions_ = movingNodePositions;
    selectedStations_ = selectedStations;
    delta_ = delta;
    segments_ = segments;
    stations_ = stations;
    made_ = true;
    return overlay_;
}

// Also releases the held inputs, and made_ returns to false, so the next overlayFor() builds
// again.
void SelectionDragOverlayCache::clear()
{
    *this = SelectionDragOverlayCache();
}

} // namespace vel
