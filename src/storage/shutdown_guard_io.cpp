/*
 * Links the runner's shutdown channel to the flush bound by the current owner. Dirty values go out
 * through the channel, and a flush request comes back through handleCall, which runs the bound
 * flush under a time limit and answers whether it succeeded. Channel, scheduler, flush and the
 * last value sent live in one process-wide state, and the handler is set anew whenever the channel
 * or the flush changes.
 */
#include "storage/shutdown_guard_io.h"

#include "core/debug_log.h"

#include <optional>

namespace vel {

namespace {

struct GuardState {
    ShutdownChannel* channel = nullptr;
    Scheduler* scheduler = nullptr;
    const void* owner = nullptr;
    FlushHook flush;
    // Empty until a value is sent after binding. A successful shutdown flush sets it to false, so
    // a later edit is reported as dirty again.
    std::optional<bool> lastSent;
    bool sendingOff = false;
};

GuardState& guard()
{
    static GuardState state;
    return state;
}

void handleCall(const std::string& method, ShutdownChannel::Answer answer)
{
    if (method != "flushForShutdown") {
        debugLog("shutdown-guard: ignoring unknown call '" + method + "'");
        answer(false);
        return;
    }
    // A request without a bound flush is refused, so the runner is not told that a draft was
    // written.
    if (!guard().flush) {
        answer(false);
        return;
    }
    Scheduler& scheduler = guard().scheduler ? *guard().scheduler : qtScheduler();
    // The answer is captured by value because the flush may finish after this function has
    // returned.
    runWithTimeLimit(guard().flush, kShutdownFlushLimitMillis, scheduler,
                     [answer](std::optional<std::string> error) {
                         if (error) {
                             debugLog("shutdown-guard: flush for shutdown failed (" + *error + ")");
                             answer(false);
                             return;
                         }
                         // The draft now holds everything: the runner may treat the program as clean.
                         guard().lastSent = false;
                         answer(true);
                     });
}

void installHandler()
{
    // Without a flush the channel gets an empty handler.
    if (guard().channel)
        guard().channel->setHandler(guard().flush ? ShutdownChannel::Handler(handleCall) : ShutdownChannel::Handler());
}

} // namespace

void shutdownGuardInstallChannel(ShutdownChannel* channel, Scheduler& scheduler)
{
    // A replaced channel must lose its handler, or it could still trigger flushes.
    if (guard().channel && guard().channel != channel)
        guard().channel->setHandler({});
    guard().channel = channel;
    guard().scheduler = &scheduler;
    installHandler();
}

void shutdownGuardBind(const void* owner, FlushHook flush)
{
    guard().owner = owner;
    guard().flush = std::move(flush);
    guard().lastSent.reset();
    installHandler();
}

void shutdownGuardUnbind(const void* owner)
{
    // A late unbind by an earlier owner changes nothing: if A binds, then B, A's unbind leaves B's
    // flush in place.
    if (guard().owner != owner || !guard().flush)
        return;
    guard().owner = nullptr;
    guard().flush = nullptr;
    installHandler();
}

void shutdownGuardSetDirty(bool dirty)
{
    auto& state = guard();
    // An empty lastSent equals neither true nor false, so the first value after binding passes
    // this test.
    if (state.sendingOff || state.lastSent == dirty)
        return;
    state.lastSent = dirty;
    try {
        if (!state.channel)
            throw ShutdownChannelMissing("no shutdown channel");
        state.channel->setDirty(dirty);
    } catch (const ShutdownChannelMissing& error) {
        state.sendingOff = true;
        debugLog(std::string("shutdown-guard: no native handler on this platform (") + error.what() + ")");
    } catch (const std::exception& error) {
        debugLog(std::string("shutdown-guard: setDirty failed (") + error.what() + ")");
    }
}

void shutdownGuardResetForTesting()
{
    if (guard().channel)
        guard().channel->setHandler({});
    guard() = GuardState{};
}

} // namespace vel
