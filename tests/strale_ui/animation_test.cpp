/*
 * Checks the easing curves at single points and drives AnimationController on a FakeClock, so runs
 * progress only when a test advances time. A controller moves its value between 0 and 1 in timer
 * ticks, reports to value and status listeners, and holds a timer only while it runs;
 * clock.pendingTimers shows whether one is left.
 */
#include "strale_ui/animation.h"

#include <gtest/gtest.h>

#include <vector>

namespace vel {
namespace {

TEST(CubicBezier, EasesAsTheKitsCurves)
{
    struct Case {
        const char* name;
        CubicBezier curve;
        double t;
        double expected;
    };
    // Expected values are rounded to four decimals, hence the 5e-5 tolerance. Inputs outside 0 to
    // 1 give the end values.
    const Case cases[] = {
        {"ease-out at 0.7", curves::easeOut, 0.7, 0.8704},
        {"ease-in at 0.7", curves::easeIn, 0.7, 0.5548},
        {"ease-out-cubic at 0.5", curves::easeOutCubic, 0.5, 0.8751},
        {"ease-in-out is symmetric at 0.5", curves::easeInOut, 0.5, 0.5},
        {"start", curves::easeOutCubic, 0.0, 0.0},
        {"end", curves::easeIn, 1.0, 1.0},
        {"below the range", curves::easeOut, -0.5, 0.0},
        {"above the range", curves::easeOut, 1.5, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.curve.transform(c.t), c.expected, 5e-5) << c.name;
}

// Collects what a controller reports, in order. The listeners capture this and the controller, so
// a Recorder must stay where it was built, and the tests declare it after the controller so that
// it is destroyed first.
struct Recorder {
    std::vector<AnimationStatus> statuses;
    std::vector<double> values;
    Subscription s1, s2;
    explicit Recorder(AnimationController& c)
    {
        s1 = c.addStatusListener([this](AnimationStatus s) { statuses.push_back(s); });
        s2 = c.addListener([this, &c] { values.push_back(c.value()); });
    }
};

TEST(AnimationController, RunsForwardOverItsDurationThenHoldsNoTimer)
{
    FakeClock clock;
    AnimationController controller(150, clock, clock);
    Recorder rec(controller);
    EXPECT_EQ(controller.status(), AnimationStatus::dismissed);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    controller.forward();
    EXPECT_EQ(controller.status(), AnimationStatus::forward);
    EXPECT_TRUE(controller.isAnimating());
    clock.advance(80);
    // The value is that of the last tick, which may lie up to a frame back, so the tolerance is
    // one frame's share of 150 ms.
    EXPECT_NEAR(controller.value(), 80.0 / 150.0, 1.0 / 150.0 * AnimationController::kFrameMillis);
    // 160 ms in total passes the end of the 150 ms run; the value must stop at exactly 1, not
    // overshoot to 160 / 150.
    clock.advance(80);
    EXPECT_EQ(controller.value(), 1.0);
    EXPECT_EQ(controller.status(), AnimationStatus::completed);
    EXPECT_FALSE(controller.isAnimating());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(rec.statuses, (std::vector<AnimationStatus>{AnimationStatus::forward, AnimationStatus::completed}));
    // Values only rise and end exactly at 1.
    for (std::size_t i = 1; i < rec.values.size(); ++i)
        EXPECT_GT(rec.values[i], rec.values[i - 1]);
    EXPECT_EQ(rec.values.back(), 1.0);
}

TEST(AnimationController, AReversalMidwayTakesThePartOfTheDurationLeft)
{
    FakeClock clock;
    AnimationController controller(100, clock, clock);
    Recorder rec(controller);
    controller.forward();
    clock.advance(48);
    const double reached = controller.value();
    EXPECT_NEAR(reached, 0.48, 1e-9);
    controller.reverse();
    EXPECT_EQ(controller.status(), AnimationStatus::reverse);
    // From 0.48 the way back lasts 48 ms rather than 100, so at 47 ms a little is left. At 63 ms
    // it is over; a reversal spread over the full 100 ms would still stand near 0.18.
    clock.advance(47);
    EXPECT_GT(controller.value(), 0.0);
    clock.advance(16);
    EXPECT_EQ(controller.value(), 0.0);
    EXPECT_EQ(controller.status(), AnimationStatus::dismissed);
    EXPECT_EQ(rec.statuses, (std::vector<AnimationStatus>{AnimationStatus::forward, AnimationStatus::reverse,
                                                          AnimationStatus::dismissed}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(AnimationController, JumpsStopsAndRunsThatHaveNoDistance)
{
    struct Case {
        const char* name;
        double start;
        std::function<void(AnimationController&)> act;
        double value;
        AnimationStatus status;
        bool animating;
    };
    // No time passes in these cases, so the values are exact. stop leaves the status at forward
    // even with the value at 0, and so does setValue(0.3), while a value clamped to 1 gives
    // completed. animateTo(0.2) from 0.8 is in reverse at once, before the value has moved.
    const Case cases[] = {
        {"forward at 1 completes at once", 1.0, [](auto& c) { c.forward(); }, 1.0, AnimationStatus::completed, false},
        {"reverse at 0 stays dismissed", 0.0, [](auto& c) { c.reverse(); }, 0.0, AnimationStatus::dismissed, false},
        {"setValue stops a run", 0.0, [](auto& c) { c.forward(); c.setValue(0.3); }, 0.3, AnimationStatus::forward, false},
        {"setValue clamps", 0.5, [](auto& c) { c.setValue(7.0); }, 1.0, AnimationStatus::completed, false},
        {"stop keeps value and status", 0.0, [](auto& c) { c.forward(); c.stop(); }, 0.0, AnimationStatus::forward, false},
        {"animateTo below runs back", 0.8, [](auto& c) { c.animateTo(0.2); }, 0.8, AnimationStatus::reverse, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        AnimationController controller(200, clock, clock);
        controller.setValue(c.start);
        c.act(controller);
        EXPECT_EQ(controller.value(), c.value);
        EXPECT_EQ(controller.status(), c.status);
        EXPECT_EQ(controller.isAnimating(), c.animating);
        EXPECT_EQ(clock.pendingTimers() > 0, c.animating);
    }
}

TEST(AnimationController, DroppingARunningControllerCancelsItsTimer)
{
    FakeClock clock;
    {
        AnimationController controller(100, clock, clock);
        controller.forward();
        // A running controller holds exactly one timer; the closing brace destroys it in mid-run,
        // without a stop.
        EXPECT_EQ(clock.pendingTimers(), 1u);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(200); // nothing fires into the dropped controller
}

} // namespace
} // namespace vel
