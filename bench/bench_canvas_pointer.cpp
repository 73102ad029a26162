// The canvas's pointer road over the huge generated map: one hover move (the hover index against the full
// scan it replaces, which stays the test oracle), a box selection over the whole map, one drag step of
// 1,000 selected stations with its third-layer paint, and a pointer move of the line tool with a pending
// start.

#include "models/functions/geometry.h"
#include "pages/map/canvas/interaction/hit_test.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "support/canvas_fixture.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <random>

using namespace vel;

namespace {

struct HugeCanvas : bench::GeneratedMapCanvas {
    HugeCanvas() : GeneratedMapCanvas(bench::MapSize::Huge) { state.jumpToViewport({0, 0}, 1.0); }

    // Pointer positions near the track, so that hover has work to do.
    std::vector<Point> probes(int count)
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<Point> out;
        const auto& segments = document.map.segments;
        for (int i = 0; i < count; ++i) {
            const BaseSegment& s = *segments[static_cast<std::size_t>(unit(random) * (segments.size() - 1))];
            out.push_back(s.start() + (s.end() - s.start()) * unit(random)
                          + Point{(unit(random) - 0.5) * 16, (unit(random) - 0.5) * 16});
        }
        return out;
    }
};

HugeCanvas& huge()
{
    static HugeCanvas canvas;
    return canvas;
}

CanvasPointerEvent at(Point local, int buttons = 0)
{
    CanvasPointerEvent e;
    e.local = local;
    e.global = local;
    e.buttons = buttons;
    return e;
}

void BM_HoverMoveHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.tools.setActiveTool(MapTool::select);
    c.document.selection.clearSelection();
    const std::vector<Point> probes = c.probes(1024);
    c.state.handlePointerHover(at(probes[0]));
    c.state.computeViewState(); // prepares the index once for this revision
    std::size_t i = 0;
    for (auto _ : s) {
        c.state.handlePointerHover(at(probes[i++ % probes.size()]));
        benchmark::DoNotOptimize(c.state.computeViewState());
    }
}
BENCHMARK(BM_HoverMoveHugeMap)->Unit(benchmark::kMicrosecond);

void BM_HoverFullScanHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.state.handlePointerHover(at({0, 0}));
    c.state.hoverIndex();
    const HoverScene scene = c.state.hoverScene();
    const std::vector<Point> probes = c.probes(64);
    std::size_t i = 0;
    for (auto _ : s) {
        const HoverProbe probe{MapTool::select, 1.0, {0, 0}, probes[i++ % probes.size()], true};
        benchmark::DoNotOptimize(getHoverAt(scene, probe));
        benchmark::DoNotOptimize(getHoveredNodePosition(scene, probe.pan, probe.pointer, probe.zoom));
    }
}
BENCHMARK(BM_HoverFullScanHugeMap)->Unit(benchmark::kMillisecond);

// What one document revision costs the hover: preparing the index (labels measured before come from the
// paragraph cache).
void BM_HoverIndexPrepareHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.state.hoverIndex();
    HoverIndex index;
    std::uint64_t key = 0;
    for (auto _ : s)
        index.prepare(++key, c.state.hoverScene());
}
BENCHMARK(BM_HoverIndexPrepareHugeMap)->Unit(benchmark::kMillisecond);

// The box spans the whole fitted view, so it holds every station, node and segment of the map.
// What one edit costs the hover: a station moved by a grid cell, then the canvas's index brought to the new
// revision (it rebuilds only the places the edit changed; the corner map of the new revision is included).
// The stations an edit benchmark moved, put back: later benchmarks press on them where the map has them.
void restoreStations(MapDataProvider& map, const std::vector<StationDataPtr>& original)
{
    for (std::size_t k = 0; k < original.size(); ++k) {
        if (map.stations[k] != original[k])
            map.updateStationAt(static_cast<std::int64_t>(k), original[k]);
    }
}

void BM_HoverIndexAfterOneEditHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.state.hoverIndex();
    MapDataProvider& map = c.document.map;
    const std::vector<StationDataPtr> original = map.stations;
    std::size_t i = 0;
    double dx = 10;
    for (auto _ : s) {
        const std::size_t k = (i++ * 37) % map.stations.size();
        const Point to = map.stations[k]->position + Point{dx, 0};
        dx = -dx;
        map.updateStationAt(static_cast<std::int64_t>(k),
                            map.stations[k]->copyWith({.nodeId = nodeIdForOffset(to), .position = to}));
        benchmark::DoNotOptimize(&c.state.hoverIndex());
    }
    s.counters["full"] = c.state.hoverIndex().lastPreparationWasFull() ? 1 : 0;
    restoreStations(map, original);
}
BENCHMARK(BM_HoverIndexAfterOneEditHugeMap)->Unit(benchmark::kMillisecond);

