// Start-up's order, its bounded waits on a fake clock, failures it passes over, and a window closed
// while it waits.

#include "editor_shared/app_startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

#include <algorithm>

#include <stdexcept>

namespace vel {
namespace {

// Checks the start-up sequence by putting recording functions in place of its steps and comparing
// the list of names after each event. Promotion, sign-in and fonts return futures of promises the
// test holds, so a wait ends either when the test finishes the promise or when the fake clock
// reaches the limit. The callback for the first frame is stored, and the test decides when that
// frame comes. The recording functions keep the address of the fixture, so it must stay in place
// and outlive the start-up that calls them.
struct Recorder {
    std::vector<std::string> steps;
    std::function<void()> step(const char* name)
    {
        return [this, name] { steps.emplace_back(name); };
    }
};

struct Fixture {
    FakeClock clock;
    Recorder r;
    StartupSteps steps;
    std::vector<std::function<void()>> frameCallbacks;
    bool windowAlive = true;
    // An unfinished promise cancels its future when it is destroyed. Each test declares its
    // AppStartup after the fixture, so the start-up is gone before that happens.
    QPromise<void> promotion;
    QPromise<void> fonts;
    QPromise<void> auth;

    Fixture()
    {
        steps.openPreferences = r.step("preferences");
        steps.openAssistantThreads = r.step("threads");
        steps.initAutosave = r.step("autosave");
        steps.initWindowManager = r.step("window manager");
        steps.restoreWindow = r.step("restore");
        steps.registerWindowListener = r.step("listener");
        steps.promoteLastSession = [this] {
            r.steps.emplace_back("promote");
            promotion.start();
            return promotion.future();
        };
        steps.initAuth = [this] {
            r.steps.emplace_back("auth");
            auth.start();
            return auth.future();
        };
        steps.createMenuNotifier = r.step("menu notifier");
        steps.preloadFonts = [this] {
            r.steps.emplace_back("fonts");
            fonts.start();
            return fonts.future();
        };
        steps.runApp = r.step("app");
        // Recorded when the callback is handed over, not when it runs: maintenance and prune
        // follow only once a test calls the stored function.
        steps.afterFirstFrame = [this](std::function<void()> fn) {
            r.steps.emplace_back("first frame callback");
            frameCallbacks.push_back(std::move(fn));
        };
        steps.scheduleMaintenance = r.step("maintenance");
        steps.pruneStaleDrafts = r.step("prune");
        // Reads the flag at each call, so a test can close the window in the middle of a wait.
        steps.windowAlive = [this] { return windowAlive; };
    }
};

// What start() does before it returns: these steps run straight through, and promotion is the
// first that waits.
const std::vector<std::string> kUpToPromotion = {"preferences", "threads", "autosave", "window manager", "restore",
                                                 "listener", "promote"};

TEST(AppStartup, RunsItsStepsInOrderWaitingForPromotionSignInAndFonts)
{
    Fixture f;
    AppStartup startup(f.steps, f.clock);
    startup.start();
    EXPECT_EQ(f.r.steps, kUpToPromotion);

    f.promotion.finish();
    // The end of a future reaches the start-up through the event loop, so the next steps need
    // events to be processed first.
    QCoreApplication::processEvents();
    std::vector<std::string> expected = kUpToPromotion;
    expected.insert(expected.end(), {"auth"});
    EXPECT_EQ(f.r.steps, expected);

    f.auth.finish();
    QCoreApplication::processEvents();
    expected.insert(expected.end(), {"menu notifier", "fonts"});
    EXPECT_EQ(f.r.steps, expected);

    f.fonts.finish();
    QCoreApplication::processEvents();
    expected.insert(expected.end(), {"app", "first frame callback"});
    EXPECT_EQ(f.r.steps, expected);
    EXPECT_TRUE(startup.appRunning());

    ASSERT_EQ(f.frameCallbacks.size(), 1u);
    f.frameCallbacks[0]();
    expected.insert(expected.end(), {"maintenance", "prune"});
    EXPECT_EQ(f.r.steps, expected);

    // A late time-out of a finished wait changes nothing.
    f.clock.advance(20'000);
    EXPECT_EQ(f.r.steps, expected);
}

TEST(AppStartup, WaitsAreBoundedOnTheClock)
{
    Fixture f;
    AppStartup startup(f.steps, f.clock);
    startup.start();
    // One millisecond short of the limit nothing moves; the last one ends the wait. The time-out
    // acts inside advance(), with no events processed.
    f.clock.advance(AppStartup::kPromotionLimitMs - 1);
    EXPECT_EQ(f.r.steps.back(), "promote");
    f.clock.advance(1);
    EXPECT_EQ(f.r.steps.back(), "auth");

    // A stored sign-in the keyring has not answered yet: 2 s, then start-up goes on without it.
    f.clock.advance(AppStartup::kAuthLimitMs - 1);
    EXPECT_EQ(f.r.steps.back(), "auth");
    f.clock.advance(1);
    // The menu notifier ran in the same go but has no wait of its own, so the last step is already
    // fonts.
    EXPECT_EQ(f.r.steps.back(), "fonts");

    // Fonts that never finish: the app runs 10 s after the wait began, not before.
    f.clock.advance(AppStartup::kFontLimitMs - 1);
    EXPECT_FALSE(startup.appRunning());
    f.clock.advance(1);
    EXPECT_TRUE(startup.appRunning());
    EXPECT_EQ(f.r.steps.back(), "first frame callback");

    // The promotion or the sign-in finishing late does not run anything again.
    const std::size_t count = f.r.steps.size();
    f.promotion.finish();
    f.auth.finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.r.steps.size(), count);
}

TEST(AppStartup, FailuresArePassedOver)
{
    struct Case {
        const char* name;
        void (*breakIt)(StartupSteps&);
        // False only for the failed autosave store: then neither promotion nor the first frame
        // callback is asked for, yet the app still runs.
        bool promotes;
        bool housekeeping;
    };
    const Case cases[] = {
        {"preferences unopenable", [](StartupSteps& s) { s.openPreferences = [] { throw std::runtime_error("no"); }; },
         true, true},
        {"autosave store throws", [](StartupSteps& s) { s.initAutosave = [] { throw std::runtime_error("no"); }; },
         false, false},
        {"sign-in throws",
         [](StartupSteps& s) { s.initAuth = []() -> QFuture<void> { throw std::runtime_error("no"); }; }, true, true},
        {"asking for a font throws",
         [](StartupSteps& s) { s.preloadFonts = []() -> QFuture<void> { throw std::runtime_error("no"); }; }, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.breakIt(f.steps);
        AppStartup startup(f.steps, f.clock);
        startup.start();
        f.promotion.finish();
        f.auth.finish();
        f.fonts.finish();
        QCoreApplication::processEvents();
        // The sum of the three limits is enough even if every wait has to time out, so the app
        // must be running afterwards whichever step was broken.
        f.clock.advance(AppStartup::kFontLimitMs + AppStartup::kPromotionLimitMs + AppStartup::kAuthLimitMs);
        EXPECT_TRUE(startup.appRunning());
        const auto has = [&](const char* step) {
            return std::find(f.r.steps.begin(), f.r.steps.end(), step) != f.r.steps.end();
        };
        EXPECT_EQ(has("promote"), c.promotes);
        EXPECT_EQ(has("first frame callback"), c.housekeeping);
        // Promotion goes ahead only with a working autosave store, so one column of the table
        // answers for both.
        EXPECT_EQ(startup.autosaveReady(), c.promotes);
    }
}

TEST(AppStartup, AWindowClosedDuringAWaitStopsStartUp)
{
    for (const bool duringFonts : {false, true}) {
        SCOPED_TRACE(duringFonts ? "fonts" : "promotion");
        Fixture f;
        AppStartup startup(f.steps, f.clock);
        startup.start();
        if (duringFonts)
            f.clock.advance(AppStartup::kPromotionLimitMs);
        // No promise is finished here, so a wait can end only by its time-out, and the start-up
        // must then find the window gone and go no further.
        f.windowAlive = false;
        f.clock.advance(AppStartup::kFontLimitMs + AppStartup::kPromotionLimitMs + AppStartup::kAuthLimitMs);
        EXPECT_TRUE(startup.stopped());
        EXPECT_FALSE(startup.appRunning());
        EXPECT_EQ(std::count(f.r.steps.begin(), f.r.steps.end(), "app"), 0);
    }
}

} // namespace
} // namespace vel
