/*
 * Hands batches of frame timings to registered listeners and supplies the clock they are measured
 * on. Listeners run synchronously inside the report call, in the order they were added, since ids
 * only grow and the map is sorted by id.
 */
#include "rendering/debug/frame_timings.h"

#include <QElapsedTimer>

namespace vel {

FrameTimings& FrameTimings::instance()
{
    static FrameTimings timings;
    return timings;
}

std::int64_t FrameTimings::nowMicros()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.nsecsElapsed() / 1000;
}

std::uint64_t FrameTimings::addListener(Listener listener)
{
    const std::uint64_t id = next_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void FrameTimings::removeListener(std::uint64_t id) { listeners_.erase(id); }

void FrameTimings::report(const std::vector<FrameTiming>& frames)
{
    // Ids, not iterators: a listener may remove itself or another one.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, listener] : listeners_)
        ids.push_back(id);
    for (std::uint64_t id : ids) {
        const auto it = listeners_.find(id);
        if (it == listeners_.end())
            continue;
        // A copy, because erasing the map entry during the call would destroy the function being
        // run.
        const Listener listener = it->second;
        listener(frames);
    }
}

} // namespace vel