// The index's own share of the same: the edit and the new revision's corner map (which the painters' line
// topology needs too) are made outside the timing.
void BM_HoverIndexFollowsOneEditHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.state.hoverIndex();
    MapDataProvider& map = c.document.map;
    const std::vector<StationDataPtr> original = map.stations;
    std::size_t i = 0;
    double dx = 10;
    for (auto _ : s) {
        s.PauseTiming();
        const std::size_t k = (i++ * 37) % map.stations.size();
        const Point to = map.stations[k]->position + Point{dx, 0};
        dx = -dx;
        map.updateStationAt(static_cast<std::int64_t>(k),
                            map.stations[k]->copyWith({.nodeId = nodeIdForOffset(to), .position = to}));
        c.state.effectiveCornerRadii();
        s.ResumeTiming();
        benchmark::DoNotOptimize(&c.state.hoverIndex());
    }
    s.counters["full"] = c.state.hoverIndex().lastPreparationWasFull() ? 1 : 0;
    restoreStations(map, original);
}
BENCHMARK(BM_HoverIndexFollowsOneEditHugeMap)->Unit(benchmark::kMillisecond);

void BM_BoxSelectWholeHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.tools.setActiveTool(MapTool::select);
    const CanvasStateProvider& canvas = c.document.canvas;
    const auto fit = computeFitTransform(canvas.canvasHeight(), canvas.canvasUnbounded(), canvas.canvasWidth(),
                                         c.document.map.segments, c.document.map.stations, {1600, 1000});
    c.state.jumpToViewport(fit->pan, fit->zoom);
    for (auto _ : s) {
        s.PauseTiming();
        c.document.selection.clearSelection();
        c.state.handlePointerDown(at({1, 1}, CanvasPointerEvent::kPrimary));
        c.state.handlePointerMove(at({1599, 999}, CanvasPointerEvent::kPrimary));
        s.ResumeTiming();
        c.state.handlePointerUp(at({1599, 999}, CanvasPointerEvent::kPrimary));
    }
    s.counters["stations"] = static_cast<double>(c.document.selection.selectedStationIds().size());
    s.counters["segments"] = static_cast<double>(c.document.selection.selectedSegmentIds().size());
    s.counters["nodes"] = static_cast<double>(c.document.selection.selectedNodeIds().size());
    c.state.jumpToViewport({0, 0}, 1.0);
}
BENCHMARK(BM_BoxSelectWholeHugeMap)->Unit(benchmark::kMillisecond);

// The first box after an edit: a station moved by a grid cell and back, in turns, before each box, so the
// track's tables for box selection are made again inside the timing (the hover index follows the edit at the
// press, outside). The station is put back at the end: the drag benchmark presses on the stations.
void BM_BoxSelectAfterOneEditHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.tools.setActiveTool(MapTool::select);
    MapDataProvider& map = c.document.map;
    const CanvasStateProvider& canvas = c.document.canvas;
    const auto fit = computeFitTransform(canvas.canvasHeight(), canvas.canvasUnbounded(), canvas.canvasWidth(),
                                         map.segments, map.stations, {1600, 1000});
    c.state.jumpToViewport(fit->pan, fit->zoom);
    const std::int64_t k = static_cast<std::int64_t>(map.stations.size() / 2);
    const StationDataPtr original = map.stations[static_cast<std::size_t>(k)];
    const Point moved = original->position + Point{10, 0};
    const StationDataPtr shifted = original->copyWith({.nodeId = nodeIdForOffset(moved), .position = moved});
    bool away = false;
    for (auto _ : s) {
        s.PauseTiming();
        away = !away;
        map.updateStationAt(k, away ? shifted : original);
        c.document.selection.clearSelection();
        c.state.handlePointerDown(at({1, 1}, CanvasPointerEvent::kPrimary));
        c.state.handlePointerMove(at({1599, 999}, CanvasPointerEvent::kPrimary));
        s.ResumeTiming();
        c.state.handlePointerUp(at({1599, 999}, CanvasPointerEvent::kPrimary));
    }
    s.counters["segments"] = static_cast<double>(c.document.selection.selectedSegmentIds().size());
    s.counters["nodes"] = static_cast<double>(c.document.selection.selectedNodeIds().size());
    map.updateStationAt(k, original);
    c.state.jumpToViewport({0, 0}, 1.0);
}
BENCHMARK(BM_BoxSelectAfterOneEditHugeMap)->Unit(benchmark::kMillisecond);

