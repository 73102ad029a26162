/*
 * Sizes a scroll area to its content up to a limit. The fixed vertical policy makes layouts take
 * sizeHint() as the height, and the event filter has that hint read again whenever the content's
 * layout changes.
 */
#include "strale_ui/bounded_scroll_area.h"

#include <QEvent>

#include <algorithm>

namespace vel {

BoundedScrollArea::BoundedScrollArea(QWidget* content, int maxHeight, QWidget* parent)
    : QScrollArea(parent), maxHeight_(maxHeight)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWidget(content);
    // setWidget gives the content a fill of its own.
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
}

QSize BoundedScrollArea::sizeHint() const
{
    const QSize inner = widget() ? widget()->sizeHint() : QSize();
    // With a limit of 300, content 120 tall gives 120 and content 500 tall gives 300 and scrolls.
    return {inner.width(), std::min(inner.height(), maxHeight_)};
}

bool BoundedScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace vel
