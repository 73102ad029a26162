#pragma once

// The stream of frame timings the render-probe overlay listens to. Qt reports none of its own, so the map
// canvas measures each of its paints and reports it here. UI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace vel {

// Microseconds on one monotonic clock.
struct FrameTiming {
    std::int64_t vsyncStart = 0;
    std::int64_t buildStart = 0;
    std::int64_t buildFinish = 0;
    std::int64_t rasterStart = 0;
    std::int64_t rasterFinish = 0;
};

class FrameTimings {
public:
    using Listener = std::function<void(const std::vector<FrameTiming>&)>;

    static FrameTimings& instance();
    // The monotonic clock of the timings.
    static std::int64_t nowMicros();

    // Returns the id that removes it.
    std::uint64_t addListener(Listener listener);
    void removeListener(std::uint64_t id);
    bool hasListeners() const { return !listeners_.empty(); }
    // Hands a batch to every listener (a listener may remove itself meanwhile).
    void report(const std::vector<FrameTiming>& frames);

private:
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_ = 1;
};

} // namespace vel
