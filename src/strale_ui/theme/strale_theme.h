#pragma once

#include "provider/theme_data.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace vel {

// Publishes a ThemeData to every widget below it. Widgets read it with of() whenever they lay out or
// paint and never keep it, so replacing the data restyles everything below.
class StraleTheme final : public QWidget {
    Q_OBJECT
public:
    explicit StraleTheme(std::shared_ptr<const ThemeData> data, QWidget* parent = nullptr);

    const std::shared_ptr<const ThemeData>& data() const { return data_; }
    // Every widget below (down to a nested theme, which publishes its own data) gets one theme-change
    // event followed by updateGeometry() and update(), even when the new data equals the old.
    void setData(std::shared_ptr<const ThemeData> data);

    // The one child, laid out to fill the theme.
    void setChild(QWidget* child);
    QWidget* child() const { return child_; }

    // The data of the nearest theme at or above the widget. of() throws std::logic_error without one: every
    // page is below the application's theme, so that is a programming error.
    static const ThemeData& of(const QWidget* widget);
    static const ThemeData* maybeOf(const QWidget* widget);
    // The shared data itself, for content that carries the theme it was opened under into the overlay.
    static std::shared_ptr<const ThemeData> sharedOf(const QWidget* widget);
    static StraleTheme* scopeOf(const QWidget* widget);

    // The event a theme change sends to each widget below.
    static QEvent::Type changeEventType();
    // The event sent to each widget below one whose inherited styles or scope state changed.
    static QEvent::Type inheritedChangeEventType();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<const ThemeData> data_;
    QPointer<QWidget> child_;
};

// Sends every widget below root (root excluded; nested themes and what is below them skipped) the event,
// then updateGeometry() and update(). Used by the theme, the inherited styles and scopes such as the rail.
void restyleDescendants(QWidget* root, QEvent::Type type);

} // namespace vel
