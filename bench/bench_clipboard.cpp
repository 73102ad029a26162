/*
 * Times copying a large selection to clipboard text and pasting that text back into the same map.
 * Both benchmarks build their own fixture before the timed loop, so generating the map, hydrating
 * the store and selecting stay out of the figures. The copy run times payload building together
 * with JSON writing, while the paste run writes its text once beforehand.
 */
#include "core/id_set.h"
#include "json/write.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace vel;

namespace {

// The large map with 1,000 of its stations and every segment between them selected.
struct ClipboardBench {
    MapDataProvider store;
    GeometryProvider geometry;
    SelectionProvider selection;

    ClipboardBench()
    {
        const MapSerialisationData file = MapSerialisation::fromJson(bench::generateMapEnvelope(bench::MapSize::Large));
        MapDocumentExtras extras;
        extras.canvasObjects = file.canvasObjects;
        store.hydrate(file.activeLineId, file.metroLines, file.segments, file.stations, std::move(extras));
        std::vector<std::string> stationIds, segmentIds;
        // The second bound keeps the index valid if the map holds fewer than 1,000 stations; then
        // all of them are taken.
        for (std::size_t i = 0; i < 1000 && i < store.stations.size(); ++i)
            stationIds.push_back(store.stations[i]->id);
        for (std::size_t i = 0; i < store.segments.size() / 2; ++i)
            segmentIds.push_back(store.segments[i]->id());
        selection.setMultiSelection({}, IdSet(segmentIds.begin(), segmentIds.end()), IdSet(stationIds.begin(), stationIds.end()));
    }
};

void BM_CopyThousandStations(benchmark::State& state)
{
    ClipboardBench b;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto payload = b.store.buildClipboardPayload(b.geometry, b.selection, {0.5, 0.5});
        const std::string text = json::write(*payload);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Size of the last pass's text in units of 10^6 bytes: 2,500,000 bytes show as 2.5.
    state.counters["payloadMB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CopyThousandStations)->Unit(benchmark::kMillisecond);

void BM_PasteThousandStations(benchmark::State& state)
{
    ClipboardBench b;
    const std::string text = json::write(*b.store.buildClipboardPayload(b.geometry, b.selection, {0.5, 0.5}));
    // Copies of the lists as they stand before the first paste, for resetting the store after each
    // pass.
    const auto stations = b.store.stations;
    const auto segments = b.store.segments;
    for (auto _ : state) {
        const auto result = b.store.pasteFromClipboardText(text, b.geometry, b.selection, {0, 0});
        benchmark::DoNotOptimize(result.stationCount);
        // The reset runs with the clock stopped. Without it, pasted items would pile up and later
        // passes would work on a larger map.
        state.PauseTiming();
        b.store.stations = stations;
        b.store.segments = segments;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PasteThousandStations)->Unit(benchmark::kMillisecond);

} // namespace
