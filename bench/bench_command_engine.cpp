// Breakdown of bench_editor_document's edit figures: the command engine alone, over a stand-in store that
// holds the document as JSON (no records, no map file form). The headline figures come from the editor's
// own document in bench_editor_document.
#include "history/command_engine.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

using namespace vel;

namespace {

// Stands in for the editor's document store: records kept as shared nodes, each top-level list's node
// memoised until the list changes, restore adopting the restored nodes. A capture is thus a new
// top-level object over shared nodes, as the real capture is.
class BenchStore {
public:
    explicit BenchStore(const json::Value& doc)
    {
        for (const auto& m : doc.members())
            entries_.push_back({m.key, m.value});
        stations_ = index("stations");
    }

    json::Value capture() const
    {
        std::vector<json::Member> members;
        members.reserve(entries_.size());
        for (const auto& e : entries_)
            members.push_back({e.key, e.value});
        return json::Value::objectWithUniqueKeys(std::move(members));
    }

    void restore(const json::Value& doc)
    {
        entries_.clear();
        for (const auto& m : doc.members())
            entries_.push_back({m.key, m.value});
        stations_ = index("stations");
    }

    std::size_t stationCount() const { return entries_[stations_].value.size(); }

    // One station's name changes: a new record and a new list node over the shared records.
    void renameStation(std::size_t i, std::string name)
    {
        json::Array list = entries_[stations_].value.asArray();
        list[i] = list[i].with("name", std::move(name));
        entries_[stations_].value = json::Value::array(std::move(list));
    }

private:
    std::size_t index(std::string_view key) const
    {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].key == key)
                return i;
        return 0;
    }

    std::vector<json::Member> entries_;
    std::size_t stations_ = 0;
};

struct Fixture {
    explicit Fixture(bench::MapSize size) : store(bench::generateMapDocument(size))
    {
        engine.bindDocument([this] { return store.capture(); }, [this](const json::Value& d) { store.restore(d); });
    }

    // Returns how long the store's own change took.
    std::chrono::steady_clock::duration edit()
    {
        const std::size_t i = (counter * 7919) % store.stationCount();
        const std::string name = "Renamed " + std::to_string(counter++);
        std::chrono::steady_clock::duration mutation{};
        engine.executeKind(CommandKind::updateStation, [&] {
            const auto t0 = std::chrono::steady_clock::now();
            store.renameStation(i, name);
            mutation = std::chrono::steady_clock::now() - t0;
        });
        return mutation;
    }

    BenchStore store;
    CommandEngine engine;
    std::size_t counter = 0;
};

bench::MapSize sizeArg(const benchmark::State& state) { return static_cast<bench::MapSize>(state.range(0)); }

void label(benchmark::State& state, const Fixture& f)
{
    state.SetLabel(std::string(bench::nameOf(sizeArg(state))) + " (" + std::to_string(f.store.stationCount()) +
        " stations)");
}

// executeKind of a one-station edit: capture, mutation, capture, forward and inverse diff, record.
void BM_EngineAloneEditOneStation(benchmark::State& state)
{
    Fixture f(sizeArg(state));
    for (int i = 0; i < 3; ++i)
        f.edit();
    for (auto _ : state)
        f.edit();
    label(state, f);
}

// The engine's part of the same edit: the command's time less the store's own change (the list copy).
void BM_EngineAloneRecordOneStation(benchmark::State& state)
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

// The same edit without the engine: what the store's own list copy costs, for comparison.
void BM_EngineAloneEditUnrecorded(benchmark::State& state)
{
    Fixture f(sizeArg(state));
    std::size_t counter = 0;
    for (auto _ : state) {
        const std::size_t i = (counter * 7919) % f.store.stationCount();
        f.store.renameStation(i, "Renamed " + std::to_string(counter++));
    }
    label(state, f);
}

template <bool timeUndo>
void undoRedo(benchmark::State& state)
{
    Fixture f(sizeArg(state));
    for (int i = 0; i < 3; ++i)
        f.edit();
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.engine.undoOwnLatest();
        const auto t1 = Clock::now();
        f.engine.redoOwnLatest();
        const auto t2 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(timeUndo ? t1 - t0 : t2 - t1).count());
    }
    label(state, f);
}

void BM_EngineAloneUndoOneStation(benchmark::State& state) { undoRedo<true>(state); }
void BM_EngineAloneRedoOneStation(benchmark::State& state) { undoRedo<false>(state); }

void sizes(benchmark::internal::Benchmark* b)
{
    for (auto size : {bench::MapSize::Small, bench::MapSize::Large, bench::MapSize::Huge})
        b->Arg(static_cast<int>(size));
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_EngineAloneEditOneStation)->Apply(sizes);
BENCHMARK(BM_EngineAloneRecordOneStation)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_EngineAloneEditUnrecorded)->Apply(sizes);
BENCHMARK(BM_EngineAloneUndoOneStation)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_EngineAloneRedoOneStation)->Apply(sizes)->UseManualTime();

} // namespace
