/*
 * Checks how the program tells a native runner about unsaved work and how it answers the runner's
 * request to flush before shutdown. The guard is reached through free functions and shared by the
 * whole process, so each test installs a fake channel and clock first and resets the guard
 * afterwards. Dirty flags travel out into channel.sent, while channel.call plays the runner and
 * channel.lastAnswer holds the reply. Time moves through clock.advance, which makes the 2000 ms
 * limit exact.
 */
#include "storage/shutdown_guard_io.h"

#include "core/debug_log.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

class ShutdownGuardTest : public ::testing::Test {
protected:
    void SetUp() override { shutdownGuardInstallChannel(&channel, clock); }
    // Runs before the members are destroyed, so the reset happens while channel and clock still
    // exist.
    void TearDown() override { shutdownGuardResetForTesting(); }

    // The fixture's address is the owner key: unbinding with this removes the hook, with another
    // pointer it does not.
    void bindFlush(std::function<void(HookDone)> flush) { shutdownGuardBind(this, std::move(flush)); }

    FakeShutdownChannel channel;
    FakeClock clock;
};

TEST_F(ShutdownGuardTest, SendsOnlyChanges)
{
    for (bool dirty : {true, true, false, false, true})
        shutdownGuardSetDirty(dirty);
    EXPECT_EQ(channel.sent, (std::vector<bool>{true, false, true}));

    // Binding again forgets what was sent.
    bindFlush([](HookDone done) { done(nullptr); });
    shutdownGuardSetDirty(true);
    EXPECT_EQ(channel.sent, (std::vector<bool>{true, false, true, true}));
}

TEST_F(ShutdownGuardTest, AMissingRunnerSwitchesSendingOff)
{
    channel.missing = true;
    DebugLogCapture log;
    shutdownGuardSetDirty(true);
    // The runner is back, yet neither later change is sent or logged: one missing handler has
    // switched sending off.
    channel.missing = false;
    shutdownGuardSetDirty(false);
    shutdownGuardSetDirty(true);
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "shutdown-guard: no native handler on this platform (no handler for channel velloria/shutdown)"}));
}

TEST_F(ShutdownGuardTest, AFailedSendIsNotRepeated)
{
    channel.failure = "runner busy";
    DebugLogCapture log;
    shutdownGuardSetDirty(true);
    channel.failure.reset();
    // The failed true still counts as the last value, so this equal one is skipped; the change to
    // false goes out.
    shutdownGuardSetDirty(true);
    shutdownGuardSetDirty(false);
    EXPECT_EQ(channel.sent, (std::vector<bool>{false}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"shutdown-guard: setDirty failed (runner busy)"}));
}

TEST_F(ShutdownGuardTest, AnsweringTheRunner)
{
    struct Case {
        const char* name;
        const char* method;
        std::function<void(HookDone, FakeClock&)> flush; // empty: nothing bound
        std::optional<bool> answerAtOnce;
        std::optional<bool> answerAfter2s;
        std::vector<std::string> log;
    };
    // Holds the handles of the 3000 ms timers past the hook's return. Declared before cases
    // because a lambda there refers to it.
    std::vector<std::unique_ptr<TimerHandle>> slow;
    const std::vector<Case> cases = {
        {"flushed", "flushForShutdown", [](HookDone done, FakeClock&) { done(nullptr); }, true, true, {}},
        {"flush fails", "flushForShutdown",
         [](HookDone done, FakeClock&) { done(std::make_exception_ptr(std::runtime_error("disk full"))); }, false, false,
         {"shutdown-guard: flush for shutdown failed (disk full)"}},
        {"flush too slow", "flushForShutdown",
         [&slow](HookDone done, FakeClock& clock) { slow.push_back(clock.schedule(3000, [done] { done(nullptr); })); },
         std::nullopt, false, {"shutdown-guard: flush for shutdown failed (timed out after 2000 ms)"}},
        {"nothing bound", "flushForShutdown", {}, false, false, {}},
        {"unknown method", "reboot", [](HookDone done, FakeClock&) { done(nullptr); }, false, false,
         {"shutdown-guard: ignoring unknown call 'reboot'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.flush)
            bindFlush([&](HookDone done) { c.flush(std::move(done), clock); });
        else
            shutdownGuardUnbind(this);
        DebugLogCapture log;
        channel.call(c.method);
        EXPECT_EQ(channel.lastAnswer, c.answerAtOnce);
        clock.advance(2000);
        EXPECT_EQ(channel.lastAnswer, c.answerAfter2s);
        // Now 4000 ms in: the slow flush called done at 3000 ms, after false went out at 2000 ms,
        // and that late success must change neither the answer nor the log.
        clock.advance(2000);
        EXPECT_EQ(channel.lastAnswer, c.answerAfter2s);
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST_F(ShutdownGuardTest, AfterAFlushTheProgramCountsAsClean)
{
    bindFlush([](HookDone done) { done(nullptr); });
    shutdownGuardSetDirty(true);
    channel.call("flushForShutdown");
    EXPECT_EQ(channel.lastAnswer, true);
    // Not sent, because the successful flush already made clean the last known state; the true
    // after it is a change again.
    shutdownGuardSetDirty(false);
    shutdownGuardSetDirty(true);
    EXPECT_EQ(channel.sent, (std::vector<bool>{true, true}));
}

TEST_F(ShutdownGuardTest, OnlyTheOwnerUnbinds)
{
    bindFlush([](HookDone done) { done(nullptr); });
    int other = 0;
    shutdownGuardUnbind(&other);
    channel.call("flushForShutdown");
    EXPECT_EQ(channel.lastAnswer, true);
    shutdownGuardUnbind(this);
    EXPECT_FALSE(channel.handler);
    channel.call("flushForShutdown");
    EXPECT_EQ(channel.lastAnswer, false);
}

} // namespace
} // namespace vel
