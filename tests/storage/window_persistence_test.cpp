/*
 * Checks that a window's bounds, maximised and full-screen state are stored and restored, and that
 * closing asks, flushes and then destroys the window. Events delivered to a fake host reach a
 * WindowPersistenceListener, which writes to the "prefs" box; restoreWindowState applies the saved
 * state to a window. The confirmation and flush hooks are process-wide and keyed by an owner
 * pointer, and the stores are shared as well, so the fixture resets them after each test. Fake
 * clocks make the close timeout exact.
 */
#include "storage/window_persistence.h"

#include "core/debug_log.h"
#include "platform/fake_window_host.h"
#include "storage/box_store.h"
#include "storage/recovery_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>

namespace vel {
namespace {

using Calls = std::vector<std::string>;

class WindowPersistenceTest : public ::testing::Test {
protected:
    void SetUp() override { RecoveryStore::init(dir.path()); }
    void TearDown() override
    {
        // Hooks and stores outlive the fixture object, so they are dropped here, while the
        // temporary directory still exists.
        clearCloseConfirmHook(this);
        clearCloseFlushHook(this);
        RecoveryStore::resetForTesting();
        resetSharedBoxStore();
    }

    std::shared_ptr<Box> box() const { return sharedBoxStore()->openedBox("prefs"); }

