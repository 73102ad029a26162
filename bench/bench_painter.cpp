// Building a painter over the huge generated map and asking it whether to repaint: what the map canvas
// does for each of its layers on every rebuild.

#include "rendering/canvas_painter.h"

#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

using namespace vel;

namespace {

// The document as the canvas hands it over: shared snapshots, made once per revision.
struct Snapshot {
    // Each list and set is held through a shared pointer, so filling a painter's inputs from here
    // hands on the same object instead of duplicating the huge map's contents.
    Shared<std::vector<SegmentPtr>> segments;
    Shared<std::vector<MetroLinePtr>> lines;
    Shared<std::vector<StationDataPtr>> stations;
    Shared<std::vector<CanvasObjectPtr>> objects;
    Shared<std::vector<GlyphPtr>> glyphs;
    Shared<StringSet> hiddenSegments;
    Shared<StringSet> hiddenStations;
    Shared<StubKeySet> hiddenStubs;
    Shared<JunctionKeySet> hiddenArcs;
    Shared<JunctionZIndexMap> arcZ;
    Shared<StubZIndexMap> stubZ;
    Shared<CornerRadiusMap> radii;
    Shared<IndexSet> selectedStations;
};

const Snapshot& huge()
{
    // Built on the first call and kept for the rest of the process. Both benchmarks call this
    // before their timed loops, so generating and parsing the map stays out of their figures.
    static const Snapshot s = [] {
        MapSerialisationData map = MapSerialisation::fromJson(bench::generateMapEnvelope(bench::MapSize::Huge));
        Snapshot out;
        // The lists are moved out of the parsed map, so from here on they must be read through the
        // snapshot; the hidden sets and z-index maps further down are copied.
        out.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(map.segments));
        out.lines = std::make_shared<std::vector<MetroLinePtr>>(std::move(map.metroLines));
        out.stations = std::make_shared<std::vector<StationDataPtr>>(std::move(map.stations));
        out.objects = std::make_shared<std::vector<CanvasObjectPtr>>(std::move(map.canvasObjects));
        out.glyphs = std::make_shared<std::vector<GlyphPtr>>(std::move(map.glyphs));
        out.hiddenSegments = std::make_shared<StringSet>(map.hiddenSegmentIds);
        out.hiddenStations = std::make_shared<StringSet>(map.hiddenStationIds);
        out.hiddenStubs = std::make_shared<StubKeySet>(map.hiddenStubs);
        out.hiddenArcs = std::make_shared<JunctionKeySet>(map.hiddenArcs);
        out.arcZ = std::make_shared<JunctionZIndexMap>(map.arcZIndices);
        out.stubZ = std::make_shared<StubZIndexMap>(map.stubZIndices);
        // Needs the segments already in the snapshot, because the parsed map's own list was moved
        // from above.
        out.radii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(*out.segments));
        out.selectedStations = std::make_shared<IndexSet>(IndexSet{0, 1, 2});
        return out;
    }();
    return s;
}

// Two painters built from one snapshot and pass share every list and carry equal settings, so panX
// is the only input that can set them apart.
CanvasPainter build(const Snapshot& s, CanvasRenderPass pass, double panX)
{
    CanvasPainterInputs in;
    in.renderPass = pass;
    in.activeLineId = 1;
    in.segments = s.segments;
    in.metroLines = s.lines;
    in.stations = s.stations;
    in.offset = Point(panX, -40);
    in.scale = 1.25;
    in.canvasUnbounded = true;
    in.showGrid = true;
    in.hiddenSegmentIds = s.hiddenSegments;
    in.hiddenStubs = s.hiddenStubs;
    in.hiddenArcs = s.hiddenArcs;
    in.cornerRadii = s.radii;
    in.arcZIndices = s.arcZ;
    in.stubZIndices = s.stubZ;
    in.canvasObjects = s.objects;
    in.glyphs = s.glyphs;
    in.hiddenStationIds = s.hiddenStations;
    in.selectedStations = s.selectedStations;
    // Fixed numbers, equal in every painter built here, so a comparison never sees the data as
    // changed.
    in.lineDataFingerprint = 17;
    in.stationDataFingerprint = 5;
    in.canvasObjectsFingerprint = 3;
    return CanvasPainter(std::move(in));
}

// A pan step: the new painter differs in its offset only.
void BM_PainterBuildAndShouldRepaint(benchmark::State& state)
{
    const Snapshot& s = huge();
    const auto pass = static_cast<CanvasRenderPass>(state.range(0));
    // Stays at pan 0 throughout, while the pan grows before each build: the third iteration
    // compares offset 3 with 0, so the two offsets never match.
    CanvasPainter previous = build(s, pass, 0);
    double pan = 0;
    for (auto _ : state) {
        pan += 1;
        // Construction is timed together with the comparison, as is the destruction of the painter
        // when the iteration ends.
        CanvasPainter next = build(s, pass, pan);
        benchmark::DoNotOptimize(next.shouldRepaint(previous));
    }
}
BENCHMARK(BM_PainterBuildAndShouldRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// An unchanged rebuild: every rule is compared and none differs (the longest answer).
void BM_ShouldRepaintUnchanged(benchmark::State& state)
{
    const Snapshot& s = huge();
    const auto pass = static_cast<CanvasRenderPass>(state.range(0));
    // Both painters are built before the loop, leaving only the comparison timed. They are
    // distinct objects with equal inputs, not one painter compared with itself.
    const CanvasPainter a = build(s, pass, 0);
    const CanvasPainter b = build(s, pass, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(b.shouldRepaint(a));
}
BENCHMARK(BM_ShouldRepaintUnchanged)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kNanosecond);

} // namespace
