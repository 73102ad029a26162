#pragma once

#include "platform/window_host.h"
#include "platform/window_motion_debouncer.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vel {

// The program's main window as a WindowHost: frameless (the program draws its own title bar), move
// and resize ends found by debouncing Qt's step events, close requests intercepted on demand.
class FramelessWindowHost : public QObject, public WindowHost {
    Q_OBJECT
public:
    explicit FramelessWindowHost(QWidget* window, Scheduler& scheduler = qtScheduler());
    ~FramelessWindowHost() override;

    QWidget* window() const { return window_; }

    bool isMaximized() const override;
    bool isFullScreen() const override;
    WindowBounds bounds() const override;
    void setBounds(const WindowBounds& bounds) override;
    void enterFullScreen() override;
    void maximize() override;
    void show() override;
    void focus() override;
    void destroy() override;
    Subscription addListener(std::function<void(WindowEvent)> listener) override;
    void setCloseIntercepted(bool intercepted) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliver(WindowEvent event);
    QWidget& widget() const;

    struct Listeners : ChangeNotifier {
        using ChangeNotifier::notifyListeners;
    };
    QPointer<QWidget> window_;
    WindowMotionDebouncer debouncer_;
    Listeners listeners_;
    WindowEvent pending_ = WindowEvent::Focused;
    bool closeIntercepted_ = false;
    bool destroying_ = false;
};

} // namespace vel
