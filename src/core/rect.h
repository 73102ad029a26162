/*
 * A plain value type: four edges are the whole state, and size, centre and corners are worked out
 * from them on each call. Nothing orders the edges, so a rectangle with right less than left can
 * be held and then has a negative width.
 */
#pragma once

#include "core/point.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>

namespace vel {

// An axis-aligned rectangle in world units, stored by its edges so that right and bottom stay exact
// (QRectF keeps a width instead, which rounds).
struct Rect {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    constexpr Rect() = default;
    constexpr Rect(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}

    constexpr double width() const { return right - left; }
    constexpr double height() const { return bottom - top; }
    constexpr Point center() const { return {(left + right) / 2, (top + bottom) / 2}; }
    constexpr Point topLeft() const { return {left, top}; }
    constexpr Point bottomRight() const { return {right, bottom}; }
    bool isFinite() const
    {
        return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom);
    }

    friend constexpr bool operator==(const Rect& a, const Rect& b)
    {
        // Exact comparison with no tolerance; a NaN edge makes a rectangle unequal even to itself.
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }

    // The smallest rectangle holding every point.
    static Rect bounding(std::initializer_list<Point> points)
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        // Starting inside out lets the first point set all four edges: (3, 1) and (-2, 5) give
        // left -2, top 1, right 3, bottom 5. An empty list leaves the infinities in place, so
        // isFinite() is then false.
        Rect r(inf, inf, -inf, -inf);
        for (const Point& p : points) {
            r.left = std::min(r.left, p.x);
            r.top = std::min(r.top, p.y);
            r.right = std::max(r.right, p.x);
            r.bottom = std::max(r.bottom, p.y);
        }
        return r;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "Rect(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

} // namespace vel
