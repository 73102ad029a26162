#pragma once

#include "core/point.h"
#include "core/rect.h"
#include "models/canvas_objects/canvas_object_data.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vel {

// The transform part of a canvas object: `position` is the anchor point; in its own frame the box spans
// -anchorX*width ... (1 - anchorX)*width and -anchorY*height ... (1 - anchorY)*height, turned by `rotation`
// (radians, clockwise on screen) about the anchor.
struct CanvasObjectFrame {
    Point position;
    double width = 0.0;
    double height = 0.0;
    double anchorX = 0.5;
    double anchorY = 0.5;
    double rotation = 0.0;
};

struct CanvasObjectResizeResult {
    Point position;
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const CanvasObjectResizeResult&, const CanvasObjectResizeResult&) = default;
};

// Objects never shrink below this size while dragged.
constexpr double kCanvasObjectMinSize = 4.0;
// Width of the band along the border that hits an unselected render target.
constexpr double kRenderTargetBorderHitBand = 10.0;

Point rotateOffset(Point v, double angle);

// Corners in local order: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
std::array<Point, 4> localCorners(double width, double height, double anchorX, double anchorY);
// Edge midpoints in local order: 0 top, 1 right, 2 bottom, 3 left.
std::array<Point, 4> localEdgeMidpoints(double width, double height, double anchorX, double anchorY);

std::array<Point, 4> canvasObjectCorners(const CanvasObjectFrame& object);
std::array<Point, 4> canvasObjectEdgeMidpoints(const CanvasObjectFrame& object);
Rect canvasObjectBoundingBox(const CanvasObjectFrame& object);

// Edges count as inside.
bool pointInRotatedRect(Point point, const CanvasObjectFrame& object);
// Inside the box and within the border band of any edge.
bool pointOnRotatedRectBorder(Point point, const CanvasObjectFrame& object);

// 0 with the pointer straight above the anchor point, pi/2 to its right.
double rotationFromPointer(Point objectPosition, Point pointer);

Point canvasObjectCenter(const CanvasObjectFrame& object);
Point canvasObjectAnchorFromCenter(Point center, double width, double height, double anchorX, double anchorY,
    double rotation);
// The position that keeps the object where it is when its anchor fractions change to the given ones.
Point canvasObjectAnchorPositionForFraction(const CanvasObjectFrame& object, double anchorX, double anchorY);

// Dragging edge `edge` (0 top, 1 right, 2 bottom, 3 left) to `pointer`; the opposite edge stays put.
CanvasObjectResizeResult resizeCanvasObjectFromEdge(int edge, std::optional<double> lockWidth,
    std::optional<double> lockHeight, const CanvasObjectFrame& object, Point pointer, bool keepAspect);
// Dragging corner `corner` (0 top-left ... 3 bottom-left) to `pointer`; the opposite corner stays put.
CanvasObjectResizeResult resizeCanvasObjectFromCorner(int corner, std::optional<double> lockWidth,
    std::optional<double> lockHeight, const CanvasObjectFrame& object, Point pointer, bool keepAspect);

// ---- The same over document records ----

CanvasObjectFrame canvasObjectFrame(const CanvasObjectData& object);

inline std::array<Point, 4> canvasObjectCorners(const CanvasObjectData& o) { return canvasObjectCorners(canvasObjectFrame(o)); }
inline std::array<Point, 4> canvasObjectEdgeMidpoints(const CanvasObjectData& o)
{
    return canvasObjectEdgeMidpoints(canvasObjectFrame(o));
}
inline Rect canvasObjectBoundingBox(const CanvasObjectData& o) { return canvasObjectBoundingBox(canvasObjectFrame(o)); }
inline bool pointInRotatedRect(Point p, const CanvasObjectData& o) { return pointInRotatedRect(p, canvasObjectFrame(o)); }
inline bool pointOnRotatedRectBorder(Point p, const CanvasObjectData& o)
{
    return pointOnRotatedRectBorder(p, canvasObjectFrame(o));
}
inline Point canvasObjectCenter(const CanvasObjectData& o) { return canvasObjectCenter(canvasObjectFrame(o)); }
inline Point canvasObjectAnchorPositionForFraction(const CanvasObjectData& o, double anchorX, double anchorY)
{
    return canvasObjectAnchorPositionForFraction(canvasObjectFrame(o), anchorX, anchorY);
}
inline CanvasObjectResizeResult resizeCanvasObjectFromEdge(int edge, std::optional<double> lockWidth,
    std::optional<double> lockHeight, const CanvasObjectData& o, Point pointer, bool keepAspect)
{
    return resizeCanvasObjectFromEdge(edge, lockWidth, lockHeight, canvasObjectFrame(o), pointer, keepAspect);
}
inline CanvasObjectResizeResult resizeCanvasObjectFromCorner(int corner, std::optional<double> lockWidth,
    std::optional<double> lockHeight, const CanvasObjectData& o, Point pointer, bool keepAspect)
{
    return resizeCanvasObjectFromCorner(corner, lockWidth, lockHeight, canvasObjectFrame(o), pointer, keepAspect);
}

// The transform fields withCanvasObjectTransform may replace; an empty field is kept, and the id and name
// are never taken from it.
using CanvasObjectTransformChanges = CanvasObjectData::CommonChanges;

// A copy of the same kind with the given transform fields replaced and everything else kept. A render target
// keeps rotation 0, a prefab instance rotation 0 and opacity 1.
CanvasObjectPtr withCanvasObjectTransform(const CanvasObjectData& object, const CanvasObjectTransformChanges& changes);

std::vector<int> canvasObjectZOrder(const std::vector<CanvasObjectPtr>& objects, bool topFirst = false);

// The width / height ratio an aspect lock keeps: a render target's preset ratio when its preset is known,
// else the object's own ratio, or 1 for an object without height.
double lockedAspectRatioFor(const CanvasObjectData& object);

// Indices sorted by z-index, ties by index: the painting order, bottom first; `topFirst` reverses it exactly.
std::vector<int> canvasObjectZOrder(const std::vector<std::int64_t>& zIndices, bool topFirst = false);

} // namespace vel
