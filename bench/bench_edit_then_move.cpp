// An edit through the store, then the first pointer move after it: what the user waits for between
// letting go of an object and seeing the next snap. Every per-revision structure the move reads follows
// the edit from the previous revision.
#include "models/functions/geometry.h"
#include "models/functions/snap_engine_cache.h"
#include "provider/geometry_state.h"
#include "provider/id_set.h"
#include "provider/map_data_state.h"
#include "support/map_generator.h"
#include "utils/map_serialisation.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace vel;

namespace {

// The generated map read with the map file reader into the store.
struct Store {
    MapDataProvider map;
    GeometryProvider geometry;
    SnapEngine snap;

    explicit Store(bench::MapSize size)
    {
        MapDocumentParts parts = MapSerialisation::fromJson(bench::generateMapEnvelope(size));
        MapDocumentExtras extras;
        static_cast<MapSceneParts&>(extras) = parts;
        map.hydrate(parts.activeLineId, parts.metroLines, parts.segments, parts.stations, std::move(extras));
        geometry.hydrate(parts);
    }

    // A station and a node in the middle of the map, and a cursor beside them.
    IdSet station() const { return IdSet{map.stations[map.stations.size() / 2]->id}; }
    IdSet node() const { return IdSet{nodeIdForOffset(map.segments[map.segments.size() / 2]->end())}; }
    Point cursor() const { return map.segments[map.segments.size() / 2]->end() + Point(3, 4); }

    void moveStation(const IdSet& ids, double dx) { map.translateSelectedObjects({dx, 0}, geometry, {}, {}, {}, ids); }
    void moveNode(const IdSet& ids, double dx) { map.translateSelectedObjects({dx, 0}, geometry, {}, ids, {}, {}); }

    const SnapEngine::Result& pointerMove(const Point& at)
    {
        return snap.snap(static_cast<std::uint64_t>(map.revision()), map.segments, map.metroLines, map.activeLineId,
            at, 1.0);
    }
};

bench::MapSize sizeArg(const benchmark::State& state) { return static_cast<bench::MapSize>(state.range(0)); }

void sizes(benchmark::internal::Benchmark* b)
{
    for (auto size : {bench::MapSize::Small, bench::MapSize::Large, bench::MapSize::Huge})
        b->Arg(static_cast<int>(size));
    b->Unit(benchmark::kMicrosecond);
}

// The store's own move of one station (segments untouched).
void BM_StoreMoveOneStation(benchmark::State& state)
{
    Store s(sizeArg(state));
    const IdSet station = s.station();
    double dx = 10;
    for (auto _ : state) {
        s.moveStation(station, dx);
        dx = -dx;
    }
    state.SetLabel(bench::nameOf(sizeArg(state)));
}
BENCHMARK(BM_StoreMoveOneStation)->Apply(sizes);

// The first pointer move after the store moved a node (its segments changed): the snap engine follows
// the edit, then snaps.
void BM_FirstSnapAfterNodeMove(benchmark::State& state)
{
    Store s(sizeArg(state));
    const Point cursor = s.cursor();
    double dx = 10;
    s.pointerMove(cursor);
    for (auto _ : state) {
        state.PauseTiming();
        s.moveNode(IdSet{nodeIdForOffset(s.map.segments[s.map.segments.size() / 2]->end())}, dx);
        dx = -dx;
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.pointerMove(cursor).snapped);
    }
    state.SetLabel(bench::nameOf(sizeArg(state)));
}
BENCHMARK(BM_FirstSnapAfterNodeMove)->Apply(sizes);

// The whole sequence: the store moves a node, then the first pointer move snaps.
void BM_EditThenMove(benchmark::State& state)
{
    Store s(sizeArg(state));
    const Point cursor = s.cursor();
    double dx = 10;
    s.pointerMove(cursor);
    for (auto _ : state) {
        s.moveNode(IdSet{nodeIdForOffset(s.map.segments[s.map.segments.size() / 2]->end())}, dx);
        dx = -dx;
        benchmark::DoNotOptimize(s.pointerMove(cursor).snapped);
    }
    state.SetLabel(bench::nameOf(sizeArg(state)));
}
BENCHMARK(BM_EditThenMove)->Apply(sizes);

} // namespace
