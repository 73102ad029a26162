// An edit, then the first pointer move after it: what the user waits for between letting go of an object
// and seeing the next snap. The map is opened in the editor document; an edit is the store's operation,
// alone or as a recorded command. Every per-revision structure the move reads follows the edit from the
// previous revision (`laidOutAnew` counts the revisions the snap engine prepared from scratch instead). The
// last benchmark takes the same road through the canvas, frame layers included.
#include "core/id_set.h"
#include "history/editor_document.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "models/functions/snap_engine_cache.h"
#include "models/functions/station_stretch.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "storage/map_serialisation.h"
#include "support/canvas_fixture.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vel;

namespace {

// The generated map opened in the editor document.
struct Store {
    EditorDocument document;
    MapDataProvider& map = document.map;
    GeometryProvider& geometry = document.geometry;
    SnapEngine snap;
    std::unique_ptr<StationGeometryContext> stationGeometry;
    std::vector<int> candidates;
    bool recorded = false; // edits run as commands of the document's engine

    explicit Store(bench::MapSize size)
    {
        document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(size)));
        stationGeometry = std::make_unique<StationGeometryContext>(map.segments, map.metroLines);
        // The editor has shown the map before the first edit: everything the pointer reads is prepared.
        pointerMove(cursor());
        hover(cursor());
    }

    // A station and a node in the middle of the map, and a cursor beside them.
    IdSet station() const { return IdSet{map.stations[map.stations.size() / 2]->id}; }
    IdSet node() const { return IdSet{nodeIdForOffset(map.segments[map.segments.size() / 2]->end())}; }
    Point cursor() const { return map.segments[map.segments.size() / 2]->end() + Point(3, 4); }

    void edit(const std::function<void()>& change)
    {
        if (recorded)
            document.engine.executeKind(CommandKind::moveNodes, change);
        else
            change();
    }
    void moveStation(const IdSet& ids, double dx)
    {
        edit([&] { map.translateSelectedObjects({dx, 0}, geometry, {}, {}, {}, ids); });
    }
    void moveNode(const IdSet& ids, double dx)
    {
        edit([&] { map.translateSelectedObjects({dx, 0}, geometry, {}, ids, {}, {}); });
    }

    const SnapEngine::Result& pointerMove(const Point& at)
    {
        return snap.snap(static_cast<std::uint64_t>(map.revision()), map.segments, map.metroLines, map.activeLineId,
            at, 1.0);
    }

    // What a hover reads, brought to the current revision and queried at the pointer: the station geometry
    // (the nearest track, the segments around, the capsule of a station), the track's end points (nodes
    // under the pointer) and the scene tree. The hit test that combines them comes with the canvas.
    std::size_t hover(const Point& at)
    {
        stationGeometry->follow(map.segments, map.metroLines);
        std::size_t found = stationGeometry->nearestChord(at).value_or(0);
        candidates.clear();
        stationGeometry->candidatesIn(Rect(at.x - 10, at.y - 10, at.x + 10, at.y + 10), candidates);
        found += candidates.size();
        found += static_cast<std::size_t>(stationCapsule(*map.stations[map.stations.size() / 2], *stationGeometry).width);
        const SegmentLookup& lookup = map.segmentLookup();
        for (const std::size_t i : lookup.endsNear(at, 4))
            found += lookup.atPoint(map.segments[i]->end()).size();
        found += map.sceneParentMap().size();
        return found;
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
    double full = 0; // revisions the snap engine laid out from scratch instead of following
    for (auto _ : state) {
        state.PauseTiming();
        s.moveNode(IdSet{nodeIdForOffset(s.map.segments[s.map.segments.size() / 2]->end())}, dx);
        dx = -dx;
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.pointerMove(cursor).snapped);
        full += s.snap.lastPreparationWasFull();
    }
    state.SetLabel(bench::nameOf(sizeArg(state)));
    state.counters["laidOutAnew"] = full;
}
BENCHMARK(BM_FirstSnapAfterNodeMove)->Apply(sizes);

// The first hover after the store moved a node: the lookups follow the edit, then answer at the pointer.
void BM_FirstHoverAfterNodeMove(benchmark::State& state)
{
    Store s(sizeArg(state));
    const Point cursor = s.cursor();
    double dx = 10;
    for (auto _ : state) {
        state.PauseTiming();
        s.moveNode(IdSet{nodeIdForOffset(s.map.segments[s.map.segments.size() / 2]->end())}, dx);
        dx = -dx;
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.hover(cursor));
    }
    state.SetLabel(bench::nameOf(sizeArg(state)));
}
BENCHMARK(BM_FirstHoverAfterNodeMove)->Apply(sizes);

