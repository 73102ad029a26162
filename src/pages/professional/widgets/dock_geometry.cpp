/*
 * Turns dock sizes and tab groups into rectangles, and tames the resize steps of floating windows.
 * The side slots are placed first, the bottom slot gets the width left between them and the canvas
 * takes the rest, while slotRects divides each pane among its groups by flex. draggedLeafFlex goes
 * the other way and turns a splitter's movement back into flex. The layout functions keep no
 * state; FloatingResizeHysteresis remembers, per panel and axis, how far the pointer has gone past
 * the minimum size.
 */
#include "pages/professional/widgets/dock_geometry.h"

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

// These index the docks arrays of both input and result and are stored in DockResizeStrip::slot.
// The hit tests pair the same index with kProfessionalDockSlots, so the order must not change on
// one side alone.
constexpr int kLeft = 0;
constexpr int kRight = 1;
constexpr int kBottom = 2;
constexpr double kMinFloatingWidth = 220;
constexpr double kMinFloatingHeight = 140;

// Lays a slot's groups out along its axis inside the pane, with a splitter between neighbours.
DockSlotRects slotRects(const DockGeometrySlot& slot, const QRectF& pane)
{
    DockSlotRects rects;
    rects.pane = pane;
    const std::size_t n = slot.leaves.size();
    if (n == 0)
        return rects;
    // A lone group fills the pane whatever its flex.
    if (n == 1) {
        rects.leaves.emplace_back(slot.leaves.front().id, pane);
        return rects;
    }
    const double extent = slot.horizontal ? pane.width() : pane.height();
    // Splitters take their thickness before the groups share the rest. Flexes 1 and 2 in an extent
    // of 304 leave 300: the first group covers 0 to 100, the splitter 100 to 104 and the second
    // group 104 to 304.
    const double remaining = std::max(0.0, extent - kLeafSplitterThickness * static_cast<double>(n - 1));
    // Each factor is at least 1, so the total can't be zero in the divisions below.
    long long total = 0;
    for (const DockGeometryLeaf& leaf : slot.leaves)
        total += dockFlexFactor(leaf.flex);
    double at = slot.horizontal ? pane.left() : pane.top();
    long long before = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Edges from the running total, so the shares add up to the slot exactly.
        const double start = at + remaining * static_cast<double>(before) / static_cast<double>(total);
        before += dockFlexFactor(slot.leaves[i].flex);
        const double end = at + remaining * static_cast<double>(before) / static_cast<double>(total);
        const QRectF leafRect = slot.horizontal ? QRectF(start, pane.top(), end - start, pane.height())
                                                : QRectF(pane.left(), start, pane.width(), end - start);
        rects.leaves.emplace_back(slot.leaves[i].id, leafRect);
        if (i + 1 < n) {
            DockLeafSplitterRect splitter;
            splitter.beforeId = slot.leaves[i].id;
            splitter.afterId = slot.leaves[i + 1].id;
            splitter.extent = extent;
            splitter.horizontal = slot.horizontal;
            splitter.rect = slot.horizontal ? QRectF(end, pane.top(), kLeafSplitterThickness, pane.height())
                                            : QRectF(pane.left(), end, pane.width(), kLeafSplitterThickness);
            rects.splitters.push_back(splitter);
            // Shifts the origin for the groups that follow; the running share in before knows
            // nothing of splitters.
            at += kLeafSplitterThickness;
        }
    }
    return rects;
}

} // namespace

int dockFlexFactor(double flex)
{
    // NaN must be caught before the cast, since std::clamp lets it through and converting it to
    // int is undefined.
    if (!std::isfinite(flex))
        return std::isnan(flex) ? 1 : (flex > 0 ? 999999 : 1);
    // 0.3334 becomes 333. Zero and negative flexes become 1, so such a group still gets a sliver.
    return static_cast<int>(std::clamp(std::round(flex * 1000.0), 1.0, 999999.0));
}

