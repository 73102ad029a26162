#pragma once

// Where the docking workspace puts its parts: a pure function of the dock sizes, the docks' tab groups and
// the workspace size, so the shell places its children by hand and the layout is tested without widgets.

#include "pages/professional/professional_window_manager.h"

#include <QRectF>
#include <QSizeF>
#include <string>
#include <string_view>

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace vel {

// Slot indices as the workspace walks them: left, right, bottom.
inline constexpr int kDockSlotCount = 3;

inline constexpr double kDockResizeStripThickness = 8;
inline constexpr double kLeafSplitterThickness = 4;
// A leaf splitter keeps each of its two groups at least this long.
inline constexpr double kLeafMinimumExtent = 80;

struct DockGeometryLeaf {
    std::string id;
    double flex = 1.0;
};

struct DockGeometrySlot {
    // The slot has tab groups to show (or is the slot a tab is being dragged out of).
    bool shown = false;
    // Shown only for a tab being dragged out: kept at zero size, without its divider.
    bool collapsed = false;
    // Groups side by side (true) or stacked (false).
    bool horizontal = false;
    std::vector<DockGeometryLeaf> leaves;
};

struct DockGeometryInput {
    QSizeF workspace;
    double leftWidth = 280;
    double rightWidth = 320;
    double bottomHeight = 220;
    std::array<DockGeometrySlot, kDockSlotCount> docks;
};

struct DockLeafSplitterRect {
    std::string beforeId;
    std::string afterId;
    QRectF rect;
    // The slot's full length along its axis, which a splitter drag measures against.
    double extent = 0;
    bool horizontal = false;
};

struct DockSlotRects {
    QRectF pane;
    std::optional<QRectF> divider;
    std::vector<std::pair<std::string, QRectF>> leaves;
    std::vector<DockLeafSplitterRect> splitters;
};

struct DockResizeStrip {
    int slot = 0;
    QRectF rect;
};

struct DockGeometry {
    QRectF canvas;
    std::array<std::optional<DockSlotRects>, kDockSlotCount> docks;
    std::vector<DockResizeStrip> strips;
};

DockGeometry computeDockGeometry(const DockGeometryInput& input);

// A group's integer share of its slot: flex in thousandths, kept within 1 … 999999 (NaN counts as 1).
int dockFlexFactor(double flex);

// The two flexes after a splitter between groups of flex a and b is dragged by delta along a slot of the
// given extent; the pair's total is kept and each group keeps 80 px. Nothing when the slot is too short.
std::optional<std::pair<double, double>> draggedLeafFlex(double a, double b, double delta, double extent);

// Filters the resize steps of floating windows so that an edge dragged past the window's minimum size stays
// put until the pointer comes back to where the minimum was reached. Overflows are per window and axis.
class FloatingResizeHysteresis {
public:
    // The step to apply to a window of the given size.
    QPointF filter(std::string_view panelId, QSizeF size, QPointF delta, FloatingResizeEdge edge);
    void clear(std::string_view panelId);
    double overflowX(std::string_view panelId) const;
    double overflowY(std::string_view panelId) const;

private:
    std::map<std::string, double, std::less<>> overflowX_;
    std::map<std::string, double, std::less<>> overflowY_;
};

} // namespace vel
