// The map canvas controller over the huge generated map: one pan frame (the transform, the view state
// and the three layers' painter inputs, without painting) and the view-state refresh after a selection
// of 1,000 items changes.

#include "support/canvas_fixture.h"

#include <benchmark/benchmark.h>

using namespace vel;

namespace {

struct HugeCanvas : bench::GeneratedMapCanvas {
    HugeCanvas() : GeneratedMapCanvas(bench::MapSize::Huge) {}
};

HugeCanvas& huge()
{
    static HugeCanvas canvas;
    return canvas;
}

void BM_PanFrameHugeMap(benchmark::State& s)
{
    HugeCanvas& c = huge();
    c.document.selection.clearSelection();
    c.state.buildLayers();
    double x = 0;
    for (auto _ : s) {
        x += 3.0;
        c.state.jumpToViewport({x, 0.5 * x}, 0.7);
        CanvasLayers layers = c.state.buildLayers();
        benchmark::DoNotOptimize(layers);
    }
}
BENCHMARK(BM_PanFrameHugeMap)->Unit(benchmark::kMicrosecond);

void BM_ViewStateAfterSelectingThousandItems(benchmark::State& s)
{
    HugeCanvas& c = huge();
    const auto& segments = c.document.map.segments;
    const auto& stations = c.document.map.stations;
    // The labels are measured once per document revision, not per selection.
    c.state.stationLabelSizes();
    bool odd = false;
    for (auto _ : s) {
        s.PauseTiming();
        // 500 segments and 500 stations, alternating between two selections so each round is a change.
        std::vector<std::string> segmentIds, stationIds;
        for (std::size_t i = odd ? 1 : 0; segmentIds.size() < 500; i += 2)
            segmentIds.push_back(segments[i]->id());
        for (std::size_t i = odd ? 1 : 0; stationIds.size() < 500; i += 2)
            stationIds.push_back(stations[i]->id);
        odd = !odd;
        c.document.selection.setMultiSelection({}, IdSet(segmentIds.begin(), segmentIds.end()),
                                               IdSet(stationIds.begin(), stationIds.end()));
        s.ResumeTiming();
        benchmark::DoNotOptimize(c.state.selectionDerivedState());
        benchmark::DoNotOptimize(c.state.computeViewState());
    }
}
BENCHMARK(BM_ViewStateAfterSelectingThousandItems)->Unit(benchmark::kMillisecond);

} // namespace
