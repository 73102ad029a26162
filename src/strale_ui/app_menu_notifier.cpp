/*
 * Passes native menus from the notifier to a host widget, which keeps its own copy and otherwise
 * just gives its child its whole area and size hints.
 */
#include "strale_ui/app_menu_notifier.h"

#include <QResizeEvent>

namespace vel {

void AppMenuNotifier::update(std::vector<NativeMenu> menus)
{
    menus_ = std::move(menus);
    notifyListeners();
}

PlatformMenuHost::PlatformMenuHost(AppMenuNotifier* notifier, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child)
{
    if (child) {
        child->setParent(this);
        // Changing the parent hides a widget, so it has to be shown again.
        child->show();
    }
    setNotifier(notifier);
}

void PlatformMenuHost::setNotifier(AppMenuNotifier* notifier)
{
    if (notifier == notifier_ && listener_.active())
        return;
    // The old subscription goes first because its callback reads notifier_, which is about to
    // point elsewhere or be null.
    listener_.reset();
    notifier_ = notifier;
    menus_ = notifier ? notifier->menus() : std::vector<NativeMenu>{};
    if (notifier)
        listener_ = notifier->addListener([this] { menus_ = notifier_->menus(); });
}

QSize PlatformMenuHost::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize(0, 0);
}

QSize PlatformMenuHost::minimumSizeHint() const
{
    return child_ ? child_->minimumSizeHint() : QSize(0, 0);
}

void PlatformMenuHost::resizeEvent(QResizeEvent* event)
{
    if (child_)
        child_->setGeometry(QRect(QPoint(), event->size()));
}

} // namespace vel
