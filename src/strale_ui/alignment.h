/*
 * Places a relative position in a box by mapping each axis linearly from -1..1 onto 0..1 of the
 * extent; withinRect adds the rect's own origin, while alongSize measures from zero.
 */
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace vel {

// A point of a box: x and y from -1 (left, top) through 0 (centre) to 1 (right, bottom).
struct Alignment {
    double x = 0.0;
    double y = 0.0;

    static constexpr Alignment topLeft() { return {-1, -1}; }
    static constexpr Alignment topCenter() { return {0, -1}; }
    static constexpr Alignment topRight() { return {1, -1}; }
    static constexpr Alignment centerLeft() { return {-1, 0}; }
    static constexpr Alignment center() { return {0, 0}; }
    static constexpr Alignment centerRight() { return {1, 0}; }
    static constexpr Alignment bottomLeft() { return {-1, 1}; }
    static constexpr Alignment bottomCenter() { return {0, 1}; }
    static constexpr Alignment bottomRight() { return {1, 1}; }

    QPointF withinRect(const QRectF& rect) const
    {
        // For x = 1 in a rect that starts at 10 and is 200 wide, 10 + (1 + 1) / 2 * 200 gives 210,
        // the right edge.
        return {rect.x() + (x + 1.0) / 2.0 * rect.width(), rect.y() + (y + 1.0) / 2.0 * rect.height()};
    }
    QPointF alongSize(const QSizeF& size) const
    {
        return {(x + 1.0) / 2.0 * size.width(), (y + 1.0) / 2.0 * size.height()};
    }

    friend bool operator==(const Alignment&, const Alignment&) = default;
};

} // namespace vel
