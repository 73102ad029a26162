// The prefab script runner, through runPrefabScript as instancing and the inspector call it: a fresh
// interpreter with its sandbox and host interface every run (goal: ready in 60 us), a run making 25 boxes
// and 25 labels (goal: 0.25 ms), and one making the 2,000 objects a run may hold (goal: 40x the last).
// measureText of a 20-character label through the program's measurer: 3 us a call when the label's layout
// is cached, 40 us when it is not.

#include "rendering/text/paragraph_text_measurer.h"
#include "scripting/lua_engine.h"
#include "support/painter_documents.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using namespace vel;
using vel::bench::ensureGuiApplication;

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

// One run measuring kCalls labels of 20 characters; the time per item is the time per call (the run's own
// start is a fraction of a percent of it). `label` is a Lua expression of i.
constexpr int kCalls = 1000;

void measureLabels(benchmark::State& state, const std::function<std::string(std::int64_t)>& scriptOf)
{
    ensureGuiApplication();
    installParagraphTextMeasurer();
    std::int64_t round = 0;
    for (auto _ : state) {
        const LuaRunResult result = runPrefabScript({}, {}, SizeF{200, 120}, scriptOf(round++), 0.5, 0.5);
        if (const auto* failure = std::get_if<LuaRunFailure>(&result)) {
            state.SkipWithError(failure->message.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_MeasureTextCached(benchmark::State& state)
{
    measureLabels(state, [](std::int64_t) {
        return "for i = 1, " + std::to_string(kCalls) + " do measureText('Central Station East') end";
    });
}
BENCHMARK(BM_MeasureTextCached)->Unit(benchmark::kMicrosecond);

// Every label new to the layout cache: "Label " and 14 digits counting on across rounds.
void BM_MeasureTextCold(benchmark::State& state)
{
    measureLabels(state, [](std::int64_t round) {
        return "local base = " + std::to_string(round * kCalls) + " for i = 1, " + std::to_string(kCalls) +
               " do measureText(string.format('Label %014d', base + i)) end";
    });
}
BENCHMARK(BM_MeasureTextCold)->Unit(benchmark::kMicrosecond);

} // namespace
