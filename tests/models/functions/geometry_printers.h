#pragma once

// Readable failure messages for geometry results (points and rectangles print through their own <<).

#include "core/point.h"
#include "core/rect.h"
#include "models/functions/canvas_object_alignment.h"

#include <ostream>

namespace vel {

inline void PrintTo(const CanvasObjectResizeResult& r, std::ostream* os)
{
    *os << r.position << " " << r.width << " x " << r.height;
}

inline void PrintTo(const AlignmentGuide& g, std::ostream* os)
{
    *os << (g.orientation == AlignmentGuideOrientation::vertical ? "vertical " : "horizontal ")
        << (g.kind == AlignmentGuideKind::edge ? "edge " : "spacing ") << g.position << " from " << g.start << " to "
        << g.end << " target " << g.target;
}

} // namespace vel
