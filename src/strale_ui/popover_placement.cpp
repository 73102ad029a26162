/*
 * Chooses the side of an anchor a popover opens on, the corners that meet and the room left there,
 * after shifting the anchor to the overlay's origin.
 */
#include "strale_ui/popover_placement.h"

#include <algorithm>

namespace vel {

PopoverPlacement resolvePopoverPlacement(const QRectF& overlay, QSizeF popover, const QRectF& anchor, double gap,
                                         PopoverAxis axis)
{
    constexpr double m = 8.0;
    const double W = overlay.width();
    const double H = overlay.height();
    const double ax = anchor.x() - overlay.x();
    const double ay = anchor.y() - overlay.y();
    const double aw = anchor.width();
    const double ah = anchor.height();
    const double above = ay;
    const double below = H - ay - ah;
    const double left = ax;
    const double right = W - ax - aw;

    PopoverPlacement p;
    if (axis == PopoverAxis::vertical) {
        // With H 600, ay 500 and ah 20, below is 80 and above 500. A popover 200 high with gap 4
        // needs 212, so it opens upwards with maxExtent 500 - 4 - 8 = 488.
        p.opensDown = below >= popover.height() + gap + m || below >= above;
        p.opensRight = W - ax >= popover.width() + m || W - ax >= ax + aw;
        p.maxExtent = (p.opensDown ? below : above) - gap - m;
        p.targetAnchor = {p.opensRight ? -1.0 : 1.0, p.opensDown ? 1.0 : -1.0};
        p.followerAnchor = {p.opensRight ? -1.0 : 1.0, p.opensDown ? -1.0 : 1.0};
        p.offset = {0.0, p.opensDown ? gap : -gap};
    } else {
        p.opensRight = right >= popover.width() + gap + m || right >= left;
        p.opensDown = H - ay >= popover.height() + m || below >= above;
        // Beside the anchor the popover lines up with its top or bottom edge, so the anchor's
        // height counts as room.
        p.maxExtent = (p.opensDown ? H - ay : ay + ah) - m;
        p.targetAnchor = {p.opensRight ? 1.0 : -1.0, p.opensDown ? -1.0 : 1.0};
        p.followerAnchor = {p.opensRight ? -1.0 : 1.0, p.opensDown ? -1.0 : 1.0};
        p.offset = {p.opensRight ? gap : -gap, 0.0};
    }
    p.maxExtent = std::max(0.0, p.maxExtent);
    return p;
}

} // namespace vel
