#pragma once

// What a window dragged over the docking workspace would dock into: the tab strip, the dock edge target or
// the split zone of a tab group under the pointer. Pure functions of the geometry the shell placed its
// children from, so every hover test and drop index is checked without widgets.

#include "pages/professional/widgets/dock_geometry.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <string>

namespace vel {

enum class DockSplitDir { top, bottom, left, right, center };

// Within this distance of the left, right or bottom edge a window docks at the edge, never into a zone.
inline constexpr double kDockEdgeReach = 96;
inline constexpr double kDockTargetSize = 52;
inline constexpr double kDockTargetInset = 10;
// A tab group's strip box (the tab row with its top margin) and where its body starts.
inline constexpr double kDockStripBoxHeight = 35;
inline constexpr double kDockBodyTop = 34;
// The dragged window's top-left corner keeps this far up and left of the pointer.
inline constexpr QPointF kDetachGrabOffset{24, 16};
// A tab pulled further than this up or down leaves its strip.
inline constexpr double kTabDetachDistance = 20;

// The box of the tab strip and of the body within a tab group's rectangle.
QRectF dockStripBox(const QRectF& leaf);
QRectF dockBodyBox(const QRectF& leaf);

// p in workspace coordinates. The top edge has no dock; points outside the workspace are never near.
bool isNearDockEdge(QPointF p, QSizeF workspace);
// The square an edge target stands on while shown (its left and top edges belong to it).
QRectF dockTargetSquare(ProfessionalDockSlot slot, QSizeF workspace);
std::optional<ProfessionalDockSlot> dockTargetAt(QPointF p, QSizeF workspace);
// p relative to the body's top-left corner. The 22–25 % and 75–78 % rings give nothing; corners belong to
// the top and bottom zones.
std::optional<DockSplitDir> splitZoneAt(QPointF p, QSizeF body);

// The place a tab dropped (or shown) at x in a strip of n tabs takes, kept within 0 … last.
int dockTabIndexAt(double stripX, int last);

// A tab group found under the pointer; the id points into the geometry it was found in.
struct DockLeafHit {
    ProfessionalDockSlot slot = ProfessionalDockSlot::left;
    const std::string* leafId = nullptr;
    QRectF leaf;
};

struct DockSplitHit {
    DockSplitDir dir = DockSplitDir::center;
    DockLeafHit leaf;
};

std::optional<DockLeafHit> dockStripAt(const DockGeometry& geometry, QPointF p);
std::optional<DockSplitHit> dockSplitAt(const DockGeometry& geometry, QPointF p);
// The rectangle the geometry gives a tab group, if it is laid out.
std::optional<QRectF> dockLeafRect(const DockGeometry& geometry, const std::string& leafId);

} // namespace vel
