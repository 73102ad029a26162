// Breakdowns of the editing figures of bench_editor_document: the store's own work without the engine,
// and the capture alone, memoised and from scratch. Headline figures come from bench_editor_document.
#include "core/id_set.h"
#include "history/editor_document.h"
#include "storage/save_file_codec.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vel;

namespace {

struct OpenMap {
    EditorDocument doc;

    explicit OpenMap(bench::MapSize size)
    {
        doc.hydrateFromBytes(SaveFileCodec::encodeJson(bench::generateMapEnvelope(size)));
        benchmark::DoNotOptimize(doc.captureDocumentJson());
    }

    IdSet everyStation(std::size_t count) const
    {
        std::vector<std::string> ids;
        const std::size_t stride = std::max<std::size_t>(1, doc.map.stations.size() / count);
        for (std::size_t i = 0; i < doc.map.stations.size() && ids.size() < count; i += stride)
            ids.push_back(doc.map.stations[i]->id);
        return IdSet(ids.begin(), ids.end());
    }

    MapCanvasSettings canvasSettings() const
    {
        MapCanvasSettings c;
        c.canvasWidth = doc.canvas.canvasWidth();
        c.canvasHeight = doc.canvas.canvasHeight();
        c.canvasUnbounded = doc.canvas.canvasUnbounded();
        return c;
    }
};

bench::MapSize sizeArg(const benchmark::State& state) { return static_cast<bench::MapSize>(state.range(0)); }

// Breakdown of BM_MoveThousandStations: the store's move alone, without the engine's captures.
void BM_MoveThousandStationsStoreOnly(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    const IdSet chosen = m.everyStation(1000);
    double dx = 10;
    for (auto _ : state) {
        m.doc.map.translateSelectedObjects({dx, 0}, m.doc.geometry, {}, {}, {}, chosen);
        dx = -dx;
    }
}

// Breakdown of an edit: the capture after one station changed (the station list is built again, every
// other list is the memoised one).
void BM_CaptureAfterOneStationChanged(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    std::size_t counter = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t i = (counter * 7919) % m.doc.map.stations.size();
        m.doc.map.renameStation(static_cast<std::int64_t>(i), "Renamed " + std::to_string(counter++));
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.doc.captureDocumentJson());
    }
}

// The whole document written from scratch, without the document's memo of its lists: what a capture
// would cost if it kept nothing (records still hold their own JSON).
void BM_CaptureFromScratch(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    const MapCanvasSettings canvas = m.canvasSettings();
    const MapDocumentSource source{m.doc.map.segments, m.doc.map.metroLines, m.doc.map.stations, m.doc.map.activeLineId,
                                   m.doc.map, m.doc.geometry, canvas};
    for (auto _ : state)
        benchmark::DoNotOptimize(MapSerialisation::documentJson(source));
}

void bigSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(static_cast<int>(bench::MapSize::Large))->Arg(static_cast<int>(bench::MapSize::Huge))->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_MoveThousandStationsStoreOnly)->Apply(bigSizes);
BENCHMARK(BM_CaptureAfterOneStationChanged)->Apply(bigSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureFromScratch)->Apply(bigSizes);
