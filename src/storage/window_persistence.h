#pragma once

// Remembers the window's rectangle and its maximised and full-screen state in the preferences box,
// restores them at start, and runs the close sequence: confirm, flush the draft (at most 2 s), destroy.

#include "platform/async_hook.h"
#include "platform/clock.h"
#include "platform/window_host.h"

#include <memory>

namespace vel {

// Process-wide close hooks, set by the editor while it is alive. Clearing only takes effect while
// the hook is still the given owner's.
void setCloseConfirmHook(const void* owner, ConfirmHook hook);
void clearCloseConfirmHook(const void* owner);
void setCloseFlushHook(const void* owner, FlushHook hook);
void clearCloseFlushHook(const void* owner);

// Before the first show: saved bounds, then full screen or maximised (also when no bounds were
// saved), then show and focus.
void restoreWindowState(WindowHost& host);

class WindowPersistenceListener {
public:
    static constexpr std::int64_t kFlushLimitMillis = 2000;

    // Listens to the window and intercepts its close request.
    explicit WindowPersistenceListener(WindowHost& host, Scheduler& scheduler = qtScheduler());
    ~WindowPersistenceListener();
    WindowPersistenceListener(const WindowPersistenceListener&) = delete;
    WindowPersistenceListener& operator=(const WindowPersistenceListener&) = delete;

    // Stores the window's rectangle unless it is maximised or in full screen.
    void captureBounds();

private:
    void onEvent(WindowEvent event);
    void closeRequested();
    void flushThenDestroy();

    WindowHost& host_;
    Scheduler& scheduler_;
    Subscription subscription_;
    bool closing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
