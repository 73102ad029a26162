#pragma once

#include "provider/theme_data.h"

#include <QWidget>

namespace vel {

// Base of the kit's composite widgets: they place their children themselves, from the theme and their
// state as they are now, whenever anything they depend on may have changed (a resize, a child's new size
// hint, a theme or inherited-style change).
class KitWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    // Places the children for the current size; the default does nothing.
    virtual void relayout() {}
    // Lays out again and repaints; for state changes that move children.
    void rebuild();

    const ThemeData& theme() const;
    const ThemeData* maybeTheme() const;
    Argb colour(ColourRole role) const { return theme().colourScheme()[role]; }

    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace vel
