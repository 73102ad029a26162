// The window manager's operations on a floating window's rectangle.

#include "pages/professional/professional_window_manager.h"

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

Point clampOffset(std::optional<PanelSize> bounds, Point offset, PanelSize size)
{
    if (!bounds)
        return offset;
    // A window that does not fit is pinned to the top or left edge.
    return {std::clamp(offset.x, 0.0, std::max(bounds->width - size.width, 0.0)),
            std::clamp(offset.y, 0.0, std::max(bounds->height - size.height, 0.0))};
}

bool movesLeft(FloatingResizeEdge e)
{
    return e == FloatingResizeEdge::left || e == FloatingResizeEdge::topLeft || e == FloatingResizeEdge::bottomLeft;
}
bool movesRight(FloatingResizeEdge e)
{
    return e == FloatingResizeEdge::right || e == FloatingResizeEdge::topRight || e == FloatingResizeEdge::bottomRight;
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

// One axis of a resize: the near side moves within 0 … far side − minimum with the far side fixed, or the
// far side moves and the extent stays at least the minimum, stopping at the workspace's edge.
void resizeAxis(double& start, double& extent, double delta, double minimum, double workspace, bool nearSide,
                bool farSide)
{
    if (nearSide) {
        const double farEdge = start + extent;
        // A far side closer to the origin than the minimum leaves no room to move in: the axis stays.
        if (farEdge - minimum >= 0.0) {
            start = std::clamp(start + delta, 0.0, farEdge - minimum);
            extent = farEdge - start;
        }
    } else if (farSide) {
        extent = std::max(extent + delta, minimum);
    }
    if (farSide)
        extent = std::clamp(extent, minimum, std::max(workspace - start, minimum));
}

bool finite(PanelSize s) { return std::isfinite(s.width) && std::isfinite(s.height); }

} // namespace

void ProfessionalWindowManager::moveFloatingPanelTo(std::string_view id, Point offset, std::optional<PanelSize> bounds)
{
    ProfessionalPanel* panel = findPanel(id);
    if (!panel || !panel->visible || !panel->isFloating || !offset.isFinite() || (bounds && !finite(*bounds)))
        return;
    const Point target = clampOffset(bounds, offset, panel->floatingSize);
    if (target == panel->floatingOffset)
        return;
    panel->floatingOffset = target;
    changed();
}

void ProfessionalWindowManager::moveFloatingPanelBy(std::string_view id, Point movement)
{
    const ProfessionalPanel* panel = findPanel(id);
    if (!panel || !panel->visible || !panel->isFloating)
        return;
    moveFloatingPanelTo(id, panel->floatingOffset + movement);
}

void ProfessionalWindowManager::resizeFloatingPanelBy(PanelSize workspace, Point movement, FloatingResizeEdge edge,
                                                      std::string_view id)
{
    ProfessionalPanel* panel = findPanel(id);
    if (!panel || !panel->visible || !panel->isFloating || !movement.isFinite() || !finite(workspace))
        return;
    Point offset = panel->floatingOffset;
    PanelSize size = panel->floatingSize;
    resizeAxis(offset.x, size.width, movement.x, kMinFloatingWidth, workspace.width, movesLeft(edge), movesRight(edge));
    resizeAxis(offset.y, size.height, movement.y, kMinFloatingHeight, workspace.height, movesTop(edge),
               movesBottom(edge));
    if ((offset == panel->floatingOffset && size == panel->floatingSize) || !offset.isFinite() || !finite(size))
        return;
    panel->floatingOffset = offset;
    panel->floatingSize = size;
    changed();
}

void ProfessionalWindowManager::clampFloatingPanelToBounds(std::string_view id, PanelSize workspace)
{
    const ProfessionalPanel* panel = findPanel(id);
    if (!panel || !panel->visible || !panel->isFloating)
        return;
    moveFloatingPanelTo(id, panel->floatingOffset, workspace);
    resizeFloatingPanelBy(workspace, {0.0, 0.0}, FloatingResizeEdge::bottomRight, id);
}

} // namespace vel
