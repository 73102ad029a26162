/*
 * Drives a top-level widget as a window host: calls become widget operations, and the widget's
 * events become WindowEvent notifications through deliver(). One event filter serves two objects,
 * the widget for state, motion and close, and its native QWindow for the edge zones, which exist
 * only with ownFrame. Moves and resizes are offered to the window manager first; if it declines,
 * WindowPointerFollow tracks the mouse through an application-wide filter and deletes itself at
 * the end of the drag. The last pointer position seen on the native window is the anchor for that
 * drag.
 */
#include "platform/ui/frameless_window_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vel {

// Moves the window, or the given edges of it, with the pointer until the left button is released. Every
// step sets the geometry from the one at the start, so an event seen twice (once per receiver it
// propagates to) changes nothing.
class WindowPointerFollow : public QObject {
public:
    WindowPointerFollow(QWidget* window, Qt::Edges edges, std::optional<QPointF> anchor)
        : window_(window), edges_(edges), start_(window->geometry()), anchor_(anchor)
    {
        // Installed on the application, since the pointer may be over any widget of the program
        // during the drag.
        qApp->installEventFilter(this);
    }
    ~WindowPointerFollow() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A move without the left button also ends the drag, which covers a release that was not
        // seen here.
        if (type == QEvent::MouseButtonRelease || !mouse->buttons().testFlag(Qt::LeftButton)) {
            finish();
            return false;
        }
        // Without a known starting point the first move supplies it, so the window does not jump.
        if (!anchor_) {
            anchor_ = mouse->globalPosition();
            return false;
        }
        const QPoint delta = (mouse->globalPosition() - *anchor_).toPoint();
        if (window_)
            window_->setGeometry(edges_ ? resized(delta) : start_.translated(delta));
        return false;
    }

private:
    QRect resized(QPoint delta) const
    {
        // The limit is the larger of the widget's own minimum and the constants, taken separately
        // for width and height.
        const QSize least = window_->minimumSize().expandedTo(QSize(kLeastWidth, kLeastHeight));
        QRect r = start_;
        // The opposite edge stays put, and QRect::right() is left + width - 1. For a start at left
        // 100, width 800, right() is 899; with a least width of 320 the left edge stops at 899 + 1
        // - 320 = 580, which leaves exactly 320 pixels. The right edge likewise stops at 100 + 320
        // - 1 = 419.
        if (edges_.testFlag(Qt::LeftEdge))
            r.setLeft(std::min(start_.left() + delta.x(), start_.right() + 1 - least.width()));
        if (edges_.testFlag(Qt::RightEdge))
            r.setRight(std::max(start_.right() + delta.x(), start_.left() + least.width() - 1));
        if (edges_.testFlag(Qt::TopEdge))
            r.setTop(std::min(start_.top() + delta.y(), start_.bottom() + 1 - least.height()));
        if (edges_.testFlag(Qt::BottomEdge))
            r.setBottom(std::max(start_.bottom() + delta.y(), start_.top() + least.height() - 1));
        return r;
    }
    void finish()
    {
        // Deletion waits for the event loop, so the filter comes off now to keep further events
        // from moving the window. The destructor's second removal is harmless.
        qApp->removeEventFilter(this);
        deleteLater();
    }

    static constexpr int kLeastWidth = 320;
    static constexpr int kLeastHeight = 200;
    QPointer<QWidget> window_;
    Qt::Edges edges_;
    QRect start_;
    std::optional<QPointF> anchor_;
};

FramelessWindowHost::FramelessWindowHost(QWidget* window, Scheduler& scheduler, bool ownFrame)
    : window_(window)
    , debouncer_(scheduler, [this](WindowEvent event) { deliver(event); })
    , ownFrame_(ownFrame)
{
    if (ownFrame_ && !window_->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        // Changing the flags of a shown window hides it.
        const bool shown = window_->isVisible();
        window_->setWindowFlag(Qt::FramelessWindowHint, true);
        if (shown)
            window_->show();
    }
    window_->installEventFilter(this);
    watchHandle();
}

FramelessWindowHost::~FramelessWindowHost()
{
    // A drag in progress ends with the host, and the override cursor is undone because it applies
    // to the whole application.
    delete follow_;
    showEdgeCursor({});
    if (handle_)
        handle_->removeEventFilter(this);
    if (window_)
        window_->removeEventFilter(this);
}

void FramelessWindowHost::watchHandle()
{
    // A widget may have no native window before it is shown, and may later get a different one, so
    // this runs again on Show and WinIdChange. The filter moves from the old handle to the new.
    QWindow* handle = window_ && ownFrame_ ? window_->windowHandle() : nullptr;
    if (!handle || handle == handle_)
        return;
    if (handle_)
        handle_->removeEventFilter(this);
    handle_ = handle;
    handle_->installEventFilter(this);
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
    // Checked before the values are rounded and narrowed to int; a rejected rectangle leaves the
    // window as it was.
    if (!windowCanTake(b))
        throw std::runtime_error("window bounds out of range");
    widget().setGeometry(int(std::lround(b.left)), int(std::lround(b.top)), int(std::lround(b.width)),
                         int(std::lround(b.height)));
}

// Window states set before the first show are applied by show().
void FramelessWindowHost::enterFullScreen() { widget().setWindowState(widget().windowState() | Qt::WindowFullScreen); }

