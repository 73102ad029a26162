/*
 * Turns the paper size or the bounds of the content into a square, with both ways ending in
 * squareAbout; content that gives no usable bounds yields a default Rect instead.
 */
#include "rendering/qt_root_rect.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

Rect squareAbout(const Rect& r)
{
    const double side = std::max(r.width(), r.height());
    const Point c = r.center();
    // Edges 0, 0, 200, 100 give side 200 and centre (100, 50), hence 0, -50, 200, 150: the shorter
    // axis grows equally on both sides.
    return Rect(c.x - side / 2, c.y - side / 2, c.x + side / 2, c.y + side / 2);
}

} // namespace

Rect computeQtRootRect(bool canvasUnbounded, int canvasWidth, int canvasHeight, const std::vector<Rect>& content)
{
    if (!canvasUnbounded)
        return squareAbout(Rect(0, 0, canvasWidth * 10.0, canvasHeight * 10.0));
    if (content.empty())
        return Rect();
    Rect u = content.front();
    for (const Rect& r : content) {
        u.left = std::min(u.left, r.left);
        u.top = std::min(u.top, r.top);
        u.right = std::max(u.right, r.right);
        u.bottom = std::max(u.bottom, r.bottom);
    }
    // std::min/max pass a NaN edge through only sometimes: check every rectangle.
    for (const Rect& r : content) {
        if (!r.isFinite())
            return Rect();
    }
    if (!u.isFinite())
        return Rect();
    return squareAbout(Rect(u.left - 40, u.top - 40, u.right + 40, u.bottom + 40));
}

} // namespace vel
