#pragma once

#include "platform/clock.h"
#include "platform/window_host.h"

#include <functional>
#include <memory>

namespace vel {

// Qt reports every step of a move or resize but not its end: an end is a quiet period after the
// last step.
class WindowMotionDebouncer {
public:
    static constexpr std::int64_t kQuietMillis = 300;

    WindowMotionDebouncer(Scheduler& scheduler, std::function<void(WindowEvent)> onEnded);

    void moved();
    void resized();

private:
    Scheduler& scheduler_;
    std::function<void(WindowEvent)> emit_;
    std::unique_ptr<TimerHandle> moveTimer_;
    std::unique_ptr<TimerHandle> resizeTimer_;
};

} // namespace vel
