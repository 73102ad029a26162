#pragma once

// Pointer snapping of the canvas tools along fixed direction tables, in whole steps of 10 world units.

#include "core/point.h"

namespace vel {

// The point start + k·d nearest to the world pointer over 16 directions d (each of 10 units) and whole
// step counts k; the start itself when every step count rounds to 0.
Point snapConstrained(Point pan, Point pointer, Point start, double zoom);

// The multiple k·d nearest to v over six diagonal directions d (each of 10 units); zero when every k
// rounds to 0. No axis direction is among them.
Point snapConstrainedDeltaWorld(Point v);

} // namespace vel
