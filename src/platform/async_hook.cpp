#include "platform/async_hook.h"

#include <memory>

namespace vel {

std::string describeError(const std::exception_ptr& error)
{
    if (!error)
        return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void runWithTimeLimit(const FlushHook& hook, std::int64_t limitMillis, Scheduler& scheduler,
                      std::function<void(std::optional<std::string> error)> finished)
{
    struct State {
        bool done = false;
        std::unique_ptr<TimerHandle> timer;
        std::function<void(std::optional<std::string>)> finished;
    };
    auto state = std::make_shared<State>();
    state->finished = std::move(finished);
    auto finish = [state](std::optional<std::string> error) {
        if (state->done)
            return;
        state->done = true;
        // Dropping the handle breaks the cycle through the timer's callback. Dropped here, not from a
        // posted event: an event still queued when the application ends is destroyed under the queue's
        // lock, and a timer handle destroyed there would wait on that lock for ever.
        state->timer.reset();
        auto callback = std::move(state->finished);
        callback(std::move(error));
    };
    state->timer = scheduler.schedule(limitMillis, [finish, limitMillis] {
        finish("timed out after " + std::to_string(limitMillis) + " ms");
    });
    try {
        hook([finish](std::exception_ptr error) {
            if (error)
                finish(describeError(error));
            else
                finish(std::nullopt);
        });
    } catch (const std::exception& e) {
        finish(std::string(e.what()));
    }
}

} // namespace vel