std::optional<std::pair<double, double>> draggedLeafFlex(double a, double b, double delta, double extent)
{
    const double e = std::max(extent, 1.0);
    // Below 160 px the lower limit would exceed the upper one, which std::clamp does not allow. At
    // exactly 160 both limits are half the total.
    if (e < 2 * kLeafMinimumExtent)
        return std::nullopt;
    const double total = a + b;
    // Pixels become flex in proportion to the extent. With a = b = 1, an extent of 400 and a delta
    // of 50, the first flex grows by 50 / 400 × 2 to 1.25 and the second drops to 0.75; the limits
    // are 0.4 and 1.6.
    const double moved = std::clamp(a + delta / e * total, total * kLeafMinimumExtent / e,
                                    total * (1 - kLeafMinimumExtent / e));
    return std::make_pair(moved, total - moved);
}

DockGeometry computeDockGeometry(const DockGeometryInput& input)
{
    // With the default sizes and three docked slots in a 1000 × 600 workspace, the canvas runs
    // from x 281 to 679 and from y 0 to 379. The dividers stand at x 280, x 679 and y 379, outside
    // the panes, and so cost the canvas 1 px each.
    DockGeometry g;
    const double w = std::max(0.0, input.workspace.width());
    const double h = std::max(0.0, input.workspace.height());
    const DockGeometrySlot& left = input.docks[kLeft];
    const DockGeometrySlot& right = input.docks[kRight];
    const DockGeometrySlot& bottom = input.docks[kBottom];

    double x = 0;
    if (left.shown) {
        // A collapsed slot takes no room but still gets its entry in g.docks, unlike a slot that
        // isn't shown, whose entry stays empty.
        const double width = left.collapsed ? 0 : input.leftWidth;
        DockSlotRects rects = slotRects(left, QRectF(0, 0, width, h));
        x = width;
        if (!left.collapsed) {
            rects.divider = QRectF(x, 0, 1, h);
            x += 1;
        }
        g.docks[kLeft] = std::move(rects);
    }
    double rightEdge = w;
    if (right.shown) {
        const double width = right.collapsed ? 0 : input.rightWidth;
        DockSlotRects rects = slotRects(right, QRectF(w - width, 0, width, h));
        rightEdge = w - width;
        if (!right.collapsed) {
            rects.divider = QRectF(rightEdge - 1, 0, 1, h);
            rightEdge -= 1;
        }
        g.docks[kRight] = std::move(rects);
    }
    // A window too narrow for both docks leaves the canvas empty, never negative.
    const double centreWidth = std::max(0.0, rightEdge - x);
    double canvasBottom = h;
    if (bottom.shown) {
        const double height = bottom.collapsed ? 0 : input.bottomHeight;
        DockSlotRects rects = slotRects(bottom, QRectF(x, h - height, centreWidth, height));
        canvasBottom = h - height;
        if (!bottom.collapsed) {
            rects.divider = QRectF(x, canvasBottom - 1, centreWidth, 1);
            canvasBottom -= 1;
        }
        g.docks[kBottom] = std::move(rects);
    }
    // A bottom dock taller than the workspace leaves a canvas of zero height.
    g.canvas = QRectF(x, 0, centreWidth, std::max(0.0, canvasBottom));

    // Strips over the dock edges; a slot being dragged out of counts as empty.
    const bool leftDocked = left.shown && !left.collapsed;
    const bool rightDocked = right.shown && !right.collapsed;
    const bool bottomDocked = bottom.shown && !bottom.collapsed;
    const double half = kDockResizeStripThickness / 2;
    // Side strips stop at the top of the bottom pane, so they don't run down beside it.
    const double sideBottom = bottomDocked ? h - input.bottomHeight : h;
    // Each strip is centred on its pane's edge: a left width of 280 gives a strip from 276 to 284.
    if (leftDocked)
        g.strips.push_back({kLeft, QRectF(input.leftWidth - half, 0, kDockResizeStripThickness, sideBottom)});
    if (rightDocked)
        g.strips.push_back(
            {kRight, QRectF(w - input.rightWidth - half, 0, kDockResizeStripThickness, sideBottom)});
    if (bottomDocked) {
        const double from = leftDocked ? input.leftWidth : 0;
        const double to = rightDocked ? w - input.rightWidth : w;
        g.strips.push_back({kBottom, QRectF(from, h - input.bottomHeight - half, std::max(0.0, to - from),
                                            kDockResizeStripThickness)});
    }
    return g;
}

