// Every station's capsule and label geometry, as the painter needs them each frame, over the generated maps.

#include "json/value.h"
#include "models/functions/labels.h"
#include "models/functions/station_metrics.h"
#include "models/functions/station_stretch.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace vel;

namespace {

struct Document {
    std::vector<SegmentPtr> segments;
    std::vector<MetroLinePtr> lines;
    std::vector<StationDataPtr> stations;
};

// The generated stations are unstretched; every tenth is stretched across and along its line here so
// that the stretched paths (stored angle, capsule outline for the label) are measured too.
Document readDocument(bench::MapSize size)
{
    MapSerialisationData file = MapSerialisation::fromJson(bench::generateMapEnvelope(size));
    Document d;
    d.segments = std::move(file.segments);
    d.lines = std::move(file.metroLines);
    std::size_t n = 0;
    for (StationDataPtr station : file.stations) {
        if (n++ % 10 == 0) {
            StationData::Changes stretch;
            stretch.stretchForward = 18.0;
            stretch.stretchTanBackward = 6.0;
            station = station->copyWith(stretch);
        }
        d.stations.push_back(std::move(station));
    }
    return d;
}

// Laid-out label size; measuring text is the painter's business.
constexpr double kLabelWidth = 64.0;
constexpr double kLabelHeight = 14.0;

double placeAll(const Document& d, const StationGeometryContext& context)
{
    double sink = 0;
    for (const StationDataPtr& s : d.stations) {
        const StationData& station = *s;
        const StationRingGeometry ring = getStationRingGeometry(station, d.lines);
        const StationCapsule capsule = stationCapsule(station, context);
        const double size = 2 * stationOuterRadiusFor(ring);
        const auto blob = stationStretchGeomFromCapsule(station, capsule, size);
        const Rect bounds = getLabelBounds(station.position, station.labelAnchor, station.labelAngle,
            station.labelRotation, size, kLabelWidth, kLabelHeight, blob);
        sink += capsule.angle + bounds.left;
    }
    return sink;
}

// The per-frame work with a context prepared once per document revision.
void BM_StationCapsulesAndLabels(benchmark::State& state)
{
    const Document d = readDocument(static_cast<bench::MapSize>(state.range(0)));
    const StationGeometryContext context(d.segments, d.lines);
    for (auto _ : state)
        benchmark::DoNotOptimize(placeAll(d, context));
    state.counters["stations"] = static_cast<double>(d.stations.size());
    state.counters["segments"] = static_cast<double>(d.segments.size());
}
BENCHMARK(BM_StationCapsulesAndLabels)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Preparing the context: once per document revision.
void BM_StationGeometryContextBuild(benchmark::State& state)
{
    const Document d = readDocument(static_cast<bench::MapSize>(state.range(0)));
    for (auto _ : state) {
        StationGeometryContext context(d.segments, d.lines);
        benchmark::DoNotOptimize(context.maxOwningReach());
    }
}
BENCHMARK(BM_StationGeometryContextBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same frame through the scanning functions, for comparison.
void BM_StationCapsulesAndLabelsScanning(benchmark::State& state)
{
    const Document d = readDocument(static_cast<bench::MapSize>(state.range(0)));
    const StationGeometryContext plain(d.segments, d.lines, StationGeometryContext::Mode::plain);
    for (auto _ : state)
        benchmark::DoNotOptimize(placeAll(d, plain));
}
BENCHMARK(BM_StationCapsulesAndLabelsScanning)->Arg(1)->Unit(benchmark::kMillisecond);

// Covered lines and tiles of every stretched station (stretch drags and the station pass).
void BM_StretchedStationCoverage(benchmark::State& state)
{
    const Document d = readDocument(static_cast<bench::MapSize>(state.range(0)));
    const StationGeometryContext context(d.segments, d.lines);
    for (auto _ : state) {
        std::size_t sink = 0;
        for (const StationDataPtr& s : d.stations) {
            if (!s->isStretched())
                continue;
            const StationCapsule capsule = stationCapsule(*s, context);
            sink += stationCoveredLineIds(capsule, context).size();
            sink += stationStretchTilePositions(*s, capsule, context).size();
        }
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_StretchedStationCoverage)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
