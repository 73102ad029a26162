/*
 * Puts a QGraphicsOpacityEffect on a wrapper that its child fills, and computes the effect's
 * gradient mask afresh at each resize because the faded fraction depends on the height.
 */
#include "strale_ui/scroll_edge_fade.h"

#include "strale_ui/button.h"

#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QResizeEvent>

#include <algorithm>

namespace vel {

ScrollEdgeFade::ScrollEdgeFade(QWidget* child, double fadeExtent, QWidget* parent)
    : QWidget(parent), fadeExtent_(fadeExtent)
{
    // The effect draws the widget and its children offscreen and keeps the mask's alpha of each pixel.
    auto* effect = new QGraphicsOpacityEffect(this);
    // Full opacity leaves the fading to the mask alone; the effect's own default is 0.7.
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    setChild(child);
    updateMask();
}

void ScrollEdgeFade::setChild(QWidget* child)
{
    if (replaceFillingChild(this, child_, child))
        updateGeometry();
}

double ScrollEdgeFade::fadeFraction() const
{
    const int h = height();
    // With an extent of 6, a height of 40 gives 0.15 and a height of 8 gives 0.75, cut to 0.5 so
    // that the two fades meet in the middle without crossing.
    return h > 0 ? std::clamp(fadeExtent_ / h, 0.0, 0.5) : 0.0;
}

QSize ScrollEdgeFade::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize(0, 0);
}

QSize ScrollEdgeFade::minimumSizeHint() const
{
    return child_ ? child_->minimumSizeHint() : QSize(0, 0);
}

void ScrollEdgeFade::resizeEvent(QResizeEvent* event)
{
    if (child_)
        child_->setGeometry(QRect(QPoint(), event->size()));
    updateMask();
}

void ScrollEdgeFade::updateMask()
{
    const double f = fadeFraction();
    QLinearGradient gradient(0.0, 0.0, 0.0, std::max(1, height()));
    gradient.setColorAt(0.0, QColor(255, 255, 255, 0));
    gradient.setColorAt(f, QColor(255, 255, 255, 255));
    gradient.setColorAt(1.0 - f, QColor(255, 255, 255, 255));
    gradient.setColorAt(1.0, QColor(255, 255, 255, 0));
    // The cast relies on the constructor's effect staying installed on this widget.
    static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->setOpacityMask(QBrush(gradient));
}

} // namespace vel
