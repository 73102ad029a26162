#pragma once

// A call that notifications may ask for many times a frame but that runs at most once per frame: the
// first request after a quiet spell runs on the next turn of the event loop, later ones wait for the
// frame after the last run (a streamed reply notifies on every piece, each arriving in a turn of its
// own). Nothing runs once it is gone.

#include "platform/clock.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vel {

class OncePerFrame {
public:
    static constexpr std::int64_t kFrameMillis = 16;

    explicit OncePerFrame(std::function<void()> run, const Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler())
        : run_(std::move(run)), clock_(clock), scheduler_(scheduler)
    {
    }
    OncePerFrame(const OncePerFrame&) = delete;
    OncePerFrame& operator=(const OncePerFrame&) = delete;

    void schedule()
    {
        if (timer_ && timer_->isActive())
            return;
        const std::int64_t wait = lastRun_ ? std::max<std::int64_t>(0, *lastRun_ + kFrameMillis - clock_.monotonicMillis()) : 0;
        timer_ = scheduler_.schedule(wait, [this] {
            lastRun_ = clock_.monotonicMillis();
            run_();
        });
    }
    bool pending() const { return timer_ && timer_->isActive(); }

private:
    std::function<void()> run_;
    const Clock& clock_;
    Scheduler& scheduler_;
    std::optional<std::int64_t> lastRun_;
    std::unique_ptr<TimerHandle> timer_;
};

} // namespace vel
