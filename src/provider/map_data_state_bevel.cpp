/*
 * Replaces the corner between two segments with an arc. planBevel supplies the arc and, for each
 * neighbour, either a trimmed version, which takes over the old one's slot, or none, in which case
 * that neighbour is removed from the document. Geometry, selection and listeners are told once the
 * segment list has changed.
 */
#include "provider/map_data_state.h"

#include "models/functions/bevel.h"
#include "models/functions/geometry.h"
#include "provider/geometry_state.h"
#include "provider/selection_state.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vel {

bool MapDataProvider::applyBevel(const BevelTarget& target, GeometryProvider& geometry, SelectionProvider& selection,
                                 double radius)
{
    if (std::isnan(radius))
        throw std::invalid_argument("applyBevel: the radius must be a number");
    const std::optional<BevelPlan> plan = planBevel(segments, target, radius);
    if (!plan)
        return false;
    const SegmentPtr a = segments[static_cast<std::size_t>(plan->indexA)];
    const SegmentPtr b = segments[static_cast<std::size_t>(plan->indexB)];
    if (plan->trimmedA)
        segments[static_cast<std::size_t>(plan->indexA)] = plan->trimmedA;
    if (plan->trimmedB)
        segments[static_cast<std::size_t>(plan->indexB)] = plan->trimmedB;

    std::vector<std::pair<std::int64_t, SegmentPtr>> removed;
    if (!plan->trimmedA)
        removed.emplace_back(plan->indexA, a);
    if (!plan->trimmedB)
        removed.emplace_back(plan->indexB, b);
    // Erasing from the highest index down keeps the smaller index valid. With 2 and 5 to remove,
    // erasing 2 first would move segment 5 to position 4.
    std::sort(removed.begin(), removed.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<SegmentPtr> removedSegments;
    for (const auto& [index, segment] : removed) {
        segments.erase(segments.begin() + index);
        removedSegments.push_back(segment);
    }
    for (const SegmentPtr& segment : removedSegments)
        removeSegmentGeometry({segment}, geometry);

    // The arc goes in after the erasures, since the plan's indices refer to the list as it was
    // planned.
    insertSegment(withDefaultName(plan->arc));
    for (const auto& entry : removed)
        selection.onSegmentDeleted(entry.second->id());
    selection.onNodeDeleted(nodeIdForOffset(target.corner));
    notifyListeners();
    return true;
}

} // namespace vel
