#pragma once

// The one desktop window, as the program's own persistence and close handling see it. The real
// host is the frameless Qt main window (platform/ui); tests use FakeWindowHost.

#include "core/change_notifier.h"
#include "core/window_bounds.h"

#include <QtCore/qnamespace.h>

#include <functional>

namespace vel {

// What a window listener hears. Move and resize arrive only once they have ended.
enum class WindowEvent {
    MoveEnded,
    ResizeEnded,
    Maximized,
    Unmaximized,
    EnteredFullScreen,
    LeftFullScreen,
    CloseRequested, // only while closing is intercepted
    Focused,
    Blurred,
    Minimized,
    Restored,
};

// Operations may throw std::runtime_error when the window manager refuses them.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual bool isMaximized() const = 0;
    virtual bool isFullScreen() const = 0;
    virtual WindowBounds bounds() const = 0;
    virtual void setBounds(const WindowBounds& bounds) = 0;
    virtual void enterFullScreen() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void minimize() = 0;
    // Shows the window, restoring it when minimised.
    virtual void show() = 0;
    virtual void focus() = 0;
    // Closes the window for good, without asking anyone.
    virtual void destroy() = 0;
    // Asks to close, as the system's close button would: while intercepted this only produces
    // WindowEvent::CloseRequested.
    virtual void requestClose() = 0;
    // The window follows the pointer until the button that is down now is released (the system's own
    // move where the window manager offers one).
    virtual void startMove() = 0;
    // The given edges follow the pointer until the button is released.
    virtual void startResize(Qt::Edges edges) = 0;

    [[nodiscard]] virtual Subscription addListener(std::function<void(WindowEvent)> listener) = 0;
    // While set, a close request only produces WindowEvent::CloseRequested.
    virtual void setCloseIntercepted(bool intercepted) = 0;
};

} // namespace vel
