/*
 * Converts between a box's own frame, with the anchor at the origin, and world coordinates, and
 * builds hit tests and drag resizing on that. Points go to the world by rotation and then
 * translation, and pointers come back by the reverse. Resizing fixes the opposite edge or corner
 * in the world, measures the pointer from it in local axes, and derives size, centre and lastly
 * the anchor position. The end of the file applies this to document records, and adds painting
 * order and the locked aspect ratio.
 */
#include "models/functions/canvas_object_geometry.h"

#include "models/canvas_objects/render_target_object_data.h"
#include "models/functions/render_target_aspect_presets.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vel {
namespace {

// Lengths below this count as zero, which keeps the resize code from dividing by them.
constexpr double kDegenerateLength = 0.001;

// Works for corners and edges alike, because both are numbered clockwise from the top: 0 pairs
// with 2, and 1 with 3.
int opposite(int i) { return (i + 2) % 4; }

double signOf(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }

Point toWorld(const CanvasObjectFrame& object, Point local)
{
    return object.position + rotateOffset(local, object.rotation);
}

CanvasObjectResizeResult unchanged(const CanvasObjectFrame& object)
{
    return {object.position, object.width, object.height};
}

// The local bounds of the box: left, top, right, bottom.
Rect localBounds(const CanvasObjectFrame& o)
{
    return {-o.anchorX * o.width, -o.anchorY * o.height, (1 - o.anchorX) * o.width, (1 - o.anchorY) * o.height};
}

} // namespace

