/*
 * Adjusts the position or size of a box being moved or resized so that its lines meet those of
 * target rectangles, and returns guide lines to show each match. A move goes through grid rounding
 * first, then edge matching on x and y separately, and on an axis without an edge match, equal
 * spacing between two neighbours. A resize uses edge matching alone and rebuilds the box from the
 * side or corner opposite the dragged one. The matching works on plain frames and explicit
 * switches; the overloads at the end feed it document records and the process-wide settings, read
 * anew on each call.
 */
#include "models/functions/canvas_object_alignment.h"

#include "models/functions/snap_engine_v2.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel {
namespace {

Rect boxAround(Point center, double width, double height)
{
    return {center.x - width / 2, center.y - height / 2, center.x + width / 2, center.y + height / 2};
}

// The guide covers both boxes along the line, including the space between them. With a vertical
// line, a box from y 0 to 50 and a target from y 80 to 120, it runs from 0 to 120.
AlignmentGuide edgeGuide(AlignmentGuideOrientation orientation, const AxisMatch& match, const Rect& box)
{
    const bool vertical = orientation == AlignmentGuideOrientation::vertical;
    return {orientation, AlignmentGuideKind::edge, match.line,
        vertical ? std::min(box.top, match.target.top) : std::min(box.left, match.target.left),
        vertical ? std::max(box.bottom, match.target.bottom) : std::max(box.right, match.target.right),
        match.target};
}

} // namespace

void ObjectAlignmentSettings::setEdgeSnap(bool value)
{
    // The value is stored before the notification, so a listener that reads the setting back sees
    // the new state. The other setters keep the same order.
    edgeSnap_ = value;
    notifyListeners();
}

void ObjectAlignmentSettings::setSpacingSnap(bool value)
{
    spacingSnap_ = value;
    notifyListeners();
}

void ObjectAlignmentSettings::setStationTargets(bool value)
{
    stationTargets_ = value;
    notifyListeners();
}

void ObjectAlignmentSettings::setGridSnap(bool value)
{
    gridSnap_ = value;
    notifyListeners();
}

void ObjectAlignmentSettings::setViewportOnly(bool value)
{
    viewportOnly_ = value;
    notifyListeners();
}

ObjectAlignmentSettings& objectAlignmentSettings()
{
    // Constructed on the first call and shared by every caller, so listeners and readers work on
    // the same instance.
    static ObjectAlignmentSettings settings;
    return settings;
}

// The order matters for ties: closestAxisMatch keeps the first of equally near lines, so the low
// edge is preferred to the centre, and the centre to the high edge.
std::array<double, 3> rectXLines(const Rect& r) { return {r.left, (r.left + r.right) / 2, r.right}; }
std::array<double, 3> rectYLines(const Rect& r) { return {r.top, (r.top + r.bottom) / 2, r.bottom}; }

// The delta is target line minus moving line, so adding it to the moving box puts the two on each
// other. A moving line at 98 and a target line at 100 give +2. The threshold itself still matches,
// and with no targets the result is empty.
std::optional<AxisMatch> closestAxisMatch(const std::vector<double>& movingLines, const std::vector<Rect>& targets,
    const RectAxisLines& linesOf, double threshold, std::optional<double> stickyLine,
    std::optional<double> stickyThresholdWorld)
{
    double best = std::numeric_limits<double>::infinity();
    std::optional<AxisMatch> match;
    for (const Rect& target : targets) {
        for (double t : linesOf(target)) {
            double limit = threshold;
            // Being sticky widens a line's reach but gives it no priority. With a threshold of 6
            // and a sticky threshold of 10, a sticky line at 100 holds up to a distance of 10, yet
            // another line that is nearer and within its own limit still wins. Taking the maximum
            // keeps a small sticky threshold from narrowing the normal reach.
            if (stickyLine && std::abs(t - *stickyLine) < 0.5)
                limit = std::max(stickyThresholdWorld.value_or(threshold), threshold);
            for (double m : movingLines) {
                const double d = t - m;
                // The strict comparison with the best distance is what lets the first of equal
                // matches stand; with <= the last one would win.
                if (std::abs(d) <= limit && std::abs(d) < best) {
                    match = AxisMatch{d, t, target};
                    best = std::abs(d);
                }
            }
        }
    }
    return match;
}

