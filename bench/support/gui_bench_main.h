#pragma once

#include <functional>

namespace vel::bench {

// Runs the benchmarks inside a widget application (offscreen unless a platform is set) with the kit's
// fonts loaded; prepare runs after that, before the first benchmark.
int runWidgetBenchmarks(int argc, char** argv, const std::function<void()>& prepare = {});

} // namespace vel::bench
