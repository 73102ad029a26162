#pragma once

#include "core/change_notifier.h"
#include "strale_ui/app_menu.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace vel {

// Holds the native menus the in-window bar last converted; made empty at start-up, lives for the run.
class AppMenuNotifier : public ChangeNotifier {
public:
    const std::vector<NativeMenu>& menus() const { return menus_; }
    // Stores the list and notifies, also when it equals the old one.
    void update(std::vector<NativeMenu> menus);

private:
    std::vector<NativeMenu> menus_;
};

// Wraps the whole application and tracks the notifier's menus. This platform has no native menu bar,
// so the menus go nowhere (a null sink) and the child is shown unchanged.
class PlatformMenuHost : public QWidget {
    Q_OBJECT
public:
    PlatformMenuHost(AppMenuNotifier* notifier, QWidget* child, QWidget* parent = nullptr);

    void setNotifier(AppMenuNotifier* notifier);
    AppMenuNotifier* notifier() const { return notifier_; }
    // The menus taken from the notifier last.
    const std::vector<NativeMenu>& menus() const { return menus_; }
    QWidget* child() const { return child_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AppMenuNotifier* notifier_ = nullptr;
    Subscription listener_;
    std::vector<NativeMenu> menus_;
    QPointer<QWidget> child_;
};

} // namespace vel