// Mind the parameter order: the end comes before the start, for the span along the axis and for
// the one across it.
std::optional<SpacingMatch> equalSpacingMatch(bool axisIsX, const std::vector<Rect>& targets, double movingEnd,
    double movingStart, double movingCrossEnd, double movingCrossStart, double threshold)
{
    const Rect* before = nullptr;
    const Rect* after = nullptr;
    double beforeGap = std::numeric_limits<double>::infinity();
    double afterGap = std::numeric_limits<double>::infinity();
    for (const Rect& target : targets) {
        const double alongStart = axisIsX ? target.left : target.top;
        const double alongEnd = axisIsX ? target.right : target.bottom;
        const double crossStart = axisIsX ? target.top : target.left;
        const double crossEnd = axisIsX ? target.bottom : target.right;
        // Only targets that overlap the moving box across the axis count as neighbours. Merely
        // touching gives an overlap of 0 and is skipped, as with a box across 0 to 50 and a target
        // across 50 to 80.
        if (std::min(crossEnd, movingCrossEnd) - std::max(crossStart, movingCrossStart) <= 0)
            continue;
        // A target touching the moving span is a neighbour with gap 0. One that overlaps the span
        // along the axis belongs to neither side and is ignored.
        if (alongEnd <= movingStart) {
            if (movingStart - alongEnd < beforeGap) {
                beforeGap = movingStart - alongEnd;
                before = &target;
            }
        } else if (alongStart >= movingEnd) {
            if (alongStart - movingEnd < afterGap) {
                afterGap = alongStart - movingEnd;
                after = &target;
            }
        }
    }
    // Equal spacing needs a neighbour on both sides.
    if (!before || !after)
        return std::nullopt;
    const double beforeEnd = axisIsX ? before->right : before->bottom;
    const double afterStart = axisIsX ? after->left : after->top;
    const double size = movingEnd - movingStart;
    // The room left once the moving box sits between the neighbours; half of it goes on each side.
    // With neighbours ending at 100 and starting at 200 and a box of size 40, free is 60 and the
    // box should start at 130.
    const double free = afterStart - beforeEnd - size;
    if (free < 0)
        return std::nullopt;
    const double targetStart = beforeEnd + free / 2;
    const double delta = targetStart - movingStart;
    // The shift is half the difference of the two gaps. In the example above a box starting at 127
    // has gaps of 27 and 33 and needs a shift of 3.
    if (std::abs(delta) > threshold)
        return std::nullopt;
    // Spacing guides run along the axis and mark the gaps, so x spacing gives horizontal lines,
    // whereas an x edge match gives a vertical one.
    const auto orientation = axisIsX ? AlignmentGuideOrientation::horizontal : AlignmentGuideOrientation::vertical;
    const double middle = (movingCrossStart + movingCrossEnd) / 2;
    return SpacingMatch{delta,
        {AlignmentGuide{orientation, AlignmentGuideKind::spacing, middle, beforeEnd, targetStart, *before},
            AlignmentGuide{orientation, AlignmentGuideKind::spacing, middle, targetStart + size, afterStart, *after}}};
}

