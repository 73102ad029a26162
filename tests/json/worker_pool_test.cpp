// The worker pool wakes as many sleeping workers as a job has parts for, though its poster wakes only one.
#include "json/slices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

using namespace vel;

namespace {

// Every part waits for all of them to have started: they end only when each runs on a thread of its own.
// A part left waiting for a thread that was never woken gives up after a while and says so.
struct Meeting {
    explicit Meeting(std::size_t count) : count(count) {}

    void arrive()
    {
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived.load() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (arrived.load() < count)
            alone.store(true);
    }

    const std::size_t count;
    std::atomic<std::size_t> arrived{0};
    std::atomic<bool> alone{false};
};

// The pool's workers and the caller.
std::size_t threadsAtHand()
{
    return std::min<std::size_t>(8, std::max(2u, std::thread::hardware_concurrency()));
}

void letWorkersSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

} // namespace

TEST(WorkerPool, EveryPartOfAJobGetsAThreadWhileTheWorkersSleep)
{
    const std::size_t most = threadsAtHand();
    for (const std::size_t count : {std::size_t{2}, std::min<std::size_t>(4, most), most}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("parts: " + std::to_string(count) + ", round " + std::to_string(round));
            letWorkersSleep();
            Meeting meeting(count);
            json::detail::runParts(count, [&](std::size_t) { meeting.arrive(); });
            EXPECT_FALSE(meeting.alone.load());
        }
    }
}

TEST(WorkerPool, PartsStartedAsideGetThreadsWhileTheCallerGoesOn)
{
    const std::size_t count = threadsAtHand() - 1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        letWorkersSleep();
        // The caller takes no part until finish(): the workers alone must all be woken.
        Meeting meeting(count);
        json::detail::PartsInFlight parts(count, [&](std::size_t) { meeting.arrive(); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (meeting.arrived.load() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        EXPECT_EQ(meeting.arrived.load(), count);
        parts.finish();
        EXPECT_FALSE(meeting.alone.load());
    }
}
