/*
 * Snaps a vector to whole steps along a fixed set of directions. snapConstrained first converts
 * the pointer to canvas coordinates and measures from start, while snapConstrainedDeltaWorld takes
 * the vector as given and allows fewer directions.
 */
#include "pages/map/canvas/interaction/snap.h"

#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace vel {
namespace {

constexpr std::array<Point, 16> kConstrained{{{1, 0}, {0, 1}, {1, 1}, {1, -1}, {1, 2}, {2, 1}, {1, -2}, {2, -1},
                                              {1, 4}, {4, 1}, {1, -4}, {4, -1}, {2, 3}, {3, 2}, {2, -3}, {3, -2}}};
constexpr std::array<Point, 6> kDiagonal{{{1, 1}, {1, -1}, {1, 2}, {2, 1}, {1, -2}, {2, -1}}};

// Nearest whole multiple of each direction (scaled by 10); `fallback` when every multiple is 0.
Point nearestMultiple(Point v, std::span<const Point> directions, Point fallback)
{
    Point best = fallback;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const Point& unit : directions) {
        const Point d = unit * 10.0;
        // Projects v onto d, counted in steps: (23, 4) on (10, 0) gives 2.3, so k is 2 and the
        // candidate (20, 0). A negative k covers the opposite sense, so the tables need not list
        // it.
        const double k = std::round(dot(v, d) / dot(d, d));
        if (k == 0.0)
            continue;
        const Point candidate = d * k;
        const double distance = (candidate - v).distance();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

} // namespace

Point snapConstrained(Point pan, Point pointer, Point start, double zoom)
{
    const Point c = (pointer - pan) / zoom;
    return start + nearestMultiple(c - start, kConstrained, Point{});
}

Point snapConstrainedDeltaWorld(Point v) { return nearestMultiple(v, kDiagonal, Point{}); }

} // namespace vel
