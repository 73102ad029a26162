#pragma once

// Where a station's stretch handles sit, kept per station while the document's lists and the zoom stay
// the same, so that frames with many selected stations do not measure each station's track again.

#include "core/point.h"

#include <array>
#include <cstddef>

namespace vel {

class CanvasPainter;

struct StretchHandlePlace {
    Point centre;
    bool forward = false;
    bool tangential = false;
};

struct StretchHandlePlaces {
    std::array<StretchHandlePlace, 4> places{};
    std::size_t count = 0;
};

// The handles of the usable sides of the station at the index when it stands at p (the index must be in
// range), in the order forward, backward, tangent forward, tangent backward.
StretchHandlePlaces _stationStretchHandlePlaces(const CanvasPainter& painter, int index, Point p);

} // namespace vel
