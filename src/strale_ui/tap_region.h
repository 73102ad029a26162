#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vel {

// Any address that names a group; widgets of one menu bar and its open menus share one.
using TapRegionGroupId = const void*;

// Marks a widget (and everything on it) as part of a group. A press anywhere outside every widget of the
// group calls each of the group's onTapOutside callbacks, once per press. A child of the widget: it
// leaves the group with it. One application event filter serves every region.
class TapRegion : public QObject {
    Q_OBJECT
public:
    TapRegion(QWidget* widget, TapRegionGroupId group, std::function<void()> onTapOutside = {});
    ~TapRegion() override;

    QWidget* widget() const { return widget_; }
    TapRegionGroupId group() const { return group_; }

private:
    friend class TapRegionFilter;
    QPointer<QWidget> widget_;
    TapRegionGroupId group_;
    std::function<void()> onTapOutside_;
};

} // namespace vel
