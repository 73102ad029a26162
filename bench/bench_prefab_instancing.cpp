// Scripted prefab instances in a generated map, edited through CommandEngine::executeKind as the editor
// edits them: one prefab whose script draws 25 boxes and 25 labels from three parameters, and instances
// with stored values of their own. Goals: committing a changed script (its runs not yet kept) 50 ms for
// 100 instances on the large map (400 instances at most 4.5x that, the huge map at most 1.3x the large);
// one step of a parameter scrub 2 ms; one step of a select-tool drag 1 ms, running nothing.

#include "history/command_types.h"
#include "history/editor_document.h"
#include "json/value.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "storage/save_file_codec.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace vel;

namespace {

std::string prefabScript(std::int64_t revision)
{
    return "-- revision " + std::to_string(revision) + R"(
        local p = declareParams{
            {name = "count", type = "number", default = 3, min = 1, max = 9, decimals = 0},
            {name = "tint", type = "color", default = "#3FA16B"},
            {name = "title", type = "string", default = "Stop"},
        }
        for i = 0, 24 do
            local x = (i % 5) * 44 - 88
            local y = (i // 5) * 30 - 60
            CanvasObject.new("box", {x = x, y = y, width = 40, height = 26, fillColor = p.tint.value,
                                     cornerRadius = p.count.value})
            CanvasObject.new("text", {x = x, y = y + 4, width = 40, height = 14, text = p.title.value .. " " .. i,
                                      fontSize = 9, textAlign = TextAlign.center, padding = EdgeInsets.new(2)})
        end
        instance.width = 5 * 44
    )";
}

struct PrefabMap {
    EditorDocument doc;
    std::string script;
    std::vector<std::string> instances;
    std::int64_t revision = 0;

    PrefabMap(bench::MapSize size, int count)
    {
        doc.hydrateFromBytes(SaveFileCodec::encodeJson(bench::generateMapEnvelope(size)));
        script = doc.map.addScript(std::nullopt, prefabScript(revision));
        const std::string prefab = doc.map.addPrefab(doc.map.addCollection(), script);
        for (int i = 0; i < count; ++i) {
            const std::string id = doc.map.addPrefabInstance(prefab, Point{(i % 20) * 300.0, (i / 20) * 240.0});
            doc.map.setPrefabInstanceParamValues(
                id, json::Value::object({{"count", 1 + i % 5}, {"tint", 0xFF000000ll + i * 4099}, {"title", "Stop"}}));
            instances.push_back(id);
        }
        doc.engine.clear();
        benchmark::DoNotOptimize(doc.captureDocumentJson());
    }
};

bench::MapSize sizeArg(const benchmark::State& state) { return static_cast<bench::MapSize>(state.range(0)); }

void BM_CommitChangedScript(benchmark::State& state)
{
    PrefabMap m(sizeArg(state), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const std::string source = prefabScript(++m.revision);
        m.doc.engine.executeKind(CommandKind::updateHierarchy, [&] { m.doc.map.updateScriptSource(m.script, source); });
    }
    state.SetLabel(std::string(bench::nameOf(sizeArg(state))) + ", " + std::to_string(state.range(1)) + " instances");
}
BENCHMARK(BM_CommitChangedScript)
    ->Args({static_cast<int>(bench::MapSize::Large), 100})
    ->Args({static_cast<int>(bench::MapSize::Large), 400})
    ->Args({static_cast<int>(bench::MapSize::Huge), 100})
    ->Unit(benchmark::kMillisecond);

// One step of a scrub of one instance's count: a value not seen before, so its second run is new.
void BM_ParameterScrubStep(benchmark::State& state)
{
    PrefabMap m(sizeArg(state), 100);
    const std::string& id = m.instances[7];
    std::int64_t step = 0;
    for (auto _ : state) {
        const json::Value values = json::Value::object({{"count", 1.0 + static_cast<double>(++step) / 1024.0},
                                                        {"tint", 0xFF204080ll},
                                                        {"title", "Stop"}});
        m.doc.engine.executeKind(CommandKind::updateHierarchy,
                                 [&] { m.doc.map.setPrefabInstanceParamValues(id, values); });
    }
}
BENCHMARK(BM_ParameterScrubStep)->Arg(static_cast<int>(bench::MapSize::Large))->Unit(benchmark::kMicrosecond);

// One step of a drag of one instance with the select tool: the instance and its children move; with
// `regenerate` (how a drag ends, and how the move's offset is re-run from the last-operator panel) the
// instance is also regenerated, which finds every run it needs kept.
void dragSteps(benchmark::State& state, bool regenerate)
{
    PrefabMap m(sizeArg(state), 100);
    const std::string& id = m.instances[7];
    const Point start = m.doc.map.instanceById(id)->position;
    double dx = 0;
    for (auto _ : state) {
        dx = dx > 200 ? 0 : dx + 3;
        m.doc.engine.executeKind(CommandKind::updateCanvasObject, [&] {
            m.doc.map.movePrefabInstance(id, start + Point{dx, dx / 2});
            if (regenerate)
                m.doc.map.regeneratePrefabInstance(id);
        });
    }
}

void BM_SelectToolDragStep(benchmark::State& state) { dragSteps(state, false); }
BENCHMARK(BM_SelectToolDragStep)->Arg(static_cast<int>(bench::MapSize::Large))->Unit(benchmark::kMicrosecond);

void BM_SelectToolDragStepRegenerated(benchmark::State& state) { dragSteps(state, true); }
BENCHMARK(BM_SelectToolDragStepRegenerated)->Arg(static_cast<int>(bench::MapSize::Large))->Unit(benchmark::kMicrosecond);

} // namespace