// With y growing downwards a positive angle turns clockwise on screen: (1, 0) turned by pi/2
// becomes (0, 1), which points down.
Point rotateOffset(Point v, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

// The clockwise order is relied upon by opposite() and by callers that index the result. A 100 by
// 40 box anchored at its middle has corner 0 at (-50, -20) and corner 2 at (50, 20).
std::array<Point, 4> localCorners(double w, double h, double ax, double ay)
{
    return {Point(-ax * w, -ay * h), Point(w - ax * w, -ay * h), Point(w - ax * w, h - ay * h),
        Point(-ax * w, h - ay * h)};
}

std::array<Point, 4> localEdgeMidpoints(double w, double h, double ax, double ay)
{
    return {Point(w / 2 - ax * w, -ay * h), Point(w - ax * w, h / 2 - ay * h), Point(w / 2 - ax * w, h - ay * h),
        Point(-ax * w, h / 2 - ay * h)};
}

std::array<Point, 4> canvasObjectCorners(const CanvasObjectFrame& object)
{
    auto points = localCorners(object.width, object.height, object.anchorX, object.anchorY);
    for (Point& p : points)
        p = toWorld(object, p);
    return points;
}

std::array<Point, 4> canvasObjectEdgeMidpoints(const CanvasObjectFrame& object)
{
    auto points = localEdgeMidpoints(object.width, object.height, object.anchorX, object.anchorY);
    for (Point& p : points)
        p = toWorld(object, p);
    return points;
}

Rect canvasObjectBoundingBox(const CanvasObjectFrame& object)
{
    // The box is taken around the turned corners, so a 100 by 40 object turned by pi/2 gives one
    // 40 wide and 100 high.
    const auto c = canvasObjectCorners(object);
    return Rect::bounding({c[0], c[1], c[2], c[3]});
}

bool pointInRotatedRect(Point point, const CanvasObjectFrame& object)
{
    // Turning the point back into the object's frame allows a plain comparison with upright
    // bounds.
    const Point q = rotateOffset(point - object.position, -object.rotation);
    const Rect b = localBounds(object);
    return q.x >= b.left && q.x <= b.right && q.y >= b.top && q.y <= b.bottom;
}

bool pointOnRotatedRectBorder(Point point, const CanvasObjectFrame& object)
{
    const Point q = rotateOffset(point - object.position, -object.rotation);
    const Rect b = localBounds(object);
    if (q.x < b.left || q.x > b.right || q.y < b.top || q.y > b.bottom)
        return false;
    // The band lies inside the border, so a box no more than 20 wide or high is hit everywhere.
    const double band = kRenderTargetBorderHitBand;
    return q.x <= b.left + band || q.x >= b.right - band || q.y <= b.top + band || q.y >= b.bottom - band;
}

double rotationFromPointer(Point objectPosition, Point pointer)
{
    const Point d = pointer - objectPosition;
    // The swapped arguments measure the angle from straight up instead of from the x axis. A
    // pointer straight below gives pi, one to the left gives -pi/2.
    return std::atan2(d.x, -d.y);
}

Point canvasObjectCenter(const CanvasObjectFrame& o)
{
    // With anchorX 0.25 and a width of 100 the centre lies 25 from the anchor along the object's
    // own x axis.
    return o.position + rotateOffset({(0.5 - o.anchorX) * o.width, (0.5 - o.anchorY) * o.height}, o.rotation);
}

Point canvasObjectAnchorFromCenter(Point center, double width, double height, double anchorX, double anchorY,
    double rotation)
{
    // The inverse of canvasObjectCenter for the same size, anchor and rotation.
    return center + rotateOffset({(anchorX - 0.5) * width, (anchorY - 0.5) * height}, rotation);
}

Point canvasObjectAnchorPositionForFraction(const CanvasObjectFrame& object, double anchorX, double anchorY)
{
    // The centre does not depend on which anchor describes the box, so going through it leaves the
    // box in place.
    return canvasObjectAnchorFromCenter(canvasObjectCenter(object), object.width, object.height, anchorX, anchorY,
        object.rotation);
}

CanvasObjectResizeResult resizeCanvasObjectFromEdge(int edge, std::optional<double> lockWidth,
    std::optional<double> lockHeight, const CanvasObjectFrame& object, Point pointer, bool keepAspect)
{
    const auto m = localEdgeMidpoints(object.width, object.height, object.anchorX, object.anchorY);
    const Point fixedLocal = m[opposite(edge)];
    const Point fixed = toWorld(object, fixedLocal);
    const Point axis = m[edge] - fixedLocal;
    const double axisLength = axis.distance();
    if (axisLength < kDegenerateLength)
        return unchanged(object);
    const Point u = axis / axisLength;
    const bool widthAxis = edge % 2 == 1;

    // The pointer relative to the fixed edge's midpoint, turned into the object's axes.
    const Point q = rotateOffset(pointer - fixed, -object.rotation);
    // Only the part of the drag at right angles to the edge counts. It turns negative once the
    // pointer passes the fixed edge, and the minimum size then keeps the box from flipping over.
    double extent = dot(q, u);
    double width = object.width;
    double height = object.height;
    if (!keepAspect) {
        extent = std::max(extent, kCanvasObjectMinSize);
        (widthAxis ? width : height) = extent;
    } else {
        // The lock sizes matter through their ratio; without them the object's present size
        // supplies it.
        const double bw = lockWidth.value_or(object.width);
        const double bh = lockHeight.value_or(object.height);
        const double base = widthAxis ? bw : bh;
        if (base < kDegenerateLength || bw < kDegenerateLength || bh < kDegenerateLength)
            return unchanged(object);
        double scale = extent / base;
        // The scale is raised until both sides reach the minimum. A 100 by 20 box dragged to a
        // width of 10 would have scale 0.1; it becomes 0.2, giving 20 by 4.
        scale = std::max(scale, std::max(kCanvasObjectMinSize / bw, kCanvasObjectMinSize / bh));
        width = bw * scale;
        height = bh * scale;
        // Taken again from the final size, since the scale may have been raised, so that the
        // centre below still leaves the fixed edge in place.
        extent = widthAxis ? width : height;
    }
    // Half the extent from the fixed midpoint. With the aspect kept, the other side therefore
    // grows evenly to both sides of the drag axis.
    const Point center = fixed + rotateOffset(u * (extent / 2), object.rotation);
    return {canvasObjectAnchorFromCenter(center, width, height, object.anchorX, object.anchorY, object.rotation),
        width, height};
}

CanvasObjectResizeResult resizeCanvasObjectFromCorner(int corner, std::optional<double> lockWidth,
    std::optional<double> lockHeight, const CanvasObjectFrame& object, Point pointer, bool keepAspect)
{
    const auto c = localCorners(object.width, object.height, object.anchorX, object.anchorY);
    const Point fixed = toWorld(object, c[opposite(corner)]);
    const Point diag = c[corner] - c[opposite(corner)];
    if (diag.distance() < kDegenerateLength)
        return unchanged(object);
    const Point q = rotateOffset(pointer - fixed, -object.rotation);

    double width = 0;
    double height = 0;
    Point half;
    if (!keepAspect) {
        // The signs tell on which side of the fixed corner the dragged one lies. A pointer that
        // crosses over gives a negative product, which the minimum replaces.
        const double sx = signOf(diag.x);
        const double sy = signOf(diag.y);
        width = std::max(q.x * sx, kCanvasObjectMinSize);
        height = std::max(q.y * sy, kCanvasObjectMinSize);
        half = {sx * width / 2, sy * height / 2};
    } else {
        const double bw = lockWidth.value_or(object.width);
        const double bh = lockHeight.value_or(object.height);
        // The diagonal of the locked shape, which may differ from the object's present one, sets
        // the direction of the drag.
        const auto lc = localCorners(bw, bh, object.anchorX, object.anchorY);
        const Point d = lc[corner] - lc[opposite(corner)];
        const double l0 = d.distance();
        if (l0 < kDegenerateLength)
            return unchanged(object);
        const Point u = d / l0;
        // The minimum holds for the diagonal, so a long thin box may keep a side below the minimum size.
        const double l = std::max(dot(q, u), kCanvasObjectMinSize * std::sqrt(2.0));
        half = u * (l / 2);
        // Both sides scale by the same factor. For a 30 by 40 box the diagonal is 50; a projected
        // length of 100 gives 60 by 80.
        width = bw * l / l0;
        height = bh * l / l0;
    }
    const Point center = fixed + rotateOffset(half, object.rotation);
    return {canvasObjectAnchorFromCenter(center, width, height, object.anchorX, object.anchorY, object.rotation),
        width, height};
}

std::vector<int> canvasObjectZOrder(const std::vector<std::int64_t>& zIndices, bool topFirst)
{
    std::vector<int> order(zIndices.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return zIndices[a] < zIndices[b]; });
    // Reversing the finished order, unlike sorting downwards, also reverses ties. Z-indices 5, 1,
    // 5 give 1, 0, 2, and top first 2, 0, 1.
    if (topFirst)
        std::reverse(order.begin(), order.end());
    return order;
}

