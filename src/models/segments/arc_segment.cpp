#include "models/functions/arc_geometry_resolver.h"
#include "models/segments/base_segment.h"

#include <cmath>

namespace vel {

std::optional<ArcGeometry> ArcSegment::resolveGeometry() const
{
    if (!(radius_ >= 1))
        return std::nullopt;
    // A point at infinity still has a finite angle; such an arc must not reach the painter.
    if (!start().isFinite() || !end().isFinite() || !center_.isFinite())
        return std::nullopt;
    // Only the entry tangent decides the sense of rotation.
    const bool clockwise = arcClockwiseFrom(center_, entryTangent(), start());
    const double a0 = std::atan2(start().y - center_.y, start().x - center_.x);
    const double a1 = std::atan2(end().y - center_.y, end().x - center_.x);
    const double sweep = normalizeSweep(a1 - a0, clockwise);
    if (!(std::fabs(sweep) >= 1e-6))
        return std::nullopt;
    return ArcGeometry{start(), end(), center_, radius_, clockwise, arcTangentAt(center_, clockwise, end(), radius_)};
}

} // namespace vel
