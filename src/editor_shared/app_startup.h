#pragma once

// The program's start-up, step by step: local stores, the window and its restore, the close handling,
// the last session, sign-in, the font preloads, then the application object and, after its first frame,
// the housekeeping of the stores. The waits are bounded on the injected scheduler (the last session 2 s,
// the stored sign-in 2 s, the fonts 10 s); a step that fails is logged by its owner and start-up goes on. When the window
// is gone during a wait, start-up stops there: nothing is built into a destroyed window.

#include "platform/clock.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vel {

struct StartupSteps {
    std::function<void()> openPreferences;        // may throw: the store stays closed
    std::function<void()> openAssistantThreads;   // may throw
    std::function<void()> initAutosave;           // throws: no promotion, no housekeeping
    std::function<void()> initWindowManager;
    std::function<void()> restoreWindow;          // the window-restore task
    std::function<void()> registerWindowListener; // persistence listener and close interception
    std::function<QFuture<void>()> promoteLastSession;
    std::function<QFuture<void>()> initAuth;      // may throw; settles once the stored session is read
    std::function<void()> createMenuNotifier;
    std::function<QFuture<void>()> preloadFonts;  // may throw
    std::function<void()> runApp;
    // Registers fn to run once after the next frame is drawn.
    std::function<void(std::function<void()> fn)> afterFirstFrame;
    std::function<void()> scheduleMaintenance;
    std::function<void()> pruneStaleDrafts;
    // False once the window was closed.
    std::function<bool()> windowAlive;
};

class AppStartup {
public:
    static constexpr std::int64_t kPromotionLimitMs = 2000;
    static constexpr std::int64_t kAuthLimitMs = 2000;
    static constexpr std::int64_t kFontLimitMs = 10000;

    AppStartup(StartupSteps steps, Scheduler& scheduler);
    ~AppStartup();

    // Runs the steps up to the first wait; the rest follows on the event loop.
    void start();
    bool appRunning() const { return appRunning_; }
    bool stopped() const { return stopped_; }
    bool autosaveReady() const { return autosave_; }

private:
    void afterPromotion();
    void afterAuth();
    void afterFonts();
    // Calls next once the future finishes or limitMs pass, whichever comes first; never twice.
    void waitBounded(QFuture<void> future, std::int64_t limitMs, void (AppStartup::*next)());

    StartupSteps steps_;
    Scheduler& scheduler_;
    bool autosave_ = false;
    bool appRunning_ = false;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::unique_ptr<TimerHandle>> waitTimers_;
};

} // namespace vel
