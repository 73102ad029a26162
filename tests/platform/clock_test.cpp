/*
 * Exercises timers on a clock that moves only by advance(), then the Qt scheduler and system clock
 * on the running event loop. In both, a timer lives as long as its handle, so the tests keep each
 * handle until they mean to cancel.
 */
#include "platform/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace vel;

TEST(FakeClock, FiresTimersInDueOrderOnlyWhenTimeAdvances)
{
    FakeClock clock(1000);
    std::vector<std::string> fired;
    auto late = clock.schedule(500, [&] { fired.push_back("late"); });
    auto early = clock.schedule(100, [&] { fired.push_back("early"); });
    auto cancelled = clock.schedule(50, [&] { fired.push_back("cancelled"); });
    cancelled->cancel();
    clock.post([&] { fired.push_back("posted"); });
    // From 1000 to 1099: the posted call runs, while the early timer, due at 1100, does not yet.
    clock.advance(99);
    EXPECT_EQ(fired, (std::vector<std::string>{"posted"}));
    clock.advance(1);
    EXPECT_EQ(fired.back(), "early");
    EXPECT_EQ(clock.nowMillisSinceEpoch(), 1100);
    EXPECT_TRUE(late->isActive());
    late.reset(); // dropping the handle cancels
    clock.advance(1000);
    // Only "posted" and "early" have run; the late and the cancelled timer add nothing.
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FakeClock, TimersScheduledByCallbacksRunWithinTheSameAdvance)
{
    FakeClock clock;
    std::vector<std::int64_t> at;
    // Declared outside the callback, since a handle local to it would cancel the second timer on
    // return.
    std::unique_ptr<TimerHandle> second;
    auto first = clock.schedule(10, [&] {
        at.push_back(clock.monotonicMillis());
        second = clock.schedule(10, [&] { at.push_back(clock.monotonicMillis()); });
    });
    const auto start = clock.monotonicMillis();
    clock.advance(25);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0] - start, 10);
    // The nested timer counts from the moment the first one fired, 10 + 10, and not from the end
    // of the advance at 25.
    EXPECT_EQ(at[1] - start, 20);
}

TEST(QtScheduler, RunsOnTheEventLoop)
{
    bool ran = false;
    auto handle = qtScheduler().schedule(1, [&] { ran = true; });
    QElapsedTimer t;
    t.start();
    while (!ran && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(ran);
    EXPECT_GT(systemClock().nowMillisSinceEpoch(), 1'600'000'000'000);
}

// A handle dropped after its timeout was due (the owner going away) must never call back.
TEST(QtScheduler, DroppedHandleNeverCallsBack)
{
    bool ran = false;
    auto handle = qtScheduler().schedule(1, [&] { ran = true; });
    // Spins without processing events, so the timeout passes while its callback is still
    // undelivered.
    QElapsedTimer due;
    due.start();
    while (due.elapsed() < 5)
        ;
    handle.reset();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(ran);
}