    QTemporaryDir dir;
    FakeWindowHost host;
    FakeClock clock;
};

TEST_F(WindowPersistenceTest, RestoringTheSavedState)
{
    struct Case {
        const char* name;
        std::optional<WindowBounds> bounds;
        bool maximized;
        bool fullScreen;
        Calls calls;
    };
    // Both flags are stored as false even for the first start, so it is the missing bounds that
    // lead to maximize there. Bounds are set before maximize or enterFullScreen, and the window is
    // shown only after that.
    const std::vector<Case> cases = {
        {"first start", std::nullopt, false, false, {"maximize", "show", "focus"}},
        {"bounds only", WindowBounds{5, 6, 700, 500}, false, false, {"setBounds", "show", "focus"}},
        {"bounds and maximised", WindowBounds{5, 6, 700, 500}, true, false, {"setBounds", "maximize", "show", "focus"}},
        {"full screen beats maximised", std::nullopt, true, true, {"enterFullScreen", "show", "focus"}},
        {"bounds and full screen", WindowBounds{5, 6, 700, 500}, false, true,
         {"setBounds", "enterFullScreen", "show", "focus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryStore::clearAllPreferences();
        if (c.bounds)
            RecoveryStore::saveWindowBounds(*c.bounds);
        RecoveryStore::saveWindowMaximized(c.maximized);
        RecoveryStore::saveWindowFullScreen(c.fullScreen);
        FakeWindowHost window;
        restoreWindowState(window);
        EXPECT_EQ(window.calls, c.calls);
        if (c.bounds) {
            EXPECT_EQ(window.currentBounds, *c.bounds);
        }
    }
}

TEST_F(WindowPersistenceTest, WindowEventsStoreTheState)
{
    struct Case {
        const char* name;
        bool maximized;
        bool fullScreen;
        WindowEvent event;
        bool boundsStored;
        // nullopt means the key must stay absent from the box, which differs from a stored false.
        std::optional<BoxValue> maximizedFlag;
        std::optional<BoxValue> fullScreenFlag;
    };
    const std::vector<Case> cases = {
        {"move ended", false, false, WindowEvent::MoveEnded, true, {}, {}},
        {"resize ended", false, false, WindowEvent::ResizeEnded, true, {}, {}},
        {"move while maximised", true, false, WindowEvent::MoveEnded, false, {}, {}},
        {"resize in full screen", false, true, WindowEvent::ResizeEnded, false, {}, {}},
        {"maximised", true, false, WindowEvent::Maximized, false, BoxValue(true), {}},
        {"unmaximised", false, false, WindowEvent::Unmaximized, true, BoxValue(false), {}},
        {"entered full screen", false, true, WindowEvent::EnteredFullScreen, false, {}, BoxValue(true)},
        {"left full screen", false, false, WindowEvent::LeftFullScreen, true, {}, BoxValue(false)},
        {"left full screen into maximised", true, false, WindowEvent::LeftFullScreen, false, {}, BoxValue(false)},
        {"focus", false, false, WindowEvent::Focused, false, {}, {}},
        {"minimised", false, false, WindowEvent::Minimized, false, {}, {}},
    };
    WindowPersistenceListener listener(host, clock);
    EXPECT_TRUE(host.closeIntercepted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryStore::clearAllPreferences();
        // Host state is set before delivery because the listener stores bounds only when the host
        // is neither maximised nor in full screen. Leaving full screen into a maximised window
        // therefore writes window_fullscreen = false but no bounds.
        host.maximized = c.maximized;
        host.fullScreen = c.fullScreen;
        host.currentBounds = {12, 34, 1024, 768};
        host.deliver(c.event);
        EXPECT_EQ(RecoveryStore::getWindowBounds(),
                  c.boundsStored ? std::optional(WindowBounds{12, 34, 1024, 768}) : std::nullopt);
        EXPECT_EQ(box()->get("window_maximized"), c.maximizedFlag);
        EXPECT_EQ(box()->get("window_fullscreen"), c.fullScreenFlag);
    }
    EXPECT_FALSE(host.destroyed);
}

TEST_F(WindowPersistenceTest, FailedStoresAreLogged)
{
    WindowPersistenceListener listener(host, clock);
    const auto size = QFileInfo(dir.path() + "/prefs.box").size();
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignored, the
    // write fails with an error that can be logged.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    // Leaves room for 4 more bytes, too few for a stored value. Only the soft limit is lowered, so
    // it can be raised again without privileges.
    tight.rlim_cur = static_cast<rlim_t>(size + 4);
    ::setrlimit(RLIMIT_FSIZE, &tight);

    DebugLogCapture log;
    host.deliver(WindowEvent::Maximized);
    // Three events give four log lines: with the host back at normal size, Unmaximized tries to
    // store its flag and then the bounds.
    host.maximized = false;
    host.deliver(WindowEvent::Unmaximized);
    host.deliver(WindowEvent::EnteredFullScreen);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are process-wide, so both are put back before the assertions, where a
    // failed ASSERT_EQ would leave the test early.
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[0].rfind("window-persistence: failed to save maximized (could not write box 'prefs'", 0), 0u);
    EXPECT_EQ(log.lines()[1].rfind("window-persistence: failed to save unmaximized (", 0), 0u);
    EXPECT_EQ(log.lines()[2].rfind("window-persistence: failed to capture bounds (", 0), 0u);
    EXPECT_EQ(log.lines()[3].rfind("window-persistence: failed to save fullscreen (", 0), 0u);
}

// What the confirmation hook does in a case; None means no hook is set, and Throws fails before
// calling done.
enum class Confirm { None, Cancel, CloseWithoutSaving, Throws };
// TakesFiveSeconds calls done 3000 ms after the 2000 ms limit has already let the window close.
enum class Flush { None, Completes, Fails, TakesFiveSeconds };

TEST_F(WindowPersistenceTest, CloseSequence)
{
    struct Case {
        const char* name;
        Confirm confirm;
        Flush flush;
        bool focusFails;
        // Destroyed right away, and after 1999 ms and 2000 ms.
        bool destroyedAtOnce, destroyedBefore2s, destroyedAt2s;
        int flushes;
        std::vector<std::string> log;
    };
    // Only a cancel keeps the window. A throwing confirmation, a failed focus or a failed flush is
    // logged and the close goes on, and a slow flush holds it up for 2000 ms at most.
    const std::vector<Case> cases = {
        {"no editor", Confirm::None, Flush::None, false, true, true, true, 0, {}},
        {"clean editor", Confirm::CloseWithoutSaving, Flush::Completes, false, true, true, true, 1, {}},
        {"cancel", Confirm::Cancel, Flush::Completes, false, false, false, false, 0, {}},
        {"confirmation fails", Confirm::Throws, Flush::Completes, false, true, true, true, 1,
         {"window-persistence: close confirmation failed (dialog gone)"}},
        {"focus fails", Confirm::CloseWithoutSaving, Flush::None, true, true, true, true, 0,
         {"window-persistence: could not focus to prompt (no focus)"}},
        {"flush fails", Confirm::CloseWithoutSaving, Flush::Fails, false, true, true, true, 1,
         {"window-persistence: final flush failed (disk full)"}},
        {"slow flush", Confirm::CloseWithoutSaving, Flush::TakesFiveSeconds, false, false, false, true, 1,
         {"window-persistence: final flush failed (timed out after 2000 ms)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindowHost window;
        FakeClock time;
        WindowPersistenceListener listener(window, time);
        if (c.focusFails)
            window.focusError = "no focus";
        int flushes = 0;
        std::vector<std::unique_ptr<TimerHandle>> slowFlushes;
        if (c.confirm != Confirm::None)
            setCloseConfirmHook(this, [&c](ConfirmDone done) {
                if (c.confirm == Confirm::Throws)
                    throw std::runtime_error("dialog gone");
                done(c.confirm == Confirm::CloseWithoutSaving, nullptr);
            });
        else
            clearCloseConfirmHook(this);
        if (c.flush != Flush::None)
            setCloseFlushHook(this, [&](HookDone done) {
                ++flushes;
                if (c.flush == Flush::Completes)
                    done(nullptr);
                else if (c.flush == Flush::Fails)
                    done(std::make_exception_ptr(std::runtime_error("disk full")));
                else
                    slowFlushes.push_back(time.schedule(5000, [done] { done(nullptr); }));
            });
        else
            clearCloseFlushHook(this);

        DebugLogCapture log;
        window.deliver(WindowEvent::CloseRequested);
        EXPECT_EQ(window.destroyed, c.destroyedAtOnce);
        // Together with the next step this pins the timeout: at 1999 ms the slow flush still holds
        // the window, at 2000 ms it is destroyed.
        time.advance(1999);
        EXPECT_EQ(window.destroyed, c.destroyedBefore2s);
        time.advance(1);
        EXPECT_EQ(window.destroyed, c.destroyedAt2s);
        // Brings the total to 7000 ms, so the slow flush calls done at 5000 ms, after the destroy;
        // a count of 1 shows that the late call does not destroy the window twice.
        time.advance(5000);
        EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "destroy"), c.destroyedAt2s ? 1 : 0);
        EXPECT_EQ(flushes, c.flushes);
        EXPECT_EQ(log.lines(), c.log);
        if (c.confirm != Confirm::None) {
            EXPECT_EQ(window.calls.front(), "focus");
        }
    }
}

TEST_F(WindowPersistenceTest, CancelKeepsTheWindowAndAsksAgainNextTime)
{
    WindowPersistenceListener listener(host, clock);
    // Keeps each done callback unanswered, so a confirmation stays open for as long as the test
    // wants.
    std::vector<ConfirmDone> pending;
    setCloseConfirmHook(this, [&](ConfirmDone done) { pending.push_back(std::move(done)); });

    host.deliver(WindowEvent::CloseRequested);
    host.deliver(WindowEvent::CloseRequested); // still asking: no second dialog
    ASSERT_EQ(pending.size(), 1u);
    pending[0](false, nullptr);
    EXPECT_FALSE(host.destroyed);

    host.deliver(WindowEvent::CloseRequested);
    ASSERT_EQ(pending.size(), 2u);
    // No flush hook is set, so confirming destroys the window without any clock advance.
    pending[1](true, nullptr);
    EXPECT_TRUE(host.destroyed);
}

TEST_F(WindowPersistenceTest, HooksAreClearedOnlyByTheirOwner)
{
    int other = 0;
    bool flushed = false;
    setCloseFlushHook(&other, [&](HookDone done) {
        flushed = true;
        done(nullptr);
    });
    // The hook belongs to other, so this call leaves it in place and it still runs at the close
    // below.
    clearCloseFlushHook(this);
    WindowPersistenceListener listener(host, clock);
    host.deliver(WindowEvent::CloseRequested);
    EXPECT_TRUE(flushed);
    // TearDown clears hooks for this only, so the one owned by other, which refers to the local
    // flushed, has to go here.
    clearCloseFlushHook(&other);
}

} // namespace
} // namespace vel