// The whole sequence: a node (or a station) moves, by the store alone or as a recorded command, then the
// first pointer move snaps and hovers.
void BM_EditThenMove(benchmark::State& state)
{
    Store s(sizeArg(state));
    const bool node = state.range(1) == 0;
    s.recorded = state.range(2) != 0;
    const Point cursor = s.cursor();
    const IdSet station = s.station();
    double dx = 10;
    double full = 0;
    for (auto _ : state) {
        if (node)
            s.moveNode(IdSet{nodeIdForOffset(s.map.segments[s.map.segments.size() / 2]->end())}, dx);
        else
            s.moveStation(station, dx);
        dx = -dx;
        benchmark::DoNotOptimize(s.pointerMove(cursor).snapped);
        full += s.snap.lastPreparationWasFull();
        benchmark::DoNotOptimize(s.hover(cursor));
    }
    state.SetLabel(std::string(bench::nameOf(sizeArg(state))) + (node ? ", node" : ", station")
        + (s.recorded ? ", command" : ", store alone"));
    state.counters["laidOutAnew"] = full;
}
BENCHMARK(BM_EditThenMove)
    ->ArgNames({"size", "station", "command"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Undo of a node move (then its redo, in turn), then the first pointer move: the restored records come
// back through the map file's form and the lookups follow them.
void BM_UndoThenMove(benchmark::State& state)
{
    Store s(sizeArg(state));
    s.recorded = true;
    const Point cursor = s.cursor();
    s.moveNode(s.node(), 10);
    bool undo = true;
    double full = 0;
    for (auto _ : state) {
        if (undo)
            s.document.engine.undoOwnLatest();
        else
            s.document.engine.redoOwnLatest();
        undo = !undo;
        benchmark::DoNotOptimize(s.pointerMove(cursor).snapped);
        full += s.snap.lastPreparationWasFull();
        benchmark::DoNotOptimize(s.hover(cursor));
    }
    state.SetLabel(bench::nameOf(sizeArg(state)));
    state.counters["laidOutAnew"] = full;
}
BENCHMARK(BM_UndoThenMove)->Apply(sizes);

// The same road on the canvas, as the program runs it: the line tool has a line begun beside the middle of
// the map; a node there moves as a recorded command; then the first pointer move, i.e. the hover and the
// layers of the next frame, which snap the line's end on the edited document and bring every per-revision
// structure the frame reads to the new revision. With `edit` the command is timed too.
void BM_CanvasFirstMoveAfterEdit(benchmark::State& state)
{
    const auto size = sizeArg(state);
    const bool timedEdit = state.range(1) != 0;
    bench::GeneratedMapCanvas c(size);
    MapDataProvider& map = c.document.map;
    c.tools.setActiveTool(MapTool::line);
    const Point node = map.segments[map.segments.size() / 2]->end();
    c.state.jumpToViewport(Point{800, 500} - node, 1.0);
    CanvasPointerEvent e;
    e.local = e.global = Point{800, 500} + Point(40, 30);
    e.buttons = CanvasPointerEvent::kPrimary;
    c.state.handlePointerDown(e);
    c.state.handlePointerUp(e);
    e.buttons = 0;
    e.local = e.global = Point{800, 500} + Point(3, 4);
    c.state.handlePointerHover(e);
    benchmark::DoNotOptimize(c.state.buildLayers());
    double dx = 10;
    double hoverAnew = 0; // revisions the hover index was built from scratch instead of following
    for (auto _ : state) {
        if (!timedEdit)
            state.PauseTiming();
        const IdSet nodes{nodeIdForOffset(map.segments[map.segments.size() / 2]->end())};
        c.document.engine.executeKind(CommandKind::moveNodes,
            [&] { map.translateSelectedObjects({dx, 0}, c.document.geometry, {}, nodes, {}, {}); });
        dx = -dx;
        if (!timedEdit)
            state.ResumeTiming();
        e.local.x += dx / 10;
        c.state.handlePointerHover(e);
        benchmark::DoNotOptimize(c.state.buildLayers());
        hoverAnew += c.state.hoverIndex().lastPreparationWasFull();
    }
    state.SetLabel(bench::nameOf(size));
    state.counters["hoverAnew"] = hoverAnew;
}
BENCHMARK(BM_CanvasFirstMoveAfterEdit)
    ->ArgNames({"size", "edit"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
