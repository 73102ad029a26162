/*
 * Carries window state between the host and the preferences, and runs the close sequence. Window
 * events are turned into saved flags and rectangles, which restoreWindowState applies at the next
 * start. A close request goes through the confirm hook, then the flush hook, then destroys the
 * window; both hooks sit in one process-wide set, and either may be absent. Because answers can
 * come late, the callbacks check a shared alive flag before touching the listener.
 */
#include "storage/window_persistence.h"

#include "core/debug_log.h"
#include "storage/recovery_store.h"

namespace vel {

namespace {

struct CloseHooks {
    const void* confirmOwner = nullptr;
    ConfirmHook confirm;
    const void* flushOwner = nullptr;
    FlushHook flush;
};

CloseHooks& hooks()
{
    static CloseHooks instance;
    return instance;
}

// A failed preference write is logged here so that it does not escape into the host's event
// callback.
void saveFlag(void (*save)(bool), bool value, const char* what)
{
    try {
        save(value);
    } catch (const std::exception& error) {
        debugLog(std::string("window-persistence: failed to save ") + what + " (" + error.what() + ")");
    }
}

} // namespace

void setCloseConfirmHook(const void* owner, ConfirmHook hook)
{
    hooks().confirmOwner = owner;
    hooks().confirm = std::move(hook);
}

void clearCloseConfirmHook(const void* owner)
{
    // Lets an old owner clean up after a new one has set its hook without removing the new hook.
    if (hooks().confirmOwner != owner)
        return;
    hooks().confirmOwner = nullptr;
    hooks().confirm = nullptr;
}

void setCloseFlushHook(const void* owner, FlushHook hook)
{
    hooks().flushOwner = owner;
    hooks().flush = std::move(hook);
}

void clearCloseFlushHook(const void* owner)
{
    if (hooks().flushOwner != owner)
        return;
    hooks().flushOwner = nullptr;
    hooks().flush = nullptr;
}

void restoreWindowState(WindowHost& host)
{
    // All three values are read before the host is touched, so nothing saved in response to the
    // calls below can change what is restored.
    const auto bounds = RecoveryStore::getWindowBounds();
    const bool fullScreen = RecoveryStore::getWindowFullScreen();
    const bool maximized = RecoveryStore::getWindowMaximized();
    if (bounds)
        host.setBounds(*bounds);
    // Full screen wins when both flags are set, and the window is then not maximised as well.
    if (fullScreen)
        host.enterFullScreen();
    else if (maximized || !bounds)
        host.maximize();
    host.show();
    host.focus();
}

WindowPersistenceListener::WindowPersistenceListener(WindowHost& host, Scheduler& scheduler)
    : host_(host)
    , scheduler_(scheduler)
{
    subscription_ = host_.addListener([this](WindowEvent event) { onEvent(event); });
    host_.setCloseIntercepted(true);
}

// Pending confirm and flush callbacks hold their own reference to this flag, so they can still
// read it after the listener is gone.
WindowPersistenceListener::~WindowPersistenceListener() { *alive_ = false; }

void WindowPersistenceListener::onEvent(WindowEvent event)
{
    switch (event) {
    case WindowEvent::MoveEnded:
    case WindowEvent::ResizeEnded:
        captureBounds();
        break;
    case WindowEvent::Maximized:
        saveFlag(&RecoveryStore::saveWindowMaximized, true, "maximized");
        break;
    case WindowEvent::Unmaximized:
        saveFlag(&RecoveryStore::saveWindowMaximized, false, "unmaximized");
        // Moves and resizes were skipped while the window was maximised, so the normal rectangle
        // is taken now.
        captureBounds();
        break;
    case WindowEvent::EnteredFullScreen:
        saveFlag(&RecoveryStore::saveWindowFullScreen, true, "fullscreen");
        break;
    case WindowEvent::LeftFullScreen:
        saveFlag(&RecoveryStore::saveWindowFullScreen, false, "non-fullscreen");
        captureBounds();
        break;
    case WindowEvent::CloseRequested:
        closeRequested();
        break;
    default:
        break;
    }
}

void WindowPersistenceListener::captureBounds()
{
    try {
        // Keeps the last normal rectangle from being overwritten by one that fills the screen.
        if (host_.isMaximized() || host_.isFullScreen())
            return;
        RecoveryStore::saveWindowBounds(host_.bounds());
    } catch (const std::exception& error) {
        debugLog(std::string("window-persistence: failed to capture bounds (") + error.what() + ")");
    }
}

void WindowPersistenceListener::closeRequested()
{
    // A second request while the first is still asking or flushing changes nothing.
    if (closing_)
        return;
    closing_ = true;
    // Calling a copy keeps the function alive even if the hook is cleared or replaced while it
    // runs.
    ConfirmHook confirm = hooks().confirm;
    if (!confirm) {
        flushThenDestroy();
        return;
    }
    try {
        host_.focus();
    } catch (const std::exception& error) {
        debugLog(std::string("window-persistence: could not focus to prompt (") + error.what() + ")");
    }
    // Only the first answer counts. A hook that answers and then throws reaches done twice, and
    // the second call is ignored.
    auto answered = std::make_shared<bool>(false);
    auto alive = alive_;
    ConfirmDone done = [this, answered, alive](bool mayClose, std::exception_ptr error) {
        if (*answered || !*alive)
            return;
        *answered = true;
        // An error does not keep the window open: it is logged and closing goes on. Only a plain
        // refusal resets closing_, so that the user can ask again.
        if (error) {
            debugLog("window-persistence: close confirmation failed (" + describeError(error) + ")");
        } else if (!mayClose) {
            closing_ = false;
            return;
        }
        flushThenDestroy();
    };
    try {
        confirm(done);
    } catch (const std::exception&) {
        // A throwing hook takes the same path as one that reports an error.
        done(false, std::current_exception());
    }
}

void WindowPersistenceListener::flushThenDestroy()
{
    auto alive = alive_;
    // A failed flush is only logged; the window is destroyed all the same.
    auto destroy = [this, alive](std::optional<std::string> error) {
        if (error)
            debugLog("window-persistence: final flush failed (" + *error + ")");
        if (!*alive)
            return;
        try {
            host_.destroy();
        } catch (const std::exception& e) {
            debugLog(std::string("window-persistence: could not destroy the window (") + e.what() + ")");
        }
    };
    FlushHook flush = hooks().flush;
    if (!flush) {
        // With no flush hook the window is destroyed at once, within the same call.
        destroy(std::nullopt);
        return;
    }
    runWithTimeLimit(flush, kFlushLimitMillis, scheduler_, destroy);
}

} // namespace vel
