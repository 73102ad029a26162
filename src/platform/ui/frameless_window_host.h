#pragma once

#include "platform/window_host.h"
#include "platform/window_motion_debouncer.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace vel {

class WindowPointerFollow;

// The program's main window as a WindowHost: frameless (the program draws its own title bar), move
// and resize ends found by debouncing Qt's step events, close requests intercepted on demand. With the
// system frame gone, a press within kResizeEdge pixels of a window edge resizes it (not while maximised
// or in full screen), and where the window manager offers no system move or resize (no window manager
// at all, as under a bare X server) the window follows the pointer itself until the button is released.
class FramelessWindowHost : public QObject, public WindowHost {
    Q_OBJECT
public:
    static constexpr int kResizeEdge = 6;

    // Without ownFrame the window keeps the system's frame and its edges (a window the platform did not
    // hand over, as in tests): no flags change and no edge zones are added.
    explicit FramelessWindowHost(QWidget* window, Scheduler& scheduler = qtScheduler(), bool ownFrame = true);
    ~FramelessWindowHost() override;

    QWidget* window() const { return window_; }

    bool isMaximized() const override;
    bool isFullScreen() const override;
    WindowBounds bounds() const override;
    void setBounds(const WindowBounds& bounds) override;
    void enterFullScreen() override;
    void maximize() override;
    void unmaximize() override;
    void minimize() override;
    void show() override;
    void focus() override;
    void destroy() override;
    void requestClose() override;
    void startMove() override;
    void startResize(Qt::Edges edges) override;
    Subscription addListener(std::function<void(WindowEvent)> listener) override;
    void setCloseIntercepted(bool intercepted) override;

    // The edges whose resize zone holds a point of the window (none while maximised or in full screen).
    Qt::Edges resizeEdgesAt(QPointF windowPoint) const;
    // The window is following the pointer (no system move or resize was available).
    bool followingPointer() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliver(WindowEvent event);
    QWidget& widget() const;
    void watchHandle();
    bool filterHandleEvent(QEvent* event);
    void showEdgeCursor(Qt::Edges edges);
    void follow(Qt::Edges edges);

    struct Listeners : ChangeNotifier {
        using ChangeNotifier::notifyListeners;
    };
    QPointer<QWidget> window_;
    WindowMotionDebouncer debouncer_;
    Listeners listeners_;
    WindowEvent pending_ = WindowEvent::Focused;
    bool closeIntercepted_ = false;
    bool destroying_ = false;
    bool ownFrame_;
    QPointer<QWindow> handle_;
    // Where the pointer was last seen over the window, in screen coordinates.
    std::optional<QPointF> lastPointer_;
    bool edgeCursorShown_ = false;
    QPointer<WindowPointerFollow> follow_;
};

} // namespace vel
