#pragma once

// Fixed rounding radii for the joins where two segments of one line meet at an angle.

#include "models/junction_key.h"
#include "models/segments/base_segment.h"

#include <unordered_map>
#include <vector>

namespace vel {

inline constexpr double kJoinRadius = 5.0;

using CornerRadiusMap = std::unordered_map<JunctionKey, double, JunctionKeyHash>;

// One entry per pair of same-line segments meeting at a point, except pairs that continue almost straight.
CornerRadiusMap buildEffectiveCornerRadii(const std::vector<SegmentPtr>& segments);

} // namespace vel
