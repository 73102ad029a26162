/*
 * Measures a run of child widgets along one axis and places them from that same measure.
 * sizeHint() and relayout() bound each child's hint in the same way and skip hidden or destroyed
 * children, so a change to one has to be made in the other, or the alignment offset no longer fits
 * the run. A layout request from a child is passed upwards, so an enclosing layout asks for the
 * size again.
 */
#include "editor_shared/line_box.h"

#include "strale_ui/surface.h"

#include <QEvent>

#include <cmath>

namespace vel {

LineBox::LineBox(Qt::Orientation axis, std::vector<QWidget*> children, double gap, Cross cross, QWidget* parent)
    : KitWidget(parent), axis_(axis), gap_(gap), cross_(cross)
{
    for (QWidget* child : children)
        append(child);
}

void LineBox::append(QWidget* child)
{
    if (!child)
        return;
    children_.emplace_back(child);
    adoptChild(this, child);
    updateGeometry();
    rebuild();
}

QSize LineBox::sizeHint() const
{
    const bool row = axis_ == Qt::Horizontal;
    int along = 0, across = 0, shown = 0;
    for (const auto& child : children_) {
        if (!child || child->isHidden())
            continue;
        // The maximum is applied last, so it wins over a larger minimum.
        const QSize hint = child->sizeHint().expandedTo(child->minimumSize()).boundedTo(child->maximumSize());
        along += row ? hint.width() : hint.height();
        across = std::max(across, row ? hint.height() : hint.width());
        ++shown;
    }
    // Gaps count between shown children only: three of them at a gap of 2.5 add 5, one or none
    // adds nothing.
    if (shown > 1)
        along += static_cast<int>(std::lround(gap_ * (shown - 1)));
    return row ? QSize(along, across) : QSize(across, along);
}

bool LineBox::event(QEvent* event)
{
    // A child asking for another size changes this box's size too: tell the parent.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return KitWidget::event(event);
}

void LineBox::relayout()
{
    const bool row = axis_ == Qt::Horizontal;
    const QSize total = sizeHint();
    const int length = row ? width() : height();
    const int thickness = row ? height() : width();
    const int used = row ? total.width() : total.height();
    const Qt::Alignment startFlags = row ? Qt::AlignLeft : Qt::AlignTop;
    const Qt::Alignment endFlags = row ? Qt::AlignRight : Qt::AlignBottom;
    const Qt::Alignment centreFlags = row ? Qt::AlignHCenter : Qt::AlignVCenter;
    // A run longer than the box gives a negative start here: length 80 and used 100 give -20 at
    // the end and -10 centred.
    int pos = 0;
    if (mainAlignment_ & endFlags)
        pos = length - used;
    else if (mainAlignment_ & centreFlags)
        pos = (length - used) / 2;
    (void)startFlags;
    // The position is summed unrounded and rounded per child, so rounding errors do not pile up:
    // children 10 long with a gap of 2.5 start at 0, 13 (from 12.5) and 25.
    double exact = pos;
    for (const auto& child : children_) {
        if (!child || child->isHidden())
            continue;
        const QSize hint = child->sizeHint().expandedTo(child->minimumSize()).boundedTo(child->maximumSize());
        const int along = row ? hint.width() : hint.height();
        int across = row ? hint.height() : hint.width();
        int offset = 0;
        switch (cross_) {
        case Cross::start: break;
        case Cross::center: offset = (thickness - across) / 2; break;
        case Cross::end: offset = thickness - across; break;
        case Cross::stretch: across = thickness; break;
        }
        const int at = static_cast<int>(std::lround(exact));
        child->setGeometry(row ? QRect(at, offset, along, across) : QRect(offset, at, across, along));
        exact += along + gap_;
    }
}

} // namespace vel
