#pragma once

// Readable failure messages for the geometry value types.

#include "models/functions/canvas_object_alignment.h"
#include "utils/point.h"
#include "utils/rect.h"

#include <ostream>

namespace vel {

inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

inline void PrintTo(const Rect& r, std::ostream* os)
{
    *os << "[" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "]";
}

inline void PrintTo(const CanvasObjectResizeResult& r, std::ostream* os)
{
    PrintTo(r.position, os);
    *os << " " << r.width << " x " << r.height;
}

inline void PrintTo(const AlignmentGuide& g, std::ostream* os)
{
    *os << (g.orientation == AlignmentGuideOrientation::vertical ? "vertical " : "horizontal ")
        << (g.kind == AlignmentGuideKind::edge ? "edge " : "spacing ") << g.position << " from " << g.start << " to "
        << g.end << " target ";
    PrintTo(g.target, os);
}

} // namespace vel