CanvasObjectFrame canvasObjectFrame(const CanvasObjectData& o)
{
    return {o.position, o.width, o.height, o.anchorX, o.anchorY, o.rotation};
}

CanvasObjectPtr withCanvasObjectTransform(const CanvasObjectData& object, const CanvasObjectTransformChanges& c)
{
    // Working on a copy lets the id and name be cleared without touching the caller's changes.
    CanvasObjectData::CommonChanges transform = c;
    transform.id.reset();
    transform.name.reset();
    return object.copyWithCommon(transform);
}

std::vector<int> canvasObjectZOrder(const std::vector<CanvasObjectPtr>& objects, bool topFirst)
{
    std::vector<std::int64_t> zIndices;
    zIndices.reserve(objects.size());
    // Every pointer is dereferenced, so the list must hold no null entries.
    for (const auto& o : objects)
        zIndices.push_back(o->zIndex);
    return canvasObjectZOrder(zIndices, topFirst);
}

double lockedAspectRatioFor(const CanvasObjectData& object)
{
    if (object.kind() == CanvasObjectKind::renderTarget) {
        const auto& target = static_cast<const RenderTargetObjectData&>(object);
        if (target.aspectRatioPresetId) {
            // An unknown preset falls through to the object's own ratio below.
            if (auto ratio = renderTargetAspectRatioForPreset(std::string_view(*target.aspectRatioPresetId)))
                return *ratio;
        }
    }
    return object.height > 0 ? object.width / object.height : 1.0;
}

} // namespace vel
