/*
 * Runs start-up as a chain of member functions, each reached through waitBounded() and each
 * checking that the window is still there before it goes on. A future that is already finished, or
 * a step that throws instead of returning one, moves the chain on within the same call, so all of
 * it can run inside start().
 */
#include "editor_shared/app_startup.h"

#include <QFutureWatcher>

#include <exception>

namespace vel {
namespace {

// Runs a step whose failure start-up ignores (its owner logs it).
void tolerate(const std::function<void()>& step)
{
    if (!step)
        return;
    try {
        step();
    } catch (...) {
    }
}

} // namespace

AppStartup::AppStartup(StartupSteps steps, Scheduler& scheduler) : steps_(std::move(steps)), scheduler_(scheduler) {}

AppStartup::~AppStartup() { *alive_ = false; }

void AppStartup::start()
{
    tolerate(steps_.openPreferences);
    tolerate(steps_.openAssistantThreads);
    try {
        if (steps_.initAutosave)
            steps_.initAutosave();
        // A missing step counts as ready too; only a throw clears the flag.
        autosave_ = true;
    } catch (...) {
        autosave_ = false;
    }
    if (steps_.initWindowManager)
        steps_.initWindowManager();
    if (steps_.restoreWindow)
        steps_.restoreWindow();
    if (steps_.registerWindowListener)
        steps_.registerWindowListener();
    if (autosave_ && steps_.promoteLastSession) {
        QFuture<void> promotion;
        try {
            promotion = steps_.promoteLastSession();
        } catch (...) {
            afterPromotion();
            return;
        }
        waitBounded(promotion, kPromotionLimitMs, &AppStartup::afterPromotion);
        return;
    }
    afterPromotion();
}

void AppStartup::afterPromotion()
{
    if (steps_.windowAlive && !steps_.windowAlive()) {
        stopped_ = true;
        return;
    }
    // With no step set this stays a default QFuture, which Qt reports as finished, so the wait
    // ends at once.
    QFuture<void> auth;
    try {
        if (steps_.initAuth)
            auth = steps_.initAuth();
    } catch (...) {
        afterAuth();
        return;
    }
    // A keyring that answers later still restores the session; start-up does not wait for it.
    waitBounded(auth, kAuthLimitMs, &AppStartup::afterAuth);
}

void AppStartup::afterAuth()
{
    if (steps_.windowAlive && !steps_.windowAlive()) {
        stopped_ = true;
        return;
    }
    if (steps_.createMenuNotifier)
        steps_.createMenuNotifier();
    QFuture<void> fonts;
    try {
        if (steps_.preloadFonts)
            fonts = steps_.preloadFonts();
    } catch (...) {
        afterFonts();
        return;
    }
    waitBounded(fonts, kFontLimitMs, &AppStartup::afterFonts);
}

void AppStartup::afterFonts()
{
    if (steps_.windowAlive && !steps_.windowAlive()) {
        stopped_ = true;
        return;
    }
    if (steps_.runApp)
        steps_.runApp();
    appRunning_ = true;
    if (autosave_ && steps_.afterFirstFrame) {
        // The two steps are copied into the callback, so it does not need this object when the
        // frame comes.
        steps_.afterFirstFrame([maintenance = steps_.scheduleMaintenance, prune = steps_.pruneStaleDrafts] {
            tolerate(maintenance);
            tolerate(prune);
        });
    }
}

void AppStartup::waitBounded(QFuture<void> future, std::int64_t limitMs, void (AppStartup::*next)())
{
    if (future.isFinished()) {
        (this->*next)();
        return;
    }
    // Shared by the watcher and the timer: the first to fire sets it and runs next, the other
    // returns. Fonts that finish after 12 s find it already set by the 10 s timer.
    auto done = std::make_shared<bool>(false);
    // Expires with this object, so a future that finishes after start-up is destroyed does not
    // touch it.
    std::weak_ptr<bool> alive = alive_;
    const auto proceed = [this, alive, done, next] {
        if (alive.expired() || *done)
            return;
        *done = true;
        (this->*next)();
    };
    // Has no parent: it lives until the future finishes, however late that is, and then deletes
    // itself.
    auto* watcher = new QFutureWatcher<void>;
    QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, [watcher, proceed] {
        watcher->deleteLater();
        proceed();
    });
    // Set after the connection, so that the finished signal cannot be missed.
    watcher->setFuture(future);
    // Kept until start-up is destroyed: a handle is never dropped from inside its own callback.
    waitTimers_.push_back(scheduler_.schedule(limitMs, proceed));
}

} // namespace vel
