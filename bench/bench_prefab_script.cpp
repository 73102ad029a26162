// The prefab script runner, through runPrefabScript as instancing and the inspector call it: a fresh
// interpreter with its sandbox and host interface every run (goal: ready in 60 us), a run making 25 boxes
// and 25 labels (goal: 0.25 ms), and one making the 2,000 objects a run may hold (goal: 40x the last).

#include "scripting/lua_engine.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace vel;

void runOrFail(benchmark::State& state, const std::string& source, std::size_t objects)
{
    for (auto _ : state) {
        LuaRunResult result = runPrefabScript({}, {}, SizeF{200, 120}, source, 0.5, 0.5);
        const auto* success = std::get_if<LuaRunSuccess>(&result);
        if (!success || success->objects.size() != objects) {
            state.SkipWithError(success ? "wrong object count" : std::get<LuaRunFailure>(result).message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

// A layout script as prefab authors write them: a grid of boxes, each with its label.
std::string gridScript(int pairs)
{
    return "local n = " + std::to_string(pairs) + R"(
        local columns = 5
        for i = 0, n - 1 do
            local x = (i % columns) * 40
            local y = (i // columns) * 24
            CanvasObject.new('box', {x = x, y = y, width = 36, height = 20, fillColor = '#3fa16b',
                                     borderRadius = 4, padding = {left = 2, top = 2, right = 2, bottom = 2}})
            local label = CanvasObject.new('text', {x = x + 4, y = y + 4})
            label.text = 'Stop ' .. i
            label.fontSize = 11
        end
        instance.width = columns * 40
    )";
}

void BM_InterpreterReady(benchmark::State& state) { runOrFail(state, "", 0); }
BENCHMARK(BM_InterpreterReady)->Unit(benchmark::kMicrosecond);

void BM_TwentyFiveBoxesAndLabels(benchmark::State& state) { runOrFail(state, gridScript(25), 50); }
BENCHMARK(BM_TwentyFiveBoxesAndLabels)->Unit(benchmark::kMicrosecond);

void BM_TwoThousandObjects(benchmark::State& state) { runOrFail(state, gridScript(1000), 2000); }
BENCHMARK(BM_TwoThousandObjects)->Unit(benchmark::kMicrosecond);

} // namespace
