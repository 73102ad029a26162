#pragma once

#include "strale_ui/alignment.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace vel {

// Whether a popover opens below or above its anchor (vertical) or beside it (horizontal).
enum class PopoverAxis { vertical, horizontal };

struct PopoverPlacement {
    // The corner of the anchor the popover is attached to, and the popover's corner placed on it.
    Alignment targetAnchor;
    Alignment followerAnchor;
    // Moves the popover away from the anchor by the gap.
    QPointF offset;
    // Room along the opening direction; never negative.
    double maxExtent = 0.0;
    bool opensDown = true;
    bool opensRight = true;
};

// Chooses the side with room for the popover (or the roomier side), with an 8-px margin to the
// overlay's edges. Boxes are in the overlay's coordinates.
PopoverPlacement resolvePopoverPlacement(const QRectF& overlay, QSizeF popover, const QRectF& anchor, double gap,
                                         PopoverAxis axis = PopoverAxis::vertical);

} // namespace vel