AlignmentMoveResult snapCanvasObjectMove(Point proposedPosition, const CanvasObjectFrame& object,
    const std::vector<Rect>& targets, std::optional<double> stickyX, std::optional<double> stickyY,
    double stickyThreshold, double threshold, const AlignmentSwitches& switches)
{
    // The master switch turns off grid rounding too, so the proposed position comes back as it
    // was.
    if (!switches.snapEnabled)
        return {proposedPosition, {}};
    Point position = proposedPosition;
    // The grid comes before alignment, so a match found below is measured from the rounded
    // position and may move the object off the grid again.
    if (switches.gridSnap)
        position = snapWorldToGrid(position);
    // The object's own position is replaced by the proposed one; only its size, anchor and
    // rotation matter. A turned object is aligned by the upright box around its corners.
    CanvasObjectFrame moved = object;
    moved.position = position;
    const Rect r = canvasObjectBoundingBox(moved);
    if (targets.empty())
        return {position, {}};

    std::optional<AxisMatch> mx;
    std::optional<AxisMatch> my;
    if (switches.edgeSnap) {
        mx = closestAxisMatch({r.left, (r.left + r.right) / 2, r.right}, targets, rectXLines, threshold, stickyX,
            stickyThreshold);
        my = closestAxisMatch({r.top, (r.top + r.bottom) / 2, r.bottom}, targets, rectYLines, threshold, stickyY,
            stickyThreshold);
    }
    double dx = mx ? mx->delta : 0.0;
    double dy = my ? my->delta : 0.0;
    std::vector<AlignmentGuide> guides;
    // An edge match rules out spacing on its own axis only, so x can align to an edge while y is
    // centred between neighbours.
    if (mx) {
        guides.push_back(edgeGuide(AlignmentGuideOrientation::vertical, *mx, r));
    } else if (switches.spacingSnap) {
        if (auto spacing = equalSpacingMatch(true, targets, r.right, r.left, r.bottom, r.top, threshold)) {
            dx = spacing->delta;
            guides.insert(guides.end(), spacing->guides.begin(), spacing->guides.end());
        }
    }
    if (my) {
        guides.push_back(edgeGuide(AlignmentGuideOrientation::horizontal, *my, r));
    } else if (switches.spacingSnap) {
        if (auto spacing = equalSpacingMatch(false, targets, r.bottom, r.top, r.right, r.left, threshold)) {
            dy = spacing->delta;
            guides.insert(guides.end(), spacing->guides.begin(), spacing->guides.end());
        }
    }
    // The deltas were measured on the bounding box but apply to the anchor point as well, because
    // a pure shift moves both equally.
    return {position + Point(dx, dy), std::move(guides)};
}

AlignmentResizeResult snapCanvasObjectResizeEdge(const CanvasObjectResizeResult& resize, int edge,
    const CanvasObjectFrame& before, const std::vector<Rect>& targets, double threshold,
    const AlignmentSwitches& switches)
{
    // The code below takes the edges as parallel to the axes, which holds only without rotation.
    // Neither the grid nor the spacing switch plays a part in resizing.
    if (!switches.snapEnabled || !switches.edgeSnap || before.rotation != 0.0 || targets.empty())
        return {resize, {}};
    // The opposite edge is taken from the frame before the resize, and the new box is built from
    // it.
    const Point fixed = canvasObjectEdgeMidpoints(before)[(edge + 2) % 4];
    // Odd edges are right (1) and left (3), which move along x; even ones are top and bottom.
    const bool xAxis = edge % 2 == 1;
    const Point p = resize.position;
    const double w = resize.width;
    const double h = resize.height;
    const double left = p.x - before.anchorX * w;
    const double top = p.y - before.anchorY * h;
    const double dragged = edge == 3 ? left : edge == 1 ? left + w : edge == 0 ? top : top + h;

    const auto match = closestAxisMatch({dragged}, targets, xAxis ? rectXLines : rectYLines, threshold);
    if (!match)
        return {resize, {}};
    // Signed distance from the fixed edge to the aligned one, negative when a left or top edge is
    // dragged. With the fixed edge at 200, the dragged edge at 103 and a line at 100, s is -100,
    // so the width is 100 and the centre lies at 150.
    const double s = dragged + match->delta - (xAxis ? fixed.x : fixed.y);
    const double direction = s >= 0 ? 1.0 : -1.0;
    const double extent = std::max(std::abs(s), kCanvasObjectMinSize);

    double width = w;
    double height = h;
    Point center;
    if (xAxis) {
        width = extent;
        // On the other axis the centre comes from the resize result, so the height and vertical
        // place found there are kept.
        center = {fixed.x + direction * extent / 2, p.y + (0.5 - before.anchorY) * h};
    } else {
        height = extent;
        center = {p.x + (0.5 - before.anchorX) * w, fixed.y + direction * extent / 2};
    }
    const Point position = canvasObjectAnchorFromCenter(center, width, height, before.anchorX, before.anchorY, 0);
    const auto orientation = xAxis ? AlignmentGuideOrientation::vertical : AlignmentGuideOrientation::horizontal;
    return {{position, width, height}, {edgeGuide(orientation, *match, boxAround(center, width, height))}};
}

