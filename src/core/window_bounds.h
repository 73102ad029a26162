#pragma once

#include <cmath>

namespace vel {

// The remembered window rectangle, in the window manager's coordinates.
struct WindowBounds {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// Whether a desktop window can take the bounds: at least a pixel each way and within a million pixels of
// the origin, far past any screen. (The window refuses others; restoring them would stop start-up.)
inline bool windowCanTake(const WindowBounds& b)
{
    return std::abs(b.left) <= 1e6 && std::abs(b.top) <= 1e6 && b.width >= 1 && b.width < 1e6 && b.height >= 1 &&
           b.height < 1e6;
}

} // namespace vel
