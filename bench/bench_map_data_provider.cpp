#include "history/command_engine.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "provider/geometry_state.h"
#include "provider/id_set.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "support/map_generator.h"
#include "utils/map_serialisation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace vel;

namespace {

// A generated map read with the map file reader into the store, bound to a command engine whose capture
// is the map file's document object, as the editor's capture is.
struct BenchDocument {
    MapDataProvider map;
    GeometryProvider geometry;
    SelectionProvider selection;
    CommandEngine engine;

    MapSerialisationData file;
    MapDocumentParts canvasSettings; // the file's settings, without its lists
    mutable json::Value lastCapture;
    mutable std::pair<std::int64_t, std::int64_t> capturedAt{-1, -1};

    explicit BenchDocument(bench::MapSize size) : file(MapSerialisation::fromJson(bench::generateMapEnvelope(size)))
    {
        load();
        // Keep the named records, so later loads are plain copies.
        file.segments = map.segments;
        canvasSettings = file;
        canvasSettings.segments.clear();
        canvasSettings.metroLines.clear();
        canvasSettings.stations.clear();
        canvasSettings.canvasObjects.clear();
        engine.bindDocument([this] { return currentDocument(); }, [this](const json::Value& d) { restore(d); });
        // The editor has captured the open document before its first edit; records keep their JSON nodes.
        benchmark::DoNotOptimize(currentDocument());
    }

    void hydrateFrom(const MapDocumentParts& parts)
    {
        MapDocumentExtras extras;
        static_cast<MapSceneParts&>(extras) = parts;
        map.hydrate(parts.activeLineId, parts.metroLines, parts.segments, parts.stations, std::move(extras));
        geometry.hydrate(parts);
    }

    void load()
    {
        hydrateFrom(file);
        selection.clearSelection();
        engine.clear();
    }

    // The capture the engine is bound to: taken again only when the store or the geometry state has
    // changed since the last one, as the editor's capture is. The document after one command is thus
    // the document before the next, and its lists are recognised by node.
    json::Value currentDocument() const
    {
        const std::pair revisions{map.revision(), geometry.revision()};
        if (lastCapture.isNull() || revisions != capturedAt) {
            lastCapture = capture();
            capturedAt = revisions;
        }
        return lastCapture;
    }

    json::Value capture() const
    {
        MapDocumentParts parts = canvasSettings;
        parts.segments = map.segments;
        parts.metroLines = map.metroLines;
        parts.stations = map.stations;
        parts.canvasObjects = map.canvasObjects;
        parts.activeLineId = map.activeLineId;
        parts.arcZIndices = geometry.arcZIndices;
        parts.stubZIndices = geometry.stubZIndices;
        parts.hiddenSegmentIds = geometry.hiddenSegmentIds;
        parts.hiddenStationIds = geometry.hiddenStationIds;
        parts.hiddenStubs = geometry.hiddenStubs;
        parts.hiddenArcs = geometry.hiddenArcs;
        parts.collections = map.collections;
        parts.stationParentOf = map.stationParentOf;
        parts.segmentParentOf = map.segmentParentOf;
        parts.imageParentOf = map.imageParentOf;
        return MapSerialisation::toJson(parts)["document"];
    }

    void restore(const json::Value& doc)
    {
        hydrateFrom(MapSerialisation::fromJson(
            json::Value::object({{"schemaVersion", kMapSchemaVersion}, {"document", doc}, {"history", nullptr}})));
    }

    // Every n-th id of the list, up to count ids.
    template <class List, class IdOf>
    static IdSet every(const List& items, std::size_t count, IdOf idOf)
    {
        std::vector<std::string> ids;
        const std::size_t stride = std::max<std::size_t>(1, items.size() / count);
        for (std::size_t i = 0; i < items.size() && ids.size() < count; i += stride)
            ids.push_back(idOf(*items[i]));
        return IdSet(ids.begin(), ids.end());
    }
};

void BM_MoveThousandStations(benchmark::State& state)
{
    BenchDocument doc(static_cast<bench::MapSize>(state.range(0)));
    const IdSet chosen = BenchDocument::every(doc.map.stations, 1000, [](const StationData& s) { return s.id; });
    double dx = 10;
    for (auto _ : state) {
        doc.engine.executeKind(CommandKind::moveNodes, [&] {
            doc.map.translateSelectedObjects({dx, 0}, doc.geometry, {}, {}, {}, chosen);
        });
        dx = -dx;
    }
    state.SetLabel(std::to_string(chosen.size()) + " stations of " + std::to_string(doc.map.stations.size()));
}

void BM_DeleteThousandItems(benchmark::State& state)
{
    BenchDocument doc(static_cast<bench::MapSize>(state.range(0)));
    const IdSet stations = BenchDocument::every(doc.map.stations, 500, [](const StationData& s) { return s.id; });
    const IdSet segments = BenchDocument::every(doc.map.segments, 500, [](const BaseSegment& s) { return s.id(); });
    for (auto _ : state) {
        state.PauseTiming();
        doc.load();
        doc.selection.setMultiSelection({}, segments, stations);
        // As after the editor opened the map: its document has been captured once.
        benchmark::DoNotOptimize(doc.currentDocument());
        state.ResumeTiming();
        doc.engine.executeKind(CommandKind::deleteObjects,
                               [&] { doc.map.deleteSelectedObjects(doc.geometry, doc.selection); });
    }
    state.SetLabel(std::to_string(stations.size() + segments.size()) + " items");
}

// The parts of a move command: the store's own work, and one capture of the whole document.
void BM_MoveThousandStationsStoreOnly(benchmark::State& state)
{
    BenchDocument doc(static_cast<bench::MapSize>(state.range(0)));
    const IdSet chosen = BenchDocument::every(doc.map.stations, 1000, [](const StationData& s) { return s.id; });
    double dx = 10;
    for (auto _ : state) {
        doc.map.translateSelectedObjects({dx, 0}, doc.geometry, {}, {}, {}, chosen);
        dx = -dx;
    }
}

void BM_Capture(benchmark::State& state)
{
    BenchDocument doc(static_cast<bench::MapSize>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.capture());
}

void BM_Hydrate(benchmark::State& state)
{
    BenchDocument doc(static_cast<bench::MapSize>(state.range(0)));
    for (auto _ : state)
        doc.load();
}

} // namespace

BENCHMARK(BM_MoveThousandStations)
    ->Arg(static_cast<int>(bench::MapSize::Large))
    ->Arg(static_cast<int>(bench::MapSize::Huge))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteThousandItems)
    ->Arg(static_cast<int>(bench::MapSize::Large))
    ->Arg(static_cast<int>(bench::MapSize::Huge))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveThousandStationsStoreOnly)
    ->Arg(static_cast<int>(bench::MapSize::Large))
    ->Arg(static_cast<int>(bench::MapSize::Huge))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capture)
    ->Arg(static_cast<int>(bench::MapSize::Large))
    ->Arg(static_cast<int>(bench::MapSize::Huge))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hydrate)
    ->Arg(static_cast<int>(bench::MapSize::Large))
    ->Arg(static_cast<int>(bench::MapSize::Huge))
    ->Unit(benchmark::kMillisecond);
