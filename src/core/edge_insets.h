#pragma once

namespace vel {

// Distances inward from each side of a box.
struct EdgeInsets {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

} // namespace vel
