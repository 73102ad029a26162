#pragma once

// The values of the professional layout's dock model: the three slots around the canvas, and the flat
// row or column of tab groups that each slot holds.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

// Walked in this order wherever the workspace walks the slots.
enum class ProfessionalDockSlot { left, right, bottom };
inline constexpr std::array<ProfessionalDockSlot, 3> kProfessionalDockSlots{
    ProfessionalDockSlot::left, ProfessionalDockSlot::right, ProfessionalDockSlot::bottom};

// "left", "right", "bottom": the names the layout record stores.
const char* dockSlotName(ProfessionalDockSlot slot);
std::optional<ProfessionalDockSlot> dockSlotNamed(std::string_view name);

// vertical: a slot's tab groups are stacked top to bottom; horizontal: side by side.
enum class DockAxis { vertical, horizontal };
const char* dockAxisName(DockAxis axis);

// One tab group of a slot.
struct DockLeafState {
    std::string id;
    // In tab order; never empty while the group is in a layout.
    std::vector<std::string> panelIds;
    // The selected tab; it may name no tab of the group (a view then selects the first).
    std::optional<std::string> activePanelId;
    // Share of the slot along its axis, relative to the other groups'.
    double flex = 1.0;

    friend bool operator==(const DockLeafState&, const DockLeafState&) = default;
};

// The layout of one slot: one axis for all of its groups, the groups in order along it.
struct DockSplitState {
    DockAxis axis = DockAxis::vertical;
    std::vector<DockLeafState> children;

    friend bool operator==(const DockSplitState&, const DockSplitState&) = default;
};

// The slots that hold tab groups, in the order they came to hold them (the record keeps that order).
using DockSlotLayouts = std::vector<std::pair<ProfessionalDockSlot, DockSplitState>>;

// Logical pixels.
struct PanelSize {
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const PanelSize&, const PanelSize&) = default;
};

} // namespace vel
