/*
 * Drives the debouncer with a fake clock to show that moves and resizes wait out separate quiet
 * periods.
 */
#include "platform/window_motion_debouncer.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(WindowMotionDebouncerTest, OneEndPerGestureAfterAQuietPeriod)
{
    FakeClock clock;
    std::vector<WindowEvent> ended;
    WindowMotionDebouncer debouncer(clock, [&](WindowEvent e) { ended.push_back(e); });

    for (int step = 0; step < 5; ++step) {
        debouncer.moved();
        clock.advance(100);
    }
    debouncer.resized();
    EXPECT_TRUE(ended.empty());
    // The last move came 100 ms before the resize, so the move's period ends exactly here and the
    // resize's 100 ms later.
    clock.advance(WindowMotionDebouncer::kQuietMillis - 100);
    EXPECT_EQ(ended, (std::vector<WindowEvent>{WindowEvent::MoveEnded}));
    clock.advance(100);
    EXPECT_EQ(ended, (std::vector<WindowEvent>{WindowEvent::MoveEnded, WindowEvent::ResizeEnded}));
    clock.advance(5000);
    EXPECT_EQ(ended.size(), 2u);
}

} // namespace
} // namespace vel