void BM_DragStepThousandStations(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.tools.setActiveTool(MapTool::select);
    const auto& stations = c.document.map.stations;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 1000; ++i)
        ids.push_back(stations[i * 7]->id);
    c.document.selection.setMultiSelection({}, {}, IdSet(ids.begin(), ids.end()));
    const Point p = stations[0]->position;
    c.state.jumpToViewport(Point{400, 300} - p, 1.0);
    c.state.handlePointerDown(at({400, 300}, CanvasPointerEvent::kPrimary));
    c.state.handlePointerMove(at({420, 310}, CanvasPointerEvent::kPrimary));
    QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    double x = 0;
    for (auto _ : s) {
        x += 7;
        c.state.handlePointerMove(at({420 + x, 310}, CanvasPointerEvent::kPrimary));
        const CanvasLayers layers = c.state.buildLayers();
        if (!layers.selectionDragLayer) {
            s.SkipWithError("the drag built no drag layer");
            break;
        }
        image.fill(Qt::transparent);
        QPainterCanvas canvas(image);
        CanvasPainter(*layers.selectionDragLayer).paint(canvas, QSizeF(1600, 1000));
    }
    c.state.handlePointerCancel();
}
BENCHMARK(BM_DragStepThousandStations)->Unit(benchmark::kMillisecond);

void BM_LineToolPendingMoveHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.state.handlePointerCancel();
    c.document.selection.clearSelection();
    c.tools.setActiveTool(MapTool::line);
    const Point start = c.document.map.segments[100]->end();
    c.state.jumpToViewport(Point{800, 500} - start, 1.0);
    c.state.handlePointerDown(at({800, 500}, CanvasPointerEvent::kPrimary));
    c.state.handlePointerUp(at({800, 500}, CanvasPointerEvent::kPrimary));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> offset(-200.0, 200.0);
    std::vector<Point> probes;
    for (int i = 0; i < 256; ++i)
        probes.push_back(Point{800 + offset(random), 500 + offset(random)});
    std::size_t i = 0;
    for (auto _ : s) {
        c.state.handlePointerHover(at(probes[i++ % probes.size()]));
        benchmark::DoNotOptimize(c.state.buildLayers());
    }
    c.state.cancelCurrentOperation();
    c.tools.setActiveTool(MapTool::select);
}
BENCHMARK(BM_LineToolPendingMoveHugeMap)->Unit(benchmark::kMicrosecond);

struct LargeCanvas : bench::GeneratedMapCanvas {
    LargeCanvas() : GeneratedMapCanvas(bench::MapSize::Large) {}
};

// Hover over the large map with 500 selected stations: the stretch-handle test runs on every move.
void BM_HandleHitTestsLargeMapFiveHundredSelected(benchmark::State& s)
{
    static LargeCanvas c;
    const auto& stations = c.document.map.stations;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 500; ++i)
        ids.push_back(stations[i * 3]->id);
    c.document.selection.setMultiSelection({}, {}, IdSet(ids.begin(), ids.end()));
    const Point p = stations[0]->position;
    c.state.jumpToViewport(Point{800, 500} - p, 1.0);
    c.state.handlePointerHover(at({800, 500}));
    c.state.computeViewState();
    std::mt19937 random(9);
    std::uniform_real_distribution<double> offset(-30.0, 30.0);
    std::vector<Point> probes;
    for (int i = 0; i < 256; ++i)
        probes.push_back(Point{800 + offset(random), 500 + offset(random)});
    std::size_t i = 0;
    for (auto _ : s) {
        c.state.handlePointerHover(at(probes[i++ % probes.size()]));
        benchmark::DoNotOptimize(c.state.computeViewState());
    }
}
BENCHMARK(BM_HandleHitTestsLargeMapFiveHundredSelected)->Unit(benchmark::kMicrosecond);

} // namespace

// The first pointer move after a map is opened: everything the hover needs is built for the new document
// when the move comes before the page has indexed it (argument 0); as the user meets it, the page has
// indexed it meanwhile (argument 1).
void BM_FirstHoverAfterOpenHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.tools.setActiveTool(MapTool::select);
    const bool indexed = s.range(0) != 0;
    const std::string text = json::write(bench::generateMapEnvelope(bench::MapSize::Huge));
    const std::vector<Point> probes = c.probes(16);
    std::size_t i = 0;
    for (auto _ : s) {
        s.PauseTiming();
        c.document.hydrateFromJsonString(text);
        if (indexed)
            c.state.hoverIndex();
        s.ResumeTiming();
        c.state.handlePointerHover(at(probes[i++ % probes.size()]));
        benchmark::DoNotOptimize(c.state.computeViewState());
    }
}
BENCHMARK(BM_FirstHoverAfterOpenHugeMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the page's indexing of an opened map costs, once its first frame is up.
void BM_HoverIndexAfterOpenHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    const std::string text = json::write(bench::generateMapEnvelope(bench::MapSize::Huge));
    for (auto _ : s) {
        s.PauseTiming();
        c.document.hydrateFromJsonString(text);
        s.ResumeTiming();
        benchmark::DoNotOptimize(&c.state.hoverIndex());
    }
}
BENCHMARK(BM_HoverIndexAfterOpenHugeMap)->Unit(benchmark::kMillisecond)->Iterations(5);
