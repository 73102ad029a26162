#pragma once

// The hook for timing painting. This program times nothing and writes no trace file.

#include "rendering/canvas/ui_tasks.h"

#include <optional>
#include <string>
#include <utility>

namespace vel {

class PerfTrace {
public:
    // Runs the body once and returns what it returns.
    template <typename Body>
    static decltype(auto) timeSync(Body&& body)
    {
        return std::forward<Body>(body)();
    }

    // Completes on a later UI task with no path: there is no trace to write.
    static UiFuture<std::optional<std::string>> stopAndWrite();
};

} // namespace vel
