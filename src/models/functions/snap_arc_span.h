#pragma once

// Stand-in until the arc solvers land: the arc record and tangent helper the snapping engine reads.

#include "utils/point.h"

namespace vel::snap {

struct ArcSpan {
    Point start;
    Point end;
    Point center;
    double radius = 0.0;
    double sweep = 0.0;
    double startAngle = 0.0;
};

inline Point leftPerp(const Point& v) { return {-v.y, v.x}; }

inline Point arcTangentAt(const Point& center, bool clockwise, const Point& point, double radius)
{
    const Point t = leftPerp((point - center) / radius);
    return clockwise ? t : -t;
}

} // namespace vel::snap
