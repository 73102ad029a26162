#include "history/command_engine.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "provider/geometry_state.h"
#include "provider/id_set.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vel;

namespace {

template <class Ptr, class FromJson>
std::vector<Ptr> readList(const json::Value& items, FromJson fromJson)
{
    std::vector<Ptr> out;
    for (const json::Value& item : items.asArray())
        out.push_back(fromJson(item));
    return out;
}

template <class List, class ToJson>
json::Value writeList(const List& items, ToJson toJson)
{
    json::Array out;
    out.reserve(items.size());
    for (const auto& item : items)
        out.push_back(toJson(item));
    return json::Value::array(std::move(out));
}

// A generated map in the store, bound to a command engine whose capture is made of the records' shared
// JSON nodes, as the editor's capture is.
struct BenchDocument {
    MapDataProvider map;
    GeometryProvider geometry;
    SelectionProvider selection;
    CommandEngine engine;

    std::int64_t activeLineId = 0;
    std::vector<MetroLinePtr> lines;
    std::vector<SegmentPtr> segments;
    std::vector<StationDataPtr> stations;
    std::vector<CanvasObjectPtr> objects;

    explicit BenchDocument(bench::MapSize size)
    {
        const json::Value doc = bench::generateMapDocument(size);
        activeLineId = doc["activeLineId"].asInt();
        lines = readList<MetroLinePtr>(doc["metroLines"], MetroLine::fromJson);
        segments = readList<SegmentPtr>(doc["lines"], BaseSegment::fromJson);
        stations = readList<StationDataPtr>(doc["stations"], StationData::fromJson);
        objects = readList<CanvasObjectPtr>(doc["canvasObjects"], CanvasObjectData::fromJson);
        load();
        // Keep the named records, so later loads are plain copies.
        segments = map.segments;
        engine.bindDocument([this] { return capture(); }, [this](const json::Value& d) { restore(d); });
    }

    void load()
    {
        MapDocumentExtras extras;
        extras.canvasObjects = objects;
        map.hydrate(activeLineId, lines, segments, stations, std::move(extras));
        geometry.reset();
        selection.clearSelection();
        engine.clear();
    }

    json::Value capture() const
    {
        json::ObjectBuilder doc;
        doc.add("lines", writeList(map.segments, [](const SegmentPtr& s) { return s->toJson(); }));
        doc.add("metroLines", writeList(map.metroLines, [](const MetroLinePtr& l) { return l->toJson(); }));
        doc.add("stations", writeList(map.stations, [](const StationDataPtr& s) { return s->toJson(); }));
        doc.add("canvasObjects", writeList(map.canvasObjects, [](const CanvasObjectPtr& o) { return o->toJson(); }));
        doc.add("activeLineId", map.activeLineId);
        doc.add("hiddenSegmentIds", writeList(geometry.hiddenSegmentIds, [](const std::string& id) { return json::Value(id); }));
        doc.add("hiddenStubs", writeList(geometry.hiddenStubs, [](const StubKey& k) { return stubKeyToJson(k); }));
        return doc.build();
    }

    void restore(const json::Value& doc)
    {
        MapDocumentExtras extras;
        extras.canvasObjects = readList<CanvasObjectPtr>(doc["canvasObjects"], CanvasObjectData::fromJson);
        map.hydrate(doc["activeLineId"].asInt(), readList<MetroLinePtr>(doc["metroLines"], MetroLine::fromJson),
                    readList<SegmentPtr>(doc["lines"], BaseSegment::fromJson),
                    readList<StationDataPtr>(doc["stations"], StationData::fromJson), std::move(extras));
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
        state.ResumeTiming();
        doc.engine.executeKind(CommandKind::deleteObjects,
                               [&] { doc.map.deleteSelectedObjects(doc.geometry, doc.selection); });
    }
    state.SetLabel(std::to_string(stations.size() + segments.size()) + " items");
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
BENCHMARK(BM_Hydrate)
    ->Arg(static_cast<int>(bench::MapSize::Large))
    ->Arg(static_cast<int>(bench::MapSize::Huge))
    ->Unit(benchmark::kMillisecond);
