/*
 * Finds what lies under a dragged window's pointer, using only rectangles and points. The group
 * lookups walk the laid-out geometry through forEachLeaf and stop at the first match, cutting a
 * group's strip and body boxes out of its one rectangle. The edge and zone tests need no geometry,
 * just a point and a size. Nothing is kept between calls, but a hit points at the id inside the
 * DockGeometry it came from, so that geometry must stay alive and unchanged while the hit is used.
 */
#include "pages/professional/widgets/dock_drop_targets.h"

#include "pages/professional/widgets/dock_tabs.h"

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

// Edges included on every side.
bool insideClosed(const QRectF& r, QPointF p)
{
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// Left and top edges included, right and bottom excluded.
bool insideHalfOpen(const QRectF& r, QPointF p)
{
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

// Calls visit(slot, leaf id, rect) for every laid-out tab group, left, right and bottom slot in turn.
template <typename Visit>
bool forEachLeaf(const DockGeometry& geometry, Visit&& visit)
{
    for (std::size_t i = 0; i < geometry.docks.size(); ++i) {
        const auto& dock = geometry.docks[i];
        if (!dock)
            continue;
        for (const auto& [id, rect] : dock->leaves) {
            // A collapsed slot's groups have no room and take no hover.
            if (rect.width() <= 0 || rect.height() <= 0)
                continue;
            // The index links two arrays: geometry.docks and kProfessionalDockSlots must list the
            // slots in the same order, or hits name the wrong dock.
            if (visit(kProfessionalDockSlots[i], id, rect))
                return true;
        }
    }
    return false;
}

} // namespace

QRectF dockStripBox(const QRectF& leaf)
{
    // The strip box reaches 1 px into the body: for a group at y 0 it ends at 35 while the body
    // starts at 34. A caller that tests both decides such a point by which it asks first.
    return {leaf.left(), leaf.top(), leaf.width(), std::min(kDockStripBoxHeight, leaf.height())};
}

QRectF dockBodyBox(const QRectF& leaf)
{
    // A group shorter than 34 px gets a body of zero height, which splitZoneAt turns down.
    return {leaf.left(), leaf.top() + kDockBodyTop, leaf.width(), std::max(0.0, leaf.height() - kDockBodyTop)};
}

bool isNearDockEdge(QPointF p, QSizeF s)
{
    if (p.x() < 0 || p.y() < 0 || p.x() > s.width() || p.y() > s.height())
        return false;
    // In a 1000 × 600 workspace this holds for x up to 96, x from 904 and y from 504.
    return p.x() <= kDockEdgeReach || p.x() >= s.width() - kDockEdgeReach || p.y() >= s.height() - kDockEdgeReach;
}

// Each square is centred along its edge. In a 1000 × 600 workspace the left one starts at (10,
// 274), the right one at (938, 274) and the bottom one at (474, 538).
QRectF dockTargetSquare(ProfessionalDockSlot slot, QSizeF s)
{
    const double w = s.width();
    const double h = s.height();
    const double half = kDockTargetSize / 2;
    switch (slot) {
    case ProfessionalDockSlot::left:
        return {kDockTargetInset, h / 2 - half, kDockTargetSize, kDockTargetSize};
    case ProfessionalDockSlot::right:
        return {w - kDockTargetInset - kDockTargetSize, h / 2 - half, kDockTargetSize, kDockTargetSize};
    case ProfessionalDockSlot::bottom:
        return {w / 2 - half, h - kDockTargetInset - kDockTargetSize, kDockTargetSize, kDockTargetSize};
    }
    return {};
}

std::optional<ProfessionalDockSlot> dockTargetAt(QPointF p, QSizeF s)
{
    // In a workspace so small that squares overlap, the earlier slot in the list wins.
    for (const ProfessionalDockSlot slot : kProfessionalDockSlots)
        if (insideHalfOpen(dockTargetSquare(slot, s), p))
            return slot;
    return std::nullopt;
}

std::optional<DockSplitDir> splitZoneAt(QPointF p, QSizeF body)
{
    const double w = body.width();
    const double h = body.height();
    const double x = p.x();
    const double y = p.y();
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x > w || y > h)
        return std::nullopt;
    // In a 400 × 300 body, top ends at y 66 and bottom starts after 234; between them left ends at
    // x 88 and right starts after 312. The centre takes x 100 to 300 and y 75 to 225, so (94, 150)
    // falls in the ring and gives nothing.
    if (y < 0.22 * h)
        return DockSplitDir::top;
    if (y > 0.78 * h)
        return DockSplitDir::bottom;
    if (x < 0.22 * w)
        return DockSplitDir::left;
    if (x > 0.78 * w)
        return DockSplitDir::right;
    const double fx = x / w;
    const double fy = y / h;
    if (fx >= 0.25 && fx <= 0.75 && fy >= 0.25 && fy <= 0.75)
        return DockSplitDir::center;
    return std::nullopt;
}

int dockTabIndexAt(double stripX, int last)
{
    // NaN has to stop here, because std::clamp would pass it on and converting it to int is
    // undefined.
    if (last <= 0 || std::isnan(stripX))
        return 0;
    const double place = std::floor((stripX - 10) / kDockTabPitch);
    // Clamped while still a double, so a position far outside the strip cannot overflow the int.
    return static_cast<int>(std::clamp(place, 0.0, static_cast<double>(last)));
}

std::optional<DockLeafHit> dockStripAt(const DockGeometry& geometry, QPointF p)
{
    std::optional<DockLeafHit> hit;
    forEachLeaf(geometry, [&](ProfessionalDockSlot slot, const std::string& id, const QRectF& rect) {
        if (!insideClosed(dockStripBox(rect), p))
            return false;
        hit = DockLeafHit{slot, &id, rect};
        return true;
    });
    return hit;
}

std::optional<DockSplitHit> dockSplitAt(const DockGeometry& geometry, QPointF p)
{
    std::optional<DockSplitHit> hit;
    forEachLeaf(geometry, [&](ProfessionalDockSlot slot, const std::string& id, const QRectF& rect) {
        const QRectF body = dockBodyBox(rect);
        // splitZoneAt wants body coordinates. A point in a dead ring gives no zone, so the walk
        // goes on and normally ends without a hit.
        const auto dir = splitZoneAt(p - body.topLeft(), body.size());
        if (!dir)
            return false;
        hit = DockSplitHit{*dir, DockLeafHit{slot, &id, rect}};
        return true;
    });
    return hit;
}

std::optional<QRectF> dockLeafRect(const DockGeometry& geometry, const std::string& leafId)
{
    std::optional<QRectF> found;
    // A collapsed group counts as not found, since forEachLeaf skips rectangles without area.
    forEachLeaf(geometry, [&](ProfessionalDockSlot, const std::string& id, const QRectF& rect) {
        if (id != leafId)
            return false;
        found = rect;
        return true;
    });
    return found;
}

} // namespace vel
