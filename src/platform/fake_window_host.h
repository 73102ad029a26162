#pragma once

#include "platform/window_host.h"

#include <optional>
#include <string>
#include <vector>

namespace vel {

// A window that only records what it is asked to do (tests).
class FakeWindowHost : public WindowHost {
public:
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

    // Delivers an event to the listeners, as the window manager would.
    void deliver(WindowEvent event);
    std::size_t listenerCount() const { return listeners_.listenerCount(); }

    // Current state; change freely before emitting events.
    WindowBounds currentBounds{100, 100, 1280, 800};
    bool maximized = false;
    bool fullScreen = false;
    bool shown = false;
    bool destroyed = false;
    bool closeIntercepted = false;
    // The edges of the last startResize.
    Qt::Edges resizedEdges;
    // Calls in order, e.g. "setBounds", "maximize", "show", "focus".
    std::vector<std::string> calls;
    // When set, focus() throws with this text.
    std::optional<std::string> focusError;

private:
    struct Listeners : ChangeNotifier {
        using ChangeNotifier::notifyListeners;
    };
    Listeners listeners_;
    WindowEvent pending_ = WindowEvent::Focused;
};

} // namespace vel
