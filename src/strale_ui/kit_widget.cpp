/*
 * Funnels resizes, layout requests, polishing and theme changes into the virtual relayout(), so a
 * subclass places its children in one function whatever set off the change.
 */
#include "strale_ui/kit_widget.h"

#include "strale_ui/theme/strale_theme.h"

#include <QEvent>

namespace vel {

void KitWidget::rebuild()
{
    updateGeometry();
    relayout();
    update();
}

const ThemeData& KitWidget::theme() const
{
    return StraleTheme::of(this);
}

const ThemeData* KitWidget::maybeTheme() const
{
    return StraleTheme::maybeOf(this);
}

bool KitWidget::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    const QEvent::Type type = event->type();
    // Moved under other ancestors: what this widget and everything below it inherit may have changed.
    if (type == QEvent::ParentChange) {
        // The size hint may depend on the inherited theme, so the new parent's layout has to ask
        // for it again.
        updateGeometry();
        restyleDescendants(this, StraleTheme::inheritedChangeEventType());
    }
    if (type == QEvent::LayoutRequest || type == QEvent::Polish || type == StraleTheme::changeEventType() ||
        type == StraleTheme::inheritedChangeEventType())
        relayout();
    return handled;
}

void KitWidget::resizeEvent(QResizeEvent*)
{
    relayout();
}

} // namespace vel
