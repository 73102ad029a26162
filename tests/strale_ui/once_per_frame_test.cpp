// Requests within a frame run once; the first request after a quiet spell runs at once, later ones wait
// for the frame after the last run, and nothing runs once the owner is gone.

#include "strale_ui/once_per_frame.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(OncePerFrame, RunsAtMostOncePerFrame)
{
    FakeClock clock;
    int runs = 0;
    OncePerFrame frame([&] { ++runs; }, clock, clock);
    struct Step {
        int requests;
        std::int64_t advance;
        int runs;
    };
    const Step steps[] = {
        {5, 0, 1},   // after a quiet spell: on the next turn
        {3, 0, 1},   // within the frame of that run: waits
        {0, 15, 1},  //
        {0, 1, 2},   // 16 ms after the last run
        {0, 100, 2}, // nothing asked
        {1, 0, 3},   // quiet again: at once
    };
    for (const Step& step : steps) {
        for (int i = 0; i < step.requests; ++i)
            frame.schedule();
        clock.advance(step.advance);
        EXPECT_EQ(runs, step.runs) << step.requests << " " << step.advance;
    }
}

TEST(OncePerFrame, NothingRunsOnceItIsGone)
{
    FakeClock clock;
    int runs = 0;
    {
        OncePerFrame frame([&] { ++runs; }, clock, clock);
        frame.schedule();
    }
    clock.advance(100);
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace vel
