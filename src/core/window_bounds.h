#pragma once

namespace vel {

// The remembered window rectangle, in the window manager's coordinates.
struct WindowBounds {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

} // namespace vel