void FramelessWindowHost::maximize() { widget().setWindowState(widget().windowState() | Qt::WindowMaximized); }

void FramelessWindowHost::unmaximize() { widget().setWindowState(widget().windowState() & ~Qt::WindowMaximized); }

void FramelessWindowHost::minimize() { widget().setWindowState(widget().windowState() | Qt::WindowMinimized); }

void FramelessWindowHost::show()
{
    // A minimised window comes back as it was (maximised or not).
    if (widget().isMinimized())
        widget().setWindowState(widget().windowState() & ~Qt::WindowMinimized);
    widget().show();
}

void FramelessWindowHost::focus()
{
    widget().raise();
    widget().activateWindow();
}

void FramelessWindowHost::destroy()
{
    // Set before close(), so that eventFilter() lets this close through even while closing is
    // intercepted. requestClose() leaves it unset and can be held back.
    destroying_ = true;
    widget().close();
}

void FramelessWindowHost::requestClose() { widget().close(); }

void FramelessWindowHost::startMove()
{
    QWidget& w = widget();
    if (QWindow* handle = w.windowHandle(); handle && handle->startSystemMove())
        return;
    // No edges means a move: the follower shifts the whole rectangle instead of resizing it.
    follow({});
}

void FramelessWindowHost::startResize(Qt::Edges edges)
{
    if (!edges)
        return;
    QWidget& w = widget();
    if (QWindow* handle = w.windowHandle(); handle && handle->startSystemResize(edges))
        return;
    follow(edges);
}

void FramelessWindowHost::follow(Qt::Edges edges)
{
    // At most one follower may act on the window, so an earlier one goes first. follow_ is a
    // QPointer and clears itself when the follower is deleted.
    delete follow_;
    follow_ = new WindowPointerFollow(window_, edges, lastPointer_);
}

bool FramelessWindowHost::followingPointer() const { return !follow_.isNull(); }

Qt::Edges FramelessWindowHost::resizeEdgesAt(QPointF p) const
{
    Qt::Edges edges;
    if (!window_ || window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return edges;
    const double w = window_->width(), h = window_->height();
    if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h)
        return edges;
    // With a width of 800 and a zone of 6, x from 0 up to but not including 6 is the left edge,
    // and from 794 up to 800 the right. The vertical test is separate, so a corner yields two
    // edges.
    if (p.x() < kResizeEdge)
        edges |= Qt::LeftEdge;
    else if (p.x() >= w - kResizeEdge)
        edges |= Qt::RightEdge;
    if (p.y() < kResizeEdge)
        edges |= Qt::TopEdge;
    else if (p.y() >= h - kResizeEdge)
        edges |= Qt::BottomEdge;
    return edges;
}

void FramelessWindowHost::showEdgeCursor(Qt::Edges edges)
{
    // Qt keeps override cursors on a stack. edgeCursorShown_ pairs a single push with a single
    // restore, and a change of shape replaces the top entry instead of adding another.
    if (!edges) {
        if (edgeCursorShown_)
            QGuiApplication::restoreOverrideCursor();
        edgeCursorShown_ = false;
        return;
    }
    Qt::CursorShape shape = Qt::SizeHorCursor;
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    // Top-left and bottom-right share one diagonal; the other two corners share the opposite one.
    if (horizontal && vertical)
        shape = (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
                    ? Qt::SizeFDiagCursor
                    : Qt::SizeBDiagCursor;
    else if (vertical)
        shape = Qt::SizeVerCursor;
    if (edgeCursorShown_) {
        QGuiApplication::changeOverrideCursor(shape);
    } else {
        QGuiApplication::setOverrideCursor(shape);
        edgeCursorShown_ = true;
    }
}

bool FramelessWindowHost::filterHandleEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        lastPointer_ = mouse->globalPosition();
        // Over an edge zone the resize cursor shows, whatever lies under it; a drag under way keeps its own.
        const Qt::Edges edges = resizeEdgesAt(mouse->position());
        if (event->type() == QEvent::MouseMove) {
            if (mouse->buttons() == Qt::NoButton)
                showEdgeCursor(edges);
            return false;
        }
        if (mouse->button() != Qt::LeftButton || !edges)
            return false;
        // The cursor is restored before the drag starts, as the window manager may take the
        // pointer over and no Leave may arrive here. Returning true keeps the press from the
        // widget under the edge zone.
        showEdgeCursor({});
        startResize(edges);
        return true;
    }
    case QEvent::Leave:
        showEdgeCursor({});
        return false;
    default:
        return false;
    }
}

Subscription FramelessWindowHost::addListener(std::function<void(WindowEvent)> listener)
{
    // The notifier passes no argument, so the wrapper hands each listener the event that deliver()
    // stored in pending_ just before notifying.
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
    if (watched == handle_ && handle_)
        return filterHandleEvent(event);
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WinIdChange:
        watchHandle();
        break;
    // Move and Resize arrive for every step of a drag; the debouncer reports back through the
    // deliver() callback given to it in the constructor.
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
        // One change can touch several flags, and each flag that differs is reported on its own.
        // Minimising a maximised window that keeps its maximised flag gives Minimized alone,
        // without Unmaximized.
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
        // Ignoring the event keeps the window open, and returning true stops the widget from
        // handling it. Listeners get CloseRequested and can call destroy() to close for good.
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
