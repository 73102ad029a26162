/*
 * Checks a queue that holds tasks for the UI thread until that thread runs them, and the futures
 * for work done on a worker thread. Apart from the last, the tests pass their own wake callback
 * and run the queue by hand with drain() or runQueued(), so they can look at the state before and
 * after. The last one leaves the waking to the Qt event loop.
 */
#include "rendering/canvas/ui_tasks.h"

#include "core/debug_log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>
#include <thread>

using namespace vel;

namespace {

TEST(UiTasks, PostedTasksRunLaterInOrder)
{
    UiTasks tasks([] {});
    std::vector<int> ran;
    tasks.post([&] { ran.push_back(1); });
    tasks.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(tasks.queuedCount(), 2u);
    tasks.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(UiTasks, WorkerResultsSettleOnTheUiThread)
{
    UiTasks tasks([] {});
    const std::thread::id ui = std::this_thread::get_id();
    std::thread::id worker;
    UiFuture<int> future = tasks.runOnWorker<int>([&] {
        worker = std::this_thread::get_id();
        return 42;
    });
    std::thread::id settledOn;
    future.onSettled([&](const UiFuture<int>&) { settledOn = std::this_thread::get_id(); });
    // drain() has to wait for the worker as well as empty the queue; otherwise the future could
    // still be open at the check below.
    tasks.drain();
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(future.value(), 42);
    EXPECT_NE(worker, ui);
    EXPECT_EQ(settledOn, ui);
}

TEST(UiTasks, ErrorsPassThroughThen)
{
    UiTasks tasks([] {});
    UiFuture<int> failing = tasks.runOnWorker<int>([]() -> int { throw std::runtime_error("no pixels"); });
    // The mapping never runs on a failed future: the error moves on to the string future and is
    // thrown by value(). The good chain gives 20 * 2 = 40.
    UiFuture<std::string> mapped = failing.then([](const int& v) { return std::to_string(v); });
    UiFuture<int> ok = tasks.runOnUi<int>([] { return 20; });
    UiFuture<int> doubled = ok.then([](const int& v) { return v * 2; });
    tasks.drain();
    ASSERT_TRUE(mapped.hasError());
    EXPECT_THROW(mapped.value(), std::runtime_error);
    EXPECT_EQ(doubled.value(), 40);
    // A continuation added to a settled future runs at once.
    int seen = 0;
    doubled.onSettled([&](const UiFuture<int>& f) { seen = f.value(); });
    EXPECT_EQ(seen, 40);
}

TEST(UiTasks, AThrowingTaskIsLoggedAndTheRestStillRun)
{
    UiTasks tasks([] {});
    DebugLogCapture log;
    bool later = false;
    tasks.post([] { throw std::runtime_error("boom"); });
    tasks.post([&] { later = true; });
    tasks.drain();
    EXPECT_TRUE(later);
    EXPECT_TRUE(log.contains("boom"));
}

TEST(UiTasks, WakesTheEventLoopOncePerBatch)
{
    int wakes = 0;
    UiTasks tasks([&] { ++wakes; });
    tasks.post([] {});
    tasks.post([] {});
    // The second post finds a wake already pending. runQueued() takes that batch, so the next post
    // has to wake again.
    EXPECT_EQ(wakes, 1);
    tasks.runQueued();
    tasks.post([] {});
    EXPECT_EQ(wakes, 2);
    tasks.drain();
}

TEST(UiTasks, TheEventLoopRunsPostedTasksOnItsNextTurn)
{
    UiTasks tasks; // wakes the running Qt application
    bool ran = false;
    tasks.post([&] { ran = true; });
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

} // namespace
