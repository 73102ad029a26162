// Breakdown of bench_editor_document's edit figures: what the command engine adds to an edit of the
// editor's own document (captures, diffs, the history entry) beside the store's own change, and the diff
// of two captures alone. The headline figures come from bench_editor_document.
#include "history/document_diff.h"
#include "history/editor_document.h"
#include "storage/save_file_codec.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

using namespace vel;

namespace {

struct Fixture {
    EditorDocument doc;
    std::size_t counter = 0;

    explicit Fixture(bench::MapSize size)
    {
        doc.hydrateFromBytes(SaveFileCodec::encodeJson(bench::generateMapEnvelope(size)));
        benchmark::DoNotOptimize(doc.captureDocumentJson());
    }

    void renameNext()
    {
        const std::size_t i = (counter * 7919) % doc.map.stations.size();
        doc.map.renameStation(static_cast<std::int64_t>(i), "Renamed " + std::to_string(counter++));
    }

    // A recorded rename; returns how long the store's own change took.
    std::chrono::steady_clock::duration edit()
    {
        std::chrono::steady_clock::duration mutation{};
        doc.engine.executeKind(CommandKind::updateStation, [&] {
            const auto t0 = std::chrono::steady_clock::now();
            renameNext();
            mutation = std::chrono::steady_clock::now() - t0;
        });
        return mutation;
    }
};

bench::MapSize sizeArg(const benchmark::State& state) { return static_cast<bench::MapSize>(state.range(0)); }

void label(benchmark::State& state, const Fixture& f)
{
    state.SetLabel(std::string(bench::nameOf(sizeArg(state))) + " (" + std::to_string(f.doc.map.stations.size()) +
        " stations)");
}

// The engine's part of a one-station edit: the command's time less the store's own change.
void BM_EngineRecordOneStation(benchmark::State& state)
{
    Fixture f(sizeArg(state));
    for (int i = 0; i < 3; ++i)
        f.edit();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto mutation = f.edit();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0 - mutation).count());
    }
    label(state, f);
}

// The same rename by the store alone, unrecorded, for comparison.
void BM_StoreRenameOneStation(benchmark::State& state)
{
    Fixture f(sizeArg(state));
    for (auto _ : state)
        f.renameNext();
    label(state, f);
}

// Both diffs between the captures before and after a one-station rename, with the engine's kind of
// memory of the lists it diffed before.
void BM_DiffAfterOneStationRenamed(benchmark::State& state)
{
    Fixture f(sizeArg(state));
    DocumentDiff::Memory memory;
    json::Value before = f.doc.captureDocumentJson();
    for (auto _ : state) {
        state.PauseTiming();
        f.renameNext();
        const json::Value after = f.doc.captureDocumentJson();
        state.ResumeTiming();
        benchmark::DoNotOptimize(DocumentDiff::diffBothWays(before, after, &memory));
        before = after;
    }
    label(state, f);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (auto size : {bench::MapSize::Small, bench::MapSize::Large, bench::MapSize::Huge})
        b->Arg(static_cast<int>(size));
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_EngineRecordOneStation)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_StoreRenameOneStation)->Apply(sizes);
BENCHMARK(BM_DiffAfterOneStationRenamed)->Apply(sizes);

} // namespace
