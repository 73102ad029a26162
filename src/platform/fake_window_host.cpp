/*
 * Stands in for a real window: requests are logged in calls and, where they change something,
 * mirrored in the public state fields. Changing state sends no event by itself; listeners hear
 * only what goes through deliver(), which requestClose() uses when closing is intercepted.
 */
#include "platform/fake_window_host.h"

#include <stdexcept>

namespace vel {

bool FakeWindowHost::isMaximized() const { return maximized; }
bool FakeWindowHost::isFullScreen() const { return fullScreen; }
WindowBounds FakeWindowHost::bounds() const { return currentBounds; }

void FakeWindowHost::setBounds(const WindowBounds& bounds)
{
    calls.push_back("setBounds");
    currentBounds = bounds;
}

void FakeWindowHost::enterFullScreen()
{
    calls.push_back("enterFullScreen");
    fullScreen = true;
}

void FakeWindowHost::maximize()
{
    calls.push_back("maximize");
    maximized = true;
}

void FakeWindowHost::unmaximize()
{
    calls.push_back("unmaximize");
    maximized = false;
}

void FakeWindowHost::minimize() { calls.push_back("minimize"); }

void FakeWindowHost::requestClose()
{
    calls.push_back("requestClose");
    // Intercepted, the window stays open and the listeners decide; otherwise it counts as
    // destroyed and no event is sent.
    if (closeIntercepted)
        deliver(WindowEvent::CloseRequested);
    else
        destroyed = true;
}

void FakeWindowHost::startMove() { calls.push_back("startMove"); }

void FakeWindowHost::startResize(Qt::Edges edges)
{
    calls.push_back("startResize");
    resizedEdges = edges;
}

void FakeWindowHost::show()
{
    calls.push_back("show");
    shown = true;
}

void FakeWindowHost::focus()
{
    calls.push_back("focus");
    // The call is already logged, so a failed attempt still shows in calls.
    if (focusError)
        throw std::runtime_error(*focusError);
}

void FakeWindowHost::destroy()
{
    calls.push_back("destroy");
    destroyed = true;
}

Subscription FakeWindowHost::addListener(std::function<void(WindowEvent)> listener)
{
    // The notifier passes no argument, so the wrapper picks the event up from pending_, which
    // deliver() must set before notifying.
    return listeners_.addListener([this, listener = std::move(listener)] { listener(pending_); });
}

void FakeWindowHost::setCloseIntercepted(bool intercepted) { closeIntercepted = intercepted; }

void FakeWindowHost::deliver(WindowEvent event)
{
    pending_ = event;
    listeners_.notifyListeners();
}

} // namespace vel
