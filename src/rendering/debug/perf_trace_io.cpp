/*
 * Answers every request for a trace with an empty optional, delivered through the UI task queue.
 */
#include "rendering/debug/perf_trace_io.h"

#include "rendering/painter_environment.h"

namespace vel {

UiFuture<std::optional<std::string>> PerfTrace::stopAndWrite()
{
    return painterEnvironment().uiTasks().runOnUi<std::optional<std::string>>([]() { return std::nullopt; });
}

} // namespace vel
