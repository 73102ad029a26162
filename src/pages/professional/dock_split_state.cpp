/*
 * Converts dock slots and axes to their text names, and slot names back to slots.
 */
#include "pages/professional/dock_split_state.h"

namespace vel {

const char* dockSlotName(ProfessionalDockSlot slot)
{
    switch (slot) {
    case ProfessionalDockSlot::left:
        return "left";
    case ProfessionalDockSlot::right:
        return "right";
    case ProfessionalDockSlot::bottom:
        return "bottom";
    }
    // Only a value outside the enumerators gets here, and it reads as left.
    return "left";
}

std::optional<ProfessionalDockSlot> dockSlotNamed(std::string_view name)
{
    // The match is exact and case-sensitive; an unknown name gives no slot.
    for (const ProfessionalDockSlot slot : kProfessionalDockSlots)
        if (name == dockSlotName(slot))
            return slot;
    return std::nullopt;
}

const char* dockAxisName(DockAxis axis) { return axis == DockAxis::horizontal ? "horizontal" : "vertical"; }

} // namespace vel
