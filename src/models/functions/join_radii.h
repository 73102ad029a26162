#pragma once

// Fixed rounding radii for the joins where two segments of one line meet at an angle.

#include "core/sharded_map.h"
#include "models/junction_key.h"
#include "models/segments/base_segment.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vel {

inline constexpr double kJoinRadius = 5.0;

// Shared shards: a map that follows an edit copies only the shards whose joins changed.
using CornerRadiusMap = ShardedMap<JunctionKey, double, JunctionKeyHash>;

// One entry per pair of same-line segments meeting at a point, except pairs that continue almost straight.
CornerRadiusMap buildEffectiveCornerRadii(const std::vector<SegmentPtr>& segments);

// The key of the join two segments ending at `point` make, or nothing when they make none.
std::optional<JunctionKey> cornerJoinKey(const Point& point, const BaseSegment& a, const BaseSegment& b);

// The map above kept for a segment list from one revision to the next. Records never change, so an edit
// touches only the joins at the ends of the segments that left or joined the list: those points are looked
// at again and the rest is kept. The map is a new object only when an entry changed, so whatever was
// derived from the previous one (the line topology) stays valid otherwise.
class CornerRadiiFollower {
public:
    const std::shared_ptr<const CornerRadiusMap>& follow(const std::vector<SegmentPtr>& segments);

private:
    using Ends = std::unordered_map<Point, std::vector<const BaseSegment*>, PointHash>;

    void rebuild(const std::vector<SegmentPtr>& segments);
    void listEnds(const BaseSegment& segment);
    void unlistEnds(const BaseSegment& segment);
    // The keys the pairs at `point` make, each once.
    std::vector<JunctionKey> keysAt(const Point& point) const;

    std::vector<SegmentPtr> last_;
    Ends ends_; // the segments with an end at each point; a closed segment twice under its one point
    std::shared_ptr<const CornerRadiusMap> radii_;
};

} // namespace vel
