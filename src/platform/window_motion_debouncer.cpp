/*
 * Each step stores a fresh quiet-period timer in the slot for its own kind, so a move and a resize
 * end independently of each other.
 */
#include "platform/window_motion_debouncer.h"

namespace vel {

WindowMotionDebouncer::WindowMotionDebouncer(Scheduler& scheduler, std::function<void(WindowEvent)> onEnded)
    : scheduler_(scheduler)
    , emit_(std::move(onEnded))
{
}

void WindowMotionDebouncer::moved()
{
    moveTimer_ = scheduler_.schedule(kQuietMillis, [this] { emit_(WindowEvent::MoveEnded); });
}

void WindowMotionDebouncer::resized()
{
    resizeTimer_ = scheduler_.schedule(kQuietMillis, [this] { emit_(WindowEvent::ResizeEnded); });
}

} // namespace vel
