#include "platform/ui/frameless_window_host.h"

#include <QCloseEvent>
#include <QEvent>
#include <QWindowStateChangeEvent>

#include <cmath>
#include <stdexcept>

namespace vel {

FramelessWindowHost::FramelessWindowHost(QWidget* window, Scheduler& scheduler)
    : window_(window)
    , debouncer_(scheduler, [this](WindowEvent event) { deliver(event); })
{
    window_->setWindowFlag(Qt::FramelessWindowHint, true);
    window_->installEventFilter(this);
}

FramelessWindowHost::~FramelessWindowHost()
{
    if (window_)
        window_->removeEventFilter(this);
}

QWidget& FramelessWindowHost::widget() const
{
    if (!window_)
        throw std::runtime_error("the window is gone");
    return *window_;
}

bool FramelessWindowHost::isMaximized() const { return widget().windowState().testFlag(Qt::WindowMaximized); }

bool FramelessWindowHost::isFullScreen() const { return widget().windowState().testFlag(Qt::WindowFullScreen); }

WindowBounds FramelessWindowHost::bounds() const
{
    const QRect g = widget().geometry();
    return {double(g.left()), double(g.top()), double(g.width()), double(g.height())};
}

void FramelessWindowHost::setBounds(const WindowBounds& b)
{
    if (!windowCanTake(b))
        throw std::runtime_error("window bounds out of range");
    widget().setGeometry(int(std::lround(b.left)), int(std::lround(b.top)), int(std::lround(b.width)),
                         int(std::lround(b.height)));
}

// Window states set before the first show are applied by show().
void FramelessWindowHost::enterFullScreen() { widget().setWindowState(widget().windowState() | Qt::WindowFullScreen); }

void FramelessWindowHost::maximize() { widget().setWindowState(widget().windowState() | Qt::WindowMaximized); }

void FramelessWindowHost::show() { widget().show(); }

void FramelessWindowHost::focus()
{
    widget().raise();
    widget().activateWindow();
}

void FramelessWindowHost::destroy()
{
    destroying_ = true;
    widget().close();
}

Subscription FramelessWindowHost::addListener(std::function<void(WindowEvent)> listener)
{
    return listeners_.addListener([this, listener = std::move(listener)] { listener(pending_); });
}

void FramelessWindowHost::setCloseIntercepted(bool intercepted) { closeIntercepted_ = intercepted; }

void FramelessWindowHost::deliver(WindowEvent event)
{
    pending_ = event;
    listeners_.notifyListeners();
}

bool FramelessWindowHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Move:
        debouncer_.moved();
        break;
    case QEvent::Resize:
        debouncer_.resized();
        break;
    case QEvent::WindowActivate:
        deliver(WindowEvent::Focused);
        break;
    case QEvent::WindowDeactivate:
        deliver(WindowEvent::Blurred);
        break;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const Qt::WindowStates now = window_->windowState();
        const auto changed = [&](Qt::WindowState flag) { return before.testFlag(flag) != now.testFlag(flag); };
        if (changed(Qt::WindowMinimized))
            deliver(now.testFlag(Qt::WindowMinimized) ? WindowEvent::Minimized : WindowEvent::Restored);
        if (changed(Qt::WindowFullScreen))
            deliver(now.testFlag(Qt::WindowFullScreen) ? WindowEvent::EnteredFullScreen : WindowEvent::LeftFullScreen);
        if (changed(Qt::WindowMaximized))
            deliver(now.testFlag(Qt::WindowMaximized) ? WindowEvent::Maximized : WindowEvent::Unmaximized);
        break;
    }
    case QEvent::Close:
        if (closeIntercepted_ && !destroying_) {
            event->ignore();
            deliver(WindowEvent::CloseRequested);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace vel