AlignmentResizeResult snapCanvasObjectResizeCorner(const CanvasObjectResizeResult& resize, int corner,
    const CanvasObjectFrame& before, const std::vector<Rect>& targets, double threshold,
    const AlignmentSwitches& switches)
{
    if (!switches.snapEnabled || !switches.edgeSnap || before.rotation != 0.0 || targets.empty())
        return {resize, {}};
    const Point fixed = canvasObjectCorners(before)[(corner + 2) % 4];
    const Point p = resize.position;
    const double left = p.x - before.anchorX * resize.width;
    const double top = p.y - before.anchorY * resize.height;
    // Corners 1 and 2 lie on the right side, corners 2 and 3 at the bottom.
    const double x = corner == 1 || corner == 2 ? left + resize.width : left;
    const double y = corner >= 2 ? top + resize.height : top;

    const auto mx = closestAxisMatch({x}, targets, rectXLines, threshold);
    const auto my = closestAxisMatch({y}, targets, rectYLines, threshold);
    if (!mx && !my)
        return {resize, {}};
    // An axis without a match keeps its dragged coordinate, so one match alone still aligns that
    // side.
    const double nx = x + (mx ? mx->delta : 0.0);
    const double ny = y + (my ? my->delta : 0.0);
    // The sides come from the corner before alignment.
    const double sx = x - fixed.x >= 0 ? 1.0 : -1.0;
    const double sy = y - fixed.y >= 0 ? 1.0 : -1.0;
    const double width = std::max(std::abs(nx - fixed.x), kCanvasObjectMinSize);
    const double height = std::max(std::abs(ny - fixed.y), kCanvasObjectMinSize);
    const Point center(fixed.x + sx * width / 2, fixed.y + sy * height / 2);

    // The guides are drawn from the final box, so their extent fits the size after alignment and
    // the minimum.
    const Rect box = boxAround(center, width, height);
    std::vector<AlignmentGuide> guides;
    if (mx)
        guides.push_back(edgeGuide(AlignmentGuideOrientation::vertical, *mx, box));
    if (my)
        guides.push_back(edgeGuide(AlignmentGuideOrientation::horizontal, *my, box));
    const Point position = canvasObjectAnchorFromCenter(center, width, height, before.anchorX, before.anchorY, 0);
    return {{position, width, height}, std::move(guides)};
}

AlignmentSwitches currentAlignmentSwitches()
{
    const ObjectAlignmentSettings& alignment = objectAlignmentSettings();
    // The values follow the field order of AlignmentSwitches. The station target and viewport
    // settings are not passed on, so they have no influence on the matching here.
    return {snapV2Settings().enabled(), alignment.edgeSnap(), alignment.spacingSnap(), alignment.gridSnap()};
}

AlignmentMoveResult snapCanvasObjectMove(Point proposedPosition, const CanvasObjectData& object,
    const std::vector<Rect>& targets, std::optional<double> stickyX, std::optional<double> stickyY,
    double stickyThreshold, double threshold)
{
    return snapCanvasObjectMove(proposedPosition, canvasObjectFrame(object), targets, stickyX, stickyY,
        stickyThreshold, threshold, currentAlignmentSwitches());
}

AlignmentResizeResult snapCanvasObjectResizeEdge(const CanvasObjectResizeResult& resize, int edge,
    const CanvasObjectData& before, const std::vector<Rect>& targets, double threshold)
{
    return snapCanvasObjectResizeEdge(resize, edge, canvasObjectFrame(before), targets, threshold,
        currentAlignmentSwitches());
}

AlignmentResizeResult snapCanvasObjectResizeCorner(const CanvasObjectResizeResult& resize, int corner,
    const CanvasObjectData& before, const std::vector<Rect>& targets, double threshold)
{
    return snapCanvasObjectResizeCorner(resize, corner, canvasObjectFrame(before), targets, threshold,
        currentAlignmentSwitches());
}

} // namespace vel