namespace {

// For a corner, one horizontal and one vertical test hold, so filter treats it as two independent
// axes.
bool movesLeft(FloatingResizeEdge e)
{
    return e == FloatingResizeEdge::left || e == FloatingResizeEdge::topLeft || e == FloatingResizeEdge::bottomLeft;
}
bool movesRight(FloatingResizeEdge e)
{
    return e == FloatingResizeEdge::right || e == FloatingResizeEdge::topRight ||
           e == FloatingResizeEdge::bottomRight;
}
bool movesTop(FloatingResizeEdge e)
{
    return e == FloatingResizeEdge::top || e == FloatingResizeEdge::topLeft || e == FloatingResizeEdge::topRight;
}
bool movesBottom(FloatingResizeEdge e)
{
    return e == FloatingResizeEdge::bottom || e == FloatingResizeEdge::bottomLeft ||
           e == FloatingResizeEdge::bottomRight;
}

// One axis: the step that reaches the window, with the overflow past the minimum kept in `stored`.
double filterAxis(std::map<std::string, double, std::less<>>& stored, std::string_view key, double size, double minimum,
                  double delta, double sign)
{
    // A window already at or below its minimum has no room, so shrinking is held back completely
    // while growing still passes.
    const double room = std::max(0.0, size - minimum);
    double o = 0;
    if (const auto it = stored.find(key); it != stored.end())
        o = it->second;
    // The sign makes a positive d mean shrinking for either edge: the left edge shrinks the window
    // by moving right, the right edge by moving left.
    const double d = delta * sign;
    if (o <= 0) {
        if (d > 0 && room == 0) {
            o += d;
            delta = 0;
        } else if (d > 0 && d > room) {
            // Take a 250 px window, minimum 220, with its right edge moved by -50: the step
            // becomes -30 and 20 is stored.
            delta = sign * room;
            o += d - room;
        }
    } else if (d > 0) {
        o += d;
        delta = 0;
    } else if (d < 0) {
        // The way back uses up the overflow first. With 20 stored, +15 moves nothing and leaves 5;
        // a further +12 then passes on 7.
        if (-d > o) {
            delta += sign * o;
            o = 0;
        } else {
            o += d;
            delta = 0;
        }
    }
    // An entry exists only while its overflow is above zero, so a panel resized within its limits
    // leaves nothing behind.
    if (o > 0)
        stored.insert_or_assign(std::string(key), o);
    else if (const auto it = stored.find(key); it != stored.end())
        stored.erase(it);
    return delta;
}

} // namespace

// Takes the window's size before the step. An axis that the edge does not move comes back
// unchanged.
QPointF FloatingResizeHysteresis::filter(std::string_view panelId, QSizeF size, QPointF delta, FloatingResizeEdge edge)
{
    double dx = delta.x();
    double dy = delta.y();
    if (movesLeft(edge) || movesRight(edge))
        dx = filterAxis(overflowX_, panelId, size.width(), kMinFloatingWidth, dx, movesLeft(edge) ? 1 : -1);
    if (movesTop(edge) || movesBottom(edge))
        dy = filterAxis(overflowY_, panelId, size.height(), kMinFloatingHeight, dy, movesTop(edge) ? 1 : -1);
    return {dx, dy};
}

// Overflow left over from one drag would swallow the first outward movement of the next, so it has
// to be dropped between drags.
void FloatingResizeHysteresis::clear(std::string_view panelId)
{
    if (const auto it = overflowX_.find(panelId); it != overflowX_.end())
        overflowX_.erase(it);
    if (const auto it = overflowY_.find(panelId); it != overflowY_.end())
        overflowY_.erase(it);
}

double FloatingResizeHysteresis::overflowX(std::string_view panelId) const
{
    const auto it = overflowX_.find(panelId);
    return it == overflowX_.end() ? 0 : it->second;
}

double FloatingResizeHysteresis::overflowY(std::string_view panelId) const
{
    const auto it = overflowY_.find(panelId);
    return it == overflowY_.end() ? 0 : it->second;
}

} // namespace vel
