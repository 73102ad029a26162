#include "models/functions/join_radii.h"

#include "models/functions/geometry.h"

namespace vel {

CornerRadiusMap buildEffectiveCornerRadii(const std::vector<SegmentPtr>& segments)
{
    CornerRadiusMap radii;
    if (segments.empty())
        return radii;
    const PointIndex index = buildPointIndex(segments);
    for (const auto& entry : index.entries()) {
        const auto& list = entry.segments;
        const Point point = entry.point;
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                const BaseSegment& a = *segments[list[i]];
                const BaseSegment& b = *segments[list[j]];
                if (a.lineId() != b.lineId())
                    continue;
                // The other end point, for arcs and biarcs too (not their tangents).
                const Point farA = a.start() == point ? a.end() : a.start();
                const Point farB = b.start() == point ? b.end() : b.start();
                if (dot(normalize(farA - point), normalize(farB - point)) < -0.95)
                    continue; // the legs run almost straight through
                radii[JunctionKey::make(point, farA, farB)] = kJoinRadius;
            }
        }
    }
    return radii;
}

} // namespace vel
