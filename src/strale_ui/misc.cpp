#include "strale_ui/misc.h"

#include "core/debug_log.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QEvent>
#include <QPainter>

#include <cmath>

namespace vel {

namespace {

QLayout* layoutHolding(QLayout* layout, const QWidget* widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget)
            return layout;
        if (QLayout* inner = item->layout())
            if (QLayout* found = layoutHolding(inner, widget))
                return found;
    }
    return nullptr;
}

Argb dividerColour(const QWidget* widget, std::optional<Argb> colour)
{
    if (colour)
        return *colour;
    const ThemeData* theme = StraleTheme::maybeOf(widget);
    return theme ? theme->colourScheme()[ColourRole::divider] : 0x1F000000;
}

} // namespace

Gap::Gap(double extent, QWidget* parent) : QWidget(parent), extent_(extent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Gap::setExtent(double extent)
{
    if (extent == extent_)
        return;
    extent_ = extent;
    updateGeometry();
}

std::optional<Qt::Orientation> Gap::direction() const
{
    const QWidget* parent = parentWidget();
    if (parent && parent->layout())
        if (const auto* box = qobject_cast<const QBoxLayout*>(layoutHolding(parent->layout(), this))) {
            const auto d = box->direction();
            return d == QBoxLayout::LeftToRight || d == QBoxLayout::RightToLeft ? Qt::Horizontal : Qt::Vertical;
        }
    for (const QWidget* w = parent; w; w = w->parentWidget())
        if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(w)) {
            // A scroll area that cannot scroll vertically scrolls across.
            const bool across = scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                                scroll->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            return across ? Qt::Horizontal : Qt::Vertical;
        }
    return std::nullopt;
}

QSize Gap::sizeHint() const
{
    const int length = static_cast<int>(std::lround(extent_));
    const auto axis = direction();
    if (!axis) {
        if (!failureLogged_ && parentWidget())
            debugLog("Gap: a gap must be placed directly inside a row or column or must have a fallback direction");
        failureLogged_ = parentWidget() != nullptr;
        return {0, 0};
    }
    return *axis == Qt::Horizontal ? QSize(length, 0) : QSize(0, length);
}

void Gap::applyDirection()
{
    const auto axis = direction();
    if (axis == appliedDirection_)
        return;
    appliedDirection_ = axis;
    // Fixed along the axis; across it, as long or short as the row or column makes it.
    if (!axis)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    else if (*axis == Qt::Horizontal)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    else
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool Gap::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::ParentChange:
    case QEvent::Show:
        applyDirection();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

Divider::Divider(QWidget* parent, std::optional<Argb> colour, double height)
    : QWidget(parent), colour_(colour), height_(height)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::setColour(std::optional<Argb> colour)
{
    colour_ = colour;
    update();
}

QSize Divider::sizeHint() const
{
    return {0, static_cast<int>(std::lround(height_))};
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0.0, height() / 2.0 - 0.5, width(), 1.0), toQColor(dividerColour(this, colour_)));
}

VerticalDivider::VerticalDivider(QWidget* parent, std::optional<Argb> colour) : QWidget(parent), colour_(colour)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void VerticalDivider::setColour(std::optional<Argb> colour)
{
    colour_ = colour;
    update();
}

void VerticalDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(width() / 2.0 - 0.5, 0.0, 1.0, height()), toQColor(dividerColour(this, colour_)));
}

} // namespace vel
